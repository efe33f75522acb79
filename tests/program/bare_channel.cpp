// The channel's own cost, for the storage benchmark: one window with one web
// view that loads the test page given as the first argument from disk and
// publishes, as "shellInterface", an object that does no work. The page runs
// its scenario as it does in the program (scenario.json in the folder given
// as the second argument).
//
// The object answers with the same signal as the program's bridge,
// invokeJSCall(name, map). saveDBItems takes the items as the channel hands
// them over and keeps them in the form the answer needs (one conversion, the
// least a C++ map of them costs); loadDBItems ignores its keys and sends the
// kept items back. So both directions move the same payloads as the
// program's saveDBItems and loadDBItems, with nothing stored.
//
// The page's console lines that start with "@report" are printed to the error
// output; exitApplication ends the viewer.
#include <QGuiApplication>
#include <QJsonObject>
#include <QJsonValue>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QUrl>
#include <QVariantMap>
#include <QtWebEngine>

class BareShell : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString folder MEMBER folder)

public:
    using QObject::QObject;

    Q_INVOKABLE void applicationInfo(const QString& uuid)
    {
        emit invokeJSCall(QStringLiteral("applicationInfoDone"),
                          {{QStringLiteral("uuid"), uuid}, {QStringLiteral("dir_path"), folder}});
    }
    Q_INVOKABLE void initialize(const QString& uuid)
    {
        emit invokeJSCall(QStringLiteral("initializeDone"), {{QStringLiteral("uuid"), uuid}});
    }
    Q_INVOKABLE void saveDBItems(const QString& uuid, const QJsonValue& items)
    {
        kept = items.toObject().toVariantMap();
        emit invokeJSCall(QStringLiteral("saveDBItemsDone"), {{QStringLiteral("uuid"), uuid}});
    }
    Q_INVOKABLE void loadDBItems(const QString& uuid, const QJsonValue& /*keys*/)
    {
        emit invokeJSCall(QStringLiteral("loadDBItemsDone"),
                          {{QStringLiteral("uuid"), uuid}, {QStringLiteral("data"), kept}});
    }
    Q_INVOKABLE void exitApplication(const QString& /*uuid*/, int exitCode) { QCoreApplication::exit(exitCode); }

signals:
    void invokeJSCall(QString name, QVariantMap data);

private:
    QString folder;
    QVariantMap kept;
};

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QtWebEngine::initialize();
    QGuiApplication app(argc, argv);
    if (argc < 3)
        return 2;
    qmlRegisterType<BareShell>("BareShell", 1, 0, "BareShell");
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("startUrl"), QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
    engine.rootContext()->setContextProperty(QStringLiteral("pageFolder"), QString::fromLocal8Bit(argv[2]));
    engine.loadData(R"(
        import QtQuick 2.4
        import QtQuick.Window 2.2
        import QtWebEngine 1.2
        import QtWebChannel 1.0
        import BareShell 1.0
        Window {
            visible: true
            width: 1024
            height: 768
            BareShell {
                id: bare
                folder: pageFolder
                WebChannel.id: "shellInterface"
            }
            WebEngineView {
                anchors.fill: parent
                url: startUrl
                webChannel.registeredObjects: [bare]
                onJavaScriptConsoleMessage: {
                    if (message.indexOf("@report") === 0)
                        console.info(message)
                }
            }
        }
    )");
    return engine.rootObjects().isEmpty() ? 1 : app.exec();
}

#include "bare_channel.moc"
