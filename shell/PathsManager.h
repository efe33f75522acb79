#pragma once

#include <QHash>
#include <QObject>
#include <QReadWriteLock>
#include <QString>

#include "shell/PathManagerKeys.h"

// The table of the shell's named paths: the user's standard folders, the files
// beside the program, the per-user data folders and the wrapper's addresses.
// Keys are the texts of Constants::PathManager. Create it (through
// Singleton<PathsManager>) only after the organisation and application names
// are set, since the per-user folders are derived from them.
class PathsManager : public QObject
{
    Q_OBJECT
public:
    PathsManager();

    // The path stored under `key`, or `defValue` when there is none.
    Q_INVOKABLE QString get(const QString& key, const QString& defValue) const;
    Q_INVOKABLE QString get(const QString& key) const;
    QString get(Constants::PathManager key, const QString& defValue = QString()) const;

    // Stores `path` under `key`, replacing what was there.
    Q_INVOKABLE void set(const QString& key, const QString& path);

private:
    mutable QReadWriteLock m_lock;
    QHash<QString, QString> m_paths;
};
