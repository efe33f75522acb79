// The zip services through the real program: the test page unpacks archives
// (with a refused second unzip and an abort) and runs each zip job through
// "shellInterface"; the answers are read from the page's reports, the files
// from disk and through Python's zipfile.
#include "ProgramFixture.h"
#include "support/ZipFixture.h"

#include <QDir>
#include <QJsonArray>
#include <QtTest>

#include <sys/stat.h>

using namespace ProgramFixture;

// One slot covers a single run of the program: it writes the input files to a temporary folder,
// starts the program, then takes the page's reports one after another by name. Later checks lean
// on earlier ones, since the same binary bytes are looked for in the new archive, the listing, the
// read and the extraction, and the listing's checksum is compared with the one Python read.
class tst_Zip : public QObject
{
    Q_OBJECT

private slots:
    void unzipAndEveryZipJobThroughThePage();
};

// A missing report or key yields an empty array, so the comparison of names that follows fails
// instead of the test crashing.
static QJsonArray eventsOf(const QJsonObject& report, const QString& key = QStringLiteral("events"))
{
    return report.value(key).toArray();
}

// An event without a name still adds an empty string, so positions in the list match those in the
// array.
static QStringList namesOf(const QJsonArray& events)
{
    QStringList names;
    for (const QJsonValue& e : events)
        names.append(e.toObject().value("name").toString());
    return names;
}

// QJsonArray::at() gives an undefined value for an index out of range, which ends here as an empty
// object.
static QJsonObject dataOf(const QJsonArray& events, int index)
{
    return events.at(index).toObject().value("data").toObject();
}

void tst_Zip::unzipAndEveryZipJobThroughThePage()
{
    // Declared before the runner, so the folder is removed only after the runner is destroyed.
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString w = work.path();
    // The shift changes the pattern every 128 bytes, so it does not simply repeat every 256. Byte
    // 1 is 131 (0x83), which cannot start a UTF-8 character, so the content is not valid text and
    // has to take the Base64 path further down.
    QByteArray binary(70000, Qt::Uninitialized);
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = char((i * 131) ^ (i >> 7));
    QFile binaryFile(w + "/binary.bin");
    QVERIFY(binaryFile.open(QIODevice::WriteOnly) && binaryFile.write(binary) == binary.size());
    // Closing flushes the buffered bytes to disk before the program reads the file.
    binaryFile.close();
    QVERIFY(QDir().mkpath(w + "/folder/sub"));
    QFile folderFile(w + "/folder/sub/f.txt");
    QVERIFY(folderFile.open(QIODevice::WriteOnly) && folderFile.write("in folder") == 9);
    folderFile.close();
    // Three entries, the folder counting as one; this is the total of 3 expected in the progress
    // events.
    QVERIFY(ZipFixture::pythonZip(w + "/small.zip", {{"dir/", "", false}, {"dir/a.txt", "aaa", false},
                                                     {"b.bin", binary, true}}));
    QVERIFY(ZipFixture::pythonZip(w + "/large.zip", ZipFixture::numberedEntries(4000)));

    auto runner = prepare({{"name", "zip"}, {"work", w}});
    QVERIFY(runner);
    QProcess* program = runner->start();

    // A whole archive: progress 0, 1 and 3 of 3, then the finish.
    const QJsonObject unzip = waitForReport(*runner, "unzip");
    QVERIFY2(!unzip.isEmpty(), qPrintable(runner->logLines().join('\n')));
    QJsonArray events = eventsOf(unzip);
    // The parentheses around the list keep the macro from splitting it at its commas.
    QCOMPARE(namesOf(events), (QStringList{"archiveUnzipProgress", "archiveUnzipProgress", "archiveUnzipProgress",
                                           "archiveUnzipFinish"}));
    QCOMPARE(dataOf(events, 0).value("progress").toInt(), 0);
    QCOMPARE(dataOf(events, 1).value("progress").toInt(), 1);
    QCOMPARE(dataOf(events, 2).value("progress").toInt(), 3);
    QCOMPARE(dataOf(events, 2).value("total").toInt(), 3);
    // The whole object is compared, so an additional key fails too. The temporary path already
    // begins with a slash, so the expected extracted_path begins with two, as in
    // "//tmp/x/unpacked".
    QCOMPARE(dataOf(events, 3), (QJsonObject{{"uuid", "zip-unzip-1"}, {"file_path", w + "/small.zip"},
                                             {"target_path", w + "/unpacked"}, {"extracted_path", "/" + w + "/unpacked"}}));
    QCOMPARE(ZipFixture::tree(w + "/unpacked"), (QStringList{"b.bin", "dir/", "dir/a.txt"}));

    // The second unzip is refused; the abort ends the first with its own event.
    const QJsonObject abort = waitForReport(*runner, "unzipAbort");
    QCOMPARE(namesOf(eventsOf(abort, "busy")), QStringList{"archiveUnzipError"});
    QCOMPARE(dataOf(eventsOf(abort, "busy"), 0),
             (QJsonObject{{"uuid", "zip-unzip-3"}, {"code", 603}, {"file_path", w + "/small.zip"}, {"target_path", w + "/never"}}));
    events = eventsOf(abort, "aborted");
    // Only the last event is fixed; how many progress events precede the abort depends on timing.
    QCOMPARE(namesOf(events).last(), QStringLiteral("archiveUnzipError"));
    QCOMPARE(dataOf(events, events.size() - 1).value("code").toInt(), 5);
    QCOMPARE(namesOf(eventsOf(abort, "abort")), QStringList{"archiveUnzipAbort"});
    QCOMPARE(dataOf(eventsOf(abort, "abort"), 0).value("file_path").toString(), w + "/large.zip");
    QVERIFY(!QFileInfo::exists(w + "/never"));

    // The jobs, each answered once.
    events = eventsOf(waitForReport(*runner, "zipAddFiles"));
    QCOMPARE(namesOf(events), QStringList{"zipAddFilesDone"});
    // One failing item does not spoil the job: "c" gets its own code, while the archive read next
    // holds the other two.
    QCOMPARE(dataOf(events, 0), (QJsonObject{{"uuid", "zip-zipAddFiles-1"},
                                             {"a", QJsonObject{{"code", 0}}}, {"b", QJsonObject{{"code", 0}}},
                                             {"c", QJsonObject{{"code", -102}}}}));
    bool ok = false;
    const auto made = ZipFixture::pythonRead(w + "/made.zip", &ok);
    QVERIFY(ok);
    QCOMPARE(made.size(), 2);
    QCOMPARE(made[0].name, QStringLiteral("text/hello.txt"));
    QCOMPARE(made[0].data, QString("hello ✓ wörld").toUtf8());
    QCOMPARE(made[1].data, binary);

    events = eventsOf(waitForReport(*runner, "zipCompressDirectory"));
    QCOMPARE(namesOf(events), QStringList{"zipCompressDirectoryDone"});
    QCOMPARE(dataOf(events, 0).keys(), QStringList{"uuid"});
    const auto packed = ZipFixture::pythonRead(w + "/packed.zip", &ok);
    QVERIFY(ok);
    // Names are relative to the packed folder: "sub/f.txt", not "folder/sub/f.txt".
    QCOMPARE(packed.last().name, QStringLiteral("sub/f.txt"));
    QCOMPARE(packed.last().data, QByteArray("in folder"));

    events = eventsOf(waitForReport(*runner, "zipListContents"));
    QCOMPARE(namesOf(events), QStringList{"zipListContentsDone"});
    const QJsonArray list = dataOf(events, 0).value("data").toArray();
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(1).toObject().value("zipPath").toString(), QStringLiteral("copy.bin"));
    // Read as a double because a 32-bit checksum can exceed the int range, where toInt() would
    // return 0; a double holds it exactly.
    QCOMPARE(qint64(list.at(1).toObject().value("crc").toDouble()), qint64(made[1].crc));
    QCOMPARE(list.at(1).toObject().value("uncompressedSize").toInt(), binary.size());

    // Text reaches the page as the same text, other bytes as Base64.
    events = eventsOf(waitForReport(*runner, "zipReadFiles"));
    QCOMPARE(namesOf(events), QStringList{"zipReadFilesDone"});
    const QJsonObject read = dataOf(events, 0);
    // Comparing the whole object also shows that plain text carries no "encoding" key.
    QCOMPARE(read.value("text").toObject(), (QJsonObject{{"code", 0}, {"data", "hello ✓ wörld"}}));
    QCOMPARE(read.value("binary").toObject().value("encoding").toString(), QStringLiteral("base64"));
    QCOMPARE(QByteArray::fromBase64(read.value("binary").toObject().value("data").toString().toLatin1()), binary);
    QCOMPARE(read.value("missing").toObject(), (QJsonObject{{"code", -1000}, {"data", ""}}));

    events = eventsOf(waitForReport(*runner, "zipExtractFiles"));
    // Extraction is answered under the same event name as the listing, so the report's name tells
    // them apart.
    QCOMPARE(namesOf(events), QStringList{"zipListContentsDone"});
    QCOMPARE(dataOf(events, 0).value("one").toObject(),
             (QJsonObject{{"code", 0}, {"path", w + "/extracted/copy.bin"}}));
    QCOMPARE(dataOf(events, 0).value("two").toObject(), (QJsonObject{{"code", -102}}));
    QFile extracted(w + "/extracted/copy.bin");
    QVERIFY(extracted.open(QIODevice::ReadOnly));
    QCOMPARE(extracted.readAll(), binary);
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(extracted.fileName()).constData(), &info), 0);
    // Octal 0002 is the write bit for others; the cast gives both sides of QCOMPARE the same type.
    QCOMPARE(info.st_mode & 0002, mode_t(0)); // never writable by other users

    QVERIFY(runner->waitForExit(program));
    QCOMPARE(program->exitCode(), 0);
}

// Supplies main(); the moc include after it is needed because the Q_OBJECT class is defined in a
// .cpp file.
QTEST_MAIN(tst_Zip)
#include "tst_zip.moc"
