// The application service: the shell's initialisation and version, the
// application's information and state, and the application plugin with its
// held application events.

#include "bridge/JSInterface.h"

#include "bridge/tasks/TaskRegistry.h"
#include "shell/PathsManager.h"
#include "shell/Singleton.h"

#include <QCoreApplication>
#include <QGuiApplication>

QVariantMap JSInterface::versionInfo()
{
    // The version of the page interface that the shell implements. It is the
    // interface's version, not the program's file version.
    return {{QStringLiteral("semver"), QStringLiteral("1.7.5")}};
}

QString JSInterface::defaultDatabasePath()
{
    return Singleton<PathsManager>::instance().get(QStringLiteral("localStoragePath"), QString())
           + QStringLiteral("/temp");
}

void JSInterface::initialize(const QString& uuid)
{
    const bool opened = storagePlugin.init(defaultDatabasePath());
    QVariantMap map{{QStringLiteral("uuid"), uuid}};
    if (opened) {
        map.insert(QStringLiteral("version"), versionInfo());
        reply(QStringLiteral("initializeDone"), map);
    } else {
        reply(QStringLiteral("initializeError"), map);
    }
}

void JSInterface::finalize(const QString& uuid)
{
    reply(QStringLiteral("finalizeDone"), {{QStringLiteral("uuid"), uuid}});
}

void JSInterface::applicationInfo(const QString& uuid)
{
    reply(QStringLiteral("applicationInfoDone"),
          {{QStringLiteral("uuid"), uuid},
           {QStringLiteral("dir_path"), QCoreApplication::applicationDirPath()},
           {QStringLiteral("file_path"), QCoreApplication::applicationFilePath()},
           {QStringLiteral("name"), QCoreApplication::applicationName()},
           {QStringLiteral("display_name"), QGuiApplication::applicationDisplayName()}});
}

void JSInterface::getApplicationState(const QString& uuid)
{
    reply(QStringLiteral("getApplicationStateFinish"),
          {{QStringLiteral("uuid"), uuid},
           {QStringLiteral("state_code"), static_cast<int>(QGuiApplication::applicationState())}});
}

void JSInterface::applicationStateChanged(int state)
{
    reply(QStringLiteral("applicationStateChanged"), {{QStringLiteral("state_code"), state}});
}

void JSInterface::openVideo(const QString& uuid, const QString& /*url*/)
{
    reply(QStringLiteral("openVideoFinish"), {{QStringLiteral("uuid"), uuid}});
}

void JSInterface::initializeApplicationPlugin(QVariantMap& map)
{
    map.insert(QStringLiteral("version"), versionInfo());
    const QSharedPointer<Task::ITask> task = applicationPlugin->initialize();
    // Connected after the plugin's own handler, so the held events go first.
    connect(task.data(), &Task::ITask::onResolved, this,
            [this, map] { reply(QStringLiteral("initializePluginDone"), map); }, Qt::DirectConnection);
    Task::runTask(task, applicationPlugin->tasks);
}

void JSInterface::pageReplaced()
{
    storagePlugin.rollback();
    applicationPlugin->pageGone();
}
