// Application events through the dispatcher: held until the page initialises
// "Application", then sent in order before "initializePluginDone".
#include <memory>

#include <QtTest>

#include "bridge/JSInterface.h"
#include "shell/QMLFileOpenEvent.h"
#include "support/ReplyRecorder.h"

namespace {

QMLEvent openEvent(const QString& url)
{
    return QMLEvent(new QMLFileOpenEvent(QUrl(url)));
}

// Turns each reply into one line: its name, then its "url" and its "uuid" where present, split by
// spaces. An answer to the request a1 becomes "initializePluginDone a1", so a list of lines shows
// content and order together.
QStringList summary(const ReplyRecorder& recorder)
{
    QStringList lines;
    for (const auto& reply : recorder.replies) {
        QString line = reply.first;
        if (reply.second.contains("url"))
            line += ' ' + reply.second.value("url").toUrl().toString();
        if (reply.second.contains("uuid"))
            line += ' ' + reply.second.value("uuid").toString();
        lines.append(line);
    }
    return lines;
}

} // namespace

// Each test makes its own dispatcher, since held events and the initialisation are state of the
// dispatcher, and declares the recorder after it, so that the recorder is destroyed while its
// dispatcher still exists.
class ApplicationDispatcherTest : public QObject
{
    Q_OBJECT

private slots:
    void heldEventsThenTheAnswer();
    void nothingQueuedGivesOnlyTheAnswer();
    void twoInitialisationsSendNoEventTwice();
    void queuedEventsFromAnotherThreadKeepTheirOrder();
};

void ApplicationDispatcherTest::heldEventsThenTheAnswer()
{
    JSInterface dispatcher(nullptr, nullptr);
    ReplyRecorder recorder(&dispatcher);
    emit dispatcher.applicationEvent(openEvent("quorin://item/1"));
    emit dispatcher.applicationEvent(openEvent("quorin://item/2"));
    QVERIFY(recorder.replies.isEmpty());

    dispatcher.initializePlugin("a1", "Application", {});
    QTRY_COMPARE_WITH_TIMEOUT(recorder.replies.size(), 3, 30000);
    QCOMPARE(summary(recorder), (QStringList{"applicationEvent quorin://item/1", "applicationEvent quorin://item/2",
                                             "initializePluginDone a1"}));
    const QVariantMap event = recorder.replies.first().second;
    QCOMPARE(event.value("className").toString(), QStringLiteral("QMLFileOpenEvent"));
    QVERIFY(!event.contains("uuid"));
    QCOMPARE(recorder.last().second.value("version").toMap(), (QVariantMap{{"semver", "1.7.5"}}));
    QVERIFY(dispatcher.application().tasks.isEmpty());

    // No waiting here: once the page is initialised, an event is recorded before the emit returns.
    emit dispatcher.applicationEvent(openEvent("quorin://item/3"));
    QCOMPARE(summary(recorder).last(), QStringLiteral("applicationEvent quorin://item/3"));
}

void ApplicationDispatcherTest::nothingQueuedGivesOnlyTheAnswer()
{
    JSInterface dispatcher(nullptr, nullptr);
    ReplyRecorder recorder(&dispatcher);
    dispatcher.initializePlugin("a1", "Application", {});
    QVERIFY(recorder.replies.isEmpty()); // answered once the job has run
    QTRY_COMPARE_WITH_TIMEOUT(recorder.replies.size(), 1, 30000);
    QCOMPARE(summary(recorder), QStringList{"initializePluginDone a1"});
}

void ApplicationDispatcherTest::twoInitialisationsSendNoEventTwice()
{
    JSInterface dispatcher(nullptr, nullptr);
    ReplyRecorder recorder(&dispatcher);
    emit dispatcher.applicationEvent(openEvent("quorin://item/1"));
    dispatcher.initializePlugin("a1", "Application", {});
    dispatcher.initializePlugin("a2", "Application", {});
    QTRY_COMPARE_WITH_TIMEOUT(recorder.named("initializePluginDone").size(), 2, 30000);
    // Both answers alone would not do: the queue must have drained as well before the events are
    // counted, or a second sending still to come would be missed.
    QTRY_VERIFY_WITH_TIMEOUT(dispatcher.application().tasks.isEmpty(), 30000);
    QCOMPARE(recorder.named("applicationEvent").size(), 1);
    QCOMPARE(recorder.replies.first().first, QStringLiteral("applicationEvent"));
    QCOMPARE(recorder.withUuid("a1").size(), 1);
    QCOMPARE(recorder.withUuid("a2").size(), 1);
}

// Twenty numbered events, with the initialisation asked for after the tenth, so the order is
// checked across the change from holding events to sending them at once.
void ApplicationDispatcherTest::queuedEventsFromAnotherThreadKeepTheirOrder()
{
    JSInterface dispatcher(nullptr, nullptr);
    ReplyRecorder recorder(&dispatcher);
    // Events emitted on another thread are queued to the GUI thread.
    QThread sender;
    sender.start();
    QObject onSender;
    // This object exists to place the calls: invokeMethod runs the lambda on the thread its
    // context object lives in.
    onSender.moveToThread(&sender);
    for (int i = 1; i <= 20; ++i) {
        // Blocking until the lambda has run makes the emissions follow the numbers, and makes sure
        // that item 10 has been emitted before the initialisation is asked for.
        QMetaObject::invokeMethod(&onSender, [&dispatcher, i] {
            emit dispatcher.applicationEvent(openEvent(QStringLiteral("quorin://item/%1").arg(i)));
        }, Qt::BlockingQueuedConnection);
        if (i == 10)
            dispatcher.initializePlugin("a1", "Application", {});
    }
    // The thread has to have ended before this function returns, as Qt aborts the program when a
    // running QThread is destroyed.
    sender.quit();
    sender.wait();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.named("applicationEvent").size(), 20, 30000);
    QStringList urls;
    for (const QVariantMap& event : recorder.named("applicationEvent"))
        urls.append(event.value("url").toUrl().toString());
    QStringList expected;
    for (int i = 1; i <= 20; ++i)
        expected.append(QStringLiteral("quorin://item/%1").arg(i));
    // Comparing the whole list shows a lost or repeated event as well as a swapped pair.
    QCOMPARE(urls, expected);
    QCOMPARE(recorder.named("initializePluginDone").size(), 1);
}

QTEST_MAIN(ApplicationDispatcherTest)
#include "tst_applicationdispatcher.moc"
