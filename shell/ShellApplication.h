#pragma once

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QScopedPointer>
#include <QStringList>

#include "shell/ArchiveErrorExit.h"
#include "shell/QMLEvent.h"

class ArchiveException;
class QWindow;

// Shows, raises, flashes and activates `window` while it exists.
void activateMainWindow(const QPointer<QWindow>& window);

// The program's application object. Its construction opens the log file,
// installs the message handler and registers the URL scheme, in every process
// of the program. It turns "--open-uri=" arguments into file-open events and
// hands each to QML as a QMLEvent through applicationEvent, bringing the main
// window to the front. An ArchiveException that escapes the delivery of an
// event ends the program with a logged message.
class ShellApplication : public QApplication
{
    Q_OBJECT
public:
    // The process's exit status after an archive failure.
    static constexpr int ArchiveErrorExitCode = Shell::ArchiveErrorExitCode;

    ShellApplication(int& argc, char** argv);
    ~ShellApplication() override;

    // Posts a file-open event for every argument that begins with "--open-uri",
    // with "--open-uri=" removed from its front.
    void handleArguments(const QStringList& arguments);

    bool notify(QObject* receiver, QEvent* event) override;

    // Ends the program with the fatal archive message for `error`
    // (Shell::exitOnArchiveError).
    [[noreturn]] static void exitOnArchiveError(const ArchiveException& error);

signals:
    void applicationEvent(QMLEvent event);

private:
    void setupLogFile();
    void registerUrlProtocol();

    QScopedPointer<QFile, QScopedPointerDeleteLater> logFile;
};
