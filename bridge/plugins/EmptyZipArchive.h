#pragma once

#include <QByteArray>
#include <QString>

// The zip library refuses to open an archive that holds no entries at all;
// these recognise one, so that it can be treated as the empty archive it is.

// Whether `tail` (the last bytes of a file, up to 65,557 of them) ends with
// the end record of a zip archive that has no entries and an empty central
// directory, followed by nothing but the record's own comment.
bool isEmptyZipArchiveTail(const QByteArray& tail);

// Whether the file `path` is such an archive.
bool isEmptyZipArchive(const QString& path);
