// Downloads end to end: the test page of the real program fetches files from a
// server of this test on 127.0.0.1 through "shellInterface", and every request
// is answered with the events the page expects.
#include "ProgramFixture.h"
#include "support/LocalHttpServer.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>

using namespace ProgramFixture;

namespace {

QByteArray pattern(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char((quint32(i) * 7919u) >> 3);
    return data;
}

QStringList eventNames(const QJsonArray& events)
{
    QStringList names;
    for (const QJsonValue& event : events)
        names << event.toObject().value("name").toString();
    return names;
}

// Files below `folder` (at any depth) whose size is `size`.
QStringList filesOfSize(const QString& folder, qint64 size)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileInfo().size() == size)
            found << it.filePath();
    }
    return found;
}

QJsonObject eventData(const QJsonArray& events, int index)
{
    return events.at(index < 0 ? events.size() + index : index).toObject().value("data").toObject();
}

} // namespace

class tst_Download : public QObject
{
    Q_OBJECT

private slots:
    void pageDownloadsFiles();
    void killedDownloadIsRemovedAtTheNextStart();
    void silenceIsCountedFromTheLastData();
};

void tst_Download::pageDownloadsFiles()
{
    LocalHttpServer server;
    QVERIFY(server.listen());
    const QByteArray content = pattern(300000);
    LocalHttpServer::Response file;
    file.body = content;
    server.route("/file.bin", file);
    LocalHttpServer::Response stall;
    stall.body = pattern(100000);
    stall.stallAfter = 2000;
    server.route("/stall.bin", stall);

    QTemporaryDir downloads;
    QVERIFY(downloads.isValid());
    const QString folder = downloads.filePath("new/folder");

    auto runner = prepare({{"name", "download"},
                           {"fileUrl", server.url("/file.bin").toString()},
                           {"stallUrl", server.url("/stall.bin").toString()},
                           {"missingUrl", server.url("/missing.bin").toString()},
                           {"folder", folder}});
    QVERIFY(runner);
    QProcess* program = runner->start();

    // A whole file: start, one progress event at its length, finish.
    const QJsonArray fetched = waitForReport(*runner, "file").value("events").toArray();
    QVERIFY2(!fetched.isEmpty(), qPrintable(runner->logLines().join('\n')));
    QCOMPARE(eventNames(fetched),
             (QStringList{"fileDownloadStart", "fileDownloadProgress", "fileDownloadFinish"}));
    QCOMPARE(eventData(fetched, 0).value("total").toDouble(), 300000.0);
    QCOMPARE(eventData(fetched, 1).value("progress").toDouble(), 300000.0);
    const QJsonObject finish = eventData(fetched, -1);
    QCOMPARE(finish.value("downloaded_path").toString(), folder + "/fetched.bin");
    QCOMPARE(finish.value("file_name").toString(), QStringLiteral("fetched.bin"));
    QCOMPARE(finish.value("file_path").toString(), folder);
    QFile saved(folder + "/fetched.bin");
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), content);

    // The refusal names the refused request; the abort answers the abort
    // request and ends the running transfer with code 5.
    const QJsonObject busy = waitForReport(*runner, "busy");
    const QJsonArray refused = busy.value("refused").toArray();
    QCOMPARE(eventNames(refused), QStringList{"fileDownloadError"});
    QCOMPARE(eventData(refused, 0).value("code").toInt(), 601);
    QCOMPARE(eventData(refused, 0).value("file_name").toString(), QStringLiteral("refused.bin"));
    const QJsonArray abort = busy.value("abort").toArray();
    QCOMPARE(eventNames(abort), QStringList{"fileDownloadAbort"});
    QCOMPARE(eventData(abort, 0).value("file_name").toString(), QStringLiteral("slow.bin"));
    const QJsonArray slow = busy.value("slow").toArray();
    QCOMPARE(eventNames(slow), (QStringList{"fileDownloadStart", "fileDownloadError"}));
    QCOMPARE(eventData(slow, -1).value("code").toInt(), 5);

    const QJsonArray missing = waitForReport(*runner, "missing").value("events").toArray();
    QCOMPARE(eventNames(missing).last(), QStringLiteral("fileDownloadError"));
    QCOMPARE(eventData(missing, -1).value("code").toInt(), 203);
    QCOMPARE(eventNames(missing).count("fileDownloadError"), 1);

    const QJsonArray idle = waitForReport(*runner, "idleAbort").value("events").toArray();
    QCOMPARE(eventNames(idle), QStringList{"fileDownloadAbort"});

    QVERIFY(runner->waitForExit(program));
    QCOMPARE(program->exitCode(), 0);

    // Only the placed file is left: no partial or temporary file anywhere.
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"fetched.bin"});
    QCOMPARE(QDir(runner->tempDir()).entryList({"quorin-tesvial-download-*", "{*}"}, QDir::Files | QDir::Hidden),
             QStringList());
    // The refused request never reached the server.
    QStringList paths;
    for (const LocalHttpServer::Request& request : server.requests())
        paths << QString::fromLatin1(request.path);
    QCOMPARE(paths, (QStringList{"/file.bin", "/stall.bin", "/missing.bin"}));
}

void tst_Download::killedDownloadIsRemovedAtTheNextStart()
{
    // A transfer that stops after `sent` bytes and never ends.
    constexpr qint64 sent = 700000;
    LocalHttpServer server;
    QVERIFY(server.listen());
    LocalHttpServer::Response endless;
    endless.body = pattern(2000000);
    endless.stallAfter = sent;
    server.route("/endless.bin", endless);
    QTemporaryDir downloads;
    QVERIFY(downloads.isValid());

    auto runner = prepare({{"name", "downloadAndWait"},
                           {"stallUrl", server.url("/endless.bin").toString()},
                           {"folder", downloads.filePath("in")}});
    QVERIFY(runner);
    QProcess* program = runner->start();
    const QJsonArray receiving = waitForReport(*runner, "receiving").value("events").toArray();
    QVERIFY2(!receiving.isEmpty(), qPrintable(runner->logLines().join('\n')));
    QCOMPARE(eventNames(receiving), QStringList{"fileDownloadStart"});

    // The partial file in the temporary folder, with all that was sent.
    QStringList partial;
    QTRY_COMPARE_WITH_TIMEOUT((partial = filesOfSize(runner->tempDir(), sent)).size(), 1, 30000);

    // Files of other programs beside it: one named as a bare id in braces,
    // one with a name of its own, and a folder.
    const QDir temp(runner->tempDir());
    const QStringList foreign{"{0b6f3c52-5c1e-4d0a-9d43-7f2c8e1a9b10}", "other-program.part",
                              "quorin-tesvial.notes", "other-folder/{1c2d3e4f-0000-4000-8000-000000000000}"};
    QVERIFY(temp.mkpath("other-folder"));
    for (const QString& name : foreign) {
        QFile file(temp.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("not ours"), qint64(8));
    }

    // A later start while the master runs only hands its arguments over: the
    // running download keeps its file.
    QProcess* later = runner->start({"--open-uri=quorin:later"});
    QVERIFY(runner->waitForExit(later));
    QCOMPARE(later->exitCode(), 0);
    QVERIFY(QFile::exists(partial.first()));
    QCOMPARE(program->state(), QProcess::Running);

    // Killed as a crash or the user would: nothing of the program runs after.
    QCOMPARE(::kill(pid_t(program->processId()), SIGKILL), 0);
    QVERIFY(runner->waitForExit(program));
    QCOMPARE(program->exitStatus(), QProcess::CrashExit);
    QVERIFY(QFile::exists(partial.first()));

    // The next start is the master again, and removes what the killed one left.
    QVERIFY(runner->writeFile("scenario.json", QJsonDocument(QJsonObject{{"name", "idle"}}).toJson()));
    program = runner->start();
    QVERIFY2(!waitForReport(*runner, "window").isEmpty(), qPrintable(runner->logLines().join('\n')));
    QVERIFY2(!QFile::exists(partial.first()), qPrintable(partial.first()));
    QVERIFY(!runner->waitForLogLine("Removed 1 temporary download file(s) left by an earlier run").isEmpty());
    for (const QString& name : foreign) {
        QFile file(temp.filePath(name));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(name));
        QCOMPARE(file.readAll(), QByteArray("not ours"));
    }
    QVERIFY(QDir(downloads.filePath("in")).entryList(QDir::Files).isEmpty());
}

void tst_Download::silenceIsCountedFromTheLastData()
{
    // Two programs at once, so that the two long cases share their wait: one
    // server answer sends its second block 11.7 s after its first, short of
    // the 12 s silence that ends a transfer, and must be received whole; the
    // other falls silent after its first block and must not be given up
    // before 12 s have passed since its last byte left the server.
    // Both first blocks leave 450 ms past a whole second of the monotonic
    // clock: a timer that rounds its expiry to whole seconds (as coarse
    // timers do, up to 5 % of their interval) would then end the silence
    // 0.45 s early, before the second block.
    constexpr qint64 limitNs = 12000LL * 1000 * 1000;
    LocalHttpServer server;
    QVERIFY(server.listen());
    const QByteArray content = pattern(2 * 50000);
    LocalHttpServer::Response paced;
    paced.body = content;
    paced.pieceBytes = 50000;
    paced.pieceIntervalMs = 11700;
    paced.startAtPhaseMs = 450;
    server.route("/paced.bin", paced);
    LocalHttpServer::Response stalled;
    stalled.body = pattern(100000);
    stalled.stallAfter = 50000;
    stalled.startAtPhaseMs = 450;
    server.route("/stalled.bin", stalled);

    QTemporaryDir downloads;
    QVERIFY(downloads.isValid());
    auto pacedRunner = prepare({{"name", "downloadToEnd"},
                                {"url", server.url("/paced.bin").toString()},
                                {"folder", downloads.filePath("paced")}});
    auto stalledRunner = prepare({{"name", "downloadToEnd"},
                                  {"url", server.url("/stalled.bin").toString()},
                                  {"folder", downloads.filePath("stalled")}});
    QVERIFY(pacedRunner && stalledRunner);
    QProcess* pacedProgram = pacedRunner->start();
    QProcess* stalledProgram = stalledRunner->start();

    const QJsonArray stalledEvents = waitForReport(*stalledRunner, "ended").value("events").toArray();
    QVERIFY2(!stalledEvents.isEmpty(), qPrintable(stalledRunner->logLines().join('\n')));
    QCOMPARE(eventNames(stalledEvents), (QStringList{"fileDownloadStart", "fileDownloadError"}));
    QCOMPARE(eventData(stalledEvents, -1).value("code").toInt(), 4);
    // The program's abort closed the connection: no earlier than the limit
    // after the server's last write.
    const auto stalledRequest = [&server] {
        for (const LocalHttpServer::Request& request : server.requests()) {
            if (request.path == "/stalled.bin")
                return request;
        }
        return LocalHttpServer::Request();
    };
    QTRY_VERIFY_WITH_TIMEOUT(stalledRequest().closedNs >= 0, 10000);
    const LocalHttpServer::Request request = stalledRequest();
    QVERIFY(request.lastWriteNs >= 0);
    const qint64 silenceNs = request.closedNs - request.lastWriteNs;
    qInfo("Given up after %.1f ms of silence", silenceNs / 1e6);
    QVERIFY2(silenceNs >= limitNs, qPrintable(QString("given up after %1 ms of silence").arg(silenceNs / 1e6)));

    const QJsonArray pacedEvents = waitForReport(*pacedRunner, "ended").value("events").toArray();
    QVERIFY2(!pacedEvents.isEmpty(), qPrintable(pacedRunner->logLines().join('\n')));
    QCOMPARE(eventNames(pacedEvents),
             (QStringList{"fileDownloadStart", "fileDownloadProgress", "fileDownloadFinish"}));
    QCOMPARE(fileContents(downloads.filePath("paced/one.bin")), content);

    QVERIFY(pacedRunner->waitForExit(pacedProgram));
    QVERIFY(stalledRunner->waitForExit(stalledProgram));
    QCOMPARE(pacedProgram->exitCode(), 0);
    QCOMPARE(stalledProgram->exitCode(), 0);
}

QTEST_MAIN(tst_Download)
#include "tst_download.moc"
