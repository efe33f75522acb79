// The windowed read device of the unzip thread: every read, at any position
// and of any length, gives the file's own bytes.

#include "bridge/plugins/ArchiveReadDevice.h"

#include <QRandomGenerator>
#include <QTemporaryFile>
#include <QtTest>

class TestArchiveReadDevice : public QObject
{
    Q_OBJECT

private slots:
    void readsGiveTheFilesBytes_data();
    void readsGiveTheFilesBytes();
    void writingAndMissingFilesAreRefused();
};

void TestArchiveReadDevice::readsGiveTheFilesBytes_data()
{
    QTest::addColumn<int>("fileSize");
    const int window = int(ArchiveReadDevice::windowSize);
    QTest::newRow("empty") << 0;
    QTest::newRow("smaller than a window") << 1000;
    QTest::newRow("exactly one window") << window;
    QTest::newRow("more windows than are kept") << window * (ArchiveReadDevice::windowCount + 3) + 17;
}

void TestArchiveReadDevice::readsGiveTheFilesBytes()
{
    QFETCH(int, fileSize);
    QByteArray bytes(fileSize, Qt::Uninitialized);
    QRandomGenerator random(fileSize + 1);
    for (char& c : bytes)
        c = char(random.bounded(256));
    QTemporaryFile file;
    QVERIFY(file.open());
    QCOMPARE(file.write(bytes), qint64(fileSize));
    file.close();

    ArchiveReadDevice device(file.fileName());
    QVERIFY(device.open(QIODevice::ReadOnly));
    QCOMPARE(device.size(), qint64(fileSize));

    // Reads of every kind of length at random places, the window's edges and
    // the file's end among them, in an order that evicts windows.
    const qint64 window = ArchiveReadDevice::windowSize;
    QList<QPair<qint64, qint64>> reads{{0, 10}, {window - 3, 6}, {window - 1, window + 2}, {fileSize - 5, 10},
                                       {fileSize, 4}, {0, fileSize + 10}, {3 * window + 1, 2 * window}};
    for (int i = 0; i < 300; ++i)
        reads.append({random.bounded(fileSize + 1), random.bounded(i % 10 == 0 ? 3 * int(window) : 600)});
    for (const auto& r : reads) {
        const qint64 at = qBound<qint64>(0, r.first, fileSize);
        QVERIFY(device.seek(at));
        const QByteArray got = device.read(r.second);
        QCOMPARE(got, bytes.mid(int(at), int(r.second)));
        QCOMPARE(device.pos(), at + got.size());
    }

    // Sequential reads in small pieces, as the zip library makes them.
    QVERIFY(device.seek(0));
    QByteArray whole;
    while (!device.atEnd())
        whole += device.read(4093);
    QCOMPARE(whole, bytes);
}

void TestArchiveReadDevice::writingAndMissingFilesAreRefused()
{
    QTemporaryFile file;
    QVERIFY(file.open());
    ArchiveReadDevice device(file.fileName());
    QVERIFY(!device.open(QIODevice::ReadWrite));
    QVERIFY(!device.open(QIODevice::WriteOnly));
    ArchiveReadDevice missing(file.fileName() + "-missing");
    QVERIFY(!missing.open(QIODevice::ReadOnly));
}

QTEST_MAIN(TestArchiveReadDevice)
#include "tst_archivereaddevice.moc"
