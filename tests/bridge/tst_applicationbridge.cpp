// Application events and the online check as the page sees them: through the
// bridge published on a WebChannel and a fake page speaking its protocol.

#include "bridge/DesktopBridge.h"
#include "shell/QMLEvent.h"
#include "shell/QMLFileOpenEvent.h"
#include "shell/Startup.h"
#include "support/BridgeFixture.h"
#include "support/FakePage.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QWebChannel>
#include <QtTest>
#include <QtWebEngine>

#include <memory>

namespace {

// Keeps just the name of each reply, in the order received, so that one comparison covers both the
// number of replies and their sequence.
QStringList names(const QList<QPair<QString, QVariantMap>>& replies)
{
    QStringList result;
    for (const auto& reply : replies)
        result.append(reply.first);
    return result;
}

} // namespace

// The test functions share one bridge, channel and page and run in the order declared. The first
// of them initialises "Application" on the page, so it has to find the bridge untouched, and the
// second has to allow for the replies the first left behind.
class ApplicationBridgeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void heldEventsReachThePageBeforeTheAnswer();
    void checkNetworkStatusIgnoresTheHost();

private:
    QTemporaryDir root;
    std::unique_ptr<DesktopBridge> bridge;
    std::unique_ptr<QWebChannel> channel;
    std::unique_ptr<FakePage> page;
};

void ApplicationBridgeTest::initTestCase()
{
    BridgeFixture::setUpProgramFolder(root);
    // A check that fails in a helper returns from the helper alone, so the failure is asked for
    // here before a bridge is built on a half-made folder.
    if (QTest::currentTestFailed())
        return;
    BridgeFixture::publishBridge(bridge, channel, page);
}

void ApplicationBridgeTest::heldEventsReachThePageBeforeTheAnswer()
{
    // The web view scene emits the bridge's signal for every event.
    emit bridge->applicationEvent(QMLEvent(new QMLFileOpenEvent(QUrl("quorin://item/41"))));
    emit bridge->applicationEvent(QMLEvent(new QMLFileOpenEvent(QUrl("quorin://item/42?a=b"))));
    // Gives an event sent too early the chance to arrive, so that the empty list below means held
    // back and not merely on its way.
    QCoreApplication::processEvents();
    QVERIFY(page->replies().isEmpty());

    QVERIFY(page->invoke("shellInterface", "initializePlugin", {"app-1", "Application", QJsonObject()}));
    QTRY_COMPARE_WITH_TIMEOUT(page->replies().size(), 3, 30000);
    const auto replies = page->replies();
    QCOMPARE(names(replies), (QStringList{"applicationEvent", "applicationEvent", "initializePluginDone"}));
    const QVariantMap first = replies.at(0).second;
    QCOMPARE(first.keys(), (QStringList{"className", "type", "url"}));
    QCOMPARE(first.value("className").toString(), QStringLiteral("QMLFileOpenEvent"));
    QCOMPARE(first.value("url").toString(), QStringLiteral("quorin://item/41"));
    QVERIFY(first.value("type").toInt() > 0);
    QCOMPARE(replies.at(1).second.value("url").toString(), QStringLiteral("quorin://item/42?a=b"));
    QCOMPARE(replies.at(2).second,
             (QVariantMap{{"uuid", "app-1"}, {"version", QVariantMap{{"semver", "1.7.5"}}}}));

    // From now on an event goes out at once.
    emit bridge->applicationEvent(QMLEvent(new QMLFileOpenEvent(QUrl("quorin://item/43"))));
    QTRY_COMPARE_WITH_TIMEOUT(page->replies().size(), 4, 30000);
    QCOMPARE(page->replies().last().second.value("url").toString(), QStringLiteral("quorin://item/43"));
}

void ApplicationBridgeTest::checkNetworkStatusIgnoresTheHost()
{
    // When the test above has passed, this is 4 and the two answers expected here stand at 4 and
    // 5; mid(before) cuts off the older ones.
    const int before = page->replies().size();
    QVERIFY(page->invoke("shellInterface", "checkNetworkStatus", {"net-1", "example.invalid"}));
    QVERIFY(page->invoke("shellInterface", "checkNetworkStatus", {"net-2", ""}));
    QTRY_COMPARE_WITH_TIMEOUT(page->repliesNamed("networkStatusChange").size(), 2, 30000);
    // A few more turns of the event loop, so that a surplus reply would still be counted.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    const auto replies = page->replies().mid(before);
    QCOMPARE(replies.size(), 2);
    QStringList uuids;
    QStringList statuses;
    for (const auto& reply : replies) {
        QCOMPARE(reply.second.keys(), (QStringList{"status", "uuid"}));
        uuids.append(reply.second.value("uuid").toString());
        statuses.append(reply.second.value("status").toString());
    }
    // The test allows the two answers in either order, so the ids are sorted before the
    // comparison.
    uuids.sort();
    QCOMPARE(uuids, (QStringList{"net-1", "net-2"}));
    QCOMPARE(statuses.first(), statuses.last()); // the host changes nothing
    QVERIFY(statuses.first() == "online" || statuses.first() == "offline");
}

// Written out instead of QTEST_MAIN, which creates the application object first and leaves no
// place for the two calls that have to precede it.
int main(int argc, char** argv)
{
    // As the program does before its application object exists.
    registerContentScheme();
    QtWebEngine::initialize();
    QApplication app(argc, argv);
    ApplicationBridgeTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_applicationbridge.moc"
