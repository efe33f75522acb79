/*
 * Checks how long tasks live and when the registry lets go of them. A task is wrapped in a shared
 * pointer by Task::share, entered into a TaskRegistry by runTask or registerTask, and taken out
 * when it resolves, rejects or is cancelled. Several tests depend on the order of connection,
 * since directly connected handlers run in the order they were connected and the registry's own
 * handler is attached during registration. The future-based tests also need the event loop to turn
 * before a result arrives.
 */
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QtConcurrent>
#include <QtTest>

#include "bridge/tasks/CErrorResponse.h"
#include "bridge/tasks/CFutureTask.h"
#include "bridge/tasks/CNetworkOnlineResponse.h"
#include "bridge/tasks/CTask.h"
#include "bridge/tasks/TaskRegistry.h"

using Task::ITask;

namespace {

QSharedPointer<IResponse> response(bool online = true)
{
    return QSharedPointer<IResponse>(new CNetworkOnlineResponse(online));
}

QSharedPointer<ITask> newTask()
{
    return Task::share(new Task::CTask);
}

// Runs the deferred deletions that ended tasks are waiting for.
void flushDeferredDeletes()
{
    // processEvents() called without a running event loop leaves deferred deletions in the queue,
    // so they are asked for by type first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace

class TaskTest : public QObject
{
    Q_OBJECT

private slots:
    void idsAreFreshUuidsWithoutBraces();
    void endingDropsTheRegistryEntry_data();
    void endingDropsTheRegistryEntry();
    void progressKeepsTheEntry();
    void registeringTheSameIdReplacesTheEntry();
    void handlerConnectedFirstSeesTheTaskRegistered();
    void taskStaysAliveUntilItsEndingEmissionReturns();
    void taskThatOutlivesTheRegistryNeverReachesIt();
    void cancelMarksTheTask();
    void futureFinishedBeforeStartResolvesOnceOnTheGuiThread();
    void futureFinishingAfterStartResolves();
};

void TaskTest::idsAreFreshUuidsWithoutBraces()
{
    const QRegularExpression form(QStringLiteral(
        "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    QSet<QString> seen;
    for (int i = 0; i < 500; ++i) {
        const QSharedPointer<ITask> task = newTask();
        QVERIFY2(form.match(task->id()).hasMatch(), qPrintable(task->id()));
        QCOMPARE(task->id(), task->id());
        seen.insert(task->id());
    }
    QCOMPARE(seen.size(), 500);
}

void TaskTest::endingDropsTheRegistryEntry_data()
{
    QTest::addColumn<QString>("ending");
    QTest::newRow("resolve") << "resolve";
    QTest::newRow("reject") << "reject";
    QTest::newRow("cancel") << "cancel";
}

void TaskTest::endingDropsTheRegistryEntry()
{
    QFETCH(QString, ending);
    Task::TaskRegistry registry;
    const QSharedPointer<ITask> task = newTask();
    const QSharedPointer<ITask> other = newTask();
    Task::runTask(task, registry);
    Task::runTask(other, registry);
    QCOMPARE(registry.size(), 2);
    QVERIFY(registry.contains(task->id()));

    if (ending == "resolve")
        task->resolve(response());
    else if (ending == "reject")
        task->reject(response());
    else
        task->cancel();

    QVERIFY(!registry.contains(task->id()));
    QVERIFY(registry.contains(other->id()));
    // A task keeps no record of having ended: a second ending finds nothing.
    task->resolve(response());
    QCOMPARE(registry.size(), 1);
}

void TaskTest::progressKeepsTheEntry()
{
    Task::TaskRegistry registry;
    const QSharedPointer<ITask> task = newTask();
    int progressCount = 0;
    QObject::connect(task.data(), &ITask::onProgress, task.data(), [&] { ++progressCount; });
    Task::runTask(task, registry);
    task->progress(response());
    task->progress(response());
    QCOMPARE(progressCount, 2);
    QVERIFY(registry.contains(task->id()));
}

void TaskTest::registeringTheSameIdReplacesTheEntry()
{
    Task::TaskRegistry registry;
    const QSharedPointer<ITask> task = newTask();
    Task::registerTask(task, registry);
    // The entry is keyed by id, so the second call leaves one entry; the resolve below must still
    // empty the registry although the task was registered twice.
    Task::registerTask(task, registry);
    QCOMPARE(registry.size(), 1);
    QCOMPARE(registry.value(task->id()), task);
    task->resolve(response());
    QVERIFY(registry.isEmpty());
}

void TaskTest::handlerConnectedFirstSeesTheTaskRegistered()
{
    Task::TaskRegistry registry;
    const QSharedPointer<ITask> task = newTask();
    bool registeredInHandler = false;
    QVariantMap seen;
    QObject::connect(task.data(), &ITask::onResolved, task.data(),
                     [&](QSharedPointer<IResponse> r) {
                         // This handler was connected before runTask attached the registry's, so
                         // it runs first and finds the entry; the check after resolve() finds it
                         // gone within the same call.
                         registeredInHandler = registry.contains(task->id());
                         seen = r->toVariantMap();
                     }, Qt::DirectConnection);
    Task::runTask(task, registry);
    task->resolve(response(false));
    QVERIFY(registeredInHandler);
    QCOMPARE(seen.value("status").toString(), QStringLiteral("offline"));
    QVERIFY(registry.isEmpty());
}

void TaskTest::taskStaysAliveUntilItsEndingEmissionReturns()
{
    Task::TaskRegistry registry;
    // The inner scope ends the test's own reference, leaving the registry's as the last one. The
    // late handler reads the task through this QPointer, which turns null on deletion, so it would
    // report a task destroyed in the middle of its emission.
    QPointer<ITask> watched;
    bool aliveInLateHandler = false;
    {
        const QSharedPointer<ITask> task = newTask();
        watched = task.data();
        Task::runTask(task, registry);
        // Connected after the registry's callback: it runs once the registry
        // has dropped what is by then the last reference.
        QObject::connect(task.data(), &ITask::onRejected, task.data(), [&] {
            aliveInLateHandler = !watched.isNull() && !watched->id().isEmpty();
        }, Qt::DirectConnection);
    }
    QVERIFY(!watched.isNull()); // the registry holds it
    watched->reject(response());
    QVERIFY(aliveInLateHandler);
    QVERIFY(registry.isEmpty());
    // The deletion was put off rather than done inside reject(), so it takes a pass over the
    // posted events before the pointer turns null.
    flushDeferredDeletes();
    QTRY_VERIFY_WITH_TIMEOUT(watched.isNull(), 30000);
}

void TaskTest::taskThatOutlivesTheRegistryNeverReachesIt()
{
    // Exposes whether anything still listens to the task.
    class ProbeTask : public Task::CTask
    {
    public:
        using QObject::isSignalConnected;
    };
    // isSignalConnected() is protected in QObject and made public by ProbeTask, so the raw pointer
    // is kept beside the shared one. It stays valid as long as the shared pointer below holds the
    // task.
    auto* probe = new ProbeTask;
    const QSharedPointer<ITask> task = Task::share(probe);
    const QMetaMethod resolved = QMetaMethod::fromSignal(&ITask::onResolved);
    {
        Task::TaskRegistry registry;
        Task::runTask(task, registry);
        QVERIFY(probe->isSignalConnected(resolved));
    }
    // The registry is gone here. A connection left behind would call into a destroyed object at
    // the resolve below; the one answer counted there comes from the test's own handler.
    QVERIFY(!probe->isSignalConnected(resolved));
    int answers = 0;
    QObject::connect(task.data(), &ITask::onResolved, task.data(), [&] { ++answers; });
    task->resolve(response());
    QCOMPARE(answers, 1);
}

void TaskTest::cancelMarksTheTask()
{
    Task::CTask task;
    QSignalSpy canceled(&task, &ITask::onCanceled);
    QVERIFY(!task.isCanceled());
    task.cancel();
    QVERIFY(task.isCanceled());
    QCOMPARE(canceled.count(), 1);
}

void TaskTest::futureFinishedBeforeStartResolvesOnceOnTheGuiThread()
{
    QFuture<QSharedPointer<IResponse>> future =
        QtConcurrent::run(QThreadPool::globalInstance(), []() -> QSharedPointer<IResponse> {
            return QSharedPointer<IResponse>(new CNetworkOnlineResponse(true));
        });
    future.waitForFinished();

    Task::TaskRegistry registry;
    const QSharedPointer<ITask> task = Task::share(new Task::CFutureTask(future));
    QList<QThread*> threads;
    QList<QVariantMap> maps;
    // The direct connection runs the handler in the thread that emits, so the recorded thread
    // tells where the task resolves and not where the test happens to listen.
    QObject::connect(task.data(), &ITask::onResolved, task.data(), [&](QSharedPointer<IResponse> r) {
        threads.append(QThread::currentThread());
        maps.append(r->toVariantMap());
    }, Qt::DirectConnection);

    Task::runTask(task, registry);
    task->start(); // a second start changes nothing
    QCOMPARE(maps.size(), 0); // finished() comes through the event loop
    QTRY_COMPARE_WITH_TIMEOUT(maps.size(), 1, 30000);
    // Ten more turns of the event loop give a second result, such as one caused by the repeated
    // start(), time to show up.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    QCOMPARE(maps.size(), 1);
    QCOMPARE(threads.first(), QCoreApplication::instance()->thread());
    QCOMPARE(maps.first().value("status").toString(), QStringLiteral("online"));
    QVERIFY(registry.isEmpty());
}

void TaskTest::futureFinishingAfterStartResolves()
{
    // Holds the worker back until the task has been started and seen in the registry, which makes
    // the future finish after the start. The lambda takes the semaphore by reference, so the
    // semaphore must outlive the worker.
    QSemaphore release;
    QFuture<QSharedPointer<IResponse>> future =
        QtConcurrent::run(QThreadPool::globalInstance(), [&release]() -> QSharedPointer<IResponse> {
            release.acquire();
            return QSharedPointer<IResponse>(new CErrorResponse(7, QStringLiteral("{\"a\":1}")));
        });
    Task::TaskRegistry registry;
    const QSharedPointer<ITask> task = Task::share(new Task::CFutureTask(future));
    QSignalSpy resolved(task.data(), &ITask::onResolved);
    Task::runTask(task, registry);
    QVERIFY(registry.contains(task->id()));
    release.release();
    QTRY_COMPARE_WITH_TIMEOUT(resolved.count(), 1, 30000);
    QVERIFY(registry.isEmpty());
    // An error response produced by the future still arrives through onResolved, and its JSON text
    // comes out parsed: {"a":1} becomes a map under "message" whose "a" is 1.
    const auto r = resolved.first().first().value<QSharedPointer<IResponse>>();
    QCOMPARE(r->toVariantMap().value("message").toMap().value("a").toInt(), 1);
}

QTEST_MAIN(TaskTest)
#include "tst_task.moc"
