// A small program built on the single-instance guard, started by the tests as
// real processes. Its arguments are what a later instance hands over.
//
// Environment:
//   PROBE_APP_NAME       application name (default "Quorin Tesvial")
//   PROBE_AUTO_RECOVERY  "1" turns on autoRecovery
//   PROBE_START_RESULT   what the start function returns (default 0)
//
// Standard output, one line each, flushed at once:
//   "master <instance id>"   the start function ran (this process is master)
//   "notify"                 the notify function ran
//   "message <JSON array>"   instanceMessage() delivered an argument list
// A received list that holds "--probe-quit" ends the master.

#include "shell/QSingleInstance.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <cstdio>

namespace {

void printLine(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Morthune"));
    const QByteArray appName = qgetenv("PROBE_APP_NAME");
    QCoreApplication::setApplicationName(appName.isEmpty() ? QStringLiteral("Quorin Tesvial")
                                                           : QString::fromUtf8(appName));
    QCoreApplication app(argc, argv);

    QSingleInstance guard;
    guard.setAutoRecovery(qgetenv("PROBE_AUTO_RECOVERY") == "1");
    const int startResult = qEnvironmentVariableIntValue("PROBE_START_RESULT");
    guard.setStartupFunction([&guard, startResult] {
        printLine("master " + guard.instanceID().toUtf8());
        return startResult;
    });
    guard.setNotifyFunction([] { printLine("notify"); });
    QObject::connect(&guard, &QSingleInstance::instanceMessage, &guard, [](const QStringList& arguments) {
        printLine("message " + QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact));
        if (arguments.contains(QStringLiteral("--probe-quit")))
            QCoreApplication::quit();
    });
    return guard.singleExec(true);
}
