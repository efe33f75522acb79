/*
 * Runs the application object, its log handler and the registration of its URL scheme, partly in
 * this process and partly through a helper program started as separate processes. main() builds
 * one ShellApplication that the tests reach through qApp, and log checks read one file whose path
 * comes from the PathsManager singleton. That file keeps growing while the tests run, so they
 * compare the bytes added since a first reading or search for text of their own. Tests on
 * arguments post events, let the event loop deliver them and then read the emitted
 * applicationEvent signals from a spy.
 */
#include <QFileOpenEvent>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QWindow>
#include <QtTest>

#include "content/ArchiveException.h"
#include "shell/LogMessageHandler.h"
#include "shell/PathsManager.h"
#include "shell/ShellApplication.h"
#include "shell/Singleton.h"

namespace {

const QString helperPath = QStringLiteral(QUORIN_BINARY_DIR "/tests/shell/shell_helper");

QString logPath()
{
    return Singleton<PathsManager>::instance().get(QStringLiteral("logsPath"));
}

QByteArray readLog()
{
    // A log that cannot be opened reads as empty, so a test can take its first reading before the
    // file exists.
    QFile file(logPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs every event posted so far.
void drainPostedEvents()
{
    bool reached = false;
    // Posted events of equal priority are delivered in order, so once this queued call has run,
    // those posted before it have been delivered as well.
    QMetaObject::invokeMethod(qApp, [&reached] { reached = true; }, Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(reached, 30000);
}

QStringList emittedUrls(const QSignalSpy& spy)
{
    QStringList urls;
    for (const QList<QVariant>& args : spy) {
        // The event travels by value inside the signal's QVariant, and its URL is read from the
        // map form, as a receiver of the map would see it.
        const QMLEvent event = args.at(0).value<QMLEvent>();
        urls << event.toVariantMap().value(QStringLiteral("url")).toUrl().toString();
    }
    return urls;
}

} // namespace

class tst_ShellApplication : public QObject
{
    Q_OBJECT
private:
    // Kept so that cleanupTestCase() can put it back. While it is swapped out, warnings raised in
    // the tests go to the log handler and not into the QtTest report.
    QtMessageHandler m_testHandler = nullptr;

private slots:
    // QtTest installs a handler of its own; the application object's is wanted here.
    void initTestCase() { m_testHandler = qInstallMessageHandler(logMessageHandler); }
    void cleanupTestCase() { qInstallMessageHandler(m_testHandler); }

    // First: the helper processes started below register their own program.
    void urlSchemeIsRegisteredForThisProgram()
    {
        const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        QFile entry(dataHome + "/applications/quorin-tesvial-quorin-handler.desktop");
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QByteArray text = entry.readAll();
        // The path stands in quotes so that blanks in it do not split the command, and %u is the
        // field that a desktop replaces with the opened URL.
        QVERIFY(text.contains("Exec=\"" + QCoreApplication::applicationFilePath().toUtf8() + "\" --open-uri=%u\n"));
    }

    void logLinesAreWrittenByteForByte_data()
    {
        // The level is stored as a plain int and cast back to QtMsgType in the test.
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("uncategorised warning") << int(QtWarningMsg) << QString() << "x"
                                               << QByteArray("[warning] default: x\r\n");
        QTest::newRow("debug") << int(QtDebugMsg) << QString() << "d" << QByteArray("[debug] default: d\r\n");
        QTest::newRow("critical") << int(QtCriticalMsg) << QString() << "c"
                                  << QByteArray("[critical] default: c\r\n");
        QTest::newRow("categorised info") << int(QtInfoMsg) << "QSingleInstance" << "listening"
                                          << QByteArray("[info] QSingleInstance: listening\r\n");
        // The expected bytes are UTF-8 whatever the locale: ü is C3 BC, ï is C3 AF and € is E2 82
        // AC.
        QTest::newRow("utf-8 text") << int(QtWarningMsg) << QString() << QString::fromUtf8("ünï €")
                                    << QByteArray("[warning] default: \xC3\xBCn\xC3\xAF \xE2\x82\xAC\r\n");
        // A line feed in the text passes through as it is; only the end of the message gets the CR
        // LF pair.
        QTest::newRow("line feed inside") << int(QtWarningMsg) << QString() << "a\nb"
                                          << QByteArray("[warning] default: a\nb\r\n");
    }

    void logLinesAreWrittenByteForByte()
    {
        QFETCH(int, level);
        QFETCH(QString, category);
        QFETCH(QString, text);
        QFETCH(QByteArray, expected);

        // There is no wait between the two readings, so the handler must have written the line by
        // the time the logging call returns.
        const QByteArray before = readLog();
        // QLoggingCategory keeps the pointer it is given, so these bytes must live as long as
        // logCategory.
        const QByteArray categoryName = category.toUtf8();
        const QLoggingCategory logCategory(categoryName.isEmpty() ? "default" : categoryName.constData());
        switch (QtMsgType(level)) {
        case QtDebugMsg: qCDebug(logCategory, "%s", qUtf8Printable(text)); break;
        case QtInfoMsg: qCInfo(logCategory, "%s", qUtf8Printable(text)); break;
        case QtWarningMsg:
            // Without a category the warning goes through plain qWarning(), which covers the route
            // of code that uses no category object. The other levels use an object named "default"
            // instead.
            if (category.isEmpty())
                qWarning("%s", qUtf8Printable(text));
            else
                qCWarning(logCategory, "%s", qUtf8Printable(text));
            break;
        case QtCriticalMsg: qCCritical(logCategory, "%s", qUtf8Printable(text)); break;
        default: QFAIL("unexpected level");
        }
        const QByteArray after = readLog();
        QVERIFY(after.startsWith(before)); // only ever appended
        QCOMPARE(after.mid(before.size()), expected);
    }

    void messagesBeforeTheApplicationObjectAreDropped()
    {
        QProcess helper;
        helper.start(helperPath, {QStringLiteral("before")});
        QVERIFY(helper.waitForFinished(30000));
        QCOMPARE(helper.exitCode(), 0);
        const QByteArray log = readLog();
        // The late message proves that the helper did log; without it the absence of the early one
        // would show nothing.
        QVERIFY(log.contains("[warning] default: late message\r\n"));
        QVERIFY(!log.contains("early message"));
    }

    void twoProcessesAppendWithoutInterleaving()
    {
        const int lines = 150;
        const int threads = 4;
        QProcess a;
        QProcess b;
        a.start(helperPath, {"log", QString::number(lines), QString::number(threads), "procA"});
        b.start(helperPath, {"log", QString::number(lines), QString::number(threads), "procB"});
        QVERIFY(a.waitForFinished(60000));
        QVERIFY(b.waitForFinished(60000));
        QCOMPARE(a.exitCode(), 0);
        QCOMPARE(b.exitCode(), 0);

        const QByteArray log = readLog();
        // Splitting at the line feed leaves the carriage return at the end of the line, hence the
        // \r. A piece of another line anywhere within the 2000 x would break the match.
        const QRegularExpression wellFormed(QStringLiteral("^\\[info\\] default: proc[AB]-\\d+-\\d+-x{2000}\r$"));
        QSet<QString> seen;
        for (const QByteArray& line : log.split('\n')) {
            if (!line.contains("procA") && !line.contains("procB"))
                continue;
            const QString text = QString::fromUtf8(line);
            QVERIFY2(wellFormed.match(text).hasMatch(), qPrintable(text.left(120)));
            // The prefix "[info] default: " takes 16 characters, so the cut starts at the "o" of
            // "proc": "procA-3-149-xxx..." gives "ocA-3-149-xxxx". That holds the process letter
            // and both numbers, so a repeated line adds nothing to the set.
            seen.insert(text.mid(18, 14));
        }
        // 2 processes x 4 threads x 150 lines make 1200 different entries; a lost line leaves the
        // set smaller.
        QCOMPARE(seen.size(), 2 * lines * threads);
    }

    void unusableLogFileDropsMessages_data()
    {
        QTest::addColumn<QString>("blocker");
        QTest::addColumn<QString>("report");
        // The log's folder is a regular file, or the log file is a folder.
        QTest::newRow("folder cannot be made") << "Morthune" << "Application logs path can not be created";
        // Only the start of the report is compared, since the path after it lies in a temporary
        // folder with a random name.
        QTest::newRow("file cannot be opened") << "Morthune/Quorin Tesvial/appLogs.txt/"
                                               << "Log file cannot be opened at '";
    }

    void unusableLogFileDropsMessages()
    {
        QFETCH(QString, blocker);
        QFETCH(QString, report);
        QTemporaryDir dataHome;
        QVERIFY(dataHome.isValid());
        // A trailing slash in the row asks for a folder, otherwise an empty regular file is made.
        if (blocker.endsWith('/')) {
            QVERIFY(QDir(dataHome.path()).mkpath(blocker));
        } else {
            QFile file(dataHome.filePath(blocker));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QProcess helper;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Moves the helper's data folder into the temporary one, where the blocker stands in the
        // way of its log.
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome.path());
        helper.setProcessEnvironment(env);
        helper.start(helperPath, {"log", "3", "2", "dropped"});
        QVERIFY(helper.waitForFinished(30000));
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        QCOMPARE(helper.exitCode(), 0);
        // The set-up's own report goes to the default output.
        QVERIFY2(helper.readAllStandardError().contains(report.toUtf8()), qPrintable(report));
        // This is the log of the test process; the helper must not have written there instead.
        QVERIFY(!readLog().contains("dropped"));
    }

    void archiveFailureEndsTheProgram_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("logged");
        QTest::newRow("thrown from an event handler") << "archive" << true;
        // With no application object the report reaches standard error but not the log.
        QTest::newRow("reported without an application object") << "archive-direct" << false;
    }

    void archiveFailureEndsTheProgram()
    {
        QFETCH(QString, mode);
        QFETCH(bool, logged);
        // The mode at the end makes the message unique to its row, so a log entry of one row
        // cannot satisfy the other. The "%1" is meant literally and must come out unchanged.
        const QString message = QString::fromUtf8("Entry 'wrapper/ü.js' not found %1 (") + mode + ")";
        QProcess helper;
        helper.start(helperPath, {mode, "-3", message});
        QVERIFY(helper.waitForFinished(30000));
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit); // no abort, no core dump
        QCOMPARE(helper.exitCode(), ShellApplication::ArchiveErrorExitCode);

        // A single arg() call fills the one placeholder and does not look into the inserted
        // message, so its own "%1" stays.
        const QByteArray expected =
            QString("Archive error, code: -3, message: %1.").arg(message).toUtf8();
        QVERIFY(helper.readAllStandardError().contains(expected));
        QCOMPARE(readLog().contains("[fatal] default: " + expected + "\r\n"), logged);
    }

    void openUriArgumentsWithoutWindow()
    {
        QVERIFY(QGuiApplication::topLevelWindows().isEmpty());
        auto* app = qobject_cast<ShellApplication*>(qApp);
        QSignalSpy spy(app, &ShellApplication::applicationEvent);
        // Three of the seven arguments give an event. The option is matched by case, an empty
        // value is skipped, and "--open-urix", which lacks the "=", is passed on whole.
        app->handleArguments({QStringLiteral("/opt/quorin/quorin-tesvial"),
                              QStringLiteral("--open-uri=quorin://item/1?x=%20y"),
                              QStringLiteral("--OPEN-URI=quorin://ignored"),
                              QStringLiteral("--open-urix"),
                              QStringLiteral("--open-uri="),
                              QStringLiteral("--disable-web-security"),
                              QStringLiteral("--open-uri=quorin://item/2")});
        QCOMPARE(spy.count(), 0); // posted, not sent
        drainPostedEvents();
        // The expected values go through QUrl::fromLocalFile, which pins that the text is taken as
        // a file name and not parsed as a URL.
        QCOMPARE(emittedUrls(spy), (QStringList{QUrl::fromLocalFile("quorin://item/1?x=%20y").toString(),
                                                QUrl::fromLocalFile("--open-urix").toString(),
                                                QUrl::fromLocalFile("quorin://item/2").toString()}));
        const QVariantMap map = spy.first().at(0).value<QMLEvent>().toVariantMap();
        QCOMPARE(map.value("className").toString(), QStringLiteral("QMLFileOpenEvent"));
    }

    void openUriBringsTheWindowToTheFront()
    {
        auto* app = qobject_cast<ShellApplication*>(qApp);
        QWindow window;
        window.resize(200, 100);
        QVERIFY(!window.isVisible());
        QSignalSpy spy(app, &ShellApplication::applicationEvent);
        app->handleArguments({QStringLiteral("--open-uri=")});
        // Without this the count of zero would only show that nothing had been delivered yet.
        drainPostedEvents();
        QCOMPARE(spy.count(), 0);
        QVERIFY(!window.isVisible()); // an empty URI activates nothing

        app->handleArguments({QStringLiteral("--open-uri=quorin://a")});
        drainPostedEvents();
        QCOMPARE(spy.count(), 1);
        QVERIFY(window.isVisible());
    }

    void fileOpenEventIsConsumed()
    {
        auto* app = qobject_cast<ShellApplication*>(qApp);
        QFileOpenEvent event(QStringLiteral("/tmp/some file"));
        QSignalSpy spy(app, &ShellApplication::applicationEvent);
        // sendEvent() returns what the receiver answered, so true means handled. Delivery is
        // direct, and the signal can be counted without draining.
        QVERIFY(QCoreApplication::sendEvent(app, &event));
        QCOMPARE(spy.count(), 1);
    }

};

int main(int argc, char** argv)
{
    // The names are set before the object is built, so that they hold while its constructor runs;
    // Qt would otherwise take the executable's name as the application name.
    QCoreApplication::setOrganizationName(QStringLiteral("Morthune"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorin Tesvial"));
    ShellApplication app(argc, argv);
    tst_ShellApplication test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_shellapplication.moc"
