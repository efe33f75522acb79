#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>

class QSettings;

// Read-only access to the shell's configuration, the INI file "qelshell.config"
// beside the program (UTF-8). A missing or unreadable file is no error: every
// read then yields its default. So does a path that names no regular file (a
// FIFO, a device, a folder), which is never opened in a way that waits. Safe
// to use from any thread.
class SettingsManager : public QObject
{
    Q_OBJECT
public:
    // Reads the file at the path "configPath" of the path table.
    SettingsManager();
    // Reads the INI file at `configPath`.
    explicit SettingsManager(const QString& configPath);
    ~SettingsManager() override;

    // The value of `key` in `group`, or `defValue` when the file has no such key.
    Q_INVOKABLE QVariant get(const QString& group, const QString& key, const QVariant& defValue) const;
    Q_INVOKABLE QVariant get(const QString& group, const QString& key) const;

    // Every key of `group` (keys of sub-groups as "sub/key") with its value as text.
    Q_INVOKABLE QVariantMap getGroup(const QString& group) const;

    // The absolute, cleaned path of the content archive: the setting
    // wrapper/archivePath (relative values are taken from the program's
    // folder), or the path "wrapperArchivePath" when it is absent or empty.
    QString archivePath() const;

private:
    std::shared_ptr<QSettings> m_settings;   // null when there is no regular file
    mutable QMutex m_mutex;
};
