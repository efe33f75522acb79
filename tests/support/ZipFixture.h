#pragma once

// Zip archives for the tests, made and read by independent tools: Python's
// zipfile module and the zip command.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace ZipFixture {

struct Entry
{
    QString name;       // a name ending with "/" is a folder entry
    QByteArray data;
    bool stored = false; // false: deflated
};

// Writes `entries` in this order into the archive `path` with Python's zipfile;
// false when Python failed.
bool pythonZip(const QString& path, const QList<Entry>& entries);

// `count` small deflated text entries "f/00000.txt" ... with their number as
// content, as pythonZip writes them.
QList<Entry> numberedEntries(int count);

// What Python's zipfile reads from an archive: the entries in the archive's
// order with their names and bytes, and the CRC that each entry declares.
// Python checks every entry's data against its CRC while it reads.
struct Listed
{
    QString name;
    QByteArray data;
    quint32 crc = 0;
};
// Empty with `ok` false when Python could not read the archive whole.
QList<Listed> pythonRead(const QString& path, bool* ok);

// Runs the zip tool in `folder` with `arguments`; false unless it exited with 0.
bool zipTool(const QString& folder, const QStringList& arguments);

// Flips the byte at the middle of the data of the archive's first entry
// (read from its local header), leaving the archive's structure intact.
bool damageFirstEntryData(const QString& path);

// Every file, folder and link below `root`, relative and sorted; folders end
// with "/".
QStringList tree(const QString& root);

} // namespace ZipFixture
