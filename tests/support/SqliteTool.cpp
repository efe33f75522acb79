/*
 * Runs one statement through the sqlite3 tool and returns its trimmed output.
 */
#include "support/SqliteTool.h"

#include <QProcess>

namespace SqliteTool {

QString query(const QString& database, const QString& statement)
{
    QProcess process;
    process.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), database, statement});
    // A failure comes back as text with the tool's message, so a comparison in a test shows the
    // cause.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("<sqlite3 failed: %1>").arg(QString::fromUtf8(process.readAllStandardError().trimmed()));
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

} // namespace SqliteTool
