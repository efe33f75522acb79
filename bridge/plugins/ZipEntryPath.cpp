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

    QString out = targetPath + QLatin1Char('/') + name;
    if (!isFolderEntry(name))
        out.replace(QLatin1Char('\\'), QLatin1Char('/'));

    // The check reads "\" as a separator in the entry's name only: a folder
    // of the target path may have one in its name on this system.
    QString relative = name;
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString checked = QDir::cleanPath(cleanTargetPath + QLatin1Char('/') + relative);
    if (!isInside(checked, cleanTargetPath))
        return QString();
    return out;
}

} // namespace ZipEntryPath
