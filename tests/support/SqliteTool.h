#pragma once

// A database file read from outside, by the sqlite3 tool, as another program
// would see it.

#include <QString>

namespace SqliteTool {

// The output of `statement` on `database` (rows on lines of their own,
// columns separated by "|"), without its last line end; a text starting with
// "<sqlite3 failed" (with the tool's error) when the tool failed.
QString query(const QString& database, const QString& statement);

} // namespace SqliteTool
