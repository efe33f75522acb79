/*
 * Kills a helper process while it writes batches into an SQLite file, then checks what survived.
 * Each run starts the helper on the same file, reads its "ack N" lines until enough have come,
 * kills it, collects the acknowledgements left in the pipe and has the sqlite3 tool check the
 * file. After the last run the file is opened through Storage and the acknowledged batches are
 * read back. The list of acknowledged numbers carries over between runs and decides where the next
 * one starts numbering.
 */
#include "bridge/plugins/Storage.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const int itemsPerBatch = 300;

QString helperPath()
{
    return QStringLiteral(QUORIN_BINARY_DIR "/tests/helpers/storage_crash_helper");
}

// Must give the same text that the helper stores for this batch and item: item 37 of batch 2 is
// "value 2 37 " forty times over, 440 characters.
QString expectedValue(int batch, int item)
{
    return QStringLiteral("value %1 %2 ").arg(batch).arg(item).repeated(40);
}

} // namespace

// A process killed while it stores batches leaves a sound database that holds
// every batch it had acknowledged.
class TestStorageCrash : public QObject
{
    Q_OBJECT
private slots:
    void killedWhileStoring_data()
    {
        QTest::addColumn<QList<int>>("acksBeforeKill");
        QTest::newRow("after the first batch") << QList<int>{1};
        QTest::newRow("three runs into one file") << QList<int>{2, 5, 3};
    }

    void killedWhileStoring()
    {
        QFETCH(QList<int>, acksBeforeKill);
        QVERIFY2(QFileInfo(helperPath()).isExecutable(), qPrintable(helperPath()));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString database = dir.filePath(QStringLiteral("temp"));

        QList<int> acknowledged;
        int nextBatch = 0;
        for (const int acks : acksBeforeKill) {
            QProcess helper;
            helper.start(helperPath(), {database, QString::number(nextBatch),
                                        QString::number(itemsPerBatch)});
            QVERIFY(helper.waitForStarted(30000));
            int seen = 0;
            QElapsedTimer timer;
            timer.start();
            while (seen < acks && timer.elapsed() < 60000) {
                // Lines already buffered are looked for first, because waitForReadyRead() reports
                // just newly arrived data and could otherwise wait a full second for nothing.
                if (!helper.canReadLine() && !helper.waitForReadyRead(1000))
                    continue;
                while (helper.canReadLine()) {
                    const QByteArray line = helper.readLine().trimmed();
                    QVERIFY2(line.startsWith("ack "), line.constData());
                    acknowledged.append(line.mid(4).toInt());
                    ++seen;
                }
            }
            QVERIFY2(seen >= acks, helper.readAllStandardError().constData());
            helper.kill();   // SIGKILL, most likely in the middle of the next batch
            QVERIFY(helper.waitForFinished(30000));
            // A helper that had ended by itself, for instance on an error, would report a normal
            // exit, and the run would have proved nothing about a kill.
            QCOMPARE(helper.exitStatus(), QProcess::CrashExit);
            // Acknowledgements still buffered in the pipe count too.
            for (const QByteArray &line : helper.readAllStandardOutput().split('\n')) {
                if (line.startsWith("ack "))
                    acknowledged.append(line.mid(4).toInt());
            }
            // A batch cut off by the kill gave no acknowledgement, so its number is used again:
            // after ack 0 to ack 3 the next run begins at 4.
            nextBatch = acknowledged.last() + 1;

            QProcess check;
            check.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), database,
                                                    QStringLiteral("pragma integrity_check")});
            QVERIFY(check.waitForFinished(30000));
            QCOMPARE(check.readAllStandardOutput().trimmed(), QByteArray("ok"));
        }

        Storage storage;
        QVERIFY(storage.init(database));
        QSignalSpy answers(&storage, &Storage::invokeJSCall);
        QStringList keys;
        for (const int batch : acknowledged) {
            for (int i = 0; i < itemsPerBatch; ++i)
                keys.append(QStringLiteral("b%1-%2").arg(batch).arg(i));
        }
        storage.getItems(QStringLiteral("u"), keys);
        QCOMPARE(answers.count(), 1);
        const QVariantMap data = answers.first().at(1).toMap().value(QStringLiteral("data")).toMap();
        QCOMPARE(data.size(), keys.size());
        for (const int batch : acknowledged) {
            for (int i = 0; i < itemsPerBatch; i += 37) {
                QCOMPARE(data.value(QStringLiteral("b%1-%2").arg(batch).arg(i)).toString(),
                         expectedValue(batch, i));
            }
        }
        // A batch is stored whole or not at all.
        QVariantList rows;
        // Batches without an acknowledgement may be in the table too, so the total is not known
        // beforehand, but whole batches leave no remainder; a single batch torn after 120 rows
        // would leave 120.
        QVERIFY(storage.sql(QStringLiteral("select count(*) as n from stored_values"), {}, &rows));
        QCOMPARE(rows.first().toMap().value(QStringLiteral("n")).toInt() % itemsPerBatch, 0);
    }
};

QTEST_MAIN(TestStorageCrash)
#include "tst_storagecrash.moc"
