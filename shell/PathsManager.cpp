/*
 * Fills a table of named paths once, in the constructor, and then serves it under a read-write
 * lock: readers may overlap, while a set excludes them. The enum and single-argument lookups both
 * end in the one get that takes the lock.
 */
#include "shell/PathsManager.h"

#include <QCoreApplication>
#include <QStandardPaths>

namespace {

QString firstLocation(QStandardPaths::StandardLocation location)
{
    const QStringList all = QStandardPaths::standardLocations(location);
    // Without such a location the entry is still stored, as an empty path; a lookup then returns
    // that empty path and not the caller's `defValue`, which only stands in for a missing key.
    return all.isEmpty() ? QString() : all.first();
}

// Ends in a slash, so file names are appended to it directly.
const QString wrapperFolder = QStringLiteral("/wrapper/wrapper/");

} // namespace

PathsManager::PathsManager()
{
    using namespace Constants;
    // Needs the application object to exist already.
    const QString appDir = QCoreApplication::applicationDirPath();
    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString appLocalData = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    const QString indexPath = wrapperFolder + QStringLiteral("index.html");

    m_paths.insert(pathKey(PathManager::homePath), firstLocation(QStandardPaths::HomeLocation));
    m_paths.insert(pathKey(PathManager::downloadPath), firstLocation(QStandardPaths::DownloadLocation));
    m_paths.insert(pathKey(PathManager::wrapperRootPath), wrapperFolder);
    m_paths.insert(pathKey(PathManager::wrapperAccessPath), wrapperFolder);
    m_paths.insert(pathKey(PathManager::contentsPath), appData + QStringLiteral("/contents"));
    m_paths.insert(pathKey(PathManager::wrapperIndexPath), indexPath);
    m_paths.insert(pathKey(PathManager::wrapperArchivePath), appDir + QStringLiteral("/data.bin"));
    m_paths.insert(pathKey(PathManager::configPath), appDir + QStringLiteral("/qelshell.config"));
    m_paths.insert(pathKey(PathManager::localStorageRootPath), appData);
    m_paths.insert(pathKey(PathManager::wrapperStartupPath),
                   QStringLiteral("file://") + indexPath + QStringLiteral("?backend=desktop&platform=win"));
    m_paths.insert(pathKey(PathManager::logsPath), appLocalData + QStringLiteral("/appLogs.txt"));
    m_paths.insert(pathKey(PathManager::documentsPath), firstLocation(QStandardPaths::DocumentsLocation));
}

QString PathsManager::get(const QString& key, const QString& defValue) const
{
    // The result is a copy made under the lock, so a later set cannot change it.
    QReadLocker locker(&m_lock);
    return m_paths.value(key, defValue);
}

QString PathsManager::get(const QString& key) const
{
    return get(key, QString());
}

QString PathsManager::get(Constants::PathManager key, const QString& defValue) const
{
    return get(Constants::pathKey(key), defValue);
}

void PathsManager::set(const QString& key, const QString& path)
{
    QWriteLocker locker(&m_lock);
    m_paths.insert(key, path);
}
