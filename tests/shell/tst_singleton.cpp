/*
 * Checks that Singleton builds one object per type however many threads ask, that callers wait for
 * a construction in progress, and that a throwing constructor can be retried; callOnce is then
 * tested directly. The helper types count constructor runs in static atomics, and two of them park
 * inside the constructor on a Gate so that a test can act while construction is under way. Those
 * counters and gates last for the whole process, so the expected counts hold only while a type
 * stays with a single test.
 */
#include <QSemaphore>
#include <QtTest>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "shell/Singleton.h"

namespace {

// Each test uses its own type, so each has a fresh once-flag and holder.

struct Gate
{
    // Both semaphores start at zero. The constructor releases entered once it is running, then
    // blocks until the test releases release.
    QSemaphore entered;
    QSemaphore release;
};

struct Racing
{
    static inline std::atomic<int> constructed{0};
    Racing() { ++constructed; }
};

struct Slow
{
    static inline Gate gate;
    static inline std::atomic<int> constructed{0};
    static inline std::atomic<bool> complete{false};
    Slow()
    {
        ++constructed;
        gate.entered.release();
        gate.release.acquire();
        // Set last, so a caller handed the object before the constructor ended could still read
        // false.
        complete = true;
    }
};

struct ThrowsOnce
{
    static inline std::atomic<int> attempts{0};
    ThrowsOnce()
    {
        if (++attempts == 1)
            throw std::runtime_error("first attempt fails");
    }
};

struct ThrowsWhileOthersWait
{
    static inline Gate gate;
    static inline std::atomic<int> attempts{0};
    ThrowsWhileOthersWait()
    {
        // Only attempt 1 uses the gate. The test releases it once, so a retry that also acquired
        // it would block forever.
        if (++attempts == 1) {
            gate.entered.release();
            gate.release.acquire();
            throw std::runtime_error("first attempt fails");
        }
    }
};

struct Destroyed
{
    static inline std::atomic<int> constructed{0};
    Destroyed() { ++constructed; }
    virtual ~Destroyed() = default;
};

} // namespace

class tst_Singleton : public QObject
{
    Q_OBJECT
private slots:
    void manyThreadsAtOnceConstructOnce()
    {
        const int threadCount = 16;
        QSemaphore ready;
        QSemaphore go;
        // Sized up front: each thread writes only its own element and nothing reallocates, so no
        // lock is needed.
        std::vector<Racing*> seen(threadCount, nullptr);
        std::vector<std::thread> threads;
        for (int i = 0; i < threadCount; ++i) {
            threads.emplace_back([&, i] {
                ready.release();
                go.acquire();
                seen[i] = &Singleton<Racing>::instance();
            });
        }
        // Collects all 16 permits before opening go, so no thread can call instance() until every
        // one has started.
        ready.acquire(threadCount);
        go.release(threadCount);
        for (auto& t : threads)
            t.join();
        QCOMPARE(Racing::constructed.load(), 1);
        for (Racing* p : seen)
            QCOMPARE(p, seen.front());
    }

    void callerWaitsForConstructionInAnotherThread()
    {
        Slow* first = nullptr;
        std::thread constructor([&] { first = &Singleton<Slow>::instance(); });
        Slow::gate.entered.acquire(); // the constructor is running now

        std::atomic<bool> secondReturned{false};
        bool completeWhenSecondReturned = false;
        Slow* second = nullptr;
        QSemaphore secondStarted;
        std::thread waiter([&] {
            secondStarted.release();
            second = &Singleton<Slow>::instance();
            // Must be read here, right after instance() returns; after the joins it would be true
            // even if the waiter had returned too early.
            completeWhenSecondReturned = Slow::complete;
            secondReturned = true;
        });
        secondStarted.acquire();
        // Give the waiter a moment to reach the wait loop; the checks hold either way.
        QThread::msleep(20);
        QVERIFY(!secondReturned);
        Slow::gate.release.release();
        constructor.join();
        waiter.join();

        QVERIFY(completeWhenSecondReturned);
        QCOMPARE(second, first);
        QCOMPARE(Slow::constructed.load(), 1);
    }

    void askingAgainConstructsNothing()
    {
        Destroyed& a = Singleton<Destroyed>::instance();
        Destroyed& b = Singleton<Destroyed>::instance();
        QCOMPARE(&a, &b);
        QCOMPARE(Destroyed::constructed.load(), 1);
    }

    void throwingConstructorLetsLaterCallerRetry()
    {
        QVERIFY_EXCEPTION_THROWN(Singleton<ThrowsOnce>::instance(), std::runtime_error);
        // Attempt 1 threw, so this call runs the constructor again as attempt 2. The later call
        // must find that object, leaving the count at 2.
        ThrowsOnce& object = Singleton<ThrowsOnce>::instance();
        QCOMPARE(ThrowsOnce::attempts.load(), 2);
        QCOMPARE(&Singleton<ThrowsOnce>::instance(), &object);
        QCOMPARE(ThrowsOnce::attempts.load(), 2);
    }

    void throwingConstructorLeavesNoWaiterStuck()
    {
        bool firstThrew = false;
        std::thread first([&] {
            try {
                Singleton<ThrowsWhileOthersWait>::instance();
            } catch (const std::runtime_error&) {
                firstThrew = true;
            }
        });
        ThrowsWhileOthersWait::gate.entered.acquire();

        ThrowsWhileOthersWait* waited = nullptr;
        QSemaphore waiterStarted;
        std::thread waiter([&] {
            waiterStarted.release();
            waited = &Singleton<ThrowsWhileOthersWait>::instance();
        });
        waiterStarted.acquire();
        QThread::msleep(20);
        // Lets attempt 1 throw. The waiter then makes attempt 2, whether it was already waiting or
        // arrives afterwards.
        ThrowsWhileOthersWait::gate.release.release();
        first.join();
        waiter.join(); // would hang if the failed creation left the flag running

        QVERIFY(firstThrew);
        QVERIFY(waited);
        QCOMPARE(ThrowsWhileOthersWait::attempts.load(), 2);
        QCOMPARE(&Singleton<ThrowsWhileOthersWait>::instance(), waited);
    }

    void callOnceRunsOnceAndRecordsDone()
    {
        QBasicAtomicInt flag = Q_BASIC_ATOMIC_INITIALIZER(0);
        int runs = 0;
        callOnce([&] { ++runs; }, flag);
        // A different lambda with the same flag: the flag alone decides, so runs stays at 1.
        callOnce([&] { ++runs; }, flag);
        QCOMPARE(runs, 1);
        QCOMPARE(flag.loadAcquire(), int(OnceState::Done));
    }

    void callOnceResetsFlagWhenFunctionThrows()
    {
        QBasicAtomicInt flag = Q_BASIC_ATOMIC_INITIALIZER(0);
        QVERIFY_EXCEPTION_THROWN(callOnce([] { throw std::logic_error("no"); }, flag), std::logic_error);
        QCOMPARE(flag.loadAcquire(), int(OnceState::NotRun));
    }
};

QTEST_GUILESS_MAIN(tst_Singleton)
#include "tst_singleton.moc"
