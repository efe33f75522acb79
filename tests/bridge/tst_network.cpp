#include <QThread>
#include <QtTest>

#include "bridge/plugins/CNetwork.h"
#include "bridge/tasks/CNetworkOnlineResponse.h"
#include "bridge/tasks/TaskRegistry.h"
#include "support/FakeStatusCheck.h"

namespace {

struct Answer {
    QString uuid;
    QString status;
    QThread* thread;
};

// JSInterface::checkNetworkStatus in miniature: answer, then run the task.
void checkNetworkStatus(CNetwork& network, Task::TaskRegistry& registry, const QString& uuid,
                        QList<Answer>& answers)
{
    const QSharedPointer<Task::ITask> task = network.checkStatus();
    QObject::connect(task.data(), &Task::ITask::onResolved, task.data(),
                     [&answers, uuid](QSharedPointer<IResponse> response) {
                         answers.append({uuid, response->toVariantMap().value("status").toString(),
                                         QThread::currentThread()});
                     }, Qt::DirectConnection);
    Task::runTask(task, registry);
}

} // namespace

class NetworkTest : public QObject
{
    Q_OBJECT

private slots:
    void checkAnswersTheStateOncePerCall_data();
    void checkAnswersTheStateOncePerCall();
    void callsInFlightAreEachAnsweredOnce();
    void stateChangesArePassedOn();
    void platformCheckAnswers();
    void onlineResponseMap();
};

void NetworkTest::checkAnswersTheStateOncePerCall_data()
{
    QTest::addColumn<bool>("online");
    QTest::addColumn<QString>("status");
    QTest::newRow("online") << true << "online";
    QTest::newRow("offline") << false << "offline";
}

void NetworkTest::checkAnswersTheStateOncePerCall()
{
    QFETCH(bool, online);
    QFETCH(QString, status);
    QSharedPointer<FakeStatusCheck> check(new FakeStatusCheck);
    check->setOnline(online);
    CNetwork network(check);
    Task::TaskRegistry registry;
    QList<Answer> answers;
    checkNetworkStatus(network, registry, "u1", answers);
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, 30000);
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.first().uuid, QStringLiteral("u1"));
    QCOMPARE(answers.first().status, status);
    QCOMPARE(answers.first().thread, QCoreApplication::instance()->thread());
    QVERIFY(registry.isEmpty());
}

void NetworkTest::callsInFlightAreEachAnsweredOnce()
{
    QSharedPointer<FakeStatusCheck> check(new FakeStatusCheck);
    check->setOnline(true);
    CNetwork network(check);
    Task::TaskRegistry registry;
    QList<Answer> answers;
    QStringList uuids;
    for (int i = 0; i < 20; ++i) {
        uuids.append(QStringLiteral("u%1").arg(i));
        checkNetworkStatus(network, registry, uuids.last(), answers);
    }
    QCOMPARE(registry.size(), 20);
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 20, 30000);
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    QStringList answered;
    for (const Answer& answer : answers)
        answered.append(answer.uuid);
    answered.sort();
    uuids.sort();
    QCOMPARE(answered, uuids);
    QVERIFY(registry.isEmpty());
}

void NetworkTest::stateChangesArePassedOn()
{
    QSharedPointer<FakeStatusCheck> check(new FakeStatusCheck);
    CNetwork network(check);
    QSignalSpy changes(&network, &CNetwork::statusChange);
    check->setOnline(true);
    check->setOnline(false);
    QCOMPARE(changes.count(), 2);
    QCOMPARE(changes.at(0).at(0).toBool(), true);
    QCOMPARE(changes.at(1).at(0).toBool(), false);

    // A replaced status object no longer reaches the plugin.
    QSharedPointer<FakeStatusCheck> other(new FakeStatusCheck);
    network.setStatusCheck(other);
    check->setOnline(true);
    QCOMPARE(changes.count(), 2);
    other->setOnline(true);
    QCOMPARE(changes.count(), 3);
}

void NetworkTest::platformCheckAnswers()
{
    CNetwork network;
    Task::TaskRegistry registry;
    QList<Answer> answers;
    checkNetworkStatus(network, registry, "u1", answers);
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, 30000);
    QVERIFY2(answers.first().status == "online" || answers.first().status == "offline",
             qPrintable(answers.first().status));
}

void NetworkTest::onlineResponseMap()
{
    QCOMPARE(CNetworkOnlineResponse(true).toVariantMap(), (QVariantMap{{"status", "online"}}));
    QCOMPARE(CNetworkOnlineResponse(false).toVariantMap(), (QVariantMap{{"status", "offline"}}));
}

QTEST_MAIN(NetworkTest)
#include "tst_network.moc"
