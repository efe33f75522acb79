#pragma once

#include <QString>

// Where the entries of an archive go when it is unpacked into a folder.
namespace ZipEntryPath {

// A folder entry is one whose name ends with "/" (compared exactly).
bool isFolderEntry(const QString& name);

// The target folder made absolute and cleaned; the base for outputPath.
QString cleanTarget(const QString& targetPath);

// The path where the entry `name` is unpacked below `targetPath` (the folder as
// the request gave it): targetPath + "/" + name, with every "\" turned into "/"
// in a file entry's path. `cleanTargetPath` is cleanTarget(targetPath).
//
// Returns a null text when the entry must not be written: the target folder
// joined with the name and cleaned is neither the target folder nor below it
// (compared by whole path components), read as the system reads the output
// path or with "\" in the name read as a separator; or the name holds a NUL
// character, which the system would take for the end of the path.
QString outputPath(const QString& targetPath, const QString& cleanTargetPath, const QString& name);

// Whether `path` (absolute and clean) is `folder` (absolute and clean) or lies
// below it, compared by whole path components.
bool isInside(const QString& path, const QString& folder);

} // namespace ZipEntryPath
