// The page gate: open while the page that the view has committed is a page of
// the wrapper; a new address of the same document keeps the page, also while a
// load is pending; the page replaced by a new document, admitted once it is
// served; a page that can hear the close; one warning per load.
#include "bridge/PageGate.h"

#include <QtTest>

class tst_PageGate : public QObject
{
    Q_OBJECT

private slots:
    void steps_data();
    void steps();
    void startOfARoutedLoadToldLate();
    void replacedByEachNewDocument_data();
    void replacedByEachNewDocument();
    void oneWarningPerLoad();
    void warningWaitsForTheUrlOfANewDocument();
    void origin_data();
    void origin();
};

namespace {

// A step of the view: "url <address>" (a page committed), "start <address>"
// (a load towards it started), "succeeded", "ended" (failed or stopped),
// "call" (the page called the bridge), "document" (the main frame created a
// new document).
void apply(PageGate& gate, const QString& step)
{
    const QString argument = step.section(' ', 1);
    if (step.startsWith("url "))
        gate.setUrl(QUrl(argument));
    else if (step.startsWith("start "))
        gate.loadStarted(QUrl(argument));
    else if (step == "succeeded")
        gate.loadSucceeded();
    else if (step == "ended")
        gate.loadEnded();
    else if (step == "call")
        gate.noteCall();
    else if (step == "document")
        gate.documentCreated();
    else
        QFAIL(qPrintable("unknown step " + step));
}

const QString wrapper = QStringLiteral("qelzip:/wrapper/wrapper/index.html");
const QString elsewhere = QStringLiteral("http://127.0.0.1:8080/page.html");

} // namespace

void tst_PageGate::steps_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("open");
    QTest::addColumn<bool>("loading");
    QTest::addColumn<int>("admitted");
    QTest::addColumn<bool>("listening");

    QTest::newRow("nothing yet") << QStringList() << false << false << 0 << false;
    QTest::newRow("start page committed")
        << QStringList{"start file:///w/index.html", "url " + wrapper, "document"} << true << false << 1 << false;
    QTest::newRow("start page's document before its URL")
        << QStringList{"url file:///w/index.html", "start file:///w/index.html", "document", "url " + wrapper}
        << true << false << 1 << false;
    // Loaded, but its channel not opened yet: it cannot hear the close.
    QTest::newRow("start page loaded")
        << QStringList{"start file:///w/index.html", "url " + wrapper, "document", "succeeded"} << true << false << 1
        << false;
    QTest::newRow("start page loaded and connected")
        << QStringList{"start file:///w/index.html", "url " + wrapper, "document", "call", "succeeded"} << true
        << false << 1 << true;
    QTest::newRow("called while loading")
        << QStringList{"start " + wrapper, "url " + wrapper, "document", "call"} << true << false << 1 << true;
    QTest::newRow("start page failed")
        << QStringList{"start " + wrapper, "url " + wrapper, "ended"} << true << false << 0 << false;
    // A load towards elsewhere that has only started decides nothing: the
    // page keeps its bridge and its close.
    QTest::newRow("leaving") << QStringList{"url " + wrapper, "call", "succeeded", "start " + elsewhere} << true
                             << true << 0 << true;
    QTest::newRow("leaving, never committed")
        << QStringList{"url " + wrapper, "succeeded", "start " + elsewhere, "call", "ended"} << true << false << 0
        << true;
    // Routing inside the page while the load waits: the same page.
    QTest::newRow("leaving, routed meanwhile")
        << QStringList{"url " + wrapper, "call", "start " + elsewhere, "url " + wrapper + "?view=b",
                       "url " + wrapper + "?view=b#c"}
        << true << true << 0 << true;
    QTest::newRow("elsewhere committed")
        << QStringList{"url " + wrapper, "succeeded", "start " + elsewhere, "url " + elsewhere} << false << false << 0
        << false;
    QTest::newRow("elsewhere committed after routing")
        << QStringList{"url " + wrapper, "call", "start " + elsewhere, "url " + wrapper + "#b", "url " + elsewhere,
                       "document"}
        << false << false << 0 << false;
    // The new document of a load towards elsewhere, its URL not told yet.
    QTest::newRow("elsewhere's document before its URL")
        << QStringList{"url " + wrapper, "succeeded", "start " + elsewhere, "document"} << false << false << 0
        << false;
    QTest::newRow("elsewhere's document after its URL")
        << QStringList{"url " + wrapper, "succeeded", "start " + elsewhere, "url " + elsewhere, "document"} << false
        << false << 0 << false;
    QTest::newRow("redirected back to the wrapper")
        << QStringList{"url " + wrapper, "succeeded", "start " + elsewhere, "document", "url " + wrapper + "?again"}
        << true << false << 1 << false;
    QTest::newRow("elsewhere loaded")
        << QStringList{"url " + wrapper, "start " + elsewhere, "url " + elsewhere, "document", "succeeded"} << false
        << false << 0 << false;
    // Coming back: closed until the wrapper's page has committed.
    QTest::newRow("coming back") << QStringList{"url " + elsewhere, "start " + wrapper} << false << true << 0
                                 << false;
    QTest::newRow("came back")
        << QStringList{"url " + elsewhere, "start " + wrapper, "url " + wrapper, "document", "call"} << true << false
        << 1 << true;
    QTest::newRow("came back, the document before its URL")
        << QStringList{"url " + elsewhere, "start " + wrapper, "document", "url " + wrapper, "call"} << true << false
        << 1 << true;
    QTest::newRow("redirected to the wrapper")
        << QStringList{"url " + elsewhere, "start " + elsewhere, "url " + wrapper} << true << false << 0 << false;
    // A reload: the page keeps its bridge until the new document comes; the
    // new one has neither loaded nor called.
    QTest::newRow("a wrapper page reloading")
        << QStringList{"url " + wrapper, "document", "call", "succeeded", "start " + wrapper} << true << true << 1
        << true;
    QTest::newRow("a wrapper page reloaded")
        << QStringList{"url " + wrapper, "document", "call", "succeeded", "start " + wrapper, "document"} << true
        << false << 2 << false;
    // Another address of the same document.
    QTest::newRow("history.pushState")
        << QStringList{"url " + wrapper, "document", "call", "succeeded", "url " + wrapper + "#part"} << true << false
        << 1 << true;
}

void tst_PageGate::steps()
{
    QFETCH(QStringList, steps);
    QFETCH(bool, open);
    QFETCH(bool, loading);
    QFETCH(int, admitted);
    QFETCH(bool, listening);

    PageGate gate;
    gate.setPageTest([](const QUrl& url) { return url.scheme() == QLatin1String("qelzip"); });
    // The start page's file URL, which the routing sends into the archive.
    gate.setTargetTest([](const QUrl& url) {
        return url.scheme() == QLatin1String("qelzip") || url.path() == QLatin1String("/w/index.html");
    });
    QSignalSpy admissions(&gate, &PageGate::documentAdmitted);
    for (const QString& step : steps)
        apply(gate, step);
    QCOMPARE(gate.isOpen(), open);
    QCOMPARE(gate.isLoading(), loading);
    QCOMPARE(admissions.count(), admitted);
    QCOMPARE(gate.isPageListening(), listening);
}

// Which steps replace the page the bridge served: each new document, a page
// of elsewhere; not a load that has only started or ended, nor another address
// of the same document.
void tst_PageGate::replacedByEachNewDocument_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("replaced");

    QTest::newRow("load started and ended") << QStringList{"start " + elsewhere, "ended"} << 0;
    QTest::newRow("reload") << QStringList{"start " + wrapper, "document", "succeeded"} << 1;
    QTest::newRow("page of elsewhere") << QStringList{"start " + elsewhere, "url " + elsewhere} << 1;
    QTest::newRow("pushState") << QStringList{"url " + wrapper + "#part"} << 0;
    // Routing while a load is pending, whichever page the load goes to.
    for (const QString& target : {wrapper, elsewhere}) {
        for (const QString& address : {wrapper + "?view=b", wrapper + "#part", wrapper + "?view=b#part"})
            QTest::addRow("%s during a load to %s", qPrintable(address.section('/', -1)), qPrintable(target))
                << QStringList{"start " + target, "url " + address, "succeeded"} << 0;
    }
    QTest::newRow("routing, then the load's new document")
        << QStringList{"start " + wrapper, "url " + wrapper + "#b", "document", "url " + wrapper + "?new"} << 1;
}

void tst_PageGate::replacedByEachNewDocument()
{
    QFETCH(QStringList, steps);
    QFETCH(int, replaced);

    PageGate gate;
    gate.setPageTest([](const QUrl& url) { return url.scheme() == QLatin1String("qelzip"); });
    apply(gate, "url " + wrapper);
    apply(gate, "document");
    apply(gate, "succeeded");
    QSignalSpy spy(&gate, &PageGate::pageReplaced);
    for (const QString& step : steps)
        apply(gate, step);
    QCOMPARE(spy.count(), replaced);
}

// The start page's file URL, which the routing sends into the archive, is a
// load towards the wrapper: its start, told after the page has committed,
// leaves the gate open.
void tst_PageGate::startOfARoutedLoadToldLate()
{
    PageGate gate;
    gate.setPageTest([](const QUrl& url) { return url.scheme() == QLatin1String("qelzip"); });
    gate.setTargetTest([](const QUrl& url) {
        return url.scheme() == QLatin1String("qelzip") || url.path() == QLatin1String("/wrapper/wrapper/index.html");
    });
    gate.setUrl(QUrl("qelzip:/wrapper/wrapper/index.html?backend=desktop"));
    gate.loadStarted(QUrl("file:///wrapper/wrapper/index.html?backend=desktop"));
    QVERIFY(gate.isOpen());
    gate.loadStarted(QUrl("http://127.0.0.1:8080/page.html"));
    QVERIFY(gate.isOpen());
    QVERIFY(gate.isLoading());
}

void tst_PageGate::oneWarningPerLoad()
{
    PageGate gate;
    gate.setPageTest([](const QUrl& url) { return url.scheme() == QLatin1String("qelzip"); });
    gate.setUrl(QUrl("http://someone:secret@127.0.0.1:8080/page.html?token=t0ken#part"));

    const QRegularExpression warning("^A page of http://127.0.0.1:8080 called the bridge");
    QTest::ignoreMessage(QtWarningMsg, warning);
    gate.messageRefused();
    gate.messageRefused(); // the same load: no second warning

    gate.loadStarted(QUrl("http://127.0.0.1:8080/page.html"));
    QTest::ignoreMessage(QtWarningMsg, warning);
    gate.messageRefused();
}

namespace {

QStringList warnings;

void keepWarning(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg)
        warnings.append(message);
}

} // namespace

// A page of elsewhere that calls before the view has told its URL is named by
// its own origin once the URL is told, never by the wrapper's.
void tst_PageGate::warningWaitsForTheUrlOfANewDocument()
{
    PageGate gate;
    gate.setPageTest([](const QUrl& url) { return url.scheme() == QLatin1String("qelzip"); });
    gate.setUrl(QUrl(wrapper));
    gate.documentCreated();
    gate.loadStarted(QUrl(elsewhere));
    gate.documentCreated();
    QVERIFY(!gate.isOpen());

    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepWarning);
    gate.messageRefused();
    const QStringList beforeUrl = warnings;
    gate.setUrl(QUrl(elsewhere));
    qInstallMessageHandler(previous);
    QCOMPARE(beforeUrl, QStringList());
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().startsWith("A page of http://127.0.0.1:8080 called the bridge"),
             qPrintable(warnings.first()));
}

void tst_PageGate::origin_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QString>("origin");
    QTest::newRow("http") << QUrl("http://user:password@example.org:8080/a/b?c=d#e") << "http://example.org:8080";
    QTest::newRow("https") << QUrl("https://example.org/path") << "https://example.org";
    QTest::newRow("file") << QUrl("file:///home/someone/secret.html?x=1") << "file://";
}

void tst_PageGate::origin()
{
    QFETCH(QUrl, url);
    QFETCH(QString, origin);
    QCOMPARE(PageGate::origin(url), origin);
}

QTEST_GUILESS_MAIN(tst_PageGate)
#include "tst_pagegate.moc"
