// How the program ends: closing the window while a page can or cannot hear
// it, and the termination signals, which end it as a normal quit at any
// point, during start-up too, and once only however many arrive.
#include "ProgramFixture.h"
#include "support/LocalHttpServer.h"
#include "support/WavFile.h"

#include <QtTest>

#include <signal.h>
#include <sys/stat.h>

using namespace ProgramFixture;

class tst_Ending : public QObject
{
    Q_OBJECT

private slots:
    void closingTheWindow_data();
    void closingTheWindow();
    void signalEndsTheProgramAsAQuit_data();
    void signalEndsTheProgramAsAQuit();
    void signalDuringStartUpEndsTheProgram_data();
    void signalDuringStartUpEndsTheProgram();
    void moreSignalsWhileEndingChangeNothing_data();
    void moreSignalsWhileEndingChangeNothing();
};

namespace {

enum class StartPage {
    Loads,          // the test wrapper's page, loaded
    ResourceHangs,  // the same page with an image that never finishes loading
    ChannelLate,    // the same page, loaded, that has not opened its channel yet
    Fails           // no start page at all
};

QStringList singleInstanceFiles(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("qsingleinstance-*")}, QDir::Files | QDir::System | QDir::Hidden);
}

} // namespace

Q_DECLARE_METATYPE(StartPage)

void tst_Ending::closingTheWindow_data()
{
    QTest::addColumn<StartPage>("startPage");
    QTest::addColumn<bool>("pageTold");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("page loaded") << StartPage::Loads << true << 7;
    // The page has called the bridge: it hears the close, and its code counts.
    QTest::newRow("connected while a resource hangs") << StartPage::ResourceHangs << true << 7;
    // Nobody can answer: the window closes.
    QTest::newRow("start page failed") << StartPage::Fails << false << 0;
    QTest::newRow("loaded, its channel not open yet") << StartPage::ChannelLate << false << 0;
}

void tst_Ending::closingTheWindow()
{
    QFETCH(StartPage, startPage);
    QFETCH(bool, pageTold);
    QFETCH(int, exitCode);

    LocalHttpServer server;
    QVERIFY(server.listen());
    LocalHttpServer::Response hanging;
    hanging.headers = {{"Content-Type", "image/png"}};
    hanging.body = QByteArray(4096, 'x');
    hanging.stallAfter = 0;
    server.route("/hanging.png", hanging);

    const QJsonObject scenario{{"name", "idle"}, {"closeExitCode", 7}};
    auto runner = prepareFolderMode(scenario, startPage != StartPage::Fails);
    QVERIFY(runner);
    if (startPage == StartPage::ResourceHangs || startPage == StartPage::ChannelLate) {
        QFile index(runner->programDir() + "/wrapper/wrapper/index.html");
        QVERIFY(index.open(QIODevice::ReadOnly));
        QByteArray html = index.readAll();
        index.close();
        if (startPage == StartPage::ResourceHangs) {
            // The start page itself holds the image, so its load never ends.
            html.replace("<body>", "<body>\n  <img src=\"" + server.url("/hanging.png").toEncoded() + "\">");
        } else {
            // The harness opens the channel after ten minutes; the page tells
            // a moment after its load.
            html.replace("<head>", "<head>\n  <script>sessionStorage.setItem('channelDelayMs', '600000');\n"
                                   "  addEventListener('load', () => setTimeout(() =>\n"
                                   "    console.log('@report {\"step\":\"loadedWithoutChannel\"}'), 500));</script>");
        }
        QVERIFY(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
        index.write(html);
        index.close();
    }
    QProcess* program = runner->start();
    if (startPage == StartPage::Fails)
        QVERIFY2(!runner->waitForLogLine("did not load").isEmpty(), qPrintable(runner->logLines().join('\n')));
    else if (startPage == StartPage::ChannelLate)
        QVERIFY2(!waitForReport(*runner, "loadedWithoutChannel").isEmpty(), qPrintable(runner->logLines().join('\n')));
    else
        QVERIFY2(!waitForReport(*runner, "done").isEmpty(), qPrintable(runner->logLines().join('\n')));
    if (startPage == StartPage::ResourceHangs)
        QTRY_VERIFY_WITH_TIMEOUT(!server.requests().isEmpty(), 30000);

    WindowInfo window;
    QTRY_VERIFY_WITH_TIMEOUT((window = findWindow(program->processId())).found(), 30000);
    QVERIFY(closeWindow(window.id));
    QVERIFY(runner->waitForExit(program));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), exitCode);
    int told = 0;
    for (const QJsonObject& report : runner->jsonMessages(reportPrefix()))
        told += report.value("step").toString() == "close";
    QCOMPARE(told, pageTold ? 1 : 0);
}

void tst_Ending::signalEndsTheProgramAsAQuit_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void tst_Ending::signalEndsTheProgramAsAQuit()
{
    QFETCH(int, signalNumber);

    const QByteArray wav = fileContents(assetsDir() + "/media/sound.wav");
    QVERIFY(!wav.isEmpty());

    // A media entry served: its temporary copy exists while the program runs.
    auto runner = prepare({{"name", "contents"}});
    QVERIFY(runner);
    QProcess* program = runner->start();
    QVERIFY2(!waitForReport(*runner, "done").isEmpty(), qPrintable(runner->logLines().join('\n')));
    QCOMPARE(filesWithContents(runner->tempDir(), wav).size(), 1);
    QVERIFY(!singleInstanceFiles(runner->tempDir()).isEmpty());

    QCOMPARE(::kill(pid_t(program->processId()), signalNumber), 0);
    QVERIFY(runner->waitForExit(program, 5000));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
    QVERIFY2(!runner->waitForLogLine("Ending on signal").isEmpty(), qPrintable(runner->logLines().join('\n')));

    // The program's end ran: no copy, no socket and no lock left.
    QCOMPARE(filesWithContents(runner->tempDir(), wav), QStringList());
    QCOMPARE(singleInstanceFiles(runner->tempDir()), QStringList());

    // The next start is the master at once: its page runs.
    const int readyBefore = runner->jsonMessages(reportPrefix()).size();
    QProcess* next = runner->start();
    QTRY_VERIFY_WITH_TIMEOUT(runner->jsonMessages(reportPrefix()).size() > readyBefore, 90000);
    QVERIFY(!runner->logLines().join('\n').contains("Trying to create a new master"));
    QVERIFY(!waitForReport(*runner, "done").isEmpty());
    const WindowInfo window = findWindow(next->processId());
    QVERIFY(window.found());
    QVERIFY(closeWindow(window.id));
    QVERIFY(runner->waitForExit(next));
    QCOMPARE(next->exitCode(), 0);
}

void tst_Ending::signalDuringStartUpEndsTheProgram_data()
{
    QTest::addColumn<bool>("fifoConfig");
    QTest::newRow("ordinary start") << false;
    // Nothing writes to it: a start that opened it would wait for ever.
    QTest::newRow("configuration file is a FIFO") << true;
}

void tst_Ending::signalDuringStartUpEndsTheProgram()
{
    QFETCH(bool, fifoConfig);

    auto runner = prepare({{"name", "idle"}});
    QVERIFY(runner);
    if (fifoConfig) {
        const QString config = runner->programDir() + "/qelshell.config";
        QVERIFY(QFile::remove(config));
        QCOMPARE(::mkfifo(QFile::encodeName(config).constData(), 0600), 0);
    }
    QProcess* program = runner->start();
    // Once the log is open the program is on its way up, its window not there
    // yet. (A start that waits on a file may never get that far.)
    if (!QTest::qWaitFor([&runner] { return !runner->logLines().isEmpty(); }, 10000))
        qInfo("No log line within 10 s: the start is held up before its log");
    QCOMPARE(::kill(pid_t(program->processId()), SIGTERM), 0);
    QVERIFY2(runner->waitForExit(program, 30000), qPrintable(runner->logLines().join('\n')));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
    QVERIFY(!runner->waitForLogLine("Ending on signal SIGTERM").isEmpty());
    QCOMPARE(singleInstanceFiles(runner->tempDir()), QStringList());
}

void tst_Ending::moreSignalsWhileEndingChangeNothing_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<int>("delayMs"); // from the first signal to the second

    QTest::newRow("SIGTERM twice, 100 ms apart") << int(SIGTERM) << int(SIGTERM) << 100;
    QTest::newRow("SIGTERM, SIGINT 100 ms later") << int(SIGTERM) << int(SIGINT) << 100;
    QTest::newRow("SIGTERM, SIGHUP 150 ms later") << int(SIGTERM) << int(SIGHUP) << 150;
    QTest::newRow("SIGINT, SIGTERM at once") << int(SIGINT) << int(SIGTERM) << 0;
}

void tst_Ending::moreSignalsWhileEndingChangeNothing()
{
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(int, delayMs);

    const QByteArray wav = fileContents(assetsDir() + "/media/sound.wav");
    QVERIFY(!wav.isEmpty());
    auto runner = prepare({{"name", "ending"}, {"recording", "rec/end.wav"}});
    QVERIFY(runner);
    runner->setEnvironmentValue("GST_PLUGIN_FEATURE_RANK", "openalsrc:NONE");
    const QString contents = runner->dataHome() + "/Morthune/Quorin Tesvial/contents";
    QVERIFY(QDir().mkpath(contents + "/rec"));

    QProcess* program = runner->start();
    QVERIFY2(!waitForReport(*runner, "recording").isEmpty(), qPrintable(runner->logLines().join('\n')));
    QCOMPARE(filesWithContents(runner->tempDir(), wav).size(), 1);

    // Kept: the process is not reaped before the test's event loop runs again.
    const pid_t pid = pid_t(program->processId());
    QVERIFY(pid > 0);
    QCOMPARE(::kill(pid, first), 0);
    if (delayMs > 0)
        QTest::qSleep(delayMs);
    QCOMPARE(::kill(pid, second), 0);
    QVERIFY(runner->waitForExit(program, 30000));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);

    // The ending ran whole: the recording complete, the copy, socket and lock gone.
    const WavFile::Info recording = WavFile::read(contents + "/rec/end.wav");
    QVERIFY2(recording.valid, qPrintable(recording.problem));
    QVERIFY(recording.dataBytes > 0);
    QCOMPARE(filesWithContents(runner->tempDir(), wav), QStringList());
    QCOMPARE(singleInstanceFiles(runner->tempDir()), QStringList());
}

QTEST_MAIN(tst_Ending)
#include "tst_ending.moc"
