// The zip jobs and the unzip thread where things go wrong: a disk that fills
// while an archive is written, entries that are not whole, and entries too
// large for an answer. The jobs run on the test's own thread, so that a
// file-size limit (RLIMIT_FSIZE, SIGXFSZ ignored) makes their writes fail as a
// full disk does, without root.

#include "bridge/AnswerLimit.h"
#include "bridge/Constants.h"
#include "bridge/plugins/Zip.h"
#include "bridge/plugins/ZipExtractionThread.h"
#include "support/ZipFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <zlib.h>

#include <memory>

using ZipFixture::Entry;
// Lets a list of entries travel as a test column: answersStayWithinTheirBound_data() stores
// QList<Entry> in a QVariant and QFETCH takes it out again.
Q_DECLARE_METATYPE(ZipFixture::Entry)

namespace {

// Bytes from a xorshift generator: the same seed gives the same bytes on every run, and deflate
// cannot shrink them, so the size of an archive follows the sizes passed in. The multiplier
// spreads small seeds apart, and the added 1 keeps seed 0 from starting at state 0, which xorshift
// never leaves.
QByteArray noise(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

// A file that cannot be opened reads as "<missing>", so a comparison tells it from an empty file.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Replaces what is at the path; the folder must exist already, since opening does not create it.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Everything in `folder`, hidden files included.
QStringList listing(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The highest resident memory of this process so far, in bytes, or -1 if it cannot be read. The
// mark only rises, so a job's cost is the difference between a reading before it and one after it.
qint64 peakResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The prefix has six characters. A line "VmHWM:   12345 kB" becomes "12345 kB", then
        // 12345, and times 1024 gives 12641280 bytes.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

// A file-size limit for the lifetime of the object: writes past `bytes` fail
// with EFBIG, as on a full disk.
class FileSizeLimit
{
public:
    // The limit counts for the whole process and for each file by itself, not for the sum of all
    // writes. Keep the object's scope down to the job under test, or other files written meanwhile
    // are cut off too.
    explicit FileSizeLimit(qint64 bytes)
    {
        // The signal's default action ends the process. With it ignored, the write call returns an
        // error that the job can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limited = saved;
        // Only the soft limit is lowered. The hard limit stays, so the destructor may raise the
        // soft one again without special rights.
        limited.rlim_cur = rlim_t(bytes);
        active = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved); }
    bool isActive() const { return active; }

private:
    rlimit saved{};
    bool active = false;
};

// Writes the lowest byte first, as zip headers store their numbers: 200000 is 0x00030D40 and
// becomes 40 0D 03 00. The four bytes must already exist in the array.
void putLe32(QByteArray& bytes, int at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((value >> (8 * i)) & 0xFF);
}

// The reverse of putLe32(): it starts at the highest byte and shifts it up as the lower ones
// follow. The cast to quint8 keeps a byte of 0x80 or more from being sign-extended over the
// others.
quint32 le32(const QByteArray& bytes, int at)
{
    quint32 value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | quint8(bytes[at + i]);
    return value;
}

// Changes the declared uncompressed size and the CRC of the only entry of
// `path`, in its local header and in the central directory alike.
bool redeclare(const QString& path, quint32 size, bool spoilCrc)
{
    // The fixed offsets below count from the start of the file, so the entry's local header must
    // be the first thing in it. The central directory is taken to be at the first match of its
    // signature, so the entry's data must not contain those four bytes.
    QByteArray bytes = readFile(path);
    const int central = bytes.indexOf(QByteArray("PK\x01\x02", 4));
    if (!bytes.startsWith("PK\x03\x04") || central < 0)
        return false;
    // XOR with a value other than zero changes any CRC, so the spoilt one is sure to differ; XOR
    // with 0 keeps it.
    const quint32 crc = le32(bytes, 14) ^ (spoilCrc ? 0x5A5A5A5Au : 0u);
    putLe32(bytes, 14, crc);
    // The compressed size, at 18 here and at 20 in the central header, is left alone, so a reader
    // still finds where the data end and only the promised length is wrong.
    putLe32(bytes, 22, size);
    putLe32(bytes, central + 16, crc);
    putLe32(bytes, central + 24, size);
    return writeFile(path, bytes);
}

// The arguments reach the script as sys.argv[1] and up. A python3 that does not start, runs longer
// than five minutes, crashes or exits with another code than 0 gives false.
bool runPython(const QString& script, const QStringList& arguments)
{
    QProcess python;
    python.start(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), script} + arguments);
    return python.waitForFinished(300000) && python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
}

// The answers of one job, emitted on the calling thread.
struct Answers
{
    // The direct connection fills the list while the job runs, so the answers can be checked as
    // soon as the job returns, without an event loop.
    explicit Answers(Zip& zip)
    {
        connection = QObject::connect(
            &zip, &Zip::invokeJSCall, &zip,
            [this](const QString& name, const QVariantMap& map) { list.append({name, map}); }, Qt::DirectConnection);
    }
    // The Zip object may outlive this one, as it does after the dry run. Without the disconnect,
    // its next answer would be appended to a list that is gone.
    ~Answers() { QObject::disconnect(connection); }
    QMetaObject::Connection connection;
    QList<QPair<QString, QVariantMap>> list;
};

} // namespace

// Each test builds its archives in a folder of its own, runs a job or the extraction directly,
// then checks two things: what was answered and what is left on disk. The _data slots supply the
// rows for the slot of the same name.
class TestZipFailures : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void writeFailuresLeaveTheTargetAsItWas_data();
    void writeFailuresLeaveTheTargetAsItWas();
    void compressDirectoryOnAFullDisk();
    void addKeepsTheOldEntriesAsTheyAre();
    void damagedEntriesAreWholeOnNoRoad_data();
    void damagedEntriesAreWholeOnNoRoad();
    void answersStayWithinTheirBound_data();
    void answersStayWithinTheirBound();
    void bombIsRefusedWithinTheBound();

private:
    // Only joins the name to the temporary folder; nothing is created. It needs the folder that
    // init() makes.
    QString path(const QString& name) const { return dir->filePath(name); }
    std::unique_ptr<QTemporaryDir> dir;
};

void TestZipFailures::init()
{
    // Qt Test calls init() before each row too, not just before each function, so no row sees the
    // files of another.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TestZipFailures::cleanup()
{
    // Deletes the folder with all its contents, also after a failed check.
    dir.reset();
}

// The rows move the point of failure through the archive: into an entry, into the central
// directory, or into the end record that closes it. A limit of 0 makes the test work out the real
// limit from shortBy.
void TestZipFailures::writeFailuresLeaveTheTargetAsItWas_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("oldArchive");      // an archive of three entries is at the target
    QTest::addColumn<QList<int>>("sizes");     // the new entries: bytes that do not compress
    QTest::addColumn<qint64>("limit");         // the file-size limit; 0: shortBy below the full archive
    QTest::addColumn<qint64>("shortBy");

    // The entry fits, the central directory does not.
    QTest::newRow("create: 261944 bytes below a limit of 262144") << "create" << false << QList<int>{261944} << qint64(262144) << qint64(0);
    // The end record takes 22 bytes when it has no comment, so a limit 10 bytes short cuts into it
    // after all else has been written.
    QTest::newRow("create: end record does not fit") << "create" << false << QList<int>{300000} << qint64(0) << qint64(10);
    // Of the 60 missing bytes 22 are the end record; the other 38 reach into the central
    // directory, whose one header has 46 fixed bytes plus the name.
    QTest::newRow("create over an archive: central directory does not fit") << "create" << true << QList<int>{300000} << qint64(0) << qint64(60);
    QTest::newRow("create: entry does not fit") << "create" << true << QList<int>{400000} << qint64(262144) << qint64(0);
    // Two entries take about 800000 bytes, so the limit is met within the third, when others are
    // already complete.
    QTest::newRow("create: four entries, 1 MB free") << "create" << false << QList<int>{400000, 400000, 400000, 400000} << qint64(1000000) << qint64(0);
    // The new entry has 2000000 bytes, so a limit 1400000 below the end falls about 600000 bytes
    // into it, well after the old entries.
    QTest::newRow("add: entry does not fit") << "add" << true << QList<int>{2000000} << qint64(0) << qint64(1400000);
    // The directory now lists four entries. Past the 22 bytes of the end record, the missing 100
    // still take 78 bytes from it.
    QTest::newRow("add: central directory does not fit") << "add" << true << QList<int>{200000} << qint64(0) << qint64(100);
    QTest::newRow("add: end record does not fit") << "add" << true << QList<int>{200000} << qint64(0) << qint64(10);
    // Half of the last entry is missing, while the two new ones before it fit.
    QTest::newRow("add: three entries, the last does not fit") << "add" << true << QList<int>{100000, 100000, 100000} << qint64(0) << qint64(50000);
}

void TestZipFailures::writeFailuresLeaveTheTargetAsItWas()
{
    QFETCH(QString, mode);
    QFETCH(bool, oldArchive);
    QFETCH(QList<int>, sizes);
    QFETCH(qint64, limit);
    QFETCH(qint64, shortBy);

    // The target gets a folder of its own, so that the listing at the end shows whatever a job
    // left beside it. The dry run works elsewhere for the same reason.
    QVERIFY(QDir().mkpath(path("sources")) && QDir().mkpath(path("target")) && QDir().mkpath(path("dry")));
    QVariantMap files;
    for (int i = 0; i < sizes.size(); ++i) {
        const QString source = path(QStringLiteral("sources/%1.bin").arg(i));
        // The seeds start at 7, so the new files differ from each other and from the old entry
        // made with seed 3.
        QVERIFY(writeFile(source, noise(sizes.at(i), quint32(i + 7))));
        files.insert(QStringLiteral("k%1").arg(i),
                     QVariantMap{{"type", "path"}, {"path", QStringLiteral("new/%1.bin").arg(i)}, {"data", source}});
    }
    const QString target = path("target/s.zip");
    const QString dry = path("dry/s.zip");
    if (oldArchive) {
        const QList<Entry> old{{"old/a.txt", "the first entry", false},
                               {"old/b.bin", noise(120000, 3), false},
                               {"old/c.txt", QByteArray(50000, 'c'), true}};
        QVERIFY(ZipFixture::pythonZip(target, old));
        // The dry run must start from the same archive, or in "add" mode its final size would not
        // be that of the real run.
        QVERIFY(QFile::copy(target, dry));
    }
    const QByteArray before = readFile(target);

    Zip zip;
    if (limit == 0) {
        // Where the full archive would end, found by writing it without a limit.
        Answers full(zip);
        zip.zipAddFilesJob("dry", dry, mode, files);
        QCOMPARE(full.list.size(), 1);
        QCOMPARE(full.list.first().first, QStringLiteral("zipAddFilesDone"));
        // QFETCH made a local copy, so the row's value can be replaced here. If the full archive
        // had 300150 bytes and shortBy were 10, the limit would be 300140.
        limit = QFileInfo(dry).size() - shortBy;
    }

    Answers answers(zip);
    {
        FileSizeLimit fileSize(limit);
        QVERIFY(fileSize.isActive());
        zip.zipAddFilesJob("w-1", target, mode, files);
    }

    QCOMPARE(answers.list.size(), 1);
    const QVariantMap reply = answers.list.first().second;
    QCOMPARE(answers.list.first().first, QStringLiteral("zipAddFilesFail"));
    QCOMPARE(reply.value("uuid").toString(), QStringLiteral("w-1"));
    QVERIFY(reply.value("code").toInt() != 0);
    // The maps in the reply are the answers for single entries. None may report success, not even
    // for an entry that was written before the disk filled, because the archive holding it never
    // took the target's place.
    for (auto it = reply.constBegin(); it != reply.constEnd(); ++it) {
        if (it.value().type() == QVariant::Map)
            QVERIFY2(it.value().toMap().value("code").toInt() != 0, qPrintable(it.key()));
    }
    if (oldArchive)
        QVERIFY(readFile(target) == before);
    // Hidden files are listed too, so a partly written temporary file would be noticed. Without an
    // old archive the folder must be empty.
    QCOMPARE(listing(path("target")), oldArchive ? QStringList{"s.zip"} : QStringList{});
}

void TestZipFailures::compressDirectoryOnAFullDisk()
{
    QVERIFY(QDir().mkpath(path("folder/sub")) && QDir().mkpath(path("target")));
    for (int i = 0; i < 4; ++i)
        QVERIFY(writeFile(path(QStringLiteral("folder/sub/%1.bin").arg(i)), noise(200000, quint32(i))));
    const QString target = path("target/packed.zip");
    QVERIFY(ZipFixture::pythonZip(target, {{"kept.txt", "the archive that was there", false}}));
    const QByteArray before = readFile(target);

    Zip zip;
    Answers answers(zip);
    {
        // The four files hold 800000 bytes that do not compress. Two fit under the limit, and the
        // third passes it.
        FileSizeLimit fileSize(500000);
        zip.zipCompressDirectoryJob("c-1", target, path("folder"));
    }
    QCOMPARE(answers.list.size(), 1);
    QCOMPARE(answers.list.first().first, QStringLiteral("zipCompressDirectoryFail"));
    QVERIFY(readFile(target) == before);
    QCOMPARE(listing(path("target")), QStringList{"packed.zip"});

    // Without the limit the archive replaces the old one.
    zip.zipCompressDirectoryJob("c-2", target, path("folder"));
    // The list holds the answers of both jobs, so the second job's is the last.
    QCOMPARE(answers.list.last().first, QStringLiteral("zipCompressDirectoryDone"));
    bool ok = false;
    // One more than the four files: the folder within counts as an entry too.
    QCOMPARE(ZipFixture::pythonRead(target, &ok).size(), 5);
    QVERIFY(ok);
    QCOMPARE(listing(path("target")), QStringList{"packed.zip"});
}

void TestZipFailures::addKeepsTheOldEntriesAsTheyAre()
{
    // Entries packed by the zip tool at its best compression, one of them with
    // a password: copied as they are, they keep their compressed bytes, which
    // deflating them again at another level would change, and the password.
    QVERIFY(QDir().mkpath(path("src")));
    // Digits in a scattered order compress, but not trivially, so the compressed bytes depend on
    // how hard the packer searches. The largest product, 19999 * 7919, still fits an int.
    QByteArray text;
    for (int i = 0; i < 20000; ++i)
        text += QByteArray::number(i * 7919 % 100003) + ' ';
    QVERIFY(writeFile(path("src/plain.txt"), text));
    QVERIFY(writeFile(path("src/secret.txt"), "kept under a password"));
    const QString archive = path("a.zip");
    QVERIFY(ZipFixture::zipTool(path("src"), {"-q", "-9", archive, "plain.txt"}));
    QVERIFY(ZipFixture::zipTool(path("src"), {"-q", "-P", "pass word", archive, "secret.txt"}));
    // Group read without any right for others is a pattern the rewritten archive must carry over;
    // it is checked after the job.
    QFile::setPermissions(archive, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    const QByteArray before = readFile(archive);
    // plain.txt was packed first, so its local header starts the file: 30 fixed bytes, then the
    // name and the extra field, whose 16-bit lengths are at 26 and 28. The mask drops the two
    // bytes that le32() reads beyond each. With a name of 9 bytes and no extra field the data
    // would start at 39.
    const int plainData = 30 + int(le32(before, 26) & 0xFFFF) + int(le32(before, 28) & 0xFFFF);

    Zip zip;
    Answers answers(zip);
    zip.zipAddFilesJob("a-1", archive, "add", {{"n", QVariantMap{{"path", "new.txt"}, {"data", "added"}}}});
    QCOMPARE(answers.list.size(), 1);
    QCOMPARE(answers.list.first().first, QStringLiteral("zipAddFilesDone"));
    QCOMPARE(answers.list.first().second.value("n").toMap().value("code").toInt(), 0);
    // Qt reports the owner's rights twice, as owner bits and as user bits. The mask removes the
    // owner bits above 0x0FFF, leaving user, group and others to compare.
    QCOMPARE(QFile::permissions(archive) & 0x0FFF, QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ReadGroup);

    const QByteArray after = readFile(archive);
    const quint32 plainSize = le32(before, 18);
    // Offset 18 holds the compressed size. The search covers the whole file, so the entry may move
    // but its compressed bytes may not change.
    QVERIFY(after.contains(before.mid(plainData, int(plainSize))));

    QProcess unzip;
    unzip.start("unzip", {"-P", "pass word", "-p", archive, "secret.txt"});
    QVERIFY(unzip.waitForFinished(30000));
    QCOMPARE(unzip.exitCode(), 0);
    QCOMPARE(unzip.readAllStandardOutput(), QByteArray("kept under a password"));
    unzip.start("unzip", {"-p", archive, "plain.txt"});
    QVERIFY(unzip.waitForFinished(30000));
    QCOMPARE(unzip.exitCode(), 0);
    QVERIFY(unzip.readAllStandardOutput() == text);
    // Nothing but the archive and the sources remains, so no temporary file stayed beside the
    // archive.
    QCOMPARE(listing(dir->path()), QStringList({"a.zip", "src"}));
}

void TestZipFailures::damagedEntriesAreWholeOnNoRoad_data()
{
    // The text selects how the test below builds its archive; "short, bad crc" is also compared
    // there to decide whether the CRC is spoilt.
    QTest::addColumn<QString>("damage");
    QTest::newRow("data stop at half the declared size, CRC bad") << "short, bad crc";
    // The CRC matches the bytes that are there, so only a comparison of the lengths can find this
    // damage.
    QTest::newRow("declared size larger than the data, CRC good") << "short, good crc";
    QTest::newRow("one byte changed") << "changed byte";
    QTest::newRow("encrypted entry read without the password") << "encrypted";
}

void TestZipFailures::damagedEntriesAreWholeOnNoRoad()
{
    QFETCH(QString, damage);
    const QString archive = path("d.zip");
    const QString name = QStringLiteral("entry.bin");
    if (damage == "encrypted") {
        QVERIFY(QDir().mkpath(path("src")));
        QVERIFY(writeFile(path("src/entry.bin"), noise(200000, 5)));
        QVERIFY(ZipFixture::zipTool(path("src"), {"-q", "-P", "secret", archive, "entry.bin"}));
    } else if (damage == "changed byte") {
        QVERIFY(ZipFixture::pythonZip(archive, {{name, noise(200000, 5), true}}));
        QVERIFY(ZipFixture::damageFirstEntryData(archive));
    } else {
        // 100000 bytes of data are declared as 200000.
        QVERIFY(ZipFixture::pythonZip(archive, {{name, noise(100000, 5), false}}));
        QVERIFY(redeclare(archive, 200000, damage == "short, bad crc"));
    }

    Zip zip;
    Answers answers(zip);

    zip.zipReadFilesJob("r-1", archive, {{"k", name}});
    QCOMPARE(answers.list.size(), 1);
    // The job as a whole still ends as done; the failure stands in the code of the single entry.
    QCOMPARE(answers.list.first().first, QStringLiteral("zipReadFilesDone"));
    const QVariantMap read = answers.list.first().second.value("k").toMap();
    QVERIFY(read.value("code").toInt() != 0);
    // No part of the data may be handed out, even if much of it was read before the damage showed.
    QVERIFY(read.value("data").toString().isEmpty());

    // A new target is not made, an existing one is left as it was.
    const QString extracted = path("out/entry.bin");
    const QString kept = path("kept.bin");
    QVERIFY(writeFile(kept, "the file that was there"));
    // Both targets are tried in one job: one in a folder that does not exist yet, one over a file
    // with known contents.
    zip.zipExtractFilesJob("x-1", archive, {{"k", QVariantMap{{"source", name}, {"target", extracted}}},
                                            {"l", QVariantMap{{"source", name}, {"target", kept}}}});
    QCOMPARE(answers.list.size(), 2);
    for (const QString key : {"k", "l"}) {
        const QVariantMap item = answers.list.last().second.value(key).toMap();
        QVERIFY(item.value("code").toInt() != 0);
        QVERIFY(!item.contains("path"));
    }
    QVERIFY(!QFile::exists(extracted));
    QCOMPARE(readFile(kept), QByteArray("the file that was there"));

    ZipExtractionThread thread;
    QList<int> errors;
    bool finished = false;
    connect(&thread, &ZipExtractionThread::zipError, this, [&](ZipExtractionThread::ExtractionError code) { errors.append(code); }, Qt::DirectConnection);
    connect(&thread, &ZipExtractionThread::zipFinish, this, [&] { finished = true; }, Qt::DirectConnection);
    // Called directly instead of through start(), so it runs on this thread, and the direct
    // connections have filled errors and finished by the time it returns.
    thread.extract(archive, path("unpacked"));
    // Exactly one error, and the same code for all four kinds of damage.
    QCOMPARE(errors, QList<int>{ZipExtractionThread::ZipOpenFailed});
    QVERIFY(!finished);
    QVERIFY(!QFile::exists(path("unpacked/entry.bin")));
}

void TestZipFailures::answersStayWithinTheirBound_data()
{
    QTest::addColumn<QList<Entry>>("entries");
    QTest::addColumn<QList<int>>("codes");   // per entry, in the order of their names

    const int bound = int(AnswerLimit::MaxTextChars);
    const int tooLarge = Constants::ErrorCode::AnswerTooLarge;
    // Each text takes 60% of the bound, together 120%. The first is answered and the second
    // refused, yet the small one after it must still come through: a refusal does not end the
    // reading.
    QTest::newRow("two texts that fit apart, not together")
        << QList<Entry>{{"a.txt", QByteArray(bound / 10 * 6, 'a'), false}, {"b.txt", QByteArray(bound / 10 * 6, 'b'), false}, {"c.txt", "small", false}}
        << QList<int>{0, tooLarge, 0};
    // Base64 makes 4 characters of 3 bytes, so 80% of the bound in bytes grows to about 107% in
    // characters.
    QTest::newRow("binary whose Base64 passes the bound")
        << QList<Entry>{{"a.bin", noise(bound / 10 * 8, 1), true}, {"b.txt", "small", false}}
        << QList<int>{tooLarge, 0};
    QTest::newRow("text larger than the bound")
        << QList<Entry>{{"a.txt", QByteArray(bound + 1, 'a'), false}, {"b.txt", "small", false}}
        << QList<int>{tooLarge, 0};
}

void TestZipFailures::answersStayWithinTheirBound()
{
    QFETCH(QList<Entry>, entries);
    QFETCH(QList<int>, codes);
    const QString archive = path("big.zip");
    QVERIFY(ZipFixture::pythonZip(archive, entries));
    // A QVariantMap is sorted by key, and the entry names are the keys, which gives the order that
    // the expected codes rely on.
    QVariantMap names;
    for (const Entry& e : entries)
        names.insert(e.name, e.name);

    Zip zip;
    Answers answers(zip);
    zip.zipReadFilesJob("b-1", archive, names);
    QCOMPARE(answers.list.size(), 1);
    QCOMPARE(answers.list.first().first, QStringLiteral("zipReadFilesDone"));
    const QVariantMap reply = answers.list.first().second;
    qint64 chars = 0;
    for (int i = 0; i < entries.size(); ++i) {
        const QVariantMap item = reply.value(entries.at(i).name).toMap();
        QCOMPARE(item.value("code").toInt(), codes.at(i));
        const QString data = item.value("data").toString();
        // Data marked as base64 are decoded first and other data are taken as UTF-8; either way
        // the original bytes must come back.
        if (codes.at(i) == 0)
            QVERIFY(item.value("encoding").toString() == "base64" ? QByteArray::fromBase64(data.toLatin1()) == entries.at(i).data
                                                                   : data.toUtf8() == entries.at(i).data);
        else
            QVERIFY(data.isEmpty());
        // Added up over all entries, because the bound is for the whole answer and not for each
        // entry.
        chars += data.size();
    }
    QVERIFY(chars <= AnswerLimit::MaxTextChars);
}

void TestZipFailures::bombIsRefusedWithinTheBound()
{
    // 1,100 MiB of zeros in an archive of about a megabyte.
    const QString archive = path("bomb.zip");
    // The zeros are written in blocks of 1 MiB, so Python does not need to hold them all either.
    QVERIFY(runPython(QStringLiteral(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("small.txt", "beside the bomb")
    with z.open("zeros.bin", "w") as f:
        block = bytes(1 << 20)
        for _ in range(1100):
            f.write(block)
)"),
                      {archive}));
    // Shifts bind tighter than comparisons: the limit is 4 << 20, or 4194304 bytes.
    QVERIFY(QFileInfo(archive).size() < 4 << 20);

    // Read after the archive is made. Python ran as a process of its own, so its memory is not in
    // this figure.
    const qint64 peakBefore = peakResidentBytes();
    Zip zip;
    Answers answers(zip);
    zip.zipReadFilesJob("bomb", archive, {{"a", "zeros.bin"}, {"b", "small.txt"}});
    QCOMPARE(answers.list.size(), 1);
    const QVariantMap reply = answers.list.first().second;
    QCOMPARE(reply.value("a").toMap().value("code").toInt(), int(Constants::ErrorCode::AnswerTooLarge));
    QVERIFY(reply.value("a").toMap().value("data").toString().isEmpty());
    QCOMPARE(reply.value("b").toMap().value("code").toInt(), 0);
    QCOMPARE(reply.value("b").toMap().value("data").toString(), QStringLiteral("beside the bomb"));
    const qint64 growth = peakResidentBytes() - peakBefore;
    // A QString takes two bytes per character, so this allows about the memory of one answer at
    // its bound, whatever size the entry unpacks to.
    QVERIFY2(growth <= 2 * AnswerLimit::MaxTextChars, qPrintable(QString::number(growth)));
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestZipFailures)
#include "tst_zipfailures.moc"
