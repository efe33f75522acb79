// Unpacking whole archives through the dispatcher's archiveUnzip and
// abortArchiveUnzip, with archives made by Python's zipfile and the zip tool;
// every event read off the road to the page.

#include "bridge/JSInterface.h"
#include "support/ReplyRecorder.h"
#include "support/ZipFixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using ZipFixture::Entry;

// Each test gets its own folder, dispatcher and recorder from init(). A run goes on in the
// dispatcher's extraction thread and its events reach the recorder through the event loop, so a
// test must let the loop turn, mostly through waitForEnd(), before it reads them. A request
// refused because another run is busy is the exception and is answered within the call.
class TestUnzip : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void progressSequence_data();
    void progressSequence();
    void unpacksBytesAndFolders();
    void targetFilesStaySubfoldersGo();
    void failures_data();
    void failures();
    void emptyTargetIsRefusedBeforeAnythingIsTouched();
    void namesLeavingTheTargetAreWrittenNowhere_data();
    void namesLeavingTheTargetAreWrittenNowhere();
    void symbolicLinksInTheTargetAreRemovedAsLinks();
    void abortStopsTheRun();
    void abortWhileIdleGivesNoEvent();
    void secondUnzipWhileBusyIsRefused();
    void busyUntilTheLastEventIsDelivered();
    void destroyingTheDispatcherWaitsForTheRun();

private:
    // Starts archiveUnzip and waits for its last event; the events of `uuid`.
    QList<ReplyRecorder::Reply> unzip(const QString& archive, const QString& target,
                                      const QString& uuid = QStringLiteral("unzip-1"));
    QList<ReplyRecorder::Reply> waitForEnd(const QString& uuid);
    QString path(const QString& name) const { return dir->filePath(name); }
    bool write(const QString& name, const QByteArray& data);

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<JSInterface> dispatcher;
    std::unique_ptr<ReplyRecorder> recorder;
};

void TestUnzip::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    dispatcher = std::make_unique<JSInterface>(nullptr, nullptr);
    recorder = std::make_unique<ReplyRecorder>(dispatcher.get());
}

void TestUnzip::cleanup()
{
    // The recorder listens to the dispatcher and goes first. The dispatcher goes before the
    // folder, because its destructor waits for a run that may still be writing there.
    recorder.reset();
    dispatcher.reset();
    dir.reset();
}

bool TestUnzip::write(const QString& name, const QByteArray& data)
{
    QFile file(path(name));
    return QDir().mkpath(QFileInfo(file).absolutePath()) && file.open(QIODevice::WriteOnly)
           && file.write(data) == data.size();
}

// Polls the recorded replies while the event loop turns, until a finish or an error with this uuid
// is there. An abort event does not count as an end: it carries a uuid of its own, and the error
// still follows it.
QList<ReplyRecorder::Reply> TestUnzip::waitForEnd(const QString& uuid)
{
    auto ended = [&] {
        for (const auto& r : recorder->withUuid(uuid)) {
            if (r.first == "archiveUnzipFinish" || r.first == "archiveUnzipError")
                return true;
        }
        return false;
    };
    if (!QTest::qWaitFor(ended, 60000)) {
        QTest::qFail("the unzip did not end", __FILE__, __LINE__);
        // qFail() marks the test as failed but does not leave the calling test function. The
        // made-up reply keeps the callers' first() and last() from reading an empty list.
        return {{QStringLiteral("none"), {}}};
    }
    // Nothing may follow the last event.
    QTest::qWait(50);
    return recorder->withUuid(uuid);
}

QList<ReplyRecorder::Reply> TestUnzip::unzip(const QString& archive, const QString& target, const QString& uuid)
{
    dispatcher->archiveUnzip(uuid, archive, target);
    return waitForEnd(uuid);
}

// A name longer than 256 characters, in folders the system allows.
static QString longName()
{
    // 100 + 1 + 100 + 1 + 104 characters make 306, while the longest single part has 104.
    return QString(100, 'p') + "/" + QString(100, 'q') + "/" + QString(100, 'r') + ".txt";
}

// Collects the progress values in the order they arrived. One wrong total turns the whole result
// into {-1}, which matches no expected list, so the callers check totals and values in one step.
static QList<int> progressOf(const QList<ReplyRecorder::Reply>& events, int total)
{
    QList<int> progress;
    for (const auto& e : events) {
        if (e.first == "archiveUnzipProgress") {
            if (e.second.value("total").toInt() != total)
                return {-1};
            progress.append(e.second.value("progress").toInt());
        }
    }
    return progress;
}

void TestUnzip::progressSequence_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<int>>("progress");
    // The expected reports are 0 at the start, then 1, 51, 101 and so on in steps of 50, then the
    // total at the end. With 51 entries the last step and the closing report are both 51, so it
    // appears twice; an empty archive gives just the two outer reports, 0 and 0.
    QTest::newRow("empty archive") << 0 << QList<int>{0, 0};
    QTest::newRow("51 entries") << 51 << QList<int>{0, 1, 51, 51};
    QTest::newRow("120 entries") << 120 << QList<int>{0, 1, 51, 101, 120};
}

void TestUnzip::progressSequence()
{
    QFETCH(int, count);
    QFETCH(QList<int>, progress);
    QVERIFY(ZipFixture::pythonZip(path("a.zip"), ZipFixture::numberedEntries(count)));

    const auto events = unzip(path("a.zip"), path("out"), "u-1");
    QCOMPARE(progressOf(events, count), progress);
    QCOMPARE(events.last().first, QStringLiteral("archiveUnzipFinish"));
    QCOMPARE(events.size(), progress.size() + 1);
    const QVariantMap common{{"uuid", "u-1"}, {"file_path", path("a.zip")}, {"target_path", path("out")}};
    for (const auto& e : events) {
        for (auto it = common.begin(); it != common.end(); ++it)
            QCOMPARE(e.second.value(it.key()), it.value());
    }
    // The reported path is the absolute target with one more slash in front, so a target /t/out is
    // reported as //t/out.
    QCOMPARE(events.last().second.value("extracted_path").toString(), "/" + QDir(path("out")).absolutePath());
    if (count > 0)
        QCOMPARE(ZipFixture::tree(path("out/f")).size(), count);
}

void TestUnzip::unpacksBytesAndFolders()
{
    // A large entry (bigger than a read block), stored and deflated entries,
    // nested folders that no folder entry names, an empty folder entry, a name
    // with "\" separators and a name beyond ASCII.
    QByteArray large(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    // The product is taken as unsigned because from i = 271182 on it passes the range of a signed
    // 32-bit int; unsigned it simply wraps around. The 17 bytes over 3 MiB keep the size off a
    // round block size.
    for (int i = 0; i < large.size(); ++i)
        large[i] = char((quint32(i) * 7919u) >> 3);
    const QList<Entry> entries{{"big.bin", large, false},
                               {"stored.txt", "stored bytes", true},
                               {"a/b/c/deep.txt", "deep", false},
                               {"empty/", "", false},
                               {"win\\style\\name.txt", "backslashes", false},
                               {"grüße/ünï.txt", "utf-8 name", false},
                               {"zero.txt", "", false},
                               {longName(), "long name", false}};
    QVERIFY(ZipFixture::pythonZip(path("a.zip"), entries));

    // A relative target is taken from the current folder.
    QVERIFY(QDir::setCurrent(dir->path()));
    const auto events = unzip("a.zip", "out");
    QCOMPARE(events.last().first, QStringLiteral("archiveUnzipFinish"));
    QCOMPARE(events.last().second.value("extracted_path").toString(), "/" + path("out"));
    // Folders are listed with a closing slash, and those which appear in the archive just as part
    // of a file's path, such as a/b/ and win/style/, must be there too.
    QStringList expected{"a/", "a/b/", "a/b/c/", "a/b/c/deep.txt", "big.bin", "empty/", "grüße/", "grüße/ünï.txt",
                         "stored.txt", "win/", "win/style/", "win/style/name.txt", "zero.txt",
                         longName().section('/', 0, 0) + "/", longName().section('/', 0, 1) + "/", longName()};
    expected.sort();
    QCOMPARE(ZipFixture::tree(path("out")), expected);
    for (const Entry& e : entries) {
        if (e.name.endsWith('/'))
            continue;
        // The file for win\style\name.txt is looked for at out/win/style/name.txt, as "\" counts
        // as a separator on unpacking.
        QFile file(path("out/" + QString(e.name).replace('\\', '/')));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(e.name));
        QCOMPARE(file.readAll(), e.data);
    }
}

void TestUnzip::targetFilesStaySubfoldersGo()
{
    QVERIFY(write("out/keep.txt", "mine"));
    QVERIFY(write("out/same.txt", "old content that is longer"));
    QVERIFY(write("out/old/inner/x.txt", "x"));
    QVERIFY(write("out/.hidden/y.txt", "y"));
    QVERIFY(ZipFixture::pythonZip(path("a.zip"), {{"same.txt", "new", false}, {"n/z.txt", "z", false}}));

    QCOMPARE(unzip(path("a.zip"), path("out")).last().first, QStringLiteral("archiveUnzipFinish"));
    // The run clears out/old but leaves the hidden folder and the files lying directly in the
    // target. Of those, same.txt is replaced because an entry bears its name; without emptying it
    // first, it would read "new content that is longer".
    QCOMPARE(ZipFixture::tree(path("out")),
             (QStringList{".hidden/", ".hidden/y.txt", "keep.txt", "n/", "n/z.txt", "same.txt"}));
    QFile same(path("out/same.txt"));
    QVERIFY(same.open(QIODevice::ReadOnly));
    QCOMPARE(same.readAll(), QByteArray("new"));
}

void TestUnzip::failures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("subfoldersKept");
    QTest::addColumn<bool>("progressBefore");

    // A missing archive is found out before the target is cleared, hence the kept subfolder. In
    // the other rows the clearing has happened by the time the error comes. The last three open
    // well enough to report progress and then fail on an entry: code 3 when it cannot be read,
    // code 4 when it cannot be written.
    QTest::newRow("missing archive") << "missing" << 1 << true << false;
    QTest::newRow("not a zip file") << "garbage" << 3 << false << false;
    QTest::newRow("truncated archive") << "truncated" << 3 << false << false;
    QTest::newRow("damaged entry data") << "damaged" << 3 << false << true;
    QTest::newRow("password-protected entry") << "password" << 3 << false << true;
    QTest::newRow("entry over an existing file") << "fileInTheWay" << 4 << false << true;
}

void TestUnzip::failures()
{
    QFETCH(QString, kind);
    QFETCH(int, code);
    QFETCH(bool, subfoldersKept);
    QFETCH(bool, progressBefore);

    QVERIFY(write("out/sub/kept.txt", "k"));
    const QString archive = path("a.zip");
    QByteArray big(200000, 'x');
    for (int i = 0; i < big.size(); i += 3)
        big[i] = char(i);
    if (kind == "garbage") {
        QVERIFY(write("a.zip", QByteArray(5000, 'g')));
    } else if (kind == "truncated") {
        QVERIFY(ZipFixture::pythonZip(archive, ZipFixture::numberedEntries(10)));
        QFile file(archive);
        // The closing record of a zip without a comment takes 22 bytes, so cutting 30 removes it
        // whole, together with 8 bytes of the directory before it.
        QVERIFY(file.resize(file.size() - 30));
    } else if (kind == "damaged") {
        QVERIFY(ZipFixture::pythonZip(archive, {{"first.bin", big, false}}));
        QVERIFY(ZipFixture::damageFirstEntryData(archive));
    } else if (kind == "password") {
        QVERIFY(write("src/secret.txt", "secret"));
        QVERIFY(ZipFixture::zipTool(path("src"), {"-q", "-P", "pw", archive, "secret.txt"}));
    } else if (kind == "fileInTheWay") {
        // The order matters: plain is unpacked as a file first, and the second entry then needs a
        // folder of the same name.
        QVERIFY(ZipFixture::pythonZip(archive, {{"plain", "p", false}, {"plain/inner.txt", "i", false}}));
    }

    const auto events = unzip(archive, path("out"));
    QCOMPARE(events.last().first, QStringLiteral("archiveUnzipError"));
    QCOMPARE(events.last().second.value("code").toInt(), code);
    // Checked apart from its value, since toInt() would also accept the code as text.
    QCOMPARE(events.last().second.value("code").type(), QVariant::Int);
    QCOMPARE(events.last().second.value("file_path").toString(), archive);
    QCOMPARE(progressOf(events, events.first().second.value("total").toInt()).isEmpty(), !progressBefore);
    QCOMPARE(QFile::exists(path("out/sub/kept.txt")), subfoldersKept);
    // An entry that could not be read leaves no file behind.
    QVERIFY(!QFile::exists(path("out/first.bin")));
    QVERIFY(!QFile::exists(path("out/secret.txt")));
}

void TestUnzip::emptyTargetIsRefusedBeforeAnythingIsTouched()
{
    // Taken as a folder the empty path would be the current folder.
    QVERIFY(write("cwd/sub/kept.txt", "k"));
    QVERIFY(ZipFixture::pythonZip(path("a.zip"), {{"x.txt", "x", false}}));
    QVERIFY(QDir::setCurrent(path("cwd")));

    const auto events = unzip(path("a.zip"), "");
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.last().first, QStringLiteral("archiveUnzipError"));
    QCOMPARE(events.last().second.value("code").toInt(), 4);
    QCOMPARE(events.last().second.value("target_path").toString(), QString(""));
    // sub survives, so the clearing that a run does in its target did not reach the current
    // folder.
    QCOMPARE(ZipFixture::tree(path("cwd")), (QStringList{"sub/", "sub/kept.txt"}));
}

void TestUnzip::namesLeavingTheTargetAreWrittenNowhere_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("../../x") << "../../x";
    QTest::newRow("..\\..\\x") << "..\\..\\x";
    QTest::newRow("a/../../x") << "a/../../x";
    QTest::newRow("folder ../../d/") << "../../d/";
    QTest::newRow("folder a\\..\\..\\d/") << "a\\..\\..\\d/";
    // The full path of this sibling begins with the same characters as the target, p/q/out, so a
    // plain comparison of the beginnings would take it for a file inside.
    QTest::newRow("../out-sibling/x") << "../out-sibling/x";
    // Inside with "\" read as a separator, outside as this system reads it.
    QTest::newRow("folder a\\b/../../c/") << "a\\b/../../c/";
}

void TestUnzip::namesLeavingTheTargetAreWrittenNowhere()
{
    QFETCH(QString, name);
    // The target lies two levels down, so that the names have room to climb
    // inside the test's folder, where the test can see what they would write.
    QVERIFY(ZipFixture::pythonZip(path("a.zip"), {{"fine.txt", "f", false}, {name, "bad", false}}));
    const QStringList before = ZipFixture::tree(dir->path());

    const auto events = unzip(path("a.zip"), path("p/q/out"));
    QCOMPARE(events.last().first, QStringLiteral("archiveUnzipError"));
    QCOMPARE(events.last().second.value("code").toInt(), 4);
    // The entry before the bad one stays unpacked. Comparing the tree of the whole test folder,
    // and not just of the target, catches a stray file where the name would lead: ../../x would
    // appear as p/x.
    QStringList expected = before + QStringList{"p/", "p/q/", "p/q/out/", "p/q/out/fine.txt"};
    expected.sort();
    QCOMPARE(ZipFixture::tree(dir->path()), expected);
}

void TestUnzip::symbolicLinksInTheTargetAreRemovedAsLinks()
{
    QVERIFY(write("elsewhere/precious.txt", "keep me"));
    QVERIFY(write("elsewhere/folder/inner.txt", "me too"));
    QVERIFY(QDir().mkpath(path("out/sub")));
    QVERIFY(QFile::link(path("elsewhere"), path("out/linked")));
    // One link lies directly in the target and one inside a real subfolder, so both the top level
    // of the clearing and its way down are tried. Following either would delete the files in
    // elsewhere, and a surviving top link would send linked/new.txt there.
    QVERIFY(QFile::link(path("elsewhere"), path("out/sub/nested-link")));
    QVERIFY(ZipFixture::pythonZip(path("a.zip"), {{"linked/new.txt", "n", false}}));

    QCOMPARE(unzip(path("a.zip"), path("out")).last().first, QStringLiteral("archiveUnzipFinish"));
    QCOMPARE(ZipFixture::tree(path("elsewhere")),
             (QStringList{"folder/", "folder/inner.txt", "precious.txt"}));
    QVERIFY(!QFileInfo(path("out/linked")).isSymLink());
    QCOMPARE(ZipFixture::tree(path("out")), (QStringList{"linked/", "linked/new.txt"}));
}

void TestUnzip::abortStopsTheRun()
{
    QVERIFY(ZipFixture::pythonZip(path("a.zip"), ZipFixture::numberedEntries(3000)));
    dispatcher->archiveUnzip("run-1", path("a.zip"), path("out"));
    // Both aborts are sent before the event loop turns. They lead to one abort event, and the
    // later call's uuid is the one it carries.
    dispatcher->abortArchiveUnzip("abort-1");
    dispatcher->abortArchiveUnzip("abort-2");
    const auto events = waitForEnd("run-1");
    QCOMPARE(events.last().second.value("code").toInt(), 5);

    // One abort event, carrying the abort's uuid, right before the error.
    const QList<QVariantMap> aborts = recorder->named("archiveUnzipAbort");
    QCOMPARE(aborts.size(), 1);
    QCOMPARE(aborts.first().value("uuid").toString(), QStringLiteral("abort-2"));
    QCOMPARE(aborts.first().value("file_path").toString(), path("a.zip"));
    QCOMPARE(recorder->replies.at(recorder->replies.size() - 2).first, QStringLiteral("archiveUnzipAbort"));
    // A full run would give 3000 files and the folder f, 3001 lines together; fewer means that the
    // run stopped early.
    QVERIFY(ZipFixture::tree(path("out")).size() < 3001);

    // The next run is not aborted.
    recorder->clear();
    QCOMPARE(unzip(path("a.zip"), path("out"), "run-2").last().first, QStringLiteral("archiveUnzipFinish"));
}

void TestUnzip::abortWhileIdleGivesNoEvent()
{
    QVERIFY(ZipFixture::pythonZip(path("a.zip"), ZipFixture::numberedEntries(3)));
    // Sent with no run going on, the request must leave no mark that would stop the run started
    // below.
    dispatcher->abortArchiveUnzip("abort-1");
    QTest::qWait(100);
    QVERIFY(recorder->replies.isEmpty());
    const auto events = unzip(path("a.zip"), path("out"));
    QCOMPARE(events.last().first, QStringLiteral("archiveUnzipFinish"));
    QVERIFY(recorder->named("archiveUnzipAbort").isEmpty());
}

void TestUnzip::secondUnzipWhileBusyIsRefused()
{
    QVERIFY(ZipFixture::pythonZip(path("a.zip"), ZipFixture::numberedEntries(2000)));
    dispatcher->archiveUnzip("run-1", path("a.zip"), path("out"));
    dispatcher->archiveUnzip("run-2", path("other.zip"), path("other"));

    // Read without a turn of the event loop: the refusal is delivered inside the second call,
    // while the first run is still busy.
    const auto refused = recorder->withUuid("run-2");
    QCOMPARE(refused.size(), 1);
    QCOMPARE(refused.first().first, QStringLiteral("archiveUnzipError"));
    QCOMPARE(refused.first().second, (QVariantMap{{"uuid", "run-2"}, {"code", 603},
                                                  {"file_path", path("other.zip")}, {"target_path", path("other")}}));

    const auto events = waitForEnd("run-1");
    QCOMPARE(events.last().first, QStringLiteral("archiveUnzipFinish"));
    QCOMPARE(events.last().second.value("file_path").toString(), path("a.zip"));
    QVERIFY(!QFileInfo::exists(path("other")));
}

void TestUnzip::busyUntilTheLastEventIsDelivered()
{
    // The first run has ended but its events still wait to be delivered: a
    // second request then is refused, and no event of the first goes out
    // under the second's uuid.
    QVERIFY(ZipFixture::pythonZip(path("a.zip"), ZipFixture::numberedEntries(60)));
    dispatcher->archiveUnzip("run-1", path("a.zip"), path("out"));
    // Blocks the test's own thread, so the loop cannot deliver the queued events though the run is
    // over. The dispatcher must count as busy until they are out, not just until the thread ends.
    QVERIFY(dispatcher->extractionThread().wait(60000)); // no event is delivered meanwhile
    dispatcher->archiveUnzip("run-2", path("a.zip"), path("out2"));
    QCOMPARE(recorder->replies.size(), 1);
    QCOMPARE(recorder->last().second.value("code").toInt(), 603);

    const auto first = waitForEnd("run-1");
    QCOMPARE(first.last().first, QStringLiteral("archiveUnzipFinish"));
    QCOMPARE(progressOf(first, 60), (QList<int>{0, 1, 51, 60}));
    QCOMPARE(recorder->withUuid("run-2").size(), 1);

    // Once the last event is out, the next request runs.
    QCOMPARE(unzip(path("a.zip"), path("out2"), "run-3").last().first, QStringLiteral("archiveUnzipFinish"));
}

void TestUnzip::destroyingTheDispatcherWaitsForTheRun()
{
    QVERIFY(ZipFixture::pythonZip(path("a.zip"), ZipFixture::numberedEntries(3000)));
    dispatcher->archiveUnzip("run-1", path("a.zip"), path("out"));
    recorder.reset();
    dispatcher.reset(); // aborts and waits; no event may reach a deleted dispatcher
    // How many files are there depends on how far the run came, so the number is compared with
    // itself 100 ms later: a worker still going after the destructor would add files.
    const int written = ZipFixture::tree(path("out/f")).size();
    QTest::qWait(100);
    QCOMPARE(ZipFixture::tree(path("out/f")).size(), written);
}

QTEST_MAIN(TestUnzip)
#include "tst_unzip.moc"
