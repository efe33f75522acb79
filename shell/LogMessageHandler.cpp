#include "shell/LogMessageHandler.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex& logMutex()
{
    static QMutex mutex;
    return mutex;
}

QFile* logTarget = nullptr;

// Set while a thread is inside the handler: a message that the write itself
// causes on that thread is dropped instead of waiting on the lock it holds.
thread_local bool insideHandler = false;

} // namespace

void setLogMessageFile(QFile* file)
{
    QMutexLocker locker(&logMutex());
    logTarget = file;
}

void logMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (insideHandler)
        return;
    insideHandler = true;
    {
        QMutexLocker locker(&logMutex());
        if (logTarget) {
            // One write per message: with the file opened for appending the
            // system puts the whole line at the end at once.
            logTarget->write(qFormatLogMessage(type, context, message).toUtf8());
        }
    }
    insideHandler = false;
}
