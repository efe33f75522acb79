/*
 * Reads, lists and removes local files, giving each result as a map under fixed keys. Every call
 * asks the file system afresh and keeps no state between calls, so they may come in any order.
 * Listing passes each child's path through listedPath, while the folder or item itself is reported
 * exactly as given.
 */
#include "bridge/plugins/FileSystem.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QVariantList>

namespace FileSystem {

QVariantMap itemInfo(const QString& path)
{
    const QFileInfo info(path);
    return {{QStringLiteral("file_path"), path},
            {QStringLiteral("size"), info.size()},
            {QStringLiteral("isDir"), info.isDir()},
            {QStringLiteral("exists"), info.exists()},
            {QStringLiteral("isWritable"), info.isWritable()},
            {QStringLiteral("isReadable"), info.isReadable()}};
}

QVariantMap deleteItem(const QString& path)
{
    QVariantMap result{{QStringLiteral("file_path"), path}};
    const QFileInfo info(path);
    // A link whose target is gone still exists itself.
    const bool existed = !path.isEmpty() && (info.exists() || info.isSymLink());
    // An empty path counts as not existing, and the result then ends without "isDir" and
    // "isDeleted".
    result.insert(QStringLiteral("existed"), existed);
    if (!existed)
        return result;

    // True also for a link to a folder, yet the test below sends such a link to QFile::remove, so
    // that the folder behind it stays.
    result.insert(QStringLiteral("isDir"), info.isDir());
    const QString target = info.absoluteFilePath();
    bool deleted = false;
    if (info.isDir() && !info.isSymLink()) {
        // Links inside the folder are removed, not followed.
        deleted = QDir(target).removeRecursively();
    } else {
        deleted = QFile::remove(target);
    }
    result.insert(QStringLiteral("isDeleted"), deleted);
    return result;
}

QString listedPath(const QString& absolutePath, const QString& folder)
{
    // A plain text comparison: for "/a/b" the folder "/a" leaves "/b", while "/a/" leaves "b".
    if (!folder.isEmpty() && absolutePath.startsWith(folder))
        return absolutePath.mid(folder.size());
    return absolutePath;
}

QVariantMap listFolder(const QString& folder)
{
    QVariantList entries;
    QDirIterator children(folder, QDir::Dirs | QDir::Files | QDir::Drives | QDir::NoDotAndDotDot);
    while (children.hasNext()) {
        children.next();
        const QFileInfo child = children.fileInfo();
        entries.append(QVariantMap{{QStringLiteral("size"), child.size()},
                                   {QStringLiteral("isDir"), child.isDir()},
                                   {QStringLiteral("file_path"), listedPath(child.absoluteFilePath(), folder)}});
    }
    return {{QStringLiteral("file_path"), folder}, {QStringLiteral("entries"), entries}};
}

} // namespace FileSystem
