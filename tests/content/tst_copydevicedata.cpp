// The block copy between devices and the archive exceptions.

#include "content/ArchiveException.h"
#include "content/copyDeviceData.h"

#include <QBuffer>
#include <QtTest>

#include <memory>
#include <typeinfo>

namespace {

// A buffer that counts the reads and writes that reach it, can fail reading
// after a number of bytes, and can take at most a few bytes per write.
class CountingBuffer : public QBuffer
{
public:
    int reads = 0;          // reads that returned data
    int writes = 0;
    // Position at which reads start to fail; -1 turns the failure off, and the class then reads
    // like a plain QBuffer.
    qint64 failReadAfter = -1;
    qint64 maxWrite = -1;

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (failReadAfter >= 0 && pos() >= failReadAfter)
            return -1;
        // Cuts a read that would cross the limit so that it ends there. With a limit of 3000, a
        // request for 5000 bytes at position 0 gets 3000, and the next one fails above.
        if (failReadAfter >= 0)
            maxSize = qMin(maxSize, failReadAfter - pos());
        const qint64 read = QBuffer::readData(data, maxSize);
        // The read that finds the end returns 0 and is not counted, so the count equals the number
        // of blocks that held data.
        if (read > 0)
            ++reads;
        return read;
    }

    qint64 writeData(const char* data, qint64 size) override
    {
        ++writes;
        return QBuffer::writeData(data, maxWrite >= 0 ? qMin(size, maxWrite) : size);
    }
};

// The term i / 251 breaks the 256-byte cycle that i * 7 alone would have: byte 0 is 0, but byte
// 256 is 1. A lost or swapped block therefore shows up when the copies are compared.
QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

constexpr qint64 MiB = 1048576;

} // namespace

class TestCopyDeviceData : public QObject
{
    Q_OBJECT

private slots:
    void copiesInBlocks_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("blocks");
        QTest::newRow("empty") << 0 << 0;
        QTest::newRow("one byte") << 1 << 1;
        QTest::newRow("exactly one block") << int(MiB) << 1;
        // 2621440 bytes make two full blocks and one of 524288, so three reads and three writes.
        QTest::newRow("two and a half blocks") << int(2.5 * MiB) << 3;
    }

    void copiesInBlocks()
    {
        QFETCH(int, size);
        QFETCH(int, blocks);
        const QByteArray data = pattern(size);
        CountingBuffer source;
        source.setData(data);
        QVERIFY(source.open(QIODevice::ReadOnly));
        CountingBuffer target;
        QVERIFY(target.open(QIODevice::WriteOnly));
        QCOMPARE(copyDeviceData(&source, &target, MiB), qint64(size));
        QCOMPARE(source.reads, blocks);
        QCOMPARE(target.writes, blocks);
        QCOMPARE(target.data(), data);
    }

    // With nothing left to read, the copy returns 0 and leaves the target as it was. A copy that
    // rewound its source would put 100 bytes over "kept".
    void sourceAtItsEnd()
    {
        QBuffer source;
        source.setData(pattern(100));
        QVERIFY(source.open(QIODevice::ReadOnly));
        QVERIFY(source.seek(100));
        QBuffer target;
        target.setData("kept");
        QVERIFY(target.open(QIODevice::ReadWrite));
        QCOMPARE(copyDeviceData(&source, &target, MiB), qint64(0));
        QCOMPARE(target.data(), QByteArray("kept"));
    }

    void copiesFromTheCurrentPosition()
    {
        QBuffer source;
        source.setData("0123456789");
        QVERIFY(source.open(QIODevice::ReadOnly));
        QVERIFY(source.seek(4));
        QBuffer target;
        QVERIFY(target.open(QIODevice::WriteOnly));
        // Six bytes are left after position 4. The result is the number of bytes copied, here two
        // blocks of 3, not the size of the source.
        QCOMPARE(copyDeviceData(&source, &target, 3), qint64(6));
        QCOMPARE(target.data(), QByteArray("456789"));
    }

    void targetNotWritableThrows()
    {
        QBuffer source;
        source.setData(pattern(10));
        QVERIFY(source.open(QIODevice::ReadOnly));
        QBuffer target;
        QVERIFY(target.open(QIODevice::ReadOnly));
        try {
            copyDeviceData(&source, &target, MiB);
            QFAIL("no exception for a target that takes no data");
        } catch (const ArchiveException& e) {
            QCOMPARE(e.code(), -100);
            QCOMPARE(e.message(), QStringLiteral("QFS cannot write into target device"));
        }
    }

    void emptySourceToUnwritableTargetIsNoError()
    {
        QBuffer source;
        QVERIFY(source.open(QIODevice::ReadOnly));
        QBuffer target;
        QVERIFY(target.open(QIODevice::ReadOnly));
        // The target refuses data just as in the test above, but the error depends on a write that
        // fails, and an empty source leads to none.
        QCOMPARE(copyDeviceData(&source, &target, MiB), qint64(0));
    }

    void failingSourceEndsQuietly()
    {
        CountingBuffer source;
        source.setData(pattern(5000));
        source.failReadAfter = 3000;
        QVERIFY(source.open(QIODevice::ReadOnly));
        QBuffer target;
        QVERIFY(target.open(QIODevice::WriteOnly));
        // Three blocks of 1000 arrive before the read fails. The copy does not throw; a caller
        // learns of the failure only by comparing the returned count with the size it expected.
        QCOMPARE(copyDeviceData(&source, &target, 1000), qint64(3000));
        QCOMPARE(target.data(), pattern(5000).left(3000));
    }

    void shortWritesLoseNothing()
    {
        // A target that takes fewer bytes than offered gets the rest of the
        // block in further writes instead of losing it.
        const QByteArray data = pattern(10000);
        QBuffer source;
        source.setData(data);
        QVERIFY(source.open(QIODevice::ReadOnly));
        CountingBuffer target;
        // A full block of 4096 takes six writes, five of 700 and one of 596; the last block of
        // 1808 takes three.
        target.maxWrite = 700;
        QVERIFY(target.open(QIODevice::WriteOnly));
        QCOMPARE(copyDeviceData(&source, &target, 4096), qint64(data.size()));
        QCOMPARE(target.data(), data);
    }

    void exceptionCopies()
    {
        const ArchiveException original(-101, QStringLiteral("File 'x' cannot be read"));
        std::unique_ptr<CustomBaseException> clone(original.clone());
        const CustomBaseException& cloned = *clone;
        // typeid gives the type of the object behind the reference. The clone is a plain
        // CustomBaseException, so the derived type is lost while code and message are kept.
        QVERIFY(typeid(cloned) == typeid(CustomBaseException));
        QCOMPARE(clone->code(), -101);
        QCOMPARE(clone->message(), QStringLiteral("File 'x' cannot be read"));

        try {
            original.raise();
            QFAIL("raise did not throw");
        } catch (const ArchiveException&) {
            // This handler has to stand before the one for the base class, which would otherwise
            // catch both types and hide the difference.
            QFAIL("raise threw the derived class");
        } catch (const CustomBaseException& e) {
            QCOMPARE(e.code(), -101);
            QCOMPARE(e.message(), original.message());
        }

        const ArchiveException copy(original);
        QCOMPARE(copy.code(), original.code());
        QCOMPARE(copy.message(), original.message());
    }
};

QTEST_MAIN(TestCopyDeviceData)
#include "tst_copydevicedata.moc"
