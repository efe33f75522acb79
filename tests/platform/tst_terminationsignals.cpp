// The termination signals arrive as a Qt signal on the event loop, and the
// process goes on; once caught they stay caught until the process has ended,
// so that a signal that comes while it ends changes nothing.
#include "platform/TerminationSignals.h"

#include <QtTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

class tst_TerminationSignals : public QObject
{
    Q_OBJECT

private slots:
    void signalArrivesOnTheEventLoop_data();
    void signalArrivesOnTheEventLoop();
    void signalsStayCaughtOnceTheObjectIsGone();
    void signalBeforeTheObjectArrivesOnceItExists();
};

void tst_TerminationSignals::signalArrivesOnTheEventLoop_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("name");
    QTest::newRow("SIGTERM") << int(SIGTERM) << "SIGTERM";
    QTest::newRow("SIGINT") << int(SIGINT) << "SIGINT";
    QTest::newRow("SIGHUP") << int(SIGHUP) << "SIGHUP";
}

void tst_TerminationSignals::signalArrivesOnTheEventLoop()
{
    QFETCH(int, number);
    QFETCH(QString, name);

    TerminationSignals signals_;
    QVERIFY(signals_.isActive());
    QSignalSpy spy(&signals_, &TerminationSignals::received);
    QCOMPARE(::raise(number), 0);
    // Nothing is delivered from inside the handler.
    QCOMPARE(spy.count(), 0);
    QVERIFY(spy.wait(10000));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.first().first().toInt(), number);
    QCOMPARE(TerminationSignals::name(number), name);

    // Twice in a row: both arrive.
    QCOMPARE(::raise(number), 0);
    QCOMPARE(::raise(number), 0);
    QTRY_COMPARE(spy.count(), 3);
}

void tst_TerminationSignals::signalsStayCaughtOnceTheObjectIsGone()
{
    {
        TerminationSignals signals_;
        QVERIFY(signals_.isActive());
    }
    // As in a process that has taken its objects down and is about to end.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::raise(SIGTERM);
        ::raise(SIGINT);
        ::raise(SIGHUP);
        ::_exit(0);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY2(WIFEXITED(status), "a signal ended the process");
    QCOMPARE(WEXITSTATUS(status), 0);

    // The child's handler wrote them to the socket it shares with this
    // process: taken here, so that no other test receives them.
    TerminationSignals signals_;
    QSignalSpy spy(&signals_, &TerminationSignals::received);
    QTRY_COMPARE(spy.count(), 3);
}

// As in a start-up that is signalled before its event loop runs.
void tst_TerminationSignals::signalBeforeTheObjectArrivesOnceItExists()
{
    QVERIFY(TerminationSignals::catchSignals());
    QCOMPARE(::raise(SIGHUP), 0);

    TerminationSignals signals_;
    QVERIFY(signals_.isActive());
    // One object at a time delivers them.
    QVERIFY(!TerminationSignals().isActive());
    QSignalSpy spy(&signals_, &TerminationSignals::received);
    QVERIFY(spy.wait(10000));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.first().first().toInt(), int(SIGHUP));
}

QTEST_GUILESS_MAIN(tst_TerminationSignals)
#include "tst_terminationsignals.moc"
