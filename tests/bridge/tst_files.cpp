// The page's file requests, dialogs and device requests, driven through the
// dispatcher against real files, a real content archive packed by the zip
// tool, Qt's own file dialog and the system's volumes and USB tree.

#include "bridge/JSInterface.h"
#include "bridge/plugins/Hardware.h"
#include "content/ZipArchiveAccessManager.h"
#include "platform/UsbDevices.h"
#include "shell/PathsManager.h"
#include "shell/Singleton.h"
#include "support/BridgeFixture.h"
#include "support/ReplyRecorder.h"
#include "support/TestArchives.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <sys/statvfs.h>

#include <functional>
#include <memory>

using BridgeFixture::writeFile;

namespace {

// A file that can't be opened and an empty file both give empty bytes, so comparing the result
// with non-empty bytes also proves that the file exists.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether anything, a dangling link included, stands at `path`.
bool present(const QString& path)
{
    // exists() follows a link to its target and is false for a dangling one, while isSymLink()
    // looks at the link itself. Without the second check, a dangling link left behind by a delete
    // would count as gone.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// A tree with files, a sub-folder, a hidden file and links to a folder
// outside, to a file outside and to nothing:
//   base/tree/{a.txt, .hidden, sub/b.txt, sub/deeper/c.txt,
//              linkdir -> base/outside, linkfile -> base/outside/keep.txt,
//              dangling -> base/nowhere}
//   base/outside/{keep.txt, inner/x.txt}
bool makeTree(const QString& base)
{
    // The chain stops at the first step that fails. QFile::link takes the target first and the
    // link's name second, and fails when that name is already taken, so `base` has to be a folder
    // where no tree was made before. A link to a target that doesn't exist can still be created.
    return writeFile(base + "/tree/a.txt", "hello") && writeFile(base + "/tree/.hidden", "abc")
           && writeFile(base + "/tree/sub/b.txt", "bb") && writeFile(base + "/tree/sub/deeper/c.txt", "c")
           && writeFile(base + "/outside/keep.txt", "keep") && writeFile(base + "/outside/inner/x.txt", "x")
           && QFile::link(base + "/outside", base + "/tree/linkdir")
           && QFile::link(base + "/outside/keep.txt", base + "/tree/linkfile")
           && QFile::link(base + "/nowhere", base + "/tree/dangling");
}

// Repeatable test bytes: the index is multiplied in 32 bits, wrapping on overflow, and the top
// byte is kept. Indexes 0, 1 and 2 give 0x00, 0x9E and 0x3C. As the value depends on the index
// alone, a block that is lost, doubled or moved shows up in a comparison.
QByteArray patternBytes(int size)
{
    QByteArray bytes;
    bytes.reserve(size);
    for (int i = 0; i < size; ++i)
        bytes.append(char((quint32(i) * 2654435761u) >> 24));
    return bytes;
}

// The mount points of this process, as the system lists them.
QSet<QString> mountPoints()
{
    QSet<QString> points;
    // The kernel reports a size of 0 for files below /proc, but readAll() reads until the end and
    // still gets the whole list.
    const QList<QByteArray> lines = readFile("/proc/self/mounts").split('\n');
    for (const QByteArray& line : lines) {
        // The second field of a line is the mount point. value(1) gives empty bytes for the empty
        // piece after the last newline, where at(1) would be out of range.
        QByteArray point = line.split(' ').value(1);
        // The list writes blanks, tabs and backslashes in paths as octal escapes. The backslash
        // has to be decoded last: the text \134040 stands for a backslash followed by 040, and
        // decoding \134 first would make a new \040 that then turned into a blank.
        point.replace("\\040", " ").replace("\\011", "\t").replace("\\134", "\\");
        if (!point.isEmpty())
            points.insert(QString::fromUtf8(point));
    }
    return points;
}

} // namespace

// Qt Test runs the private slots in order, with init() before and cleanup() after each test
// function and each row of its _data table. The temporary root, the packed archive and the
// configured paths are shared by the whole run; the tree in `base`, the dispatcher and its
// recorder are made anew each time, so a test may delete or change its files freely.
class TestFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void rootPaths();
    void emptyRequestsAnswerUuidAlone();
    void itemKeyedUuidTakesItsPlace();

    void info_data();
    void info();
    void deleteItem_data();
    void deleteItem();
    void deleteFolderKeepsWhatLinksPointTo();
    void list_data();
    void list();
    void listItemWithoutPath();

    void copies();
    void copyAnewGivesUpTheEarlierTemporaryCopy();

    void dialogAccepted_data();
    void dialogAccepted();
    void dialogCancelled_data();
    void dialogCancelled();

    void mountedDevices();
    void usbDevicesFromSysfs();
    void usbDeviceFolderUnreadable_data();
    void usbDeviceFolderUnreadable();
    void usbDevicesOfTheSystem();

private:
    // Runs `request` and returns its one reply; fails when there is not exactly one.
    ReplyRecorder::Reply single(const std::function<void(JSInterface&)>& request);
    // Calls `act` with Qt's file dialog once it is shown, while `request` waits for it.
    ReplyRecorder::Reply withDialog(const std::function<void(JSInterface&)>& request,
                                    const std::function<void(QFileDialog*)>& act);

    QString base;   // a fresh folder per test function and row
    // Removed with everything below it when the test object goes. The archive, the contents folder
    // and each `base` lie in it.
    QTemporaryDir root;
    // Packed once in initTestCase() and opened again by each init().
    QString archivePath;
    // The plain bytes of the archive's clip.bin, kept so that copies() can compare what was
    // unpacked.
    QByteArray entryBytes;
    // Declared before the dispatcher, which holds a plain pointer to it: members are destroyed in
    // reverse order, so the dispatcher goes first.
    std::unique_ptr<ZipArchiveAccessManager> archive;
    std::unique_ptr<JSInterface> dispatcher;
    // Listens to the dispatcher and is declared after it for the same reason.
    std::unique_ptr<ReplyRecorder> recorder;
};

// Runs once before the other tests; when a check fails here, Qt Test skips them all. The paths are
// set before any dispatcher exists, so local copies land below the temporary root.
void TestFiles::initTestCase()
{
    QVERIFY(root.isValid());
    PathsManager& paths = Singleton<PathsManager>::instance();
    paths.set("configPath", root.filePath("qelshell.config"));
    paths.set("contentsPath", root.filePath("contents"));

    // A content archive as the program ships it: entries encrypted by the zip
    // tool with the installation's password.
    entryBytes = patternBytes(3 * 1048576 + 4321);
    // 3150049 bytes, an odd number, so a copy made in even-sized blocks has to handle a short last
    // one. The entry is later asked for as /wrapper/wrapper/media/clip.bin, its path below the
    // packed folder.
    QVERIFY(writeFile(root.filePath("pack/wrapper/wrapper/media/clip.bin"), entryBytes));
    QVERIFY(writeFile(root.filePath("pack/wrapper/wrapper/index.html"), "<html></html>"));
    archivePath = root.filePath("data.bin");
    QVERIFY(TestArchives::packFolder(root.filePath("pack"), archivePath, TestArchives::contentPassword()));
}

// Runs before each test function and each data row.
void TestFiles::init()
{
    // The name joins function and row, such as "info-link_to_a_folder", which keeps rows of one
    // function apart. A function without rows has no tag and gets a name like "copies-".
    base = root.filePath(QString::fromLatin1(QTest::currentTestFunction()) + "-"
                         + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'));
    QVERIFY(QDir().mkpath(base));
    QVERIFY(makeTree(base));
    archive = std::make_unique<ZipArchiveAccessManager>(archivePath);
    dispatcher = std::make_unique<JSInterface>(archive.get(), nullptr);
    recorder = std::make_unique<ReplyRecorder>(dispatcher.get());
}

// Takes things down in the reverse order of init(): the recorder before the dispatcher it listens
// to, and the dispatcher before the archive it points to. Resetting an empty pointer does nothing,
// so a test may call this early and Qt Test can call it again afterwards.
void TestFiles::cleanup()
{
    recorder.reset();
    dispatcher.reset();
    archive.reset();
}

// Only for requests that answer before they return, as no event loop runs here. On a wrong number
// of replies the result is an empty pair, which makes the caller's comparison of the reply's name
// fail. Earlier replies are cleared first, so one test can call this several times.
ReplyRecorder::Reply TestFiles::single(const std::function<void(JSInterface&)>& request)
{
    recorder->clear();
    request(*dispatcher);
    if (recorder->replies.size() != 1) {
        qWarning() << "expected one reply, got" << recorder->replies.size();
        return {};
    }
    return recorder->replies.first();
}

void TestFiles::rootPaths()
{
    PathsManager& paths = Singleton<PathsManager>::instance();
    // A reply is a pair: the name of the answering signal, then its map of values.
    const auto reply = single([](JSInterface& d) { d.fsContentsRootPath("r"); });
    QCOMPARE(reply.first, QStringLiteral("fsContentsRootPathFinish"));
    const QVariantMap expected{{"uuid", "r"},
                               {"home_path", paths.get("homePath")},
                               {"download_path", paths.get("downloadPath")},
                               {"contents_root_path", root.filePath("contents")},
                               {"wrapper_access_path", "/wrapper/wrapper/"},
                               {"documents_path", paths.get("documentsPath")}};
    QCOMPARE(reply.second, expected);
    // The expected home path above comes from the same PathsManager the program uses, so it is
    // checked once more against Qt's own answer.
    QCOMPARE(reply.second.value("home_path").toString(), QDir::homePath());
}

void TestFiles::emptyRequestsAnswerUuidAlone()
{
    // Each request is paired with the reply name it must give; the list request ends in "Done"
    // where the others end in "Finish". An empty item map still has to be answered, or the page
    // would wait for its uuid in vain.
    const QList<QPair<QString, std::function<void(JSInterface&)>>> requests{
        {"fsItemsInfoFinish", [](JSInterface& d) { d.fsItemsInfo("e", {}); }},
        {"fsItemsDeleteFinish", [](JSInterface& d) { d.fsItemsDelete("e", {}); }},
        {"fsItemsListDone", [](JSInterface& d) { d.fsItemsList("e", {}); }},
        {"fsItemsCopyFinish", [](JSInterface& d) { d.fsItemsCopy("e", {}); }}};
    for (const auto& request : requests) {
        const auto reply = single(request.second);
        QCOMPARE(reply.first, request.first);
        QCOMPARE(reply.second, (QVariantMap{{"uuid", "e"}}));
    }
}

void TestFiles::itemKeyedUuidTakesItsPlace()
{
    const QString file = base + "/tree/a.txt";
    // Items are answered under their own keys in the same map that carries the request's uuid. An
    // item whose key is "uuid" replaces the request's id, so two items give two entries and not
    // three, and "req" does not appear.
    const auto reply = single([&](JSInterface& d) { d.fsItemsInfo("req", {{"uuid", file}, {"other", file}}); });
    QCOMPARE(reply.first, QStringLiteral("fsItemsInfoFinish"));
    QCOMPARE(reply.second.size(), 2);
    QCOMPARE(reply.second.value("uuid").toMap().value("file_path").toString(), file);
    QCOMPARE(reply.second.value("uuid"), reply.second.value("other"));
}

void TestFiles::info_data()
{
    QTest::addColumn<QString>("path");   // below the test's folder; "" stays empty
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("isDir");
    // -1 marks a size that is not compared, as the size of a folder depends on the file system.
    QTest::addColumn<qint64>("size");

    QTest::newRow("file") << "tree/a.txt" << true << false << qint64(5);
    QTest::newRow("hidden file") << "tree/.hidden" << true << false << qint64(3);
    QTest::newRow("folder") << "tree/sub" << true << true << qint64(-1);
    QTest::newRow("link to a folder") << "tree/linkdir" << true << true << qint64(-1);
    // The link is followed: 4 is the length of "keep" in the target, not the length of the link's
    // own text.
    QTest::newRow("link to a file") << "tree/linkfile" << true << false << qint64(4);
    // A link that leads nowhere is reported just like a missing file, with size 0.
    QTest::newRow("dangling link") << "tree/dangling" << false << false << qint64(0);
    QTest::newRow("missing") << "tree/none.txt" << false << false << qint64(0);
    QTest::newRow("empty text") << "" << false << false << qint64(0);
}

void TestFiles::info()
{
    QFETCH(QString, path);
    QFETCH(bool, exists);
    QFETCH(bool, isDir);
    QFETCH(qint64, size);

    // The empty text is passed on as it is. With `base` put before it, it would name the test's
    // folder, which exists.
    const QString given = path.isEmpty() ? path : base + "/" + path;
    const auto reply = single([&](JSInterface& d) { d.fsItemsInfo("i", {{"item", given}}); });
    QCOMPARE(reply.first, QStringLiteral("fsItemsInfoFinish"));
    QCOMPARE(reply.second.value("uuid").toString(), QStringLiteral("i"));
    const QVariantMap item = reply.second.value("item").toMap();
    // A QVariantMap keeps its keys sorted, so the expected list is alphabetical. The same six keys
    // must come back for a missing path too.
    QCOMPARE(item.keys(), (QStringList{"exists", "file_path", "isDir", "isReadable", "isWritable", "size"}));
    QCOMPARE(item.value("file_path").toString(), given);
    QCOMPARE(item.value("exists").toBool(), exists);
    QCOMPARE(item.value("isDir").toBool(), isDir);
    // toLongLong() would convert an int without complaint, so the stored type is checked
    // separately: sizes have to be 64-bit even when they are small.
    QCOMPARE(item.value("size").userType(), int(QMetaType::LongLong));
    if (size >= 0)
        QCOMPARE(item.value("size").toLongLong(), size);
    // The files and folders of the tree belong to the user running the test, so what exists is
    // readable and writable, and what is missing is neither.
    QCOMPARE(item.value("isReadable").toBool(), exists);
    QCOMPARE(item.value("isWritable").toBool(), exists);
}

void TestFiles::deleteItem_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QVariant>("isDir");   // invalid: the path did not exist
    // Files below the test's folder that must still be there after the delete.
    QTest::addColumn<QStringList>("kept");

    const QStringList outside{"outside/keep.txt", "outside/inner/x.txt"};
    QTest::newRow("file") << "tree/a.txt" << QVariant(false) << QStringList{"tree/sub/b.txt"};
    QTest::newRow("hidden file") << "tree/.hidden" << QVariant(false) << QStringList{"tree/a.txt"};
    QTest::newRow("folder tree") << "tree/sub" << QVariant(true) << QStringList{"tree/a.txt"};
    // A link goes itself; what it points to stays.
    QTest::newRow("link to a folder") << "tree/linkdir" << QVariant(true) << outside;
    QTest::newRow("link to a file") << "tree/linkfile" << QVariant(false) << outside;
    QTest::newRow("dangling link") << "tree/dangling" << QVariant(false) << outside;
    // Deleting what isn't there is answered with existed = false alone; isDir and isDeleted are
    // left out.
    QTest::newRow("missing") << "tree/none.txt" << QVariant() << QStringList{"tree/a.txt"};
}

void TestFiles::deleteItem()
{
    QFETCH(QString, path);
    QFETCH(QVariant, isDir);
    QFETCH(QStringList, kept);

    const QString given = base + "/" + path;
    const auto reply = single([&](JSInterface& d) { d.fsItemsDelete("d", {{"item", given}}); });
    QCOMPARE(reply.first, QStringLiteral("fsItemsDeleteFinish"));
    // The validity of `isDir` doubles as the "existed" flag. For tree/none.txt the expected map
    // has just file_path and existed; for tree/a.txt it also has isDir = false and isDeleted =
    // true.
    QVariantMap expected{{"file_path", given}, {"existed", isDir.isValid()}};
    if (isDir.isValid()) {
        expected.insert("isDir", isDir);
        expected.insert("isDeleted", true);
    }
    QCOMPARE(reply.second.value("item").toMap(), expected);
    // present() and not a plain exists(), so that the row with the dangling link really shows the
    // link itself to be gone.
    QVERIFY(!present(given));
    for (const QString& file : kept)
        QVERIFY2(QFileInfo(base + "/" + file).isFile(), qPrintable(file));
}

// Here the links are met inside a folder that is deleted recursively, not named directly as in
// deleteItem(). The recursion has to remove linkdir as a link; stepping into it would empty
// base/outside.
void TestFiles::deleteFolderKeepsWhatLinksPointTo()
{
    const auto reply = single([&](JSInterface& d) { d.fsItemsDelete("d", {{"tree", base + "/tree"}}); });
    const QVariantMap item = reply.second.value("tree").toMap();
    QCOMPARE(item.value("isDir").toBool(), true);
    QCOMPARE(item.value("isDeleted").toBool(), true);
    QVERIFY(!present(base + "/tree"));
    QCOMPARE(readFile(base + "/outside/keep.txt"), QByteArray("keep"));
    QCOMPARE(readFile(base + "/outside/inner/x.txt"), QByteArray("x"));
}

void TestFiles::list_data()
{
    QTest::addColumn<QString>("folder");       // relative folders are taken from the test's folder
    QTest::addColumn<QStringList>("entries");  // "<file_path> <isDir> <size>", sorted; size -1: not compared

    // No hidden entries, no links that lead nowhere, no contents of sub-folders.
    QTest::newRow("absolute folder") << "@/tree"
                                     << QStringList{"/a.txt false 5", "/linkdir true -1", "/linkfile false 4",
                                                    "/sub true -1"};
    // The folder's own name again below it, and as part of a child's name.
    QTest::newRow("name repeated below") << "@/data"
                                         << QStringList{"/data true -1", "/data.txt false 1", "/mydata false 2"};
    // The given folder text is cut from the front of each child's path, once. For
    // "@/data/data.txt" the folder "@/data" leaves "/data.txt", and "@/data/" leaves "data.txt"
    // without the slash.
    QTest::newRow("trailing slash") << "@/data/" << QStringList{"data true -1", "data.txt false 1", "mydata false 2"};
    // A folder text that is no prefix of the children's absolute paths.
    QTest::newRow("relative folder") << "data"
                                     << QStringList{"@/data/data true -1", "@/data/data.txt false 1",
                                                    "@/data/mydata false 2"};
    // A missing folder, and below it a file given as a folder, answer with an empty list and not
    // with an error.
    QTest::newRow("missing folder") << "@/none" << QStringList{};
    QTest::newRow("a file") << "@/tree/a.txt" << QStringList{};
}

void TestFiles::list()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, entries);

    // Added to the common tree for the rows that repeat the folder's name. inner.txt lies one
    // level deeper and must not be listed.
    QVERIFY(writeFile(base + "/data/data/inner.txt", "inner"));
    QVERIFY(writeFile(base + "/data/data.txt", "1"));
    QVERIFY(writeFile(base + "/data/mydata", "22"));
    // The row with the relative folder "data" is resolved against the current directory, so that
    // has to be the test's folder.
    QVERIFY(QDir::setCurrent(base));
    folder.replace("@", base);
    // Changes the list in place, so the rows can name absolute paths before the test's folder is
    // known.
    entries.replaceInStrings("@", base);

    const auto reply = single([&](JSInterface& d) { d.fsItemsList("l", {{"item", QVariantMap{{"path", folder}}}}); });
    QCOMPARE(reply.first, QStringLiteral("fsItemsListDone"));
    const QVariantMap item = reply.second.value("item").toMap();
    // The folder comes back exactly as it was asked for, relative or with its trailing slash, and
    // also when it doesn't exist.
    QCOMPARE(item.value("file_path").toString(), folder);
    QStringList listed;
    for (const QVariant& entry : item.value("entries").toList()) {
        const QVariantMap map = entry.toMap();
        QCOMPARE(map.size(), 3);
        QCOMPARE(map.value("size").userType(), int(QMetaType::LongLong));
        // Each entry becomes one text line in the form the rows use. Folders get -1 in place of
        // their size, which differs between file systems.
        listed << map.value("file_path").toString() + " " + (map.value("isDir").toBool() ? "true" : "false") + " "
                      + (map.value("isDir").toBool() ? QString("-1") : QString::number(map.value("size").toLongLong()));
    }
    // The order of the reply is left open. The expected rows are in sorted order, where a blank
    // comes before a dot: "/data true -1" stands before "/data.txt false 1".
    listed.sort();
    QCOMPARE(listed, entries);
}

// An item without a "path", or one that is no map at all, gets an empty answer under its key and
// doesn't stop the good item next to it.
void TestFiles::listItemWithoutPath()
{
    const auto reply = single([&](JSInterface& d) {
        d.fsItemsList("l", {{"none", QVariantMap{{"folder", base}}}, {"text", base}, {"tree", QVariantMap{{"path", base + "/tree/sub"}}}});
    });
    QCOMPARE(reply.second.value("none").toMap(), QVariantMap());
    QCOMPARE(reply.second.value("text").toMap(), QVariantMap());
    const QVariantList entries = reply.second.value("tree").toMap().value("entries").toList();
    // b.txt and the folder deeper; c.txt inside deeper is not counted.
    QCOMPARE(entries.size(), 2);
}

// Sends good and bad items in one request, so it also shows that a failing item leaves the others
// untouched.
void TestFiles::copies()
{
    const QString contents = root.filePath("contents");
    const QString temp = QDir::tempPath();
    const QByteArray diskBytes = patternBytes(70000);
    QVERIFY(writeFile(base + "/source.bin", diskBytes));

    // "to" is taken below the contents folder for location "local" and below the system's
    // temporary folder for "temporary". Without a location the copy goes to the temporary folder,
    // and without a type it is kept. "LOCAL" shows that the location's case doesn't matter.
    const QVariantMap items{
        {"archiveLocal", QVariantMap{{"from", "/wrapper/wrapper/media/clip.bin"}, {"to", "media/clip.bin"}, {"location", "local"}}},
        {"archiveTemporary", QVariantMap{{"from", "/wrapper/wrapper/media/clip.bin"}, {"to", "clip-kept.bin"}, {"location", "temporary"}, {"type", "temporary"}}},
        {"diskDefaults", QVariantMap{{"from", base + "/source.bin"}, {"to", "disk-copy.bin"}}},
        {"diskLocal", QVariantMap{{"from", base + "/source.bin"}, {"to", "disk.bin"}, {"location", "LOCAL"}}},
        {"emptyTo", QVariantMap{{"from", base + "/source.bin"}, {"to", ""}}},
        {"leavesFolder", QVariantMap{{"from", base + "/source.bin"}, {"to", "../escaped.bin"}, {"location", "local"}}},
        {"unknownLocation", QVariantMap{{"from", base + "/source.bin"}, {"to", "x.bin"}, {"location", "desktop"}}},
        {"notAMap", "text"},
        {"missingEntry", QVariantMap{{"from", "/wrapper/wrapper/none.bin"}, {"to", "none.bin"}, {"type", "temporary"}}},
        {"missingFile", QVariantMap{{"from", base + "/none.bin"}, {"to", "none2.bin"}, {"type", "temporary"}}}};
    const auto reply = single([&](JSInterface& d) { d.fsItemsCopy("c", items); });
    QCOMPARE(reply.first, QStringLiteral("fsItemsCopyFinish"));
    // One answer for each of the ten items, plus the request's uuid, makes eleven.
    QCOMPARE(reply.second.size(), items.size() + 1);
    QCOMPARE(reply.second.value("uuid").toString(), QStringLiteral("c"));

    // Returns a bool instead of using QCOMPARE, whose bare return on failure doesn't fit a lambda
    // that gives back a value. Besides the reply it reads the copy from disk, so a success that
    // was only reported doesn't pass.
    const auto copied = [&](const QString& key, const QString& path, const QByteArray& bytes) {
        const QVariantMap result = reply.second.value(key).toMap();
        const QFileInfo file(path);
        const QVariantMap expected{{"code", 0},
                                   {"filepath", file.absoluteFilePath()},
                                   {"filename", file.fileName()},
                                   {"filedir", file.absolutePath()},
                                   {"size", qint64(bytes.size())}};
        return result == expected && readFile(path) == bytes;
    };
    QVERIFY(copied("archiveLocal", contents + "/media/clip.bin", entryBytes));
    QVERIFY(copied("archiveTemporary", temp + "/clip-kept.bin", entryBytes));
    QVERIFY(copied("diskDefaults", temp + "/disk-copy.bin", diskBytes));
    QVERIFY(copied("diskLocal", contents + "/disk.bin", diskBytes));

    // Code 606 answers items that can't be carried out as asked: an empty target, a target outside
    // its folder, an unknown location, or no map. The code is the whole answer, without any path.
    for (const char* key : {"emptyTo", "leavesFolder", "unknownLocation", "notAMap"})
        QCOMPARE(reply.second.value(key).toMap(), (QVariantMap{{"code", 606}}));
    // Code 605 answers a source that doesn't exist, in the archive and on disk alike.
    for (const char* key : {"missingEntry", "missingFile"})
        QCOMPARE(reply.second.value(key).toMap(), (QVariantMap{{"code", 605}}));
    // Where "../escaped.bin" would end up when taken from the contents folder.
    QVERIFY(!present(root.filePath("escaped.bin")));
    // A copy whose source is missing must not leave an empty target behind.
    QVERIFY(!present(temp + "/none.bin"));

    // Copies of type "normal" stay; temporary ones go with the dispatcher.
    cleanup();
    // From here on `dispatcher` and `recorder` are null, so only files can be checked.
    // disk-copy.bin lies in the temporary folder and still stays: the type decides this, not the
    // location.
    QVERIFY(QFileInfo(contents + "/media/clip.bin").isFile());
    QVERIFY(QFileInfo(temp + "/disk-copy.bin").isFile());
    QVERIFY(!present(temp + "/clip-kept.bin"));
}

void TestFiles::copyAnewGivesUpTheEarlierTemporaryCopy()
{
    QVERIFY(writeFile(base + "/v1.bin", "first"));
    // Both calls use the same item key and the same source but different target names. The earlier
    // copy can therefore only vanish by being removed, not by being overwritten.
    const auto copy = [&](const QString& to) {
        return single([&](JSInterface& d) {
                   d.fsItemsCopy("c", {{"item", QVariantMap{{"from", base + "/v1.bin"}, {"to", to}, {"type", "temporary"}}}});
               }).second.value("item").toMap();
    };
    const QVariantMap first = copy("first-copy.bin");
    QCOMPARE(first.value("code").toInt(), 0);
    QVERIFY(QFileInfo(first.value("filepath").toString()).isFile());

    // New content under the same source path shows that the second request really copies again.
    QVERIFY(writeFile(base + "/v1.bin", "second"));
    const QVariantMap second = copy("second-copy.bin");
    QCOMPARE(second.value("code").toInt(), 0);
    QVERIFY(!present(first.value("filepath").toString()));
    QCOMPARE(readFile(second.value("filepath").toString()), QByteArray("second"));
}

// Issues the request, then runs the event loop until the page's view has been hidden and shown
// again. Meanwhile a timer finds the dialog and hands it to `act`. Any departure from the expected
// course gives an empty reply, so the caller's comparison fails.
ReplyRecorder::Reply TestFiles::withDialog(const std::function<void(JSInterface&)>& request,
                                           const std::function<void(QFileDialog*)>& act)
{
    // Collects the visibility signals in order; a full run leaves false, then true.
    QList<bool> visibility;
    connect(dispatcher.get(), &JSInterface::setWebViewVisibility, this,
            [&visibility](bool visible) { visibility << visible; });

    // The dialog runs its own event loop: look for it from there. A dialog
    // that is still open after `act` is cancelled, so that the test fails
    // instead of waiting for ever.
    QTimer poll;
    poll.setInterval(20);
    bool acted = false;
    connect(&poll, &QTimer::timeout, this, [&] {
        // Qt's own file dialog is an ordinary widget and turns up in this list.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            if (!dialog || !dialog->isVisible())
                continue;
            // A later tick that still finds the dialog visible means that `act` didn't close it.
            if (acted) {
                qWarning() << "the dialog stayed open";
                dialog->reject();
                poll.stop();
                return;
            }
            // Set before `act` runs: should `act` start an event loop of its own, the next tick
            // mustn't act a second time.
            acted = true;
            // Hidden while the dialog is open, and the page is still served.
            if (visibility == QList<bool>{false})
                dispatcher->finalize("meanwhile");
            act(dialog);
            // Leaves the dialog two seconds to close before the next tick would cancel it.
            poll.setInterval(2000);
            return;
        }
    });
    poll.start();
    recorder->clear();
    // The request returns at once; the dialog opens from the event loop.
    request(*dispatcher);
    // Has to be read before any event is processed. A reply or a visibility change at this point
    // would mean that the request had blocked the page or opened its dialog at once.
    const bool returnedFirst = recorder->replies.isEmpty() && visibility.isEmpty();
    // Runs the event loop, and the dialog's loop within it, until the view is shown again, for at
    // most a minute.
    const bool closed = QTest::qWaitFor([&] { return visibility.size() == 2; }, 60000);
    poll.stop();
    // The slot writes to the local `visibility`, while its context object `this` lives on. Left
    // connected, a later signal would write to a variable that is gone.
    disconnect(dispatcher.get(), &JSInterface::setWebViewVisibility, this, nullptr);

    // Two replies are expected: finalizeDone first, then the dialog's own. finalize is called only
    // when the view was hidden and the dialog open, so its reply coming first proves both that and
    // that requests are served in the meantime.
    if (!returnedFirst || !closed || visibility != QList<bool>{false, true} || recorder->replies.size() != 2
        || recorder->replies.first().first != "finalizeDone") {
        qWarning() << "dialog not driven as expected" << visibility << recorder->replies.size();
        return {};
    }
    return recorder->replies.last();
}

void TestFiles::dialogAccepted_data()
{
    QTest::addColumn<bool>("save");
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");

    // Two dots in the name check that "filename" keeps everything, the extension included.
    QTest::newRow("open an existing file") << false << "report.final.txt" << qint64(1234);
    // Size 0: choosing a name doesn't need the file to exist.
    QTest::newRow("save under a new name") << true << "new-name.txt" << qint64(0);
    QTest::newRow("save over an existing file") << true << "report.final.txt" << qint64(1234);
}

void TestFiles::dialogAccepted()
{
    QFETCH(bool, save);
    QFETCH(QString, name);
    QFETCH(qint64, size);

    const QString folder = base + "/chosen";
    QVERIFY(writeFile(folder + "/report.final.txt", QByteArray(1234, 'r')));
    const QString path = folder + "/" + name;

    // Filled in while the dialog is open and compared afterwards, when it has been closed.
    QString title, directory;
    QStringList filters;
    const auto reply = withDialog(
        [&](JSInterface& d) {
            if (save)
                d.getSaveFileName("dlg", "Save the report", folder, "Text (*.txt)");
            else
                d.getOpenFileName("dlg", "Open a report", folder, "Text (*.txt)");
        },
        [&](QFileDialog* dialog) {
            title = dialog->windowTitle();
            directory = dialog->directory().absolutePath();
            filters = dialog->nameFilters();
            // Otherwise the row that saves over an existing file would bring up a question box,
            // and accept() would wait for its answer.
            dialog->setOption(QFileDialog::DontConfirmOverwrite);
            // Typed into the name field, as the user does.
            auto* nameField = dialog->findChild<QLineEdit*>("fileNameEdit");
            if (nameField)
                nameField->setText(path);
            // accept() is protected in QFileDialog but public in QDialog. Being virtual, the call
            // through the base class still runs the file dialog's version.
            static_cast<QDialog*>(dialog)->accept();   // the file dialog checks the name first
        });
    QCOMPARE(title, save ? QStringLiteral("Save the report") : QStringLiteral("Open a report"));
    QCOMPARE(directory, folder);
    QCOMPARE(filters, QStringList{"Text (*.txt)"});

    QCOMPARE(reply.first, save ? QStringLiteral("getSaveFileNameFinish") : QStringLiteral("getOpenFileNameFinish"));
    // The same five values for opening and saving; an existing file is reported with its present
    // size, 1234.
    const QVariantMap expected{{"uuid", "dlg"}, {"filepath", path}, {"filename", name},
                               {"filedir", folder}, {"size", size}};
    QCOMPARE(reply.second, expected);
}

void TestFiles::dialogCancelled_data()
{
    QTest::addColumn<bool>("save");
    QTest::newRow("open") << false;
    QTest::newRow("save") << true;
}

void TestFiles::dialogCancelled()
{
    QFETCH(bool, save);
    // Title, folder and filter are empty here, and the dialog has to open all the same, or
    // withDialog() would report a failure.
    const auto reply = withDialog(
        [&](JSInterface& d) {
            if (save)
                d.getSaveFileName("dlg", "", "", "");
            else
                d.getOpenFileName("dlg", "", "", "");
        },
        [](QFileDialog* dialog) { dialog->reject(); });
    QCOMPARE(reply.first, save ? QStringLiteral("getSaveFileNameError") : QStringLiteral("getOpenFileNameError"));
    // A cancelled dialog is answered through the Error reply, with the uuid and code 609, so the
    // page can tell it from a choice.
    QCOMPARE(reply.second, (QVariantMap{{"uuid", "dlg"}, {"code", 609}}));
}

void TestFiles::mountedDevices()
{
    const auto reply = single([](JSInterface& d) { d.getMountedDevices("m"); });
    QCOMPARE(reply.first, QStringLiteral("getMountedDevicesDone"));
    QCOMPARE(reply.second.keys(), (QStringList{"devices", "uuid"}));
    const QVariantList devices = reply.second.value("devices").toList();
    QVERIFY(!devices.isEmpty());

    // Read from the system directly, so the reply is checked against a second source.
    const QSet<QString> points = mountPoints();
    QVariantMap rootVolume;
    for (const QVariant& device : devices) {
        const QVariantMap volume = device.toMap();
        QCOMPARE(volume.keys(), (QStringList{"bytesAvailable", "bytesFree", "bytesTotal", "device", "displayName",
                                            "isReadOnly", "isReady", "isValid", "name", "rootPath"}));
        // A listed volume must be a real mount point; the message names the one that isn't. The
        // reverse isn't asked: mount points may be left out of the reply.
        QVERIFY2(points.contains(volume.value("rootPath").toString()), qPrintable(volume.value("rootPath").toString()));
        QCOMPARE(volume.value("bytesTotal").userType(), int(QMetaType::LongLong));
        // The device name stays a byte array in the reply and isn't turned into text.
        QCOMPARE(volume.value("device").userType(), int(QMetaType::QByteArray));
        if (volume.value("rootPath").toString() == "/")
            rootVolume = volume;
    }

    // The root volume as the system itself describes it.
    QVERIFY(!rootVolume.isEmpty());
    // The word struct is needed because a function of the same name hides the type.
    struct statvfs stats {};
    QCOMPARE(statvfs("/", &stats), 0);
    // f_blocks counts units of f_frsize bytes, so 1000000 blocks of 4096 bytes make 4096000000.
    // Both are widened first to keep the product in 64 bits.
    QCOMPARE(rootVolume.value("bytesTotal").toLongLong(), qint64(stats.f_blocks) * qint64(stats.f_frsize));
    QCOMPARE(rootVolume.value("isReady").toBool(), true);
    QCOMPARE(rootVolume.value("isValid").toBool(), true);
    QCOMPARE(rootVolume.value("isReadOnly").toBool(), (stats.f_flag & ST_RDONLY) != 0);
}

void TestFiles::usbDevicesFromSysfs()
{
    const QString sysfs = base + "/sys";
    // Writes one device folder with its attribute files below a made-up sysfs root. A QVERIFY that
    // fails in here leaves only the lambda, but the test is still marked as failed.
    const auto add = [&](const QString& name, const QMap<QString, QByteArray>& files) {
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            QVERIFY(writeFile(sysfs + "/bus/usb/devices/" + name + "/" + it.key(), it.value()));
    };
    // Neither this entry nor the interface folder 1-1:1.0 below may appear in the result.
    add("usb1", {{"idVendor", "1d6b\n"}, {"idProduct", "0003\n"}});
    // The attribute files end in a newline, which the result must not contain, while the & signs
    // in the serial number must stay.
    add("1-1", {{"idVendor", "046d\n"}, {"idProduct", "c52b\n"}, {"serial", "5&2ac6e5d&0&1\n"}});
    add("1-1:1.0", {{"bInterfaceNumber", "00\n"}});
    // Without a serial file, the folder's name "1-1.2" is given as the serial number. Missing
    // product and manufacturer files give empty text.
    add("1-1.2", {{"idVendor", "0bda\n"}, {"idProduct", "8153\n"}});

    const UsbListResult result = Hardware(sysfs).getUSBDevices();
    QCOMPARE(result.code, 0);
    // Lists compare in order, so 1-1 has to come before 1-1.2.
    const QVariantList expected{
        QVariantMap{{"idVendor", "046d"}, {"idProduct", "c52b"}, {"serialNumber", "5&2ac6e5d&0&1"},
                    {"product", ""}, {"manufacturer", ""}},
        QVariantMap{{"idVendor", "0bda"}, {"idProduct", "8153"}, {"serialNumber", "1-1.2"},
                    {"product", ""}, {"manufacturer", ""}}};
    QCOMPARE(result.devices, expected);
}

void TestFiles::usbDeviceFolderUnreadable_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("answer");
    // Invalid where the request succeeds; the reply then carries a device list instead of a code.
    QTest::addColumn<QVariant>("code");

    // Root lists any folder whatever its mode, so the folder is made
    // unreadable by what stands in its place.
    QTest::newRow("a file in place of the device folder") << "file" << "getUSBDevicesFail" << QVariant(611);
    QTest::newRow("a link that points at itself") << "loop" << "getUSBDevicesFail" << QVariant(611);
    // A system without USB is no failure: the answer is Done with an empty list.
    QTest::newRow("no USB subsystem at all") << "none" << "getUSBDevicesDone" << QVariant();
}

void TestFiles::usbDeviceFolderUnreadable()
{
    QFETCH(QString, layout);
    QFETCH(QString, answer);
    QFETCH(QVariant, code);

    const QString sysfs = base + "/sys";
    const QString devices = sysfs + "/bus/usb/devices";
    // Stops one level above `devices`, because the file or the link has to take that very name.
    QVERIFY(QDir().mkpath(sysfs + "/bus/usb"));
    if (layout == "file")
        QVERIFY(writeFile(devices, "not a folder"));
    else if (layout == "loop")
        QVERIFY(QFile::link(devices, devices));
    else
        QVERIFY(QDir(sysfs + "/bus").removeRecursively());

    // Through the dispatcher, as the page asks.
    dispatcher->setSysfsRoot(sysfs);
    const auto reply = single([](JSInterface& d) { d.getUSBDevices("usb"); });
    QCOMPARE(reply.first, answer);
    // The reply holds either a code or a device list, never both.
    QVariantMap expected{{"uuid", "usb"}};
    if (code.isValid())
        expected.insert("code", code);
    else
        expected.insert("devices", QVariantList());
    QCOMPARE(reply.second, expected);
}

void TestFiles::usbDevicesOfTheSystem()
{
    const auto reply = single([](JSInterface& d) { d.getUSBDevices("u"); });
    QCOMPARE(reply.first, QStringLiteral("getUSBDevicesDone"));
    QCOMPARE(reply.second.keys(), (QStringList{"devices", "uuid"}));
    QCOMPARE(reply.second.value("uuid").toString(), QStringLiteral("u"));
    // What is plugged in differs between machines, so only the number is compared, with a direct
    // call to the platform function. The content of the entries is checked in
    // usbDevicesFromSysfs().
    QCOMPARE(reply.second.value("devices").toList().size(), Platform::usbDevices().devices.size());
}

// Creates the QApplication that the file dialogs need and runs the slots. The include after it
// brings in the meta-object code, needed here because the Q_OBJECT class is declared in a source
// file and not in a header.
QTEST_MAIN(TestFiles)
#include "tst_files.moc"
