#include "shell/ShellApplication.h"

#include <QDir>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QWindow>

#include <cstdio>
#include <unistd.h>

#include "content/ArchiveException.h"
#include "platform/Platform.h"
#include "shell/LogMessageHandler.h"
#include "shell/PathsManager.h"
#include "shell/QMLFileOpenEvent.h"
#include "shell/Singleton.h"

namespace {

const char* const messagePattern = "[%{type}] %{category}: %{message}\r\n";
const QString urlScheme = QStringLiteral("quorin");

} // namespace

ShellApplication::ShellApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
    QMLEvent::registerMetaType();
    setupLogFile();
    qSetMessagePattern(QString::fromLatin1(messagePattern));
    qInstallMessageHandler(logMessageHandler);
    registerUrlProtocol();
}

ShellApplication::~ShellApplication()
{
    // Messages from here on have nowhere to go; the file itself is closed by
    // the process's exit.
    setLogMessageFile(nullptr);
}

void ShellApplication::setupLogFile()
{
    const QString path = Singleton<PathsManager>::instance().get(Constants::PathManager::logsPath);
    const QFileInfo info(path);
    if (!info.absoluteDir().mkpath(QStringLiteral(".")))
        qCritical("Application logs path can not be created");

    setLogMessageFile(nullptr);
    logFile.reset(new QFile(info.absoluteFilePath()));
    if (!logFile->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered)) {
        qCritical("Log file cannot be opened at '%s'", info.absoluteFilePath().toUtf8().constData());
        logFile.reset();
        return;
    }
    setLogMessageFile(logFile.data());
}

void ShellApplication::registerUrlProtocol()
{
    Platform::registerUrlScheme(urlScheme, QCoreApplication::applicationFilePath());
}

void ShellApplication::handleArguments(const QStringList& arguments)
{
    for (const QString& argument : arguments) {
        if (!argument.startsWith(QLatin1String("--open-uri")))
            continue;
        const QLatin1String prefix("--open-uri=");
        const QString file = argument.startsWith(prefix) ? argument.mid(prefix.size()) : argument;
        QCoreApplication::postEvent(this, new QFileOpenEvent(file));
    }
}

bool ShellApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        if (event->type() == QEvent::FileOpen) {
            if (const auto* fileOpen = dynamic_cast<QFileOpenEvent*>(event)) {
                const QUrl url = fileOpen->url();
                if (url.isEmpty())
                    return QApplication::notify(receiver, event);

                emit applicationEvent(QMLEvent(new QMLFileOpenEvent(url)));
                const QWindowList windows = QGuiApplication::topLevelWindows();
                if (!windows.isEmpty())
                    activateMainWindow(windows.first());
                return true;
            }
        }
        return QApplication::notify(receiver, event);
    } catch (const ArchiveException& error) {
        exitOnArchiveError(error);
    }
}

void ShellApplication::exitOnArchiveError(const ArchiveException& error)
{
    // The message is kept as it is (the log file is UTF-8), not narrowed to
    // the local 8-bit encoding, which would lose the characters it lacks.
    const QString text = QStringLiteral("Archive error, code: %1, message: %2.")
                             .arg(QString::number(error.code()), error.message());
    // Logged through the handler ourselves: qFatal would abort the process and
    // leave a core dump for what is a content problem, not a program fault.
    const QMessageLogContext context(__FILE__, __LINE__, Q_FUNC_INFO, "default");
    logMessageHandler(QtFatalMsg, context, text);
    const QByteArray line = text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    // _exit: no exit handlers and no static destructors, which could run into
    // objects still in use on the web engine's threads. The log file is
    // unbuffered, so nothing written is lost.
    ::_exit(ArchiveErrorExitCode);
}

void activateMainWindow(const QPointer<QWindow>& window)
{
    if (!window)
        return;
    window->show();
    window->raise();
    window->alert(0);
    window->requestActivate();
}
