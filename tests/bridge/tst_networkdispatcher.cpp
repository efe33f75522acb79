// The dispatcher's network requests: the online check, the relay of online
// changes once the page has initialised "Network", and HTTP requests, each
// read off the road to the page.
#include <memory>

#include <QtTest>

#include "bridge/JSInterface.h"
#include "support/FakeStatusCheck.h"
#include "support/LocalHttpServer.h"
#include "support/ReplyRecorder.h"

class NetworkDispatcherTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void checkAnswersEachCallOnceWithItsUuid();
    void changesReachThePageOnlyAfterInitialisation();
    void changesAfterTwoInitialisationsArriveTwice();
    void bridgeIgnoresTheHost();
    void ajaxAnswersWithTheUuid_data();
    void ajaxAnswersWithTheUuid();
    void ajaxWithAnUnknownMethodAnswersAtOnce();

private:
    void settle() const;

    std::unique_ptr<JSInterface> dispatcher;
    std::unique_ptr<ReplyRecorder> recorder;
    QSharedPointer<FakeStatusCheck> status;
};

void NetworkDispatcherTest::init()
{
    dispatcher = std::make_unique<JSInterface>(nullptr, nullptr);
    recorder = std::make_unique<ReplyRecorder>(dispatcher.get());
    status.reset(new FakeStatusCheck);
    dispatcher->network().setStatusCheck(status);
}

void NetworkDispatcherTest::cleanup()
{
    recorder.reset();
    dispatcher.reset();
    status.reset();
}

// Lets every task that could still answer run to its end.
void NetworkDispatcherTest::settle() const
{
    QTRY_VERIFY_WITH_TIMEOUT(dispatcher->application().tasks.isEmpty(), 30000);
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

void NetworkDispatcherTest::checkAnswersEachCallOnceWithItsUuid()
{
    status->setOnline(true);
    status->setOnline(false); // not initialised: no event
    dispatcher->checkNetworkStatus("a");
    dispatcher->checkNetworkStatus("b");
    dispatcher->checkNetworkStatus("");
    QTRY_COMPARE_WITH_TIMEOUT(recorder->replies.size(), 3, 30000);
    settle();
    QCOMPARE(recorder->replies.size(), 3);
    for (const QString& uuid : QStringList{"a", "b", ""}) {
        const auto answers = recorder->withUuid(uuid);
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers.first().first, QStringLiteral("networkStatusChange"));
        QCOMPARE(answers.first().second.keys(), (QStringList{"status", "uuid"}));
        QCOMPARE(answers.first().second.value("status").toString(), QStringLiteral("offline"));
    }
}

void NetworkDispatcherTest::changesReachThePageOnlyAfterInitialisation()
{
    status->setOnline(true);
    status->setOnline(false);
    QVERIFY(recorder->replies.isEmpty());

    dispatcher->initializePlugin("n1", "Network", {});
    QCOMPARE(recorder->replies.size(), 1);
    QCOMPARE(recorder->last().first, QStringLiteral("initializePluginDone"));
    QCOMPARE(recorder->last().second, (QVariantMap{{"uuid", "n1"}}));

    recorder->clear();
    status->setOnline(true);
    status->setOnline(false);
    QCOMPARE(recorder->replies.size(), 2);
    QCOMPARE(recorder->replies.at(0).first, QStringLiteral("networkStatusChange"));
    QCOMPARE(recorder->replies.at(0).second, (QVariantMap{{"status", "online"}}));
    QCOMPARE(recorder->replies.at(1).second, (QVariantMap{{"status", "offline"}}));
}

void NetworkDispatcherTest::changesAfterTwoInitialisationsArriveTwice()
{
    dispatcher->initializePlugin("n1", "Network", {});
    dispatcher->initializePlugin("n2", "Network", {});
    QCOMPARE(recorder->named("initializePluginDone").size(), 2);
    recorder->clear();
    status->setOnline(true);
    QCOMPARE(recorder->named("networkStatusChange").size(), 2);
}

void NetworkDispatcherTest::bridgeIgnoresTheHost()
{
    // The bridge's method takes a host as well; the dispatcher's takes none.
    status->setOnline(true);
    const QMetaObject* meta = dispatcher->metaObject();
    QVERIFY(meta->indexOfMethod("checkNetworkStatus(QString)") >= 0);
    QVERIFY(meta->indexOfMethod("ajax(QString,QString,QVariantMap)") >= 0);
    QVERIFY(QMetaObject::invokeMethod(dispatcher.get(), "checkNetworkStatus", Q_ARG(QString, "m")));
    QTRY_COMPARE_WITH_TIMEOUT(recorder->withUuid("m").size(), 1, 30000);
    QCOMPARE(recorder->withUuid("m").first().second.value("status").toString(), QStringLiteral("online"));
}

void NetworkDispatcherTest::ajaxAnswersWithTheUuid_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("keys");
    QTest::newRow("200") << 200 << "ajaxResponse" << QStringList{"code", "headers", "response", "uuid"};
    QTest::newRow("404") << 404 << "ajaxError" << QStringList{"code", "message", "uuid"};
}

void NetworkDispatcherTest::ajaxAnswersWithTheUuid()
{
    QFETCH(int, status);
    QFETCH(QString, name);
    QFETCH(QStringList, keys);

    LocalHttpServer server;
    QVERIFY(server.listen());
    LocalHttpServer::Response response;
    response.status = status;
    response.body = "{\"uuid\":\"from-the-server\"}";
    server.route("/r", response);

    dispatcher->ajax("h1", server.url("/r").toString(), {{"method", "POST"}, {"data", QVariantMap{{"x", 1}}}});
    QTRY_COMPARE_WITH_TIMEOUT(recorder->replies.size(), 1, 30000);
    settle();
    QCOMPARE(recorder->replies.size(), 1);
    QCOMPARE(recorder->last().first, name);
    const QVariantMap map = recorder->last().second;
    QCOMPARE(map.keys(), keys);
    QCOMPARE(map.value("uuid").toString(), QStringLiteral("h1"));
    QCOMPARE(map.value("code").toInt(), status);
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.requests().first().body, QByteArray("{\"x\":1}"));
}

void NetworkDispatcherTest::ajaxWithAnUnknownMethodAnswersAtOnce()
{
    dispatcher->ajax("h2", "http://127.0.0.1:9/never", {{"method", "post"}});
    QCOMPARE(recorder->replies.size(), 1);
    QCOMPARE(recorder->last().first, QStringLiteral("ajaxError"));
    QCOMPARE(recorder->last().second.value("uuid").toString(), QStringLiteral("h2"));
    QCOMPARE(recorder->last().second.value("code").toInt(), 610);
    QVERIFY(dispatcher->application().tasks.isEmpty());
}

QTEST_MAIN(NetworkDispatcherTest)
#include "tst_networkdispatcher.moc"
