// Downloads end to end: the test page of the real program fetches files from a
// server of this test on 127.0.0.1 through "shellInterface", and every request
// is answered with the events the page expects.
#include "ProgramFixture.h"
#include "support/LocalHttpServer.h"

#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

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
    QCOMPARE(QDir(runner->tempDir()).entryList({"{*}"}, QDir::Files | QDir::Hidden), QStringList());
    // The refused request never reached the server.
    QStringList paths;
    for (const LocalHttpServer::Request& request : server.requests())
        paths << QString::fromLatin1(request.path);
    QCOMPARE(paths, (QStringList{"/file.bin", "/stall.bin", "/missing.bin"}));
}

QTEST_MAIN(tst_Download)
#include "tst_download.moc"
