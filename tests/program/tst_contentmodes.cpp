// The other ways of serving the wrapper, in the real program: folder mode
// (the wrapper's files in the program's folder, wrapped media unwrapped on
// the fly) and a qelbox content archive, beside the zip archive. The test
// page tries the web features a wrapper may use and plays the main road.
#include "ProgramFixture.h"

#include <QtTest>

using namespace ProgramFixture;

class tst_ContentModes : public QObject
{
    Q_OBJECT

private slots:
    void mainRoad_data();
    void mainRoad();
    void webFeatures_data();
    void webFeatures();
    void unloadableQelboxArchiveEndsTheProgram_data();
    void unloadableQelboxArchiveEndsTheProgram();
    void missingArchiveIsNamedOnTheTerminal_data();
    void missingArchiveIsNamedOnTheTerminal();
};

namespace {

enum class Mode { Zip, Qelbox, Folder };

QByteArray modeConfig(Mode mode)
{
    switch (mode) {
    case Mode::Zip:
        return config();
    case Mode::Qelbox:
        return "[wrapper]\narchivePath=data.bin\narchiveManager=qelbox\n";
    case Mode::Folder:
        return folderModeConfig();
    }
    return {};
}

// A runner with the program set up for `mode`. The zip archive with the same
// files is data.bin in every mode: in folder mode the archive manager is made
// all the same, and the wrapper's files lie in the program's folder.
std::unique_ptr<ProgramRunner> prepareMode(Mode mode, const QJsonObject& scenario)
{
    if (mode == Mode::Folder)
        return prepareFolderMode(scenario);
    const QString archive = mode == Mode::Qelbox ? builtFile("test-content.qelbox") : builtFile("test-content-modes.bin");
    return prepare(scenario, modeConfig(mode), archive);
}

} // namespace

Q_DECLARE_METATYPE(Mode)

void tst_ContentModes::mainRoad_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<QString>("protocol");
    QTest::newRow("qelbox archive") << Mode::Qelbox << "qelzip:";
    QTest::newRow("folder mode") << Mode::Folder << "file:";
}

void tst_ContentModes::mainRoad()
{
    QFETCH(Mode, mode);
    QFETCH(QString, protocol);
    auto runner = prepareMode(mode, {{"name", "basic"}, {"exitCode", 7}});
    QVERIFY(runner);
    QProcess* program = runner->start();

    const QJsonObject location = waitForReport(*runner, "location");
    QVERIFY2(!location.isEmpty(), qPrintable(runner->logLines().join('\n')));
    QCOMPARE(location.value("protocol").toString(), protocol);
    const QString start = mode == Mode::Folder ? "file://" + runner->programDir() + "/wrapper/wrapper/index.html"
                                               : QStringLiteral("qelzip:/wrapper/wrapper/index.html");
    QCOMPARE(location.value("href").toString(), start + "?backend=desktop&platform=win");

    const QJsonObject init = waitForReport(*runner, "initialize").value("answer").toObject();
    QCOMPARE(init.value("name").toString(), QStringLiteral("initializeDone"));
    const QJsonObject load = waitForReport(*runner, "load").value("answer").toObject();
    QCOMPARE(load.value("data").toObject().value("data").toString(), QStringLiteral("hello ✓ wörld"));
    QVERIFY(runner->waitForExit(program));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 7);
}

void tst_ContentModes::webFeatures_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<QStringList>("failing");   // the features that cannot work in this mode
    // fetch() reaches neither the content scheme nor file URLs in this
    // version of the web engine; XMLHttpRequest does.
    const QStringList noFetch{"fetch", "wasmThroughFetch"};
    QTest::newRow("zip archive") << Mode::Zip << noFetch;
    QTest::newRow("qelbox archive") << Mode::Qelbox << noFetch;
    // From file URLs the engine loads no module scripts either (static or
    // dynamic import); classic scripts and workers load.
    QTest::newRow("folder mode") << Mode::Folder << noFetch + QStringList{"moduleScript", "dynamicImport"};
}

void tst_ContentModes::webFeatures()
{
    QFETCH(Mode, mode);
    QFETCH(QStringList, failing);
    auto runner = prepareMode(mode, {{"name", "modes"}});
    QVERIFY(runner);
    QProcess* program = runner->start();

    const QJsonObject features = waitForReport(*runner, "features").value("results").toObject();
    QVERIFY2(!features.isEmpty(), qPrintable(runner->logLines().join('\n')));
    const QMap<QString, QString> expected{{"moduleScript", "module ran"}, {"dynamicImport", "imported"},
                                          {"worker", "worker got ping"}, {"image", "3x2"},
                                          {"font", "loaded"}, {"stylesheet", "123px"},
                                          {"iframe", "inside the frame"}, {"localStorage", "kept"},
                                          {"indexedDB", "stored"}, {"fetch", "the wrapper"},
                                          {"wasmThroughFetch", "42"}, {"xhr", "the wrapper"},
                                          {"wasmThroughXhr", "42"}};
    QCOMPARE(features.keys(), QStringList(expected.keys()));
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const QJsonObject result = features.value(it.key()).toObject();
        qInfo().noquote() << (result.value("ok").toBool() ? "works:" : "fails:") << it.key() + ":"
                          << result.value("detail").toString();
    }
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const QJsonObject result = features.value(it.key()).toObject();
        const QString detail = it.key() + ": " + result.value("detail").toString();
        if (failing.contains(it.key())) {
            QVERIFY2(!result.value("ok").toBool(), qPrintable(detail));
        } else {
            QVERIFY2(result.value("ok").toBool(), qPrintable(detail));
            QCOMPARE(result.value("detail").toString(), it.value());
        }
    }

    const QJsonObject present = waitForReport(*runner, "present").value("result").toObject();
    QCOMPARE(present.value("text").toString(), QStringLiteral("present entry\n"));

    // In folder mode the wrapped media file reaches the page unwrapped, from
    // one temporary copy.
    if (mode == Mode::Folder) {
        const QByteArray wrapped = fileContents(builtFile("modes-assets/media/wrapped.wav"));
        QVERIFY(wrapped.size() > 8);
        const QJsonObject first = waitForReport(*runner, "wrapped").value("result").toObject();
        const QJsonObject again = waitForReport(*runner, "wrappedAgain").value("result").toObject();
        QVERIFY(first.value("ok").toBool());
        QCOMPARE(first.value("size").toInt(), wrapped.size() - 8);
        const QString copy = QUrl(first.value("url").toString()).toLocalFile();
        QVERIFY2(copy.startsWith(runner->tempDir() + "/") && copy.endsWith("-wrapped.wav"), qPrintable(copy));
        QCOMPARE(first.value("head").toString(), QStringLiteral("RIFF"));
        QVERIFY(wrapped.mid(8).startsWith("RIFF"));
        QCOMPARE(QUrl(again.value("url").toString()).toLocalFile(), copy);
        QVERIFY(runner->waitForExit(program));
        QCOMPARE(program->exitCode(), 0);
        // The copy goes with the program.
        QVERIFY(!QFile::exists(copy));
    } else {
        // From an archive, media goes through the content copy as stored
        // (unwrapping is folder mode's).
        const QByteArray wrapped = fileContents(builtFile("modes-assets/media/wrapped.wav"));
        const QJsonObject first = waitForReport(*runner, "wrapped").value("result").toObject();
        QVERIFY(first.value("ok").toBool());
        QCOMPARE(first.value("size").toInt(), wrapped.size());
        const QString copy = QUrl(first.value("url").toString()).toLocalFile();
        QVERIFY2(copy.startsWith(runner->tempDir() + "/"), qPrintable(copy));
        QVERIFY(runner->waitForExit(program));
        QCOMPARE(program->exitCode(), 0);
    }
}

void tst_ContentModes::unloadableQelboxArchiveEndsTheProgram_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << QString() << "cannot open";
    QTest::newRow("a zip archive") << builtFile("test-content.bin") << "not a qelbox archive";
}

void tst_ContentModes::unloadableQelboxArchiveEndsTheProgram()
{
    QFETCH(QString, archive);
    QFETCH(QString, reason);
    auto runner = prepare({{"name", "idle"}}, modeConfig(Mode::Qelbox), archive);
    QVERIFY(runner);
    QProcess* program = runner->start();
    QVERIFY(runner->waitForExit(program, 90000));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit); // ended, not crashed
    QCOMPARE(program->exitCode(), 74);

    const QString log = runner->logLines().join('\n');
    const QString fatal = runner->waitForLogLine("Archive error, code:");
    QVERIFY2(fatal.startsWith("[fatal]")
                 && fatal.contains("cannot load qelbox archive " + runner->programDir() + "/data.bin: " + reason),
             qPrintable(log));
    QVERIFY2(log.contains(runner->programDir() + "/data.bin"), qPrintable(log));
    QVERIFY(runner->jsonMessages(reportPrefix()).isEmpty());
}

void tst_ContentModes::missingArchiveIsNamedOnTheTerminal_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::newRow("zip archive") << Mode::Zip;
    QTest::newRow("qelbox archive") << Mode::Qelbox;
    QTest::newRow("folder mode") << Mode::Folder;
}

void tst_ContentModes::missingArchiveIsNamedOnTheTerminal()
{
    QFETCH(Mode, mode);
    auto runner = prepareMode(mode, {{"name", "idle"}});
    QVERIFY(runner);
    QVERIFY(QFile::remove(runner->programDir() + "/data.bin"));

    // Started as a user starts it from a terminal, whose error output is read.
    QProcess program;
    program.setProcessEnvironment(runner->environment());
    program.start(runner->programPath(), QStringList());
    QVERIFY(program.waitForFinished(90000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 74);

    // The terminal's line names the archive, as the log's does.
    const QString path = runner->programDir() + "/data.bin";
    const QStringList errors = QString::fromUtf8(program.readAllStandardError()).split('\n');
    QString line;
    for (const QString& error : errors) {
        if (error.startsWith("Archive error, code:"))
            line = error;
    }
    QVERIFY2(line.contains(path) && line.endsWith('.'), qPrintable(errors.join('\n')));
    QVERIFY2(!line.contains("message: ."), qPrintable(line));
    const QString fatal = runner->waitForLogLine("Archive error, code:");
    QVERIFY2(fatal.startsWith("[fatal]") && fatal.contains(path), qPrintable(fatal));
}

QTEST_MAIN(tst_ContentModes)
#include "tst_contentmodes.moc"
