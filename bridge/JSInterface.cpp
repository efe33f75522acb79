#include "bridge/JSInterface.h"

#include "bridge/Constants.h"
#include "shell/PathsManager.h"
#include "shell/Singleton.h"

#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>

JSInterface::JSInterface(ArchiveAccessManager* archiveManager, QObject* parent)
    : QObject(parent)
    , archiveManager(archiveManager)
{
    // Services that answer the page by themselves put their answers on the
    // same road. Their signals may come from other threads; the automatic
    // connection queues those to the GUI thread.
    connect(&storagePlugin, &Storage::invokeJSCall, this, &JSInterface::onInvokeJSCall);
    connectZipServices();

    // The application plugin holds the page's application events until the
    // page initialises it, and the registry of the tasks that run. It
    // registers QMLEvent for queued connections.
    applicationPlugin = QSharedPointer<CApplication>(new CApplication);
    connect(this, &JSInterface::applicationEvent, applicationPlugin.data(), &CApplication::applicationEvent);
    connect(applicationPlugin.data(), &CApplication::invokeJSCall, this, &JSInterface::onInvokeJSCall);

    // The plugin names that initializePlugin accepts, in their fixed order.
    // A service's name joins the list together with the service.
    pluginNames << QStringLiteral("Storage")
                << QStringLiteral("Application")
                << QStringLiteral("Network")
                << QStringLiteral("FileDownloader")
                << QStringLiteral("FileSystem")
                << QStringLiteral("Hardware")
                << QStringLiteral("Zip")
                << QStringLiteral("Archive");
}

JSInterface::~JSInterface()
{
    // Work on other threads ends before the members it answers through go.
    stopZipServices();
}

void JSInterface::reply(const QString& name, QVariantMap params)
{
    emit invokeJSCall(name, params);
}

void JSInterface::onInvokeJSCall(QString functionName, QVariantMap params)
{
    emit invokeJSCall(functionName, params);
}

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

void JSInterface::initializePlugin(const QString& uuid, const QString& pluginName,
                                   const QVariantMap& params)
{
    QVariantMap map{{QStringLiteral("uuid"), uuid}};
    qDebug() << "Initialize: " << pluginName;

    if (!pluginNames.contains(pluginName)) {
        map.insert(QStringLiteral("code"), Constants::ErrorCode::UnknownPlugin);
        reply(QStringLiteral("initializePluginFail"), map);
        return;
    }

    if (pluginName == QLatin1String("Storage")) {
        initializeStoragePlugin(map, params);
        return;
    }
    if (pluginName == QLatin1String("Network")) {
        initializeNetworkPlugin(map);
        return;
    }
    if (pluginName == QLatin1String("Application")) {
        initializeApplicationPlugin(map);
        return;
    }

    // The remaining names need no preparation.
    reply(QStringLiteral("initializePluginDone"), map);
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
