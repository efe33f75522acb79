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
        QProcess* later = runner->start({QStringLiteral("--open-uri=") + links.last()});
        QVERIFY(runner->waitForExit(later));
        QCOMPARE(later->exitCode(), 0);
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

QTEST_MAIN(tst_PageLoads)
#include "tst_pageloads.moc"
