// Application events end to end: URIs handed over by later starts of the
// program (directly and through the system's URL handler) reach the page as
// "applicationEvent", held back until the page initialises the "Application"
// plugin and then delivered in their order of arrival.
#include "ProgramFixture.h"

#include <QStandardPaths>
#include <QWindow>
#include <QtTest>

using namespace ProgramFixture;

namespace {

// The URI that an event carries. The application object posts a file-open
// event with the URI as a file name, and Qt turns that into a local-file URL
// ("file:quorin://item/41"); both forms name the same URI here.
QString uriOf(QString url)
{
    if (url.startsWith(QLatin1String("file:quorin:")))
        url.remove(0, 5);
    return url;
}

// The "applicationEvent" reports of the page, as "className url".
QStringList reportedEvents(const ProgramRunner& runner)
{
    QStringList events;
    for (const QJsonObject& message : runner.jsonMessages(reportPrefix())) {
        if (message.value("step").toString() != "event"
            || message.value("name").toString() != "applicationEvent")
            continue;
        const QJsonObject data = message.value("data").toObject();
        events.append(data.value("className").toString() + ' ' + uriOf(data.value("url").toString()));
    }
    return events;
}

// Starts a later instance with `arguments` and waits until it has handed them
// over and ended.
bool handOver(ProgramRunner& runner, const QStringList& arguments)
{
    QProcess* later = runner.start(arguments);
    return runner.waitForExit(later) && later->exitStatus() == QProcess::NormalExit
           && later->exitCode() == 0;
}

} // namespace

class tst_ApplicationEvents : public QObject
{
    Q_OBJECT

private slots:
    void laterStartsReachThePageInOrder();
};

void tst_ApplicationEvents::laterStartsReachThePageInOrder()
{
    auto runner = std::make_unique<ProgramRunner>();
    QVERIFY(runner->isValid());
    QVERIFY(runner->installProgram());
    QVERIFY(runner->installFile(testArchive(), QStringLiteral("data.bin")));
    QVERIFY(runner->writeFile(QStringLiteral("qelshell.config"), config()));
    const QString goFile = runner->programDir() + QStringLiteral("/go");
    const QJsonObject scenario{{"name", "applicationEvents"}, {"goFile", goFile}};
    QVERIFY(runner->writeFile(QStringLiteral("scenario.json"), QJsonDocument(scenario).toJson()));

    // The master's own URI arrives before the page exists.
    QProcess* master = runner->start({QStringLiteral("--open-uri=quorin://item/41")});
    QVERIFY2(!waitForReport(*runner, "waiting").isEmpty(), qPrintable(runner->logLines().join('\n')));

    // A second start while the master runs hands its URI over and ends.
    QVERIFY2(handOver(*runner, {QStringLiteral("--open-uri=quorin://item/42")}),
             qPrintable(runner->logLines().join('\n')));
    QCOMPARE(master->state(), QProcess::Running);
    // Nothing reaches the page before it initialises the plugin.
    QVERIFY(reportedEvents(*runner).isEmpty());

    QVERIFY(runner->writeFile(QStringLiteral("go"), "go"));
    const QJsonObject init = waitForReport(*runner, "initializePlugin");
    QVERIFY2(!init.isEmpty(), qPrintable(runner->logLines().join('\n')));
    QCOMPARE(init.value("answer").toObject().value("name").toString(), QStringLiteral("initializePluginDone"));
    QCOMPARE(init.value("answer").toObject().value("data").toObject().value("version").toObject(),
             QJsonObject({{"semver", "1.7.5"}}));

    // The held events came first, in their order, then the answer.
    QStringList arrivals;
    for (const QJsonValue& value : init.value("arrivals").toArray()) {
        const QString arrival = value.toString().replace(QLatin1String(" file:quorin:"), QLatin1String(" quorin:"));
        if (arrival.startsWith("applicationEvent") || arrival.startsWith("initializePlugin"))
            arrivals.append(arrival);
    }
    QCOMPARE(arrivals, (QStringList{"applicationEvent quorin://item/41", "applicationEvent quorin://item/42",
                                    "initializePluginDone"}));
    QCOMPARE(reportedEvents(*runner), (QStringList{"QMLFileOpenEvent quorin://item/41",
                                                   "QMLFileOpenEvent quorin://item/42"}));

    // A window of another program lies on top; a handed-over URI brings the
    // master's window to the front.
    WindowInfo window;
    QTRY_VERIFY_WITH_TIMEOUT((window = findWindow(master->processId())).found(), 30000);
    QWindow other;
    other.resize(200, 150);
    other.show();
    const QString otherId = QString::number(other.winId());
    QTRY_COMPARE_WITH_TIMEOUT(topWindow(), otherId, 30000);

    // Once initialised, a handed-over URI reaches the page at once.
    QVERIFY(handOver(*runner, {QStringLiteral("--open-uri=quorin://item/43")}));
    QTRY_COMPARE_WITH_TIMEOUT(topWindow(), window.id, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(reportedEvents(*runner).size(), 3, 60000);
    QCOMPARE(reportedEvents(*runner).last(), QStringLiteral("QMLFileOpenEvent quorin://item/43"));

    // The system's URL handler starts the program for the scheme, as in a
    // desktop session (xdg-open hands the URI to gio there).
    const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (xdgOpen.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty())
        QSKIP("xdg-open or gio is not available");
    QProcess opener;
    QProcessEnvironment environment = runner->environment();
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    opener.setProcessEnvironment(environment);
    opener.start(xdgOpen, {QStringLiteral("quorin://item/44")});
    QVERIFY(opener.waitForFinished(60000));
    QCOMPARE(opener.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(reportedEvents(*runner).size(), 4, 60000);
    QCOMPARE(reportedEvents(*runner).last(), QStringLiteral("QMLFileOpenEvent quorin://item/44"));
    QCOMPARE(master->state(), QProcess::Running);
}

QTEST_MAIN(tst_ApplicationEvents)
#include "tst_applicationevents.moc"
