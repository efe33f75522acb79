/*
 * Sets up logging for the process and turns files or links to open into signals for QML.
 * Command-line arguments and open events arriving from the platform share one path: both reach
 * notify as file-open events, which emits applicationEvent and activates the first top-level
 * window. Other events take Qt's normal delivery inside the same exception barrier.
 */
#include "shell/ShellApplication.h"

#include <QDir>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QWindow>

#include "content/ArchiveException.h"
#include "platform/Platform.h"
#include "shell/ArchiveErrorExit.h"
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
    // Runs before the handler is installed, so a failure to open the log is reported through the
    // handler in place until then.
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

    // The handler must let go of the old file before reset schedules its deletion; if the open
    // fails, it stays without one.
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
        // Posting hands ownership to Qt and defers delivery until events are processed, so this
        // may be called before the event loop runs.
        QCoreApplication::postEvent(this, new QFileOpenEvent(file));
    }
}

bool ShellApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        if (event->type() == QEvent::FileOpen) {
            if (const auto* fileOpen = dynamic_cast<QFileOpenEvent*>(event)) {
                const QUrl url = fileOpen->url();
                // "--open-uri=" with nothing after it gives an empty URL, which raises no signal
                // and no window.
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
        // Does not return, so this path needs no result.
        exitOnArchiveError(error);
    }
}

void ShellApplication::exitOnArchiveError(const ArchiveException& error)
{
    Shell::exitOnArchiveError(error.code(), error.message());
}

void activateMainWindow(const QPointer<QWindow>& window)
{
    // The pointer clears itself when the window is destroyed, so a callback that outlives the
    // window does nothing.
    if (!window)
        return;
    window->show();
    window->raise();
    window->alert(0);
    window->requestActivate();
}
