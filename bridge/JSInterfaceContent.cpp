// The content file copy, kept by the dispatcher for the qelzip scheme handler
// (media served from disk) and the page's file copies.

#include "bridge/JSInterface.h"

#include "bridge/Constants.h"

static_assert(ContentFiles::CopyFailed == Constants::ErrorCode::ContentCopyFailed, "copy codes differ");
static_assert(ContentFiles::CopyRefused == Constants::ErrorCode::ContentCopyRefused, "copy codes differ");

int JSInterface::copyContentFile(const QString& key, const QString& sourcePath, const QString& targetName,
                                 const QString& location, const QString& type, QVariantMap& result,
                                 bool copyAnew)
{
    return contentCopies.copyContentFile(key, sourcePath, targetName, location, type, result, copyAnew);
}

QIODevice* JSInterface::openContentFile(const QString& path)
{
    return contentCopies.openContentFile(path);
}

QString JSInterface::resolveLocationPath(const QString& name, const QString& location) const
{
    return contentCopies.resolveLocationPath(name, location);
}

std::shared_ptr<QFile> JSInterface::createLocalFile(const QString& path, const QString& type)
{
    return ContentFiles::createLocalFile(path, type);
}
