#include "platform/TerminationSignals.h"
#include "shell/Arguments.h"
#include "shell/QSingleInstance.h"
#include "shell/ShellApplication.h"
#include "shell/Startup.h"

#include <QtWebEngine>

int main(int argc, char* argv[])
{
    // First of all, so that SIGTERM, SIGINT and SIGHUP end the program as a
    // quit at any point of its start, and stay caught until the process has
    // ended: a signal while it ends changes nothing.
    TerminationSignals::catchSignals();

    // The path table, the log file and the instance id derive from these names.
    QCoreApplication::setOrganizationName(QStringLiteral("Morthune"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorin Tesvial"));

    // Kept until the application object is gone: Qt reads argv for its whole life.
    ArgumentVector arguments = buildArguments(argc, argv, extraArguments());
    passExtraArgumentsToEngineFlags(extraArguments());

    // Both must happen before the application object exists.
    registerContentScheme();
    QtWebEngine::initialize();

    int result = 0;
    {
        ShellApplication app(arguments.count, arguments.array.get());
        // SIGTERM, SIGINT and SIGHUP end the program as a quit does: the
        // event loop ends and everything below is taken down in order. Once
        // the ending has begun, a quit would cut short its own waits (a
        // recording completing its file), so a signal then changes nothing.
        bool ending = false;
        TerminationSignals terminationSignals;
        QObject::connect(&terminationSignals, &TerminationSignals::received, &app, [&ending](int number) {
            if (ending) {
                qInfo().noquote() << "Already ending; signal" << TerminationSignals::name(number) << "changes nothing";
                return;
            }
            qInfo().noquote() << "Ending on signal" << TerminationSignals::name(number);
            QCoreApplication::quit();
        });
        QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&ending]() { ending = true; },
                         Qt::DirectConnection);

        ShellProcess process;
        process.app = &app;

        QObject::connect(&app, &QCoreApplication::aboutToQuit, &app,
                         [&process]() { releaseEngineAndArguments(process); }, Qt::DirectConnection);

        QSingleInstance guard;
        process.guard = &guard;
        guard.setStartupFunction([&process]() { return masterStartup(process); });
        QObject::connect(&guard, &QSingleInstance::instanceMessage, &guard,
                         [&app](const QStringList& list) { app.handleArguments(list); },
                         Qt::DirectConnection);

        result = guard.singleExec(true);
    }
    return result;
}
