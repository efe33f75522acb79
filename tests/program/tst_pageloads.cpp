// The wrapper's page across page loads: a navigation that never commits (the
// server answers late with 204 No Content or with a download) leaves the page
// its bridge and its close; links handed over while the page reloads reach the
// next page that listens, each once and in order; a transaction that a
// reloaded page left open does not swallow the next page's writes.
#include "support/SqliteTool.h"
#include "ProgramFixture.h"
#include "shell/ClientInstance.h"
#include "support/LocalHttpServer.h"

#include <QLocalSocket>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <csignal>

using namespace ProgramFixture;

class tst_PageLoads : public QObject
{
    Q_OBJECT

private slots:
    void callsDuringANavigationThatNeverCommits_data();
    void callsDuringANavigationThatNeverCommits();
    void closeDuringANavigationThatNeverCommits_data();
    void closeDuringANavigationThatNeverCommits();
    void linksHandedOverAcrossReloads_data();
    void linksHandedOverAcrossReloads();
    void writesAfterAReloadInsideATransaction_data();
    void writesAfterAReloadInsideATransaction();
    void routingDuringANavigationThatNeverCommits_data();
    void routingDuringANavigationThatNeverCommits();
    void navigationToASilentServer();
    void requestsOfAReplacedPage_data();
    void requestsOfAReplacedPage();
};

namespace {

constexpr int serverDelayMs = 3000;

// Answers of the two kinds that a navigation does not commit: late, either
// with no content or with a download.
void navigationTargets_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("disposition");
    QTest::newRow("204 No Content") << 204 << QByteArray();
    QTest::newRow("download") << 200 << QByteArray("attachment; filename=\"export.csv\"");
}

LocalHttpServer::Response lateAnswer(int status, const QByteArray& disposition)
{
    LocalHttpServer::Response response;
    response.status = status;
    response.reason = status == 204 ? "No Content" : "OK";
    if (!disposition.isEmpty()) {
        response.headers = {{"Content-Type", "text/csv"}, {"Content-Disposition", disposition}};
        response.body = "a,b\n1,2\n";
    }
    response.delayMs = serverDelayMs;
    return response;
}

QString logOf(const ProgramRunner& runner)
{
    return runner.logLines().join('\n');
}

// The page's "applicationEvent" reports: the URI of each.
QStringList reportedLinks(const ProgramRunner& runner)
{
    QStringList links;
    for (const QJsonObject& message : runner.jsonMessages(reportPrefix())) {
        if (message.value("step").toString() == "event" && message.value("name").toString() == "applicationEvent")
            links.append(message.value("data").toObject().value("url").toString().remove(QRegularExpression("^file:")));
    }
    return links;
}

using SqliteTool::query;

} // namespace

void tst_PageLoads::callsDuringANavigationThatNeverCommits_data()
{
    navigationTargets_data();
}

// The page stores an item every 200 ms while the view's load waits for the
// server: every call is carried out and answered once, and the view and the
// bridge stay with the page.
void tst_PageLoads::callsDuringANavigationThatNeverCommits()
{
    QFETCH(int, status);
    QFETCH(QByteArray, disposition);

    LocalHttpServer server;
    QVERIFY(server.listen());
    server.route("/export", lateAnswer(status, disposition));
    const int count = 22;
    auto runner = prepare({{"name", "callsWhileLeaving"}, {"url", server.url("/export").toString()}, {"count", count}});
    QVERIFY(runner);
    QProcess* program = runner->start();

    const QJsonObject done = waitForReport(*runner, "leavingCalls");
    QVERIFY2(!done.isEmpty(), qPrintable(logOf(*runner)));
    QCOMPARE(server.requests().size(), 1);
    QVERIFY(done.value("sameHref").toBool());
    // Each call answered once, with success.
    QSet<QString> uuids;
    for (const QJsonValue& answer : done.value("answers").toArray()) {
        QVERIFY2(answer.toString().startsWith("saveDBItemDone "), qPrintable(answer.toString()));
        uuids.insert(answer.toString());
    }
    QCOMPARE(done.value("answers").toArray().size(), count);
    QCOMPARE(uuids.size(), count);
    QCOMPARE(done.value("keys").toObject().value("data").toObject().value("data").toArray().size(), count);
    QVERIFY2(!logOf(*runner).contains("no page of the wrapper"), qPrintable(logOf(*runner)));

    const WindowInfo window = findWindow(program->processId());
    QVERIFY(window.found());
    QVERIFY(closeWindow(window.id));
    QVERIFY(runner->waitForExit(program));
    QCOMPARE(program->exitCode(), 0);
}

void tst_PageLoads::closeDuringANavigationThatNeverCommits_data()
{
    navigationTargets_data();
}

// The window is closed while the view's load waits for the server: the page
// is asked and ends the program with its own code.
void tst_PageLoads::closeDuringANavigationThatNeverCommits()
{
    QFETCH(int, status);
    QFETCH(QByteArray, disposition);

    LocalHttpServer server;
    QVERIFY(server.listen());
    server.route("/export", lateAnswer(status, disposition));
    auto runner = prepare({{"name", "closeWhileLeaving"}, {"url", server.url("/export").toString()},
                           {"closeExitCode", 7}});
    QVERIFY(runner);
    QProcess* program = runner->start();
    QVERIFY2(!waitForReport(*runner, "leavingForClose").isEmpty(), qPrintable(logOf(*runner)));
    QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 30000);

    const WindowInfo window = findWindow(program->processId());
    QVERIFY(window.found());
    QVERIFY(closeWindow(window.id));
    QVERIFY(runner->waitForExit(program));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QVERIFY2(!waitForReport(*runner, "close", 1000).isEmpty(), qPrintable(logOf(*runner)));
    QCOMPARE(program->exitCode(), 7);
}

namespace {

// Hands each of `links` over to the running program as a later start does.
bool handOverByLaterStarts(ProgramRunner& runner, const QStringList& links)
{
    for (const QString& link : links) {
        QProcess* later = runner.start({QStringLiteral("--open-uri=") + link});
        if (!runner.waitForExit(later) || later->exitCode() != 0)
            return false;
    }
    return true;
}

// Hands `link` over to the running program straight through its
// single-instance socket, as a later start does, and waits for the answer.
bool handOverThroughSocket(const ProgramRunner& runner, const QString& link)
{
    const QStringList sockets = QDir(runner.tempDir()).entryList({QStringLiteral("qsingleinstance-*")},
                                                                 QDir::System | QDir::Hidden | QDir::Files);
    for (const QString& name : sockets) {
        if (name.endsWith(QLatin1String(".lock")))
            continue;
        QLocalSocket socket;
        socket.connectToServer(runner.tempDir() + QLatin1Char('/') + name);
        if (!socket.waitForConnected(5000))
            return false;
        socket.write(ClientInstance::encodeMessage({runner.programPath(), QStringLiteral("--open-uri=") + link}));
        return socket.waitForBytesWritten(5000) && socket.waitForReadyRead(5000);
    }
    return false;
}

} // namespace

void tst_PageLoads::linksHandedOverAcrossReloads_data()
{
    QTest::addColumn<bool>("throughSocket");
    QTest::addColumn<int>("count");
    QTest::newRow("later starts") << false << 12;
    QTest::newRow("through the socket, 40 ms apart") << true << 60;
}

// The page listens for links, and reloads whenever one arrives; the reloaded
// page opens its channel a second later and listens again. Links handed over
// meanwhile wait for it.
void tst_PageLoads::linksHandedOverAcrossReloads()
{
    QFETCH(bool, throughSocket);
    QFETCH(int, count);

    const int reloads = 4;
    auto runner = prepare({{"name", "linksAcrossReloads"}, {"reloads", reloads}});
    QVERIFY(runner);
    QProcess* program = runner->start();
    QVERIFY2(!waitForReport(*runner, "linksListening").isEmpty(), qPrintable(logOf(*runner)));

    QStringList links;
    for (int i = 0; i < count; ++i) {
        links.append(QStringLiteral("quorin://r%1").arg(i, 3, 10, QLatin1Char('0')));
        if (throughSocket) {
            QVERIFY(handOverThroughSocket(*runner, links.last()));
            QTest::qWait(40);
            continue;
        }
        QVERIFY(handOverByLaterStarts(*runner, {links.last()}));
    }
    // The last page listens once its reloads are done.
    QTRY_VERIFY2_WITH_TIMEOUT(reportedLinks(*runner).size() >= links.size(),
                              qPrintable(reportedLinks(*runner).join(' ')), 30000);
    QCOMPARE(reportedLinks(*runner), links);
    // The links went across at least one reload.
    int lives = 0;
    for (const QJsonObject& message : runner->jsonMessages(reportPrefix()))
        lives += message.value("step").toString() == "linksListening";
    QVERIFY(lives >= 2);
    QVERIFY2(!logOf(*runner).contains("Unhandled signal"), qPrintable(logOf(*runner)));

    const WindowInfo window = findWindow(program->processId());
    QVERIFY(window.found());
    QVERIFY(closeWindow(window.id));
    QVERIFY2(runner->waitForExit(program), qPrintable(logOf(*runner)));
    QCOMPARE(program->exitCode(), 0);
}

void tst_PageLoads::writesAfterAReloadInsideATransaction_data()
{
    QTest::addColumn<QString>("ending");
    QTest::newRow("exitApplication") << "exitApplication";
    QTest::newRow("close through the page") << "close";
    QTest::newRow("SIGTERM") << "SIGTERM";
}

// The page opens a transaction and reloads; what the new page writes outside
// any transaction of its own is in the file after a normal end; neither the
// old page's uncommitted write nor the one the new page rolled back is.
void tst_PageLoads::writesAfterAReloadInsideATransaction()
{
    QFETCH(QString, ending);

    auto runner = prepare({{"name", "transactionAcrossReload"}, {"exit", ending == "exitApplication"}});
    QVERIFY(runner);
    QProcess* program = runner->start();
    const QJsonObject written = waitForReport(*runner, "written");
    QVERIFY2(!written.isEmpty(), qPrintable(logOf(*runner)));
    QCOMPARE(waitForReport(*runner, "opened").value("answer").toObject().value("name").toString(),
             QStringLiteral("dbTransactionFinish"));

    if (ending == "SIGTERM") {
        QCOMPARE(::kill(pid_t(program->processId()), SIGTERM), 0);
    } else if (ending == "close") {
        const WindowInfo window = findWindow(program->processId());
        QVERIFY(window.found());
        QVERIFY(closeWindow(window.id));
    }
    QVERIFY(runner->waitForExit(program));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);

    const QString database = runner->dataHome() + "/Morthune/Quorin Tesvial/storage/temp";
    QCOMPARE(query(database, "SELECT count(*) FROM stored_values;"), QStringLiteral("3"));
    QCOMPARE(query(database, "SELECT v FROM notes;"), QStringLiteral("after reload"));
    // The new page could open a transaction of its own.
    const QJsonArray answers = written.value("answers").toArray();
    QVERIFY2(answers
                 == QJsonArray({"saveDBItemDone", "saveDBItemsDone", "dbSqlDone", "dbSqlDone",
                                "dbTransactionFinish", "saveDBItemDone", "dbRollbackFinish"}),
             QJsonDocument(answers).toJson(QJsonDocument::Compact).constData());
}

void tst_PageLoads::routingDuringANavigationThatNeverCommits_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("disposition");
    const QByteArray attachment("attachment; filename=\"export.csv\"");
    for (const char* route : {"pushState", "replaceState", "hash"}) {
        QTest::addRow("%s, 204 No Content", route) << QString::fromLatin1(route) << 204 << QByteArray();
        QTest::addRow("%s, download", route) << QString::fromLatin1(route) << 200 << attachment;
    }
}

// The page routes inside itself (a new address of the same document) while
// the view's load waits for the server: the page is the same. Every store is
// answered once and kept, the transaction opened before holds all of them
// and commits, and links handed over afterwards reach the page once, in order.
void tst_PageLoads::routingDuringANavigationThatNeverCommits()
{
    QFETCH(QString, route);
    QFETCH(int, status);
    QFETCH(QByteArray, disposition);

    LocalHttpServer server;
    QVERIFY(server.listen());
    LocalHttpServer::Response late = lateAnswer(status, disposition);
    late.delayMs = 4000;
    server.route("/export", late);
    const int count = 20;
    auto runner = prepare({{"name", "routeWhileLeaving"}, {"url", server.url("/export").toString()},
                           {"count", count}, {"route", route}});
    QVERIFY(runner);
    QProcess* program = runner->start();

    QVERIFY2(!waitForReport(*runner, "routed").isEmpty(), qPrintable(logOf(*runner)));
    const QStringList links{"quorin://routed/1", "quorin://routed/2", "quorin://routed/3"};
    QVERIFY(handOverByLaterStarts(*runner, links));

    const QJsonObject done = waitForReport(*runner, "routeCalls");
    QVERIFY2(!done.isEmpty(), qPrintable(logOf(*runner)));
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(done.value("opened").toString(), QStringLiteral("dbTransactionFinish"));
    QSet<QString> uuids;
    for (const QJsonValue& answer : done.value("answers").toArray()) {
        QVERIFY2(answer.toString().startsWith("saveDBItemDone "), qPrintable(answer.toString()));
        uuids.insert(answer.toString());
    }
    QCOMPARE(uuids.size(), count + 1);
    QCOMPARE(done.value("answers").toArray().size(), count + 1);
    QCOMPARE(done.value("commit").toString(), QStringLiteral("dbCommitFinish"));
    QTRY_COMPARE_WITH_TIMEOUT(reportedLinks(*runner), links, 10000);
    QVERIFY2(!logOf(*runner).contains("Kept from the page"), qPrintable(logOf(*runner)));

    const WindowInfo window = findWindow(program->processId());
    QVERIFY(window.found());
    QVERIFY(closeWindow(window.id));
    QVERIFY(runner->waitForExit(program));
    QCOMPARE(program->exitCode(), 0);
    // Everything stored, through the committed transaction.
    const QString database = runner->dataHome() + "/Morthune/Quorin Tesvial/storage/temp";
    QCOMPARE(query(database, "SELECT count(*) FROM stored_values;"), QString::number(count + 1));
    QCOMPARE(reportedLinks(*runner), links);
}

// The page sends the view to a server that accepts the connection and never
// answers: the page's calls are still answered, each soon after it is made,
// and the window's close reaches the page, which ends the program with its
// own code.
void tst_PageLoads::navigationToASilentServer()
{
    LocalHttpServer server;
    QVERIFY(server.listen());
    LocalHttpServer::Response silent;
    silent.delayMs = 600000;
    server.route("/silent", silent);
    const int count = 12;
    auto runner = prepare({{"name", "callsWhileSilent"}, {"url", server.url("/silent").toString()},
                           {"count", count}, {"closeExitCode", 7}});
    QVERIFY(runner);
    QProcess* program = runner->start();

    const QJsonObject done = waitForReport(*runner, "silentCalls");
    QVERIFY2(!done.isEmpty(), qPrintable(logOf(*runner)));
    QCOMPARE(server.requests().size(), 1);
    const QJsonArray waits = done.value("waits").toArray();
    QCOMPARE(waits.size(), count);
    for (const QJsonValue& wait : waits)
        QVERIFY2(wait.toInt() >= 0 && wait.toInt() < 2000, QJsonDocument(waits).toJson(QJsonDocument::Compact));

    // The navigation still waits for its server; the close asks the page.
    const WindowInfo window = findWindow(program->processId());
    QVERIFY(window.found());
    QVERIFY(closeWindow(window.id));
    QVERIFY2(!waitForReport(*runner, "close", 10000).isEmpty(), qPrintable(logOf(*runner)));
    QVERIFY2(runner->waitForExit(program), qPrintable(logOf(*runner)));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 7);
}

void tst_PageLoads::requestsOfAReplacedPage_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("reuse");
    QTest::newRow("file dialog") << "dialog" << false;
    QTest::newRow("file dialog, its uuid reused") << "dialog" << true;
    QTest::newRow("download") << "download" << false;
    QTest::newRow("download, its uuid reused") << "download" << true;
}

// A request that answers late (a file dialog the user closes, a download)
// is under way while its page reloads itself: the new page receives nothing
// of it, also when it makes a request under the same uuid, which is answered
// on its own.
void tst_PageLoads::requestsOfAReplacedPage()
{
    QFETCH(QString, kind);
    QFETCH(bool, reuse);

    LocalHttpServer server;
    QVERIFY(server.listen());
    LocalHttpServer::Response slowFile;
    slowFile.body = QByteArray(2 * 1024 * 1024, 'd');
    slowFile.pieceBytes = 16 * 1024;
    slowFile.pieceIntervalMs = 20;
    server.route("/slow.bin", slowFile);

    auto runner = prepare({});
    QVERIFY(runner);
    QVERIFY(runner->writeFile("scenario.json",
                              QJsonDocument(QJsonObject{{"name", "requestAcrossReload"},
                                                        {"kind", kind},
                                                        {"reuse", reuse},
                                                        {"folder", runner->tempDir()},
                                                        {"downloadUrl", server.url("/slow.bin").toString()},
                                                        {"goUrl", server.url("/go").toString()}})
                                  .toJson()));
    QProcess* program = runner->start();
    const QString uuid = waitForReport(*runner, "oldRequest").value("uuid").toString();
    QVERIFY2(!uuid.isEmpty(), qPrintable(logOf(*runner)));
    QVERIFY2(!waitForReport(*runner, "newPage").isEmpty(), qPrintable(logOf(*runner)));

    WindowInfo mainWindow;
    QTRY_VERIFY_WITH_TIMEOUT((mainWindow = findWindow(program->processId())).found(), 30000);
    if (kind == "dialog") {
        // The user closes the dialogs, the newest first.
        QString closed;
        for (int dialogs = reuse ? 2 : 1; dialogs > 0; --dialogs) {
            QString dialog;
            QTRY_VERIFY_WITH_TIMEOUT(!(dialog = topWindow()).isEmpty() && dialog != mainWindow.id && dialog != closed,
                                     30000);
            QVERIFY(closeWindow(dialog));
            closed = dialog;
        }
        QTRY_VERIFY_WITH_TIMEOUT(topWindow() == mainWindow.id, 30000);
    } else {
        // The old page's download has ended (its file is in place).
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(runner->tempDir() + "/old.bin").size() == slowFile.body.size(), 60000);
    }
    QTest::qWait(1000);
    server.route("/go", LocalHttpServer::Response());
    const QJsonObject received = waitForReport(*runner, "newPageReceived");
    QVERIFY2(!received.isEmpty(), qPrintable(logOf(*runner)));

    // Only the new page's own request under that uuid is answered, once.
    const QJsonArray messages = received.value("received").toArray();
    QString expected;
    if (reuse)
        expected = kind == "dialog" ? QStringLiteral("getOpenFileNameError") : QStringLiteral("fileDownloadError");
    QVERIFY2(messages.size() == (reuse ? 1 : 0), QJsonDocument(messages).toJson(QJsonDocument::Compact));
    if (reuse)
        QCOMPARE(messages.at(0).toObject().value("name").toString(), expected);
    QVERIFY2(logOf(*runner).contains("the page that asked for it is gone"), qPrintable(logOf(*runner)));

    QVERIFY(closeWindow(mainWindow.id));
    QVERIFY(runner->waitForExit(program));
    QCOMPARE(program->exitCode(), 0);
}

QTEST_MAIN(tst_PageLoads)
#include "tst_pageloads.moc"
