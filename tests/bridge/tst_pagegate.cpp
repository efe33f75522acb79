// The page gate: open while the view shows a page of the wrapper and no load
// takes it elsewhere; a page that can hear the close; one warning per load.
#include "bridge/PageGate.h"

#include <QtTest>

class tst_PageGate : public QObject
{
    Q_OBJECT

private slots:
    void steps_data();
    void steps();
    void startOfARoutedLoadToldLate();
    void oneWarningPerLoad();
    void origin_data();
    void origin();
};

namespace {

// A step of the view: "url <address>" (a page committed), "start <address>"
// (a load towards it started), "succeeded", "ended" (failed or stopped),
// "call" (the page called the bridge).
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
    QTest::addColumn<bool>("listening");

    QTest::newRow("nothing yet") << QStringList() << false << false;
    QTest::newRow("start page committed") << QStringList{"start file:///w/index.html", "url " + wrapper} << true << false;
    QTest::newRow("start page loaded") << QStringList{"start file:///w/index.html", "url " + wrapper, "succeeded"}
                                       << true << true;
    QTest::newRow("called while loading") << QStringList{"start " + wrapper, "url " + wrapper, "call"} << true << true;
    QTest::newRow("start page failed") << QStringList{"start " + wrapper, "url " + wrapper, "ended"} << true << false;
    // Leaving: closed from the start of the load, before the other page commits.
    QTest::newRow("leaving") << QStringList{"url " + wrapper, "succeeded", "start " + elsewhere} << false << false;
    QTest::newRow("elsewhere committed")
        << QStringList{"url " + wrapper, "succeeded", "start " + elsewhere, "url " + elsewhere} << false << false;
    QTest::newRow("elsewhere loaded")
        << QStringList{"url " + wrapper, "start " + elsewhere, "url " + elsewhere, "succeeded"} << false << false;
    QTest::newRow("leaving stopped") << QStringList{"url " + wrapper, "succeeded", "start " + elsewhere, "ended"}
                                     << true << false;
    // Coming back: still closed until the wrapper's page has committed.
    QTest::newRow("coming back") << QStringList{"url " + elsewhere, "start " + wrapper} << false << false;
    QTest::newRow("came back") << QStringList{"url " + elsewhere, "start " + wrapper, "url " + wrapper, "call"}
                               << true << true;
    QTest::newRow("redirected to the wrapper")
        << QStringList{"url " + elsewhere, "start " + elsewhere, "url " + wrapper} << true << false;
    QTest::newRow("a wrapper page reloading") << QStringList{"url " + wrapper, "succeeded", "start " + wrapper}
                                              << true << false;
}

void tst_PageGate::steps()
{
    QFETCH(QStringList, steps);
    QFETCH(bool, open);
    QFETCH(bool, listening);

    PageGate gate;
    gate.setPageTest([](const QUrl& url) { return url.scheme() == QLatin1String("qelzip"); });
    for (const QString& step : steps)
        apply(gate, step);
    QCOMPARE(gate.isOpen(), open);
    QCOMPARE(gate.isPageListening(), listening);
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
    QVERIFY(!gate.isOpen());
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
