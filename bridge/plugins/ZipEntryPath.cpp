#include "bridge/plugins/ZipEntryPath.h"

#include <QDir>

namespace ZipEntryPath {

bool isFolderEntry(const QString& name)
{
    return name.endsWith(QLatin1Char('/'));
}

QString cleanTarget(const QString& targetPath)
{
    return QDir::cleanPath(QDir::current().absoluteFilePath(targetPath));
}

bool isInside(const QString& path, const QString& folder)
{
    if (path == folder)
        return true;
    if (folder.endsWith(QLatin1Char('/'))) // the root folder
        return path.startsWith(folder);
    return path.size() > folder.size() && path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/');
}

QString outputPath(const QString& targetPath, const QString& cleanTargetPath, const QString& name)
{
    if (name.contains(QChar(0)))
        return QString();

    QString used = name; // the name as it goes into the output path
    if (!isFolderEntry(name))
        used.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString out = targetPath + QLatin1Char('/') + used;

    // The path must stay inside both as the system reads it ("\" is part of
    // a folder entry's name here) and with "\" read as a separator in the
    // name, as a system that takes it for one would read it.
    QString separated = name;
    separated.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!isInside(QDir::cleanPath(cleanTargetPath + QLatin1Char('/') + used), cleanTargetPath)
        || !isInside(QDir::cleanPath(cleanTargetPath + QLatin1Char('/') + separated), cleanTargetPath))
        return QString();
    return out;
}

} // namespace ZipEntryPath
