/*
 * Prepares SQL scripts and times the sqlite3 tool on them. writeScripts() produces the files that
 * run() then feeds to the tool; the insert script has to run before the select script, as it
 * creates the table.
 */
#include "support/SqliteBaseline.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QVariantMap>

namespace SqliteBaseline {

namespace {

// Makes an SQL string literal by doubling the quotes inside: it's becomes 'it''s'.
QString sqlText(const QString& text)
{
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QLatin1String("''")) + QLatin1Char('\'');
}

} // namespace

bool writeScripts(const QVariantList& rows, const QString& insertScript, const QString& selectScript)
{
    QFile insert(insertScript);
    QFile select(selectScript);
    if (!insert.open(QIODevice::WriteOnly) || !select.open(QIODevice::WriteOnly))
        return false;
    insert.write("create table if not exists stored_values(key text primary key, value text);\nbegin;\n");
    select.write("select key, value from stored_values where key in (");
    bool first = true;
    for (const QVariant& row : rows) {
        const QVariantMap map = row.toMap();
        const QString key = sqlText(map.value(QStringLiteral("key")).toString());
        // With a repeated key the later row wins. Both texts go into one arg() call, so a "%2"
        // inside a key is not taken for a placeholder.
        insert.write(QStringLiteral("replace into stored_values (key, value) values (%1, %2);\n")
                         .arg(key, sqlText(map.value(QStringLiteral("value")).toString()))
                         .toUtf8());
        select.write((first ? key : QLatin1Char(',') + key).toUtf8());
        first = false;
    }
    insert.write("commit;\n");
    select.write(");\n");
    return insert.error() == QFile::NoError && select.error() == QFile::NoError;
}

// The time includes starting the tool and reading the script, not just the SQL work.
double run(const QString& database, const QString& script)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.setStandardInputFile(script);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), database});
    if (!process.waitForFinished(600000) || process.exitCode() != 0)
        qFatal("sqlite3 failed");
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace SqliteBaseline
