#pragma once

#include <QString>
#include <QtGlobal>

class QFile;

// The message handler that writes every log message, formatted by the message
// pattern and encoded as UTF-8, to the log file. Writes from several threads
// are serialised and each message is one write to a file opened for appending,
// so lines of threads and of processes sharing the file never interleave.
// A message that arrives while no log file is set is dropped.
void logMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// Sets the file the handler writes to (open, unbuffered, append), or none.
// The caller keeps ownership and must reset it before the file goes.
void setLogMessageFile(QFile* file);
