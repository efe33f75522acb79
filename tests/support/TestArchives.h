#pragma once

// Content archives for the tests: the installation's entry password, and zip
// archives made by the real zip tool.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace TestArchives {

// The installation's entry password of content archives, unmasked as the
// build's packer passes it to zip -P.
QByteArray contentPassword();

// Runs the zip tool in `workingDir` with `arguments`; true when it succeeded.
// A failure prints the tool's error output.
bool runZip(const QString& workingDir, const QStringList& arguments);

// Packs every file below `sourceDir` into `archive` under its relative path,
// encrypted with `password` unless it is empty; `store` keeps the entries
// uncompressed. Adding to an existing archive keeps its entries.
bool packFolder(const QString& sourceDir, const QString& archive, const QByteArray& password,
                bool store = false);

// Adds the files `names` (relative to `root`) to `archive`, as packFolder does.
bool addFiles(const QString& root, const QString& archive, const QStringList& names,
              const QByteArray& password, bool store = false);

} // namespace TestArchives
