// The program serving content to requests with Range headers, out of a zip
// archive (plain and encrypted entries), a qelbox archive and the program's
// folder; and a content archive replaced on disk while the program runs.
#include "ProgramFixture.h"
#include "support/TestArchives.h"

#include <QtTest>

#include <zlib.h>

#include <cstdio>

using namespace ProgramFixture;

namespace {

enum class Mode { Zip, Qelbox, Folder };

QByteArray qelboxConfig() { return "[wrapper]\narchivePath=data.bin\narchiveManager=qelbox\n"; }

// Bytes that differ with their position and with `seed`, and that deflate
// shrinks only in part (16 letters, picked at random), so that a compressed
// entry has to be inflated to reach an offset.
QByteArray entryBytes(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = seed;
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = "abcdefghijklmnop"[x >> 28];
    }
    return bytes;
}

QString crcOf(const QByteArray& bytes)
{
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.constData()), uInt(bytes.size()));
    return QStringLiteral("%1").arg(quint32(crc), 8, 16, QLatin1Char('0'));
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The test wrapper's own files below `tree`/wrapper/wrapper.
bool stageWrapper(const QString& tree)
{
    return copyTree(QStringLiteral(QUORIN_SOURCE_DIR "/tests/program/wrapper"), tree + "/wrapper/wrapper");
}

bool packQelbox(const QString& tree, const QString& archive)
{
    return QProcess::execute(QStringLiteral(QUORIN_BINARY_DIR "/bin/qelbox-pack"), {archive, tree}) == 0;
}

// A Range header and the answer it gets from an entry of `size` bytes: the
// whole entry (200), the bytes `first` to `last` (206), or a failure when the
// entry cannot satisfy it. No header asks for the whole entry. A header that
// is no single range, or a range of an empty entry, may also fail (file URLs
// refuse them).
struct RangeCase
{
    enum Answer { Whole, Partial, Failure, WholeOrFailure };
    QString header;
    Answer answer;
    qint64 first = 0;
    qint64 last = -1;
};

QVector<RangeCase> rangeCases(qint64 size)
{
    using R = RangeCase;
    const auto n = [size](qint64 delta) { return QString::number(size + delta); };
    if (size == 0)
        return {{QString(), R::Whole}, {QStringLiteral("bytes=0-"), R::WholeOrFailure}};
    return {
        {QString(), R::Whole, 0, size - 1},
        {QStringLiteral("bytes=0-"), R::Partial, 0, size - 1},
        {QStringLiteral("bytes=100-199"), R::Partial, 100, 199},            // inside
        {QStringLiteral("Bytes = 100-199,"), R::Partial, 100, 199},         // written loosely
        {QStringLiteral("bytes=1000-"), R::Partial, 1000, size - 1},        // open-ended
        {QStringLiteral("bytes=-10"), R::Partial, size - 10, size - 1},     // a suffix
        {"bytes=" + n(-1) + "-", R::Partial, size - 1, size - 1},           // the last byte
        {"bytes=" + n(-10) + "-" + n(100), R::Partial, size - 10, size - 1}, // ends past the end
        {"bytes=-" + n(5), R::Partial, 0, size - 1},                        // a suffix longer than the entry
        {QStringLiteral("bytes=0-9,20-29"), R::WholeOrFailure, 0, size - 1},         // more than one range
        {QStringLiteral("bytes=200-100"), R::WholeOrFailure, 0, size - 1},           // not a range
        {"bytes=" + n(0) + "-", R::Failure},                                // starts at the end
        {"bytes=" + n(2000) + "-" + n(3000), R::Failure},                   // past the end
        {QStringLiteral("bytes=99999999-"), R::Failure},
    };
}

} // namespace

Q_DECLARE_METATYPE(Mode)

class tst_ContentRanges : public QObject
{
    Q_OBJECT

private slots:
    void rangesGetExactlyTheirBytes_data();
    void rangesGetExactlyTheirBytes();
    void replacedArchiveNeverServesAnotherEntry_data();
    void replacedArchiveNeverServesAnotherEntry();
};

void tst_ContentRanges::rangesGetExactlyTheirBytes_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::newRow("zip archive") << Mode::Zip;
    QTest::newRow("qelbox archive") << Mode::Qelbox;
    QTest::newRow("folder mode") << Mode::Folder;
}

void tst_ContentRanges::rangesGetExactlyTheirBytes()
{
    QFETCH(Mode, mode);

    // An empty entry, a small one, one past the size that is served from
    // memory, and a large one; in the zip archive each also encrypted with the entry password.
    struct Entry
    {
        QString name;
        QByteArray bytes;
    };
    const QVector<int> sizes{0, 3000, 102407, 5243003};
    QVector<Entry> plain, encrypted;
    for (int i = 0; i < sizes.size(); ++i) {
        plain.append({QStringLiteral("range/plain/%1.bin").arg(sizes[i]), entryBytes(sizes[i], 11u + i)});
        encrypted.append({QStringLiteral("range/sealed/%1.bin").arg(sizes[i]), entryBytes(sizes[i], 23u + i)});
    }
    QVector<Entry> entries = plain;
    if (mode == Mode::Zip)
        entries += encrypted;

    QTemporaryDir stage;
    QVERIFY(stage.isValid());
    const QString tree = stage.path() + "/tree";
    const QString root = tree + "/wrapper/wrapper/";
    const QString archive = stage.path() + "/data.bin";
    QVERIFY(stageWrapper(tree));
    for (const Entry& entry : plain)
        QVERIFY(writeBytes(root + entry.name, entry.bytes));
    if (mode == Mode::Zip) {
        QVERIFY(TestArchives::packFolder(tree, archive, QByteArray()));
        QStringList sealedNames;
        for (const Entry& entry : encrypted) {
            QVERIFY(writeBytes(root + entry.name, entry.bytes));
            sealedNames << "wrapper/wrapper/" + entry.name;
        }
        QVERIFY(TestArchives::addFiles(tree, archive, sealedNames, TestArchives::contentPassword()));
    } else if (mode == Mode::Qelbox) {
        QVERIFY(packQelbox(tree, archive));
    }

    struct Expected
    {
        QString what;
        RangeCase::Answer answer;
        QByteArray slice;
        qint64 first;
        qint64 size;
    };
    QVector<Expected> expected;
    QJsonArray requests;
    for (const Entry& entry : entries) {
        for (const RangeCase& range : rangeCases(entry.bytes.size())) {
            const QByteArray slice = entry.bytes.mid(int(range.first), int(range.last - range.first + 1));
            expected.append({entry.name + " " + (range.header.isEmpty() ? "(no range)" : range.header), range.answer,
                             slice, range.first, entry.bytes.size()});
            requests.append(QJsonObject{{"url", entry.name}, {"range", range.header}});
        }
    }

    const QJsonObject scenario{{"name", "ranges"}, {"requests", requests}};
    std::unique_ptr<ProgramRunner> runner;
    if (mode == Mode::Folder) {
        runner = prepare(scenario, folderModeConfig(), builtFile("test-content-modes.bin"));
        QVERIFY(runner);
        QVERIFY(copyTree(tree + "/wrapper", runner->programDir() + "/wrapper"));
    } else {
        runner = prepare(scenario, mode == Mode::Qelbox ? qelboxConfig() : config(), archive);
        QVERIFY(runner);
    }
    QProcess* program = runner->start();

    for (int i = 0; i < expected.size(); ++i) {
        const Expected& want = expected[i];
        const QJsonObject result = waitForReport(*runner, QStringLiteral("range %1").arg(i)).value("result").toObject();
        QVERIFY2(!result.isEmpty(), qPrintable("no answer to " + want.what + " - the program ended (exit status "
                                              + QString::number(program->exitStatus()) + ")\n"
                                              + runner->logLines().join('\n')));
        const QString got = QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact));
        const QString context = want.what + ": " + got;
        const int status = result.value("status").toInt();
        if (want.answer == RangeCase::Failure) {
            // Nothing of the entry can be given: a failure, never bytes.
            QVERIFY2(!result.value("ok").toBool() || status == 416, qPrintable(context));
            continue;
        }
        if (want.answer == RangeCase::WholeOrFailure && (!result.value("ok").toBool() || status == 416))
            continue;
        QVERIFY2(result.value("ok").toBool(), qPrintable(context));
        if (mode == Mode::Folder) {
            // File URLs answer with status 0 and without headers.
            QVERIFY2(status == 0, qPrintable(context));
        } else if (want.answer != RangeCase::Partial) {
            QVERIFY2(status == 200, qPrintable(context));
        } else {
            QVERIFY2(status == 206, qPrintable(context));
            const QString claimed = QStringLiteral("bytes %1-%2/%3")
                                        .arg(want.first)
                                        .arg(want.first + want.slice.size() - 1)
                                        .arg(want.size);
            QVERIFY2(result.value("contentRange").toString() == claimed, qPrintable(context + " wanted " + claimed));
        }
        const QString head = QString::fromLatin1(want.slice.left(16));
        QVERIFY2(result.value("size").toInt() == want.slice.size(), qPrintable(context + " wanted " + head));
        QVERIFY2(result.value("head").toString() == head, qPrintable(context + " wanted " + head));
        QVERIFY2(result.value("crc").toString() == crcOf(want.slice), qPrintable(context));
    }
    QVERIFY(!waitForReport(*runner, "done").isEmpty());
    QCOMPARE(program->state(), QProcess::Running);
}

void tst_ContentRanges::replacedArchiveNeverServesAnotherEntry_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::newRow("zip archive") << Mode::Zip;
    QTest::newRow("qelbox archive") << Mode::Qelbox;
}

void tst_ContentRanges::replacedArchiveNeverServesAnotherEntry()
{
    QFETCH(Mode, mode);

    // data.bin holds a.bin, then b.bin (stored, of one size); its update holds
    // the same names in the other order, with other contents.
    const int size = 200000;
    const QByteArray oldA = entryBytes(size, 1), oldB = entryBytes(size, 2);
    const QByteArray newA = entryBytes(size, 3), newB = entryBytes(size, 4);
    QTemporaryDir stage;
    QVERIFY(stage.isValid());
    const auto pack = [&](const QString& name, const QVector<QPair<QString, QByteArray>>& files) {
        const QString tree = stage.path() + "/" + name;
        const QString archive = stage.path() + "/" + name + ".bin";
        if (!stageWrapper(tree))
            return QString();
        // The zip tool adds entries in the order given, after the wrapper's own.
        if (mode == Mode::Zip && !TestArchives::packFolder(tree, archive, QByteArray()))
            return QString();
        QStringList names;
        for (const auto& file : files) {
            if (!writeBytes(tree + "/wrapper/wrapper/" + file.first, file.second))
                return QString();
            names << "wrapper/wrapper/" + file.first;
        }
        const bool packed = mode == Mode::Qelbox ? packQelbox(tree, archive)
                                                 : TestArchives::addFiles(tree, archive, names, QByteArray(), true);
        return packed ? archive : QString();
    };
    const QString original = pack("original", {{"a.bin", oldA}, {"b.bin", oldB}});
    const QString update = pack("update", {{"b.bin", newB}, {"a.bin", newA}});
    QVERIFY(!original.isEmpty() && !update.isEmpty());

    const QString goFile = stage.path() + "/go";
    const int count = 40;
    auto runner = prepare({{"name", "manyAtOnce"}, {"url", "a.bin"}, {"count", count}, {"goFile", goFile}},
                          mode == Mode::Qelbox ? qelboxConfig() : config(), original);
    QVERIFY(runner);
    QProcess* program = runner->start();
    const QJsonObject first = waitForReport(*runner, "first").value("result").toObject();
    QVERIFY2(first.value("crc").toString() == crcOf(oldA), qPrintable(runner->logLines().join('\n')));

    // Renamed over the archive, as an update does.
    const QString installed = runner->programDir() + "/data.bin";
    QCOMPARE(std::rename(QFile::encodeName(update).constData(), QFile::encodeName(installed).constData()), 0);
    QVERIFY(writeBytes(goFile, "go"));

    const QJsonObject many = waitForReport(*runner, "many");
    if (mode == Mode::Zip) {
        // The archive is no longer the one whose directory the program read:
        // it ends as for a damaged archive, before any answer of those bytes.
        QVERIFY2(runner->waitForExit(program), qPrintable(runner->logLines().join('\n')));
        QCOMPARE(program->exitStatus(), QProcess::NormalExit);
        QCOMPARE(program->exitCode(), 74);
        const QString fatal = runner->waitForLogLine("Archive error, code:");
        QVERIFY2(fatal.startsWith("[fatal]") && fatal.contains(installed), qPrintable(fatal));
    }
    // Whatever was answered is a.bin, old or new, never b.bin.
    const QJsonArray results = many.value("results").toArray();
    for (const QJsonValue& value : results) {
        const QJsonObject result = value.toObject();
        const QString context = QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact));
        QVERIFY2(result.value("crc").toString() != crcOf(oldB) && result.value("crc").toString() != crcOf(newB),
                 qPrintable("b.bin served for a.bin: " + context));
        if (result.value("ok").toBool() && result.value("status").toInt() == 200)
            QVERIFY2(result.value("crc").toString() == crcOf(oldA) || result.value("crc").toString() == crcOf(newA),
                     qPrintable(context));
    }
    if (mode == Mode::Qelbox) {
        // The loaded archive stays open: it serves its own a.bin throughout.
        QCOMPARE(results.size(), count);
        for (const QJsonValue& value : results)
            QCOMPARE(value.toObject().value("crc").toString(), crcOf(oldA));
    }
}

QTEST_MAIN(tst_ContentRanges)
#include "tst_contentranges.moc"
