#pragma once

// The sqlite3 tool doing what the storage benchmarks measure the shell doing:
// inserting rows in one transaction and selecting them again.

#include <QString>
#include <QVariantList>

namespace SqliteBaseline {

// Writes the two scripts for `rows` (maps with "key" and "value", as stored):
// `insertScript` creates stored_values and inserts every row in one
// transaction, `selectScript` selects them by key. False when a file could
// not be written.
bool writeScripts(const QVariantList& rows, const QString& insertScript, const QString& selectScript);

// Runs the sqlite3 tool on `database` with `script` as its input; the time it
// took in milliseconds. Ends the process when the tool fails.
double run(const QString& database, const QString& script);

} // namespace SqliteBaseline
