// The device that reads an archive entry ahead on the content pool: the same
// bytes as its source in any read pattern, the source's failure passed on,
// and the source released at its end or when the reader lets go.

#include "content/ReadAheadDevice.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

namespace {

QByteArray randomBytes(qint64 size)
{
    QRandomGenerator random(static_cast<quint32>(size) + 7);
    QByteArray bytes(static_cast<int>(size), Qt::Uninitialized);
    for (char& c : bytes)
        c = static_cast<char>(random.bounded(256));
    return bytes;
}

// Set when a source is destroyed. The worker may destroy a source after the
// device and the test that made it are gone, so the flag is shared.
using Flag = std::shared_ptr<std::atomic<bool>>;

Flag newFlag()
{
    return std::make_shared<std::atomic<bool>>(false);
}

// A sequential source that gives `bytes` in small pieces, then fails or ends,
// and tells when it is destroyed.
class Source : public QIODevice
{
public:
    Source(QByteArray bytes, bool failAtEnd, Flag destroyed)
        : m_bytes(std::move(bytes)), m_failAtEnd(failAtEnd), m_destroyed(std::move(destroyed))
    {
        open(QIODevice::ReadOnly);
    }
    ~Source() override { m_destroyed->store(true); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 n = qMin<qint64>(qMin<qint64>(maxSize, 5000), m_bytes.size() - m_at);
        if (n == 0) {
            if (m_failAtEnd) {
                setErrorString(QStringLiteral("checksum mismatch"));
                return -1;
            }
            return 0;
        }
        memcpy(data, m_bytes.constData() + m_at, static_cast<size_t>(n));
        m_at += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qint64 m_at = 0;
    bool m_failAtEnd;
    Flag m_destroyed;
};

// What a GatedSource waits for and tells, shared with the test.
struct Gate
{
    QSemaphore permits;
    std::atomic<int> reads{0};
    std::atomic<bool> destroyed{false};
};

// A sequential source of `size` zero bytes whose every read waits for a
// permit, and counts itself.
class GatedSource : public QIODevice
{
public:
    GatedSource(qint64 size, std::shared_ptr<Gate> gate) : m_left(size), m_gate(std::move(gate))
    {
        open(QIODevice::ReadOnly);
    }
    ~GatedSource() override { m_gate->destroyed.store(true); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        m_gate->permits.acquire();
        const qint64 n = qMin(maxSize, m_left);
        memset(data, 0, static_cast<size_t>(n));
        m_left -= n;
        m_gate->reads.fetch_add(1);
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 m_left;
    std::shared_ptr<Gate> m_gate;
};

// Reads to the end in pieces of `piece` bytes; `*failed` when a read fails.
QByteArray readAll(QIODevice& device, qint64 piece, bool* failed)
{
    QByteArray all;
    QByteArray buffer(static_cast<int>(piece), Qt::Uninitialized);
    *failed = false;
    for (;;) {
        const qint64 n = device.read(buffer.data(), piece);
        if (n < 0) {
            *failed = true;
            break;
        }
        if (n == 0 && device.atEnd())
            break;
        all.append(buffer.constData(), static_cast<int>(n));
    }
    return all;
}

} // namespace

class TestReadAheadDevice : public QObject
{
    Q_OBJECT

private slots:
    void givesTheSourceBytes_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("piece");
        QTest::addColumn<bool>("failAtEnd");
        const qint64 block = ReadAheadDevice::blockSize;
        for (const qint64 size : {qint64(0), qint64(1), block - 1, block, block + 1, 5 * block + 7}) {
            for (const qint64 piece : {qint64(1000), qint64(32768), 4 * block}) {
                for (const bool fail : {false, true}) {
                    QTest::addRow("%lld bytes, read %lld at a time%s", size, piece, fail ? ", then a failure" : "")
                        << size << piece << fail;
                }
            }
        }
    }

    void givesTheSourceBytes()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, piece);
        QFETCH(bool, failAtEnd);
        const QByteArray bytes = randomBytes(size);
        const Flag destroyed = newFlag();
        ReadAheadDevice device(std::make_unique<Source>(bytes, failAtEnd, destroyed), size);
        QCOMPARE(device.size(), size);
        bool failed = false;
        QByteArray read;
        // Read on another thread, as the web engine reads replies.
        std::thread reader([&] { read = readAll(device, piece, &failed); });
        reader.join();
        QCOMPARE(read.size(), bytes.size());
        QVERIFY(read == bytes);
        QCOMPARE(failed, failAtEnd);
        if (failAtEnd)
            QCOMPARE(device.errorString(), QStringLiteral("checksum mismatch"));
        // A failed source never reads as a clean end.
        QCOMPARE(device.atEnd(), !failAtEnd);
        // Read to its end, the source (and its archive handle) is let go
        // while the device still lives.
        QTRY_VERIFY_WITH_TIMEOUT(destroyed->load(), 30000);
    }

    void letsTheSourceGoWhenDeletedHalfRead()
    {
        const Flag destroyed = newFlag();
        const QByteArray bytes = randomBytes(20 * ReadAheadDevice::blockSize);
        auto device = std::make_unique<ReadAheadDevice>(std::make_unique<Source>(bytes, false, destroyed),
                                                        bytes.size());
        char buffer[100];
        QCOMPARE(device->read(buffer, sizeof buffer), qint64(sizeof buffer));
        QVERIFY(memcmp(buffer, bytes.constData(), sizeof buffer) == 0);
        // Never more than the blocks ahead are held.
        QVERIFY(device->bytesAvailable() <= ReadAheadDevice::maxBlocks * ReadAheadDevice::blockSize);
        device.reset();
        QTRY_VERIFY_WITH_TIMEOUT(destroyed->load(), 30000);
    }

    // A device that begins at an offset of its source, as a reply to a byte
    // range does, then seeks forwards, as the web engine does to a range's
    // first byte.
    void startsAtAnOffsetAndSeeksForwards_data()
    {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("forwards");
        QTest::addColumn<bool>("sequentialSource");
        const qint64 block = ReadAheadDevice::blockSize;
        const qint64 size = 5 * block + 7;
        for (const bool sequential : {true, false}) {
            for (const qint64 start : {qint64(0), qint64(1), block - 1, block, 3 * block + 5, size - 1, size}) {
                for (const qint64 forwards : {qint64(0), qint64(1), block + 3}) {
                    if (start + forwards > size)
                        continue;
                    QTest::addRow("%s source, from %lld, then %lld further", sequential ? "sequential" : "seekable",
                                  start, forwards)
                        << start << forwards << sequential;
                }
            }
        }
    }

    void startsAtAnOffsetAndSeeksForwards()
    {
        QFETCH(qint64, start);
        QFETCH(qint64, forwards);
        QFETCH(bool, sequentialSource);
        const QByteArray bytes = randomBytes(5 * ReadAheadDevice::blockSize + 7);
        const Flag destroyed = newFlag();
        std::unique_ptr<QIODevice> source;
        if (sequentialSource) {
            source = std::make_unique<Source>(bytes, false, destroyed);
        } else {
            auto buffer = std::make_unique<QBuffer>();
            buffer->setData(bytes);
            buffer->open(QIODevice::ReadOnly);
            source = std::move(buffer);
        }
        ReadAheadDevice device(std::move(source), bytes.size(), start);
        QVERIFY(!device.isSequential());
        QCOMPARE(device.size(), qint64(bytes.size()));
        QCOMPARE(device.pos(), start);
        QVERIFY(device.seek(start));
        QVERIFY(device.seek(start + forwards));
        QCOMPARE(device.pos(), start + forwards);
        if (start + forwards > 0)
            QVERIFY(!device.seek(start + forwards - 1));   // never backwards
        bool failed = false;
        const QByteArray read = readAll(device, 32768, &failed);
        QVERIFY(!failed);
        QCOMPARE(read.size(), bytes.size() - int(start + forwards));
        QVERIFY(read == bytes.mid(int(start + forwards)));
        QVERIFY(device.atEnd());
    }

    // Deleted while the worker passes over the bytes before a far start, the
    // device lets the worker stop there instead of reading on to the start.
    void deletedWhileGoingToItsStartStopsTheWorker()
    {
        const qint64 blocks = 1000;
        const qint64 size = blocks * ReadAheadDevice::blockSize;
        const auto gate = std::make_shared<Gate>();
        auto device = std::make_unique<ReadAheadDevice>(std::make_unique<GatedSource>(size, gate), size,
                                                        size - ReadAheadDevice::blockSize);
        gate->permits.release(1);
        QTRY_COMPARE_WITH_TIMEOUT(gate->reads.load(), 1, 30000);
        std::atomic<bool> deleting{false};
        std::thread deleter([&] {
            deleting.store(true);
            device.reset();
        });
        while (!deleting.load())
            QThread::yieldCurrentThread();
        // One read at a time, each waited for: the worker looks for the
        // deletion between reads, so it stops a read or two after it instead
        // of reading the ~1000 blocks to the start.
        while (!gate->destroyed.load()) {
            const int before = gate->reads.load();
            gate->permits.release(1);
            while (gate->reads.load() == before && !gate->destroyed.load())
                QThread::msleep(1);
        }
        deleter.join();
        QVERIFY2(gate->reads.load() < blocks / 2, qPrintable(QString::number(gate->reads.load())));
    }

    void sourceShorterThanTheStartFails()
    {
        const Flag destroyed = newFlag();
        const QByteArray bytes = randomBytes(1000);
        ReadAheadDevice device(std::make_unique<Source>(bytes, false, destroyed), 5000, 2000);
        char c = 0;
        QCOMPARE(device.read(&c, 1), qint64(-1));
        QVERIFY(!device.atEnd());
    }

    void unreadableSourceFails()
    {
        auto closed = std::make_unique<QBuffer>();
        ReadAheadDevice device(std::move(closed), 10);
        char c = 0;
        QCOMPARE(device.read(&c, 1), qint64(-1));
        QVERIFY(!device.atEnd());
    }
};

QTEST_GUILESS_MAIN(TestReadAheadDevice)
#include "tst_readaheaddevice.moc"
