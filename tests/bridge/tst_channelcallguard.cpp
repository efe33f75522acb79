// The guard that answers the calls the web channel drops, on a real channel
// with the bridge published on it and a page speaking the channel's protocol.
#include "bridge/ChannelCallGuard.h"
#include "bridge/DesktopBridge.h"
#include "support/BridgeFixture.h"
#include "support/FakePage.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QWebChannel>
#include <QtTest>

#include <memory>

class TestChannelCallGuard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void callsByIndex_data();
    void callsByIndex();
    void callsByName_data();
    void callsByName();
    void otherChannelsAreLeftAlone();
    void failureNames_data();
    void failureNames();

private:
    // Every answer that carries `uuid`, once the calls made so far are
    // answered.
    QList<QPair<QString, QVariantMap>> answersTo(const QString& uuid);
    // Calls `method` by name, as the page's script calls a method that is
    // not overloaded.
    void deliverByName(const QString& method, const QJsonArray& args);

    QTemporaryDir root;
    std::unique_ptr<DesktopBridge> bridge;
    std::unique_ptr<QWebChannel> channel;
    std::unique_ptr<FakePage> page;
    std::unique_ptr<ChannelCallGuard> guard;
};

void TestChannelCallGuard::initTestCase()
{
    QVERIFY(root.isValid());
    BridgeFixture::setUpProgramFolder(root);
}

void TestChannelCallGuard::init()
{
    BridgeFixture::publishBridge(bridge, channel, page);
    guard = std::make_unique<ChannelCallGuard>();
    guard->setChannel(channel.get());
}

void TestChannelCallGuard::cleanup()
{
    guard.reset();
    page.reset();
    channel.reset();
    bridge.reset();
}

QList<QPair<QString, QVariantMap>> TestChannelCallGuard::answersTo(const QString& uuid)
{
    // The answers are queued; a well-formed call after them comes back last.
    const QString marker = uuid + QStringLiteral("-after");
    page->invoke(QStringLiteral("shellInterface"), QStringLiteral("getApplicationState"), {marker});
    QList<QPair<QString, QVariantMap>> answers;
    const bool answered = QTest::qWaitFor(
        [&] {
            const auto done = page->repliesNamed(QStringLiteral("getApplicationStateFinish"));
            return !done.isEmpty() && done.last().value(QStringLiteral("uuid")) == marker;
        },
        30000);
    if (!answered)
        qWarning("the call after %s was not answered", qPrintable(uuid));
    QCoreApplication::processEvents();
    for (const auto& reply : page->replies()) {
        if (reply.second.value(QStringLiteral("uuid")) == uuid)
            answers.append(reply);
    }
    return answers;
}

void TestChannelCallGuard::callsByIndex_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonArray>("args");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("message");
    QTest::newRow("text for a map") << "saveDBItems" << QJsonArray{"u", "text"} << "saveDBItemsError"
                                    << "saveDBItems: argument 2 (items) must be a map, not a text";
    QTest::newRow("null for a list") << "removeDBItems" << QJsonArray{"u", QJsonValue()} << "removeDBItemsError"
                                     << "removeDBItems: argument 2 (keys) must be a list, not null";
    QTest::newRow("list for sql text") << "dbSql" << QJsonArray{"u", QJsonArray{}, QJsonArray{}} << "dbSqlFail"
                                       << "dbSql: argument 2 (query) must be a text, not a list";
    QTest::newRow("delivered") << "getApplicationState" << QJsonArray{"u"} << "getApplicationStateFinish" << "";
    QTest::newRow("delivered after conversion") << "loadDBItem" << QJsonArray{"u", 7} << "loadDBItemDone" << "";
}

void TestChannelCallGuard::callsByIndex()
{
    QFETCH(QString, method);
    QFETCH(QJsonArray, args);
    QFETCH(QString, answer);
    QFETCH(QString, message);
    QVERIFY(page->invoke(QStringLiteral("shellInterface"), method, args));
    const auto answers = answersTo(QStringLiteral("u"));
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.first().first, answer);
    if (message.isEmpty()) {
        QVERIFY(!answers.first().second.contains(QStringLiteral("code")));
    } else {
        QCOMPARE(answers.first().second.value(QStringLiteral("code")).toInt(), 610);
        QCOMPARE(answers.first().second.value(QStringLiteral("message")).toString(), message);
    }
}

void TestChannelCallGuard::deliverByName(const QString& method, const QJsonArray& args)
{
    page->invokeByName(QStringLiteral("shellInterface"), method, args);
}

void TestChannelCallGuard::callsByName_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonArray>("args");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing argument") << "saveDBItem" << QJsonArray{"u", "k"} << "saveDBItemError"
                                      << "saveDBItem takes 3 arguments, not 2";
    QTest::newRow("extra argument") << "loadDBItem" << QJsonArray{"u", "k", "x"} << "loadDBItemError"
                                    << "loadDBItem takes 2 arguments, not 3";
    QTest::newRow("map for a text") << "getDBKeys" << QJsonArray{"u", QJsonObject{{"a", 1}}} << "getDBKeysError"
                                    << "getDBKeys: argument 2 (pattern) must be a text, not a map";
    QTest::newRow("extraction answers as the listing") << "zipExtractFiles" << QJsonArray{"u", "a.zip", "x"}
                                                       << "zipListContentsFail"
                                                       << "zipExtractFiles: argument 3 (paths) must be a map, not a text";
    QTest::newRow("download answers as its events") << "downloadFile" << QJsonArray{"u", "http://127.0.0.1/"}
                                                    << "fileDownloadError" << "downloadFile takes 4 arguments, not 2";
    QTest::newRow("delivered") << "getApplicationState" << QJsonArray{"u"} << "getApplicationStateFinish" << "";
}

void TestChannelCallGuard::callsByName()
{
    QFETCH(QString, method);
    QFETCH(QJsonArray, args);
    QFETCH(QString, answer);
    QFETCH(QString, message);
    deliverByName(method, args);
    const auto answers = answersTo(QStringLiteral("u"));
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.first().first, answer);
    if (!message.isEmpty())
        QCOMPARE(answers.first().second.value(QStringLiteral("message")).toString(), message);
}

void TestChannelCallGuard::otherChannelsAreLeftAlone()
{
    // A guard answers for the objects of its own channel only: one without a
    // channel, or watching another, says nothing.
    QWebChannel other;
    guard->setChannel(&other);
    ChannelCallGuard idle;
    deliverByName(QStringLiteral("saveDBItem"), {"u", "k"});
    QVERIFY(answersTo(QStringLiteral("u")).isEmpty());
}

void TestChannelCallGuard::failureNames_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("name");
    QTest::newRow("Error") << "saveDBItem" << "saveDBItemError";
    QTest::newRow("Fail") << "initializePlugin" << "initializePluginFail";
    QTest::newRow("Fail of the zip jobs") << "zipReadFiles" << "zipReadFilesFail";
    QTest::newRow("answered one way only") << "applicationInfo" << "applicationInfoError";
    QTest::newRow("the listing job's name") << "zipExtractFiles" << "zipListContentsFail";
    QTest::newRow("the downloader's event") << "downloadFile" << "fileDownloadError";
}

void TestChannelCallGuard::failureNames()
{
    QFETCH(QString, method);
    QFETCH(QString, name);
    QCOMPARE(ChannelCallGuard::failureName(method), name);
}

QTEST_MAIN(TestChannelCallGuard)
#include "tst_channelcallguard.moc"
