// The termination signals arrive as a Qt signal on the event loop, and the
// process goes on; without the object they keep their default action.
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
    void defaultActionComesBack();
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

void tst_TerminationSignals::defaultActionComesBack()
{
    {
        TerminationSignals signals_;
        QVERIFY(signals_.isActive());
    }
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::raise(SIGTERM);
        ::_exit(0);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(WTERMSIG(status), SIGTERM);
}

QTEST_GUILESS_MAIN(tst_TerminationSignals)
#include "tst_terminationsignals.moc"
