// Which pages the bridge serves: the wrapper's own. A page of elsewhere that
// the view shows gets no answers and no events and its calls do nothing;
// going back to the wrapper gives the bridge back. A frame of another origin
// inside a wrapper page, though, reaches the bridge through the top page.
#include "ProgramFixture.h"
#include "support/LocalHttpServer.h"

#include <QtTest>

using namespace ProgramFixture;

class tst_Pages : public QObject
{
    Q_OBJECT

private slots:
    void pageOfElsewhereGetsNothing_data();
    void pageOfElsewhereGetsNothing();
    void frameOfAnotherOriginReachesTheBridge();
};

namespace {

// A page that talks to the web channel's transport directly, as any page
// could: it asks for the channel's objects, lists "/" and deletes the file
// named by ?victim=, and records every message the shell sends it. When the
// address ?go= answers, it waits a moment more, reports what it received and
// goes back.
const QByteArray elsewherePage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>elsewhere</title></head><body><p>elsewhere</p><script>
"use strict";
function report(object) { console.log("@report " + JSON.stringify(object)); }
const params = new URLSearchParams(location.search);
const received = [];
const transport = typeof qt !== "undefined" && qt.webChannelTransport ? qt.webChannelTransport : null;
if (transport) {
  transport.onmessage = message => received.push(String(message.data).slice(0, 200));
  const send = object => transport.send(JSON.stringify(object));
  send({ type: 3, id: 1 });
  send({ type: 6, object: "shellInterface", method: "fsItemsList", args: ["elsewhere-list", { root: { path: "/" } }], id: 2 });
  send({ type: 6, object: "shellInterface", method: "fsItemsDelete", args: ["elsewhere-delete", { victim: params.get("victim") }], id: 3 });
}
report({ step: "elsewhereWaiting", transport: !!transport });
function poll() {
  const xhr = new XMLHttpRequest();
  xhr.open("GET", params.get("go"));
  xhr.onload = () => xhr.status === 200 ? finish() : setTimeout(poll, 100);
  xhr.onerror = () => setTimeout(poll, 100);
  xhr.send();
}
function finish() {
  setTimeout(() => {
    report({ step: "elsewhereDone", received });
    history.back();
  }, 1000);
}
poll();
</script></body></html>
)";

// A frame that calls the bridge through the top page's transport.
const QByteArray framePage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body><script>
"use strict";
function report(object) { console.log("@report " + JSON.stringify(object)); }
try {
  window.top.qt.webChannelTransport.send(JSON.stringify({ type: 6, object: "shellInterface", method: "fsItemsList",
    args: ["frame-list", { root: { path: "/" } }], id: 900 }));
  report({ step: "frameSent" });
} catch (error) {
  report({ step: "frameRefused", message: String(error) });
}
</script></body></html>
)";

LocalHttpServer::Response htmlResponse(const QByteArray& body)
{
    LocalHttpServer::Response response;
    response.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    response.body = body;
    return response;
}

} // namespace

void tst_Pages::pageOfElsewhereGetsNothing_data()
{
    QTest::addColumn<bool>("folderMode");
    QTest::addColumn<bool>("downloading");
    QTest::addColumn<int>("silentMs"); // how long the page of elsewhere keeps its server silent
    // From the archive: a page served over HTTP on 127.0.0.1.
    QTest::newRow("archive, http page") << false << false << 0;
    // In folder mode: a file page in a folder beside the program's whose name
    // begins with the program folder's name.
    QTest::newRow("folder mode, file page outside the folder") << true << false << 0;
    // The wrapper's page leaves while its download sends progress; the page
    // of elsewhere commits at once.
    QTest::newRow("archive, http page, a download under way") << false << true << 0;
    QTest::newRow("folder mode, file page outside the folder, a download under way") << true << true << 0;
    // The page of elsewhere commits after its server was silent for seconds,
    // while the wrapper's page, served all the while, receives the progress
    // of its download.
    QTest::newRow("archive, http page after a silent wait, a download under way") << false << true << 4000;
}

void tst_Pages::pageOfElsewhereGetsNothing()
{
    QFETCH(bool, folderMode);
    QFETCH(bool, downloading);
    QFETCH(int, silentMs);

    LocalHttpServer server;
    QVERIFY(server.listen());
    LocalHttpServer::Response elsewhere = htmlResponse(elsewherePage);
    elsewhere.delayMs = silentMs;
    server.route("/elsewhere.html", elsewhere);
    LocalHttpServer::Response slowFile;
    slowFile.body = QByteArray(4 * 1024 * 1024, 'd');
    slowFile.pieceBytes = 16 * 1024;
    // Under way until well after the page of elsewhere committed.
    slowFile.pieceIntervalMs = 10 + silentMs / 100;
    server.route("/slow.bin", slowFile);

    // The runner's folders exist once it is made; the scenario names them.
    auto runner = folderMode ? prepareFolderMode({}) : prepare({});
    QVERIFY(runner);
    const QString victim = runner->tempDir() + "/victim.txt";
    QFile victimFile(victim);
    QVERIFY(victimFile.open(QIODevice::WriteOnly));
    victimFile.close();

    QUrl page = server.url("/elsewhere.html");
    if (folderMode) {
        const QString folder = runner->programDir() + "-elsewhere";
        QVERIFY(QDir().mkpath(folder));
        QFile file(folder + "/elsewhere.html");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(elsewherePage);
        file.close();
        page = QUrl::fromLocalFile(file.fileName());
    }
    QUrlQuery query;
    query.addQueryItem("victim", victim);
    query.addQueryItem("go", server.url("/go").toString());
    query.addQueryItem("token", "t0ken-value");
    page.setQuery(query);
    QJsonObject scenario{{"name", "leaveAndReturn"}, {"url", page.toString()}};
    if (downloading) {
        scenario.insert("downloadUrl", server.url("/slow.bin").toString());
        scenario.insert("downloadFolder", runner->tempDir() + "/downloads");
    }
    QVERIFY(runner->writeFile("scenario.json", QJsonDocument(scenario).toJson()));

    QProcess* program = runner->start();
    QCOMPARE(waitForReport(*runner, "leaving").value("answer").toObject().value("name").toString(),
             QStringLiteral("saveDBItemDone"));
    const QJsonObject waiting = waitForReport(*runner, "elsewhereWaiting");
    QVERIFY2(!waiting.isEmpty(), qPrintable(runner->logLines().join('\n')));
    QVERIFY(waiting.value("transport").toBool());

    // An event while the page of elsewhere is shown: a later start hands its
    // URI over and brings the window to the front.
    QProcess* later = runner->start({QStringLiteral("--open-uri=quorin://item/elsewhere")});
    QVERIFY(runner->waitForExit(later));
    QCOMPARE(later->exitCode(), 0);
    server.route("/go", htmlResponse("go"));

    const QJsonObject done = waitForReport(*runner, "elsewhereDone");
    QVERIFY2(!done.isEmpty(), qPrintable(runner->logLines().join('\n')));
    QCOMPARE(done.value("received").toArray(), QJsonArray());
    QVERIFY(QFile::exists(victim));

    // Back on the wrapper's page, the bridge answers, with its state.
    const QJsonObject returned = waitForReport(*runner, "returned");
    QVERIFY2(!returned.isEmpty(), qPrintable(runner->logLines().join('\n')));
    QCOMPARE(returned.value("answer").toObject().value("name").toString(), QStringLiteral("fsContentsRootPathFinish"));
    QCOMPARE(returned.value("stored").toObject().value("data").toObject().value("data").toString(),
             QStringLiteral("before leaving"));

    // One warning for the page's load, naming its origin only.
    QStringList warnings;
    for (const QString& line : runner->logLines()) {
        if (line.contains("no page of the wrapper"))
            warnings << line;
    }
    QCOMPARE(warnings.size(), 1);
    const QString origin = folderMode ? QStringLiteral("file://") : server.url("/").toString(QUrl::RemovePath);
    QVERIFY2(warnings.first().contains(origin), qPrintable(warnings.first()));
    for (const char* part : {"elsewhere", "t0ken", "victim"})
        QVERIFY2(!warnings.first().contains(QLatin1String(part)), qPrintable(warnings.first()));

    const WindowInfo window = findWindow(program->processId());
    QVERIFY(window.found());
    QVERIFY(closeWindow(window.id));
    QVERIFY(runner->waitForExit(program));
    QCOMPARE(program->exitCode(), 0);
}

// What a frame of another origin can do today: with web security off it
// reaches the top page's transport and is answered like the wrapper's page.
// Should a later Qt close this, the test fails and the README's warning about
// such frames can be revisited.
void tst_Pages::frameOfAnotherOriginReachesTheBridge()
{
    LocalHttpServer server;
    QVERIFY(server.listen());
    server.route("/frame.html", htmlResponse(framePage));

    auto runner = prepare({{"name", "frame"}, {"url", server.url("/frame.html").toString()}});
    QVERIFY(runner);
    QProcess* program = runner->start();
    QVERIFY2(!waitForReport(*runner, "frameSent").isEmpty(), qPrintable(runner->logLines().join('\n')));

    // The answer reaches the wrapper's page (which did not ask for it).
    const QJsonObject answer = runner->waitForJsonMessage(reportPrefix(), "name", "fsItemsListDone");
    QVERIFY2(!answer.isEmpty(), qPrintable(runner->logLines().join('\n')));
    QCOMPARE(answer.value("data").toObject().value("uuid").toString(), QStringLiteral("frame-list"));

    const WindowInfo window = findWindow(program->processId());
    QVERIFY(window.found());
    QVERIFY(closeWindow(window.id));
    QVERIFY(runner->waitForExit(program));
}

QTEST_MAIN(tst_Pages)
#include "tst_pages.moc"
