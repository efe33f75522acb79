#include "shell/SettingsManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSettings>

#include "platform/Platform.h"
#include "shell/PathsManager.h"
#include "shell/Singleton.h"

SettingsManager::SettingsManager()
    : SettingsManager(Singleton<PathsManager>::instance().get(Constants::PathManager::configPath))
{
}

SettingsManager::SettingsManager(const QString& configPath)
{
    // QSettings reads the file as it is made, by its name, with an open that
    // waits on a FIFO until a writer comes: it only gets a regular file. A
    // FIFO, a device or a folder counts as no file, and every read yields
    // its default.
    QFile checked(configPath);
    if (!Platform::openRegularFileForReading(checked))
        return;
    m_settings = std::make_shared<QSettings>(configPath, QSettings::IniFormat);
    m_settings->setIniCodec("UTF-8");
}

SettingsManager::~SettingsManager() = default;

QVariant SettingsManager::get(const QString& group, const QString& key, const QVariant& defValue) const
{
    QMutexLocker locker(&m_mutex);
    if (!m_settings)
        return defValue;
    m_settings->beginGroup(group);
    const QVariant value = m_settings->value(key, defValue);
    m_settings->endGroup();
    return value;
}

QVariant SettingsManager::get(const QString& group, const QString& key) const
{
    return get(group, key, QVariant());
}

QVariantMap SettingsManager::getGroup(const QString& group) const
{
    QMutexLocker locker(&m_mutex);
    QVariantMap result;
    if (!m_settings)
        return result;
    m_settings->beginGroup(group);
    const QStringList keys = m_settings->allKeys();
    for (const QString& key : keys)
        result.insert(key, m_settings->value(key).toString());
    m_settings->endGroup();
    return result;
}

QString SettingsManager::archivePath() const
{
    const QString defaultPath = Singleton<PathsManager>::instance().get(Constants::PathManager::wrapperArchivePath);
    QString path = get(QStringLiteral("wrapper"), QStringLiteral("archivePath"), defaultPath).toString();
    // An empty value would name the program's folder itself, never an archive.
    if (path.isEmpty())
        path = defaultPath;
    QFileInfo info(path);
    if (info.isRelative())
        info = QFileInfo(QDir(QCoreApplication::applicationDirPath()), path);
    return QDir::cleanPath(info.absoluteFilePath());
}
