// The record of a run's temporary files, and what the next run removes of
// what a killed run left named in it: its own regular files, nothing else.
#include "support/TestFiles.h"
#include "platform/Platform.h"
#include "shell/TemporaryFileRecord.h"

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using TestFiles::readFile;
using TestFiles::writeFile;

} // namespace

class tst_TemporaryFileRecord : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void leftoverOfAKilledRun_data();
    void leftoverOfAKilledRun();
    void recordFollowsTheFilesOfTheRun();
    void earlierLeftoversWaitForTheirRemoval();
    void nameWithALineBreakIsOnePath();
    void entryCutShortByACrashNamesNothing();
    void recordThatCannotBeWrittenRefusesTheFile();
    void ownerOnlyFileIsNewAndPrivate();

private:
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
    QTest::newRow("link to an own file") << "link" << false;
    QTest::newRow("folder") << "folder" << false;
    QTest::newRow("file of another user") << "otherUser" << false;
    QTest::newRow("own file through a linked folder") << "throughLink" << false;
    QTest::newRow("nothing") << "missing" << false;
}

void tst_TemporaryFileRecord::leftoverOfAKilledRun()
{
    QFETCH(QString, made);
    QFETCH(bool, removed);
    const QDir temp(m_temp);
    const QString path = temp.filePath("sub/copy");
    QVERIFY(writeFile(path, "copy"));
    {
        // The killed run: its record stays as it was.
        TemporaryFileRecord killed(m_recordPath);
        QVERIFY(killed.add(path));
    }

    const QString target = temp.filePath("target");
    QVERIFY(writeFile(target, "not a copy"));
    if (made == "link") {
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
    }

    TemporaryFileRecord next(m_recordPath);
    QCOMPARE(next.removeLeftovers(), removed ? 1 : 0);
    QCOMPARE(QFileInfo::exists(path), !removed && made != "missing");
    QCOMPARE(readFile(target), QByteArray("not a copy"));
    if (made == "folder")
        QCOMPARE(readFile(path + "/inside"), QByteArray("inside"));
    if (made == "throughLink")
        QCOMPARE(readFile(temp.filePath("real-sub/copy")), QByteArray("copy"));
    // Whatever was named is out of the record: a third run removes nothing.
    QVERIFY(!QFile::exists(m_recordPath));
    QCOMPARE(TemporaryFileRecord(m_recordPath).removeLeftovers(), 0);
}

void tst_TemporaryFileRecord::recordFollowsTheFilesOfTheRun()
{
    const QString given = m_temp + "/given-up";
    const QString twice = m_temp + "/made-twice";
    {
        TemporaryFileRecord run(m_recordPath);
        QVERIFY(run.add(given));
        QVERIFY(writeFile(given, "x"));
        QVERIFY(QFile::remove(given));
        run.remove(given);
        QVERIFY2(!QFile::exists(m_recordPath), "a run with no files leaves no record");

        // Made anew before the earlier file at the same place is given up:
        // giving that up takes one of the two out, the new one stays named.
        QVERIFY(run.add(twice));
        QVERIFY(run.add(twice));
        run.remove(twice);
        QVERIFY(writeFile(twice, "x"));
    }
    QCOMPARE(TemporaryFileRecord(m_recordPath).removeLeftovers(), 1);
    QVERIFY(!QFile::exists(twice));
}

void tst_TemporaryFileRecord::earlierLeftoversWaitForTheirRemoval()
{
    const QString left = m_temp + "/left";
    const QString current = m_temp + "/current";
    QVERIFY(writeFile(left, "x"));
    QVERIFY(writeFile(current, "x"));
    QVERIFY(TemporaryFileRecord(m_recordPath).add(left));
    {
        // A run that records before removing what was left keeps it named.
        TemporaryFileRecord run(m_recordPath);
        QVERIFY(run.add(current));
        run.remove(current);
        QVERIFY(QFile::exists(left));
    }
    QCOMPARE(TemporaryFileRecord(m_recordPath).removeLeftovers(), 1);
    QVERIFY(!QFile::exists(left));
    QVERIFY(QFile::exists(current));
}

void tst_TemporaryFileRecord::nameWithALineBreakIsOnePath()
{
    // A name that a page chose may hold a line break; the line after it
    // must not become a path of its own.
    const QString other = m_temp + "/other";
    const QString odd = m_temp + "/odd\n" + other;
    QVERIFY(writeFile(other, "keep"));
    QVERIFY(QDir().mkpath(m_temp + "/odd\n" + m_temp));
    QVERIFY(writeFile(odd, "x"));
    QVERIFY(TemporaryFileRecord(m_recordPath).add(odd));
    QCOMPARE(TemporaryFileRecord(m_recordPath).removeLeftovers(), 1);
    QVERIFY(!QFile::exists(odd));
    QCOMPARE(readFile(other), QByteArray("keep"));
}

void tst_TemporaryFileRecord::entryCutShortByACrashNamesNothing()
{
    // The run was killed while it wrote the entry of "own-cut": what reached
    // the record names a file that the run never made.
    const QString own = m_temp + "/own";
    QVERIFY(writeFile(own, "keep"));
    QVERIFY(TemporaryFileRecord(m_recordPath).add(own + "-cut"));
    QFile record(m_recordPath);
    QVERIFY(record.resize(record.size() - qint64(strlen("-cut\n"))));
    QCOMPARE(TemporaryFileRecord(m_recordPath).removeLeftovers(), 0);
    QCOMPARE(readFile(own), QByteArray("keep"));
}

void tst_TemporaryFileRecord::recordThatCannotBeWrittenRefusesTheFile()
{
    // The record's folder is a file: nothing can be written there.
    QVERIFY(writeFile(m_dir->filePath("blocked"), "x"));
    TemporaryFileRecord run(m_dir->filePath("blocked/record.list"));
    QVERIFY(!run.add(m_temp + "/copy"));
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
