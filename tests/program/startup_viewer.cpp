// A minimal web viewer for the start-up benchmark: one window with one web
// view that loads the page given as the first argument from disk, as plain
// as a QML program with Qt's web engine gets. When the page logs a line
// starting with "@startup", the viewer prints it to its error output and
// quits.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QUrl>
#include <QtWebEngine>

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QtWebEngine::initialize();
    QGuiApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("startUrl"), QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
    engine.loadData(R"(
        import QtQuick 2.4
        import QtQuick.Window 2.2
        import QtWebEngine 1.2
        Window {
            visible: true
            width: 1024
            height: 768
            WebEngineView {
                anchors.fill: parent
                url: startUrl
                onJavaScriptConsoleMessage: {
                    if (message.indexOf("@startup") === 0) {
                        console.info(message)
                        Qt.quit()
                    }
                }
            }
        }
    )");
    return engine.rootObjects().isEmpty() ? 1 : app.exec();
}
