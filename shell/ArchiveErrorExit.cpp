#include "shell/ArchiveErrorExit.h"

#include "shell/LogMessageHandler.h"

#include <QMessageLogContext>

#include <cstdio>
#include <unistd.h>

void Shell::exitOnArchiveError(int code, const QString& message)
{
    // The message is kept as it is (the log file is UTF-8), not narrowed to
    // the local 8-bit encoding, which would lose the characters it lacks.
    const QString text = QStringLiteral("Archive error, code: %1, message: %2.")
                             .arg(QString::number(code), message);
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
