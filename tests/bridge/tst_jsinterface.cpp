// The dispatcher's own requests and the storage requests, driven through its
// methods, with every answer read off the road to the page.

#include "bridge/AnswerLimit.h"
#include "bridge/Constants.h"
#include "bridge/JSInterface.h"
#include "shell/PathsManager.h"
#include "shell/Singleton.h"
#include "support/ReplyRecorder.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using Request = std::function<void(JSInterface&, const QString& uuid)>;
// Qt Test keeps the cells of a data table as meta-type values, so the function type has to be
// declared before `addColumn<Request>` and `QFETCH(Request, ...)` below can use it.
Q_DECLARE_METATYPE(Request)

class TestJSInterface : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds these three by name: `initTestCase` runs once before everything else, while
    // `init` and `cleanup` run around each test function and, where there is a table, around each
    // of its rows.
    void initTestCase();
    void init();
    void cleanup();

    // A slot whose name ends in `_data` is not a test itself; it fills the table for the slot with
    // the same name without that ending, which then runs once per row.
    void initializeAnswersVersion();
    void initializeFailsWithUuidOnly();
    void finalizeAlwaysAnswers();
    void initializePlugin_data();
    void initializePlugin();
    void initializeStorageWithPath();
    void initializeStorageThatCannotOpen();
    void applicationInfo();
    void applicationState();
    void stateChangeCarriesNoUuid();
    void openVideo();
    void emptyUuidIsKept();

    void storageRequestAnswersOnce_data();
    void storageRequestAnswersOnce();
    void storageRoundTrip();
    void storageBeforeInitialize_data();
    void storageBeforeInitialize();
    void largeValuesAndAnswers_data();
    void largeValuesAndAnswers();

    void vocabularyNames();
    void vocabularyWords_data();
    void vocabularyWords();

private:
    // Runs `request` and returns the one reply it produced; fails the test
    // when it produced none or more than one.
    ReplyRecorder::Reply single(const Request& request, const QString& uuid = QStringLiteral("req-1"));

    // Holds the folders of all runs and deletes them when the test object goes. Being declared
    // first, it is destroyed last, after any dispatcher that could still have a database file open
    // there.
    QTemporaryDir storageRoot;
    // Folder of the current run, set anew by `init`. Tests build their expected file names from
    // it.
    QString storagePath;
    // Declared before `recorder`, which is built on its raw pointer, so that even implicit
    // destruction takes the recorder down first.
    std::unique_ptr<JSInterface> dispatcher;
    std::unique_ptr<ReplyRecorder> recorder;
};

void TestJSInterface::initTestCase()
{
    // A failed check here makes Qt Test skip the test functions, so none of them runs against a
    // folder that could not be created.
    QVERIFY(storageRoot.isValid());
}

// The folder name joins the function and the row: the row "empty name" of `initializePlugin` gets
// "initializePlugin-empty name". A function without a table has a null tag, which becomes empty
// text, so `openVideo` gets "openVideo-". Two rows of one function therefore need different names
// to stay apart.
void TestJSInterface::init()
{
    // A fresh storage folder per test function.
    storagePath = storageRoot.filePath(QString::fromLatin1(QTest::currentTestFunction())
                                       + QLatin1Char('-') + QString::fromLatin1(QTest::currentDataTag()));
    // The folder has to exist before a database is opened in it; `initializeFailsWithUuidOnly`
    // relies on the opposite case being an error.
    QVERIFY(QDir().mkpath(storagePath));
    // The singleton outlives a single test, so the path is written again each time. This also
    // undoes the change that `initializeFailsWithUuidOnly` makes to it.
    Singleton<PathsManager>::instance().set(QStringLiteral("localStoragePath"), storagePath);
    dispatcher = std::make_unique<JSInterface>(nullptr, nullptr);
    recorder = std::make_unique<ReplyRecorder>(dispatcher.get());
}

void TestJSInterface::cleanup()
{
    // The recorder was built on the dispatcher's raw pointer, so it goes first.
    recorder.reset();
    dispatcher.reset();
}

// Counts only what arrives while `request` runs: the list is cleared before, and no event loop
// turns before it is read. A request that answers later would count as no reply, which is why
// `initializePlugin` does not use this helper.
ReplyRecorder::Reply TestJSInterface::single(const Request& request, const QString& uuid)
{
    recorder->clear();
    request(*dispatcher, uuid);
    // QVERIFY returns without a value and so cannot stand in a function that returns a Reply.
    // Instead the names received are logged and an empty Reply goes back, whose empty name then
    // fails the caller's comparison with the expected answer.
    if (recorder->replies.size() != 1) {
        QStringList names;
        for (const auto& reply : recorder->replies)
            names << reply.first;
        qWarning() << "expected one reply, got" << names;
        return {};
    }
    return recorder->replies.first();
}

void TestJSInterface::initializeAnswersVersion()
{
    const auto reply = single([](JSInterface& d, const QString& uuid) { d.initialize(uuid); });
    QCOMPARE(reply.first, QStringLiteral("initializeDone"));
    QCOMPARE(reply.second.value("uuid").toString(), QStringLiteral("req-1"));
    // The version is a map of its own inside the reply, and comparing it whole means that an
    // additional key would fail the test too.
    const QVariantMap version = reply.second.value("version").toMap();
    QCOMPARE(version, (QVariantMap{{"semver", "1.7.5"}}));
    // With no path given, the database file is called "temp" and lies directly in the storage
    // folder. `initializeStorageWithPath` checks for the absence of the same file.
    QVERIFY(QFileInfo(storagePath + "/temp").isFile());
}

void TestJSInterface::initializeFailsWithUuidOnly()
{
    // A storage folder that does not exist: SQLite cannot create the file.
    Singleton<PathsManager>::instance().set("localStoragePath", storagePath + "/missing/folder");
    const auto reply = single([](JSInterface& d, const QString& uuid) { d.initialize(uuid); });
    QCOMPARE(reply.first, QStringLiteral("initializeError"));
    // The whole map is compared, so the test also fixes that this error carries neither a "code"
    // nor a "version".
    QCOMPARE(reply.second, (QVariantMap{{"uuid", "req-1"}}));
}

void TestJSInterface::finalizeAlwaysAnswers()
{
    // First without any `initialize` before it, then after one: both must give the same answer, so
    // the page may finalize at any time.
    auto reply = single([](JSInterface& d, const QString& uuid) { d.finalize(uuid); });
    QCOMPARE(reply.first, QStringLiteral("finalizeDone"));
    QCOMPARE(reply.second, (QVariantMap{{"uuid", "req-1"}}));

    // The answer to this call is not counted, because `single` clears the recorder before it runs
    // the next request.
    dispatcher->initialize("init");
    reply = single([](JSInterface& d, const QString& uuid) { d.finalize(uuid); }, "req-2");
    QCOMPARE(reply.first, QStringLiteral("finalizeDone"));
    QCOMPARE(reply.second, (QVariantMap{{"uuid", "req-2"}}));
}

void TestJSInterface::initializePlugin_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("answer");
    // An invalid QVariant means that the reply must have no "code" at all, which is different from
    // a code of 0.
    QTest::addColumn<QVariant>("code");

    // The test passes an empty options map for every row, so no "path" is given here; that case
    // has its own test, `initializeStorageWithPath`.
    QTest::newRow("Storage") << "Storage" << "initializePluginDone" << QVariant();
    for (const char* name : {"FileDownloader", "FileSystem", "Hardware", "Zip", "Archive"})
        QTest::newRow(name) << name << "initializePluginDone" << QVariant();
    // No camera scene answers in this test: the request fails with its own code.
    QTest::newRow("Camera without a scene") << "Camera" << "initializePluginFail" << QVariant(613);
    // Names are matched exactly. A different case, an empty name and a trailing blank all end with
    // 607, the same code as a name that does not exist.
    QTest::newRow("lower-case storage") << "storage" << "initializePluginFail" << QVariant(607);
    QTest::newRow("unknown name") << "Teleporter" << "initializePluginFail" << QVariant(607);
    QTest::newRow("empty name") << "" << "initializePluginFail" << QVariant(607);
    QTest::newRow("name with blank") << "Zip " << "initializePluginFail" << QVariant(607);
}

void TestJSInterface::initializePlugin()
{
    QFETCH(QString, name);
    QFETCH(QString, answer);
    QFETCH(QVariant, code);

    // The camera's first initialisation answers once the camera service is
    // up, from the event loop; the others answer at once.
    recorder->clear();
    // Called directly rather than through `single`, which would count the camera's later answer as
    // none.
    dispatcher->initializePlugin("req-1", name, {});
    // The wait turns the event loop and ends as soon as a reply is there, at the latest after 60
    // seconds. The other plugins get no such wait, so the count below also proves that they
    // answered before the call returned.
    if (name == QLatin1String("Camera"))
        QTRY_VERIFY_WITH_TIMEOUT(!recorder->replies.isEmpty(), 60000);
    QCOMPARE(recorder->replies.size(), 1);
    const ReplyRecorder::Reply reply = recorder->replies.first();
    QCOMPARE(reply.first, answer);
    QVariantMap expected{{"uuid", "req-1"}};
    // The key is added only when the row has a code, so the one comparison below checks both that
    // it is present and that it is absent.
    if (code.isValid())
        expected.insert("code", code);
    QCOMPARE(reply.second, expected);
}

void TestJSInterface::initializeStorageWithPath()
{
    const QString file = storagePath + "/named.db";
    const auto reply = single([&](JSInterface& d, const QString& uuid) {
        // The "path" option is a full file name, not a folder, and it takes the place of the
        // default file in the storage folder.
        d.initializePlugin(uuid, "Storage", {{"path", file}});
    });
    QCOMPARE(reply.first, QStringLiteral("initializePluginDone"));

    // The database in use is the named one, not "temp".
    dispatcher->saveDBItem("save", "k", "v");
    // This save went straight to the dispatcher, so the recorder now holds the plugin's answer as
    // well, and `last` picks the one for the save.
    QCOMPARE(recorder->last().first, QStringLiteral("saveDBItemDone"));
    QVERIFY(QFileInfo(file).isFile());
    QVERIFY(!QFileInfo::exists(storagePath + "/temp"));

    // The file is read by a separate process, which sees only what has really been committed to
    // it. This needs the `sqlite3` command-line program on the search path; if it cannot be
    // started, the wait returns false and the test fails.
    QProcess sqlite;
    sqlite.start("sqlite3", {file, "select count(*) from stored_values;"});
    QVERIFY(sqlite.waitForFinished(30000));
    // The only row is the "k" saved above. `trimmed` removes the line end that the program prints
    // after the number.
    QCOMPARE(sqlite.readAllStandardOutput().trimmed(), QByteArray("1"));
}

void TestJSInterface::initializeStorageThatCannotOpen()
{
    const auto reply = single([&](JSInterface& d, const QString& uuid) {
        d.initializePlugin(uuid, "Storage", {{"path", storagePath + "/no/such/folder/db"}});
    });
    QCOMPARE(reply.first, QStringLiteral("initializePluginFail"));
    // No "code" here, unlike the camera's 613 or the 607 for an unknown name: a database that
    // cannot be opened is reported with the uuid alone.
    QCOMPARE(reply.second, (QVariantMap{{"uuid", "req-1"}}));
}

void TestJSInterface::applicationInfo()
{
    const auto reply = single([](JSInterface& d, const QString& uuid) { d.applicationInfo(uuid); });
    QCOMPARE(reply.first, QStringLiteral("applicationInfoDone"));
    // The expected values are asked of the application object at run time, so the test holds
    // wherever the binary lies and whatever it is called.
    const QVariantMap expected{{"uuid", "req-1"},
                               {"dir_path", QCoreApplication::applicationDirPath()},
                               {"file_path", QCoreApplication::applicationFilePath()},
                               {"name", QCoreApplication::applicationName()},
                               {"display_name", QGuiApplication::applicationDisplayName()}};
    QCOMPARE(reply.second, expected);
}

void TestJSInterface::applicationState()
{
    const auto reply = single([](JSInterface& d, const QString& uuid) { d.getApplicationState(uuid); });
    QCOMPARE(reply.first, QStringLiteral("getApplicationStateFinish"));
    QCOMPARE(reply.second.value("uuid").toString(), QStringLiteral("req-1"));
    // Compared with the state at this moment instead of a fixed number, since it depends on the
    // platform the test runs on. No events are processed between the request and this line.
    QCOMPARE(reply.second.value("state_code").toInt(), int(QGuiApplication::applicationState()));
}

void TestJSInterface::stateChangeCarriesNoUuid()
{
    // The handler is called directly with a fixed state, so the result does not depend on the
    // window system. The uuid that `single` passes is ignored, because this message is not the
    // answer to any request.
    const auto reply = single([](JSInterface& d, const QString&) { d.applicationStateChanged(Qt::ApplicationActive); });
    QCOMPARE(reply.first, QStringLiteral("applicationStateChanged"));
    // 4 is the value of Qt::ApplicationActive. Comparing the whole map shows that no "uuid" key is
    // sent, not even an empty one.
    QCOMPARE(reply.second, (QVariantMap{{"state_code", 4}}));
}

void TestJSInterface::openVideo()
{
    const auto reply = single([](JSInterface& d, const QString& uuid) { d.openVideo(uuid, "file:///x.mp4"); });
    QCOMPARE(reply.first, QStringLiteral("openVideoFinish"));
    // The reply names only the request and says nothing about the video.
    QCOMPARE(reply.second, (QVariantMap{{"uuid", "req-1"}}));
}

void TestJSInterface::emptyUuidIsKept()
{
    const auto reply = single([](JSInterface& d, const QString& uuid) { d.finalize(uuid); }, QString(""));
    // Needed besides the next comparison: `value` on an absent key also converts to an empty text,
    // so that line alone could not tell a dropped uuid from an empty one.
    QVERIFY(reply.second.contains("uuid"));
    QCOMPARE(reply.second.value("uuid").toString(), QString());
}

void TestJSInterface::storageRequestAnswersOnce_data()
{
    // A row is a request together with the name of the reply it must give. Since every row starts
    // with a new folder, nothing from an earlier row is stored.
    QTest::addColumn<Request>("request");
    QTest::addColumn<QString>("answer");

    QTest::newRow("saveDBItem") << Request([](JSInterface& d, const QString& u) { d.saveDBItem(u, "a", "1"); }) << "saveDBItemDone";
    QTest::newRow("saveDBItems") << Request([](JSInterface& d, const QString& u) { d.saveDBItems(u, {{"a", "1"}, {"b", 2}}); }) << "saveDBItemsDone";
    // Nothing is stored under "a" in this run, yet the answer is still the Done event; a key that
    // is not found is not an error. The same holds for "zz" in the two rows below.
    QTest::newRow("loadDBItem") << Request([](JSInterface& d, const QString& u) { d.loadDBItem(u, "a"); }) << "loadDBItemDone";
    QTest::newRow("loadDBItems") << Request([](JSInterface& d, const QString& u) { d.loadDBItems(u, {"a", "zz"}); }) << "loadDBItemsDone";
    QTest::newRow("removeDBItems") << Request([](JSInterface& d, const QString& u) { d.removeDBItems(u, {"a", "zz"}); }) << "removeDBItemsFinish";
    QTest::newRow("getDBKeys") << Request([](JSInterface& d, const QString& u) { d.getDBKeys(u, ""); }) << "getDBKeysFinish";
    QTest::newRow("dbSql select") << Request([](JSInterface& d, const QString& u) { d.dbSql(u, "select 1 as one", {}); }) << "dbSqlDone";
    // The misspelt keyword makes SQLite reject the statement, which leads to the Fail event. The
    // batch row below does the same.
    QTest::newRow("dbSql broken") << Request([](JSInterface& d, const QString& u) { d.dbSql(u, "selec nothing", {}); }) << "dbSqlFail";
    // The statement is run once for each inner list, with the list's values bound to its
    // placeholders, so this row runs it twice.
    QTest::newRow("dbSqlBatch") << Request([](JSInterface& d, const QString& u) { d.dbSqlBatch(u, "select ? as v", {QVariantList{1}, QVariantList{2}}); }) << "dbSqlBatchDone";
    QTest::newRow("dbSqlBatch broken") << Request([](JSInterface& d, const QString& u) { d.dbSqlBatch(u, "selec ?", {QVariantList{1}}); }) << "dbSqlBatchFail";
    QTest::newRow("dbTransaction") << Request([](JSInterface& d, const QString& u) { d.dbTransaction(u); }) << "dbTransactionFinish";
    // Ending a transaction that was never begun is an error, for commit and rollback alike.
    QTest::newRow("dbCommit without transaction") << Request([](JSInterface& d, const QString& u) { d.dbCommit(u); }) << "dbCommitError";
    QTest::newRow("dbRollback without transaction") << Request([](JSInterface& d, const QString& u) { d.dbRollback(u); }) << "dbRollbackError";
}

void TestJSInterface::storageRequestAnswersOnce()
{
    QFETCH(Request, request);
    QFETCH(QString, answer);

    // Opens the database. The uuid differs from the one used below, so a reply that carried a uuid
    // left over from this call would be noticed.
    dispatcher->initialize("init");
    QCOMPARE(recorder->last().first, QStringLiteral("initializeDone"));

    const auto reply = single(request, "the-uuid");
    QCOMPARE(reply.first, answer);
    QCOMPARE(reply.second.value("uuid").toString(), QStringLiteral("the-uuid"));
    // This holds for the failing rows as well: a rejected statement or a commit without a
    // transaction is told by the event name alone. A code appears in the size cases of
    // `largeValuesAndAnswers`.
    QVERIFY(!reply.second.contains("code"));
}

void TestJSInterface::storageRoundTrip()
{
    // Everything below works on this one database and builds on the steps before it, so adding or
    // moving a save changes the count and the key list expected further down.
    dispatcher->initialize("init");

    single([](JSInterface& d, const QString& u) { d.saveDBItem(u, "greeting", "hello"); });
    single([](JSInterface& d, const QString& u) { d.saveDBItem(u, "empty", ""); });

    auto reply = single([](JSInterface& d, const QString& u) { d.loadDBItem(u, "greeting"); });
    QCOMPARE(reply.second, (QVariantMap{{"uuid", "req-1"}, {"data", "hello"}}));

    // An item stored with the empty text has "data"; a missing one has none.
    reply = single([](JSInterface& d, const QString& u) { d.loadDBItem(u, "empty"); });
    QVERIFY(reply.second.contains("data"));
    QCOMPARE(reply.second.value("data").toString(), QString(""));
    reply = single([](JSInterface& d, const QString& u) { d.loadDBItem(u, "never"); });
    QCOMPARE(reply.second, (QVariantMap{{"uuid", "req-1"}}));

    reply = single([](JSInterface& d, const QString& u) { d.loadDBItems(u, {"greeting", "never"}); });
    QCOMPARE(reply.first, QStringLiteral("loadDBItemsDone"));
    // A key without a stored value is left out of the map, not returned with an empty value.
    QCOMPARE(reply.second.value("data").toMap(), (QVariantMap{{"greeting", "hello"}}));

    reply = single([](JSInterface& d, const QString& u) { d.dbSql(u, "select count(*) as n from stored_values", {}); });
    // The rows come back as a list of maps keyed by column name, here the alias "n". The count is
    // 2 for "greeting" and "empty"; looking up "never" did not create an entry.
    QCOMPARE(reply.second.value("data").toList(), (QVariantList{QVariantMap{{"n", 2}}}));

    reply = single([](JSInterface& d, const QString& u) { d.dbSqlBatch(u, "select ? as v", {QVariantList{1}, QVariantList{2}}); });
    const QVariantList sets = reply.second.value("data").toList();
    // A batch returns one result set per list of values, in the order given, so "data" is a list
    // of lists of row maps. The lists {1} and {2} give two sets, and the one at index 1 holds the
    // single row with v = 2.
    QCOMPARE(sets.size(), 2);
    QCOMPARE(sets.at(1).toList(), (QVariantList{QVariantMap{{"v", 2}}}));

    // A transaction rolled back leaves nothing behind.
    QCOMPARE(single([](JSInterface& d, const QString& u) { d.dbTransaction(u); }).first, QStringLiteral("dbTransactionFinish"));
    // An ordinary save takes part in the transaction opened by `dbTransaction`, since both
    // requests work on the same connection; otherwise the rollback could not undo it.
    single([](JSInterface& d, const QString& u) { d.saveDBItem(u, "temporary", "x"); });
    QCOMPARE(single([](JSInterface& d, const QString& u) { d.dbRollback(u); }).first, QStringLiteral("dbRollbackFinish"));
    reply = single([](JSInterface& d, const QString& u) { d.loadDBItem(u, "temporary"); });
    QVERIFY(!reply.second.contains("data"));

    reply = single([](JSInterface& d, const QString& u) { d.removeDBItems(u, {"greeting"}); });
    QCOMPARE(reply.first, QStringLiteral("removeDBItemsFinish"));
    reply = single([](JSInterface& d, const QString& u) { d.getDBKeys(u, ""); });
    // Only "empty" is left: "greeting" has just been removed and "temporary" was rolled back. The
    // empty prefix text passed to `getDBKeys` is the same as in the other calls here.
    QCOMPARE(reply.second.value("data").toStringList(), QStringList{"empty"});
}

// Without an open database, writes, key lists, statements and transactions report a failure, while
// the two loads still answer Done, as they do for a key that is not stored.
void TestJSInterface::storageBeforeInitialize_data()
{
    QTest::addColumn<Request>("request");
    QTest::addColumn<QString>("answer");

    QTest::newRow("saveDBItem") << Request([](JSInterface& d, const QString& u) { d.saveDBItem(u, "a", "1"); }) << "saveDBItemError";
    QTest::newRow("saveDBItems") << Request([](JSInterface& d, const QString& u) { d.saveDBItems(u, {{"a", "1"}}); }) << "saveDBItemsError";
    QTest::newRow("loadDBItem") << Request([](JSInterface& d, const QString& u) { d.loadDBItem(u, "a"); }) << "loadDBItemDone";
    QTest::newRow("loadDBItems") << Request([](JSInterface& d, const QString& u) { d.loadDBItems(u, {"a"}); }) << "loadDBItemsDone";
    QTest::newRow("removeDBItems") << Request([](JSInterface& d, const QString& u) { d.removeDBItems(u, {"a"}); }) << "removeDBItemsError";
    QTest::newRow("getDBKeys") << Request([](JSInterface& d, const QString& u) { d.getDBKeys(u, ""); }) << "getDBKeysError";
    QTest::newRow("dbSql") << Request([](JSInterface& d, const QString& u) { d.dbSql(u, "select 1", {}); }) << "dbSqlFail";
    // With no list of values there is nothing to run, so the batch succeeds even though no
    // database is open.
    QTest::newRow("dbSqlBatch empty") << Request([](JSInterface& d, const QString& u) { d.dbSqlBatch(u, "select 1", {}); }) << "dbSqlBatchDone";
    QTest::newRow("dbTransaction") << Request([](JSInterface& d, const QString& u) { d.dbTransaction(u); }) << "dbTransactionError";
    QTest::newRow("dbCommit") << Request([](JSInterface& d, const QString& u) { d.dbCommit(u); }) << "dbCommitError";
    QTest::newRow("dbRollback") << Request([](JSInterface& d, const QString& u) { d.dbRollback(u); }) << "dbRollbackError";
}

void TestJSInterface::storageBeforeInitialize()
{
    QFETCH(Request, request);
    QFETCH(QString, answer);

    // No `initialize` comes before this, so the dispatcher is used just as `init` built it.
    const auto reply = single(request, "early");
    QCOMPARE(reply.first, answer);
    QCOMPARE(reply.second.value("uuid").toString(), QStringLiteral("early"));
    // Applies only to `loadDBItemDone`, where "data" would mean that a value had been found; for
    // the other answers the condition holds without looking further.
    QVERIFY(!reply.second.contains("data") || answer != "loadDBItemDone");
}

// Values at and beyond what the page can receive, and answers that would not
// reach it: each arrives whole, or the request hears its failure with code
// 612 and its uuid; a value refused is not written, nor anything of its batch.
void TestJSInterface::largeValuesAndAnswers_data()
{
    // The table's requests run after this function has returned and so must own whatever they use.
    QTest::addColumn<QList<qint64>>("stored");   // sizes of values stored first, as "v0", "v1", ...
    QTest::addColumn<Request>("request");
    QTest::addColumn<QString>("answer");
    // 0 stands for an answer without a "code" key.
    QTest::addColumn<int>("code");
    // Written in sorted order, because the test sorts the keys it reads back before comparing.
    QTest::addColumn<QStringList>("keysAfter");  // the keys stored afterwards

    // The largest text accepted for one value: exactly this many characters is saved, one more is
    // refused.
    const qint64 bound = AnswerLimit::MaxTextChars;
    // 8 << 20 is 8,388,608 characters. Eight such values make 67,108,864, which is the total that
    // the last two rows move around.
    const qint64 eightMi = 8 << 20;
    // Captured by copy in the requests, since this local is gone when they run. The text is built
    // only then, so the table itself holds no large strings.
    const auto text = [](qint64 chars) { return QString(int(chars), QLatin1Char('v')); };
    QTest::newRow("saveDBItem at the bound")
        << QList<qint64>{} << Request([=](JSInterface& d, const QString& u) { d.saveDBItem(u, "k", text(bound)); })
        << "saveDBItemDone" << 0 << QStringList{"k"};
    QTest::newRow("saveDBItem over the bound")
        << QList<qint64>{} << Request([=](JSInterface& d, const QString& u) { d.saveDBItem(u, "k", text(bound + 1)); })
        << "saveDBItemError" << 612 << QStringList{};
    // The oversized value lies between two small ones. That "a", which comes before it, is absent
    // afterwards too shows that the batch is written as a whole or not at all.
    QTest::newRow("saveDBItems with one value over the bound")
        << QList<qint64>{}
        << Request([=](JSInterface& d, const QString& u) {
               d.saveDBItems(u, {{"a", "small"}, {"b", text(bound + 1)}, {"c", "small"}});
           })
        << "saveDBItemsError" << 612 << QStringList{};
    QTest::newRow("loadDBItem at the bound")
        << QList<qint64>{bound} << Request([](JSInterface& d, const QString& u) { d.loadDBItem(u, "v0"); })
        << "loadDBItemDone" << 0 << QStringList{"v0"};
    // The last value is 4096 characters shorter, so the texts add up to 67,104,768. The remainder
    // leaves room for the keys, the uuid and the rest of the message around them.
    QTest::newRow("loadDBItems that just fits")
        << QList<qint64>{eightMi, eightMi, eightMi, eightMi, eightMi, eightMi, eightMi, eightMi - 4096}
        << Request([](JSInterface& d, const QString& u) {
               d.loadDBItems(u, {"v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7"});
           })
        << "loadDBItemsDone" << 0 << QStringList{"v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7"};
    // Each value was accepted when saved, but together they reach 67,108,864 characters before the
    // surrounding message is counted. Only the answer is refused: all eight keys must still be
    // stored afterwards.
    QTest::newRow("loadDBItems that just does not")
        << QList<qint64>{eightMi, eightMi, eightMi, eightMi, eightMi, eightMi, eightMi, eightMi}
        << Request([](JSInterface& d, const QString& u) {
               d.loadDBItems(u, {"v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7"});
           })
        << "loadDBItemsError" << 612 << QStringList{"v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7"};
}

void TestJSInterface::largeValuesAndAnswers()
{
    QFETCH(QList<qint64>, stored);
    QFETCH(Request, request);
    QFETCH(QString, answer);
    QFETCH(int, code);
    QFETCH(QStringList, keysAfter);

    dispatcher->initialize("init");
    // Each save is checked on its own, so a failure in the preparation is not mistaken for a
    // failure of the request under test.
    for (int i = 0; i < stored.size(); ++i) {
        const auto saved = single([&](JSInterface& d, const QString& u) {
            d.saveDBItem(u, QStringLiteral("v%1").arg(i), QString(int(stored.at(i)), QLatin1Char('v')));
        });
        QCOMPARE(saved.first, QStringLiteral("saveDBItemDone"));
    }

    const auto reply = single(request, "big");
    QCOMPARE(reply.first, answer);
    QCOMPARE(reply.second.value("uuid").toString(), QStringLiteral("big"));
    if (code) {
        QCOMPARE(reply.second.value("code").toInt(), code);
        // A refused answer must not bring part of the data along.
        QVERIFY(!reply.second.contains("data"));
    } else {
        QVERIFY(!reply.second.contains("code"));
        // Whatever was loaded arrives whole.
        const QVariant data = reply.second.value("data");
        // Lengths are enough to show a cut, since every stored value is one repeated character.
        if (answer == QLatin1String("loadDBItemDone"))
            QCOMPARE(data.toString().size(), int(stored.first()));
        if (answer == QLatin1String("loadDBItemsDone")) {
            const QVariantMap items = data.toMap();
            // QVariantMap keeps its keys sorted as text, which matches "v0" to "v7". From ten
            // values on, "v10" would sort before "v2", and the row's list would have to follow
            // that order.
            QCOMPARE(items.keys(), keysAfter);
            for (int i = 0; i < stored.size(); ++i)
                QCOMPARE(items.value(QStringLiteral("v%1").arg(i)).toString().size(), int(stored.at(i)));
        }
    }

    // Asked after successes and refusals alike, this also shows that the dispatcher goes on
    // answering after a 612.
    const auto keys = single([](JSInterface& d, const QString& u) { d.getDBKeys(u, ""); });
    QStringList after = keys.second.value("data").toStringList();
    after.sort();
    QCOMPARE(after, keysAfter);
}

void TestJSInterface::vocabularyNames()
{
    // Returns the names of an enum in declaration order. If a value differs from its place, the
    // result is a single text such as "value 5 at 4", so the comparison fails and points to the
    // spot.
    const auto keys = [](const QMetaEnum& names) {
        QStringList list;
        for (int i = 0; i < names.keyCount(); ++i) {
            // Each enumerator's value is its place in the list.
            if (names.value(i) != i)
                return QStringList{QStringLiteral("value %1 at %2").arg(names.value(i)).arg(i)};
            list << QString::fromLatin1(names.key(i));
        }
        return list;
    };
    // The order matters as much as the spelling, because the position is the enumerator's value. A
    // new name put in the middle shifts all that follow and also changes the positions expected in
    // `vocabularyWords`.
    const QStringList events{
         "initializeDone", "initializeError", "finalizeDone", "finalizeError", "initializePluginDone",
         "initializePluginFail", "applicationInfoDone", "applicationStateChanged", "setApplicationStateFinish",
         "getApplicationStateFinish", "onKeyReleased", "fileDownloadStart", "fileDownloadFinish",
         "fileDownloadProgress", "fileDownloadError", "fileDownloadAbort", "archiveUnzipFinish",
         "archiveUnzipProgress", "archiveUnzipError", "archiveUnzipAbort", "networkStatusChange",
         "ajaxResponse", "ajaxError", "fsItemsListDone", "fsItemsInfoFinish", "fsItemsDeleteFinish",
         "fsContentsRootPathFinish", "fsItemsCopyFinish", "openVideoFinish", "playMediaStarted",
         "playMediaDone", "playMediaError", "mediaStatusChanged", "mediaStatusDone", "setMediaStatusDone",
         "setMediaStatusError", "audioRecordStatusDone", "audioRecordSettingsDone", "audioRecordStatusChanged",
         "audioRecordSettingsChanged", "recordAudioStarted", "recordAudioDone", "recordAudioError",
         "setAudioRecordStatusDone", "setAudioRecordStatusError", "setAudioRecordSettingsDone",
         "setAudioRecordSettingsError", "getOpenFileNameFinish", "getOpenFileNameError",
         "getSaveFileNameFinish", "getSaveFileNameError", "dbTransactionFinish", "dbTransactionError",
         "dbCommitFinish", "dbCommitError", "dbRollbackFinish", "dbRollbackError", "dbSqlDone", "dbSqlFail",
         "dbSqlBatchDone", "dbSqlBatchFail", "saveDBItemDone", "saveDBItemError", "loadDBItemDone",
         "removeDBItemsFinish", "removeDBItemsError", "cameraClose", "startCameraFail", "startCameraDone",
         "stopCameraFail", "stopCameraDone", "setCameraTextDone", "barcodeScanned", "getUSBDevicesDone",
         "getUSBDevicesFail", "getMountedDevicesDone",
    };
    const QStringList others{
         "Initialize", "temporary", "local", "uuid", "abort_uuid", "code", "version", "last_progress_bytes",
         "filepath", "file_path", "file_name", "filename", "filedir", "home_path", "homePath",
         "downloaded_path", "download_path", "downloadPath", "contents_root_path", "contentsPath",
         "wrapper_access_path", "wrapperAccessPath", "documents_path", "documentsPath", "target_path",
         "extracted_path", "devices", "name", "total", "progress", "status", "online", "offline", "isValid",
         "isReady", "rootPath", "isReadyOnly", "displayName", "display_name", "result", "size", "exists",
         "isDir", "isWritable", "isReadable", "isDeleted", "isAvailable", "entries", "data", "raw", "path",
         "storage", "dir_path", "state_code", "location", "type", "low", "verylow", "normal", "high",
         "veryhigh", "add", "create", "from", "to", "bytesTotal", "bytesAvailable", "bytesFree", "device",
         "tag", "errorString", "outputLocation", "audioInput", "audioInputs", "state", "lastState", "isMuted",
         "muted", "volume", "duration", "codec", "codecs", "container", "containers", "defaultAudioInput",
         "codecDescriptions", "audioInputsDescriptions", "quality", "bitRate", "channelCount", "sampleRate",
         "containerDescriptions", "media", "currentMedia", "notifyInterval", "playbackRate", "position",
         "bufferStatus", "mediaStatus", "isSeekable", "key_code", "message",
    };
    QCOMPARE(keys(QMetaEnum::fromType<Constants::JSInvoke::_JSInvoke>()), events);
    QCOMPARE(keys(QMetaEnum::fromType<Constants::Other::_Other>()), others);
    QCOMPARE(keys(QMetaEnum::fromType<Constants::Network::_Network>()),
             QStringList({"method", "type", "headers", "response"}));
    QCOMPARE(keys(QMetaEnum::fromType<Constants::Plugins::_Plugins>()),
             QStringList({"Storage", "Application", "Camera", "Network", "AudioRecorder", "FileDownloader",
                          "FileSystem", "Hardware", "Zip", "Archive"}));
    QCOMPARE(QMetaEnum::fromType<Constants::JSInvoke::_JSInvoke>().name(), "_JSInvoke");
    // The scope is the fully qualified C++ name recorded by the meta-object compiler, so moving
    // the enum to another namespace or class shows up here.
    QCOMPARE(QMetaEnum::fromType<Constants::JSInvoke::_JSInvoke>().scope(), "Constants::JSInvoke");
}

// Each row sets what the code yields, the word and the number, against a literal text and position
// written by hand, so that renaming or reordering an enumerator cannot change both sides at once.
void TestJSInterface::vocabularyWords_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("position");

    using namespace Constants;
    QTest::newRow("first event") << name(JSInvoke::initializeDone) << int(JSInvoke::initializeDone) << "initializeDone" << 0;
    QTest::newRow("event 20") << name(JSInvoke::networkStatusChange) << int(JSInvoke::networkStatusChange) << "networkStatusChange" << 20;
    QTest::newRow("event 30") << name(JSInvoke::playMediaDone) << int(JSInvoke::playMediaDone) << "playMediaDone" << 30;
    QTest::newRow("event 50") << name(JSInvoke::getSaveFileNameError) << int(JSInvoke::getSaveFileNameError) << "getSaveFileNameError" << 50;
    QTest::newRow("event 60") << name(JSInvoke::dbSqlBatchFail) << int(JSInvoke::dbSqlBatchFail) << "dbSqlBatchFail" << 60;
    // Positions count from 0, so 75 for the last event means 76 events; likewise 101 below means
    // 102 keys.
    QTest::newRow("last event") << name(JSInvoke::getMountedDevicesDone) << int(JSInvoke::getMountedDevicesDone) << "getMountedDevicesDone" << 75;
    QTest::newRow("key uuid") << name(Other::uuid) << int(Other::uuid) << "uuid" << 3;
    QTest::newRow("key 10") << name(Other::file_name) << int(Other::file_name) << "file_name" << 10;
    QTest::newRow("key 50") << name(Other::path) << int(Other::path) << "path" << 50;
    QTest::newRow("key 100") << name(Other::key_code) << int(Other::key_code) << "key_code" << 100;
    QTest::newRow("last key") << name(Other::message) << int(Other::message) << "message" << 101;
    QTest::newRow("network response") << name(Network::response) << int(Network::response) << "response" << 3;
    QTest::newRow("plugin Archive") << name(Plugins::Archive) << int(Plugins::Archive) << "Archive" << 9;
    // The meta-object system turns an enumerator held in a variant into its key.
    QTest::newRow("variant of an event") << QVariant::fromValue(JSInvoke::networkStatusChange).toString()
                                         << int(JSInvoke::networkStatusChange) << "networkStatusChange" << 20;
    QTest::newRow("variant of a key") << QVariant::fromValue(Other::status).toString() << int(Other::status)
                                      << "status" << 30;
}

void TestJSInterface::vocabularyWords()
{
    QFETCH(QString, word);
    QFETCH(int, value);
    QFETCH(QString, expected);
    QFETCH(int, position);
    QCOMPARE(word, expected);
    QCOMPARE(value, position);
}

// Creates the application object before the tests run, which the event loop waits and the
// application queries above depend on. The include after it brings in the meta-object code, needed
// because the class is declared in a source file.
QTEST_MAIN(TestJSInterface)
#include "tst_jsinterface.moc"
