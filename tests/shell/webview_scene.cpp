// The web view scene, DesktopWebView.qml from the sources, in a real window
// with a real web view, and its answer to the web engine's full-screen
// requests. The page's bridge is replaced by a plain object: the scene's
// handling of the window is what is looked at here.

#include "shell/PathsManager.h"
#include "shell/Singleton.h"

#include <QApplication>
#include <QFile>
#include <QMetaMethod>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtTest>
#include <QtWebEngine/qtwebengineglobal.h>

#include <memory>

// Stands in for the application object: the two signals the scene listens to.
class ApplicationStandIn : public QObject
{
    Q_OBJECT
signals:
    void applicationStateChanged();
    void applicationEvent(QVariant event);
};

class TestWebViewScene : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void leavingWithoutEntering_data();
    void leavingWithoutEntering();

private:
    // Hands the web view a full-screen request as the web engine does when
    // the page leaves full screen.
    bool sendLeaveRequest();

    QTemporaryDir dir;
    ApplicationStandIn application;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow* window = nullptr;
    QQuickItem* view = nullptr;
};

void TestWebViewScene::initTestCase()
{
    QVERIFY(dir.isValid());
    const QString qml = QStringLiteral(QUORIN_SOURCE_DIR "/shell/qml/");
    QVERIFY(QDir(dir.path()).mkpath("scenes"));
    QVERIFY(QFile::copy(qml + "DesktopWebView.qml", dir.filePath("scenes/DesktopWebView.qml")));
    const QList<QPair<QString, QByteArray>> files = {
        // The main window, as the scenes reach it by its id.
        {"scenes/Root.qml",
         "import QtQuick 2.5\nimport QtQuick.Window 2.2\n"
         "Window { id: mainWindow; width: 800; height: 600; visible: true\n"
         "    DesktopWebView { objectName: \"scene\" } }\n"},
        {"bridge/DesktopBridge.qml",
         "import QtQml 2.12\nQtObject { function onWindowClose() {} function stateChanged(state) {}\n"
         "    function applicationEvent(event) {} signal closeUnanswered() }\n"},
        {"bridge/ChannelCallGuard.qml",
         "import QtQml 2.12\nQtObject { property var channel; property bool admitting; signal messageRefused()\n"
         "    property string documentScript: \"\"; signal documentCreated(); signal pageConnected()\n"
         "    signal eventDelivered(); function admitDocument() {} }\n"},
        {"bridge/PageGate.qml",
         "import QtQml 2.12\nQtObject { property var bridge; property url url; property bool open: true\n"
         "    property bool pageListening: false\n"
         "    function loadStarted(target) {} function loadSucceeded() {} function loadEnded() {}\n"
         "    function messageRefused() {} function documentCreated() {} function noteCall() {}\n"
         "    signal documentAdmitted(); function noteEventDelivered() {} }\n"},
    };
    for (const auto& file : files) {
        QVERIFY(QDir(dir.path()).mkpath(QFileInfo(dir.filePath(file.first)).path()));
        QFile out(dir.filePath(file.first));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file.second);
    }
    qmlRegisterType(QUrl::fromLocalFile(dir.filePath("bridge/DesktopBridge.qml")), "DesktopBridge", 1, 0,
                    "DesktopBridge");
    qmlRegisterType(QUrl::fromLocalFile(dir.filePath("bridge/ChannelCallGuard.qml")), "DesktopBridge", 1, 0,
                    "ChannelCallGuard");
    qmlRegisterType(QUrl::fromLocalFile(dir.filePath("bridge/PageGate.qml")), "DesktopBridge", 1, 0, "PageGate");

    Singleton<PathsManager>::instance().set("wrapperStartupPath", "about:blank");
    engine = std::make_unique<QQmlApplicationEngine>();
    engine->rootContext()->setContextProperty("pathsManager", &Singleton<PathsManager>::instance());
    engine->rootContext()->setContextProperty("shellApp", &application);
    engine->load(QUrl::fromLocalFile(dir.filePath("scenes/Root.qml")));
    QCOMPARE(engine->rootObjects().size(), 1);
    window = qobject_cast<QQuickWindow*>(engine->rootObjects().first());
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window, 30000));

    for (QQuickItem* item : window->findChildren<QQuickItem*>()) {
        if (item->metaObject()->indexOfSignal("fullScreenRequested(QQuickWebEngineFullScreenRequest)") >= 0)
            view = item;
    }
    QVERIFY(view);
}

void TestWebViewScene::cleanupTestCase()
{
    engine.reset();
}

bool TestWebViewScene::sendLeaveRequest()
{
    const QMetaMethod signal = view->metaObject()->method(
        view->metaObject()->indexOfSignal("fullScreenRequested(QQuickWebEngineFullScreenRequest)"));
    // The view's meta-object registers the request's type.
    const int type = signal.parameterType(0);
    const QMetaObject* requestMeta = QMetaType::metaObjectForType(type);
    if (type == QMetaType::UnknownType || !requestMeta)
        return false;
    // A request as the engine makes it; made anew it is one to leave.
    const std::unique_ptr<void, std::function<void(void*)>> request(QMetaType::create(type),
                                                                     [type](void* r) { QMetaType::destroy(type, r); });
    const QMetaProperty toggleOn = requestMeta->property(requestMeta->indexOfProperty("toggleOn"));
    if (!toggleOn.isValid() || toggleOn.readOnGadget(request.get()).toBool())
        return false;
    return signal.invoke(view, Qt::DirectConnection, QGenericArgument(QMetaType::typeName(type), request.get()));
}

void TestWebViewScene::leavingWithoutEntering_data()
{
    QTest::addColumn<int>("state"); // Qt::WindowState before the request

    QTest::newRow("maximised") << int(Qt::WindowMaximized);
    QTest::newRow("full screen by the user") << int(Qt::WindowFullScreen);
}

void TestWebViewScene::leavingWithoutEntering()
{
    QFETCH(int, state);

    window->setWindowState(Qt::WindowState(state));
    QTRY_COMPARE_WITH_TIMEOUT(int(window->windowState()), state, 30000);

    // The page never asked for full screen: leaving it brings the window
    // back to the normal state.
    QVERIFY(sendLeaveRequest());
    QTRY_COMPARE_WITH_TIMEOUT(window->visibility(), QWindow::Windowed, 30000);
    QCOMPARE(window->windowState(), Qt::WindowNoState);
}

int main(int argc, char** argv)
{
    QtWebEngine::initialize();
    QApplication app(argc, argv);
    TestWebViewScene test;
    return QTest::qExec(&test, argc, argv);
}

#include "webview_scene.moc"
