#pragma once

#include <QString>

// The downloader's temporary files in the user's temporary folder. Each is
// named "quorin-tesvial-download-" followed by a fresh id, so that the files
// that a killed run left behind can be told from those of other programs.
namespace DownloadTemporaryFiles {

// A fresh path for one transfer's temporary file in `folder`.
QString newPath(const QString& folder);

// True when `fileName` (without folder) is a name that newPath() gives.
bool isTemporaryFileName(const QString& fileName);

// Removes from `folder` the downloader's temporary files that earlier runs
// left: files with such a name that Platform::removeOwnRegularFile removes
// (regular files of this user, never through a link); links, folders and
// every other file stay. Only a process that no running download
// of this user can share the folder with may call it: the master instance at
// its start. Returns how many files were removed.
int removeLeftovers(const QString& folder);

} // namespace DownloadTemporaryFiles
