// The program as a whole: start-up from the content archive, the page's first
// requests, the window, closing, the exit code and the render process.
#include "ProgramFixture.h"
#include "support/LocalHttpServer.h"

#include <QtTest>

#include <QTcpServer>

#include <signal.h>

using namespace ProgramFixture;

class tst_MainRoad : public QObject
{
    Q_OBJECT

private slots:
    void pageRunsFromTheArchive();
    void windowSizeAndTitle_data();
    void windowSizeAndTitle();
    void closingTellsThePageAndKeepsTheWindow();
    void renderProcessEndEndsTheProgram();
    void fullScreenRequests_data();
    void fullScreenRequests();
    void webSecurityIsOff_data();
    void webSecurityIsOff();
    void storageFolder_data();
    void storageFolder();
    void failedLoadLogsNoCredentials();
    void applicationStateReachesThePage();
};

void tst_MainRoad::pageRunsFromTheArchive()
{
    auto runner = prepare({{"name", "basic"}, {"exitCode", 7}});
    QVERIFY(runner);
    QProcess* program = runner->start();

    const QJsonObject location = waitForReport(*runner, "location");
    QVERIFY2(!location.isEmpty(), qPrintable(runner->logLines().join('\n')));
    QCOMPARE(location.value("protocol").toString(), QStringLiteral("qelzip:"));
    QCOMPARE(location.value("href").toString(),
             QStringLiteral("qelzip:/wrapper/wrapper/index.html?backend=desktop&platform=win"));

    const QJsonObject init = waitForReport(*runner, "initialize").value("answer").toObject();
    QCOMPARE(init.value("name").toString(), QStringLiteral("initializeDone"));
    QCOMPARE(init.value("data").toObject().value("version").toObject(), QJsonObject({{"semver", "1.7.5"}}));

    const QJsonObject info = waitForReport(*runner, "applicationInfo").value("answer").toObject();
    QCOMPARE(info.value("name").toString(), QStringLiteral("applicationInfoDone"));
    QCOMPARE(info.value("data").toObject().value("name").toString(), QStringLiteral("Quorin Tesvial"));
    QCOMPARE(info.value("data").toObject().value("dir_path").toString(), runner->programDir());

    QCOMPARE(waitForReport(*runner, "save").value("answer").toObject().value("name").toString(),
             QStringLiteral("saveDBItemDone"));
    const QJsonObject load = waitForReport(*runner, "load").value("answer").toObject();
    QCOMPARE(load.value("name").toString(), QStringLiteral("loadDBItemDone"));
    QCOMPARE(load.value("data").toObject().value("data").toString(), QStringLiteral("hello ✓ wörld"));
    const QJsonObject absent = waitForReport(*runner, "loadAbsent").value("answer").toObject();
    QCOMPARE(absent.value("name").toString(), QStringLiteral("loadDBItemDone"));
    QVERIFY(!absent.value("data").toObject().contains("data"));

    // exitApplication(uuid, 7) ends the program with status 7.
    QVERIFY(runner->waitForExit(program));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 7);

    // The item went into the database below the user's data folder.
    const QString database = runner->dataHome() + "/Morthune/Quorin Tesvial/storage/temp";
    QVERIFY2(QFile::exists(database), qPrintable(database));
    QProcess sqlite;
    sqlite.start("sqlite3", {database, "SELECT count(*) FROM stored_values;"});
    QVERIFY(sqlite.waitForFinished(30000));
    QCOMPARE(sqlite.readAllStandardOutput().trimmed(), QByteArray("1"));
}

void tst_MainRoad::windowSizeAndTitle_data()
{
    QTest::addColumn<QByteArray>("visual");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("title");

    QTest::newRow("configured") << QByteArray("StageX=900\nStageY=640\nProductName=Probe ✓ Title\n") << 900 << 640
                                << QStringLiteral("Probe ✓ Title");
    // An untitled window shows the application's name on the X server.
    QTest::newRow("no visual group") << QByteArray() << 1024 << 768 << QStringLiteral("Quorin Tesvial");
    // Kept within the screen the tests run on (1280 x 800, tests/run-isolated.sh):
    // the X connection aborts on windows of 32767 and more.
    QTest::newRow("far larger than the screen") << QByteArray("StageX=100000\nStageY=100000\n") << 1280 << 800
                                                << QStringLiteral("Quorin Tesvial");
    QTest::newRow("at the X limit") << QByteArray("StageX=32767\nStageY=32767\n") << 1280 << 800
                                    << QStringLiteral("Quorin Tesvial");
    QTest::newRow("one side larger") << QByteArray("StageX=20000\nStageY=600\n") << 1280 << 600
                                     << QStringLiteral("Quorin Tesvial");
    QTest::newRow("no sizes") << QByteArray("StageX=wide\nStageY=-5\n") << 1024 << 768
                              << QStringLiteral("Quorin Tesvial");
}

void tst_MainRoad::windowSizeAndTitle()
{
    QFETCH(QByteArray, visual);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, title);

    auto runner = prepare({{"name", "idle"}}, config(visual));
    QVERIFY(runner);
    QProcess* program = runner->start();

    const QJsonObject page = waitForReport(*runner, "window");
    QVERIFY2(!page.isEmpty(), qPrintable(runner->logLines().join('\n')));
    QCOMPARE(page.value("width").toInt(), width);
    QCOMPARE(page.value("height").toInt(), height);

    WindowInfo window;
    QTRY_VERIFY_WITH_TIMEOUT((window = findWindow(program->processId())).found(), 30000);
    QCOMPARE(window.width, width);
    QCOMPARE(window.height, height);
    QCOMPARE(window.title, title);

    QVERIFY(closeWindow(window.id));
    QVERIFY(runner->waitForExit(program));
    QCOMPARE(program->exitCode(), 0);
}

void tst_MainRoad::closingTellsThePageAndKeepsTheWindow()
{
    auto runner = prepare({{"name", "idle"}, {"closeCount", 2}, {"closeExitCode", 7}});
    QVERIFY(runner);
    QProcess* program = runner->start();
    QVERIFY(!waitForReport(*runner, "done").isEmpty());

    WindowInfo window;
    QTRY_VERIFY_WITH_TIMEOUT((window = findWindow(program->processId())).found(), 30000);
    QVERIFY(closeWindow(window.id));
    const QJsonObject first = waitForReport(*runner, "close");
    QCOMPARE(first.value("count").toInt(), 1);
    QCOMPARE(first.value("data").toObject(), QJsonObject()); // "onApplicationClose" carries no keys

    // The window stays: still there and viewable.
    QCOMPARE(program->state(), QProcess::Running);
    QCOMPARE(findWindow(program->processId()).id, window.id);

    QVERIFY(closeWindow(window.id));
    QVERIFY(runner->waitForExit(program));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 7);
    int closes = 0;
    for (const QJsonObject& report : runner->jsonMessages(reportPrefix()))
        closes += report.value("step").toString() == "close";
    QCOMPARE(closes, 2);
}

void tst_MainRoad::renderProcessEndEndsTheProgram()
{
    auto runner = prepare({{"name", "idle"}});
    QVERIFY(runner);
    QProcess* program = runner->start();
    QVERIFY(!waitForReport(*runner, "done").isEmpty());

    // The web engine's zygote processes are the program's children; each
    // render process is forked from a zygote.
    QList<qint64> renderers;
    for (qint64 zygote : ProgramRunner::descendants(program->processId(), "--type=zygote")) {
        if (ProgramRunner::children(program->processId()).contains(zygote))
            renderers += ProgramRunner::children(zygote);
    }
    QVERIFY2(!renderers.isEmpty(), "no render process found");
    for (qint64 pid : renderers)
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);

    QVERIFY(runner->waitForExit(program));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QVERIFY(!runner->waitForLogLine("Render process ended").isEmpty());
}

void tst_MainRoad::fullScreenRequests_data()
{
    QTest::addColumn<QString>("windowState"); // set before the page asks; empty: as the program made it
    QTest::addColumn<int>("afterLeaving");    // the window's visibility once the page has left full screen

    QTest::newRow("normal window") << QString() << 2;
    QTest::newRow("already full screen stays so") << QStringLiteral("fullscreen") << 5;
    QTest::newRow("maximised window comes back normal") << QStringLiteral("maximized") << 2;
}

void tst_MainRoad::fullScreenRequests()
{
    QFETCH(QString, windowState);
    QFETCH(int, afterLeaving);

    auto runner = prepare({{"name", "fullScreen"}}, config("StageX=800\nStageY=600\n"));
    QVERIFY(runner);
    QProcess* program = runner->start();
    QVERIFY2(!waitForReport(*runner, "waitingForClick").isEmpty(), qPrintable(runner->logLines().join('\n')));

    WindowInfo window;
    QTRY_VERIFY_WITH_TIMEOUT((window = findWindow(program->processId())).found(), 30000);
    QCOMPARE(window.width, 800);
    // The state reaches the program before the click that follows it.
    if (!windowState.isEmpty())
        QVERIFY(setWindowState(window.id, windowState));

    // The page asks for full screen: the request reaches the scene, which
    // makes the window full screen (5); leaving makes it windowed (2) again,
    // unless it was full screen before the page asked.
    // (Xvfb has no window manager to resize the window itself.)
    QVERIFY(clickWindow(window.id));
    QVERIFY2(waitForReport(*runner, "fullScreen").value("on").toBool(), qPrintable(runner->logLines().join('\n')));
    QVERIFY(runner->waitForLogLine("Full-screen request (enter) accepted; window visibility 5") != QString());

    QVERIFY(clickWindow(window.id));
    QVERIFY(!waitForReport(*runner, "normal").isEmpty());
    QVERIFY2(runner->waitForLogLine(QStringLiteral("Full-screen request (leave) accepted; window visibility %1")
                                        .arg(afterLeaving))
                 != QString(),
             qPrintable(runner->logLines().join('\n')));
    QVERIFY(runner->jsonMessages(reportPrefix()).size() >= 3);
    for (const QJsonObject& report : runner->jsonMessages(reportPrefix()))
        QVERIFY(report.value("step").toString() != "fullScreenRefused");
}

void tst_MainRoad::webSecurityIsOff_data()
{
    QTest::addColumn<QString>("engineFlags"); // null: QTWEBENGINE_CHROMIUM_FLAGS not set

    QTest::newRow("switch from the command line") << QString();
    QTest::newRow("engine flags in the environment") << QStringLiteral("--disable-gpu-shader-disk-cache");
    QTest::newRow("empty engine flags in the environment") << QStringLiteral("");
}

void tst_MainRoad::webSecurityIsOff()
{
    QFETCH(QString, engineFlags);

    LocalHttpServer server;
    QVERIFY(server.listen());
    server.route("/data", {200, "OK", {{"Content-Type", "text/plain"}}, "cross-origin body"});

    auto runner = prepare({{"name", "crossOrigin"}, {"url", server.url("/data").toString()}});
    QVERIFY(runner);
    if (!engineFlags.isNull())
        runner->setEnvironmentValue("QTWEBENGINE_CHROMIUM_FLAGS", engineFlags);
    runner->start();

    const QJsonObject result = waitForReport(*runner, "crossOrigin").value("result").toObject();
    QVERIFY2(!result.isEmpty(), qPrintable(runner->logLines().join('\n')));
    QCOMPARE(result.value("status").toInt(), 200);
    QCOMPARE(result.value("text").toString(), QStringLiteral("cross-origin body"));
}

void tst_MainRoad::storageFolder_data()
{
    QTest::addColumn<QByteArray>("storage");  // the [storage] group, if any
    QTest::addColumn<QString>("folder");      // below the user's data folder of the program

    QTest::newRow("default") << QByteArray() << QStringLiteral("storage");
    QTest::newRow("two levels") << QByteArray("path=first/second\n") << QStringLiteral("first/second");
}

void tst_MainRoad::storageFolder()
{
    QFETCH(QByteArray, storage);
    QFETCH(QString, folder);

    QByteArray text = config();
    if (!storage.isEmpty())
        text += "[storage]\n" + storage;
    auto runner = prepare({{"name", "basic"}, {"exitCode", 0}}, text);
    QVERIFY(runner);
    QProcess* program = runner->start();
    QVERIFY(runner->waitForExit(program));
    QCOMPARE(program->exitCode(), 0);

    const QString root = runner->dataHome() + "/Morthune/Quorin Tesvial/";
    QVERIFY2(QFile::exists(root + folder + "/temp"), qPrintable(root + folder));
    QVERIFY(QFileInfo(root + "contents").isDir());
}

void tst_MainRoad::failedLoadLogsNoCredentials()
{
    // A port on 127.0.0.1 that nobody listens on any more: the load fails.
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    const QString url = QStringLiteral("http://someone:hunter2secret@127.0.0.1:%1/account/page?token=t0ken-value#f4agment")
                            .arg(port);
    auto runner = prepare({{"name", "navigate"}, {"url", url}});
    QVERIFY(runner);
    runner->start();

    const QString line = runner->waitForLogLine("did not load");
    QVERIFY2(!line.isEmpty(), qPrintable(runner->logLines().join('\n')));
    QVERIFY2(line.contains(QStringLiteral("http://127.0.0.1:%1/account/page did not load").arg(port)), qPrintable(line));
    const QString log = runner->logLines().join('\n');
    for (const char* secret : {"someone", "hunter2secret", "t0ken-value", "f4agment"})
        QVERIFY2(!log.contains(QLatin1String(secret)), secret);
}

void tst_MainRoad::applicationStateReachesThePage()
{
    auto runner = prepare({{"name", "idle"}});
    QVERIFY(runner);
    QProcess* master = runner->start();
    QVERIFY2(!waitForReport(*runner, "done").isEmpty(), qPrintable(runner->logLines().join('\n')));

    // A later start makes the master activate its window: the application
    // becomes active, and the page hears of it.
    QProcess* later = runner->start();
    QVERIFY(runner->waitForExit(later));
    QCOMPARE(later->exitCode(), 0);
    QCOMPARE(master->state(), QProcess::Running);

    const QJsonObject event =
        runner->waitForJsonMessage(reportPrefix(), QStringLiteral("name"), QStringLiteral("applicationStateChanged"));
    QVERIFY2(!event.isEmpty(), qPrintable(runner->logLines().join('\n')));
    QCOMPARE(event.value("data").toObject().value("state_code").toInt(), int(Qt::ApplicationActive));
}

QTEST_MAIN(tst_MainRoad)
#include "tst_mainroad.moc"
