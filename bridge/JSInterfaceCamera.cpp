// The dispatcher's camera requests and events. The camera and the decoder
// live in the camera scene; the dispatcher reaches them through the camera
// manager at the moment of each request.

#include "bridge/Constants.h"
#include "bridge/JSInterface.h"
#include "bridge/Requests.h"
#include "bridge/plugins/CameraManager.h"
#include "shell/Singleton.h"

#include <QCamera>

#include <utility>

void JSInterface::initializeCameraPlugin(QVariantMap& map)
{
    // The first initialisation waits for the camera service, which comes up
    // off the GUI thread; the page's other requests are answered meanwhile.
    Singleton<CameraManager>::instance().whenServiceReady(this, [this, map]() mutable { bindCameraScene(map); });
}

void JSInterface::bindCameraScene(QVariantMap& map)
{
    CameraManager& manager = Singleton<CameraManager>::instance();
    if (manager.camera()) {
        map.insert(QStringLiteral("code"), Constants::ErrorCode::PluginAlreadySetUp);
        reply(QStringLiteral("initializePluginFail"), map);
        return;
    }

    // The events reach the page once, however often the plugin is initialised.
    connect(&manager, &CameraManager::barcodeScanned, this, &JSInterface::_barcodeScanned, Qt::UniqueConnection);
    connect(&manager, &CameraManager::cameraClose, this, &JSInterface::_cameraClose, Qt::UniqueConnection);

    // Main.qml creates the camera scene inside this emission, and the scene
    // reports initializationDone before the emission returns. The handler
    // answers this request once; without a scene that reports, the request
    // fails instead of waiting for ever.
    auto answered = std::make_shared<bool>(false);
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(&manager, &CameraManager::initializationDone, this, [this, map, answered, connection]() {
        disconnect(*connection);
        *answered = true;
        reply(QStringLiteral("initializePluginDone"), map);
    });
    emit manager.startInitialization();
    if (!*answered) {
        disconnect(*connection);
        map.insert(QStringLiteral("code"), Constants::ErrorCode::NoCameraScene);
        reply(QStringLiteral("initializePluginFail"), map);
    }
}

bool JSInterface::cameraRequestWaits(std::function<void()> request)
{
    CameraManager& manager = Singleton<CameraManager>::instance();
    if (!manager.serviceStarting())
        return false;
    manager.whenServiceReady(this, std::move(request));
    return true;
}

void JSInterface::startCamera(const QString& uuid)
{
    if (cameraRequestWaits([this, uuid]() { startCamera(uuid); }))
        return;
    QCamera* camera = Singleton<CameraManager>::instance().camera();
    if (!camera || !camera->isAvailable()) {
        reply(QStringLiteral("startCameraFail"), uuidMap(uuid));
        return;
    }
    if (camera->state() == QCamera::ActiveState) {
        reply(QStringLiteral("startCameraDone"), uuidMap(uuid));
        return;
    }
    awaitCameraState(camera, uuid, true);
    camera->start();
}

void JSInterface::stopCamera(const QString& uuid)
{
    if (cameraRequestWaits([this, uuid]() { stopCamera(uuid); }))
        return;
    QCamera* camera = Singleton<CameraManager>::instance().camera();
    if (!camera || !camera->isAvailable()) {
        reply(QStringLiteral("stopCameraFail"), uuidMap(uuid));
        return;
    }
    if (camera->state() != QCamera::ActiveState) {
        reply(QStringLiteral("stopCameraDone"), uuidMap(uuid));
        return;
    }
    awaitCameraState(camera, uuid, false);
    camera->stop();
}

void JSInterface::awaitCameraState(QCamera* camera, const QString& uuid, bool starting)
{
    // A request in the other direction overtakes the waiting ones: they can
    // no longer reach their state, so they fail now.
    if (!cameraRequests.uuids.isEmpty() && cameraRequests.starting != starting)
        answerCameraRequests(false);
    cameraRequests.starting = starting;
    cameraRequests.uuids << uuid;

    // One pair of handlers on the camera of the latest request.
    disconnect(camera, nullptr, this, nullptr);
    connect(camera, &QCamera::errorOccurred, this, [this](QCamera::Error) { answerCameraRequests(false); });
    connect(camera, &QCamera::stateChanged, this, [this](QCamera::State state) {
        if ((state == QCamera::ActiveState) == cameraRequests.starting)
            answerCameraRequests(true);
    });
}

void JSInterface::answerCameraRequests(bool succeeded)
{
    const CameraRequests requests = std::exchange(cameraRequests, CameraRequests());
    const QString request = QLatin1String(requests.starting ? "startCamera" : "stopCamera");
    const QString name = succeeded ? Requests::answerName(request) : Requests::failureName(request);
    for (const QString& uuid : requests.uuids)
        reply(name, uuidMap(uuid));
}

void JSInterface::setCameraText(const QString& uuid, const QString& text)
{
    if (cameraRequestWaits([this, uuid, text]() { setCameraText(uuid, text); }))
        return;
    Singleton<CameraManager>::instance().setText(text);
    reply(QStringLiteral("setCameraTextDone"), uuidMap(uuid));
}

void JSInterface::_barcodeScanned(QString tag)
{
    reply(QStringLiteral("barcodeScanned"), {{QStringLiteral("tag"), tag}});
}

void JSInterface::_cameraClose()
{
    reply(QStringLiteral("cameraClose"), QVariantMap());
}
