// The block-buffered file device under the zip readers, in the shapes its
// users give it (one small block for the content archive, a few large ones
// for unpacking): every read, at any position and of any length, gives the
// file's own bytes.

#include "content/BlockReadDevice.h"

#include <QRandomGenerator>
#include <QTemporaryFile>
#include <QtTest>

class TestBlockReadDevice : public QObject
{
    Q_OBJECT

private slots:
    void readsGiveTheFilesBytes_data();
    void readsGiveTheFilesBytes();
    void writingAndMissingFilesAreRefused();
};

void TestBlockReadDevice::readsGiveTheFilesBytes_data()
{
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<int>("blockCount");
    QTest::addColumn<int>("fileSize");
    const struct
    {
        const char* name;
        int size;
        int count;
    } shapes[] = {{"one small block", int(BlockReadDevice::defaultBlockSize), 1}, {"four large blocks", 256 * 1024, 4}};
    for (const auto& shape : shapes) {
        const QByteArray name(shape.name);
        QTest::newRow(name + ", empty") << shape.size << shape.count << 0;
        QTest::newRow(name + ", smaller than a block") << shape.size << shape.count << 1000;
        QTest::newRow(name + ", exactly one block") << shape.size << shape.count << shape.size;
        QTest::newRow(name + ", more blocks than are kept") << shape.size << shape.count << shape.size * (shape.count + 3) + 17;
    }
}

void TestBlockReadDevice::readsGiveTheFilesBytes()
{
    QFETCH(int, blockSize);
    QFETCH(int, blockCount);
    QFETCH(int, fileSize);
    QByteArray bytes(fileSize, Qt::Uninitialized);
    QRandomGenerator random(quint32(fileSize + 1));
    for (char& c : bytes)
        c = char(random.bounded(256));
    QTemporaryFile file;
    QVERIFY(file.open());
    QCOMPARE(file.write(bytes), qint64(fileSize));
    file.close();

    BlockReadDevice device(file.fileName(), blockSize, blockCount);
    QVERIFY(device.open(QIODevice::ReadOnly));
    QCOMPARE(device.size(), qint64(fileSize));

    // Reads of every kind of length at random places, the blocks' edges and
    // the file's end among them, in an order that evicts blocks.
    const qint64 block = blockSize;
    QList<QPair<qint64, qint64>> reads{{0, 10}, {block - 3, 6}, {block - 1, block + 2}, {fileSize - 5, 10},
                                       {fileSize, 4}, {0, fileSize + 10}, {3 * block + 1, 2 * block}};
    for (int i = 0; i < 300; ++i)
        reads.append({random.bounded(fileSize + 1), random.bounded(i % 10 == 0 ? 3 * blockSize : 600)});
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

void TestBlockReadDevice::writingAndMissingFilesAreRefused()
{
    QTemporaryFile file;
    QVERIFY(file.open());
    BlockReadDevice device(file.fileName());
    QVERIFY(!device.open(QIODevice::ReadWrite));
    QVERIFY(!device.open(QIODevice::WriteOnly));
    BlockReadDevice missing(file.fileName() + "-missing");
    QVERIFY(!missing.open(QIODevice::ReadOnly));
}

QTEST_MAIN(TestBlockReadDevice)
#include "tst_blockreaddevice.moc"
