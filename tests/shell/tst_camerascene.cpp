// The camera scene inside the real main window scene: Main.qml and
// CameraView.qml from the sources, with a plain page in place of the web view,
// the test camera, the camera manager and the dispatcher's camera requests.

#include "bridge/JSInterface.h"
#include "bridge/plugins/CameraManager.h"
#include "qzxing/QZXing.h"
#include "qzxing/QZXingFilter.h"
#include "shell/SettingsManager.h"
#include "shell/Singleton.h"
#include "support/ReplyRecorder.h"
#include "support/TestCamera.h"

#include <QApplication>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TestCameraScene : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void textSetBeforeSceneIsNotShown();
    void textFromPage();
    void toolbarHeight_data();
    void toolbarHeight();
    void hiddenUntilActive();
    void backButtonSendsOneCloseEachClick();

private:
    // Evaluates `expression` in the scope of `object`'s scene (its ids).
    QVariant evaluate(QObject* object, const QString& expression);

    QTemporaryDir dir;
    std::unique_ptr<QQmlApplicationEngine> engine;
    std::unique_ptr<JSInterface> dispatcher;
    std::unique_ptr<ReplyRecorder> recorder;
    QQuickWindow* window = nullptr;
    QQuickItem* scene = nullptr;
};

QVariant TestCameraScene::evaluate(QObject* object, const QString& expression)
{
    QQmlExpression expr(qmlContext(object), object, expression);
    const QVariant value = expr.evaluate();
    if (expr.hasError())
        qWarning() << expr.error().toString();
    return value;
}

void TestCameraScene::initTestCase()
{
    QVERIFY(dir.isValid());
    const QString picture = dir.filePath("code.png");
    QVERIFY(TestCamera::codeImage("Code128", "SCENE-1", QSize(640, 480), QPoint(140, 180)).save(picture));
    TestCamera::useInThisProcess(picture);

    // The scenes as the program carries them, the web view replaced by a page.
    const QString qml = QStringLiteral(QUORIN_SOURCE_DIR "/shell/qml/");
    QVERIFY(QDir(dir.path()).mkpath("scenes/images"));
    for (const char* name : {"Main.qml", "CameraView.qml", "images/arrow_back.png"})
        QVERIFY(QFile::copy(qml + name, dir.filePath(QStringLiteral("scenes/") + name)));
    QFile page(dir.filePath("scenes/Webview.qml"));
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write("import QtQuick 2.4\nRectangle { color: \"white\" }\n");
    page.close();

    qmlRegisterType<QZXing>("QZXing", 2, 3, "QZXing");
    qmlRegisterType<QZXingFilter>("QZXing", 2, 3, "QZXingFilter");
    engine = std::make_unique<QQmlApplicationEngine>();
    engine->rootContext()->setContextProperty("settingsManager", &Singleton<SettingsManager>::instance());
    engine->rootContext()->setContextProperty("cameraManager", &Singleton<CameraManager>::instance());
    engine->load(QUrl::fromLocalFile(dir.filePath("scenes/Main.qml")));
    QCOMPARE(engine->rootObjects().size(), 1);
    window = qobject_cast<QQuickWindow*>(engine->rootObjects().first());
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window, 30000));

    dispatcher = std::make_unique<JSInterface>(nullptr, nullptr);
    recorder = std::make_unique<ReplyRecorder>(dispatcher.get());
}

void TestCameraScene::cleanupTestCase()
{
    recorder.reset();
    dispatcher.reset();
    engine.reset();
}

void TestCameraScene::textSetBeforeSceneIsNotShown()
{
    dispatcher->setCameraText("early", "Set before the scene");
    QCOMPARE(recorder->last().first, QStringLiteral("setCameraTextDone"));
    QVERIFY(!evaluate(window, "pageStack").isNull());

    // The page initialises the camera plugin: once the camera service is up,
    // the window creates the scene, which binds its camera and answers.
    recorder->clear();
    dispatcher->initializePlugin("init", "Camera", {});
    QTRY_VERIFY_WITH_TIMEOUT(!recorder->replies.isEmpty(), 60000);
    QCOMPARE(recorder->replies, (QList<ReplyRecorder::Reply>{{"initializePluginDone", {{"uuid", "init"}}}}));
    for (QQuickItem* item : window->contentItem()->childItems()) {
        if (item->property("isCameraActive").isValid())
            scene = item;
    }
    QVERIFY(scene);
    QVERIFY(Singleton<CameraManager>::instance().camera());
    QCOMPARE(evaluate(scene, "cameraText.text").toString(), QString());
}

void TestCameraScene::textFromPage()
{
    QVERIFY(scene);
    dispatcher->setCameraText("text", "Scan the label on the parcel");
    QCOMPARE(evaluate(scene, "cameraText.text").toString(), QStringLiteral("Scan the label on the parcel"));
    dispatcher->setCameraText("empty", "");
    QCOMPARE(evaluate(scene, "cameraText.text").toString(), QString());
}

void TestCameraScene::toolbarHeight_data()
{
    QTest::addColumn<int>("windowHeight");
    QTest::addColumn<int>("toolbarHeight");
    QTest::newRow("600: at least 50") << 600 << 50;
    QTest::newRow("714: 0.07 of it is below 50") << 714 << 50;
    QTest::newRow("800: 0.07 of it") << 800 << 56;
    QTest::newRow("1000: 0.07 of it") << 1000 << 70;
}

void TestCameraScene::toolbarHeight()
{
    QVERIFY(scene);
    QFETCH(int, windowHeight);
    QFETCH(int, toolbarHeight);
    window->resize(800, windowHeight);
    QTRY_COMPARE_WITH_TIMEOUT(scene->height(), qreal(windowHeight), 30000);
    QCOMPARE(qRound(evaluate(scene, "myTolbar.height").toReal()), toolbarHeight);
}

void TestCameraScene::hiddenUntilActive()
{
    QVERIFY(scene);
    QCOMPARE(scene->property("isCameraActive").toBool(), false);
    QCOMPARE(scene->isVisible(), false);
    QCOMPARE(evaluate(window, "pageStack.visible").toBool(), true);

    recorder->clear();
    dispatcher->startCamera("start");
    QTRY_COMPARE_WITH_TIMEOUT(recorder->named("startCameraDone").size(), 1, 30000);
    QCOMPARE(scene->property("isCameraActive").toBool(), true);
    QCOMPARE(scene->isVisible(), true);
    QCOMPARE(evaluate(window, "pageStack.visible").toBool(), false);
    // The scene covers the whole window.
    QCOMPARE(scene->size(), window->contentItem()->size());

    dispatcher->stopCamera("stop");
    QTRY_COMPARE_WITH_TIMEOUT(recorder->named("stopCameraDone").size(), 1, 30000);
    QCOMPARE(scene->isVisible(), false);
    QCOMPARE(evaluate(window, "pageStack.visible").toBool(), true);
}

void TestCameraScene::backButtonSendsOneCloseEachClick()
{
    QVERIFY(scene);
    window->resize(800, 600);
    dispatcher->startCamera("start");
    QTRY_COMPARE_WITH_TIMEOUT(scene->isVisible(), true, 30000);
    recorder->clear();

    // The back button sits at the left end of the toolbar (50 high).
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(30, 25));
    QTRY_COMPARE_WITH_TIMEOUT(recorder->named("cameraClose").size(), 3, 30000);
    for (const QVariantMap& event : recorder->named("cameraClose"))
        QVERIFY(event.isEmpty());
    // The camera keeps running until the page stops it.
    QCOMPARE(scene->isVisible(), true);
    dispatcher->stopCamera("stop");
    QTRY_COMPARE_WITH_TIMEOUT(scene->isVisible(), false, 30000);
}

int main(int argc, char** argv)
{
    // Qt Quick has no OpenGL on the offscreen platform; its software
    // renderer draws the scenes there.
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen")
        qputenv("QT_QUICK_BACKEND", "software");
    // A QApplication: built with the widgets module, QtTest's mouse events
    // take the application object for one.
    QApplication app(argc, argv);
    // The scenes' images stay in Qt Quick's pixmap store, which Qt does not
    // free at exit: no leak check in a sanitizer build.
    qputenv("QUORIN_NO_LEAK_CHECK", "1");
    TestCameraScene test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_camerascene.moc"
