// The routing interceptor's decisions over a real archive, its detaching while
// an interception is in progress, and failures of the archive.

#include "ContentFixture.h"

#include "content/ArchiveException.h"
#include "content/RequestInterceptor.h"
#include "content/ZipArchiveAccessManager.h"
#include "content/schemeNames.h"

#include <QSemaphore>
#include <QtConcurrent>
#include <QtTest>

#include <atomic>
#include <stdexcept>

using namespace ContentFixture;

namespace {

// An archive whose lookups wait until the test lets them go on.
class GatedArchive : public ArchiveAccessManager
{
public:
    // Starts without permits; exists() adds one on entry, so acquiring it proves that a lookup is
    // in progress.
    QSemaphore entered;
    // exists() takes one permit from here before it may return, so a lookup stays inside the
    // archive until the test adds one.
    QSemaphore release;
    // Set on the thread that runs the lookup and read on the test's thread, hence atomic.
    std::atomic<bool> finished{false};

    // Announces itself, blocks, then records that it has finished, in that order: whoever sees
    // finished set knows that the wait is over. The answer is true, so a GET of a file URL that
    // gets through ends in a redirect.
    bool exists(const QString&) override
    {
        entered.release();
        release.acquire();
        finished = true;
        return true;
    }
    QByteArray readAll(const QString&) override { return {}; }
    QIODevice* open(const QString&) override { return nullptr; }
};

// An archive whose lookups fail with an exception.
class FailingArchive : public ArchiveAccessManager
{
public:
    // Selects what exists() throws: true for the archive's own exception type, false for a plain
    // standard one. A handler that catches only ArchiveException would let the second kind
    // through.
    bool archiveException = true;
    bool exists(const QString& path) override
    {
        if (archiveException)
            throw ArchiveException(-103, QStringLiteral("broken: ") + path);
        throw std::runtime_error("out of luck");
    }
    QByteArray readAll(const QString&) override { return {}; }
    QIODevice* open(const QString&) override { return nullptr; }
};

} // namespace

// Lets the action be a column type in addColumn() and QFETCH, which carry values through Qt's
// metatype system. It has to stand outside any namespace and before the first use.
Q_DECLARE_METATYPE(RoutingDecision::Action)

class TestRequestInterceptor : public QObject
{
    Q_OBJECT

private:
    // Filled once by initTestCase(); the tests after it only ask it questions, so they do not
    // depend on each other's order.
    EncryptedArchive m_archive;

private slots:
    void initTestCase()
    {
        // Several names hold characters with a meaning of their own in a URL (#, %, ? and a
        // space), so a slip in encoding or decoding makes the lookup miss. top.html lies at the
        // top level for the URL without a slash.
        QVERIFY(m_archive.create({
            {QStringLiteral("wrapper/wrapper/index.html"), "index"},
            {QStringLiteral("wrapper/wrapper/app.js"), "app"},
            {QStringLiteral("wrapper/wrapper/a#b.html"), "hash"},
            {QStringLiteral("wrapper/wrapper/100%.html"), "percent"},
            {QStringLiteral("wrapper/wrapper/what?.html"), "question"},
            {QStringLiteral("wrapper/wrapper/with space.css"), "space"},
            {QStringLiteral("top.html"), "top"},
        }));
    }

    // The target column is compared only for redirects; rows that pass leave it empty.
    void route_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("url");
        QTest::addColumn<RoutingDecision::Action>("action");
        QTest::addColumn<QString>("target");

        const auto pass = RoutingDecision::Pass;
        const auto redirect = RoutingDecision::Redirect;

        QTest::newRow("held file with query") << QByteArray("GET")
            << "file:///wrapper/wrapper/index.html?backend=desktop&platform=win" << redirect
            << "qelzip:/wrapper/wrapper/index.html?backend=desktop&platform=win";
        // The target carries a query that is present but empty, which QUrl tells apart from no
        // query at all; hence the closing question mark.
        QTest::newRow("held file without query ends in ?") << QByteArray("GET")
            << "file:///wrapper/wrapper/app.js" << redirect << "qelzip:/wrapper/wrapper/app.js?";
        QTest::newRow("held file with fragment drops it") << QByteArray("GET")
            << "file:///wrapper/wrapper/app.js?x=1#top" << redirect << "qelzip:/wrapper/wrapper/app.js?x=1";
        // The query must be copied in its encoded form. If %26 were decoded to &, the single
        // parameter q would fall apart into two.
        QTest::newRow("held file, encoded query kept") << QByteArray("GET")
            << "file:///wrapper/wrapper/app.js?q=a%26b%20c&r=%2F" << redirect
            << "qelzip:/wrapper/wrapper/app.js?q=a%26b%20c&r=%2F";
        QTest::newRow("held file, HEAD") << QByteArray("HEAD")
            << "file:///wrapper/wrapper/app.js" << redirect << "qelzip:/wrapper/wrapper/app.js?";
        QTest::newRow("held file with encoded space") << QByteArray("GET")
            << "file:///wrapper/wrapper/with%20space.css" << redirect << "qelzip:/wrapper/wrapper/with%20space.css?";
        // The lookup needs the decoded name a#b.html, while the target needs %23 again: a bare #
        // would start a fragment and cut the path to /wrapper/wrapper/a.
        QTest::newRow("held file whose name holds #") << QByteArray("GET")
            << "file:///wrapper/wrapper/a%23b.html" << redirect << "qelzip:/wrapper/wrapper/a%23b.html?";
        QTest::newRow("held file whose name holds %") << QByteArray("GET")
            << "file:///wrapper/wrapper/100%25.html" << redirect << "qelzip:/wrapper/wrapper/100%25.html?";
        QTest::newRow("held file whose name holds ?") << QByteArray("GET")
            << "file:///wrapper/wrapper/what%3F.html?v=2" << redirect << "qelzip:/wrapper/wrapper/what%3F.html?v=2";
        // The path is /C:/wrapper/wrapper/app.js; the drive is left out both for the lookup and in
        // the target.
        QTest::newRow("held file behind a drive") << QByteArray("GET")
            << "file:///C:/wrapper/wrapper/app.js" << redirect << "qelzip:/wrapper/wrapper/app.js?";
        QTest::newRow("held qelzip untouched") << QByteArray("GET")
            << "qelzip:/wrapper/wrapper/app.js" << pass << "";
        QTest::newRow("held qelzip with query untouched") << QByteArray("GET")
            << "qelzip:/wrapper/wrapper/index.html?backend=desktop" << pass << "";
        // The path here is top.html without a leading slash, and that already is the entry's name,
        // so nothing has to be taken off before the lookup.
        QTest::newRow("held qelzip without slash is its own key") << QByteArray("GET")
            << "qelzip:top.html" << pass << "";
        // The way back to file keeps query and fragment as they are, unlike the way to qelzip,
        // which drops the fragment.
        QTest::newRow("missing qelzip back to file") << QByteArray("GET")
            << "qelzip:/wrapper/wrapper/missing.js?a=1#f" << redirect << "file:///wrapper/wrapper/missing.js?a=1#f";
        QTest::newRow("missing qelzip, HEAD") << QByteArray("HEAD")
            << "qelzip:/wrapper/wrapper/missing.js" << redirect << "file:///wrapper/wrapper/missing.js";
        // This is also where a missing qelzip URL ends up after its redirect. Passing it here
        // keeps the two schemes from sending a request back and forth for ever.
        QTest::newRow("missing file untouched") << QByteArray("GET")
            << "file:///wrapper/wrapper/missing.js" << pass << "";
        QTest::newRow("drive path not held") << QByteArray("GET")
            << "file:///C:/Data/photo.png" << pass << "";
        // Taking the slash off the path leaves an empty entry name, which the archive does not
        // hold.
        QTest::newRow("file root untouched") << QByteArray("GET") << "file:///" << pass << "";
        QTest::newRow("other letter case not held") << QByteArray("GET")
            << "file:///wrapper/wrapper/INDEX.HTML" << pass << "";
        QTest::newRow("POST untouched") << QByteArray("POST")
            << "file:///wrapper/wrapper/index.html" << pass << "";
        // The method is decided before the archive matters: the same URL with GET would be
        // redirected to file.
        QTest::newRow("POST qelzip untouched") << QByteArray("POST")
            << "qelzip:/wrapper/wrapper/missing.js" << pass << "";
        // Methods are compared with regard to letter case, so get is not GET and the held page is
        // not redirected.
        QTest::newRow("lower-case get untouched") << QByteArray("get")
            << "file:///wrapper/wrapper/index.html" << pass << "";
        QTest::newRow("OPTIONS untouched") << QByteArray("OPTIONS")
            << "file:///wrapper/wrapper/index.html" << pass << "";
        QTest::newRow("https untouched") << QByteArray("GET")
            << "https://example.org/wrapper/wrapper/index.html" << pass << "";
        QTest::newRow("data untouched") << QByteArray("GET") << "data:text/plain,hello" << pass << "";
        // QUrl turns the scheme into lower case while parsing, so the interceptor sees file.
        QTest::newRow("upper-case scheme is the same scheme") << QByteArray("GET")
            << "FILE:///wrapper/wrapper/app.js" << redirect << "qelzip:/wrapper/wrapper/app.js?";
    }

    // Runs one row against an interceptor of its own. For a redirect it also routes the target,
    // which must pass: a second redirect would mean a loop in the web engine.
    void route()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, url);
        QFETCH(RoutingDecision::Action, action);
        QFETCH(QString, target);

        RequestInterceptor interceptor(m_archive.get(), QStringLiteral("/contents"));
        const RoutingDecision decision = interceptor.route(QUrl(url), method);
        QCOMPARE(decision.action, action);
        if (action == RoutingDecision::Redirect) {
            // Compared fully encoded, because toString() by default shows some escapes decoded,
            // such as %20 as a space, and would hide a difference in encoding.
            QCOMPARE(decision.target.toString(QUrl::FullyEncoded), target);
            // The target comes back through the interceptor untouched.
            QCOMPARE(interceptor.route(decision.target, method).action, RoutingDecision::Pass);
        }
    }

    void redirectTargetNamesTheEntry()
    {
        // The qelzip scheme handler takes the entry from the target's path.
        RequestInterceptor interceptor(m_archive.get(), QString());
        for (const QString& entry : {QStringLiteral("wrapper/wrapper/a#b.html"), QStringLiteral("wrapper/wrapper/100%.html"),
                                     QStringLiteral("wrapper/wrapper/what?.html")}) {
            // fromLocalFile() takes a plain path and does the escaping itself:
            // /wrapper/wrapper/100%.html becomes a URL path ending in 100%25.html. Parsing the
            // name as URL text would misread # and ?.
            QUrl url = QUrl::fromLocalFile(QLatin1Char('/') + entry);
            const RoutingDecision decision = interceptor.route(url, "GET");
            QCOMPARE(decision.action, RoutingDecision::Redirect);
            // Fully decoded, the path is a slash followed by the entry's name, and mid(1) takes
            // the slash off. The result must match the name in the archive character for
            // character.
            QCOMPARE(decision.target.path(QUrl::FullyDecoded).mid(1), entry);
        }
    }

    void schemeNames()
    {
        // No archive is needed, since nothing is routed here.
        RequestInterceptor interceptor(nullptr, QString());
        QCOMPARE(interceptor.schemeName(RequestInterceptor::QelZip), schemeQelZip().toLocal8Bit());
        QCOMPARE(schemeQelZip(), QStringLiteral("qelzip"));
        QCOMPARE(schemeFile(), QStringLiteral("file"));
        // List equality includes the order, so a reordering of either list fails as well.
        QCOMPARE(RequestInterceptor::allowedMethods, (QList<QByteArray>{"HEAD", "GET"}));
        QCOMPARE(RequestInterceptor::handledSchemes, (QStringList{"qelzip", "file"}));
    }

    // After detach() a GET or HEAD for file or qelzip is blocked even for an entry that is held.
    // Requests the interceptor would not have handled anyway, by scheme or by method, still pass.
    // The second call checks that detaching twice does no harm.
    void detachedBlocksContentRequests()
    {
        RequestInterceptor interceptor(m_archive.get(), QString());
        interceptor.detach();
        interceptor.detach();
        QCOMPARE(interceptor.route(QUrl("file:///wrapper/wrapper/app.js"), "GET").action, RoutingDecision::Block);
        QCOMPARE(interceptor.route(QUrl("qelzip:/wrapper/wrapper/app.js"), "HEAD").action, RoutingDecision::Block);
        QCOMPARE(interceptor.route(QUrl("https://example.org/"), "GET").action, RoutingDecision::Pass);
        QCOMPARE(interceptor.route(QUrl("file:///wrapper/wrapper/app.js"), "POST").action, RoutingDecision::Pass);
    }

    void detachWaitsForInterceptionInProgress()
    {
        GatedArchive archive;
        RequestInterceptor interceptor(&archive, QString());
        // The lambda works on the locals by reference, from a pool thread. The interceptor and the
        // archive must therefore outlive the call, which stays blocked inside exists() until the
        // permit is given.
        QFuture<RoutingDecision> routing = QtConcurrent::run([&] {
            return interceptor.route(QUrl("file:///wrapper/wrapper/app.js"), "GET");
        });
        // Without this wait detach() could run before route() had begun, and the test would show
        // nothing about waiting. The limit is 30 seconds.
        QVERIFY(archive.entered.tryAcquire(1, 30000));   // the lookup is under way

        std::atomic<bool> detached{false};
        QFuture<void> detaching = QtConcurrent::run([&] {
            interceptor.detach();
            detached = true;
        });
        // detach() must still be waiting (the pause only gives it the chance
        // to return too early; it never makes the test pass).
        QTest::qWait(200);
        QVERIFY(!detached);
        // Let the lookup finish: it must have finished before detach() returned.
        archive.release.release();
        // Only detaching is waited for, not routing. If finished is set once detach() has
        // returned, detach() itself must have waited for the lookup.
        detaching.waitForFinished();
        QVERIFY(detached);
        QVERIFY(archive.finished);
        // The interception that began before detach() keeps its normal result; only one that
        // starts afterwards is blocked.
        QCOMPARE(routing.result().action, RoutingDecision::Redirect);
        QCOMPARE(interceptor.route(QUrl("file:///wrapper/wrapper/app.js"), "GET").action, RoutingDecision::Block);
    }

    void archiveFailureBlocksWithoutThrowing_data()
    {
        QTest::addColumn<bool>("archiveException");
        QTest::newRow("archive exception") << true;
        QTest::newRow("standard exception") << false;
    }

    void archiveFailureBlocksWithoutThrowing()
    {
        QFETCH(bool, archiveException);
        FailingArchive archive;
        archive.archiveException = archiveException;
        RequestInterceptor interceptor(&archive, QString());
        // Declared outside the try block so that the result can still be checked after it.
        RoutingDecision decision;
        try {
            decision = interceptor.route(QUrl("file:///wrapper/wrapper/app.js"), "GET");
        } catch (...) {
            QFAIL("an exception left the interceptor");
        }
        // Block and not Pass: when the archive cannot answer, the request is not let through to
        // the file system.
        QCOMPARE(decision.action, RoutingDecision::Block);
    }
};

QTEST_MAIN(TestRequestInterceptor)
#include "tst_requestinterceptor.moc"
