// The dispatcher's zip requests: each starts a job of the zip plugin, which
// answers by itself.
#include "bridge/JSInterface.h"

// No reply is sent from here: the answer comes through Zip::invokeJSCall, which connectZipServices
// ties to onInvokeJSCall. A request made before that connection, or after stopZipServices has cut
// it, gets no answer.
void JSInterface::zipAddFiles(const QString& uuid, const QString& archivePath, const QString& mode,
                              const QVariantMap& files)
{
    zipPlugin.zipAddFiles(uuid, archivePath, mode, files);
}

void JSInterface::zipReadFiles(const QString& uuid, const QString& archivePath, const QVariantMap& filesPaths)
{
    zipPlugin.zipReadFiles(uuid, archivePath, filesPaths);
}

void JSInterface::zipCompressDirectory(const QString& uuid, const QString& archivePath, const QString& dirPath)
{
    zipPlugin.zipCompressDirectory(uuid, archivePath, dirPath);
}

void JSInterface::zipListContents(const QString& uuid, const QString& archivePath)
{
    zipPlugin.zipListContents(uuid, archivePath);
}

// The request table gives this request the listing's answer names, zipListContentsDone and
// zipListContentsFail, not names of its own.
void JSInterface::zipExtractFiles(const QString& uuid, const QString& archivePath, const QVariantMap& paths)
{
    zipPlugin.zipExtractFiles(uuid, archivePath, paths);
}
