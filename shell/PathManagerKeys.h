#pragma once

#include <QMetaEnum>
#include <QObject>
#include <QString>

namespace Constants {

// The vocabulary of the path table: the names under which PathsManager keeps
// its paths. The table is looked up by the key text; pathKey() gives it.
class PathManagerKeys : public QObject
{
    Q_OBJECT
public:
    enum PathManager {
        homePath,
        downloadPath,
        wrapperRootPath,
        wrapperAccessPath,
        contentsPath,
        wrapperIndexPath,
        wrapperArchivePath,
        configPath,
        localStorageRootPath,
        localStoragePath,
        wrapperStartupPath,
        logsPath,
        documentsPath,
    };
    Q_ENUM(PathManager)

    PathManagerKeys() = delete;
};

using PathManager = PathManagerKeys::PathManager;

// The key text of `key`, for example "logsPath".
inline QString pathKey(PathManager key)
{
    return QString::fromLatin1(QMetaEnum::fromType<PathManager>().valueToKey(key));
}

} // namespace Constants
