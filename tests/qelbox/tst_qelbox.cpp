// The qelbox library and its packer: round trips through qelbox-pack, seeks,
// reads from several threads, and damaged archives.

#include "QelboxFixture.h"

#include "qelbox/Archive.h"
#include "qelbox/Packer.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

#include <zlib.h>

#include <thread>
#include <vector>

using namespace QelboxFixture;

namespace {

// Starts at the highest byte and shifts it up, so the bytes 01 02 00 00 give 0x0201, or 513. The
// cast to uchar keeps bytes from 0x80 up from being sign-extended.
quint32 le32(const QByteArray& b, int at)
{
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | uchar(b.at(at + i));
    return v;
}
quint64 le64(const QByteArray& b, int at) { return quint64(le32(b, at)) | (quint64(le32(b, at + 4)) << 32); }
// Overwrites four bytes in place, lowest first; the array must already reach to `at` + 3. Writing
// detaches a shared QByteArray, so the array it was copied from keeps its bytes.
void put32(QByteArray& b, int at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (8 * i));
}
void put64(QByteArray& b, int at, quint64 v)
{
    put32(b, at, quint32(v));
    put32(b, at + 4, quint32(v >> 32));
}

// Where things lie in an archive, read from the documented layout.
int indexOffset(const QByteArray& b) { return int(le64(b, 24)); }
// Index records are 40 bytes each, in the order of the sorted names. The tests below use these
// offsets within one: name offset 0, name length 4, data offset 8, stored length 16, original size
// 24, method 32, checksum 36.
int recordAt(const QByteArray& b, int i) { return indexOffset(b) + 40 * i; }
int payloadAt(const QByteArray& b, int i) { return int(le64(b, recordAt(b, i) + 8)); }

// Recomputes the checksum over everything from the index to the end of the file and puts it in the
// header at byte 20. Without this, a patched index would be refused for its checksum before the
// check under test is reached. The index offset in the header must still be valid here.
void fixIndexCrc(QByteArray& b)
{
    const int at = indexOffset(b);
    put32(b, 20, quint32(crc32(0, reinterpret_cast<const Bytef*>(b.constData() + at), uInt(b.size() - at))));
}

// Reads in small pieces until the end or an error, and returns what arrived before the error.
// `error` is written only on failure, so a caller that tests it for emptiness must pass it in
// empty. The piece size of 1000 makes larger entries take many read calls.
QByteArray readWhole(QIODevice* device, QString* error)
{
    QByteArray all;
    char buffer[1000];
    for (;;) {
        const qint64 got = device->read(buffer, sizeof buffer);
        if (got < 0) {
            *error = device->errorString();
            return all;
        }
        if (got == 0)
            return all;
        all.append(buffer, int(got));
    }
}

// The damaged archives start from this one: entry 0 deflated, 1 stored, 2 empty.
const Files smallFiles{{QStringLiteral("a.txt"), compressibleBytes(4000, 1)},
                       {QStringLiteral("b.bin"), randomBytes(3000, 2)},
                       {QStringLiteral("c.txt"), QByteArray()}};

} // namespace

// initTestCase() packs two archives that the later tests share: a varied one that is opened by
// path, and a small one kept as bytes, from which the damaged copies are made. No test changes
// either of them, so the tests do not depend on each other's order. Each slot ending in _data
// supplies the rows for the slot of the same name.
class TestQelbox : public QObject
{
    Q_OBJECT

private:
    // Holds the source folders and both archives; it is deleted with the test object, so the files
    // last for the whole run.
    QTemporaryDir m_dir;
    // The expected content of each entry of `m_archive`, by its name in the archive.
    Files m_files;
    QString m_archive;
    QByteArray m_small;   // the bytes of the archive of smallFiles

private slots:
    // Qt Test runs this before the other slots and skips them if it fails, so they may rely on
    // both archives being there.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Covers an empty file, a dot file, names outside ASCII, deep folders, data that deflates
        // and data that does not, and files far larger than one read of readWhole().
        m_files = {
            {QStringLiteral("index.html"), "<!doctype html><title>t</title>" + compressibleBytes(2000, 3)},
            {QStringLiteral("empty.txt"), QByteArray()},
            {QStringLiteral(".hidden"), "a hidden file"},
            {QStringLiteral("tiny"), "x"},
            {QStringLiteral("données/été €.txt"), "non-ASCII name"},
            {QStringLiteral("日本/名前.js"), "export const x = 1;\n"},
            {QStringLiteral("deep/a/b/c/d/e.css"), compressibleBytes(700, 4)},
            {QStringLiteral("media/noise.bin"), randomBytes(300000, 5)},
            {QStringLiteral("large/text.txt"), compressibleBytes(5 * 1024 * 1024 + 17, 6)},
            {QStringLiteral("large/random.bin"), randomBytes(3 * 1024 * 1024 + 5, 7)},
        };
        writeFiles(m_dir.filePath(QStringLiteral("src")), m_files);
        m_archive = m_dir.filePath(QStringLiteral("content.qelbox"));
        QByteArray errors;
        QCOMPARE(runPacker({m_archive, m_dir.filePath(QStringLiteral("src"))}, &errors), 0);
        // A successful run must also be silent, so a warning on the error stream counts as a
        // failure.
        QVERIFY2(errors.isEmpty(), errors.constData());

        writeFiles(m_dir.filePath(QStringLiteral("small")), smallFiles);
        const QString small = m_dir.filePath(QStringLiteral("small.qelbox"));
        QCOMPARE(runPacker({small, m_dir.filePath(QStringLiteral("small"))}), 0);
        QFile file(small);
        QVERIFY(file.open(QIODevice::ReadOnly));
        m_small = file.readAll();
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("name");
        for (auto it = m_files.cbegin(); it != m_files.cend(); ++it)
            QTest::newRow(qPrintable(it.key())) << it.key();
    }

    // Follows the path a user of the library takes: load the archive, find the entry, make a
    // device, read it. The size is checked before any data is read, so it has to come from the
    // index.
    void roundTrip()
    {
        QFETCH(QString, name);
        const auto archive = load(m_archive);
        QVERIFY(archive);
        QCOMPARE(archive->entryCount(), m_files.size());
        const qelbox::Entry entry = archive->find(name);
        QVERIFY(entry.isValid());
        QCOMPARE(entry.size(), qint64(m_files.value(name).size()));
        std::unique_ptr<QIODevice> device(archive->makeReadOnlyDevice(entry));
        QVERIFY(device);
        QVERIFY(device->isOpen() && device->isReadable() && !device->isWritable());
        QString error;
        // Read through readWhole() because QIODevice::readAll() returns just the bytes and cannot
        // signal a failed read.
        const QByteArray content = readWhole(device.get(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(content == m_files.value(name));
    }

    // Compressible files are deflated, the others stored (and so seekable in
    // constant time).
    void compressionWherePays()
    {
        const auto archive = load(m_archive);
        QVERIFY(archive);
        QVERIFY(archive->find(QStringLiteral("large/text.txt")).isCompressed());
        QVERIFY(!archive->find(QStringLiteral("large/random.bin")).isCompressed());
        QVERIFY(!archive->find(QStringLiteral("tiny")).isCompressed());
        // The random files alone take 3,445,733 bytes and cannot shrink. The limit of 5,242,880
        // leaves about 1.8 million for the rest, so the text of over 5 MiB has to be deflated to
        // fit.
        QVERIFY(QFileInfo(m_archive).size() < 5 * 1024 * 1024);
    }

    // Each row comes close to a real name, or is empty, and must still miss: names match exactly,
    // with case, without a leading slash, and folders are not entries.
    void lookups_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing") << "nothing.txt";
        QTest::newRow("other case") << "INDEX.HTML";
        QTest::newRow("leading slash") << "/index.html";
        QTest::newRow("folder") << "large";
        QTest::newRow("prefix of a name") << "index.htm";
        QTest::newRow("empty") << "";
    }

    void lookups()
    {
        QFETCH(QString, path);
        const auto archive = load(m_archive);
        QVERIFY(archive);
        const qelbox::Entry entry = archive->find(path);
        QVERIFY(!entry.isValid());
        // An invalid entry must give a null device. The unique_ptr frees the device if one is
        // returned after all.
        QVERIFY(!std::unique_ptr<QIODevice>(archive->makeReadOnlyDevice(entry)));
    }

    // Both objects load the same file, so the entry would fit the second one by its content. It
    // must be refused because it came from another Archive object.
    void entryOfAnotherArchive()
    {
        const auto one = load(m_archive);
        const auto two = load(m_archive);
        QVERIFY(one && two);
        const qelbox::Entry entry = one->find(QStringLiteral("tiny"));
        QVERIFY(entry.isValid());
        QVERIFY(!std::unique_ptr<QIODevice>(two->makeReadOnlyDevice(entry)));
    }

    void deviceOutlivesArchive()
    {
        auto archive = load(m_archive);
        QVERIFY(archive);
        std::unique_ptr<QIODevice> device(archive->makeReadOnlyDevice(archive->find(QStringLiteral("index.html"))));
        // The archive goes away before the first read, so the device must itself keep alive
        // whatever it reads from.
        archive.reset();
        QCOMPARE(device->readAll(), m_files.value(QStringLiteral("index.html")));
    }

    void manyEntries()
    {
        QTemporaryDir dir;
        Files files;
        // File i goes into folder i % 37 and holds i * 7919, so the content differs for each entry
        // and a lookup that lands on a neighbour shows up.
        for (int i = 0; i < 3000; ++i)
            files.insert(QStringLiteral("d%1/f%2.txt").arg(i % 37).arg(i), QByteArray::number(i * 7919));
        writeFiles(dir.filePath(QStringLiteral("src")), files);
        const QString path = dir.filePath(QStringLiteral("many.qelbox"));
        QCOMPARE(runPacker({path, dir.filePath(QStringLiteral("src"))}), 0);
        const auto archive = load(path);
        QVERIFY(archive);
        QCOMPARE(archive->entryCount(), files.size());
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            std::unique_ptr<QIODevice> device(archive->makeReadOnlyDevice(archive->find(it.key())));
            QVERIFY2(device, qPrintable(it.key()));
            QCOMPARE(device->readAll(), it.value());
        }
        // Both the folder and the file name occur, but not together: file 1 lies in d1, since 1 %
        // 37 is 1.
        QVERIFY(!archive->find(QStringLiteral("d0/f1.txt")).isValid());
    }

    // The same files give the same bytes, whatever the order in which they
    // were written and wherever the folder lies.
    void deterministic()
    {
        QTemporaryDir dir;
        Files reversed;
        writeFiles(dir.filePath(QStringLiteral("elsewhere/src")), {});
        // Goes backwards through the sorted map. The iterator is decremented first because cend()
        // must not be dereferenced, and each file gets its own writeFiles() call because a single
        // map would sort them again.
        for (auto it = m_files.cend(); it != m_files.cbegin();) {
            --it;
            writeFiles(dir.filePath(QStringLiteral("elsewhere/src")), {{it.key(), it.value()}});
        }
        const QString again = dir.filePath(QStringLiteral("again.qelbox"));
        QString error;
        // Packs through the library in this process, whereas `m_archive` came from the packer
        // program, so the comparison also holds the two to the same output.
        QVERIFY2(qelbox::pack(again, dir.filePath(QStringLiteral("elsewhere/src")), &error), qPrintable(error));
        QFile a(m_archive), b(again);
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        QVERIFY(a.readAll() == b.readAll());
    }

    // One entry for each storage method, since a deflated stream has no direct way to reach a
    // position in the middle.
    void seeks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("stored") << "large/random.bin";
        QTest::newRow("deflated") << "large/text.txt";
    }

    void seeks()
    {
        QFETCH(QString, name);
        const QByteArray expected = m_files.value(name);
        const auto archive = load(m_archive);
        std::unique_ptr<QIODevice> device(archive->makeReadOnlyDevice(archive->find(name)));
        QVERIFY(device && !device->isSequential());
        QCOMPARE(device->size(), qint64(expected.size()));
        // Mixes jumps forwards and backwards. From 10 bytes before the end, the read of 4096 must
        // give just 10 bytes, and at the end itself it must give none.
        const qint64 positions[] = {expected.size() - 10, 0, 123457, 2 * 1024 * 1024 + 3, 17, expected.size() / 2,
                                    expected.size()};
        for (const qint64 at : positions) {
            QVERIFY(device->seek(at));
            QCOMPARE(device->pos(), at);
            QCOMPARE(device->read(4096), expected.mid(int(at), 4096));
        }
        // The end is a valid position, as the last of the jumps shows, but one byte past it is
        // not.
        QVERIFY(!device->seek(expected.size() + 1));
        QVERIFY(!device->seek(-1));
        // Reading on to the end after the jumps still checks out.
        QVERIFY(device->seek(0));
        QString error;
        QVERIFY(readWhole(device.get(), &error) == expected);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void readsFromSeveralThreads()
    {
        const auto archive = load(m_archive);
        QVERIFY(archive);
        const QStringList names = m_files.keys();
        // Sixteen threads read at once, each through devices of its own.
        QVector<QString> failures(16);
        // Returns a message instead of using QVERIFY, whose failure path only returns from the
        // enclosing function and which belongs on the test's own thread.
        auto work = [&](int job) -> QString {
            // Seeded with the job number, so each thread makes the same choices on each run.
            QRandomGenerator random{quint32(job)};
            for (int round = 0; round < 40; ++round) {
                const QString name = names.at(int(random.bounded(names.size())));
                const QByteArray expected = m_files.value(name);
                std::unique_ptr<QIODevice> device(archive->makeReadOnlyDevice(archive->find(name)));
                if (!device)
                    return QStringLiteral("no device for ") + name;
                // Odd rounds seek, even rounds read the whole entry. Entries of 10 bytes or fewer
                // are read whole in both, as bounded() needs a range above zero. The largest start
                // is size - 11, so 10 bytes are there to compare.
                if (expected.size() > 10 && round % 2) {
                    const qint64 at = random.bounded(expected.size() - 10);
                    if (!device->seek(at) || device->read(10) != expected.mid(int(at), 10))
                        return QStringLiteral("seek read differs in ") + name;
                } else if (device->readAll() != expected) {
                    return QStringLiteral("content differs in ") + name;
                }
            }
            return QString();
        };
        std::vector<std::thread> threads;
        // `job` is captured by value because the loop changes it while the thread may still be
        // starting. The vector has its full size beforehand and each thread writes only its own
        // slot, so no lock is needed.
        for (int job = 0; job < failures.size(); ++job)
            threads.emplace_back([&, job] { failures[job] = work(job); });
        // All threads are joined before any check, because a failing QVERIFY2 returns at once, and
        // destroying a std::thread that is still joinable ends the program.
        for (std::thread& thread : threads)
            thread.join();
        for (const QString& failure : failures)
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // A row with a load error must be refused by the loader. A row without one must load, and then
    // fail with the read error when the named entry is read.
    void damagedArchives_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("loadError");   // empty: loads, the entry's read fails
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("readError");

        const QByteArray good = m_small;
        const int index = indexOffset(good);
        auto row = [](const char* name, const QByteArray& bytes, const char* loadError, const char* entry = "",
                      const char* readError = "") {
            QTest::newRow(name) << bytes << QString::fromUtf8(loadError) << QString::fromUtf8(entry)
                                << QString::fromUtf8(readError);
        };
        // Works on a copy of the intact archive and then renews the index checksum, so that the
        // loader gets as far as the check the row is meant for.
        auto patched = [&](auto change) {
            QByteArray b = good;
            change(b);
            fixIndexCrc(b);
            return b;
        };

        row("empty file", QByteArray(), "too short");
        row("header cut", good.left(20), "too short");
        // Only the first four bytes change. The length stays that of a valid archive, so it is the
        // signature that must be refused and not the size.
        row("zip file", QByteArray("PK\x03\x04") + good.mid(4), "not a qelbox archive");
        {
            QByteArray b = good;
            b[8] = 2;
            row("unknown major version", b, "unsupported qelbox version 2.0");
        }
        {
            // The header lies outside the range of the index checksum, so changes to it need no
            // new checksum.
            QByteArray b = good;
            put32(b, 12, 1);
            row("flag set", b, "unknown qelbox flags");
        }
        // The index has to end exactly where the file does: five bytes too few and four too many
        // give the same error.
        row("truncated index", good.left(good.size() - 5), "index lies outside the file");
        row("bytes after the index", good + "junk", "index lies outside the file");
        {
            QByteArray b = good;
            put64(b, 24, quint64(good.size()) + 100);
            row("index offset past the end", b, "index lies outside the file");
        }
        {
            QByteArray b = good;
            // The offset becomes 2^64 - 8 and the size the file's length plus 8. Their 64-bit sum
            // wraps round to exactly the file's length, so a check that just adds them would
            // accept this.
            put64(b, 24, ~quint64(0) - 7);
            put64(b, 32, quint64(good.size()) + 8);
            row("index offset and size overflow", b, "index lies outside the file");
        }
        {
            QByteArray b = good;
            // 16,777,215 records of 40 bytes would need about 671 MB, far more than the index
            // holds. The count must be refused before it is used to reach records.
            put32(b, 16, 0x00ffffff);
            row("entry count beyond the index", b, "does not match its entry count");
        }
        {
            QByteArray b = good;
            // The index runs to the end of the file, so this byte is covered by the checksum,
            // which is left as it was on purpose.
            b[b.size() - 1] = 'X';
            row("wrong index checksum", b, "index checksum mismatch");
        }
        row("data offset past the end", patched([&](QByteArray& b) { put64(b, recordAt(b, 1) + 8, 1u << 30); }),
            "data lies outside the data area");
        row("data length overflows",
            patched([&](QByteArray& b) {
                // Both lengths get the same value because a stored entry needs equal sizes;
                // otherwise the storage method check could answer instead. A length of 2^64 - 65
                // makes offset plus length wrap as soon as the offset is 65 or more.
                put64(b, recordAt(b, 1) + 16, ~quint64(0) - 64);
                put64(b, recordAt(b, 1) + 24, ~quint64(0) - 64);
            }),
            "data lies outside the data area");
        row("data runs into the index",
            patched([&](QByteArray& b) {
                // One byte more than fits before the index. With the payload at 500 and the index
                // at 3500, the length becomes 3001.
                const quint64 length = quint64(index - payloadAt(b, 1) + 1);
                put64(b, recordAt(b, 1) + 16, length);
                put64(b, recordAt(b, 1) + 24, length);
            }),
            "data lies outside the data area");
        // Byte 8 is inside the header, where the version is kept, so entry data cannot begin
        // there.
        row("data offset inside the header", patched([&](QByteArray& b) { put64(b, recordAt(b, 0) + 8, 8); }),
            "data lies outside the data area");
        row("name outside the name table", patched([&](QByteArray& b) { put32(b, recordAt(b, 2), 1000000); }),
            "name lies outside the name table");
        // In 32 bits, the name offset plus this length wraps to one less than the offset, which
        // would look like a valid end.
        row("name length overflows", patched([&](QByteArray& b) { put32(b, recordAt(b, 2) + 4, ~quint32(0)); }),
            "name lies outside the name table");
        // Entry 1 is pointed at the name of entry 0. Both names are five bytes long, so both
        // entries are then called "a.txt".
        row("names not unique",
            patched([&](QByteArray& b) { put32(b, recordAt(b, 1), le32(b, recordAt(b, 0))); }),
            "not sorted or not unique");
        // There are only three records, so the place of a fourth is the start of the name table.
        // The byte 0xff occurs in no UTF-8 text.
        row("name not UTF-8", patched([&](QByteArray& b) { b[recordAt(b, 3)] = char(0xff); }), "not UTF-8");
        row("unknown method", patched([&](QByteArray& b) { b[recordAt(b, 1) + 32] = 7; }), "storage method");
        // Entry 1 is stored, so its two lengths must agree; here they are 3000 and 2999.
        row("stored sizes differ",
            patched([&](QByteArray& b) { put64(b, recordAt(b, 1) + 24, le64(b, recordAt(b, 1) + 24) - 1); }),
            "storage method");

        // Damage that only reading the entry finds.
        {
            QByteArray b = good;
            // The index checksum does not cover payloads, so the archive still loads. The single
            // flipped bit shows only in the entry's own checksum.
            b[payloadAt(b, 1) + 100] = char(b.at(payloadAt(b, 1) + 100) ^ 0x40);
            row("stored data changed", b, "", "b.bin", "checksum mismatch");
        }
        // The reverse case: the data is intact and the recorded checksum is off by one bit.
        row("wrong entry checksum",
            patched([&](QByteArray& b) { put32(b, recordAt(b, 0) + 36, le32(b, recordAt(b, 0) + 36) ^ 1); }), "",
            "a.txt", "checksum mismatch");
        {
            QByteArray b = good;
            // Neither a zlib header nor a raw deflate block can begin with 0xff, so inflating
            // fails at the start and not just at the checksum.
            for (int i = 0; i < 16; ++i)
                b[payloadAt(b, 0) + i] = char(0xff);
            row("deflate stream damaged", b, "", "a.txt", "compressed entry is damaged");
        }
        // The index now promises 4010 bytes while the stream yields 4000, so the stream ends
        // before the recorded size is reached.
        row("deflated size recorded too large",
            patched([&](QByteArray& b) { put64(b, recordAt(b, 0) + 24, le64(b, recordAt(b, 0) + 24) + 10); }), "",
            "a.txt", "ends early");
        // With 3990 bytes recorded, the stream still has data left when the recorded size is
        // reached. The reader has to notice that instead of silently cutting the content.
        row("deflated size recorded too small",
            patched([&](QByteArray& b) { put64(b, recordAt(b, 0) + 24, le64(b, recordAt(b, 0) + 24) - 10); }), "",
            "a.txt", "longer than recorded");
        // The last five bytes of the stream are withheld, so the inflater runs out of input before
        // the stream's end.
        row("deflated payload cut short",
            patched([&](QByteArray& b) { put64(b, recordAt(b, 0) + 16, le64(b, recordAt(b, 0) + 16) - 5); }), "",
            "a.txt", "truncated");
    }

    void damagedArchives()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, loadError);
        QFETCH(QString, entry);
        QFETCH(QString, readError);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("damaged.qelbox"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        // Closed first so that the buffered bytes are on disk when the loader opens the path.
        file.close();

        QString error;
        const auto archive = load(path, &error);
        if (!loadError.isEmpty()) {
            QVERIFY(!archive);
            QVERIFY2(error.contains(loadError), qPrintable(error));
            return;
        }
        QVERIFY2(archive, qPrintable(error));
        std::unique_ptr<QIODevice> device(archive->makeReadOnlyDevice(archive->find(entry)));
        QVERIFY(device);
        // The content is dropped, since only the error text matters; bytes may well arrive before
        // the damage is noticed.
        readWhole(device.get(), &error);
        QVERIFY2(error.contains(readError), qPrintable(error));
        // A failed device stays failed.
        QCOMPARE(device->read(10).size(), 0);
    }

    void missingArchive()
    {
        QString error;
        QVERIFY(!load(m_dir.filePath(QStringLiteral("nothing.qelbox")), &error));
        QVERIFY2(error.contains(QLatin1String("No such file")), qPrintable(error));
        // A folder exists as a path but cannot be read as a file, so it must fail as well.
        QVERIFY(!load(m_dir.path(), &error));
        // Leaves out the error string, which must not matter to a load that fails.
        QVERIFY(!qelbox::Archive::makeAndLoad(m_dir.filePath(QStringLiteral("nothing.qelbox"))));
    }

    // Exit code 1 stands for a failed packing and 2 for wrong usage. A failed run must leave an
    // existing target as it was.
    void packerFailures()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("kept.qelbox"));
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old archive") == 11);
        old.close();

        QByteArray errors;
        QCOMPARE(runPacker({target, dir.filePath(QStringLiteral("no-such-folder"))}, &errors), 1);
        QVERIFY2(errors.contains("is not a folder"), errors.constData());
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old archive"));
        // The old archive is the only file left, so the failed run did not leave a partial or
        // temporary file beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("kept.qelbox")});

        // The packer does not create missing parent folders of its target. The source folder here
        // is a good one, so the target alone causes the failure.
        QCOMPARE(runPacker({dir.filePath(QStringLiteral("no/such/place.qelbox")), m_dir.filePath(QStringLiteral("small"))},
                           &errors),
                 1);
        QVERIFY2(errors.contains("cannot create"), errors.constData());
        QCOMPARE(runPacker({target}, &errors), 2);
        QVERIFY(errors.contains("usage"));
    }

    // A folder without files still gives a valid archive. It has no entries, and lookups in it
    // miss as usual.
    void emptyFolder()
    {
        QTemporaryDir dir;
        QDir().mkpath(dir.filePath(QStringLiteral("src")));
        const QString path = dir.filePath(QStringLiteral("empty.qelbox"));
        QCOMPARE(runPacker({path, dir.filePath(QStringLiteral("src"))}), 0);
        const auto archive = load(path);
        QVERIFY(archive);
        QCOMPARE(archive->entryCount(), 0);
        QVERIFY(!archive->find(QStringLiteral("x")).isValid());
    }
};

// Runs the tests with a QCoreApplication, so they need no display. The moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestQelbox)
#include "tst_qelbox.moc"
