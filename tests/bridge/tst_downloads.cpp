// The page's downloads through the dispatcher: downloadFile and
// abortDownloadFile against a real HTTP server on 127.0.0.1, with every event
// read off the road to the page and the files checked on disk.
#include <memory>

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <sys/resource.h>
#include <unistd.h>

#include "bridge/JSInterface.h"
#include "bridge/plugins/DownloadTemporaryFiles.h"
#include "bridge/plugins/FileDownloader.h"
#include "support/FileSizeLimit.h"
#include "support/LocalHttpServer.h"
#include "support/ReplyRecorder.h"

using Body = LocalHttpServer::Body;
// A QVariant must be able to hold the response, since QTest::addColumn and QFETCH pass it from
// transfers_data() to transfers() that way.
Q_DECLARE_METATYPE(LocalHttpServer::Response)

namespace {

// The longest time in milliseconds that a test waits for an event. It is a ceiling, not a delay:
// the waits end as soon as their condition holds.
constexpr int Wait = 30000;

// Bytes that differ from block to block, so that a lost or repeated block shows.
QByteArray pattern(int size)
{
    // The bytes may start uninitialized because the loop writes each one of them.
    QByteArray data(size, Qt::Uninitialized);
    // The start value is fixed, so two calls with the same size give the same bytes and a test may
    // call pattern() again to check a file. It must not be zero: shifts and exclusive ors would
    // keep a zero state at zero and make every byte the same.
    quint32 state = 2463534242u;
    for (int i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Only the low eight bits of the state go into the data.
        data[i] = char(state);
    }
    return data;
}

// With the defaults this is a plain 200 answer whose length is announced to the client.
LocalHttpServer::Response response(const QByteArray& body, Body mode = Body::Length, int status = 200,
                                   const QByteArray& reason = "OK")
{
    LocalHttpServer::Response r;
    r.status = status;
    r.reason = reason;
    r.body = body;
    r.mode = mode;
    return r;
}

// The answer announces the whole body but the server falls silent after `after` bytes, which keeps
// a transfer open for as long as a test needs it. With 0 not even the first byte of the body is
// sent.
LocalHttpServer::Response stalling(const QByteArray& body, qint64 after)
{
    LocalHttpServer::Response r = response(body);
    r.stallAfter = after;
    return r;
}

// The temporary files that downloads left in the temporary folder.
QStringList temporaryFiles()
{
    QStringList found;
    // Hidden and system entries are listed too, so a leftover cannot escape the check in cleanup()
    // through its kind of name.
    for (const QString& name : QDir::temp().entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (DownloadTemporaryFiles::isTemporaryFileName(name))
            found << name;
    }
    return found;
}

// True only if the file was opened and the whole of the data was taken. Empty data gives an empty
// file and true, since 0 bytes written equals size 0. The file is closed on return.
bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// A file that cannot be opened gives a marker instead of an empty array. Otherwise a missing file
// would pass for an empty one, as in the "empty body" row of transfers().
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

// The work folder and the server live as long as the test object and are shared by the tests, so
// routes and recorded requests pile up. The dispatcher and its recorder are made anew for each
// test function and each data row, so no downloader state passes from one to the next.
class DownloadsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void transfers_data();
    void transfers();
    void transferErrors_data();
    void transferErrors();
    void temporaryFileNotOpened();
    void silenceLimit();
    void abortDuringTransfer();
    void abortWithNothingRunning();
    void busyFromAcceptanceToEnd_data();
    void busyFromAcceptanceToEnd();
    void aLaterTransferIsNotTouchedByAnEarlierOne();
    void targets_data();
    void targets();
    void targetOnAnotherFileSystem();
    void failedMove_data();
    void failedMove();
    void failedMoveKeepsTheExistingFile();
    void failedWrite();
    void contentInMemory();
    void destroyedDuringTransfer();
    void temporaryFilesAreNamedAsTheDownloaders();
    void leftoversOfEarlierRuns();
    void leftoversOfAnotherUserStay();

private:
    // Names of the replies recorded so far.
    QStringList names() const;
    // Waits until a reply named `name` arrived.
    bool waitFor(const QString& name);

    QTemporaryDir work;
    // The process's current folder before the tests ran; targets() changes it and cleanup() puts
    // it back.
    QString startFolder;
    LocalHttpServer server;
    std::unique_ptr<JSInterface> dispatcher;
    // Declared after the dispatcher and so destroyed before it, the same order that cleanup()
    // uses.
    std::unique_ptr<ReplyRecorder> recorder;
};

// A failure here makes Qt Test skip the test functions, so they can rely on the work folder and a
// listening server.
void DownloadsTest::initTestCase()
{
    QVERIFY(work.isValid());
    QVERIFY(server.listen());
    startFolder = QDir::currentPath();
}

// A fresh downloader is idle and has its default silence limit. The check on 12000 pins that
// default and shows that a shorter limit set by an earlier test did not carry over.
void DownloadsTest::init()
{
    dispatcher = std::make_unique<JSInterface>(nullptr, nullptr);
    recorder = std::make_unique<ReplyRecorder>(dispatcher.get());
    QCOMPARE(dispatcher->downloader().silenceLimit(), 12000);
}

void DownloadsTest::cleanup()
{
    // The recorder goes first because it was built on the dispatcher. The dispatcher must be gone
    // before the temporary folder is looked at, as its destruction is what ends a download still
    // running after a failed test. Resetting an empty pointer does nothing, which
    // destroyedDuringTransfer() relies on.
    recorder.reset();
    dispatcher.reset();
    QDir::setCurrent(startFolder);
    // No test leaves a temporary file behind, whatever its outcome.
    QCOMPARE(temporaryFiles(), QStringList());
}

// The names stand in order of arrival and repeats are kept, so tests can compare the whole
// sequence of events.
QStringList DownloadsTest::names() const
{
    QStringList result;
    for (const ReplyRecorder::Reply& reply : recorder->replies)
        result << reply.first;
    return result;
}

bool DownloadsTest::waitFor(const QString& name)
{
    // qWaitFor runs the event loop, without which no network data would arrive. An event already
    // recorded counts as well, so a test that waits twice for the same name has to clear the
    // replies in between.
    return QTest::qWaitFor([&] { return names().contains(name); }, Wait);
}

void DownloadsTest::transfers_data()
{
    QTest::addColumn<LocalHttpServer::Response>("answer");
    // The length that the events are expected to report. It is 0 where the answer announces none,
    // as with a chunked body or one that ends when the connection closes.
    QTest::addColumn<qlonglong>("total");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray small = pattern(100000);
    // Large enough for several progress events: 2000000 bytes hold three full steps of 512000.
    const QByteArray large = pattern(2000000);
    QTest::newRow("length") << response(small) << qlonglong(100000) << small;
    QTest::newRow("length, large") << response(large) << qlonglong(2000000) << large;
    QTest::newRow("chunked") << response(large, Body::Chunked) << qlonglong(0) << large;
    QTest::newRow("until close") << response(large, Body::UntilClose) << qlonglong(0) << large;
    QTest::newRow("empty body") << response({}) << qlonglong(0) << QByteArray();
    // A redirect is not followed: its own body becomes the file.
    LocalHttpServer::Response moved = response("moved", Body::Length, 302, "Found");
    moved.headers.append(qMakePair(QByteArray("Location"), QByteArray("/elsewhere")));
    // The five bytes of "moved" are both the announced length and the content of the file.
    QTest::newRow("redirect") << moved << qlonglong(5) << QByteArray("moved");
}

void DownloadsTest::transfers()
{
    QFETCH(LocalHttpServer::Response, answer);
    QFETCH(qlonglong, total);
    QFETCH(QByteArray, expected);

    // Each row has its own path made from its tag. The encoding is needed because tags hold blanks
    // and commas: "length, large" becomes "/transfer/length%2C%20large".
    const QByteArray path = "/transfer/" + QByteArray(QTest::currentDataTag()).toPercentEncoding();
    server.route(path, answer);
    // The rows share one folder and one file name, so from the second row on a download also has
    // to replace the file of the row before.
    const QString folder = work.filePath(QStringLiteral("transfers"));
    dispatcher->downloadFile("dl-1", server.url(QString::fromLatin1(path)).toString(), folder, "out.bin");
    QVERIFY(waitFor("fileDownloadFinish"));

    const QString target = folder + "/out.bin";
    QCOMPARE(readFile(target), expected);

    // Start, throttled progress, then the answer; every event names the request.
    const QList<ReplyRecorder::Reply> replies = recorder->replies;
    QCOMPARE(replies.last().first, QStringLiteral("fileDownloadFinish"));
    QCOMPARE(replies.last().second.value("downloaded_path").toString(), target);
    qlonglong last = 0;
    // The last entry is the finish event, already checked above. It passes through the loop only
    // for the three values that every event carries.
    for (int i = 0; i < replies.size(); ++i) {
        const QVariantMap& map = replies.at(i).second;
        QCOMPARE(map.value("uuid").toString(), QStringLiteral("dl-1"));
        QCOMPARE(map.value("file_name").toString(), QStringLiteral("out.bin"));
        QCOMPARE(map.value("file_path").toString(), folder);
        // An empty body sends no start event: the finish event is then the only one, so neither
        // branch applies to it.
        if (i == 0 && !expected.isEmpty()) {
            QCOMPARE(replies.at(i).first, QStringLiteral("fileDownloadStart"));
            QCOMPARE(map.value("total").toLongLong(), total);
            QCOMPARE(map.value("progress").toLongLong(), qlonglong(0));
        } else if (i < replies.size() - 1) {
            QCOMPARE(replies.at(i).first, QStringLiteral("fileDownloadProgress"));
            QCOMPARE(map.value("total").toLongLong(), total);
            const qlonglong progress = map.value("progress").toLongLong();
            // A progress event is due after at least 512000 more bytes, or at the known end. With
            // 100000 bytes in total the only one allowed is at 100000. With a total of 0 the
            // second condition cannot help, so each event there needs the full step.
            QVERIFY2(progress - last >= 512000 || progress == total, qPrintable(QString::number(progress)));
            last = progress;
        }
    }
    // With a known length the last progress event is the one at that length.
    if (total > 0 && !expected.isEmpty())
        QCOMPARE(recorder->named("fileDownloadProgress").last().value("progress").toLongLong(), total);
    if (expected.isEmpty())
        QCOMPARE(names(), QStringList{"fileDownloadFinish"});
    // The path arrives at the server as it was encoded, without being decoded or encoded a second
    // time.
    QCOMPARE(server.requests().last().path, path);
}

void DownloadsTest::transferErrors_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("code");

    // The answer announces 300000 bytes but the connection closes after 1000, so the client can
    // tell that the body is incomplete.
    LocalHttpServer::Response cut = response(pattern(300000));
    cut.closeAfter = 1000;
    server.route("/cut", cut);
    server.route("/gone", response("not here", Body::Length, 404, "Not Found"));

    // Port 0 lets the system choose a free port. Closing the server again leaves a port number on
    // which nobody listens, so the connection is refused at once.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 closedPort = closed.serverPort();
    closed.close();

    QTest::newRow("404") << server.url("/gone").toString() << int(QNetworkReply::ContentNotFoundError);
    QTest::newRow("connection closed early") << server.url("/cut").toString()
                                             << int(QNetworkReply::RemoteHostClosedError);
    QTest::newRow("connection refused") << QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort)
                                        << int(QNetworkReply::ConnectionRefusedError);
    QTest::newRow("unknown scheme") << QStringLiteral("nothing://127.0.0.1/x")
                                    << int(QNetworkReply::ProtocolUnknownError);
    // An empty address has no scheme and ends in the same error as an unknown one.
    QTest::newRow("empty url") << QString() << int(QNetworkReply::ProtocolUnknownError);
}

void DownloadsTest::transferErrors()
{
    QFETCH(QString, url);
    QFETCH(int, code);

    const QString folder = work.filePath(QStringLiteral("errors"));
    // The folder has not been made beforehand, and a failed download must leave no file in it.
    dispatcher->downloadFile("dl-err", url, folder, "never.bin");
    QVERIFY(waitFor("fileDownloadError"));
    QTest::qWait(50); // nothing else may follow

    const QList<QVariantMap> errors = recorder->named("fileDownloadError");
    // One failure gives one error event, although the network layer may report an error as well as
    // the end of a reply.
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().value("code").toInt(), code);
    QCOMPARE(errors.first().value("uuid").toString(), QStringLiteral("dl-err"));
    QCOMPARE(errors.first().value("file_name").toString(), QStringLiteral("never.bin"));
    QCOMPARE(recorder->last().first, QStringLiteral("fileDownloadError"));
    QVERIFY(!names().contains("fileDownloadFinish"));
    QVERIFY(!QFile::exists(folder + "/never.bin"));
    // This holds whether the downloader has forgotten the path or still names a file that is gone.
    QVERIFY(!QFile::exists(dispatcher->downloader().temporaryFilePath()));
    QVERIFY(!dispatcher->downloader().isBusy());
}

void DownloadsTest::temporaryFileNotOpened()
{
    // No descriptor is left for the temporary file: the lowest free one
    // becomes the limit for a moment.
    server.route("/anything", response("data"));
    // dup() returns the lowest free descriptor number, which is all that is wanted here; the
    // descriptor itself is closed again at once. It fails with -1 if descriptor 0 is not open.
    const int lowestFree = dup(0);
    QVERIFY(lowestFree > 0);
    close(lowestFree);
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit limited = saved;
    // The limit is one above the highest number allowed. If 12 is the lowest free descriptor, a
    // limit of 12 permits 0 to 11, which are all taken, so the next open fails while open files
    // and sockets go on working. Only the soft limit is lowered, so it can be raised again without
    // privileges.
    limited.rlim_cur = rlim_t(lowestFree);
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &limited), 0);
    dispatcher->downloadFile("dl-tmp", server.url("/anything").toString(), work.path(), "tmp.bin");
    // The old limit returns before the first check, because a failing check leaves the function
    // and would keep the limit for the tests that follow.
    setrlimit(RLIMIT_NOFILE, &saved);

    // There is no wait before this check: the error is reported within the downloadFile() call
    // itself, and the downloader is free again when it returns.
    QCOMPARE(names(), QStringList{"fileDownloadError"});
    QCOMPARE(recorder->last().second.value("code").toInt(), int(QNetworkReply::UnknownContentError));
    QCOMPARE(recorder->last().second.value("uuid").toString(), QStringLiteral("dl-tmp"));
    QVERIFY(!dispatcher->downloader().isBusy());
}

void DownloadsTest::silenceLimit()
{
    server.route("/stall", stalling(pattern(200000), 1000));
    // 300 milliseconds replace the default 12000, so the test need not sit through the full
    // silence.
    dispatcher->downloader().setSilenceLimit(300);
    dispatcher->downloadFile("dl-slow", server.url("/stall").toString(), work.path(), "slow.bin");
    QVERIFY(waitFor("fileDownloadError"));

    // On a loaded machine the limit may run out before the first block.
    QStringList expected{"fileDownloadAbort", "fileDownloadError"};
    // value(0) gives an empty string for an empty list, so the comparison needs no check of the
    // size.
    if (names().value(0) == QLatin1String("fileDownloadStart"))
        expected.prepend("fileDownloadStart");
    QCOMPARE(names(), expected);
    // The abort event answers no request: no abort was asked for.
    const QVariantMap abort = recorder->named("fileDownloadAbort").first();
    // value() returns an invalid QVariant for a missing key too. Only contains() shows that the
    // key is there and that its value is what is empty.
    QVERIFY(abort.contains("uuid"));
    QVERIFY(!abort.value("uuid").isValid());
    QCOMPARE(abort.value("file_name").toString(), QStringLiteral("slow.bin"));
    const QVariantMap error = recorder->named("fileDownloadError").first();
    // The error carries the download's own uuid and the timeout code, which tells this end apart
    // from an abort that was asked for.
    QCOMPARE(error.value("code").toInt(), int(QNetworkReply::TimeoutError));
    QCOMPARE(error.value("uuid").toString(), QStringLiteral("dl-slow"));
    QVERIFY(!QFile::exists(work.filePath("slow.bin")));
}

void DownloadsTest::abortDuringTransfer()
{
    server.route("/abort", stalling(pattern(200000), 1000));
    dispatcher->downloadFile("dl-a", server.url("/abort").toString(), work.path(), "aborted.bin");
    QVERIFY(waitFor("fileDownloadStart"));
    // The path is taken while the transfer runs, so that the same file can be looked for after the
    // abort.
    const QString temporary = dispatcher->downloader().temporaryFilePath();
    QVERIFY(QFile::exists(temporary));

    dispatcher->abortDownloadFile("ab-1");
    // No wait is needed: both events are recorded before abortDownloadFile() returns. The abort
    // event answers the abort request with "ab-1", then the error event closes the download
    // request "dl-a".
    QCOMPARE(names(), (QStringList{"fileDownloadStart", "fileDownloadAbort", "fileDownloadError"}));
    const QVariantMap abort = recorder->named("fileDownloadAbort").first();
    QCOMPARE(abort.value("uuid").toString(), QStringLiteral("ab-1"));
    QCOMPARE(abort.value("file_name").toString(), QStringLiteral("aborted.bin"));
    QCOMPARE(abort.value("file_path").toString(), work.path());
    const QVariantMap error = recorder->named("fileDownloadError").first();
    QCOMPARE(error.value("uuid").toString(), QStringLiteral("dl-a"));
    QCOMPARE(error.value("code").toInt(), int(QNetworkReply::OperationCanceledError));
    QVERIFY(!QFile::exists(temporary));
    QVERIFY(!QFile::exists(work.filePath("aborted.bin")));

    // Nothing of the cancelled transfer arrives later.
    QTest::qWait(200);
    // The three are start, abort and error. The wait before gives late network signals a chance to
    // show up as a fourth.
    QCOMPARE(recorder->replies.size(), 3);

    // A second abort finds nothing running: its own answer only.
    dispatcher->abortDownloadFile("ab-2");
    QCOMPARE(recorder->replies.size(), 4);
    QCOMPARE(recorder->last().first, QStringLiteral("fileDownloadAbort"));
    QCOMPARE(recorder->last().second.value("uuid").toString(), QStringLiteral("ab-2"));
    // The name of the last download is still reported after that download has ended.
    QCOMPARE(recorder->last().second.value("file_name").toString(), QStringLiteral("aborted.bin"));
}

void DownloadsTest::abortWithNothingRunning()
{
    dispatcher->abortDownloadFile("ab-0");
    QCOMPARE(recorder->replies.size(), 1);
    const ReplyRecorder::Reply abort = recorder->last();
    QCOMPARE(abort.first, QStringLiteral("fileDownloadAbort"));
    QCOMPARE(abort.second.value("uuid").toString(), QStringLiteral("ab-0"));
    // Before the first download the keys are present but hold no value, unlike after a finished
    // one, when the old name stays.
    QVERIFY(abort.second.contains("file_name"));
    QVERIFY(!abort.second.value("file_name").isValid());
    QVERIFY(!abort.second.value("file_path").isValid());
}

void DownloadsTest::busyFromAcceptanceToEnd_data()
{
    // The number of body bytes sent before the server falls silent. An empty event name in the
    // second column means that the test waits only for the request to reach the server.
    QTest::addColumn<qint64>("stallAfter");
    QTest::addColumn<QString>("waitForEvent");
    // Accepted, but not a byte of the body has come yet.
    QTest::newRow("requested") << qint64(0) << QString();
    QTest::newRow("receiving") << qint64(1000) << QStringLiteral("fileDownloadStart");
}

void DownloadsTest::busyFromAcceptanceToEnd()
{
    QFETCH(qint64, stallAfter);
    QFETCH(QString, waitForEvent);

    server.route("/busy", stalling(pattern(100000), stallAfter));
    server.route("/free", response("second"));
    // The server is shared by the tests, so requests are counted from here and not from zero.
    const int before = server.requests().size();
    dispatcher->downloadFile("dl-1", server.url("/busy").toString(), work.path(), "first.bin");
    // Once the server has seen the request, the first download has been accepted and is on its
    // way, even if no event has been sent.
    QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), before + 1, Wait);
    if (!waitForEvent.isEmpty())
        QVERIFY(waitFor(waitForEvent));
    const int eventsBefore = recorder->replies.size();

    dispatcher->downloadFile("dl-2", server.url("/free").toString(), "other-folder", "second.bin");
    // The refusal comes within the call and is a single event. It carries the data of the refused
    // request, with the folder as it was passed, and not those of the running download.
    QCOMPARE(recorder->replies.size(), eventsBefore + 1);
    const QVariantMap refusal = recorder->last().second;
    QCOMPARE(recorder->last().first, QStringLiteral("fileDownloadError"));
    // 601 is the dispatcher's own code for a request made while another download is running.
    QCOMPARE(refusal.value("code").toInt(), 601);
    QCOMPARE(refusal.value("uuid").toString(), QStringLiteral("dl-2"));
    QCOMPARE(refusal.value("file_name").toString(), QStringLiteral("second.bin"));
    QCOMPARE(refusal.value("file_path").toString(), QStringLiteral("other-folder"));
    QCOMPARE(server.requests().size(), before + 1);

    // The first transfer goes on under its own request.
    dispatcher->abortDownloadFile("ab");
    // The abort event comes first and the error event last, so the last reply is the one that
    // closes "dl-1". Its uuid and file name show that the refused request did not overwrite them.
    QCOMPARE(recorder->last().second.value("uuid").toString(), QStringLiteral("dl-1"));
    QCOMPARE(recorder->last().second.value("file_name").toString(), QStringLiteral("first.bin"));
    // 5 is the value of QNetworkReply::OperationCanceledError.
    QCOMPARE(recorder->last().second.value("code").toInt(), 5);

    // Once it has ended the downloader takes a new request.
    dispatcher->downloadFile("dl-3", server.url("/free").toString(), work.path(), "third.bin");
    QVERIFY(waitFor("fileDownloadFinish"));
    // "second" is the body served at /free, the address that was refused before.
    QCOMPARE(readFile(work.filePath("third.bin")), QByteArray("second"));
}

void DownloadsTest::aLaterTransferIsNotTouchedByAnEarlierOne()
{
    // The first transfer is given up while its server still holds the
    // connection; the next begins from the error's own event.
    server.route("/early", stalling(pattern(100000), 5000));
    server.route("/late", response(pattern(700000)));
    // The short limit is meant for the first transfer only; the handler below sets the default
    // again before it starts the next one.
    dispatcher->downloader().setSilenceLimit(300);
    // The handler runs inside the emission of the error event. The downloader must therefore
    // already be free when it reports the error, or the new request would be refused with 601. The
    // check on the uuid keeps an error of the second transfer from starting another.
    connect(dispatcher.get(), &JSInterface::invokeJSCall, this, [this](const QString& name, QVariantMap& map) {
        if (name == "fileDownloadError" && map.value("uuid") == "dl-early") {
            dispatcher->downloader().setSilenceLimit(12000);
            dispatcher->downloadFile("dl-late", server.url("/late").toString(), work.path(), "late.bin");
        }
    });
    dispatcher->downloadFile("dl-early", server.url("/early").toString(), work.path(), "early.bin");
    QVERIFY(waitFor("fileDownloadFinish"));

    // pattern() gives the same bytes again for the same size, so this compares with what the
    // server sent. Bytes of the first transfer mixed in would show here.
    QCOMPARE(readFile(work.filePath("late.bin")), pattern(700000));
    QVERIFY(!QFile::exists(work.filePath("early.bin")));
    QCOMPARE(recorder->named("fileDownloadError").size(), 1);
    // Bytes of the first transfer counted for the second would push its progress above its 700000
    // bytes.
    for (const ReplyRecorder::Reply& reply : recorder->replies) {
        if (reply.first == "fileDownloadProgress" && reply.second.value("uuid") == "dl-late")
            QVERIFY(reply.second.value("progress").toLongLong() <= 700000);
    }
    QCOMPARE(recorder->named("fileDownloadFinish").first().value("uuid").toString(), QStringLiteral("dl-late"));
}

void DownloadsTest::targets_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("expected"); // below the test's folder
    QTest::addColumn<bool>("existing");

    const QString root = work.filePath("targets");
    QTest::newRow("missing folders made") << root + "/made/on/the/way" << "a.bin" << "targets/made/on/the/way/a.bin" << false;
    QTest::newRow("existing file replaced") << root + "/replace" << "a.bin" << "targets/replace/a.bin" << true;
    // Relative and empty folders are resolved against the current folder, which targets() sets to
    // the work folder.
    QTest::newRow("relative folder") << "data/in" << "a.bin" << "data/in/a.bin" << false;
    QTest::newRow("empty folder: current folder") << "" << "plain.bin" << "plain.bin" << false;
    // An absolute file name wins over the folder, so nothing is put below "ignored".
    QTest::newRow("absolute name") << "ignored" << work.filePath("targets/absolute.bin") << "targets/absolute.bin" << true;
}

void DownloadsTest::targets()
{
    QFETCH(QString, folder);
    QFETCH(QString, fileName);
    QFETCH(QString, expected);
    QFETCH(bool, existing);

    QVERIFY(QDir::setCurrent(work.path()));
    const QString target = work.filePath(expected);
    // The old content is longer than "new content", so a file overwritten in place without being
    // cut would keep a tail and fail the comparison. The block ends before the download starts,
    // which closes the old file.
    if (existing) {
        QVERIFY(QDir().mkpath(QFileInfo(target).path()));
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older, longer file that is replaced whole");
    }
    server.route("/target", response("new content"));
    dispatcher->downloadFile("dl-t", server.url("/target").toString(), folder, fileName);
    QVERIFY(waitFor("fileDownloadFinish"));
    // The reported path is the full one, also where the request gave a relative folder or none.
    QCOMPARE(recorder->last().second.value("downloaded_path").toString(), target);
    QCOMPARE(readFile(target), QByteArray("new content"));
    QVERIFY(QFile::remove(target));
}

void DownloadsTest::targetOnAnotherFileSystem()
{
    // A rename cannot cross file systems: the file is copied beside the
    // target and replaces it only when complete.
    QTemporaryDir other(QStringLiteral("/dev/shm/quorin-downloads-XXXXXX"));
    // If both folders lie on the same device, a plain rename would succeed and the copy would not
    // be tested, so the test is skipped.
    if (!other.isValid() || QStorageInfo(other.path()).device() == QStorageInfo(QDir::tempPath()).device())
        QSKIP("no second file system at /dev/shm");
    QFile old(other.filePath("a.bin"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("the file that was there");
    // Closing writes the buffered text to disk before the download has to replace it.
    old.close();

    const QByteArray content = pattern(1500000);
    server.route("/other", response(content));
    dispatcher->downloadFile("dl-o", server.url("/other").toString(), other.path(), "a.bin");
    QVERIFY(waitFor("fileDownloadFinish"));
    QCOMPARE(readFile(other.filePath("a.bin")), content);
    // Hidden files are listed too, so a helper file left beside the target by the copy would be
    // found.
    QCOMPARE(QDir(other.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.bin"});
}

void DownloadsTest::failedMove_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("untouched"); // a file that keeps its content

    const QString root = work.filePath("failedMove");
    // The file inside the folder shows later whether the folder was replaced or emptied by the
    // failed move.
    QVERIFY(QDir().mkpath(root + "/a-folder"));
    QFile keep(root + "/a-folder/kept.txt");
    QVERIFY(keep.open(QIODevice::WriteOnly));
    keep.write("kept");
    keep.close();
    QFile plain(root + "/plain-file");
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.write("plain");
    plain.close();

    // The target path is itself an existing folder, which a file must not replace.
    QTest::newRow("target is a folder") << root << "a-folder" << root + "/a-folder/kept.txt";
    // The folder "sub" cannot be made because its parent is a plain file, so the move fails before
    // there is a place for the target.
    QTest::newRow("folder below a file") << root + "/plain-file/sub" << "x.bin" << root + "/plain-file";
}

void DownloadsTest::failedMove()
{
    QFETCH(QString, folder);
    QFETCH(QString, fileName);
    QFETCH(QString, untouched);

    // The content is read before the download so that the check at the end does not depend on what
    // the data function wrote.
    const QByteArray before = readFile(untouched);
    server.route("/move", response("content"));
    dispatcher->downloadFile("dl-m", server.url("/move").toString(), folder, fileName);
    QVERIFY(waitFor("fileDownloadError"));
    // 602 is reported when the content has arrived but could not be put at its target, unlike the
    // network codes of transferErrors().
    QCOMPARE(recorder->last().second.value("code").toInt(), 602);
    QCOMPARE(recorder->last().second.value("uuid").toString(), QStringLiteral("dl-m"));
    QVERIFY(!names().contains("fileDownloadFinish"));
    QCOMPARE(readFile(untouched), before);
    // cleanup() checks that the temporary file went.
}

void DownloadsTest::failedMoveKeepsTheExistingFile()
{
    // The target lies on another file system, and from the moment the whole
    // file has arrived writes fail past 100000 bytes, as on a full disk: the
    // copy to the target fails, and the file that was there stays whole.
    QTemporaryDir other(QStringLiteral("/dev/shm/quorin-downloads-XXXXXX"));
    if (!other.isValid() || QStorageInfo(other.path()).device() == QStorageInfo(QDir::tempPath()).device())
        QSKIP("no second file system at /dev/shm");
    QFile old(other.filePath("kept.bin"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("the file that was there");
    old.close();

    std::unique_ptr<FileSizeLimit> limit;
    // The handle is kept because the handler refers to the local `limit` and must be disconnected
    // before that variable goes away.
    const QMetaObject::Connection arrived = connect(
        dispatcher.get(), &JSInterface::invokeJSCall, this, [&limit](const QString& name, QVariantMap& map) {
            // Progress equal to the total means that all 300000 bytes have been received. The
            // limit set now cannot disturb the transfer itself, only the copy, which needs 300000
            // bytes where 100000 are allowed. Testing `limit` first sets it only once.
            if (!limit && name == "fileDownloadProgress" && map.value("progress") == map.value("total"))
                limit = std::make_unique<FileSizeLimit>(100000);
        });
    server.route("/kept", response(pattern(300000)));
    dispatcher->downloadFile("dl-k", server.url("/kept").toString(), other.path(), "kept.bin");
    // A finish event also counts as an end, so a copy that wrongly succeeds is reported by the
    // check on the last event and not as a missing answer.
    const bool ended = waitFor("fileDownloadError") || names().contains("fileDownloadFinish");
    disconnect(arrived);
    // The state is saved and the limit lifted before the checks. Without the check on `limited`,
    // an error with another cause could pass for the failed copy.
    const bool limited = limit && limit->isSet();
    limit.reset();
    QVERIFY(ended);
    QVERIFY(limited);

    QCOMPARE(recorder->last().first, QStringLiteral("fileDownloadError"));
    QCOMPARE(recorder->last().second.value("code").toInt(), 602);
    QCOMPARE(readFile(other.filePath("kept.bin")), QByteArray("the file that was there"));
    QCOMPARE(QDir(other.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.bin"});
}

void DownloadsTest::failedWrite()
{
    // A file-size limit makes writes fail past 200000 bytes, as a full disk does.
    auto limit = std::make_unique<FileSizeLimit>(200000);
    QVERIFY(limit->isSet());

    // Ten times the limit, so the write fails in the middle of the transfer and not at its end.
    server.route("/big", response(pattern(2000000)));
    dispatcher->downloadFile("dl-w", server.url("/big").toString(), work.path(), "full.bin");
    // The result is kept and checked only after the limit has been lifted, so the rest of the test
    // can write files freely.
    const bool ended = waitFor("fileDownloadError");
    limit.reset();
    QVERIFY(ended);

    // A failed write to the temporary file has the same code as one that could not be opened; 602
    // is kept for the step to the target.
    QCOMPARE(recorder->last().second.value("code").toInt(), int(QNetworkReply::UnknownContentError));
    QCOMPARE(recorder->last().second.value("uuid").toString(), QStringLiteral("dl-w"));
    QTest::qWait(100);
    QVERIFY(!names().contains("fileDownloadFinish"));
    // The rest of the body may still be on its way when the write fails; it must lead to neither a
    // second error nor a finish event.
    QCOMPARE(recorder->named("fileDownloadError").size(), 1);
    QVERIFY(!QFile::exists(work.filePath("full.bin")));
}

void DownloadsTest::contentInMemory()
{
    // A downloader may hand its content over in memory instead of a file.
    FileDownloader& downloader = dispatcher->downloader();
    // The dispatcher takes the request's data from these properties of the downloader, so setting
    // them stands in for a call of downloadFile().
    downloader.setProperty("uuid", "dl-mem");
    downloader.setProperty("file_name", "memory.bin");
    downloader.setProperty("file_path", work.filePath("memory"));
    // The signal is emitted from outside, without a transfer. The dispatcher handles it during the
    // emission, so the result can be checked at once. The folder "memory" does not exist yet and
    // is made on the way.
    emit downloader.onFinish(QByteArray("in memory"));
    QCOMPARE(recorder->last().first, QStringLiteral("fileDownloadFinish"));
    QCOMPARE(recorder->last().second.value("downloaded_path").toString(), work.filePath("memory/memory.bin"));
    QCOMPARE(readFile(work.filePath("memory/memory.bin")), QByteArray("in memory"));

    // Without a file name there is no target to write to, and the content ends in the same error
    // as a failed move.
    downloader.setProperty("file_name", "");
    emit downloader.onFinish(QByteArray("no name"));
    QCOMPARE(recorder->last().first, QStringLiteral("fileDownloadError"));
    QCOMPARE(recorder->last().second.value("code").toInt(), 602);
}

void DownloadsTest::destroyedDuringTransfer()
{
    server.route("/forever", stalling(pattern(100000), 1000));
    dispatcher->downloadFile("dl-d", server.url("/forever").toString(), work.path(), "never.bin");
    QVERIFY(waitFor("fileDownloadStart"));
    const QString temporary = dispatcher->downloader().temporaryFilePath();
    QVERIFY(QFile::exists(temporary));
    // The recorder outlives the dispatcher here, so an event sent during destruction would be
    // counted.
    const int events = recorder->replies.size();
    dispatcher.reset();
    QCOMPARE(recorder->replies.size(), events);
    QVERIFY(!QFile::exists(temporary));
}

void DownloadsTest::temporaryFilesAreNamedAsTheDownloaders()
{
    server.route("/named", stalling(pattern(100000), 1000));
    QStringList seen;
    for (const QString& uuid : QStringList{"dl-n1", "dl-n2"}) {
        // Without this the second round would find the start event of the first and go on before
        // its own transfer had begun.
        recorder->replies.clear();
        dispatcher->downloadFile(uuid, server.url("/named").toString(), work.path(), "named.bin");
        QVERIFY(waitFor("fileDownloadStart"));
        const QFileInfo temporary(dispatcher->downloader().temporaryFilePath());
        QVERIFY(temporary.exists());
        QCOMPARE(temporary.absolutePath(), QDir::temp().absolutePath());
        QVERIFY2(DownloadTemporaryFiles::isTemporaryFileName(temporary.fileName()), qPrintable(temporary.fileName()));
        // Exactly one temporary file exists, so the file of the first round is gone by the time of
        // the second.
        QCOMPARE(temporaryFiles(), QStringList{temporary.fileName()});
        seen << temporary.fileName();
        // The server stays silent after 1000 bytes, so the abort is what ends the transfer. It
        // frees the downloader for the next round and removes the temporary file.
        dispatcher->abortDownloadFile("ab-" + uuid);
    }
    QVERIFY(seen.first() != seen.last());
}

void DownloadsTest::leftoversOfEarlierRuns()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString ours1 = DownloadTemporaryFiles::newPath(folder.path());
    const QString ours2 = DownloadTemporaryFiles::newPath(folder.path());
    QVERIFY(ours1 != ours2);
    QVERIFY(writeFile(ours1, pattern(70000)));
    // An empty leftover counts as much as one with content.
    QVERIFY(writeFile(ours2, QByteArray()));

    // Whatever does not come from the downloader stays: other programs' files,
    // names that only look alike, a folder and a link with the downloader's
    // name (and the file the link points to).
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString ourName = QFileInfo(ours1).fileName();
    // A temporary name is a prefix followed by a UUID without braces. Such UUIDs all have 36
    // characters, so cutting the length of a fresh one from the end of the name leaves the prefix.
    const QString prefix = ourName.left(ourName.size() - id.size());
    // Each name misses the pattern in one way: braces, no prefix, no UUID, something after it,
    // something before it, or a prefix in capitals.
    const QStringList foreign{"{" + id + "}", id, prefix + "notes.txt", prefix + "{" + id + "}",
                              prefix + id + ".part", "other-" + prefix + id, prefix.toUpper() + id};
    for (const QString& name : foreign)
        QVERIFY(writeFile(folder.filePath(name), "not ours"));
    // The name fits the pattern exactly, so only the kind of entry can keep it from being removed.
    // The same goes for the link below.
    const QString folderNamedAsOurs = DownloadTemporaryFiles::newPath(folder.path());
    QVERIFY(QDir().mkpath(folderNamedAsOurs + "/inside"));
    const QString target = elsewhere.filePath("target");
    QVERIFY(writeFile(target, "not ours"));
    const QString link = DownloadTemporaryFiles::newPath(folder.path());
    QVERIFY(QFile::link(target, link));

    // The count covers just the two files written at the start.
    QCOMPARE(DownloadTemporaryFiles::removeLeftovers(folder.path()), 2);
    QVERIFY(!QFile::exists(ours1));
    QVERIFY(!QFile::exists(ours2));
    for (const QString& name : foreign)
        QCOMPARE(readFile(folder.filePath(name)), QByteArray("not ours"));
    QVERIFY(QFileInfo(folderNamedAsOurs + "/inside").isDir());
    // isSymLink() looks at the link itself. Testing only whether the path exists would follow the
    // link to its target.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readFile(target), QByteArray("not ours"));

    // Nothing left: nothing removed; a folder that does not exist is no fault.
    QCOMPARE(DownloadTemporaryFiles::removeLeftovers(folder.path()), 0);
    QCOMPARE(DownloadTemporaryFiles::removeLeftovers(folder.filePath("absent")), 0);
}

void DownloadsTest::leftoversOfAnotherUserStay()
{
    // A shared temporary folder may hold another user's running download; only
    // root could remove it, and must not.
    if (geteuid() != 0)
        QSKIP("needs root to give a file to another user");
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString theirs = DownloadTemporaryFiles::newPath(folder.path());
    const QString ours = DownloadTemporaryFiles::newPath(folder.path());
    QVERIFY(writeFile(theirs, "theirs"));
    QVERIFY(writeFile(ours, "ours"));
    // The file goes to a user and group other than root, under whom the test runs. encodeName()
    // gives the path as the bytes that the system call expects.
    QCOMPARE(chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);

    // Only the file of the running user is removed and counted, although both names fit the
    // pattern and root has the right to delete either.
    QCOMPARE(DownloadTemporaryFiles::removeLeftovers(folder.path()), 1);
    QCOMPARE(readFile(theirs), QByteArray("theirs"));
    QVERIFY(!QFile::exists(ours));
}

// This makes a QCoreApplication without a display, which is enough for the event loop that the
// network and the waits need.
QTEST_GUILESS_MAIN(DownloadsTest)
#include "tst_downloads.moc"
