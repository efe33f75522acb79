// The guard that answers the calls the web channel drops, on a real channel
// with the bridge published on it and a page speaking the channel's protocol.
#include "bridge/ChannelCallGuard.h"
#include "bridge/DesktopBridge.h"
#include "support/BridgeFixture.h"
#include "support/FakePage.h"

#include <QJSEngine>
#include <QQmlEngine>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QWebChannel>
#include <QtTest>

#include <memory>

// The page's transport as the page script sees it: what the script sends
// reaches the channel as the web engine carries a message from the page.
class PageTransport : public QObject
{
    Q_OBJECT

public:
    // The page is borrowed and has to outlive this object; in oversizedCalls() it belongs to the
    // fixture and the transport is a local, so it does.
    explicit PageTransport(FakePage* page) : page(page) {}
    Q_INVOKABLE void send(const QString& text) { page->sendText(text); }

private:
    FakePage* page;
};

// QtTest runs init() and cleanup() around every data row, so a row starts with a new bridge,
// channel, page and guard; the program folder in root is made once and shared. The tests that make
// a call give it the uuid "u" and then collect what came back for it through answersTo().
class TestChannelCallGuard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    // QtTest pairs a slot with the slot of the same name plus "_data": that one builds the table,
    // and QFETCH reads its columns by name and type, so both have to change together.
    void callsByIndex_data();
    void callsByIndex();
    void callsByName_data();
    void callsByName();
    void otherChannelsAreLeftAlone();
    void failureNames_data();
    void failureNames();
    void oversizedCalls_data();
    void oversizedCalls();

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
    // Undone in the reverse order of init(): the guard goes before the channel it watches, and the
    // channel before the bridge published on it.
    guard.reset();
    page.reset();
    channel.reset();
    bridge.reset();
}

// Works with a second call as an end mark: for "u" it sends getApplicationState with "u-after",
// waits until that is the latest reply of its name, then filters the replies by uuid. The result
// is a list and not a single reply, so that a call answered twice shows.
QList<QPair<QString, QVariantMap>> TestChannelCallGuard::answersTo(const QString& uuid)
{
    // The answers are queued; a well-formed call after them comes back last.
    const QString marker = uuid + QStringLiteral("-after");
    page->invoke(QStringLiteral("shellInterface"), QStringLiteral("getApplicationState"), {marker});
    QList<QPair<QString, QVariantMap>> answers;
    const bool answered = QTest::qWaitFor(
        [&] {
            const auto done = page->repliesNamed(QStringLiteral("getApplicationStateFinish"));
            // The uuid has to be compared too, since the "delivered" rows call getApplicationState
            // themselves and their reply has the same name. isEmpty() comes first because last()
            // needs an element.
            return !done.isEmpty() && done.last().value(QStringLiteral("uuid")) == marker;
        },
        30000);
    if (!answered)
        qWarning("the call after %s was not answered", qPrintable(uuid));
    // One more turn of the event loop lets in an answer still queued behind the marker's.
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
    // Arguments are counted from 1 with the uuid included: "u" is 1 and "text" is 2.
    QTest::newRow("text for a map") << "saveDBItems" << QJsonArray{"u", "text"} << "saveDBItemsError"
                                    << "saveDBItems: argument 2 (items) must be a map, not a text";
    QTest::newRow("null for a list") << "removeDBItems" << QJsonArray{"u", QJsonValue()} << "removeDBItemsError"
                                     << "removeDBItems: argument 2 (keys) must be a list, not null";
    QTest::newRow("list for sql text") << "dbSql" << QJsonArray{"u", QJsonArray{}, QJsonArray{}} << "dbSqlFail"
                                       << "dbSql: argument 2 (query) must be a text, not a list";
    QTest::newRow("delivered") << "getApplicationState" << QJsonArray{"u"} << "getApplicationStateFinish" << "";
    // The number 7 stands where the other loadDBItem rows pass a text, yet the call is delivered
    // and not refused with 610.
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
    // One answer exactly: 0 would mean a dropped call, 2 a call both refused and carried out. It
    // also makes first() valid below.
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.first().first, answer);
    if (message.isEmpty()) {
        // A success answer carries no "code" at all; comparing toInt() with 0 could not tell a
        // missing code from a zero.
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
    // The count of three is right and the first two are texts, so the check gets as far as
    // argument 3.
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
    // Setting another channel takes the fixture's guard off the one the page talks to; nothing is
    // published on the new one.
    guard->setChannel(&other);
    ChannelCallGuard idle;
    // The same call is answered with saveDBItemError in callsByName(), so silence here comes from
    // the guard's channel alone.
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
    // The name lookup is static and needs neither a channel nor a call. It needs a table of cases
    // because the name is not simply the method plus "Error": downloadFile gives
    // fileDownloadError.
    QCOMPARE(ChannelCallGuard::failureName(method), name);
}

void TestChannelCallGuard::oversizedCalls_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("args");   // script
    QTest::addColumn<bool>("withScript");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("code");
    // 2^26 characters take more than the 2^27 bytes of the channel's
    // document; 2^26 - 2048 leave room for the rest of the message.
    const QString fits = QStringLiteral("[\"u\", \"k\".repeat(67106816)]");
    const QString over = QStringLiteral("[\"u\", \"k\".repeat(67108864)]");
    const QString member = QStringLiteral("[\"u\", {a: \"x\", b: \"y\".repeat(67108864)}]");
    QTest::newRow("text that fits") << "loadDBItem" << fits << true << "loadDBItemDone" << 0;
    QTest::newRow("text over the limit") << "loadDBItem" << over << true << "loadDBItemError" << 612;
    QTest::newRow("map member over the limit") << "saveDBItems" << member << true << "saveDBItemsError" << 612;
    // Without the script the channel receives the map without its large
    // member, and the call is carried out: the loss the script prevents.
    QTest::newRow("map member over the limit, no script") << "saveDBItems" << member << false << "saveDBItemsDone"
                                                          << 0;
}

// A call whose message the channel cannot carry whole is answered with its
// failure answer and code 612 from the page script's notice, and its service
// never sees it.
void TestChannelCallGuard::oversizedCalls()
{
    QFETCH(QString, method);
    QFETCH(QString, args);
    QFETCH(bool, withScript);
    QFETCH(QString, answer);
    QFETCH(int, code);
    // Its uuid "init" keeps its answer out of the list collected for "u".
    QVERIFY(page->invoke(QStringLiteral("shellInterface"), QStringLiteral("initialize"), {QStringLiteral("init")}));
    QJSEngine engine;
    PageTransport transport(page.get());
    engine.globalObject().setProperty(QStringLiteral("native"), engine.newQObject(&transport));
    // newQObject() gives an object without a parent to the script engine, whose garbage collector
    // could then delete this local variable; C++ ownership prevents that.
    QQmlEngine::setObjectOwnership(&transport, QQmlEngine::CppOwnership);
    // The engine is no browser: the global object is named window, and setting window.qt also
    // makes the bare qt of the later call resolve. send() hands the text on to PageTransport.
    QJSValue result = engine.evaluate(QStringLiteral(
        "var window = this;"
        "window.qt = { webChannelTransport: { send: function (text) { native.send(text); } } };"));
    QVERIFY2(!result.isError(), qPrintable(result.toString()));
    if (withScript) {
        // Run after the transport exists and before the call is sent; without it the message goes
        // to the channel as it is.
        result = engine.evaluate(ChannelCallGuard::pageScript());
        QVERIFY2(!result.isError(), qPrintable(result.toString()));
    }
    // Type 6 is the web channel's message for invoking a method, here given by its name. The
    // script engine builds the long text itself, since args is script source. The two-argument
    // arg() fills both places in one pass.
    result = engine.evaluate(QStringLiteral("qt.webChannelTransport.send(JSON.stringify("
                                            "{type: 6, object: \"shellInterface\", method: \"%1\", args: %2, id: 1}))")
                                 .arg(method, args));
    QVERIFY2(!result.isError(), qPrintable(result.toString()));
    const auto answers = answersTo(QStringLiteral("u"));
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.first().first, answer);
    // A missing "code" reads as 0 through toInt(), which is what the rows expecting 0 rely on.
    QCOMPARE(answers.first().second.value(QStringLiteral("code")).toInt(), code);
}

QTEST_MAIN(TestChannelCallGuard)
#include "tst_channelcallguard.moc"
