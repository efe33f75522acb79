// The record of a run's temporary files, and what the next run removes of
// what a killed run left named in it: its own regular files, still the files
// it made, inside the folders it makes them in; nothing else.
#include "support/FileSizeLimit.h"
#include "support/TestFiles.h"
#include "platform/Platform.h"
#include "shell/TemporaryFileRecord.h"

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using TestFiles::readFile;
using TestFiles::writeFile;

// Writes a file, as the program makes a copy, and gives its identity.
Platform::FileIdentity make(const QString& path, const QByteArray& contents = "copy")
{
    return writeFile(path, contents) ? Platform::fileIdentity(path) : Platform::FileIdentity();
}

} // namespace

class tst_TemporaryFileRecord : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void leftoverOfAKilledRun_data();
    void leftoverOfAKilledRun();
    void onlyInsideItsFolders_data();
    void onlyInsideItsFolders();
    void recordFollowsTheFilesOfTheRun();
    void recordStaysAsSmallAsTheLiveFiles();
    void earlierLeftoversWaitForTheirRemoval();
    void nameWithALineBreakIsOnePath();
    void entryCutShortByACrashNamesNothing();
    void recordNotOfThisFormRemovesNothing_data();
    void recordNotOfThisFormRemovesNothing();
    void absurdlyLargeRecordIsReadInPart();
    void recordThatCannotBeWrittenRefusesTheFile();
    void fullDiskLosesNoName();
    void ownerOnlyFileIsNewAndPrivate();

private:
    TemporaryFileRecord* record(std::unique_ptr<TemporaryFileRecord>& holder) const
    {
        holder = std::make_unique<TemporaryFileRecord>(m_recordPath, QStringList{m_temp});
        return holder.get();
    }
    int removeLeftovers() const { return TemporaryFileRecord(m_recordPath, {m_temp}).removeLeftovers(); }
    bool add(const QString& path, const Platform::FileIdentity& identity) const
    {
        return TemporaryFileRecord(m_recordPath, {m_temp}).add(path, identity);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_recordPath;
    QString m_temp;
};

void tst_TemporaryFileRecord::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_recordPath = m_dir->filePath("data/temporary-files.list");
    m_temp = m_dir->filePath("tmp");
    QVERIFY(QDir().mkpath(m_temp));
}

void tst_TemporaryFileRecord::leftoverOfAKilledRun_data()
{
    QTest::addColumn<QString>("made");   // what stands at the recorded path when the next run starts
    QTest::addColumn<bool>("removed");

    QTest::newRow("own regular file") << "file" << true;
    // Killed while the copy's data went in: known by its time of making.
    QTest::newRow("own file, written after it was named") << "written" << true;
    QTest::newRow("link to an own file") << "link" << false;
    QTest::newRow("folder") << "folder" << false;
    QTest::newRow("file of another user") << "otherUser" << false;
    QTest::newRow("own file through a linked folder") << "throughLink" << false;
    QTest::newRow("nothing") << "missing" << false;
    // The copy went (a restart cleared the folder) and the user saved a file
    // of their own at its name; it may well get the copy's file number.
    QTest::newRow("the user's file at the name") << "usersFile" << false;
    QTest::newRow("the user's file renamed over it") << "renamedOver" << false;
}

void tst_TemporaryFileRecord::leftoverOfAKilledRun()
{
    QFETCH(QString, made);
    QFETCH(bool, removed);
    const QDir temp(m_temp);
    const QString path = temp.filePath("sub/copy");
    {
        // The killed run: its record stays as it was.
        std::unique_ptr<TemporaryFileRecord> killed;
        QVERIFY(record(killed)->add(path, make(path)));
    }

    const QString target = temp.filePath("target");
    QVERIFY(writeFile(target, "not a copy"));
    if (made == "written") {
        if (Platform::fileIdentity(path).bornNs == 0)
            QSKIP("this file system keeps no time of making: such a copy stays");
        QVERIFY(writeFile(path, "complete copy"));
    } else if (made == "link") {
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::link(target, path));
    } else if (made == "folder") {
        QVERIFY(QFile::remove(path));
        QVERIFY(writeFile(path + "/inside", "inside"));
    } else if (made == "otherUser") {
        if (::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    } else if (made == "throughLink") {
        QVERIFY(QDir(m_temp).rename("sub", "real-sub"));
        QVERIFY(QFile::link(temp.filePath("real-sub"), temp.filePath("sub")));
    } else if (made == "missing") {
        QVERIFY(QFile::remove(path));
    } else if (made == "usersFile") {
        QVERIFY(QFile::remove(path));
        QVERIFY(writeFile(path, "the user's own"));
    } else if (made == "renamedOver") {
        QVERIFY(writeFile(temp.filePath("draft"), "the user's own"));
        QVERIFY(::rename(QFile::encodeName(temp.filePath("draft")).constData(), QFile::encodeName(path).constData()) == 0);
    }

    QCOMPARE(removeLeftovers(), removed ? 1 : 0);
    QCOMPARE(QFileInfo::exists(path), !removed && made != "missing");
    QCOMPARE(readFile(target), QByteArray("not a copy"));
    if (made == "folder")
        QCOMPARE(readFile(path + "/inside"), QByteArray("inside"));
    if (made == "throughLink")
        QCOMPARE(readFile(temp.filePath("real-sub/copy")), QByteArray("copy"));
    if (made == "usersFile" || made == "renamedOver")
        QCOMPARE(readFile(path), QByteArray("the user's own"));
    // Whatever was named is out of the record: a third run removes nothing.
    QVERIFY(!QFile::exists(m_recordPath));
    QCOMPARE(removeLeftovers(), 0);
}

void tst_TemporaryFileRecord::onlyInsideItsFolders_data()
{
    QTest::addColumn<QString>("name");   // below the test's folder, beside the record's folder "tmp"

    QTest::newRow("a document elsewhere") << "home/document.txt";
    QTest::newRow("the program's content archive") << "program/data.bin";
    QTest::newRow("out of the folder by ..") << "tmp/../home/notes.txt";
    QTest::newRow("a folder that only starts alike") << "tmp-other/file";
}

void tst_TemporaryFileRecord::onlyInsideItsFolders()
{
    // Named with its true identity, as a damaged or planted record might:
    // outside the folders the files are made in, nothing is removed.
    QFETCH(QString, name);
    const QString path = m_dir->path() + "/" + name;
    QVERIFY(add(path, make(path, "precious")));
    QCOMPARE(removeLeftovers(), 0);
    QCOMPARE(readFile(path), QByteArray("precious"));
}

void tst_TemporaryFileRecord::recordFollowsTheFilesOfTheRun()
{
    const QString given = m_temp + "/given-up";
    const QString twice = m_temp + "/made-twice";
    {
        std::unique_ptr<TemporaryFileRecord> holder;
        TemporaryFileRecord* run = record(holder);
        const Platform::FileIdentity givenUp = make(given);
        QVERIFY(run->add(given, givenUp));
        QVERIFY(QFile::remove(given));
        run->remove(given, givenUp);
        QVERIFY2(!QFile::exists(m_recordPath), "a run with no files leaves no record");

        // Made anew before the earlier file at the same place is given up:
        // giving that up leaves the new one named.
        const Platform::FileIdentity first = make(twice);
        QVERIFY(run->add(twice, first));
        QVERIFY(QFile::remove(twice));
        QVERIFY(run->add(twice, make(twice)));
        run->remove(twice, first);
    }
    QCOMPARE(removeLeftovers(), 1);
    QVERIFY(!QFile::exists(twice));
}

void tst_TemporaryFileRecord::recordStaysAsSmallAsTheLiveFiles()
{
    // One file lives while thousands of others are made and given up.
    const QString kept = m_temp + "/kept";
    std::unique_ptr<TemporaryFileRecord> holder;
    TemporaryFileRecord* run = record(holder);
    QVERIFY(run->add(kept, make(kept)));
    const qint64 one = QFileInfo(m_recordPath).size();
    const QString passing = m_temp + "/passing";
    for (int i = 0; i < 10000; ++i) {
        const Platform::FileIdentity made = make(passing);
        QVERIFY(run->add(passing, made));
        QVERIFY(run->add(passing, make(passing, "complete")));
        QVERIFY(QFile::remove(passing));
        run->remove(passing, made);
    }
    const qint64 size = QFileInfo(m_recordPath).size();
    QVERIFY2(size < 100 * one, qPrintable(QStringLiteral("%1 bytes, one file %2").arg(size).arg(one)));

    // It still names the file that lives, and only that.
    holder.reset();
    QVERIFY(writeFile(passing, "the user's"));
    QCOMPARE(removeLeftovers(), 1);
    QVERIFY(!QFile::exists(kept));
    QCOMPARE(readFile(passing), QByteArray("the user's"));
}

void tst_TemporaryFileRecord::earlierLeftoversWaitForTheirRemoval()
{
    const QString left = m_temp + "/left";
    const QString current = m_temp + "/current";
    QVERIFY(add(left, make(left)));
    {
        // A run that records before removing what was left keeps it named.
        std::unique_ptr<TemporaryFileRecord> holder;
        TemporaryFileRecord* run = record(holder);
        const Platform::FileIdentity made = make(current);
        QVERIFY(run->add(current, made));
        run->remove(current, made);
        QVERIFY(QFile::exists(left));
    }
    QCOMPARE(removeLeftovers(), 1);
    QVERIFY(!QFile::exists(left));
    QVERIFY(QFile::exists(current));
}

void tst_TemporaryFileRecord::nameWithALineBreakIsOnePath()
{
    // A name that a page chose may hold a line break or a space; the line
    // after it must not become a path of its own.
    const QString other = m_temp + "/other";
    const QString odd = m_temp + "/odd\n+ " + other;
    QVERIFY(writeFile(other, "keep"));
    QVERIFY(add(odd, make(odd)));
    QCOMPARE(removeLeftovers(), 1);
    QVERIFY(!QFile::exists(odd));
    QCOMPARE(readFile(other), QByteArray("keep"));
}

void tst_TemporaryFileRecord::entryCutShortByACrashNamesNothing()
{
    // The run was killed while it wrote the entry of "own-cut": what reached
    // the record names a file that the run never made.
    const QString own = m_temp + "/own";
    QVERIFY(add(own + "-cut", make(own + "-cut")));
    QVERIFY(QFile::rename(own + "-cut", own));
    QFile record(m_recordPath);
    QVERIFY(record.resize(record.size() - qint64(strlen("-cut\n"))));
    QCOMPARE(removeLeftovers(), 0);
    QCOMPARE(readFile(own), QByteArray("copy"));
}

void tst_TemporaryFileRecord::recordNotOfThisFormRemovesNothing_data()
{
    QTest::addColumn<QByteArray>("text");   // the record; "@" stands for the folder of the files

    // As an earlier version wrote it: names without identities.
    QTest::newRow("earlier form") << QByteArray("+@/own\n+@/other\n-@/other\n");
    QTest::newRow("damaged heading") << QByteArray("temporary-fil") + '\0' + "es 2\n+ 1 2 3 4 5 @/own\n";
    QTest::newRow("binary") << QByteArray("\x7f\x45\x4c\x46\x02\x01\x01\x00\n\xff\xfe\n");
}

void tst_TemporaryFileRecord::recordNotOfThisFormRemovesNothing()
{
    QFETCH(QByteArray, text);
    const QString own = m_temp + "/own";
    QVERIFY(writeFile(own, "a file"));
    QVERIFY(writeFile(m_recordPath, text.replace("@", QFile::encodeName(m_temp))));
    QCOMPARE(removeLeftovers(), 0);
    QCOMPARE(readFile(own), QByteArray("a file"));
    // Set right: the record is written anew for what the run makes.
    QVERIFY(!QFile::exists(m_recordPath));
    const QString made = m_temp + "/made";
    QVERIFY(add(made, make(made)));
    QCOMPARE(removeLeftovers(), 1);
    QVERIFY(!QFile::exists(made));
}

void tst_TemporaryFileRecord::absurdlyLargeRecordIsReadInPart()
{
    // A record of ours with a copy named at its start, then hundreds of MB
    // (a sparse file: no disk is used). Only its start is read, and the
    // removal sets it right.
    const QString copy = m_temp + "/copy";
    QVERIFY(add(copy, make(copy)));
    const QString beyond = m_temp + "/beyond";
    {
        QFile file(m_recordPath);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.resize(512 * 1024 * 1024));
        QVERIFY(file.seek(file.size() - 1024));
        QVERIFY(file.write("\n+ 1 2 3 4 5 " + QFile::encodeName(beyond) + "\n") > 0);
    }
    QVERIFY(writeFile(beyond, "not read"));

    TemporaryFileRecord next(m_recordPath, {m_temp});
    QCOMPARE(next.removeLeftovers(), 1);
    QVERIFY(!QFile::exists(copy));
    QCOMPARE(readFile(beyond), QByteArray("not read"));
    QVERIFY(!QFile::exists(m_recordPath));
}

void tst_TemporaryFileRecord::recordThatCannotBeWrittenRefusesTheFile()
{
    // The record's folder is a file: nothing can be written there.
    QVERIFY(writeFile(m_dir->filePath("blocked"), "x"));
    TemporaryFileRecord run(m_dir->filePath("blocked/record.list"), {m_temp});
    const QString copy = m_temp + "/copy";
    QVERIFY(!run.add(copy, make(copy)));
    // Nor is a file of unknown identity named.
    std::unique_ptr<TemporaryFileRecord> holder;
    QVERIFY(!record(holder)->add(copy, Platform::FileIdentity()));
}

void tst_TemporaryFileRecord::fullDiskLosesNoName()
{
    std::unique_ptr<TemporaryFileRecord> holder;
    TemporaryFileRecord* run = record(holder);
    const QString first = m_temp + "/first";
    const QString second = m_temp + "/second";
    const QString refused = m_temp + "/refused";
    const QString third = m_temp + "/third";
    QVERIFY(run->add(first, make(first)));
    const Platform::FileIdentity secondMade = make(second);
    QVERIFY(run->add(second, secondMade));
    {
        // The disk fills up in the middle of the next line.
        const FileSizeLimit limit(rlim_t(QFileInfo(m_recordPath).size() + 10));
        QVERIFY(limit.isSet());
        QVERIFY(!run->add(refused, make(refused)));
        QVERIFY(QFile::remove(second));
        run->remove(second, secondMade);
    }
    // Room again: what follows is named as it should be.
    QVERIFY(run->add(third, make(third)));
    holder.reset();

    QCOMPARE(removeLeftovers(), 2);
    QVERIFY(!QFile::exists(first));
    QVERIFY(!QFile::exists(third));
    QCOMPARE(readFile(refused), QByteArray("copy"));
}

void tst_TemporaryFileRecord::ownerOnlyFileIsNewAndPrivate()
{
    const QString path = m_temp + "/private";
    QVERIFY(Platform::createOwnerOnlyFile(path));
    struct stat status {};
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &status), 0);
    QCOMPARE(int(status.st_mode & 07777), 0600);
    QCOMPARE(status.st_size, off_t(0));

    // Never over what stands there, a link included.
    QVERIFY(!Platform::createOwnerOnlyFile(path));
    QVERIFY(QFile::link(m_temp + "/nowhere", m_temp + "/link"));
    QVERIFY(!Platform::createOwnerOnlyFile(m_temp + "/link"));
    QVERIFY(!QFile::exists(m_temp + "/nowhere"));
}

QTEST_GUILESS_MAIN(tst_TemporaryFileRecord)
#include "tst_temporaryfilerecord.moc"
