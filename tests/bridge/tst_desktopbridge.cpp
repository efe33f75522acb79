// The bridge as the page sees it: published on a WebChannel as
// "shellInterface" and driven through the channel's protocol by a fake page,
// over a real content archive. The archive failures run in a child process,
// since they end the program.

#include "bridge/ChannelCallGuard.h"
#include "bridge/DesktopBridge.h"
#include "bridge/JSInterface.h"
#include "bridge/PageGate.h"
#include "shell/PathsManager.h"
#include "shell/QMLEvent.h"
#include "shell/QMLFileOpenEvent.h"
#include "shell/ShellApplication.h"
#include "shell/Singleton.h"
#include "shell/Startup.h"
#include "support/BridgeFixture.h"
#include "support/FakePage.h"
#include "support/ReplyRecorder.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QtTest>
#include <QtWebEngine>

#include <memory>

namespace {

// Set by archiveFailureEndsProgram for the process it starts and read by main. A non-empty value
// makes main build one bridge and return instead of running the tests.
const char* const ChildConfigVariable = "QUORIN_BRIDGE_TEST_CHILD_CONFIG";

// Child mode: builds a bridge over the configuration file named by the
// environment; returns 0 when the construction came back.
int constructBridgeInChild(const QString& configPath)
{
    // The bridge's constructor takes no arguments, so both paths must be in the PathsManager
    // singleton before it runs. The storage folder lies beside the configuration file, which gives
    // each child its own.
    Singleton<PathsManager>::instance().set("configPath", configPath);
    Singleton<PathsManager>::instance().set("localStoragePath", QFileInfo(configPath).absolutePath() + "/storage");
    DesktopBridge bridge;
    // Printed only when the constructor returned. archiveFailureEndsProgram looks for this text in
    // the child's output and fails if it is there, so the two wordings must stay the same.
    std::fputs("bridge constructed\n", stdout);
    return 0;
}

} // namespace

// Each test function, and each data row of one, gets a new bridge, channel and page from init and
// loses them in cleanup. The temporary folder with the configuration and the archive is shared by
// the whole run, so a test that changes the configuration has to put it back. Qt Test runs the
// slots in the order of their declaration, which is what the placing of the last one relies on.
class TestDesktopBridge : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void profileUsesLocalStorageFolder();
    void initializeThroughChannel();
    void initializePluginThroughChannel_data();
    void initializePluginThroughChannel();
    void storageThroughChannel();
    void bulkStorageArguments_data();
    void bulkStorageArguments();
    void ownAnswers();
    void largeNumberReachesPageAsNumber();
    void stateChangeReachesPage();
    void otherPageGetsNothing();
    void answersFlowWhileALoadIsUnderWay_data();
    void answersFlowWhileALoadIsUnderWay();
    void laterAnswersGoToTheirOwnPage_data();
    void laterAnswersGoToTheirOwnPage();
    void applicationEventReachesDispatcher();
    void archiveManagerSetting_data();
    void archiveManagerSetting();
    void destructionTakesContentAccessOffTheProfile();
    void archiveFailureEndsProgram_data();
    void archiveFailureEndsProgram();
    // Last: QCoreApplication::exit leaves later event loops unusable.
    void exitApplicationEndsEventLoopWithoutAnswer();

private:
    void setWrapperSetting(const QString& key, const QVariant& value);

    // Declared before the bridge, channel and page, so it is destroyed after them and the folder
    // is not removed while a bridge still exists.
    QTemporaryDir root;
    QString configPath;
    QString archivePath;
    // These three are declared in the order in which they depend on each other. Implicit
    // destruction therefore goes page, channel, bridge, the same way as cleanup.
    std::unique_ptr<DesktopBridge> bridge;
    std::unique_ptr<QWebChannel> channel;
    std::unique_ptr<FakePage> page;
};

// Runs once, before any data function, so the rows of archiveFailureEndsProgram_data can already
// use root and archivePath.
void TestDesktopBridge::initTestCase()
{
    // The configuration names the archive root/data.bin.
    BridgeFixture::setUpProgramFolder(root);
    configPath = root.filePath("qelshell.config");
    archivePath = root.filePath("data.bin");
}

// Writes one key of the configuration's "wrapper" group. An invalid QVariant removes the key,
// which differs from storing an empty value: the "absent" row of archiveManagerSetting needs the
// key to be gone.
void TestDesktopBridge::setWrapperSetting(const QString& key, const QVariant& value)
{
    QSettings settings(configPath, QSettings::IniFormat);
    if (value.isValid())
        settings.setValue("wrapper/" + key, value);
    else
        settings.remove("wrapper/" + key);
    // Writes the change to the file at once, so that a bridge built by the next init finds it
    // there.
    settings.sync();
}

// The bridge is built here, so a setting changed afterwards has no part in its construction. Tests
// that need another setting call cleanup, change it and call init again.
void TestDesktopBridge::init()
{
    BridgeFixture::publishBridge(bridge, channel, page);
}

// Takes the parts down against their dependence: the page talks through the channel, and the
// channel publishes the bridge. Some tests call this themselves in order to build a second bridge.
// Resetting an empty pointer does nothing, so a repeated call is allowed.
void TestDesktopBridge::cleanup()
{
    page.reset();
    channel.reset();
    bridge.reset();
}

// The default profile is one object for the whole process, so this checks what building the bridge
// in init left on it. Cache and persistent storage share one folder, and the content scheme has a
// handler.
void TestDesktopBridge::profileUsesLocalStorageFolder()
{
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    QCOMPARE(profile->cachePath(), root.filePath("storage"));
    QCOMPARE(profile->persistentStoragePath(), root.filePath("storage"));
    QVERIFY(profile->urlSchemeHandler("qelzip"));
}

void TestDesktopBridge::initializeThroughChannel()
{
    // The answer is read right after the call, with no event loop between, so initialize has to
    // answer within the call. Comparing the whole map also rules out extra fields.
    QVERIFY(page->invoke("shellInterface", "initialize", {"u-1"}));
    const auto replies = page->replies();
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.first().first, QStringLiteral("initializeDone"));
    QCOMPARE(replies.first().second,
             (QVariantMap{{"uuid", "u-1"}, {"version", QVariantMap{{"semver", "1.7.5"}}}}));
}

void TestDesktopBridge::initializePluginThroughChannel_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("hasCode");

    // Every name the dispatcher knows answers done (camera and recorder need
    // a scene and a device, which this test has not).
    const JSInterface probe(nullptr, nullptr);
    // The rows come from the dispatcher's own list, so a name added there is tested without a
    // change here. The probe is built on null pointers and serves only to read the names.
    for (const QString& name : probe.knownPluginNames()) {
        if (name != "Camera" && name != "AudioRecorder")
            QTest::newRow(qPrintable(name)) << name << "initializePluginDone" << false;
    }
    // Both rows expect a failure with a code. The second shows that the case of a name counts:
    // "zip" in small letters is not taken for a known plugin.
    QTest::newRow("unknown") << "Nonsense" << "initializePluginFail" << true;
    QTest::newRow("lower case") << "zip" << "initializePluginFail" << true;
}

void TestDesktopBridge::initializePluginThroughChannel()
{
    QFETCH(QString, name);
    QFETCH(QString, answer);
    QFETCH(bool, hasCode);

    QVERIFY(page->invoke("shellInterface", "initializePlugin", {"p-1", name, QJsonObject()}));
    // The plugin's answer comes after the call has returned, so the test has to run the event
    // loop. If the other answer comes instead, this fails by running out its 30 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!page->repliesNamed(answer).isEmpty(), 30000);
    const QVariantMap reply = page->repliesNamed(answer).first();
    QCOMPARE(reply.value("uuid").toString(), QStringLiteral("p-1"));
    // The presence of the field is checked as well as its value: a successful answer must have no
    // "code" at all, and a failed one must carry 607.
    QCOMPARE(reply.contains("code"), hasCode);
    if (hasCode)
        QCOMPARE(reply.value("code").toInt(), 607);
}

// What the page passes to saveDBItems and loadDBItems, of every JSON kind,
// and what it gets back: the values' text forms and refusals. An argument
// that has no form of the request's kind gets no answer (the web channel
// does not call the method), as it always has: saveAnswer "" or no "loaded".
void TestDesktopBridge::bulkStorageArguments_data()
{
    QTest::addColumn<QJsonValue>("items");
    QTest::addColumn<QJsonValue>("keys");
    QTest::addColumn<QString>("saveAnswer");
    QTest::addColumn<QVariant>("loaded");
    // Values come back as text: 1.5 as "1.5", true as "true", and 12345678901 in full digits
    // without an exponent. Null and the empty text both load as "". The key "absent" was never
    // saved and is missing from the answer, not present with an empty value.
    QTest::newRow("values of every kind")
        << QJsonValue(QJsonObject{{"s", "text ✓"}, {"n", 1}, {"f", 1.5}, {"big", 12345678901.0}, {"t", true},
                                  {"no", false}, {"z", QJsonValue::Null}, {"e", ""}})
        << QJsonValue(QJsonArray{"s", "n", "f", "big", "t", "no", "z", "e", "absent"}) << "saveDBItemsDone"
        << QVariant(QVariantMap{{"s", "text ✓"}, {"n", "1"}, {"f", "1.5"}, {"big", "12345678901"}, {"t", "true"},
                                {"no", "false"}, {"z", ""}, {"e", ""}});
    // QJsonObject keeps its keys sorted, so the items are taken as a, o, p. "a" is saved, the
    // object under "o" stops the request with an error, and "p" is never stored. The load
    // therefore finds only "a": what was saved before the refusal stays.
    QTest::newRow("an object value is refused after the keys before it")
        << QJsonValue(QJsonObject{{"a", "1"}, {"o", QJsonObject{{"x", 1}}}, {"p", "2"}})
        << QJsonValue(QJsonArray{"a", "o", "p"}) << "saveDBItemsError" << QVariant(QVariantMap{{"a", "1"}});
    QTest::newRow("an array value is refused")
        << QJsonValue(QJsonObject{{"l", QJsonArray{1, 2}}}) << QJsonValue(QJsonArray{"l"}) << "saveDBItemsError"
        << QVariant(QVariantMap{});
    // A number serves as a key through its text form: 1 finds "1" and 2.5 finds "2.5". The list
    // names the first key twice, as a number and as text, and the answer holds it once.
    QTest::newRow("keys that are numbers") << QJsonValue(QJsonObject{{"1", "one"}, {"2.5", "x"}})
                                           << QJsonValue(QJsonArray{1, 2.5, "1"}) << "saveDBItemsDone"
                                           << QVariant(QVariantMap{{"1", "one"}, {"2.5", "x"}});
    // The boolean true becomes the key "true" and finds "T". Null finds nothing, but it neither
    // fails the request nor stops the keys after it.
    QTest::newRow("keys of other kinds") << QJsonValue(QJsonObject{{"a", "A"}, {"true", "T"}})
                                         << QJsonValue(QJsonArray{true, QJsonValue::Null, "a"}) << "saveDBItemsDone"
                                         << QVariant(QVariantMap{{"a", "A"}, {"true", "T"}});
    // An object has no text form to serve as a key. It is passed over, and "a" behind it is still
    // loaded.
    QTest::newRow("a key that is an object") << QJsonValue(QJsonObject{{"a", "A"}})
                                             << QJsonValue(QJsonArray{QJsonObject{{"x", 1}}, "a"})
                                             << "saveDBItemsDone" << QVariant(QVariantMap{{"a", "A"}});
    // A single text is taken as a list of one key.
    QTest::newRow("one key as text") << QJsonValue(QJsonObject{{"k", "v"}}) << QJsonValue("k") << "saveDBItemsDone"
                                     << QVariant(QVariantMap{{"k", "v"}});
    // Nothing to do is a success: both requests answer done, the load with an empty map.
    QTest::newRow("empty object and array") << QJsonValue(QJsonObject{}) << QJsonValue(QJsonArray{})
                                            << "saveDBItemsDone" << QVariant(QVariantMap{});
    // Arguments of the wrong kind are refused with code 610, as the calls
    // that the web channel cannot deliver are.
    const QVariant refused = QStringLiteral("refused");
    // The save is refused, while the load has valid keys and succeeds. The key asked for is one
    // that no row saves, so the data must be empty.
    QTest::newRow("items that are an array") << QJsonValue(QJsonArray{"a", "b"}) << QJsonValue(QJsonArray{"never saved"})
                                             << "refused" << QVariant(QVariantMap{});
    QTest::newRow("items that are text") << QJsonValue("a") << QJsonValue(QJsonArray{"never saved"}) << "refused"
                                         << QVariant(QVariantMap{});
    QTest::newRow("no items, no keys") << QJsonValue(QJsonValue::Null) << QJsonValue(QJsonValue::Null) << "refused"
                                       << refused;
    // The reverse case: the save succeeds, and the refusal of the load's keys does not depend on
    // it.
    QTest::newRow("keys that are an object") << QJsonValue(QJsonObject{{"k", "v"}})
                                             << QJsonValue(QJsonObject{{"k", "k"}}) << "saveDBItemsDone" << refused;
    QTest::newRow("keys that are a number") << QJsonValue(QJsonObject{{"k", "v"}}) << QJsonValue(7)
                                            << "saveDBItemsDone" << refused;
}

void TestDesktopBridge::bulkStorageArguments()
{
    QFETCH(QJsonValue, items);
    QFETCH(QJsonValue, keys);
    QFETCH(QString, saveAnswer);
    QFETCH(QVariant, loaded);
    // The four calls form one sequence: initialize, the save and the load under test, and a last
    // single load that marks the end. Waiting for the marker's answer lets a refusal that is
    // answered later arrive before the replies are counted.
    QVERIFY(page->invoke("shellInterface", "initialize", {"i"}));
    QVERIFY(page->invoke("shellInterface", "saveDBItems", {"s", items}));
    QVERIFY(page->invoke("shellInterface", "loadDBItems", {"l", keys}));
    QVERIFY(page->invoke("shellInterface", "loadDBItem", {"end", "k"}));
    QTRY_VERIFY_WITH_TIMEOUT(!page->repliesNamed("loadDBItemDone").isEmpty(), 30000);
    // The first entry stands for the answer to initialize. It keeps the positions and the count in
    // step with the replies; the comparing loop starts at 1 and does not look at it.
    QList<QPair<QString, QVariantMap>> expected{{"initializeDone", {}}};
    if (saveAnswer == QLatin1String("refused"))
        expected.append({"saveDBItemsError", QVariantMap{{"uuid", "s"}, {"code", 610}}});
    else
        expected.append({saveAnswer, {{"uuid", "s"}}});
    // The column holds either the text "refused" or the map expected as data, so this comparison
    // picks the kind of answer.
    if (loaded == QVariant(QStringLiteral("refused")))
        expected.append({"loadDBItemsError", QVariantMap{{"uuid", "l"}, {"code", 610}}});
    else
        expected.append({"loadDBItemsDone", {{"uuid", "l"}, {"data", loaded}}});
    // The marker's answer must be the last one. Taking it off leaves three replies to compare:
    // initialize, save and load.
    auto replies = page->replies();
    QCOMPARE(replies.takeLast().first, QStringLiteral("loadDBItemDone"));
    QCOMPARE(replies.size(), expected.size());
    for (int i = 1; i < expected.size(); ++i) {
        if (expected.at(i).second.contains("code")) {
            // A refusal: its name, id and code, and a message.
            QCOMPARE(replies.at(i).first, expected.at(i).first);
            QCOMPARE(replies.at(i).second.value("uuid"), expected.at(i).second.value("uuid"));
            QCOMPARE(replies.at(i).second.value("code").toInt(), 610);
            QVERIFY(!replies.at(i).second.value("message").toString().isEmpty());
        } else {
            QCOMPARE(replies.at(i), expected.at(i));
        }
    }
}

void TestDesktopBridge::storageThroughChannel()
{
    QVERIFY(page->invoke("shellInterface", "initialize", {"i"}));
    QVERIFY(page->invoke("shellInterface", "saveDBItems", {"s", QJsonObject{{"a", "1"}, {"b", "2"}}}));
    QVERIFY(page->invoke("shellInterface", "saveDBItem", {"s1", "c", "3"}));
    QVERIFY(page->invoke("shellInterface", "loadDBItem", {"l1", "c"}));
    // "none" was never saved, so the expected data has only "a" and "c", and the request still
    // succeeds.
    QVERIFY(page->invoke("shellInterface", "loadDBItems", {"l", QJsonArray{"a", "c", "none"}}));
    QVERIFY(page->invoke("shellInterface", "getDBKeys", {"k", ""}));
    QVERIFY(page->invoke("shellInterface", "removeDBItems", {"r", QJsonArray{"a"}}));
    // Runs after "a" was removed. The values left are "2" and "3", both different from the bound
    // "x", so the count is 2. A save or removal that was answered but not carried out would change
    // this number.
    QVERIFY(page->invoke("shellInterface", "dbSql", {"q", "select count(*) as n from stored_values where value <> ?", QJsonArray{"x"}}));

    // The answers must come in the order of the calls. An empty map here means that only the name
    // is compared: the data of initialize is checked in a test of its own, and the keys follow
    // below.
    const QList<QPair<QString, QVariantMap>> expected{
        {"initializeDone", {}},
        {"saveDBItemsDone", {{"uuid", "s"}}},
        {"saveDBItemDone", {{"uuid", "s1"}}},
        {"loadDBItemDone", {{"uuid", "l1"}, {"data", "3"}}},
        {"loadDBItemsDone", {{"uuid", "l"}, {"data", QVariantMap{{"a", "1"}, {"c", "3"}}}}},
        {"getDBKeysFinish", {}},
        {"removeDBItemsFinish", {{"uuid", "r"}}},
        {"dbSqlDone", {{"uuid", "q"}, {"data", QVariantList{QVariantMap{{"n", 2}}}}}},
    };
    const auto replies = page->replies();
    QCOMPARE(replies.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(replies.at(i).first, expected.at(i).first);
        if (!expected.at(i).second.isEmpty())
            QCOMPARE(replies.at(i).second, expected.at(i).second);
    }
    // Position 5 is the answer to getDBKeys. It was asked before the removal, so "a" is still
    // listed. The keys are sorted first because their order is not part of what is tested.
    QStringList keys = replies.at(5).second.value("data").toStringList();
    keys.sort();
    QCOMPARE(keys, (QStringList{"a", "b", "c"}));
}

// Here the two requests with an id answer with result false, and the close notice is an event with
// no id and no data. All three reach the page within the calls, in order.
void TestDesktopBridge::ownAnswers()
{
    QVERIFY(page->invoke("shellInterface", "setApplicationState", {"st", "active"}));
    QVERIFY(page->invoke("shellInterface", "openUrlPlatformDef", {"url", ""}));
    QVERIFY(page->invoke("shellInterface", "onWindowClose", {}));

    const auto replies = page->replies();
    QCOMPARE(replies.size(), 3);
    QCOMPARE(replies.at(0).first, QStringLiteral("setApplicationStateFinish"));
    QCOMPARE(replies.at(0).second, (QVariantMap{{"uuid", "st"}, {"result", false}}));
    QCOMPARE(replies.at(1).first, QStringLiteral("openUrlPlatformDefFinish"));
    QCOMPARE(replies.at(1).second, (QVariantMap{{"uuid", "url"}, {"result", false}}));
    QCOMPARE(replies.at(2).first, QStringLiteral("onApplicationClose"));
    QCOMPARE(replies.at(2).second, QVariantMap());
    // An empty map reaches the page as an empty object.
    QVERIFY(page->signalCalls().last().args.at(1).isObject());
}

void TestDesktopBridge::largeNumberReachesPageAsNumber()
{
    QVERIFY(page->invoke("shellInterface", "initialize", {"i"}));
    // 8589934597 is 2^33 + 5, too large for 32 bits; cut down to an int it would arrive as 5. A
    // double holds it exactly, so the comparison below loses nothing.
    QVERIFY(page->invoke("shellInterface", "dbSql", {"q", "select 8589934597 as n", QJsonArray()}));
    // Reads the raw arguments of the channel's signal, because the JSON kind is what matters here:
    // a number sent as text would fail isDouble.
    const QJsonValue n = page->signalCalls().last().args.at(1).toObject()
                             .value("data").toArray().at(0).toObject().value("n");
    QVERIFY(n.isDouble());
    QCOMPARE(qint64(n.toDouble()), Q_INT64_C(8589934597));
}

void TestDesktopBridge::stateChangeReachesPage()
{
    // Called on the bridge directly, with no request from the page, so the event carries no uuid.
    // The code 2 is the numeric value of Qt::ApplicationInactive.
    bridge->stateChanged(Qt::ApplicationInactive);
    const auto replies = page->replies();
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.first().first, QStringLiteral("applicationStateChanged"));
    QCOMPARE(replies.first().second, (QVariantMap{{"state_code", 2}}));
}

// While the view shows a page that is not the wrapper's, the page's calls do
// not reach the bridge and no answer or event reaches the page; back on the
// wrapper's page, both flow again.
void TestDesktopBridge::otherPageGetsNothing()
{
    ChannelCallGuard guard;
    guard.setChannel(channel.get());
    // The gate decides from the view's address whether the page may use the bridge, and the guard
    // applies that decision to incoming calls. The gate's signal reports changes only, so the
    // guard is first given the current state by hand.
    PageGate gate;
    // As the view binds them.
    guard.setAdmitting(gate.isOpen());
    connect(&gate, &PageGate::openChanged, &guard, [&] { guard.setAdmitting(gate.isOpen()); });
    connect(&guard, &ChannelCallGuard::messageRefused, &gate, &PageGate::messageRefused);
    gate.setBridge(bridge.get());

    // Only the address is reported to the gate; nothing is loaded from it.
    gate.setUrl(QUrl("http://127.0.0.1:9/elsewhere.html?token=t"));
    QVERIFY(!gate.isOpen());
    QVERIFY(!guard.isAdmitting());
    // The pattern goes straight from the port to "called", so the warning may name the page's
    // origin there but not its path or query. ignoreMessage also makes the test fail if no such
    // warning comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^A page of http://127.0.0.1:9 called the bridge"));
    // invoke must return true even though the call is refused, so its result does not tell whether
    // the bridge served the call.
    QVERIFY(page->invoke("shellInterface", "initialize", {"u-1"}));
    QVERIFY(page->invoke("shellInterface", "fsContentsRootPath", {"u-2"}));
    // A call the channel cannot deliver gets no answer from the guard either.
    page->invokeByName("shellInterface", "fsItemsList", {"u-3"});
    bridge->stateChanged(Qt::ApplicationInactive);
    QTest::qWait(50); // the guard's answers are queued
    QVERIFY(page->signalCalls().isEmpty());
    // Refused calls do not count as a page listening. Only the call served further down sets this.
    QVERIFY(!gate.isPageListening());

    gate.setUrl(QUrl("qelzip:/wrapper/wrapper/index.html"));
    QVERIFY(gate.isOpen());
    QVERIFY(page->invoke("shellInterface", "fsContentsRootPath", {"u-4"}));
    const auto replies = page->replies();
    // Exactly one reply: the calls refused earlier are not kept and answered once the gate opens.
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.first().second.value("uuid").toString(), QStringLiteral("u-4"));
    QVERIFY(gate.isPageListening()); // it called the bridge
}

// While a load is under way the page's calls are served and answered at once
// (the guard's refusals and the close's question too): the load may never
// commit. When it brings another page, the open transaction is rolled back
// and the close, asked of the page gone, is decided anew.
void TestDesktopBridge::answersFlowWhileALoadIsUnderWay_data()
{
    // The first column picks the branch that ends the load. The last one follows from "replaced":
    // if the page stays, its transaction is still open and a second one fails; if it is gone, the
    // rollback lets a new one begin.
    QTest::addColumn<QString>("end");           // how the load ends
    QTest::addColumn<bool>("replaced");         // it brought another page
    QTest::addColumn<QString>("transaction");   // the answer to the next dbTransaction

    QTest::newRow("no content, the page stays") << "ended" << false << "dbTransactionError";
    QTest::newRow("routed meanwhile, the page stays") << "routed" << false << "dbTransactionError";
    QTest::newRow("a new document of the wrapper") << "document" << true << "dbTransactionFinish";
    QTest::newRow("a page of elsewhere committed") << "elsewhere" << true << "dbTransactionFinish";
}

void TestDesktopBridge::answersFlowWhileALoadIsUnderWay()
{
    QFETCH(QString, end);
    QFETCH(bool, replaced);
    QFETCH(QString, transaction);

    ChannelCallGuard guard;
    guard.setChannel(channel.get());
    PageGate gate;
    connect(&gate, &PageGate::openChanged, &guard, [&] { guard.setAdmitting(gate.isOpen()); });
    gate.setBridge(bridge.get());
    gate.setUrl(QUrl("qelzip:/wrapper/wrapper/index.html"));
    gate.documentCreated();
    QVERIFY(page->invoke("shellInterface", "initialize", {"i"}));
    // Left open on purpose. Whether it still exists after the load is what the end of the test
    // finds out.
    QVERIFY(page->invoke("shellInterface", "dbTransaction", {"t"}));
    const int before = page->replies().size();

    gate.loadStarted(QUrl("http://127.0.0.1:9/export"));
    QVERIFY(gate.isOpen());
    QVERIFY(page->invoke("shellInterface", "fsContentsRootPath", {"u-1"}));
    page->invokeByName("shellInterface", "fsItemsList", {"u-2"}); // refused by the channel
    bridge->onWindowClose();
    // Two of the three answers are sent at once, but the guard's refusal is queued and needs the
    // event loop.
    QTRY_COMPARE(page->replies().size(), before + 3); // the guard's answers are queued
    QStringList names;
    for (const auto& reply : page->replies().mid(before))
        names.append(reply.first);
    // The refused call was made before the close, yet its answer comes last because it is queued.
    QCOMPARE(names, QStringList({"fsContentsRootPathFinish", "onApplicationClose", "fsItemsListError"}));

    // Created after the close was asked and before the load ends, so it counts only what the end
    // of the load brings about.
    QSignalSpy unanswered(bridge.get(), &DesktopBridge::closeUnanswered);
    if (end == "ended") {
        gate.loadEnded();
    } else if (end == "routed") {
        // Only the fragment changes, so this is the same document at a new address and the page
        // must count as staying.
        gate.setUrl(QUrl("qelzip:/wrapper/wrapper/index.html#routed"));
        gate.loadEnded();
    } else if (end == "document") {
        gate.documentCreated();
        gate.setUrl(QUrl("qelzip:/wrapper/wrapper/index.html?next"));
    } else {
        // No documentCreated is reported here. Committing an address outside the wrapper is enough
        // to count the page as gone, even though the wrapper's own address follows at once.
        gate.setUrl(QUrl("http://127.0.0.1:9/elsewhere.html"));
        gate.setUrl(QUrl("qelzip:/wrapper/wrapper/index.html"));
    }
    // If the page that was asked about the close is gone, the bridge must report that once. If the
    // page stays, it can still answer, so there is no signal.
    QCOMPARE(unanswered.size(), replaced ? 1 : 0);

    QVERIFY(page->invoke("shellInterface", "dbTransaction", {"t2"}));
    QCOMPARE(page->replies().last().first, transaction);
}

namespace {

// The bridge's info lines about pages, as the log would have them.
QStringList pageLines;
// The handler that keepPageLines stands in for. Messages are passed on to it, and the test puts it
// back at its end.
QtMessageHandler previousHandler = nullptr;

void keepPageLines(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // The category pointer may be null, so it is tested before it is turned into a byte array.
    // Messages of other categories are only passed on.
    if (context.category && QByteArray(context.category) == "quorin.bridge.pages")
        pageLines.append(message);
    previousHandler(type, context, message);
}

} // namespace

void TestDesktopBridge::laterAnswersGoToTheirOwnPage_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonArray>("args");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("replaced");

    // Both requests use the uuid "later", the same one the replacing page uses for its own
    // request, so an answer matched by uuid alone would reach the wrong page.
    const QJsonArray plugin{"later", "Application", QJsonObject()};
    const QJsonArray network{"later", "example.org"};
    QTest::newRow("plugin, same page") << "initializePlugin" << plugin << "initializePluginDone" << false;
    QTest::newRow("plugin, page replaced") << "initializePlugin" << plugin << "initializePluginDone" << true;
    QTest::newRow("network, same page") << "checkNetworkStatus" << network << "networkStatusChange" << false;
    QTest::newRow("network, page replaced") << "checkNetworkStatus" << network << "networkStatusChange" << true;
}

// A request that is answered later than its call: its answer reaches the page
// that asked, and no page that replaced it, not even one that made a request
// of its own under the same uuid meanwhile.
void TestDesktopBridge::laterAnswersGoToTheirOwnPage()
{
    QFETCH(QString, method);
    QFETCH(QJsonArray, args);
    QFETCH(QString, answer);
    QFETCH(bool, replaced);

    PageGate gate;
    gate.setBridge(bridge.get());
    gate.setUrl(QUrl("qelzip:/wrapper/wrapper/index.html"));
    gate.documentCreated();
    QVERIFY(page->invoke("shellInterface", "initialize", {"i"}));
    // The list is shared by all rows, so a line left by an earlier row could pass for this one's.
    pageLines.clear();
    previousHandler = qInstallMessageHandler(keepPageLines);
    // A failed check returns from the function early; the scope guard restores the handler on that
    // path too.
    const auto restore = qScopeGuard([] { qInstallMessageHandler(previousHandler); });

    QVERIFY(page->invoke("shellInterface", method, args));
    // The rows with a replaced page depend on this: an answer given within the call would arrive
    // before the page could change.
    QVERIFY(page->repliesNamed(answer).isEmpty()); // not within the call
    if (replaced) {
        // A new document at the same address is enough to replace the page; no change of URL is
        // needed.
        gate.documentCreated();
        QVERIFY(page->invoke("shellInterface", "fsContentsRootPath", {"later"}));
        const QString dropped = "Dropped " + answer + " - the page that asked for it is gone";
        // Waits for either outcome. An answer delivered by mistake ends the wait at once and fails
        // in the next check, instead of using up the 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(pageLines.contains(dropped) || !page->repliesNamed(answer).isEmpty(), 30000);
        QVERIFY(page->repliesNamed(answer).isEmpty());
        QVERIFY(pageLines.contains(dropped));
        // The new page's own request under the same uuid is still answered, exactly once: dropping
        // goes by the page that asked, not by the id.
        QCOMPARE(page->repliesNamed("fsContentsRootPathFinish").size(), 1);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(page->repliesNamed(answer).size(), 1, 30000);
        QCOMPARE(page->repliesNamed(answer).first().value("uuid").toString(), QStringLiteral("later"));
    }
}

void TestDesktopBridge::applicationEventReachesDispatcher()
{
    // Watches the dispatcher's signal, not the bridge's, so the test shows that the bridge passes
    // the event on, once and with its url intact.
    QSignalSpy relayed(bridge->dispatcher(), &JSInterface::applicationEvent);
    const QMLEvent event(new QMLFileOpenEvent(QUrl("quorin://open/this")));
    emit bridge->applicationEvent(event);
    QCOMPARE(relayed.size(), 1);
    QCOMPARE(relayed.first().first().value<QMLEvent>().toVariantMap().value("url").toUrl(),
             QUrl("quorin://open/this"));
}

void TestDesktopBridge::archiveManagerSetting_data()
{
    QTest::addColumn<QVariant>("value");
    // An invalid QVariant makes setWrapperSetting remove the key.
    QTest::newRow("absent") << QVariant();
    QTest::newRow("zip") << QVariant("zip");
    // The setting is matched by case. "Qelbox" gets the zip archive like any other unrecognized
    // value, while "qelbox" in small letters ends the program in archiveFailureEndsProgram.
    QTest::newRow("qelbox with a capital") << QVariant("Qelbox");
    QTest::newRow("anything else") << QVariant("rar");
}

void TestDesktopBridge::archiveManagerSetting()
{
    QFETCH(QVariant, value);
    // The bridge from init was built under the old setting. It has to go before the setting
    // changes and a new one is built.
    cleanup();
    setWrapperSetting("archiveManager", value);
    init();
    // Removed before the checks, because a failing check leaves the function at once and the
    // setting would otherwise stay for later tests.
    setWrapperSetting("archiveManager", QVariant());

    // The zip archive serves the media copy out of the archive.
    QVariantMap result;
    QCOMPARE(bridge->dispatcher()->copyContentFile("k", "/wrapper/wrapper/index.html", "index.html",
                                                   "temporary", "normal", result, true), 0);
    QCOMPARE(result.value("size").toLongLong(), qint64(20));
}

void TestDesktopBridge::destructionTakesContentAccessOffTheProfile()
{
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    // A QPointer becomes null when its object is destroyed. The checks after cleanup can so tell a
    // handler that was deleted from one that was merely taken off the profile.
    QPointer<const QWebEngineUrlSchemeHandler> handler = profile->urlSchemeHandler("qelzip");
    QVERIFY(handler);
    cleanup();
    QVERIFY(!profile->urlSchemeHandler("qelzip"));
    QVERIFY(!handler);

    // A new bridge installs its own.
    init();
    QVERIFY(profile->urlSchemeHandler("qelzip"));
    QVERIFY(profile->urlSchemeHandler("qelzip") != handler.data());
}

void TestDesktopBridge::archiveFailureEndsProgram_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("manager");
    QTest::addColumn<QString>("interceptor");

    QTest::newRow("missing archive") << root.filePath("absent/data.bin") << "zip" << "";
    // The configuration file serves as a file that exists but is not an archive.
    QTest::newRow("not a zip file") << root.filePath("qelshell.config") << "zip" << "";
    QTest::newRow("missing archive in folder mode") << root.filePath("absent/data.bin") << "" << "ForwardRequestInterceptor";
    // The archive is the good zip file that the other tests use. Only the manager setting makes
    // this row fail.
    QTest::newRow("qelbox format") << archivePath << "qelbox" << "";
    QTest::newRow("missing qelbox archive") << root.filePath("absent/data.bin") << "qelbox" << "";
    QTest::newRow("missing qelbox archive in folder mode") << root.filePath("absent/data.bin") << "qelbox"
                                                           << "ForwardRequestInterceptor";
}

void TestDesktopBridge::archiveFailureEndsProgram()
{
    QFETCH(QString, archive);
    QFETCH(QString, manager);
    QFETCH(QString, interceptor);

    // Each row gets its own folder, named after its tag with hyphens for spaces, as in
    // "child-not-a-zip-file". The child puts its storage there too, apart from that of this
    // process.
    const QString childConfig = root.filePath(QString("child-%1/qelshell.config").arg(QTest::currentDataTag()).replace(' ', '-'));
    QVERIFY(QDir().mkpath(QFileInfo(childConfig).absolutePath()));
    {
        // The settings object lives in a block of its own, so its destructor has written the file
        // before the child starts.
        QSettings settings(childConfig, QSettings::IniFormat);
        settings.setValue("wrapper/archivePath", archive);
        // An empty column leaves the key out of the file instead of storing an empty value.
        if (!manager.isEmpty())
            settings.setValue("wrapper/archiveManager", manager);
        if (!interceptor.isEmpty())
            settings.setValue("wrapper/interceptor", interceptor);
    }

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(ChildConfigVariable, childConfig);
    child.setProcessEnvironment(env);
    // The child is this same test program. It gets no arguments; the environment variable alone
    // puts it into child mode.
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(60000));
    const QString errors = QString::fromLocal8Bit(child.readAllStandardError());
    const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());

    // The program has to end by its own exit code. A crash would also stop it before the marker is
    // printed, and this check tells the two apart.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), ShellApplication::ArchiveErrorExitCode);
    QVERIFY2(!output.contains("bridge constructed"), qPrintable(output));
    QVERIFY2(errors.contains(QRegularExpression("Archive error, code: -?\\d+, message: .*\\.")), qPrintable(errors));
    // The message must name the archive's path, so that the reader of the log knows which file
    // failed.
    QVERIFY2(errors.contains(archive), qPrintable(errors));
}

void TestDesktopBridge::exitApplicationEndsEventLoopWithoutAnswer()
{
    QEventLoop loop;
    // The zero timer delays the call until loop.exec is running; an exit requested before that
    // would not end this loop. The 7 passed by the page must come back as the loop's return value.
    QTimer::singleShot(0, this, [this]() { page->invoke("shellInterface", "exitApplication", {"bye", 7}); });
    QCOMPARE(loop.exec(), 7);
    QVERIFY(page->replies().isEmpty());
}

int main(int argc, char** argv)
{
    // As the program does before its application object exists.
    registerContentScheme();
    QtWebEngine::initialize();
    QApplication app(argc, argv);
    // Checked once the application object exists, since the child needs it to build a bridge, and
    // before the test object is made, so a child runs no tests and starts no children of its own.
    const QString childConfig = qEnvironmentVariable(ChildConfigVariable);
    if (!childConfig.isEmpty())
        return constructBridgeInChild(childConfig);
    TestDesktopBridge test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktopbridge.moc"
