// The zip jobs through the dispatcher, each answered once from the thread
// pool; what they write is read back with Python's zipfile, what they read
// is made by Python's zipfile and the zip tool.

#include "bridge/JSInterface.h"
#include "bridge/plugins/Zip.h"
#include "support/ReplyRecorder.h"
#include "support/ZipFixture.h"

#include <QDir>
#include <JlCompress.h>
#include <quazip.h>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <zlib.h>

#include <functional>
#include <memory>

using ZipFixture::Entry;
// A request; `blocked` is a folder that cannot be made (a file is in its way).
using Request = std::function<void(JSInterface&, const QString& uuid, const QString& blocked)>;
// QTest::addColumn and QFETCH carry values through QVariant, so the std::function type has to be
// declared to the meta-type system before the first test uses it.
Q_DECLARE_METATYPE(Request)

class TestZip : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // QtTest pairs a slot ending in _data with the slot of the same name and runs that test once
    // per row, with init() and cleanup() around each row.
    void everyRequestAnswersOnce_data();
    void everyRequestAnswersOnce();
    void addFilesModes_data();
    void addFilesModes();
    void addFilesEntries();
    void compressDirectory();
    void listContents();
    void readFiles();
    void readFilesDataReachesThePageLosslessly_data();
    void readFilesDataReachesThePageLosslessly();
    void extractFiles();
    void extractedPermissionsFollowTheUmask_data();
    void extractedPermissionsFollowTheUmask();
    void destroyingTheDispatcherWaitsForTheJobs();

private:
    // Waits for the one answer of `uuid` and returns it.
    ReplyRecorder::Reply answer(const QString& uuid = QStringLiteral("z-1"));
    // Joins the name to the temporary folder without creating or checking anything, so it also
    // serves for targets that must not exist yet.
    QString path(const QString& name) const { return dir->filePath(name); }
    bool write(const QString& name, const QByteArray& data);
    QByteArray read(const QString& name) const;

    // The order of these three matters: members are destroyed in reverse, so the recorder goes
    // before the dispatcher it points to, and the folder goes after the jobs that write into it.
    // cleanup() follows the same order.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<JSInterface> dispatcher;
    std::unique_ptr<ReplyRecorder> recorder;
};

// Runs before every test and every data row, so no archive or recorded answer carries over. The
// recorder needs the dispatcher's pointer and therefore comes last, but still before a test can
// send its first request.
void TestZip::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    dispatcher = std::make_unique<JSInterface>(nullptr, nullptr);
    recorder = std::make_unique<ReplyRecorder>(dispatcher.get());
}

// Destroying the dispatcher waits for its running jobs, so the folder may be deleted only after
// that. Resetting an empty pointer does nothing, which lets a test drop the recorder and
// dispatcher itself beforehand.
void TestZip::cleanup()
{
    recorder.reset();
    dispatcher.reset();
    dir.reset();
}

// Creates the missing parent folders and replaces old content. The result is true only if the
// folder, the opening and the full write all succeed; the file is closed when the function
// returns, so callers can hand it to another process at once.
bool TestZip::write(const QString& name, const QByteArray& data)
{
    QFile file(path(name));
    return QDir().mkpath(QFileInfo(file).absolutePath()) && file.open(QIODevice::WriteOnly)
           && file.write(data) == data.size();
}

// An unreadable file gives a marker text instead of an empty array, so a missing file cannot pass
// for an empty one in a comparison.
QByteArray TestZip::read(const QString& name) const
{
    QFile file(path(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// QTest::qFail records a failure but does not leave the calling test. After a timeout the caller
// goes on with an empty reply, and after a duplicate it goes on with the first answer.
ReplyRecorder::Reply TestZip::answer(const QString& uuid)
{
    // qWaitFor keeps processing events while it waits, up to 60 seconds, so answers that arrive
    // through the event loop can be recorded.
    if (!QTest::qWaitFor([&] { return !recorder->withUuid(uuid).isEmpty(); }, 60000)) {
        QTest::qFail("no answer", __FILE__, __LINE__);
        return {};
    }
    // The wait above ends with the first answer. These 20 ms give a wrongly sent second one time
    // to arrive, so that the count below can catch it.
    QTest::qWait(20);
    const auto answers = recorder->withUuid(uuid);
    if (answers.size() != 1)
        QTest::qFail("more than one answer", __FILE__, __LINE__);
    return answers.first();
}

// Gives the same bytes for the same size on each call, so a test can build its expected data again
// instead of keeping it.
static QByteArray binaryBytes(int size)
{
    // The array starts uninitialized because the loop sets every byte. The product is unsigned and
    // wraps modulo 2^32, and the cast keeps the low eight bits after the shift. Index 0 gives
    // 0x00; index 1 gives 2654435761 >> 13 = 324027, whose low byte is 0xBB. That is a UTF-8
    // continuation byte without a lead byte, so two bytes or more are not valid UTF-8.
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 2654435761u) >> 13);
    return bytes;
}

// Each row pairs a request that must fail with the name of its answer. `b` is the path of a plain
// file, so a path below it can be neither opened nor created.
void TestZip::everyRequestAnswersOnce_data()
{
    QTest::addColumn<Request>("request");
    QTest::addColumn<QString>("name");
    QTest::newRow("zipAddFiles bad mode") << Request([](JSInterface& d, const QString& u, const QString& b) { d.zipAddFiles(u, b + "/a.zip", "append", {}); }) << "zipAddFilesFail";
    QTest::newRow("zipAddFiles unwritable") << Request([](JSInterface& d, const QString& u, const QString& b) { d.zipAddFiles(u, b + "/a.zip", "create", {}); }) << "zipAddFilesFail";
    QTest::newRow("zipAddFiles add to missing") << Request([](JSInterface& d, const QString& u, const QString& b) { d.zipAddFiles(u, b + "/a.zip", "add", {}); }) << "zipAddFilesFail";
    QTest::newRow("zipCompressDirectory missing folder") << Request([](JSInterface& d, const QString& u, const QString& b) { d.zipCompressDirectory(u, b + "/a.zip", b + "/dir"); }) << "zipCompressDirectoryFail";
    QTest::newRow("zipListContents missing") << Request([](JSInterface& d, const QString& u, const QString& b) { d.zipListContents(u, b + "/a.zip"); }) << "zipListContentsFail";
    QTest::newRow("zipReadFiles missing") << Request([](JSInterface& d, const QString& u, const QString& b) { d.zipReadFiles(u, b + "/a.zip", {{"a", "x"}}); }) << "zipReadFilesFail";
    // Extraction is expected to answer under the zipListContents names; extractFiles() checks the
    // same for the successful case.
    QTest::newRow("zipExtractFiles missing") << Request([](JSInterface& d, const QString& u, const QString& b) { d.zipExtractFiles(u, b + "/a.zip", {}); }) << "zipListContentsFail";
}

void TestZip::everyRequestAnswersOnce()
{
    QFETCH(Request, request);
    QFETCH(QString, name);
    // This file stands where the requests need a folder, which makes them fail whatever rights the
    // user running the test has.
    QVERIFY(write("plain-file", "in the way"));
    request(*dispatcher, "z-1", path("plain-file"));
    const auto reply = answer();
    QCOMPARE(reply.first, name);
    // A failed zipCompressDirectory carries the uuid alone, while the other failures add a code
    // that must not be zero.
    if (name == "zipCompressDirectoryFail") {
        QCOMPARE(reply.second, (QVariantMap{{"uuid", "z-1"}}));
    } else {
        // A QVariantMap keeps its keys sorted, so this list has to be in alphabetical order.
        // Comparing the whole list also rules out extra keys.
        QCOMPARE(reply.second.keys(), (QStringList{"code", "uuid"}));
        QVERIFY(reply.second.value("code").toInt() != 0);
    }
}

// The mode is matched without regard to case. Unknown and empty modes are refused instead of
// falling back to one of the two.
void TestZip::addFilesModes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("names"); // empty: refused, no file touched
    QTest::newRow("add") << "add" << QStringList{"old.txt", "new.txt"};
    QTest::newRow("ADD") << "ADD" << QStringList{"old.txt", "new.txt"};
    QTest::newRow("create") << "create" << QStringList{"new.txt"};
    QTest::newRow("Create") << "Create" << QStringList{"new.txt"};
    QTest::newRow("unknown") << "append" << QStringList{};
    QTest::newRow("empty") << "" << QStringList{};
}

void TestZip::addFilesModes()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, names);
    // The archive starts with one entry, which tells the modes apart: adding keeps old.txt ahead
    // of new.txt, creating leaves new.txt alone.
    QVERIFY(ZipFixture::pythonZip(path("a.zip"), {{"old.txt", "old", false}}));
    const QByteArray before = read("a.zip");

    dispatcher->zipAddFiles("z-1", path("a.zip"), mode, {{"k", QVariantMap{{"path", "new.txt"}, {"data", "new"}}}});
    const auto reply = answer();
    // A refused mode fails the request as a whole, so there is no result under "k", and the
    // archive must stay the same byte for byte.
    if (names.isEmpty()) {
        QCOMPARE(reply.first, QStringLiteral("zipAddFilesFail"));
        QCOMPARE(reply.second, (QVariantMap{{"uuid", "z-1"}, {"code", -102}}));
        QCOMPARE(read("a.zip"), before);
        return;
    }
    QCOMPARE(reply.first, QStringLiteral("zipAddFilesDone"));
    // Each key of the request comes back with a result map of its own, next to the uuid.
    QCOMPARE(reply.second, (QVariantMap{{"uuid", "z-1"}, {"k", QVariantMap{{"code", 0}}}}));
    bool ok = false;
    QStringList listed;
    for (const auto& e : ZipFixture::pythonRead(path("a.zip"), &ok))
        listed.append(e.name);
    QVERIFY(ok);
    QCOMPARE(listed, names);
}

void TestZip::addFilesEntries()
{
    // 3145733 bytes is an odd length, so a copy made in power-of-two blocks has to handle a
    // partial last block.
    const QByteArray large = binaryBytes(3 * 1024 * 1024 + 5);
    QVERIFY(write("src/large.bin", large));
    // The map is walked in key order, and that order decides the order of the entries in the
    // archive. The numbers have two digits so that "10" sorts after "09".
    const QVariantMap files{
        {"01 raw", QVariantMap{{"type", "raw"}, {"path", "text/hello.txt"}, {"data", "hello ✓ wörld"}}},
        {"02 no type", QVariantMap{{"path", "untyped.txt"}, {"data", "untyped"}}},
        {"03 file", QVariantMap{{"type", "path"}, {"path", "bin/large.bin"}, {"data", path("src/large.bin")}}},
        {"04 RAW", QVariantMap{{"type", "RAW"}, {"path", "x.txt"}, {"data", "x"}}},
        {"05 Path", QVariantMap{{"type", "Path"}, {"path", "y.txt"}, {"data", path("src/large.bin")}}},
        {"06 other type", QVariantMap{{"type", "link"}, {"path", "z.txt"}, {"data", "z"}}},
        {"07 no path", QVariantMap{{"data", "z"}}},
        {"08 empty path", QVariantMap{{"path", ""}, {"data", "z"}}},
        {"09 no data", QVariantMap{{"path", "z.txt"}}},
        {"10 missing source", QVariantMap{{"type", "path"}, {"path", "m.txt"}, {"data", path("src/none")}}},
        {"11 same name", QVariantMap{{"path", "untyped.txt"}, {"data", "second"}}},
        {"12 empty data", QVariantMap{{"path", "empty.txt"}, {"data", ""}}},
        {"13 NUL in path", QVariantMap{{"path", QString(QChar(0)) + "n.txt"}, {"data", "n"}}}};
    dispatcher->zipAddFiles("z-1", path("a.zip"), "create", files);
    const auto reply = answer();
    // Entries that are refused do not fail the request: it still answers Done, and each key
    // reports its own code.
    QCOMPARE(reply.first, QStringLiteral("zipAddFilesDone"));
    // Unlike the mode, the type is case-sensitive: "RAW" and "Path" are refused, while a missing
    // type counts as raw. Empty data is accepted but absent data is not, and a source file that
    // does not exist has a code different from that of a malformed entry.
    const QMap<QString, int> codes{{"01 raw", 0}, {"02 no type", 0}, {"03 file", 0}, {"04 RAW", -102},
                                   {"05 Path", -102}, {"06 other type", -102}, {"07 no path", -102},
                                   {"08 empty path", -102}, {"09 no data", -102}, {"10 missing source", -104},
                                   {"11 same name", 0}, {"12 empty data", 0}, {"13 NUL in path", -102}};
    // One more than the codes, for the uuid. With the loop below this proves that the answer has
    // no unexpected keys.
    QCOMPARE(reply.second.size(), codes.size() + 1);
    for (auto it = codes.begin(); it != codes.end(); ++it)
        QCOMPARE(reply.second.value(it.key()).toMap(), (QVariantMap{{"code", it.value()}}));

    // Python reads every entry in the keys' order, checks its CRC, and finds
    // both entries named alike.
    bool ok = false;
    const auto listed = ZipFixture::pythonRead(path("a.zip"), &ok);
    QVERIFY(ok);
    // Five of the thirteen keys have code 0: 01, 02, 03, 11 and 12. The check also protects the
    // loop below, which uses the same index for the expected list.
    QCOMPARE(listed.size(), 5);
    const QList<QPair<QString, QByteArray>> expected{{"text/hello.txt", QString("hello ✓ wörld").toUtf8()},
                                                     {"untyped.txt", "untyped"},
                                                     {"bin/large.bin", large},
                                                     {"untyped.txt", "second"},
                                                     {"empty.txt", ""}};
    for (int i = 0; i < listed.size(); ++i) {
        QCOMPARE(listed[i].name, expected[i].first);
        QCOMPARE(listed[i].data, expected[i].second);
        // The expected checksum is computed here with zlib from the original bytes, independently
        // of both the writer and Python. For the empty entry it is 0.
        QCOMPARE(listed[i].crc, quint32(crc32(0, reinterpret_cast<const Bytef*>(expected[i].second.constData()),
                                             uInt(expected[i].second.size()))));
    }
}

// Builds a tree with hidden names, an empty folder, a non-ASCII name and a symbolic link, then
// compares the archive with a fixed expectation and with the names the library itself produces.
void TestZip::compressDirectory()
{
    const QByteArray large = binaryBytes(2 * 1024 * 1024);
    QVERIFY(write("dir/a.txt", "a"));
    QVERIFY(write("dir/sub/b.bin", large));
    QVERIFY(write("dir/grüße.txt", "g"));
    QVERIFY(write("dir/.hidden", "h"));
    QVERIFY(write("dir/.hidden-dir/h.txt", "h"));
    QVERIFY(QDir().mkpath(path("dir/empty")));
    // The link is made with an absolute target, yet the archive is expected to hold the relative
    // "a.txt", so the path has to be converted while packing.
    QVERIFY(QFile::link(path("dir/a.txt"), path("dir/link.txt")));

    // The layout is the zip library's compressDir's, with names marked as UTF-8.
    QVERIFY(JlCompress::compressDir(path("library.zip"), path("dir"), true));
    QStringList libraryNames;
    {
        // The inner scope closes the library's archive as soon as its names are read.
        QuaZip library(path("library.zip"));
        QVERIFY(library.open(QuaZip::mdUnzip));
        libraryNames = library.getFileNameList();
        // Sorted because the names are compared further down with the keys of a QMap, which come
        // in the same order.
        libraryNames.sort();
    }

    dispatcher->zipCompressDirectory("z-1", path("out.zip"), path("dir"));
    const auto reply = answer();
    QCOMPARE(reply.first, QStringLiteral("zipCompressDirectoryDone"));
    QCOMPARE(reply.second, (QVariantMap{{"uuid", "z-1"}}));

    bool ok = false;
    // The map drops the order of the entries, so the test does not depend on the order in which
    // the folder was walked.
    QMap<QString, QByteArray> found;
    for (const auto& e : ZipFixture::pythonRead(path("out.zip"), &ok))
        found.insert(e.name, e.data);
    QVERIFY(ok);
    // Names are relative to the packed folder, which has no entry of its own. Folders end in a
    // slash, and .hidden and .hidden-dir are left out.
    const QMap<QString, QByteArray> expected{{"a.txt", "a"}, {"empty/", ""}, {"grüße.txt", "g"},
                                             {"link.txt", "a.txt"}, // stored as a link, relative
                                             {"sub/", ""}, {"sub/b.bin", large}};
    // The names are compared before the data because value() returns an empty array for a missing
    // key, which would look like the correct content of "empty/".
    QCOMPARE(found.keys(), expected.keys());
    for (const QString& name : expected.keys())
        QCOMPARE(found.value(name), expected.value(name));
    QCOMPARE(QStringList(found.keys()), libraryNames);
}

void TestZip::listContents()
{
    QVERIFY(ZipFixture::pythonZip(path("a.zip"), {{"folder/", "", false}, {"folder/f.txt", "12345", false},
                                                  {"s.bin", binaryBytes(1000), true}}));
    dispatcher->zipListContents("z-1", path("a.zip"));
    auto reply = answer();
    QCOMPARE(reply.first, QStringLiteral("zipListContentsDone"));
    const QVariantList list = reply.second.value("data").toList();
    // Checked before the loop, which indexes both lists up to 3.
    QCOMPARE(list.size(), 3);
    bool ok = false;
    const auto python = ZipFixture::pythonRead(path("a.zip"), &ok);
    QVERIFY(ok);
    for (int i = 0; i < 3; ++i) {
        const QVariantMap item = list[i].toMap();
        QCOMPARE(item.value("zipPath").toString(), python[i].name);
        // Zip has no separate entry kind for folders here: the expectation goes by the trailing
        // slash, as in "folder/".
        QCOMPARE(item.value("isDir").toBool(), python[i].name.endsWith('/'));
        QCOMPARE(item.value("crc").toUInt(), python[i].crc);
        QCOMPARE(item.value("uncompressedSize").toLongLong(), qint64(python[i].data.size()));
        QCOMPARE(item.value("comment").toString(), QString());
        QVERIFY(item.contains("compressedSize"));
    }
    // s.bin is the entry made with the flag set, and its compressed size equals its full 1000
    // bytes, as it does for an entry stored without compression.
    QCOMPARE(list[2].toMap().value("compressedSize").toLongLong(), 1000);

    // An archive without entries lists as empty.
    QVERIFY(ZipFixture::pythonZip(path("empty.zip"), {}));
    // Each further request takes a new uuid. The recorder still holds the earlier answers, so
    // answer() would return at once with the old one if "z-1" were used again.
    dispatcher->zipListContents("z-2", path("empty.zip"));
    reply = answer("z-2");
    QCOMPARE(reply.first, QStringLiteral("zipListContentsDone"));
    // The empty list must be present under "data"; leaving the key out would fail the comparison.
    QCOMPARE(reply.second, (QVariantMap{{"uuid", "z-2"}, {"data", QVariantList()}}));

    // Not a zip archive.
    QVERIFY(write("bad.zip", QByteArray(3000, 'b')));
    dispatcher->zipListContents("z-3", path("bad.zip"));
    reply = answer("z-3");
    QCOMPARE(reply.first, QStringLiteral("zipListContentsFail"));
    QVERIFY(reply.second.value("code").toInt() != 0);
}

void TestZip::readFiles()
{
    // 304 characters with the extension.
    const QString longName = QString(300, 'n') + ".txt"; // longer than the library's look-up takes
    QVERIFY(ZipFixture::pythonZip(path("a.zip"), {{"a.txt", "first ✓", false}, {"c.txt", "third", true},
                                                  {longName, "long", false}}));
    QVERIFY(write("src/secret.txt", "secret"));
    // Packed with the command-line tool because Python's zipfile cannot write encrypted entries.
    QVERIFY(ZipFixture::zipTool(path("src"), {"-q", "-P", "pw", path("enc.zip"), "secret.txt"}));
    QVERIFY(ZipFixture::pythonZip(path("damaged.zip"), {{"d.bin", binaryBytes(100000), false}}));
    QVERIFY(ZipFixture::damageFirstEntryData(path("damaged.zip")));

    // The request maps keys of the caller's choice to entry names, and each result comes back
    // under the same key.
    dispatcher->zipReadFiles("z-1", path("a.zip"), {{"1", "a.txt"}, {"2", "b.txt"}, {"3", "c.txt"}, {"4", longName}});
    auto reply = answer();
    QCOMPARE(reply.first, QStringLiteral("zipReadFilesDone"));
    // A missing entry gets -1000 and empty data, and does not keep the entries after it from being
    // read.
    QCOMPARE(reply.second, (QVariantMap{{"uuid", "z-1"},
                                        {"1", QVariantMap{{"code", 0}, {"data", "first ✓"}}},
                                        {"2", QVariantMap{{"code", -1000}, {"data", ""}}},
                                        {"3", QVariantMap{{"code", 0}, {"data", "third"}}},
                                        {"4", QVariantMap{{"code", 0}, {"data", "long"}}}}));

    // An encrypted entry is not read without its password; a damaged one
    // fails its check: neither hands bytes on as if they were the entry's.
    dispatcher->zipReadFiles("z-2", path("enc.zip"), {{"e", "secret.txt"}});
    reply = answer("z-2");
    // The answer for an encrypted entry is the same as for a missing one.
    QCOMPARE(reply.second.value("e").toMap(), (QVariantMap{{"code", -1000}, {"data", ""}}));
    dispatcher->zipReadFiles("z-3", path("damaged.zip"), {{"d", "d.bin"}});
    reply = answer("z-3");
    // The exact code of a damaged entry is left open; what counts is that it is not zero and that
    // the data is empty.
    QVERIFY(reply.second.value("d").toMap().value("code").toInt() != 0);
    QCOMPARE(reply.second.value("d").toMap().value("data").toString(), QString());

    // Entries of an archive without entries are all missing.
    QVERIFY(ZipFixture::pythonZip(path("empty.zip"), {}));
    dispatcher->zipReadFiles("z-4", path("empty.zip"), {{"x", "x"}});
    reply = answer("z-4");
    QCOMPARE(reply.first, QStringLiteral("zipReadFilesDone"));
    QCOMPARE(reply.second.value("x").toMap().value("code").toInt(), -1000);
}

// asText is true when the bytes are valid UTF-8 and can travel as a plain string. The other rows
// would lose bytes in that conversion and have to come as base64.
void TestZip::readFilesDataReachesThePageLosslessly_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("asText");
    QTest::newRow("ASCII") << QByteArray("plain text\n") << true;
    QTest::newRow("UTF-8") << QString("grüße ✓ 😀").toUtf8() << true;
    // The explicit length is needed because the constructor would otherwise stop at the NUL. A NUL
    // is valid UTF-8, so this row still counts as text.
    QTest::newRow("NUL inside text") << QByteArray("a\0b", 3) << true;
    // The literal is split because "\xdfe" would be read as one longer hex escape.
    QTest::newRow("Latin-1") << QByteArray("gr\xfc\xdf" "e") << false;
    QTest::newRow("binary") << binaryBytes(4096) << false;
    // E2 9C are the first two of the three bytes of ✓ (E2 9C 93).
    QTest::newRow("cut UTF-8 sequence") << QByteArray("ab\xe2\x9c") << false;
    // These bytes would decode to U+D800, half of a surrogate pair, which UTF-8 does not allow.
    QTest::newRow("UTF-8 surrogate") << QByteArray("\xed\xa0\x80") << false;
    // C0 AF carries the bits of 0x2F, the slash, in two bytes where one is enough; UTF-8 forbids
    // such longer forms.
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << false;
}

void TestZip::readFilesDataReachesThePageLosslessly()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, asText);
    QVERIFY(ZipFixture::pythonZip(path("a.zip"), {{"e", bytes, false}}));
    dispatcher->zipReadFiles("z-1", path("a.zip"), {{"k", "e"}});
    const QVariantMap item = answer().second.value("k").toMap();
    QCOMPARE(item.value("code").toInt(), 0);

    // What the page's JSON carries, decoded as the page decodes it.
    const QJsonObject json = QJsonObject::fromVariantMap(item);
    // The "encoding" key is what tells the two forms apart, so for text it must be absent, not
    // merely empty.
    if (asText) {
        QVERIFY(!json.contains("encoding"));
        QCOMPARE(json.value("data").toString().toUtf8(), bytes);
    } else {
        QCOMPARE(json.value("encoding").toString(), QStringLiteral("base64"));
        QCOMPARE(QByteArray::fromBase64(json.value("data").toString().toLatin1()), bytes);
    }
}

void TestZip::extractFiles()
{
    const QByteArray large = binaryBytes(3 * 1024 * 1024 + 1);
    QVERIFY(ZipFixture::pythonZip(path("a.zip"), {{"big.bin", large, false}, {"t.txt", "text", true},
                                                  {"d.bin", binaryBytes(100000), false}}));
    // The old content is longer than the new "text", so a target that was overwritten without
    // being cut would show leftover bytes.
    QVERIFY(write("out/existing.txt", "keep me whole"));
    QVERIFY(QDir().mkpath(path("out/a-folder")));
    // A copy whose first entry is damaged.
    QVERIFY(ZipFixture::pythonZip(path("damaged.zip"), {{"d.bin", binaryBytes(100000), false}}));
    QVERIFY(ZipFixture::damageFirstEntryData(path("damaged.zip")));

    // Covers a target in folders that do not exist yet, an existing file, a missing entry, an
    // empty source, an empty target and a target that is a folder. Each is judged separately.
    dispatcher->zipExtractFiles("z-1", path("a.zip"),
                                {{"1", QVariantMap{{"source", "big.bin"}, {"target", path("out/new/dir/big.bin")}}},
                                 {"2", QVariantMap{{"source", "t.txt"}, {"target", path("out/existing.txt")}}},
                                 {"3", QVariantMap{{"source", "none"}, {"target", path("out/none")}}},
                                 {"4", QVariantMap{{"source", ""}, {"target", path("out/x")}}},
                                 {"5", QVariantMap{{"source", "t.txt"}, {"target", ""}}},
                                 {"6", QVariantMap{{"source", "t.txt"}, {"target", path("out/a-folder")}}}});
    auto reply = answer();
    QCOMPARE(reply.first, QStringLiteral("zipListContentsDone"));
    // The path is returned only with code 0. Empty names are refused with -102, while the missing
    // entry and the folder in the way both give -1000.
    QCOMPARE(reply.second, (QVariantMap{{"uuid", "z-1"},
                                        {"1", QVariantMap{{"code", 0}, {"path", path("out/new/dir/big.bin")}}},
                                        {"2", QVariantMap{{"code", 0}, {"path", path("out/existing.txt")}}},
                                        {"3", QVariantMap{{"code", -1000}}},
                                        {"4", QVariantMap{{"code", -102}}},
                                        {"5", QVariantMap{{"code", -102}}},
                                        {"6", QVariantMap{{"code", -1000}}}}));
    QCOMPARE(read("out/new/dir/big.bin"), large);
    QCOMPARE(read("out/existing.txt"), QByteArray("text"));
    QVERIFY(!QFile::exists(path("out/none")));

    // A damaged entry leaves its target as it was.
    dispatcher->zipExtractFiles("z-2", path("damaged.zip"),
                                {{"d", QVariantMap{{"source", "d.bin"}, {"target", path("out/existing.txt")}}}});
    reply = answer("z-2");
    QVERIFY(reply.second.value("d").toMap().value("code").toInt() != 0);
    QVERIFY(!reply.second.value("d").toMap().contains("path"));
    // "text" was left by the first request, so it must survive the failed second one.
    QCOMPARE(read("out/existing.txt"), QByteArray("text"));
    // The full listing shows that neither the failed extractions nor the damaged one left partial
    // or temporary files behind in the target folder.
    QCOMPARE(ZipFixture::tree(path("out")),
             (QStringList{"a-folder/", "existing.txt", "new/", "new/dir/", "new/dir/big.bin"}));
}

// The values are octal, and the expected mode is 0775 & ~umask: 022 gives 0755 and 077 gives 0700.
// The row 000 gives 0775, not 0777, because the write bit for others is withheld in any case.
void TestZip::extractedPermissionsFollowTheUmask_data()
{
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("mode");
    QTest::newRow("022") << 022 << 0755;
    QTest::newRow("077") << 077 << 0700;
    QTest::newRow("002") << 002 << 0775;
    // Never writable by other users, even with no mask at all.
    QTest::newRow("000") << 000 << 0775;
}

void TestZip::extractedPermissionsFollowTheUmask()
{
    QFETCH(int, umask);
    QFETCH(int, mode);
    QVERIFY(ZipFixture::pythonZip(path("a.zip"), {{"t.txt", "text", false}}));
    QVERIFY(write("out/existing.txt", "old"));
    // Starts at 0600, a mode no row expects, so the test shows that a replaced file takes its mode
    // from the umask and not from the file that was there.
    QVERIFY(QFile::setPermissions(path("out/existing.txt"), QFile::ReadOwner | QFile::WriteOwner));

    // The fetched variable hides the function of the same name, hence the `::`. The mask belongs
    // to the whole process, so the job's thread sees it too.
    const mode_t previous = ::umask(mode_t(umask));
    dispatcher->zipExtractFiles("z-1", path("a.zip"),
                                {{"1", QVariantMap{{"source", "t.txt"}, {"target", path("out/new.txt")}}},
                                 {"2", QVariantMap{{"source", "t.txt"}, {"target", path("out/existing.txt")}}}});
    // The job runs on another thread, so the mask may be put back only after its answer. The
    // checks come after that as well, since a failing QCOMPARE returns at once and would leave the
    // mask changed for later tests.
    const auto reply = answer();
    ::umask(previous);
    QCOMPARE(reply.second.value("1").toMap().value("code").toInt(), 0);
    QCOMPARE(reply.second.value("2").toMap().value("code").toInt(), 0);
    for (const QString& name : {QStringLiteral("out/new.txt"), QStringLiteral("out/existing.txt")}) {
        // The word `struct` is required because stat is also the name of a function.
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(path(name)).constData(), &info), 0);
        // The mask removes the file type and keeps the permission bits along with set-user-ID,
        // set-group-ID and sticky, which must be clear.
        QCOMPARE(int(info.st_mode & 07777), mode);
    }
}

// Starts four jobs of twenty 200000-byte files each and destroys the dispatcher without waiting
// for an answer, so jobs are likely still queued or running at that moment.
void TestZip::destroyingTheDispatcherWaitsForTheJobs()
{
    for (int i = 0; i < 20; ++i)
        QVERIFY(write(QString("dir/f%1.bin").arg(i), binaryBytes(200000)));
    for (int i = 0; i < 4; ++i)
        dispatcher->zipCompressDirectory(QString("z-%1").arg(i), path(QString("out%1.zip").arg(i)), path("dir"));
    // The recorder points to the dispatcher and has to go first; the answers are not looked at in
    // this test.
    recorder.reset();
    dispatcher.reset(); // waits: every archive is whole afterwards
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        // Python reads each archive back in full, so a job that was cut short would show as a
        // missing or unreadable entry.
        QCOMPARE(ZipFixture::pythonRead(path(QString("out%1.zip").arg(i)), &ok).size(), 20);
        QVERIFY(ok);
    }
}

// Supplies main() with an application object, whose event loop answer() relies on. The moc output
// is included below because the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(TestZip)
#include "tst_zip.moc"
