// The copies that the program writes for the page and for the media it serves
// from disk: in the temporary folder only their owner may read them, and those
// that the program removes at its end do not outlive a crash past the next
// start, while everything else in the temporary folder stays.
#include "ProgramFixture.h"

#include <QtTest>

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

// Kills the program as a crash would, then starts it again in the same
// folders and waits until its page runs: by then the start is done.
bool killAndStartAgain(ProgramRunner& runner, QProcess*& program)
{
    if (::kill(pid_t(program->processId()), SIGKILL) != 0 || !runner.waitForExit(program)
        || program->exitStatus() != QProcess::CrashExit)
        return false;
    if (!runner.writeFile("scenario.json", QJsonDocument(QJsonObject{{"name", "idle"}}).toJson()))
        return false;
    program = runner.start();
    return !waitForReport(runner, "window").isEmpty();
}

const QByteArray foreignContents("not ours");

// A file of the test wrapper, as packed into the content archive.
QByteArray wrapperFile(const QString& name)
{
    return fileContents(QStringLiteral(QUORIN_SOURCE_DIR "/tests/program/wrapper/") + name);
}

} // namespace

class tst_ContentCopies : public QObject
{
    Q_OBJECT

private slots:
    void copiesOfEachKind_data();
    void copiesOfEachKind();
    void leftoversAreOnlyOwnRegularFiles();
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

QTEST_MAIN(tst_ContentCopies)
#include "tst_contentcopies.moc"
