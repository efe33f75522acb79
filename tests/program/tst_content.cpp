// The program serving its content: entries out of the archive, missing
// entries, media through temporary copies, and archives it cannot use.
#include "ProgramFixture.h"
#include "support/TestArchives.h"

#include <QtTest>

#include <sys/stat.h>

using namespace ProgramFixture;

namespace {

// Puts a FIFO that nothing writes to at `path`, in place of what is there.
bool makeFifo(const QString& path)
{
    QFile::remove(path);
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

QByteArray qelboxConfig() { return "[wrapper]\narchivePath=data.bin\narchiveManager=qelbox\n"; }

} // namespace

class tst_Content : public QObject
{
    Q_OBJECT

private slots:
    void entriesMissingEntriesAndMedia();
    void missingArchiveEndsTheProgram();
    void wrongPasswordEndsTheProgram();
    void unreadableEntryInARequestEndsTheProgram_data();
    void unreadableEntryInARequestEndsTheProgram();
    void fifoAsConfigurationGivesTheDefaults();
    void unusableArchiveEndsTheProgram_data();
    void unusableArchiveEndsTheProgram();
};

void tst_Content::entriesMissingEntriesAndMedia()
{
    const QByteArray wav = fileContents(assetsDir() + "/media/sound.wav");
    QVERIFY(!wav.isEmpty());

    auto runner = prepare({{"name", "contents"}});
    QVERIFY(runner);
    QProcess* program = runner->start();
    QVERIFY2(!waitForReport(*runner, "done").isEmpty(), qPrintable(runner->logLines().join('\n')));

    const QJsonObject present = waitForReport(*runner, "present").value("result").toObject();
    QVERIFY(present.value("ok").toBool());
    QCOMPARE(present.value("status").toInt(), 200);
    QCOMPARE(present.value("text").toString(), QStringLiteral("present entry\n"));
    QVERIFY(present.value("type").toString().startsWith("text/plain"));
    QVERIFY(present.value("url").toString().startsWith("qelzip:/wrapper/wrapper/present.txt"));

    // Not in the archive: sent back to the file scheme, where it does not exist either.
    const QJsonObject missing = waitForReport(*runner, "missing").value("result").toObject();
    QVERIFY2(!missing.value("ok").toBool() || missing.value("status").toInt() >= 400,
             qPrintable(QJsonDocument(missing).toJson()));

    // An audio entry is copied once into the temporary folder and redirected there.
    const QJsonObject audio1 = waitForReport(*runner, "audio1").value("result").toObject();
    const QJsonObject audio2 = waitForReport(*runner, "audio2").value("result").toObject();
    QVERIFY(audio1.value("ok").toBool());
    QCOMPARE(audio1.value("size").toInt(), wav.size());
    QCOMPARE(audio2.value("size").toInt(), wav.size());
    const QString copyUrl = audio1.value("url").toString();
    QVERIFY2(copyUrl.startsWith("file://" + runner->tempDir() + "/"), qPrintable(copyUrl));
    QCOMPARE(audio2.value("url").toString(), copyUrl);
    const QStringList copies = filesWithContents(runner->tempDir(), wav);
    QCOMPARE(copies, QStringList{QUrl(copyUrl).toLocalFile()});

    // Ending the program gives the copy up.
    const WindowInfo window = findWindow(program->processId());
    QVERIFY(window.found());
    QVERIFY(closeWindow(window.id));
    QVERIFY(runner->waitForExit(program));
    QCOMPARE(program->exitCode(), 0);
    QCOMPARE(filesWithContents(runner->tempDir(), wav), QStringList());
}

void tst_Content::missingArchiveEndsTheProgram()
{
    auto runner = prepare({{"name", "idle"}}, config(), QString());
    QVERIFY(runner);
    QProcess* program = runner->start();
    QVERIFY(runner->waitForExit(program, 90000));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit); // ended, not crashed
    QVERIFY(program->exitCode() != 0);

    const QString log = runner->logLines().join('\n');
    QVERIFY2(runner->waitForLogLine("Archive error, code:").startsWith("[fatal]"), qPrintable(log));
    QVERIFY2(log.contains(runner->programDir() + "/data.bin"), qPrintable(log));
    QVERIFY(runner->jsonMessages(reportPrefix()).isEmpty());
}

void tst_Content::wrongPasswordEndsTheProgram()
{
    auto runner = prepare({{"name", "idle"}}, config(), wrongPasswordArchive());
    QVERIFY(runner);
    QProcess* program = runner->start();

    // The start page cannot be read: the program ends with the fatal archive
    // message naming the entry, and the page never runs.
    QVERIFY(runner->waitForExit(program, 90000));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit); // ended, not crashed
    QCOMPARE(program->exitCode(), 74);

    const QString log = runner->logLines().join('\n');
    const QString fatal = runner->waitForLogLine("Archive error, code:");
    QVERIFY2(fatal.startsWith("[fatal]"), qPrintable(log));
    QVERIFY2(fatal.contains("cannot open file: wrapper/wrapper/index.html"), qPrintable(log));
    QVERIFY(runner->jsonMessages(reportPrefix()).isEmpty());
}

void tst_Content::unreadableEntryInARequestEndsTheProgram_data()
{
    QTest::addColumn<QByteArray>("entryPassword"); // of the one encrypted entry
    QTest::addColumn<QByteArray>("configText");

    QTest::newRow("entry under another password") << QByteArray("another password") << config();
    QTest::newRow("encrypted entry, \"encrypted\" false")
        << TestArchives::contentPassword() << QByteArray("[wrapper]\narchivePath=data.bin\nencrypted=false\n");
}

void tst_Content::unreadableEntryInARequestEndsTheProgram()
{
    QFETCH(QByteArray, entryPassword);
    QFETCH(QByteArray, configText);

    // The test wrapper's files in the clear, and one entry the archive holds
    // but cannot open.
    QTemporaryDir stage;
    QVERIFY(stage.isValid());
    const QString tree = stage.path() + "/tree";
    const QString archive = stage.path() + "/data.bin";
    QVERIFY(copyTree(QStringLiteral(QUORIN_SOURCE_DIR "/tests/program/wrapper"), tree + "/wrapper/wrapper"));
    QVERIFY(TestArchives::packFolder(tree, archive, QByteArray()));
    const QString entry = QStringLiteral("wrapper/wrapper/sealed.txt");
    QFile sealed(tree + "/" + entry);
    QVERIFY(sealed.open(QIODevice::WriteOnly));
    sealed.write("sealed entry\n");
    sealed.close();
    QVERIFY(TestArchives::addFiles(tree, archive, {entry}, entryPassword));

    auto runner = prepare({{"name", "copyEntry"}, {"from", "/" + entry}}, configText, archive);
    QVERIFY(runner);
    QProcess* program = runner->start();
    QVERIFY2(!waitForReport(*runner, "copying").isEmpty(), qPrintable(runner->logLines().join('\n')));

    // The copy cannot read the entry: the program ends with the fatal archive
    // message naming the entry, not with an abort.
    QVERIFY(runner->waitForExit(program, 90000));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 74);
    const QString fatal = runner->waitForLogLine("Archive error, code:");
    QVERIFY2(fatal.startsWith("[fatal]"), qPrintable(runner->logLines().join('\n')));
    QVERIFY2(fatal.contains(entry), qPrintable(fatal));
    QVERIFY(waitForReport(*runner, "copied", 0).isEmpty());
}

// A configuration that is no regular file is one that is not there: the
// program starts with the defaults, and stays the master that later starts
// hand over to.
void tst_Content::fifoAsConfigurationGivesTheDefaults()
{
    auto runner = prepare({});
    QVERIFY(runner);
    const QJsonObject scenario{{"name", "applicationEvents"}, {"goFile", runner->programDir() + "/go"}};
    QVERIFY(runner->writeFile(QStringLiteral("scenario.json"), QJsonDocument(scenario).toJson()));
    QVERIFY(makeFifo(runner->programDir() + "/qelshell.config"));

    QProcess* master = runner->start();
    QVERIFY2(!waitForReport(*runner, "waiting", 60000).isEmpty(), qPrintable(runner->logLines().join('\n')));
    WindowInfo window;
    QTRY_VERIFY_WITH_TIMEOUT((window = findWindow(master->processId())).found(), 30000);
    QCOMPARE(window.width, 1024);
    QCOMPARE(window.height, 768);

    QProcess* later = runner->start({QStringLiteral("--open-uri=quorin://item/42")});
    QVERIFY(runner->waitForExit(later, 30000));
    QCOMPARE(later->exitStatus(), QProcess::NormalExit);
    QCOMPARE(later->exitCode(), 0);
    QVERIFY(runner->writeFile(QStringLiteral("go"), "go"));
    const QJsonObject init = waitForReport(*runner, "initializePlugin");
    QVERIFY2(init.value("arrivals").toVariant().toStringList().join('\n').contains("item/42"),
             qPrintable(QJsonDocument(init).toJson()));

    QVERIFY(closeWindow(window.id));
    QVERIFY(runner->waitForExit(master));
    QCOMPARE(master->exitCode(), 0);
}

void tst_Content::unusableArchiveEndsTheProgram_data()
{
    QTest::addColumn<QByteArray>("configText");
    QTest::addColumn<QString>("archive");
    QTest::addColumn<int>("cutBytes"); // -1: a FIFO that nothing writes to in its place

    const QString zip = testArchive();
    const QString qelbox = builtFile("test-content.qelbox");
    QTest::newRow("zip: a FIFO") << config() << zip << -1;
    QTest::newRow("zip: last 10 bytes cut off") << config() << zip << 10;
    QTest::newRow("zip: last 16 bytes cut off") << config() << zip << 16;
    QTest::newRow("zip: last 21 bytes cut off") << config() << zip << 21;
    QTest::newRow("zip: last 100 bytes cut off") << config() << zip << 100;
    QTest::newRow("qelbox: a FIFO") << qelboxConfig() << qelbox << -1;
    QTest::newRow("qelbox: last 10 bytes cut off") << qelboxConfig() << qelbox << 10;
}

// A content archive that cannot be read whole, or cannot be read without
// waiting, ends the program with the fatal archive message at once: never a
// program that waits, nor one that runs with an empty window.
void tst_Content::unusableArchiveEndsTheProgram()
{
    QFETCH(QByteArray, configText);
    QFETCH(QString, archive);
    QFETCH(int, cutBytes);

    auto runner = prepare({{"name", "idle"}}, configText, archive);
    QVERIFY(runner);
    const QString installed = runner->programDir() + "/data.bin";
    if (cutBytes < 0) {
        QVERIFY(makeFifo(installed));
    } else {
        QFile file(installed);
        QVERIFY(file.resize(file.size() - cutBytes));
    }

    QProcess* program = runner->start();
    QVERIFY2(runner->waitForExit(program, 60000), qPrintable(runner->logLines().join('\n')));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 74);
    const QString fatal = runner->waitForLogLine("Archive error, code:");
    QVERIFY2(fatal.startsWith("[fatal]") && fatal.contains(installed), qPrintable(runner->logLines().join('\n')));
    QVERIFY(runner->jsonMessages(reportPrefix()).isEmpty());
}

QTEST_MAIN(tst_Content)
#include "tst_content.moc"
