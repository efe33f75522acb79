// The camera manager and the dispatcher's camera requests, with real cameras
// of Qt Multimedia: the test camera (tests/camera/) for a working one, one
// that names no device for a camera the platform cannot use.

#include "bridge/JSInterface.h"
#include "bridge/plugins/CameraManager.h"
#include "qzxing/QZXing.h"
#include "shell/Singleton.h"
#include "support/ReplyRecorder.h"
#include "support/TestCamera.h"

#include <QCamera>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent>
#include <QtTest>

#include <memory>

namespace {

// What the camera scene hands over: an object whose "mediaObject" holds the
// camera, as QML's Camera does.
class SceneCamera : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariant mediaObject READ mediaObject CONSTANT)
public:
    explicit SceneCamera(QObject* camera)
        : m_camera(camera)
    {
    }
    QVariant mediaObject() const { return QVariant::fromValue(m_camera); }

private:
    QObject* m_camera;
};

QVariantMap uuidOnly(const QString& uuid)
{
    return {{"uuid", uuid}};
}

} // namespace

class TestCameraDispatcher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void otherRequestsWhileServiceStarts();
    void initializeManager_data();
    void initializeManager();
    void initializePluginTwice();
    void initializePluginWithoutScene();
    void requestsWithoutWorkingCamera_data();
    void requestsWithoutWorkingCamera();
    void startAndStop();
    void twoQuickStartsAreEachAnsweredOnce();
    void startThenStopAtOnce();
    void restartWithoutRequestIsNotAnsweredAgain();
    void setCameraTextBeforeScene();
    void eventsReachThePageOnce();
    void barcodesFromPoolThreadArriveOnGuiThread();

private:
    // Makes the scene's part: on startInitialization, binds `camera` and the
    // decoder and reports initializationDone.
    void actAsScene(QObject* camera);
    // A running camera of the test camera.
    std::unique_ptr<QCamera> makeCamera();
    // The replies for `uuid`, names only.
    QStringList answersTo(const QString& uuid) const;

    QTemporaryDir dir;
    CameraManager* manager = nullptr;
    std::unique_ptr<JSInterface> dispatcher;
    std::unique_ptr<ReplyRecorder> recorder;
    std::unique_ptr<SceneCamera> sceneCamera;
    std::unique_ptr<QZXing> decoder;
    QMetaObject::Connection sceneConnection;
};

void TestCameraDispatcher::initTestCase()
{
    QVERIFY(dir.isValid());
    const QString picture = dir.filePath("code.png");
    QVERIFY(TestCamera::codeImage("Code128", "CAM-1", QSize(640, 480), QPoint(140, 180)).save(picture));
    TestCamera::useInThisProcess(picture);
    manager = &Singleton<CameraManager>::instance();
}

void TestCameraDispatcher::init()
{
    // Only the first initialisation in the process waits for the camera
    // service; the others find it up and answer at once.
    if (QTest::currentTestFunction() != QLatin1String("otherRequestsWhileServiceStarts")) {
        bool up = false;
        manager->whenServiceReady(this, [&up]() { up = true; });
        QTRY_VERIFY_WITH_TIMEOUT(up, 60000);
    }
    manager->initialize(nullptr, nullptr); // no camera bound
    dispatcher = std::make_unique<JSInterface>(nullptr, nullptr);
    recorder = std::make_unique<ReplyRecorder>(dispatcher.get());
    decoder = std::make_unique<QZXing>();
}

void TestCameraDispatcher::cleanup()
{
    disconnect(sceneConnection);
    recorder.reset();
    dispatcher.reset();
    sceneCamera.reset();
    decoder.reset();
}

void TestCameraDispatcher::actAsScene(QObject* camera)
{
    sceneCamera = std::make_unique<SceneCamera>(camera);
    disconnect(sceneConnection);
    sceneConnection = connect(manager, &CameraManager::startInitialization, this, [this]() {
        manager->initialize(sceneCamera.get(), decoder.get());
        emit manager->initializationDone();
    });
}

std::unique_ptr<QCamera> TestCameraDispatcher::makeCamera()
{
    auto camera = std::make_unique<QCamera>();
    camera->load();
    return camera;
}

QStringList TestCameraDispatcher::answersTo(const QString& uuid) const
{
    QStringList names;
    for (const auto& reply : recorder->withUuid(uuid))
        names << reply.first;
    return names;
}

void TestCameraDispatcher::initializeManager_data()
{
    QTest::addColumn<QString>("holder");
    QTest::addColumn<bool>("bound");
    QTest::newRow("scene camera") << "camera" << true;
    QTest::newRow("mediaObject that is no camera") << "other" << false;
    QTest::newRow("object without mediaObject") << "plain" << false;
    QTest::newRow("null") << "null" << false;
}

void TestCameraDispatcher::initializeManager()
{
    QFETCH(QString, holder);
    QFETCH(bool, bound);
    QCamera camera;
    QObject other, plain;
    SceneCamera withCamera(&camera), withOther(&other);
    QObject* object = holder == "camera" ? static_cast<QObject*>(&withCamera)
                      : holder == "other" ? static_cast<QObject*>(&withOther)
                      : holder == "plain" ? &plain
                                          : nullptr;
    QSignalSpy done(manager, &CameraManager::initializationDone);
    manager->initialize(object, &plain); // plain has no tagFound: not connected, no harm
    QCOMPARE(manager->camera(), bound ? &camera : nullptr);
    QCOMPARE(done.size(), 0);
}

void TestCameraDispatcher::otherRequestsWhileServiceStarts()
{
    // Runs first: the camera service is not up yet, so it comes up off the
    // GUI thread while the page's other requests are answered. The camera
    // requests wait behind the initialisation and then run in their order.
    auto camera = makeCamera();
    actAsScene(camera.get());
    QSignalSpy starts(manager, &CameraManager::startInitialization);
    QSignalSpy texts(manager, &CameraManager::textChanged);

    dispatcher->initializePlugin("first", "Camera", {});
    dispatcher->initializePlugin("second", "Camera", {});
    dispatcher->setCameraText("text", "Meanwhile");
    dispatcher->stopCamera("stop");
    dispatcher->getApplicationState("state");
    QCOMPARE(answersTo("state"), QStringList{"getApplicationStateFinish"});
    QCOMPARE(recorder->replies.size(), 1);
    QCOMPARE(starts.size(), 0);
    QCOMPARE(texts.size(), 0);

    // As if each had come after the answer of the one before: one scene, the
    // second initialisation finds its camera bound, the text reaches the
    // scene, the camera that is not running is stopped at once.
    recorder->clear();
    QTRY_COMPARE_WITH_TIMEOUT(recorder->replies.size(), 4, 60000);
    QCOMPARE(recorder->replies,
             (QList<ReplyRecorder::Reply>{{"initializePluginDone", uuidOnly("first")},
                                          {"initializePluginFail", {{"uuid", "second"}, {"code", 608}}},
                                          {"setCameraTextDone", uuidOnly("text")},
                                          {"stopCameraDone", uuidOnly("stop")}}));
    QCOMPARE(starts.size(), 1);
    QCOMPARE(texts.size(), 1);
    QCOMPARE(manager->camera(), camera.get());

    // From now on the service is up: every request is answered at once.
    camera.reset();
    recorder->clear();
    auto another = makeCamera();
    actAsScene(another.get());
    dispatcher->initializePlugin("third", "Camera", {});
    dispatcher->setCameraText("again", "Up");
    QCOMPARE(recorder->replies, (QList<ReplyRecorder::Reply>{{"initializePluginDone", uuidOnly("third")},
                                                             {"setCameraTextDone", uuidOnly("again")}}));
}

void TestCameraDispatcher::initializePluginTwice()
{
    auto camera = makeCamera();
    actAsScene(camera.get());
    QSignalSpy starts(manager, &CameraManager::startInitialization);

    dispatcher->initializePlugin("first", "Camera", {});
    QCOMPARE(recorder->replies, (QList<ReplyRecorder::Reply>{{"initializePluginDone", uuidOnly("first")}}));
    QCOMPARE(manager->camera(), camera.get());

    recorder->clear();
    dispatcher->initializePlugin("second", "Camera", {});
    QCOMPARE(recorder->replies,
             (QList<ReplyRecorder::Reply>{{"initializePluginFail", {{"uuid", "second"}, {"code", 608}}}}));
    QCOMPARE(starts.size(), 1); // no second scene

    // The camera goes away with its scene: the plugin may be set up anew.
    camera.reset();
    QCOMPARE(manager->camera(), nullptr);
}

void TestCameraDispatcher::initializePluginWithoutScene()
{
    // Nobody creates a scene: the request is answered all the same, once.
    dispatcher->initializePlugin("lonely", "Camera", {});
    QCOMPARE(recorder->replies,
             (QList<ReplyRecorder::Reply>{{"initializePluginFail", {{"uuid", "lonely"}, {"code", 613}}}}));

    // A scene that reports later again answers only the request of its time.
    auto camera = makeCamera();
    actAsScene(camera.get());
    recorder->clear();
    dispatcher->initializePlugin("later", "Camera", {});
    emit manager->initializationDone();
    QCOMPARE(recorder->replies, (QList<ReplyRecorder::Reply>{{"initializePluginDone", uuidOnly("later")}}));
}

void TestCameraDispatcher::requestsWithoutWorkingCamera_data()
{
    QTest::addColumn<QString>("camera");
    QTest::newRow("plugin not initialised") << "none";
    QTest::newRow("camera without device") << "unavailable";
}

void TestCameraDispatcher::requestsWithoutWorkingCamera()
{
    QFETCH(QString, camera);
    std::unique_ptr<QCamera> unavailable;
    if (camera == "unavailable") {
        unavailable = std::make_unique<QCamera>(QByteArray("no-such-camera"));
        QVERIFY(!unavailable->isAvailable());
        actAsScene(unavailable.get());
        dispatcher->initializePlugin("init", "Camera", {});
        QCOMPARE(answersTo("init"), QStringList{"initializePluginDone"});
    }
    recorder->clear();
    dispatcher->startCamera("start");
    dispatcher->stopCamera("stop");
    dispatcher->setCameraText("text", "hello");
    QCOMPARE(recorder->replies, (QList<ReplyRecorder::Reply>{{"startCameraFail", uuidOnly("start")},
                                                             {"stopCameraFail", uuidOnly("stop")},
                                                             {"setCameraTextDone", uuidOnly("text")}}));
}

void TestCameraDispatcher::startAndStop()
{
    auto camera = makeCamera();
    actAsScene(camera.get());
    dispatcher->initializePlugin("init", "Camera", {});

    // Stopping a camera that does not run is done at once.
    dispatcher->stopCamera("stop-idle");
    QCOMPARE(answersTo("stop-idle"), QStringList{"stopCameraDone"});

    dispatcher->startCamera("start");
    QTRY_COMPARE_WITH_TIMEOUT(answersTo("start"), QStringList{"startCameraDone"}, 30000);
    QCOMPARE(camera->state(), QCamera::ActiveState);

    // Starting a running camera is done at once.
    dispatcher->startCamera("start-again");
    QCOMPARE(answersTo("start-again"), QStringList{"startCameraDone"});

    dispatcher->stopCamera("stop");
    QTRY_COMPARE_WITH_TIMEOUT(answersTo("stop"), QStringList{"stopCameraDone"}, 30000);
    QCOMPARE(camera->state(), QCamera::LoadedState);
    QTRY_COMPARE_WITH_TIMEOUT(camera->status(), QCamera::LoadedStatus, 30000);
    QCOMPARE(answersTo("start"), QStringList{"startCameraDone"}); // nothing repeated
}

void TestCameraDispatcher::twoQuickStartsAreEachAnsweredOnce()
{
    auto camera = makeCamera();
    actAsScene(camera.get());
    dispatcher->initializePlugin("init", "Camera", {});

    dispatcher->startCamera("one");
    dispatcher->startCamera("two");
    QTRY_COMPARE_WITH_TIMEOUT(answersTo("two"), QStringList{"startCameraDone"}, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(answersTo("one"), QStringList{"startCameraDone"}, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(camera->status(), QCamera::ActiveStatus, 30000);
    QCOMPARE(recorder->named("startCameraDone").size(), 2);
}

void TestCameraDispatcher::startThenStopAtOnce()
{
    auto camera = makeCamera();
    actAsScene(camera.get());
    dispatcher->initializePlugin("init", "Camera", {});
    QTRY_COMPARE_WITH_TIMEOUT(camera->status(), QCamera::LoadedStatus, 30000);

    // Each request gets one answer. (A start still waiting for its state
    // when the stop comes fails; Qt's camera here takes the state at once.)
    dispatcher->startCamera("start");
    const bool startWaits = answersTo("start").isEmpty();
    dispatcher->stopCamera("stop");
    QTRY_COMPARE_WITH_TIMEOUT(answersTo("stop"), QStringList{"stopCameraDone"}, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(camera->status(), QCamera::LoadedStatus, 30000);
    QCOMPARE(answersTo("start"), QStringList{startWaits ? "startCameraFail" : "startCameraDone"});
}

void TestCameraDispatcher::restartWithoutRequestIsNotAnsweredAgain()
{
    auto camera = makeCamera();
    actAsScene(camera.get());
    dispatcher->initializePlugin("init", "Camera", {});
    dispatcher->startCamera("start");
    QTRY_COMPARE_WITH_TIMEOUT(answersTo("start"), QStringList{"startCameraDone"}, 30000);

    // The camera stops and runs again by itself: no request asked, no answer.
    camera->stop();
    QTRY_COMPARE_WITH_TIMEOUT(camera->status(), QCamera::LoadedStatus, 30000);
    camera->start();
    QTRY_COMPARE_WITH_TIMEOUT(camera->status(), QCamera::ActiveStatus, 30000);
    QCOMPARE(answersTo("start"), QStringList{"startCameraDone"});
    QCOMPARE(recorder->replies.size(), 2); // the initialisation and the one start
}

void TestCameraDispatcher::setCameraTextBeforeScene()
{
    QSignalSpy texts(manager, &CameraManager::textChanged);
    dispatcher->setCameraText("t1", "Scan the parcel");
    dispatcher->setCameraText("t2", "Scan the parcel");
    QCOMPARE(recorder->replies, (QList<ReplyRecorder::Reply>{{"setCameraTextDone", uuidOnly("t1")},
                                                             {"setCameraTextDone", uuidOnly("t2")}}));
    QCOMPARE(manager->text(), QStringLiteral("Scan the parcel"));
    QCOMPARE(texts.size(), 2); // also when unchanged
    QCOMPARE(texts.last().first().toString(), QStringLiteral("Scan the parcel"));
}

void TestCameraDispatcher::eventsReachThePageOnce()
{
    // Two initialisations that found no camera (no scene answers): the
    // events are relayed once all the same.
    dispatcher->initializePlugin("a", "Camera", {});
    dispatcher->initializePlugin("b", "Camera", {});
    recorder->clear();

    for (int i = 0; i < 3; ++i)
        emit manager->cameraClose(); // the back button, three clicks
    emit manager->barcodeScanned("SAME");
    emit manager->barcodeScanned("SAME");
    const QList<ReplyRecorder::Reply> expected{{"cameraClose", {}}, {"cameraClose", {}}, {"cameraClose", {}},
                                               {"barcodeScanned", {{"tag", "SAME"}}},
                                               {"barcodeScanned", {{"tag", "SAME"}}}};
    QCOMPARE(recorder->replies, expected);
}

void TestCameraDispatcher::barcodesFromPoolThreadArriveOnGuiThread()
{
    auto camera = makeCamera();
    actAsScene(camera.get());
    dispatcher->initializePlugin("init", "Camera", {});
    recorder->clear();

    bool onGuiThread = false;
    connect(dispatcher.get(), &JSInterface::invokeJSCall, this,
            [&](const QString&, QVariantMap&) { onGuiThread = QThread::currentThread() == qApp->thread(); });
    QZXing* source = decoder.get();
    QtConcurrent::run([source]() { emit source->tagFound("FROM-POOL"); }).waitForFinished();
    QTRY_COMPARE_WITH_TIMEOUT(recorder->replies,
                              (QList<ReplyRecorder::Reply>{{"barcodeScanned", {{"tag", "FROM-POOL"}}}}), 30000);
    QVERIFY(onGuiThread);
}

QTEST_MAIN(TestCameraDispatcher)
#include "tst_cameradispatcher.moc"
