#pragma once

#include <QString>

namespace qelbox {

// Packs every file below `folder` (at any depth) into a new qelbox archive at
// `archivePath`, each under its path relative to the folder. The result
// depends only on the files' names and contents, so the same input gives the
// same bytes. The archive is written to a temporary file beside the target
// and renamed into place; on failure nothing is left behind, an archive
// already at the target is kept, and `*error` says why.
bool pack(const QString& archivePath, const QString& folder, QString* error);

} // namespace qelbox
