#pragma once

#include <QAtomicInt>
#include <QScopedPointer>
#include <QThread>

#include <memory>

// Once-flag states. A flag only moves 0 -> 1 -> 2, except that a creation
// which throws puts it back from 1 to 0 so that a later caller tries again.
namespace OnceState {
constexpr int NotRun = 0;
constexpr int Running = 1;
constexpr int Done = 2;
}

// Runs `function` at most once to completion per `flag`, whatever the number of
// threads calling, and returns only once it has completed (here or in another
// thread). Waiting threads yield in a loop; they never block on a lock.
//
// If `function` throws, the flag goes back to NotRun and the exception
// propagates to this caller. A thread that was waiting meanwhile then takes the
// flag and runs `function` itself, so nobody waits for ever and every caller
// either sees the function completed or gets the exception of its own attempt.
template <typename Function>
void callOnce(Function function, QBasicAtomicInt& flag)
{
    int state = flag.loadAcquire();
    for (;;) {
        if (state == OnceState::Done)
            return;
        if (state == OnceState::NotRun && flag.testAndSetRelaxed(OnceState::NotRun, OnceState::Running)) {
            try {
                function();
            } catch (...) {
                flag.fetchAndStoreRelease(OnceState::NotRun);
                throw;
            }
            flag.fetchAndStoreRelease(OnceState::Done);
            return;
        }
        QThread::yieldCurrentThread();
        state = flag.loadAcquire();
    }
}

// The one process-wide instance of T, created with T's default constructor on
// first use from any thread and deleted at process exit (holders are destroyed
// in the reverse order of their creation, after main has returned).
template <typename T>
class Singleton
{
public:
    Singleton() = delete;
    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;

    static T& instance()
    {
        callOnce(&Singleton::init, s_flag);
        return *holder();
    }

private:
    // The object is made before the holder, so that singletons its
    // constructor uses are created first and hence destroyed after it.
    static void init()
    {
        std::unique_ptr<T> object(new T);
        holder().reset(object.release());
    }

    static QScopedPointer<T>& holder()
    {
        static QScopedPointer<T> object;
        return object;
    }

    static inline QBasicAtomicInt s_flag = Q_BASIC_ATOMIC_INITIALIZER(OnceState::NotRun);
};
