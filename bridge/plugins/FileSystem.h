#pragma once

#include <QString>
#include <QVariantMap>

// The page's operations on local files, one item at a time. Paths are used as
// the page gives them: absolute ones as they stand, relative ones from the
// process's current folder. Nothing here fails as a whole; each result map
// tells what happened to its item.
namespace FileSystem {

// {"file_path", "size", "isDir", "exists", "isWritable", "isReadable"}, as the
// platform reports them for `path`; "size" is 0 when nothing is there.
QVariantMap itemInfo(const QString& path);

// Removes what `path` names and returns {"file_path", "existed"} and, when
// something was there, "isDir" and "isDeleted". A folder goes with everything
// below it (as much as can be removed; "isDeleted" only when nothing is
// left). A symbolic link is removed itself, wherever it points and whether
// its target exists or not; what it points to is never touched, neither for
// the named path nor for links inside a folder being removed.
QVariantMap deleteItem(const QString& path);

// {"file_path": folder, "entries": [{"size", "isDir", "file_path"}, ...]}: the
// direct children of `folder` (no hidden entries, no recursion), in the order
// the file system gives them. An entry's "file_path" is its absolute path with
// `folder` taken off its front once, so an absolute folder gives "/" and the
// child's name; a folder text that is no prefix of it (a relative folder, or
// one written with backslashes) leaves the absolute path. A folder that does
// not exist or cannot be read has no entries.
QVariantMap listFolder(const QString& folder);

// An entry's "file_path" in a listing of `folder`.
QString listedPath(const QString& absolutePath, const QString& folder);

} // namespace FileSystem
