// The dispatcher itself: its services and their order, the one road of
// answers to the page, and the initialisation of the page's plugins.

#include "bridge/JSInterface.h"

#include "bridge/Constants.h"
#include "bridge/Requests.h"

#include <QDebug>
#include <QPointer>

JSInterface::JSInterface(ArchiveAccessManager* archiveManager, QObject* parent)
    : QObject(parent)
    , contentCopies(archiveManager)
{
    // The media player is made by the first media request: making one loads
    // and probes the whole media framework, which a start must not wait for.

    // Services that answer the page by themselves put their answers on the
    // same road. Their signals may come from other threads; the automatic
    // connection queues those to the GUI thread.
    connect(&storagePlugin, &Storage::invokeJSCall, this, &JSInterface::onInvokeJSCall);
    connectZipServices();

    setUpFileDownloader();

    // The application plugin holds the page's application events until the
    // page initialises it, and the registry of the tasks that run. It
    // registers QMLEvent for queued connections.
    applicationPlugin = QSharedPointer<CApplication>(new CApplication);
    connect(this, &JSInterface::applicationEvent, applicationPlugin.data(), &CApplication::applicationEvent);
    connect(applicationPlugin.data(), &CApplication::invokeJSCall, this, &JSInterface::onInvokeJSCall);

    // The plugin names that initializePlugin accepts, in their fixed order.
    pluginNames = Requests::pluginNames();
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

QVariantMap JSInterface::uuidMap(const QString& uuid)
{
    return {{QStringLiteral("uuid"), uuid}};
}

void JSInterface::onInvokeJSCall(QString functionName, QVariantMap params)
{
    emit invokeJSCall(functionName, params);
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
    if (pluginName == QLatin1String("AudioRecorder")) {
        initializeAudioRecorderPlugin(map);
        return;
    }
    if (pluginName == QLatin1String("Camera")) {
        initializeCameraPlugin(map);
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

JSInterface::TaskAnswer JSInterface::sendTaskResponse(const QString& name, const QString& uuid)
{
    // A task may end while the dispatcher goes (the last answers at exit).
    const QPointer<JSInterface> self(this);
    return [self, name, uuid](QSharedPointer<IResponse> response) {
        if (!self)
            return;
        QVariantMap map = response ? response->toVariantMap() : QVariantMap();
        map.insert(Constants::name(Constants::Other::uuid), uuid);
        self->reply(name, map);
    };
}
