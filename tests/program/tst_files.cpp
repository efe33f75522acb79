// The page's files, file dialogs and devices through the real program: a test
// page calls each request through "shellInterface" and reports the answers;
// the test closes each file dialog as the user does.
#include "support/TestFiles.h"
#include "ProgramFixture.h"
#include "platform/UsbDevices.h"
#include "support/FileSizeLimit.h"

#include <QtTest>

#include <QJsonArray>

#include <sys/stat.h>
#include <unistd.h>

using namespace ProgramFixture;

namespace {

using TestFiles::readFile;
using TestFiles::writeFile;

// The last lines of the program's log, each cut short, for a failure message.
QString tail(const ProgramRunner& runner)
{
    // With 20 log lines the start is 20 - 8 = 12, so the last eight come back. With three lines it
    // would be -5, which qMax raises to 0, so all three come back.
    QStringList lines = runner.logLines().mid(qMax(0, runner.logLines().size() - 8));
    for (QString& line : lines)
        line.truncate(240);
    return lines.join(QLatin1Char('\n'));
}

// A missing key or a value of another type turns into an empty object at each step, so an empty
// report gives an empty result here rather than an error. Callers notice it by checking for
// emptiness or by comparing fields.
QJsonObject answerData(const QJsonObject& report)
{
    return report.value("answer").toObject().value("data").toObject();
}

// Gives an empty string when the report has no answer, which then fails the comparison with the
// expected event name.
QString answerName(const QJsonObject& report)
{
    return report.value("answer").toObject().value("name").toString();
}

} // namespace

// Each test prepares its own runner, and with it its own folders and program, so neither depends
// on what the other left behind. Both write their scenario after the preparation, because it holds
// paths below the runner's temporary folder.
class tst_Files : public QObject
{
    Q_OBJECT

private slots:
    void everyRequestThroughThePage();
    void copyLeavesItsSourceWholeAndNeverWaitsOnIt();
};

// The page works through the "files" scenario and reports each step under a name; the test waits
// for these names one after another and compares the answers with the tree built here. What the
// tree holds is therefore tied to the expected values further down.
void tst_Files::everyRequestThroughThePage()
{
    // The tree lives in the runner's temporary folder, beside the program's copies.
    auto runner = prepare({});
    QVERIFY(runner);
    const QString tree = runner->tempDir() + "/tree";
    const QString outside = runner->tempDir() + "/outside";
    const QString source = runner->tempDir() + "/source.bin";
    QByteArray sourceBytes;
    // i * 31 alone repeats every 256 bytes. Adding i >> 9 shifts the values by one every 512
    // bytes: byte 0 is 0, while byte 512 is 0 + 1 = 1. A neighbouring block copied twice or left
    // out therefore shows in the comparison.
    for (int i = 0; i < 200000; ++i)
        sourceBytes.append(char(i * 31 + (i >> 9)));
    QVERIFY(writeFile(tree + "/a.txt", "hello"));
    QVERIFY(writeFile(tree + "/.hidden", "h"));
    QVERIFY(writeFile(tree + "/sub/b.txt", "bb"));
    // A folder inside one of the same name: the listing must tell the inner folder from the outer
    // one.
    QVERIFY(writeFile(tree + "/data/data/c.txt", "c"));
    QVERIFY(writeFile(outside + "/keep.txt", "keep"));
    // The link leads out of the tree, so that deleting it can be checked against a file that must
    // survive.
    QVERIFY(QFile::link(outside, tree + "/linkdir"));
    // Nothing creates the link's target, so the link itself is there while what it names is not.
    QVERIFY(QFile::link(runner->tempDir() + "/nowhere", tree + "/dangling"));
    QVERIFY(writeFile(source, sourceBytes));
    QVERIFY(runner->writeFile("scenario.json",
                              QJsonDocument(QJsonObject{{"name", "files"}, {"tree", tree}, {"source", source}}).toJson()));

    QProcess* program = runner->start();

    // The shell's folders.
    const QJsonObject roots = answerData(waitForReport(*runner, "rootPaths"));
    QVERIFY2(!roots.isEmpty(), qPrintable(runner->logLines().join('\n')));
    const QString contents = runner->dataHome() + "/Morthune/Quorin Tesvial/contents";
    // Compared with HOME in the runner's environment, not with that of the test process.
    QCOMPARE(roots.value("home_path").toString(), runner->environment().value("HOME"));
    QCOMPARE(roots.value("contents_root_path").toString(), contents);
    QCOMPARE(roots.value("wrapper_access_path").toString(), QStringLiteral("/wrapper/wrapper/"));
    QVERIFY(roots.contains("download_path") && roots.contains("documents_path"));

    const QJsonObject info = answerData(waitForReport(*runner, "info"));
    // "hello" is five bytes long.
    QCOMPARE(info.value("file").toObject().value("size").toInt(), 5);
    QCOMPARE(info.value("file").toObject().value("exists").toBool(), true);
    QCOMPARE(info.value("folder").toObject().value("isDir").toBool(), true);
    // Existence is judged by what a link leads to, so the dangling link counts as missing.
    QCOMPARE(info.value("dangling").toObject().value("exists").toBool(), false);
    QCOMPARE(info.value("missing").toObject().value("file_path").toString(), tree + "/none.txt");

    const QJsonObject list = answerData(waitForReport(*runner, "list"));
    QStringList listed;
    for (const QJsonValue& entry : list.value("tree").toObject().value("entries").toArray())
        listed << entry.toObject().value("file_path").toString();
    // Sorted, so the test does not depend on the order in which the entries are listed.
    listed.sort();
    // One level only: "/sub" is there but not "/sub/b.txt". The hidden file and the dangling link
    // are left out, while the link to a folder is listed like a folder. Paths are relative to the
    // listed folder.
    QCOMPARE(listed, (QStringList{"/a.txt", "/data", "/linkdir", "/sub"}));
    const QJsonArray data = list.value("data").toObject().value("entries").toArray();
    QCOMPARE(data.size(), 1);
    QCOMPARE(data.at(0).toObject().value("file_path").toString(), QStringLiteral("/data"));
    QCOMPARE(list.value("nopath").toObject(), QJsonObject());

    // Copies out of the content archive and from disk, byte for byte.
    const QJsonObject copy = answerData(waitForReport(*runner, "copy"));
    const QJsonObject fromArchive = copy.value("archive").toObject();
    QCOMPARE(fromArchive.value("code").toInt(), 0);
    QCOMPARE(fromArchive.value("filepath").toString(), contents + "/copied/present.txt");
    QCOMPARE(fromArchive.value("filedir").toString(), contents + "/copied");
    QCOMPARE(readFile(contents + "/copied/present.txt"),
             readFile(QStringLiteral(QUORIN_SOURCE_DIR "/tests/program/wrapper/present.txt")));
    const QJsonObject fromDisk = copy.value("disk").toObject();
    QCOMPARE(fromDisk.value("code").toInt(), 0);
    QCOMPARE(fromDisk.value("filepath").toString(), runner->tempDir() + "/disk-copy.bin");
    QCOMPARE(fromDisk.value("size").toInt(), sourceBytes.size());
    QCOMPARE(readFile(runner->tempDir() + "/disk-copy.bin"), sourceBytes);
    // The whole object is compared: a refused copy carries its code and no path or size.
    QCOMPARE(copy.value("emptyTo").toObject(), QJsonObject({{"code", 606}}));
    QCOMPARE(copy.value("leaves").toObject(), QJsonObject({{"code", 606}}));

    // Deleting a link leaves what it points to.
    const QJsonObject removed = answerData(waitForReport(*runner, "delete"));
    QCOMPARE(removed.value("link").toObject().value("isDeleted").toBool(), true);
    QCOMPARE(removed.value("sub").toObject().value("isDeleted").toBool(), true);
    QCOMPARE(removed.value("missing").toObject(),
             QJsonObject({{"file_path", tree + "/none.txt"}, {"existed", false}}));
    // isSymLink looks at the link itself. An existence check would follow it, and would also
    // report it gone if only its target had been deleted.
    QVERIFY(!QFileInfo(tree + "/linkdir").isSymLink());
    QVERIFY(!QFileInfo::exists(tree + "/sub"));
    QCOMPARE(readFile(outside + "/keep.txt"), QByteArray("keep"));

    // Each dialog is answered only once the user has closed it.
    WindowInfo mainWindow;
    // The main window's id is needed first: in the loop, the dialog is recognised as a top window
    // with a different id.
    QTRY_VERIFY_WITH_TIMEOUT((mainWindow = findWindow(program->processId())).found(), 30000);
    for (const char* name : {"getOpenFileName", "getSaveFileName"}) {
        const QString method = QString::fromLatin1(name);
        QVERIFY2(!waitForReport(*runner, method + "Open").isEmpty(), qPrintable(tail(*runner)));
        // The dialog is still open here, since only the test closes it further down. An answer to
        // another request at this point shows that an open dialog does not hold up the others.
        const QJsonObject meanwhile = waitForReport(*runner, method + "Meanwhile");
        QCOMPARE(answerName(meanwhile), QStringLiteral("fsContentsRootPathFinish"));
        QString dialog;
        QTRY_VERIFY_WITH_TIMEOUT(!(dialog = topWindow()).isEmpty() && dialog != mainWindow.id, 30000);
        QVERIFY(closeWindow(dialog));
        const QJsonObject answer = waitForReport(*runner, method + "Answer").value("answer").toObject();
        QCOMPARE(answer.value("name").toString(), method + "Error");
        // Closing the dialog without a choice is answered as an error with code 609, not with an
        // empty file name.
        QCOMPARE(answer.value("data").toObject().value("code").toInt(), 609);
        QVERIFY(answer.value("data").toObject().value("uuid").toString().startsWith("req-"));
    }

    const QJsonObject usb = waitForReport(*runner, "usb");
    QCOMPARE(answerName(usb), QStringLiteral("getUSBDevicesDone"));
    // The expected number comes from the same platform function, called in the test process, so
    // the check fits a machine with any number of devices, as long as none is plugged in or
    // removed meanwhile.
    QCOMPARE(answerData(usb).value("devices").toArray().size(), Platform::usbDevices().devices.size());

    const QJsonObject mounted = waitForReport(*runner, "mounted");
    QCOMPARE(answerName(mounted), QStringLiteral("getMountedDevicesDone"));
    QStringList volumeRoots;
    for (const QJsonValue& volume : answerData(mounted).value("devices").toArray())
        volumeRoots << volume.toObject().value("rootPath").toString();
    QVERIFY2(volumeRoots.contains("/"), qPrintable(volumeRoots.join(' ')));

    QVERIFY(!waitForReport(*runner, "filesDone").isEmpty());
    QVERIFY(runner->waitForExit(program));
    QCOMPARE(program->exitCode(), 0);

    // No request was answered twice: a second answer would have come as an
    // event that no call waits for.
    for (const QJsonObject& report : runner->jsonMessages(reportPrefix()))
        QVERIFY2(report.value("step").toString() != "event" || !report.value("data").toObject().contains("uuid"),
                 qPrintable(QJsonDocument(report).toJson()));
}

// Four copies that must be refused, each leaving its source and target as they were. After each,
// the page makes one more request, which shows that the refused copy did not block the program.
void tst_Files::copyLeavesItsSourceWholeAndNeverWaitsOnIt()
{
    auto runner = prepare({});
    QVERIFY(runner);
    const QString contents = runner->dataHome() + "/Morthune/Quorin Tesvial/contents";
    const QString temp = runner->tempDir();
    const QString original = temp + "/W/orig.txt";
    QByteArray originalBytes;
    for (int i = 0; i < 1400; ++i)
        originalBytes.append(char('a' + (i * 7) % 26));
    QVERIFY(writeFile(original, originalBytes));
    // Hard links of the source where the copies would go, in both locations.
    QVERIFY(QDir().mkpath(contents));
    // Both names now stand for one file, so opening the target for writing with truncation would
    // empty the source too. A hard link cannot cross file systems, so the contents and temporary
    // folders must share one.
    QCOMPARE(::link(QFile::encodeName(original).constData(), QFile::encodeName(contents + "/h.txt").constData()), 0);
    QCOMPARE(::link(QFile::encodeName(original).constData(), QFile::encodeName(temp + "/ht.txt").constData()), 0);
    // Sources that never end or that wait for a writer; the targets they
    // would replace hold an earlier copy.
    const QString fifo = temp + "/W/pipe";
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nothing
    // here does.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QVERIFY(writeFile(contents + "/zero.bin", "earlier copy"));
    QVERIFY(writeFile(contents + "/pipe.bin", "earlier copy"));

    // The name links the parts of a case: it labels the copy in the scenario, ends the report's
    // step ("copy-fifo") and is the key of the item in the answer.
    struct Case {
        QString name;
        QString from;
        QString to;
        QString location;
        QString type;
        int code;
        QString target;           // the target's path
        QByteArray targetBytes;   // what it holds afterwards
    };
    const QList<Case> cases{
        {"hardLink", original, "h.txt", "local", "normal", 606, contents + "/h.txt", originalBytes},
        {"hardLinkTemporary", original, "ht.txt", "temporary", "temporary", 606, temp + "/ht.txt", originalBytes},
        {"endless", "/dev/zero", "zero.bin", "local", "normal", 605, contents + "/zero.bin", "earlier copy"},
        // Last: on a program that opens it as a file, it never returns.
        {"fifo", fifo, "pipe.bin", "local", "normal", 605, contents + "/pipe.bin", "earlier copy"},
    };
    QJsonArray copies;
    for (const Case& c : cases) {
        copies.append(QJsonObject{
            {"name", c.name},
            {"item", QJsonObject{{"from", c.from}, {"to", c.to}, {"location", c.location}, {"type", c.type}}}});
    }
    QVERIFY(runner->writeFile("scenario.json",
                              QJsonDocument(QJsonObject{{"name", "copyCases"}, {"copies", copies}}).toJson()));

    // Declared outside the block, because the process is used long after the limit object is gone.
    QProcess* program = nullptr;
    {
        // A copy that never ends stops at this size instead of filling the disk.
        const FileSizeLimit limit(rlim_t(256) << 20);
        // A child process inherits the limits in force when it is started, so start() must stay
        // inside this block. 256 << 20 is 268435456 bytes, or 256 MiB.
        QVERIFY(limit.isSet());
        program = runner->start();
    }

    // Waits in the order of the table, which is also the order of the copies in the scenario.
    for (const Case& c : cases) {
        const QJsonObject reported = waitForReport(*runner, "copy-" + c.name);
        QVERIFY2(!reported.isEmpty(), qPrintable(c.name + '\n' + tail(*runner)));
        QCOMPARE(answerName(reported), QStringLiteral("fsItemsCopyFinish"));
        const QJsonObject item = answerData(reported).value(c.name).toObject();
        QVERIFY2(item == QJsonObject({{"code", c.code}}),
                 qPrintable(c.name + ": " + QJsonDocument(item).toJson(QJsonDocument::Compact)));
        QCOMPARE(reported.value("next").toObject().value("name").toString(),
                 QStringLiteral("fsContentsRootPathFinish"));
        // For the hard links this is the source's own text; for the other two, the earlier copy,
        // which a failed copy must not have truncated or replaced.
        QVERIFY2(fileContents(c.target) == c.targetBytes, qPrintable(c.name));
    }
    QCOMPARE(fileContents(original), originalBytes);
    QVERIFY(runner->waitForExit(program));
    QCOMPARE(program->exitCode(), 0);
}

QTEST_MAIN(tst_Files)
#include "tst_files.moc"
