// The dispatcher's content file copy, against a real content archive packed
// by the zip tool with the installation's entry password, and real files on
// disk.

#include "bridge/JSInterface.h"
#include "content/ArchiveException.h"
#include "content/AutoRemoveFile.h"
#include "content/ContentFixture.h"
#include "content/ZipArchiveAccessManager.h"
#include "shell/PathsManager.h"
#include "shell/Singleton.h"
#include "shell/TemporaryFileRecord.h"
#include "support/BridgeFixture.h"
#include "support/FileSizeLimit.h"
#include "support/TestArchives.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using TestArchives::contentPassword;
using TestArchives::packFolder;
using BridgeFixture::writeFile;

namespace {

// A file that cannot be opened gives the same empty array as an empty one, so a comparison with
// non-empty bytes also proves that the file is there.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// copyContentFile() takes a key, a source, a target name, a location, a type, the map it fills and
// a flag for copying anew. The tests hold it to one contract: 0 for a copy, 605 for one that
// failed, 606 for one refused, and a map left as it was unless the code is 0. The archive is
// packed once; the archive object, the dispatcher and the target folders start afresh for every
// row.
class TestContentCopy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void refused_data();
    void refused();
    void failed_data();
    void failed();
    void copies_data();
    void copies();
    void largeEntryIsCopiedWhole();
    void failedSourceLeavesTargetAlone();
    void damagedEntryIsAFailedCopy_data();
    void damagedEntryIsAFailedCopy();
    void sameFileIsRefused_data();
    void sameFileIsRefused();
    void targetInTheTemporaryFolder_data();
    void targetInTheTemporaryFolder();
    void wrongPasswordPassesTheArchiveError();

    void temporaryCopyIsReused();
    void temporaryCopyMissingOnDiskIsMadeAgain();
    void copyAnewReplacesKeptCopy();
    void typeInOtherCaseIsKeptButStays();
    void keptCopiesAreRemovedWithTheDispatcher();
    void copyAtAKeptPathIsNotDeletedLater();
    void mediaCopyAndPageCopyOfOneEntryStayApart();
    void copyThatCannotBeRecordedIsNotKept();

    void autoRemoveFileRemovesItself();
    void resolveLocationPath();

private:
    QString contents() const { return root.filePath("contents"); }

    QTemporaryDir root;
    QString archivePath;
    QByteArray mediaBytes;
    QByteArray largeBytes;
    // The dispatcher is given a plain pointer to the archive, so the archive is declared first and
    // destroyed last.
    std::unique_ptr<ZipArchiveAccessManager> archive;
    std::unique_ptr<JSInterface> dispatcher;
};

void TestContentCopy::initTestCase()
{
    QVERIFY(root.isValid());
    // The settings and paths of this process live in the test's folder.
    PathsManager& paths = Singleton<PathsManager>::instance();
    // Set before a dispatcher exists, as contents() must be the folder that "local" resolves to.
    paths.set("configPath", root.filePath("qelshell.config"));
    paths.set("contentsPath", contents());

    mediaBytes = QByteArray("ID3 not really an mp3 ") + QByteArray(5000, 'm');
    // Byte i is made from i: 1 gives 7919 >> 3 = 989, cut to 221, and 2 gives 187. The product
    // passes 2^32 within the loop, which unsigned arithmetic simply wraps. The 2600000 bytes also
    // exceed the 1500000 limit that a row of failed() sets.
    for (int i = 0; i < 2600000; ++i)
        largeBytes.append(char((quint32(i) * 7919u) >> 3));
    // Paths below pack become entry names, so this one is asked for as
    // /wrapper/wrapper/media/a.mp3.
    QVERIFY(writeFile(root.filePath("pack/wrapper/wrapper/media/a.mp3"), mediaBytes));
    QVERIFY(writeFile(root.filePath("pack/wrapper/wrapper/large.bin"), largeBytes));
    QVERIFY(writeFile(root.filePath("pack/wrapper/wrapper/index.html"), "<html></html>"));
    QVERIFY(writeFile(root.filePath("pack/outside.mp3"), "outside"));
    archivePath = root.filePath("data.bin");
    QVERIFY(packFolder(root.filePath("pack"), archivePath, contentPassword()));

    QCOMPARE(::mkfifo(QFile::encodeName(root.filePath("fifo")).constData(), 0600), 0);

    // Relative sources are taken from the current folder.
    QVERIFY(writeFile(root.filePath("cwd/wrapper/wrapper/media/a.mp3"), "from disk"));
    // The file has the same relative path as the archive entry but other bytes, so a copy shows
    // whether its source was read from the archive or from disk.
    QVERIFY(QDir::setCurrent(root.filePath("cwd")));
}

void TestContentCopy::init()
{
    archive = std::make_unique<ZipArchiveAccessManager>(archivePath);
    dispatcher = std::make_unique<JSInterface>(archive.get(), nullptr);
    // refused() checks that this folder is not even created, so it has to be missing at the start.
    QDir(contents()).removeRecursively();
    // Two tests compare the whole file list of the temporary folder, so it must begin without
    // files. Folders in it stay, and the folder is whatever QDir::tempPath() names for this
    // process.
    for (const QString& name : QDir(QDir::tempPath()).entryList(QDir::Files))
        QFile::remove(QDir::tempPath() + "/" + name);
}

void TestContentCopy::cleanup()
{
    // The dispatcher goes first, since it points to the archive and removes its kept copies on the
    // way out.
    dispatcher.reset();
    archive.reset();
}

void TestContentCopy::refused_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("type");

    const QString media = "/wrapper/wrapper/media/a.mp3";
    QTest::newRow("empty source") << "" << "a.mp3" << "local" << "normal";
    QTest::newRow("empty target") << media << "" << "local" << "normal";
    QTest::newRow("unknown location") << media << "a.mp3" << "remote" << "normal";
    QTest::newRow("empty location") << media << "a.mp3" << "" << "normal";
    QTest::newRow("unknown type") << media << "a.mp3" << "local" << "forever";
    QTest::newRow("parent folder") << media << "../escape.mp3" << "local" << "normal";
    QTest::newRow("parent folder in temporary") << media << "../escape.mp3" << "temporary" << "temporary";
    // Begins inside the folder but climbs out: media/../../escape.mp3 comes down to ../escape.mp3.
    QTest::newRow("parent inside the name") << media << "media/../../escape.mp3" << "local" << "normal";
    // The backslash counts as a separator here, though on a Unix system it could be part of a file
    // name.
    QTest::newRow("parent with backslash") << media << "..\\escape.mp3" << "local" << "normal";
    QTest::newRow("only parent") << media << ".." << "local" << "normal";
    QTest::newRow("absolute target") << media << root.filePath("escape.mp3") << "local" << "normal";
}

void TestContentCopy::refused()
{
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(QString, location);
    QFETCH(QString, type);

    QVariantMap result{{"keep", 1}};
    // The source doubles as the key, as for a page's copy, and the last argument asks for a fresh
    // copy so that no kept one can answer.
    QCOMPARE(dispatcher->copyContentFile(source, source, target, location, type, result, true), 606);
    QCOMPARE(result, (QVariantMap{{"keep", 1}}));
    QVERIFY(!QFileInfo::exists(contents()));
    // contents/../escape.mp3 is root/escape.mp3, where a climb out of the contents folder would
    // land; the absolute row aims there as well.
    QVERIFY(!QFileInfo::exists(root.filePath("escape.mp3")));
    QCOMPARE(QDir(QDir::tempPath()).entryList(QDir::Files), QStringList());
    QVERIFY(!QFileInfo::exists(QDir::tempPath() + "/../escape.mp3"));
}

void TestContentCopy::failed_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    QTest::addColumn<qint64>("sizeLimit"); // bytes a file may hold while copying; -1: no limit

    QTest::newRow("entry not in the archive") << "/wrapper/wrapper/missing.mp3" << "m.mp3" << qint64(-1);
    QTest::newRow("archive entry outside the wrapper root") << "/outside.mp3" << "m.mp3" << qint64(-1);
    QTest::newRow("missing file on disk") << root.filePath("nothing/here.mp3") << "m.mp3" << qint64(-1);
    QTest::newRow("source is a folder") << root.filePath("cwd") << "m.mp3" << qint64(-1);
    // Opened as a file, it would wait for a writer that never comes.
    QTest::newRow("source is a FIFO") << root.filePath("fifo") << "m.mp3" << qint64(-1);
    QTest::newRow("target is a folder") << "/wrapper/wrapper/media/a.mp3" << "taken" << qint64(-1);
    // A full disk, made by a file-size limit.
    QTest::newRow("target takes no data") << "/wrapper/wrapper/media/a.mp3" << "m.mp3" << qint64(0);
    QTest::newRow("target takes no data, file on disk") << "wrapper/wrapper/media/a.mp3" << "m.mp3" << qint64(0);
    // 1500000 of the 2600000 bytes fit, so writing begins well and breaks later; the part already
    // written must not stay.
    QTest::newRow("target full after the first block") << "/wrapper/wrapper/large.bin" << "m.mp3"
                                                        << qint64(1500000);
}

void TestContentCopy::failed()
{
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(qint64, sizeLimit);
    QVERIFY(QDir().mkpath(contents() + "/taken"));

    QVariantMap result{{"keep", 1}};
    std::unique_ptr<FileSizeLimit> limit;
    if (sizeLimit >= 0) {
        limit = std::make_unique<FileSizeLimit>(rlim_t(sizeLimit));
        QVERIFY(limit->isSet());
    }
    const int code = dispatcher->copyContentFile(source, source, target, "local", "normal", result, true);
    // Lifted before the checks, so that the limit does not reach what the test itself writes, such
    // as a log sent to a file.
    limit.reset();
    QCOMPARE(code, 605);
    QCOMPARE(result, (QVariantMap{{"keep", 1}}));
    QVERIFY(!QFileInfo::exists(contents() + "/m.mp3"));
}

void TestContentCopy::copies_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("expectedPath");
    // Empty stands for mediaBytes; copies() fills it in.
    QTest::addColumn<QByteArray>("expectedData");
    QTest::addColumn<QByteArray>("existing"); // what stands at the target before; empty: nothing

    const QString media = "/wrapper/wrapper/media/a.mp3";
    QTest::newRow("archive entry to contents") << media << "a.mp3" << "local" << "normal"
                                               << contents() + "/a.mp3" << QByteArray() << QByteArray();
    QTest::newRow("into new sub-folders") << media << "media/deep/a.mp3" << "local" << "normal"
                                          << contents() + "/media/deep/a.mp3" << QByteArray() << QByteArray();
    QTest::newRow("location in capitals") << media << "a.mp3" << "LOCAL" << "NORMAL"
                                          << contents() + "/a.mp3" << QByteArray() << QByteArray();
    QTest::newRow("to the temporary folder") << media << "t.mp3" << "temporary" << "temporary"
                                             << QDir::tempPath() + "/t.mp3" << QByteArray() << QByteArray();
    QTest::newRow("relative source is read from disk") << "wrapper/wrapper/media/a.mp3" << "d.mp3" << "local" << "normal"
                                                       << contents() + "/d.mp3" << QByteArray("from disk") << QByteArray();
    // 20000 bytes stand where 5022 will be written, so a target not cut to length would keep a
    // tail of x.
    QTest::newRow("over a longer file") << media << "a.mp3" << "local" << "normal" << contents() + "/a.mp3"
                                        << QByteArray() << QByteArray(20000, 'x');
    QTest::newRow("dot component stays inside") << media << "./a.mp3" << "local" << "normal"
                                                << contents() + "/a.mp3" << QByteArray() << QByteArray();
}

void TestContentCopy::copies()
{
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(QString, location);
    QFETCH(QString, type);
    QFETCH(QString, expectedPath);
    QFETCH(QByteArray, expectedData);
    QFETCH(QByteArray, existing);
    if (!existing.isEmpty())
        QVERIFY(writeFile(expectedPath, existing));
    if (expectedData.isEmpty())
        expectedData = mediaBytes;

    // The code already in the map stays: the copy adds its four values and does not clear the map.
    QVariantMap result{{"code", 0}};
    QCOMPARE(dispatcher->copyContentFile(source, source, target, location, type, result, true), 0);
    const QFileInfo info(expectedPath);
    QCOMPARE(readFile(expectedPath), expectedData);
    // Comparing the whole map also catches a value too many. For media/deep/a.mp3 the filename is
    // a.mp3 and the filedir ends in media/deep.
    const QVariantMap expected{{"code", 0},
                               {"filepath", info.absoluteFilePath()},
                               {"filename", info.fileName()},
                               {"filedir", info.absolutePath()},
                               {"size", qint64(expectedData.size())}};
    QCOMPARE(result, expected);
    // QVariant compares an int and a qint64 of equal value as equal, so the type needs a check of
    // its own.
    QCOMPARE(result.value("size").userType(), int(QMetaType::LongLong));
}

void TestContentCopy::largeEntryIsCopiedWhole()
{
    QVariantMap result;
    QCOMPARE(dispatcher->copyContentFile("k", "/wrapper/wrapper/large.bin", "large.bin", "local", "normal", result, false), 0);
    QCOMPARE(result.value("size").toLongLong(), qint64(largeBytes.size()));
    QVERIFY(readFile(contents() + "/large.bin") == largeBytes);
}

void TestContentCopy::failedSourceLeavesTargetAlone()
{
    // A copy whose source cannot be read must not truncate what stands at the
    // target, nor give up the copy kept under its key.
    QVERIFY(writeFile(contents() + "/keep.txt", "precious"));
    QVariantMap result;
    QCOMPARE(dispatcher->copyContentFile("/x", "/wrapper/wrapper/missing.mp3", "keep.txt", "local", "normal", result, true), 605);
    QCOMPARE(readFile(contents() + "/keep.txt"), QByteArray("precious"));

    QCOMPARE(dispatcher->copyContentFile("key", "/wrapper/wrapper/media/a.mp3", "kept.mp3", "temporary", "temporary", result, false), 0);
    QVariantMap second;
    // Copying anew would give up the kept copy, but here the source fails, so the old one has to
    // survive under its key and on disk.
    QCOMPARE(dispatcher->copyContentFile("key", root.filePath("nothing"), "other.mp3", "temporary", "temporary", second, true), 605);
    QCOMPARE(readFile(QDir::tempPath() + "/kept.mp3"), mediaBytes);
}

void TestContentCopy::damagedEntryIsAFailedCopy_data()
{
    QTest::addColumn<bool>("compress");
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("cutShort");
    // A stored entry with one byte changed reads to its end and fails its
    // checksum there; a deflated one fails in the middle of its stream. An
    // entry whose compressed data end early ends quietly in the zip library,
    // short of its declared size.
    QTest::newRow("stored, checksum fails at the end") << false << "normal" << false;
    QTest::newRow("stored, kept type") << false << "temporary" << false;
    QTest::newRow("deflated, stream fails midway") << true << "normal" << false;
    QTest::newRow("deflated, data cut short") << true << "normal" << true;
    QTest::newRow("deflated, data cut short, kept type") << true << "temporary" << true;
    QTest::newRow("stored, data cut short") << false << "normal" << true;
}

void TestContentCopy::damagedEntryIsAFailedCopy()
{
    QFETCH(bool, compress);
    QFETCH(QString, type);
    QFETCH(bool, cutShort);

    QByteArray data;
    // The data for deflate take few different values and shrink well; i = 6 gives 36 % 26 = 10, a
    // k. The stored data take the top byte of a wrapping product, 158 for i = 1 and 60 for i = 2.
    for (int i = 0; i < 300000; ++i)
        data.append(compress ? char('a' + qint32(quint32(i) * quint32(i)) % 26) : char((quint32(i) * 2654435761u) >> 24));
    // One folder and archive per row, because root lives on and zip adds to an archive that
    // already exists.
    const QString pack = root.filePath(QString("damaged-%1").arg(QTest::currentDataTag()));
    QVERIFY(writeFile(pack + "/wrapper/wrapper/media/d.mp3", data));
    const QString damaged = pack + ".zip";
    // -0 stores and -9 deflates, -q keeps the tool quiet and -X leaves out extra file attributes.
    // No password is given, unlike for the shared archive.
    QVERIFY(TestArchives::runZip(pack, {"-q", "-X", compress ? "-9" : "-0", damaged, "wrapper/wrapper/media/d.mp3"}));
    QVERIFY(ContentFixture::damageFirstEntry(damaged, cutShort ? ContentFixture::Damage::CutShort
                                                               : ContentFixture::Damage::ByteChanged));

    ZipArchiveAccessManager archive(damaged);
    JSInterface other(&archive, nullptr);
    QVariantMap result{{"keep", 1}};
    QCOMPARE(other.copyContentFile("d", "/wrapper/wrapper/media/d.mp3", "d.mp3", "local", type, result, true), 605);
    QCOMPARE(result, (QVariantMap{{"keep", 1}}));
    // Damage that shows only at the end of the entry is found after bytes have been read, so a
    // target begun by then has to be taken away again.
    QVERIFY(!QFileInfo::exists(contents() + "/d.mp3"));
}

void TestContentCopy::sameFileIsRefused_data()
{
    QTest::addColumn<QString>("link");     // how the target names the source: "path", "symbolic", "hard"
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("type");

    QTest::newRow("same path") << "path" << "local" << "normal";
    QTest::newRow("symbolic link") << "symbolic" << "local" << "normal";
    QTest::newRow("hard link") << "hard" << "local" << "normal";
    // A hard link cannot cross file systems, so this row needs the temporary folder and root on
    // the same one.
    QTest::newRow("hard link, temporary copy") << "hard" << "temporary" << "temporary";
}

void TestContentCopy::sameFileIsRefused()
{
    QFETCH(QString, link);
    QFETCH(QString, location);
    QFETCH(QString, type);

    const QString source = contents() + "/self.txt";
    QVERIFY(writeFile(source, "myself"));
    // For "path" the target is the source itself, and the call below gets its file name, self.txt,
    // with the location "local". The other rows ask the dispatcher where the copy would go and put
    // a link there.
    const QString target = link == "path" ? source : dispatcher->resolveLocationPath("other.txt", location);
    if (link == "symbolic")
        QVERIFY(QFile::link(source, target));
    if (link == "hard")
        QCOMPARE(::link(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()), 0);

    QVariantMap result{{"keep", 1}};
    // Refused with 606, not failed with 605. Path names cannot reveal a hard link, so the rows
    // with one need the files themselves to be compared.
    QCOMPARE(dispatcher->copyContentFile("k", source, QFileInfo(target).fileName(), location, type, result, true),
             606);
    QCOMPARE(result, (QVariantMap{{"keep", 1}}));
    // Opening the target for writing would have emptied the source as well, as both names lead to
    // one file.
    QCOMPARE(readFile(source), QByteArray("myself"));
    // Nothing was touched: the other name is still there.
    QCOMPARE(readFile(target), QByteArray("myself"));
}

void TestContentCopy::targetInTheTemporaryFolder_data()
{
    QTest::addColumn<QString>("standing");   // what stands at the target before the copy
    QTest::addColumn<int>("code");

    QTest::newRow("nothing") << "nothing" << 0;
    // The standing file is readable by group and others (0644) while the copy has to end as 0600,
    // which shows that the old permissions are not taken over.
    QTest::newRow("own file readable by all") << "ownFile" << 0;
    QTest::newRow("link to an own file") << "link" << int(ContentFiles::CopyFailed);
    QTest::newRow("folder") << "folder" << int(ContentFiles::CopyFailed);
    QTest::newRow("file of another user") << "otherUser" << int(ContentFiles::CopyFailed);
}

void TestContentCopy::targetInTheTemporaryFolder()
{
    QFETCH(QString, standing);
    QFETCH(int, code);

    // The temporary folder is shared by every local user: a copy there is a
    // new file that only its owner may read, and it never writes into what
    // stood at its place.
    const QString target = QDir::temp().filePath("copy.mp3");
    const QString other = root.filePath("elsewhere.txt");
    QVERIFY(writeFile(other, "elsewhere"));
    if (standing == "ownFile") {
        QVERIFY(writeFile(target, "earlier"));
        QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                                  | QFile::ReadOther));
    } else if (standing == "link") {
        QVERIFY(QFile::link(other, target));
    } else if (standing == "folder") {
        QVERIFY(writeFile(target + "/inside.txt", "inside"));
    } else if (standing == "otherUser") {
        if (::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        QVERIFY(writeFile(target, "another user's"));
        QCOMPARE(::chown(QFile::encodeName(target).constData(), 65534, 65534), 0);
    }

    QVariantMap result;
    // Type "normal" keeps the file out of the dispatcher's later removal, so this test removes it
    // itself below.
    QCOMPARE(dispatcher->copyContentFile("k", "/wrapper/wrapper/media/a.mp3", "copy.mp3", "temporary", "normal",
                                         result, true),
             code);
    // In the link row a write through the link would land in this file.
    QCOMPARE(readFile(other), QByteArray("elsewhere"));
    struct stat status {};
    // lstat() looks at the link itself; stat() would follow it and S_ISLNK could never hold. It
    // must succeed in all rows, as something stands at the target after each.
    QCOMPARE(::lstat(QFile::encodeName(target).constData(), &status), 0);
    if (code == 0) {
        // The mask drops the file type bits and leaves the permissions with the set-id and sticky
        // bits, so exactly 0600 is wanted.
        QCOMPARE(int(status.st_mode & 07777), 0600);
        QCOMPARE(readFile(target), mediaBytes);
    } else if (standing == "link") {
        QVERIFY(S_ISLNK(status.st_mode));
    } else if (standing == "folder") {
        QCOMPARE(readFile(target + "/inside.txt"), QByteArray("inside"));
    } else {
        QCOMPARE(status.st_uid, uid_t(65534));
        QCOMPARE(readFile(target), QByteArray("another user's"));
    }
    // init() removes files but no folders, so the folder row would otherwise leave its folder in
    // the way of the next row. The second call takes a file or a link.
    QDir(target).removeRecursively();
    QFile::remove(target);
}

void TestContentCopy::wrongPasswordPassesTheArchiveError()
{
    // An entry the archive holds but cannot open is broken content: the
    // archive's error goes on to the caller (the qelzip scheme handler ends
    // the program with it), and nothing has been touched. The zip cipher
    // checks one byte of a random header, so a wrong password slips through
    // at open about once in 256 archives (the data then fails its check
    // midway: a failed copy); fresh archives until one is refused at open.
    const QString entry = "/wrapper/wrapper/media/b.mp3";
    const QString keptSource = root.filePath("pack/outside.mp3");
    QVERIFY(writeFile(root.filePath("other/wrapper/wrapper/media/b.mp3"), "secret"));
    QVERIFY(writeFile(contents() + "/b.mp3", "precious"));

    bool thrown = false;
    // Eight slips in a row have a chance of (1/256)^8, or 2^-64.
    for (int attempt = 0; attempt < 8 && !thrown; ++attempt) {
        const QString otherArchive = root.filePath(QString("other-%1.zip").arg(attempt));
        QVERIFY(packFolder(root.filePath("other"), otherArchive, "not-the-right-pw"));
        ZipArchiveAccessManager wrongArchive(otherArchive);
        JSInterface other(&wrongArchive, nullptr);
        QVariantMap kept;
        // Fills the key of the entry with a copy of a file on disk, so that there is a kept copy
        // to lose when the entry itself fails to open.
        QCOMPARE(other.copyContentFile(entry, keptSource, "kept.mp3", "temporary", "temporary", kept, true), 0);

        QVariantMap result{{"keep", 1}};
        // Stays -1 when the call throws; no return code tested here has that value.
        int code = -1;
        try {
            code = other.copyContentFile(entry, entry, "b.mp3", "local", "temporary", result, true);
        } catch (const ArchiveException& e) {
            thrown = true;
            QCOMPARE(e.message(), QString("cannot open file: wrapper/wrapper/media/b.mp3"));
            QVERIFY(e.code() != 0);
        }
        // The wrong password slipped through at open, so the failure came while reading and is an
        // ordinary failed copy.
        if (!thrown)
            QCOMPARE(code, 605);
        QCOMPARE(result, (QVariantMap{{"keep", 1}}));
        QCOMPARE(readFile(contents() + "/b.mp3"), QByteArray("precious"));
        if (thrown) {
            // The copy kept under the key is still handed back.
            QVariantMap again;
            // The last argument is false, so the kept copy answers and the entry is not opened;
            // the name new.mp3 goes unused.
            QCOMPARE(other.copyContentFile(entry, entry, "new.mp3", "temporary", "temporary", again, false), 0);
            QCOMPARE(again.value("filepath"), kept.value("filepath"));
            QCOMPARE(readFile(kept.value("filepath").toString()), QByteArray("outside"));
        }
    }
    QVERIFY(thrown);
}

void TestContentCopy::temporaryCopyIsReused()
{
    const QString key = "/wrapper/wrapper/media/a.mp3";
    QVariantMap first;
    QCOMPARE(dispatcher->copyContentFile(key, key, "first", "temporary", "temporary", first, false), 0);
    const QString path = first.value("filepath").toString();
    QCOMPARE(path, QDir::tempPath() + "/first");

    // Mark the kept copy: a reuse hands it back untouched.
    QVERIFY(writeFile(path, "marked"));
    QVariantMap second;
    QCOMPARE(dispatcher->copyContentFile(key, key, "second", "temporary", "temporary", second, false), 0);
    QCOMPARE(second.value("filepath").toString(), path);
    // "marked" has 6 bytes where the copy had 5022: the size is read from the file at the time of
    // reuse, not remembered.
    QCOMPARE(second.value("size").toLongLong(), qint64(6));
    QCOMPARE(readFile(path), QByteArray("marked"));
    QVERIFY(!QFileInfo::exists(QDir::tempPath() + "/second"));
}

void TestContentCopy::temporaryCopyMissingOnDiskIsMadeAgain()
{
    const QString key = "/wrapper/wrapper/media/a.mp3";
    QVariantMap first;
    QCOMPARE(dispatcher->copyContentFile(key, key, "first", "temporary", "temporary", first, false), 0);
    // Removed behind the dispatcher's back, which still has the path under the key. A kept copy
    // therefore has to be looked for on disk before it is handed out.
    QVERIFY(QFile::remove(first.value("filepath").toString()));

    QVariantMap second;
    QCOMPARE(dispatcher->copyContentFile(key, key, "second", "temporary", "temporary", second, false), 0);
    QCOMPARE(readFile(second.value("filepath").toString()), mediaBytes);
}

void TestContentCopy::copyAnewReplacesKeptCopy()
{
    const QString key = "/wrapper/wrapper/media/a.mp3";
    QVariantMap first;
    QCOMPARE(dispatcher->copyContentFile(key, key, "first", "temporary", "temporary", first, true), 0);
    QVariantMap second;
    QCOMPARE(dispatcher->copyContentFile(key, key, "second", "temporary", "temporary", second, true), 0);
    // The new copy has another name and does not overwrite the old one, so the old file has to be
    // deleted separately.
    QVERIFY(!QFileInfo::exists(first.value("filepath").toString()));
    QCOMPARE(readFile(second.value("filepath").toString()), mediaBytes);

    // Again under the same name: the new copy replaces the old one in place.
    QVariantMap third;
    // Old and new path are the same here, so giving up the old copy must not remove the file just
    // written.
    QCOMPARE(dispatcher->copyContentFile(key, key, "second", "temporary", "temporary", third, true), 0);
    QCOMPARE(readFile(third.value("filepath").toString()), mediaBytes);
}

void TestContentCopy::typeInOtherCaseIsKeptButStays()
{
    const QString key = "/wrapper/wrapper/media/a.mp3";
    QVariantMap first;
    // A capital T still keeps the copy under its key, but the file is not of the self-removing
    // kind: createLocalFile() makes that for the exact word "temporary" and not for "Temporary",
    // as autoRemoveFileRemovesItself() checks.
    QCOMPARE(dispatcher->copyContentFile(key, key, "plain", "local", "Temporary", first, true), 0);
    QVariantMap second;
    QCOMPARE(dispatcher->copyContentFile(key, key, "plain", "local", "Temporary", second, false), 0);
    QCOMPARE(second.value("filepath"), first.value("filepath"));

    // Given up by a fresh copy, the plain file stays on disk.
    QVariantMap third;
    QCOMPARE(dispatcher->copyContentFile(key, key, "other", "local", "temporary", third, true), 0);
    QVERIFY(QFileInfo::exists(contents() + "/plain"));
}

void TestContentCopy::keptCopiesAreRemovedWithTheDispatcher()
{
    QVariantMap temporary;
    // Location "local" with type "temporary": the removal at the end follows the type, not the
    // folder.
    QCOMPARE(dispatcher->copyContentFile("t", "/wrapper/wrapper/media/a.mp3", "t.mp3", "local", "temporary", temporary, false), 0);
    QVariantMap normal;
    QCOMPARE(dispatcher->copyContentFile("n", "/wrapper/wrapper/media/a.mp3", "n.mp3", "local", "normal", normal, false), 0);
    QVERIFY(QFileInfo::exists(temporary.value("filepath").toString()));

    // Ends the dispatcher early; cleanup() then resets an empty pointer, which does nothing.
    dispatcher.reset();
    QVERIFY(!QFileInfo::exists(temporary.value("filepath").toString()));
    QVERIFY(QFileInfo::exists(normal.value("filepath").toString()));
}

void TestContentCopy::copyAtAKeptPathIsNotDeletedLater()
{
    // Two keys copied to the same name: giving up the first key's copy must
    // not delete the file that now belongs to the second.
    QVariantMap result;
    QCOMPARE(dispatcher->copyContentFile("one", "/wrapper/wrapper/media/a.mp3", "same.mp3", "temporary", "temporary", result, true), 0);
    // From here same.mp3 belongs to "two" and holds the bytes from disk, though the copy made for
    // "one" had the same path.
    QCOMPARE(dispatcher->copyContentFile("two", "wrapper/wrapper/media/a.mp3", "same.mp3", "temporary", "temporary", result, true), 0);
    // Gives up the first key's copy, whose path was same.mp3. Deleting by that path would destroy
    // the copy of "two".
    QCOMPARE(dispatcher->copyContentFile("one", "/wrapper/wrapper/media/a.mp3", "elsewhere.mp3", "temporary", "temporary", result, true), 0);
    QCOMPARE(readFile(QDir::tempPath() + "/same.mp3"), QByteArray("from disk"));

    // A normal copy over a kept temporary one is not deleted with it either.
    QCOMPARE(dispatcher->copyContentFile("n", "/wrapper/wrapper/media/a.mp3", "elsewhere.mp3", "temporary", "normal", result, true), 0);
    // Now "two" loses same.mp3, while elsewhere.mp3, once kept for "one", has been taken over by
    // the normal copy and stays.
    dispatcher.reset();
    QCOMPARE(readFile(QDir::tempPath() + "/elsewhere.mp3"), mediaBytes);
    QVERIFY(!QFileInfo::exists(QDir::tempPath() + "/same.mp3"));
}

void TestContentCopy::mediaCopyAndPageCopyOfOneEntryStayApart()
{
    // A medium is served from its copy of an entry while the page copies the
    // same entry (the page's key is its source, as the media copy's is).
    ContentFiles& files = dispatcher->contentFiles();
    const QString entry = "/wrapper/wrapper/media/a.mp3";
    QVariantMap media;
    QCOMPARE(files.copyMediaEntry(entry, media), 0);
    const QString served = media.value("filepath").toString();
    QCOMPARE(readFile(served), mediaBytes);

    QVariantMap page;
    QCOMPARE(dispatcher->copyContentFile(entry, entry, "mine.mp3", "temporary", "temporary", page, true), 0);
    QVariantMap again;
    // The page replaces its own copy under the entry as key. If page and medium shared one kept
    // copy per key, this would delete the file being served.
    QCOMPARE(dispatcher->copyContentFile(entry, entry, "mine-again.mp3", "temporary", "temporary", again, true), 0);
    QVERIFY(!QFileInfo::exists(page.value("filepath").toString()));
    // Nor may the page write over the medium's copy by its name.
    QVariantMap over;
    // Another key and the type "normal", so the path alone has to bring about the refusal.
    QCOMPARE(dispatcher->copyContentFile("other", root.filePath("pack/outside.mp3"), QFileInfo(served).fileName(),
                                         "temporary", "normal", over, true), 606);
    QVERIFY(over.isEmpty());
    QCOMPARE(readFile(served), mediaBytes);

    // The medium's copy is handed back again, and a new media copy leaves the
    // page's copy alone.
    QVariantMap mediaAgain;
    QCOMPARE(files.copyMediaEntry(entry, mediaAgain), 0);
    QCOMPARE(mediaAgain.value("filepath").toString(), served);
    // As long as the file stands it is reused; with it gone, a new copy is made under a new path.
    QVERIFY(QFile::remove(served));
    QCOMPARE(files.copyMediaEntry(entry, mediaAgain), 0);
    QVERIFY(mediaAgain.value("filepath").toString() != served);
    QCOMPARE(readFile(again.value("filepath").toString()), mediaBytes);

    // All go with the dispatcher.
    dispatcher.reset();
    QVERIFY(!QFileInfo::exists(mediaAgain.value("filepath").toString()));
    QVERIFY(!QFileInfo::exists(again.value("filepath").toString()));
}

void TestContentCopy::copyThatCannotBeRecordedIsNotKept()
{
    // A copy lives; then the run's record goes and cannot be written again
    // (a folder stands at its place): a copy that would go at the end is not
    // made, one of type "normal" is.
    const QString entry = "/wrapper/wrapper/media/a.mp3";
    QVariantMap first;
    QCOMPARE(dispatcher->copyContentFile("first", entry, "first.mp3", "temporary", "temporary", first, true), 0);
    const QString record = Singleton<TemporaryFileRecord>::instance().recordPath();
    QVERIFY(QFile::remove(record));
    // Makes a folder with a file in it at the record's path; being non-empty, it cannot just be
    // replaced by a file.
    QVERIFY(writeFile(record + "/blocking", "x"));
    QVariantMap result;
    QCOMPARE(dispatcher->copyContentFile(entry, entry, "kept.mp3", "temporary", "temporary", result, true), 605);
    QVERIFY(result.isEmpty());
    QVERIFY(!QFileInfo::exists(QDir::tempPath() + "/kept.mp3"));
    // The media copy also has to be recorded, so it fails in the same way.
    QCOMPARE(dispatcher->contentFiles().copyMediaEntry(entry, result), 605);
    QCOMPARE(QDir(QDir::tempPath()).entryList(QDir::Files), QStringList{"first.mp3"});
    // A normal copy is not removed at the end and so needs no record.
    QCOMPARE(dispatcher->copyContentFile(entry, entry, "plain.mp3", "temporary", "normal", result, true), 0);
    QCOMPARE(readFile(QDir::tempPath() + "/plain.mp3"), mediaBytes);

    // Once it can be written again, so can the copies, and the record names
    // them all as a next start reads it.
    QVERIFY(QDir(record).removeRecursively());
    QVariantMap kept;
    QCOMPARE(dispatcher->copyContentFile(entry, entry, "kept.mp3", "temporary", "temporary", kept, true), 0);
    QCOMPARE(readFile(kept.value("filepath").toString()), mediaBytes);
    // Works on a copy of the record, so that the running process keeps its own.
    QVERIFY(QFile::copy(record, record + ".killed"));
    // The two are first.mp3 and kept.mp3; plain.mp3 is not in the record. first.mp3 was made
    // before the record was lost, so the new record has to be written with the earlier copies and
    // not just the latest.
    QCOMPARE(TemporaryFileRecord(record + ".killed", {QDir::tempPath()}).removeLeftovers(), 2);
    QVERIFY(!QFileInfo::exists(kept.value("filepath").toString()));
    QVERIFY(!QFileInfo::exists(first.value("filepath").toString()));
    QFile::remove(record + ".killed");
}

void TestContentCopy::autoRemoveFileRemovesItself()
{
    const QString opened = root.filePath("auto-opened");
    {
        AutoRemoveFile file(opened);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    QVERIFY(!QFileInfo::exists(opened));

    // A file object that was never opened removes what stands at its path.
    const QString unopened = root.filePath("auto-unopened");
    QVERIFY(writeFile(unopened, "y"));
    { AutoRemoveFile file(unopened); }
    QVERIFY(!QFileInfo::exists(unopened));

    // The object made here is destroyed at the end of the statement and removes its path with it;
    // the file named by opened is already gone by then.
    QVERIFY(dynamic_cast<AutoRemoveFile*>(JSInterface::createLocalFile(opened, "temporary").get()));
    QVERIFY(!dynamic_cast<AutoRemoveFile*>(JSInterface::createLocalFile(opened, "Temporary").get()));
    QVERIFY(!dynamic_cast<AutoRemoveFile*>(JSInterface::createLocalFile(opened, "normal").get()));
}

void TestContentCopy::resolveLocationPath()
{
    QCOMPARE(dispatcher->resolveLocationPath("a/b.mp3", "Local"), contents() + "/a/b.mp3");
    QCOMPARE(dispatcher->resolveLocationPath("b.mp3", "TEMPORARY"), QDir::tempPath() + "/b.mp3");
    // An unknown location is not refused here: the name is resolved against the current folder.
    // copyContentFile() is what refuses it, with 606.
    QCOMPARE(dispatcher->resolveLocationPath("b.mp3", "elsewhere"), QDir(QString()).filePath("b.mp3"));
}

QTEST_MAIN(TestContentCopy)
#include "tst_contentcopy.moc"
