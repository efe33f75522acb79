/*
 * Pins down when and in which order CApplication passes events to the page. Events given to
 * applicationEvent() are held until the plugin's initialisation task has run; the flush then sends
 * them through invokeJSCall ahead of the "initializePluginDone" answer, and later events go out at
 * once. Losing the page or its reachability brings the holding back. Page stands in for the
 * receiver and records events and answers in one list, so comparing the list checks content and
 * order together. Initialisation advances on the event loop, hence the waiting checks.
 */
#include <QRegularExpression>
#include <QtTest>

#include "bridge/plugins/CApplication.h"
#include "bridge/plugins/CNetwork.h"
#include "bridge/tasks/TaskRegistry.h"
#include "shell/QMLEvent.h"
#include "shell/QMLFileOpenEvent.h"

namespace {

QMLEvent openEvent(const QString& url)
{
    return QMLEvent(new QMLFileOpenEvent(QUrl(url)));
}

// What the page would receive, in order: the plugin's events and the
// dispatcher's "initializePluginDone" with the request's uuid.
struct Page {
    QStringList received;

    explicit Page(CApplication& app)
    {
        QObject::connect(&app, &CApplication::invokeJSCall, &app,
                         [this](const QString& name, const QVariantMap& map) {
                             received.append(name + ' ' + map.value("url").toUrl().toString());
                         });
    }

    // The dispatcher's branch "Application" of initializePlugin.
    void initializePlugin(CApplication& app, const QString& uuid)
    {
        const QSharedPointer<Task::ITask> task = app.initialize();
        // Connected before the task runs, with a direct connection, so the entry is appended in
        // the same call that resolves the task, behind the events already sent.
        QObject::connect(task.data(), &Task::ITask::onResolved, task.data(),
                         [this, uuid] { received.append("initializePluginDone " + uuid); },
                         Qt::DirectConnection);
        Task::runTask(task, app.tasks);
    }
};

} // namespace

class ApplicationTest : public QObject
{
    Q_OBJECT

private slots:
    void heldEventsComeFirstInOrder_data();
    void heldEventsComeFirstInOrder();
    void eventAfterInitialisationIsSentAtOnce();
    void eventBetweenJobAndFlushKeepsItsPlace();
    void eventArrivingWhileSendingQueuesBehind();
    void secondInitialisationAnswersAgainAndSendsNothingTwice();
    void withoutInitialisationNothingIsSent();
    void eventsWaitForAPageThatListens_data();
    void eventsWaitForAPageThatListens();
    void eventMapCarriesTypeClassNameAndUrl();
    void pluginIdsAreUnique();
};

void ApplicationTest::heldEventsComeFirstInOrder_data()
{
    QTest::addColumn<QStringList>("urls");
    QTest::newRow("none") << QStringList();
    QTest::newRow("one") << QStringList{"quorin://item/1"};
    QTest::newRow("three") << QStringList{"quorin://item/1", "quorin://item/2", "quorin://item/3"};
}

void ApplicationTest::heldEventsComeFirstInOrder()
{
    QFETCH(QStringList, urls);
    CApplication app;
    Page page(app);
    QStringList expected;
    for (const QString& url : urls) {
        app.applicationEvent(openEvent(url));
        expected.append("applicationEvent " + url);
    }
    QCOMPARE(app.pendingEventCount(), urls.size());
    QVERIFY(page.received.isEmpty());

    page.initializePlugin(app, "u1");
    QVERIFY(page.received.isEmpty()); // answered later, on the event loop
    expected.append("initializePluginDone u1");
    QTRY_COMPARE_WITH_TIMEOUT(page.received, expected, 30000);
    QVERIFY(app.isInitialized());
    QCOMPARE(app.pendingEventCount(), 0);
    QVERIFY(app.tasks.isEmpty());
}

void ApplicationTest::eventAfterInitialisationIsSentAtOnce()
{
    CApplication app;
    Page page(app);
    page.initializePlugin(app, "u1");
    QTRY_COMPARE_WITH_TIMEOUT(page.received.size(), 1, 30000);
    app.applicationEvent(openEvent("quorin://item/9"));
    // Compared without running the event loop, so the event must have been sent inside
    // applicationEvent() itself.
    QCOMPARE(page.received, (QStringList{"initializePluginDone u1", "applicationEvent quorin://item/9"}));
    QCOMPARE(app.pendingEventCount(), 0);
}

void ApplicationTest::eventBetweenJobAndFlushKeepsItsPlace()
{
    CApplication app;
    Page page(app);
    app.applicationEvent(openEvent("quorin://item/1"));
    app.applicationEvent(openEvent("quorin://item/2"));

    // Splits what Page::initializePlugin() does in one go: initialize() starts the job, but the
    // task is not run yet, which opens the gap between the job and the flush.
    const QSharedPointer<Task::ITask> task = app.initialize();
    QObject::connect(task.data(), &Task::ITask::onResolved, task.data(),
                     [&] { page.received.append("initializePluginDone u1"); }, Qt::DirectConnection);
    // The job has marked the plugin initialised; the flush has not run yet.
    QTRY_VERIFY_WITH_TIMEOUT(app.isInitialized(), 30000);
    // isInitialized() is already true, but sending item 3 now would put it ahead of the held 1 and
    // 2. It has to join the queue behind them.
    app.applicationEvent(openEvent("quorin://item/3"));
    QVERIFY(page.received.isEmpty());

    Task::runTask(task, app.tasks);
    QTRY_COMPARE_WITH_TIMEOUT(page.received,
                              (QStringList{"applicationEvent quorin://item/1", "applicationEvent quorin://item/2",
                                           "applicationEvent quorin://item/3", "initializePluginDone u1"}),
                              30000);
}

void ApplicationTest::eventArrivingWhileSendingQueuesBehind()
{
    CApplication app;
    Page page(app);
    // Injects once. Without the flag, sending item 4 would trigger the handler again and add
    // events without end.
    bool injected = false;
    // Page connected first and Qt calls slots in connection order, so item 1 is recorded before
    // this handler adds item 4, at a time when 2 and 3 are still to be sent.
    QObject::connect(&app, &CApplication::invokeJSCall, &app, [&] {
        if (!injected) {
            injected = true;
            app.applicationEvent(openEvent("quorin://item/4"));
        }
    });
    for (int i = 1; i <= 3; ++i)
        app.applicationEvent(openEvent(QStringLiteral("quorin://item/%1").arg(i)));
    page.initializePlugin(app, "u1");
    QTRY_COMPARE_WITH_TIMEOUT(page.received,
                              (QStringList{"applicationEvent quorin://item/1", "applicationEvent quorin://item/2",
                                           "applicationEvent quorin://item/3", "applicationEvent quorin://item/4",
                                           "initializePluginDone u1"}),
                              30000);
}

// The second request starts before the first has finished. Each uuid gets its own answer, while
// the held event goes out once: one event and two answers make 3 entries.
void ApplicationTest::secondInitialisationAnswersAgainAndSendsNothingTwice()
{
    CApplication app;
    Page page(app);
    app.applicationEvent(openEvent("quorin://item/1"));
    page.initializePlugin(app, "u1");
    page.initializePlugin(app, "u2");
    QTRY_COMPARE_WITH_TIMEOUT(page.received.size(), 3, 30000);
    QCOMPARE(page.received.first(), QStringLiteral("applicationEvent quorin://item/1"));
    QVERIFY(page.received.contains("initializePluginDone u1"));
    QVERIFY(page.received.contains("initializePluginDone u2"));
    app.applicationEvent(openEvent("quorin://item/2"));
    // Gives queued work ten chances to run, so that a repeated event or answer would push the size
    // past 4.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    QCOMPARE(page.received.size(), 4);
    QCOMPARE(page.received.last(), QStringLiteral("applicationEvent quorin://item/2"));
    QVERIFY(app.tasks.isEmpty());
}

void ApplicationTest::withoutInitialisationNothingIsSent()
{
    CApplication app;
    Page page(app);
    app.applicationEvent(openEvent("quorin://item/1"));
    app.applicationEvent(openEvent("quorin://item/2"));
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    QVERIFY(page.received.isEmpty());
    QCOMPARE(app.pendingEventCount(), 2);
    QVERIFY(!app.isInitialized());
}

// Steps: "event N" (a link arrives), "init U" (the page initialises the plugin
// with request U, resolved at once), "start U" (it starts to, not yet resolved),
// "resolve" (that initialisation resolves), "gone" (another page replaced the
// page), "unreachable" and "reachable" (the bridge cannot or can reach it).
void ApplicationTest::eventsWaitForAPageThatListens_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("received");

    // Event 1 goes out at once, as u1 is initialised. After "gone", 2 and 3 are held until u2 and
    // precede its answer; 4 then goes out directly.
    QTest::newRow("a reload: the next page gets what came meanwhile")
        << QStringList{"init u1", "event 1", "gone", "event 2", "event 3", "init u2", "event 4"}
        << QStringList{"initializePluginDone u1", "applicationEvent quorin://item/1", "applicationEvent quorin://item/2",
                       "applicationEvent quorin://item/3", "initializePluginDone u2",
                       "applicationEvent quorin://item/4"};
    // Becoming reachable again is enough to release 1 and 2, without a new initialisation, and
    // they precede 3.
    QTest::newRow("unreachable while a load is under way")
        << QStringList{"init u1", "unreachable", "event 1", "event 2", "reachable", "event 3"}
        << QStringList{"initializePluginDone u1", "applicationEvent quorin://item/1", "applicationEvent quorin://item/2",
                       "applicationEvent quorin://item/3"};
    // The task started for u1 still answers, but as its page is gone, the answer must not release
    // events 1 and 2.
    QTest::newRow("the gone page's initialisation does not count")
        << QStringList{"event 1", "start u1", "gone", "resolve", "event 2"} << QStringList{"initializePluginDone u1"};
    // Here "reachable" alone does not release event 1, because the page that initialised the
    // plugin is gone. It waits for u2.
    QTest::newRow("a page of elsewhere in between")
        << QStringList{"init u1", "gone", "unreachable", "event 1", "reachable", "init u2"}
        << QStringList{"initializePluginDone u1", "applicationEvent quorin://item/1", "initializePluginDone u2"};
}

void ApplicationTest::eventsWaitForAPageThatListens()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, received);

    CApplication app;
    Page page(app);
    QSharedPointer<Task::ITask> started;
    for (const QString& step : steps) {
        const QString argument = step.section(' ', 1);
        if (step.startsWith("event ")) {
            app.applicationEvent(openEvent("quorin://item/" + argument));
        } else if (step.startsWith("init ")) {
            const int before = page.received.size();
            page.initializePlugin(app, argument);
            QTRY_VERIFY_WITH_TIMEOUT(page.received.size() > before
                                         && page.received.last() == "initializePluginDone " + argument,
                                     30000);
        } else if (step.startsWith("start ")) {
            // Kept in started so that a later "resolve" step can run it; waiting for
            // isInitialized() puts the following steps after the job but before the flush.
            started = app.initialize();
            QObject::connect(started.data(), &Task::ITask::onResolved, started.data(),
                             [&page, argument] { page.received.append("initializePluginDone " + argument); },
                             Qt::DirectConnection);
            QTRY_VERIFY_WITH_TIMEOUT(app.isInitialized(), 30000);
        } else if (step == "resolve") {
            const int before = page.received.size();
            Task::runTask(started, app.tasks);
            QTRY_VERIFY_WITH_TIMEOUT(page.received.size() > before, 30000);
        } else if (step == "gone") {
            app.pageGone();
        } else {
            // Takes the remaining steps: "reachable" gives true and anything else false, so a
            // misspelt step would act as "unreachable".
            app.setReachable(step == "reachable");
        }
    }
    QCOMPARE(page.received, received);
}

void ApplicationTest::eventMapCarriesTypeClassNameAndUrl()
{
    CApplication app;
    QVariantMap sent;
    QObject::connect(&app, &CApplication::invokeJSCall, &app,
                     [&](const QString&, const QVariantMap& map) { sent = map; });
    Page page(app);
    page.initializePlugin(app, "u1");
    QTRY_VERIFY_WITH_TIMEOUT(!page.received.isEmpty(), 30000);
    const QMLEvent event = openEvent("quorin://item/42?x=1");
    app.applicationEvent(event);
    // Keys come back sorted from QVariantMap, so this is the exact set. An event is no answer to a
    // request and carries no uuid.
    QCOMPARE(sent.keys(), (QStringList{"className", "type", "url"}));
    QCOMPARE(sent.value("className").toString(), QStringLiteral("QMLFileOpenEvent"));
    QCOMPARE(sent.value("type").toInt(), event.type());
    QCOMPARE(sent.value("url").toUrl(), QUrl("quorin://item/42?x=1"));
    QVERIFY(!sent.contains("uuid"));
}

void ApplicationTest::pluginIdsAreUnique()
{
    const QRegularExpression form(QStringLiteral(
        "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    CApplication a;
    CApplication b;
    CNetwork n;
    for (const QString& id : {a.id(), b.id(), n.id()})
        QVERIFY2(form.match(id).hasMatch(), qPrintable(id));
    QVERIFY(a.id() != b.id());
    QVERIFY(a.id() != n.id());
    QCOMPARE(a.id(), a.id());
    // CApplication returns a task to wait for; CNetwork has none and returns null, as both do for
    // finalize().
    QVERIFY(a.initialize() != nullptr);
    QVERIFY(a.finalize().isNull());
    QVERIFY(n.initialize().isNull());
    QVERIFY(n.finalize().isNull());
}

QTEST_MAIN(ApplicationTest)
#include "tst_application.moc"
