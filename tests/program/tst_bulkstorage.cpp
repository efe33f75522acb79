// Bulk storage through the real page: 10,000 items of 1 KB saved with one
// saveDBItems and loaded back with one loadDBItems give exactly the items
// saved (the page compares every value), twice over the same keys.

#include "ProgramFixture.h"

#include <QJsonArray>
#include <QtTest>

using namespace ProgramFixture;

class TestBulkStorage : public QObject
{
    Q_OBJECT

private slots:
    void tenThousandItemsComeBackAsSaved()
    {
        auto runner = prepare({{"name", "benchStorage"}, {"count", 10000}, {"valueSize", 1024}, {"rounds", 2}});
        QVERIFY(runner);
        QProcess* program = runner->start();
        const QJsonObject result = waitForReport(*runner, QStringLiteral("benchStorage"), 300000);
        const QList<QJsonObject> errors = runner->jsonMessages(reportPrefix());
        for (const QJsonObject& message : errors)
            QVERIFY2(message.value("step").toString() != QLatin1String("error"),
                     qPrintable(message.value("message").toString()));
        QVERIFY2(!result.isEmpty(), qPrintable(runner->logLines().join('\n')));
        QCOMPARE(result.value("count").toInt(), 10000);
        QCOMPARE(result.value("load").toArray().size(), 2);
        QVERIFY(runner->waitForExit(program, 60000));
    }
};

QTEST_GUILESS_MAIN(TestBulkStorage)
#include "tst_bulkstorage.moc"
