// The copies that the program writes for the page and for the media it serves
// from disk: in the temporary folder only their owner may read them, and those
// that the program removes at its end do not outlive a crash past the next
// start, while everything else in the temporary folder stays.
#include "ProgramFixture.h"

#include <QtTest>

#include <QElapsedTimer>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ProgramFixture;

namespace {

// The permission bits of the file itself (a link is not followed); -1 when it
// cannot be examined.
int modeOf(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return int(status.st_mode & 07777);
}

uid_t ownerOf(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_uid : uid_t(-1);
}

// What a file made with the usual permissions gets here.
int usualFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return int(0666 & ~mask);
}

bool writeFile(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

QJsonObject copyItem(const QString& from, const QString& to, const QString& location, const QString& type)
{
    return {{"from", from}, {"to", to}, {"location", location}, {"type", type}};
}

// The copy of the media file that the page's request was sent to.
QString mediaCopyOf(const QJsonObject& report)
{
    return QUrl(report.value("media").toObject().value("url").toString()).toLocalFile();
}

QJsonObject copyAnswer(const QJsonObject& report, const QString& key)
{
    return report.value("copy").toObject().value("data").toObject().value(key).toObject();
}

QString tail(const ProgramRunner& runner)
{
    const QStringList lines = runner.logLines();
    return lines.mid(qMax(0, lines.size() - 12)).join(QLatin1Char('\n'));
}

// Starts the program again in the same folders and waits until its page
// runs: by then the start is done.
bool startAgain(ProgramRunner& runner, QProcess*& program)
{
    if (!runner.writeFile("scenario.json", QJsonDocument(QJsonObject{{"name", "idle"}}).toJson()))
        return false;
    program = runner.start();
    return !waitForReport(runner, "window").isEmpty();
}

// Kills the program as a crash would.
bool kill(ProgramRunner& runner, QProcess* program)
{
    return ::kill(pid_t(program->processId()), SIGKILL) == 0 && runner.waitForExit(program)
           && program->exitStatus() == QProcess::CrashExit;
}

bool killAndStartAgain(ProgramRunner& runner, QProcess*& program)
{
    return kill(runner, program) && startAgain(runner, program);
}

const QByteArray foreignContents("not ours");

// A file of the test wrapper, as packed into the content archive: written
// by hand or generated.
QByteArray wrapperFile(const QString& name)
{
    const QString written = QStringLiteral(QUORIN_SOURCE_DIR "/tests/program/wrapper/") + name;
    return fileContents(QFileInfo::exists(written) ? written : assetsDir() + "/" + name);
}

// The program's record of its temporary copies, in its data folder; empty
// when there is none.
QString recordOf(const ProgramRunner& runner)
{
    const QDir data(runner.dataHome() + "/Morthune/Quorin Tesvial");
    const QStringList records = data.entryList({"temporary-files-*.list"}, QDir::Files);
    return records.size() == 1 ? data.filePath(records.first()) : QString();
}

qint64 sizeOf(const QString& path)
{
    return path.isEmpty() ? 0 : QFileInfo(path).size();
}

// Starts the program on the "copies" scenario with `items`, and waits for
// the copies to be made.
QJsonObject startWithCopies(ProgramRunner& runner, QProcess*& program, const QJsonObject& items)
{
    if (!runner.writeFile("scenario.json", QJsonDocument(QJsonObject{{"name", "copies"}, {"items", items}}).toJson()))
        return {};
    program = runner.start();
    return waitForReport(runner, "copies");
}

// A record in the form that an earlier version of the program wrote: a line
// per path made ("+") or gone ("-"), percent-encoded.
QByteArray earlierRecordLine(char kind, const QString& path)
{
    return kind + QUrl::toPercentEncoding(path, "/") + '\n';
}

} // namespace

class tst_ContentCopies : public QObject
{
    Q_OBJECT

private slots:
    void copiesOfEachKind_data();
    void copiesOfEachKind();
    void leftoversAreOnlyOwnRegularFiles();
    void killedRunsRecordTakesNoOtherFile_data();
    void killedRunsRecordTakesNoOtherFile();
    void recordStaysSmallWhileCopiesComeAndGo();
    void largeRecordDelaysNoStart_data();
    void largeRecordDelaysNoStart();
    void mediumPlaysOnWhileThePageCopiesItsEntry_data();
    void mediumPlaysOnWhileThePageCopiesItsEntry();
};

void tst_ContentCopies::copiesOfEachKind_data()
{
    QTest::addColumn<bool>("folderMode");
    QTest::addColumn<QString>("media");

    // From the archive the media entry is copied under a fresh id; in folder
    // mode the wrapped media file is unwrapped into a copy of its own.
    QTest::newRow("archive") << false << "media/sound.wav";
    QTest::newRow("folder mode") << true << "media/wrapped.wav";
}

void tst_ContentCopies::copiesOfEachKind()
{
    QFETCH(bool, folderMode);
    QFETCH(QString, media);

    auto runner = folderMode ? prepareFolderMode({}) : prepare({});
    QVERIFY(runner);

    struct Kind
    {
        const char* key;
        const char* entry;   // of the test wrapper; a copy of type "temporary" is kept by its source
        const char* to;
        const char* location;
        const char* type;
        bool ownerOnly;      // in the temporary folder
        bool outlivesCrash;  // the page asked to keep it
    };
    const Kind kinds[] = {
        {"temporary", "present.txt", "copy-temporary.txt", "temporary", "temporary", true, false},
        {"normal", "scenarios-files.js", "copy-normal.txt", "temporary", "normal", true, true},
        {"local", "scenarios-zip.js", "copy-local.txt", "local", "normal", false, true},
        {"localTemporary", "scenarios-sound.js", "copy-local-temporary.txt", "local", "temporary", false, false},
    };
    // Protected content out of the archive; in folder mode the same files on disk.
    const QString wrapperRoot =
        folderMode ? runner->programDir() + "/wrapper/wrapper/" : QStringLiteral("/wrapper/wrapper/");
    QJsonObject items;
    for (const Kind& kind : kinds)
        items.insert(kind.key, copyItem(wrapperRoot + kind.entry, kind.to, kind.location, kind.type));
    QVERIFY(runner->writeFile("scenario.json",
                              QJsonDocument(QJsonObject{{"name", "copies"}, {"media", media}, {"items", items}})
                                  .toJson()));

    QProcess* program = runner->start();
    const QJsonObject copies = waitForReport(*runner, "copies");
    QVERIFY2(!copies.isEmpty(), qPrintable(tail(*runner)));

    const QString mediaCopy = mediaCopyOf(copies);
    QVERIFY2(mediaCopy.startsWith(runner->tempDir() + "/"), qPrintable(mediaCopy));
    QStringList gone{mediaCopy};
    QMap<QString, QByteArray> kept;
    QCOMPARE(modeOf(mediaCopy), 0600);
    for (const Kind& kind : kinds) {
        const QJsonObject answer = copyAnswer(copies, kind.key);
        QCOMPARE(answer.value("code").toInt(-1), 0);
        const QString path = answer.value("filepath").toString();
        QCOMPARE(fileContents(path), wrapperFile(kind.entry));
        QVERIFY2(modeOf(path) == (kind.ownerOnly ? 0600 : usualFileMode()),
                 qPrintable(QStringLiteral("%1: mode %2").arg(kind.key).arg(modeOf(path), 0, 8)));
        if (kind.outlivesCrash)
            kept.insert(path, wrapperFile(kind.entry));
        else
            gone.append(path);
    }

    // Files of other programs in the temporary folder, named as our copies
    // are: a bare id, and the pattern of an unwrapped media file.
    const QDir temp(runner->tempDir());
    const QStringList foreign{"0b6f3c52-5c1e-4d0a-9d43-7f2c8e1a9b10", "Xy12Ab-wrapped.wav", "Qz34Cd-sound.wav"};
    for (const QString& name : foreign)
        QVERIFY(writeFile(temp.filePath(name), foreignContents));

    // A later start while the program runs only hands its arguments over:
    // the running program's copies stay.
    QProcess* later = runner->start({"--open-uri=quorin:later"});
    QVERIFY(runner->waitForExit(later));
    QCOMPARE(later->exitCode(), 0);
    QCOMPARE(program->state(), QProcess::Running);
    for (const QString& path : gone + kept.keys())
        QVERIFY2(QFile::exists(path), qPrintable(path));

    QVERIFY2(killAndStartAgain(*runner, program), qPrintable(tail(*runner)));

    // What the killed run would have removed at its end is gone; the rest stays.
    for (const QString& path : gone)
        QVERIFY2(!QFile::exists(path), qPrintable(path));
    QVERIFY(!runner->waitForLogLine(QStringLiteral("Removed %1 temporary copies left by an earlier run")
                                        .arg(gone.size()))
                 .isEmpty());
    for (auto it = kept.cbegin(); it != kept.cend(); ++it)
        QCOMPARE(fileContents(it.key()), it.value());
    for (const QString& name : foreign)
        QCOMPARE(fileContents(temp.filePath(name)), foreignContents);
}

void tst_ContentCopies::leftoversAreOnlyOwnRegularFiles()
{
    auto runner = prepare({});
    QVERIFY(runner);
    // Each copy of type "temporary" from its own entry: they are kept by source.
    const QMap<QString, QString> entries{{"own.txt", "present.txt"},
                                         {"link.txt", "harness.js"},
                                         {"folder.txt", "scenarios-files.js"},
                                         {"other-user.txt", "scenarios-zip.js"},
                                         {"sub/through-link.txt", "scenarios-sound.js"}};
    const QStringList names = entries.keys();
    QJsonObject items;
    for (const QString& name : names)
        items.insert(name, copyItem("/wrapper/wrapper/" + entries.value(name), name, "temporary", "temporary"));
    QVERIFY(runner->writeFile("scenario.json", QJsonDocument(QJsonObject{{"name", "copies"}, {"items", items}}).toJson()));
    QProcess* program = runner->start();
    const QJsonObject copies = waitForReport(*runner, "copies");
    QVERIFY2(!copies.isEmpty(), qPrintable(tail(*runner)));
    for (const QString& name : names) {
        QCOMPARE(copyAnswer(copies, name).value("code").toInt(-1), 0);
        QCOMPARE(copyAnswer(copies, name).value("filepath").toString(), QDir(runner->tempDir()).filePath(name));
    }

    // The program's copies are made into what it must not remove: a link to
    // a file, a folder, a file of another user, a file reached through a
    // linked folder. Only "own.txt" stays the program's own regular file.
    QDir temp(runner->tempDir());
    QVERIFY(writeFile(temp.filePath("link-target.txt"), foreignContents));
    QVERIFY(QFile::remove(temp.filePath("link.txt")));
    QVERIFY(QFile::link(temp.filePath("link-target.txt"), temp.filePath("link.txt")));
    QVERIFY(QFile::remove(temp.filePath("folder.txt")));
    QVERIFY(writeFile(temp.filePath("folder.txt/inside.txt"), foreignContents));
    const bool root = ::geteuid() == 0;
    if (root)
        QCOMPARE(::chown(QFile::encodeName(temp.filePath("other-user.txt")).constData(), 65534, 65534), 0);
    QVERIFY(temp.rename("sub", "real-sub"));
    QVERIFY(QFile::link(temp.filePath("real-sub"), temp.filePath("sub")));

    QVERIFY2(killAndStartAgain(*runner, program), qPrintable(tail(*runner)));

    QVERIFY(!QFile::exists(temp.filePath("own.txt")));
    QVERIFY(QFileInfo(temp.filePath("link.txt")).isSymLink());
    QCOMPARE(fileContents(temp.filePath("link-target.txt")), foreignContents);
    QCOMPARE(fileContents(temp.filePath("folder.txt/inside.txt")), foreignContents);
    if (root) {
        QCOMPARE(ownerOf(temp.filePath("other-user.txt")), uid_t(65534));
        QCOMPARE(fileContents(temp.filePath("other-user.txt")), wrapperFile("scenarios-zip.js"));
    }
    QVERIFY(QFileInfo(temp.filePath("sub")).isSymLink());
    QCOMPARE(fileContents(temp.filePath("real-sub/through-link.txt")), wrapperFile("scenarios-sound.js"));
}

void tst_ContentCopies::killedRunsRecordTakesNoOtherFile_data()
{
    QTest::addColumn<QString>("change");   // what happens between the killed run and the next start

    // The copy is gone (a restart clears the temporary folder) and the user
    // saves a file of their own at its name.
    QTest::newRow("copy replaced by the user's file") << "replaced";
    // The record names files elsewhere: a document of the user, the program's
    // own content archive.
    QTest::newRow("record names files elsewhere") << "elsewhere";
}

void tst_ContentCopies::killedRunsRecordTakesNoOtherFile()
{
    QFETCH(QString, change);
    auto runner = prepare({});
    QVERIFY(runner);
    QProcess* program = nullptr;
    const QJsonObject copies = startWithCopies(
        *runner, program, {{"report", copyItem("/wrapper/wrapper/present.txt", "report.txt", "temporary", "temporary")}});
    QVERIFY2(!copies.isEmpty(), qPrintable(tail(*runner)));
    const QString copy = copyAnswer(copies, "report").value("filepath").toString();
    QCOMPARE(copy, QDir(runner->tempDir()).filePath("report.txt"));
    QVERIFY(kill(*runner, program));

    const QByteArray usersOwn("the user's own report");
    const QString document = runner->environment().value("HOME") + "/document.txt";
    const QString archive = runner->programDir() + "/data.bin";
    const QByteArray archiveBytes = fileContents(archive);
    QMap<QString, QByteArray> staying;
    if (change == "replaced") {
        QVERIFY(QFile::remove(copy));
        QVERIFY(writeFile(copy, usersOwn));
        staying.insert(copy, usersOwn);
    } else {
        QVERIFY(writeFile(document, usersOwn));
        const QString record = recordOf(*runner);
        QVERIFY(!record.isEmpty());
        QFile file(record);
        QVERIFY(file.open(QIODevice::Append));
        file.write(earlierRecordLine('+', document) + earlierRecordLine('+', archive));
        file.close();
        staying.insert(document, usersOwn);
        staying.insert(archive, archiveBytes);
    }

    QVERIFY2(startAgain(*runner, program), qPrintable(tail(*runner)));
    for (auto it = staying.cbegin(); it != staying.cend(); ++it)
        QVERIFY2(fileContents(it.key()) == it.value(), qPrintable(it.key()));
    // The killed run's own copy, where it still stands, is gone.
    if (change == "elsewhere")
        QVERIFY(!QFileInfo::exists(copy));
}

void tst_ContentCopies::recordStaysSmallWhileCopiesComeAndGo()
{
    // One copy lives while thousands of others replace each other (one
    // source, so each gives up the one before).
    auto runner = prepare({});
    QVERIFY(runner);
    constexpr int Replacing = 3000;
    QJsonObject items{{"keep", copyItem("/wrapper/wrapper/present.txt", "keep.txt", "temporary", "temporary")}};
    for (int i = 0; i < Replacing; ++i) {
        const QString name = QStringLiteral("r-%1").arg(i, 5, 10, QLatin1Char('0'));
        items.insert(name, copyItem("/wrapper/wrapper/harness.js", name + ".js", "temporary", "temporary"));
    }
    QProcess* program = nullptr;
    const QJsonObject copies = startWithCopies(*runner, program, items);
    QVERIFY2(!copies.isEmpty(), qPrintable(tail(*runner)));
    QCOMPARE(copyAnswer(copies, "r-02999").value("code").toInt(-1), 0);
    const QDir temp(runner->tempDir());
    QVERIFY(temp.exists("keep.txt"));
    QVERIFY(temp.exists("r-02999.js"));
    QVERIFY(!temp.exists("r-02998.js"));

    // Two copies live: the record names those, not the thousands made.
    const qint64 size = sizeOf(recordOf(*runner));
    QVERIFY2(size > 0 && size < 16384, qPrintable(QString::number(size)));

    // And it still serves its end: after a crash both copies go at the next start.
    QVERIFY2(killAndStartAgain(*runner, program), qPrintable(tail(*runner)));
    QVERIFY(!temp.exists("keep.txt"));
    QVERIFY(!temp.exists("r-02999.js"));
    QVERIFY(!runner->waitForLogLine("Removed 2 temporary copies left by an earlier run").isEmpty());
}

void tst_ContentCopies::largeRecordDelaysNoStart_data()
{
    QTest::addColumn<QString>("kind");

    // 100,000 paths made, then each gone, in the reverse order.
    QTest::newRow("gone in reverse order") << "reverse";
    // Hundreds of MB of paths made.
    QTest::newRow("absurdly large") << "absurd";
}

void tst_ContentCopies::largeRecordDelaysNoStart()
{
    QFETCH(QString, kind);
    auto runner = prepare({});
    QVERIFY(runner);
    // A first run leaves its record, which is then made large.
    QProcess* program = nullptr;
    QVERIFY(!startWithCopies(*runner, program,
                             {{"one", copyItem("/wrapper/wrapper/present.txt", "one.txt", "temporary", "temporary")}})
                 .isEmpty());
    QVERIFY(kill(*runner, program));
    const QString record = recordOf(*runner);
    QVERIFY(!record.isEmpty());
    const QString planted = runner->tempDir() + "/planted";
    QVERIFY(writeFile(planted, foreignContents));
    {
        QFile file(record);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        if (kind == "reverse") {
            constexpr int Paths = 100000;
            const auto path = [&runner](int i) { return QStringLiteral("%1/gone-%2").arg(runner->tempDir()).arg(i); };
            QByteArray lines;
            for (int i = 0; i < Paths; ++i)
                lines += earlierRecordLine('+', path(i));
            for (int i = Paths - 1; i >= 0; --i)
                lines += earlierRecordLine('-', path(i));
            QVERIFY(file.write(lines) == lines.size());
        } else {
            const QByteArray block = earlierRecordLine('+', planted).repeated(1 << 16);
            while (file.size() < 200 * 1024 * 1024)
                QVERIFY(file.write(block) == block.size());
        }
    }

    // A start takes a few seconds here (more under a sanitizer); reading
    // the record used to take minutes.
    QElapsedTimer started;
    started.start();
    QVERIFY2(startAgain(*runner, program), qPrintable(tail(*runner)));
    const qint64 elapsed = started.elapsed();
    QVERIFY2(elapsed < 45000, qPrintable(QString::number(elapsed)));
    // The record is set right, and a file merely named in it stays.
    QVERIFY2(sizeOf(recordOf(*runner)) < 16384, qPrintable(QString::number(sizeOf(recordOf(*runner)))));
    QCOMPARE(fileContents(planted), foreignContents);
}

void tst_ContentCopies::mediumPlaysOnWhileThePageCopiesItsEntry_data()
{
    QTest::addColumn<QString>("copied");   // the entry that the page copies while the medium plays

    QTest::newRow("the medium's entry") << "media/song.wav";
    QTest::newRow("another entry") << "present.txt";
}

void tst_ContentCopies::mediumPlaysOnWhileThePageCopiesItsEntry()
{
    QFETCH(QString, copied);
    constexpr int Seeks = 30;
    auto runner = prepare({{"name", "mediaWhileCopied"},
                           {"media", "media/song.wav"},
                           {"item", copyItem("/wrapper/wrapper/" + copied, "mine.wav", "temporary", "temporary")},
                           {"seeks", Seeks},
                           {"seekWaitMs", 5000}});
    QVERIFY(runner);
    runner->start();
    const QJsonObject played = waitForReport(*runner, "mediaWhileCopied", 300000);
    QVERIFY2(!played.isEmpty(), qPrintable(tail(*runner)));
    QVERIFY2(played.value("duration").toDouble() > 50, qPrintable(QJsonDocument(played).toJson()));

    const QJsonObject copy = copyAnswer(played, "mine");
    QCOMPARE(copy.value("code").toInt(-1), 0);
    QCOMPARE(fileContents(copy.value("filepath").toString()), wrapperFile(copied));
    // Every seek of the medium finishes, and the entry is still served from
    // the medium's own copy with the archive's bytes.
    QCOMPARE(played.value("finished").toInt(), Seeks);
    const QJsonObject first = played.value("first").toObject();
    const QJsonObject again = played.value("again").toObject();
    const QString mediaCopy = QUrl(first.value("url").toString()).toLocalFile();
    QVERIFY2(mediaCopy.startsWith(runner->tempDir() + "/"), qPrintable(mediaCopy));
    QCOMPARE(again.value("url").toString(), first.value("url").toString());
    QVERIFY(mediaCopy != copy.value("filepath").toString());
    const QByteArray song = wrapperFile("media/song.wav");
    QCOMPARE(again.value("size").toInt(), song.size());
    QCOMPARE(fileContents(mediaCopy), song);
}

QTEST_MAIN(tst_ContentCopies)
#include "tst_contentcopies.moc"
