// The block-buffered file device under the zip reader: every read, at any
// position and of any size, gives the file's own bytes.

#include "content/BlockReadDevice.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

class TestBlockReadDevice : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QByteArray m_content;
    QString m_path;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QRandomGenerator random(7);
        m_content.resize(3 * BlockReadDevice::blockSize + 123);
        for (char& c : m_content)
            c = static_cast<char>(random.bounded(256));
        m_path = m_dir.filePath(QStringLiteral("file.bin"));
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(m_content);
    }

    void reads_data()
    {
        QTest::addColumn<qint64>("position");
        QTest::addColumn<qint64>("length");
        const qint64 block = BlockReadDevice::blockSize;
        QTest::newRow("start, a few bytes") << qint64(0) << qint64(4);
        QTest::newRow("across a block boundary") << block - 3 << qint64(10);
        QTest::newRow("exactly one block, aligned") << block << block;
        QTest::newRow("more than a block, unaligned") << qint64(17) << block + 100;
        QTest::newRow("last bytes") << qint64(m_content.size() - 5) << qint64(5);
        QTest::newRow("beyond the end") << qint64(m_content.size() - 5) << qint64(50);
        QTest::newRow("at the end") << qint64(m_content.size()) << qint64(10);
        QTest::newRow("whole file") << qint64(0) << qint64(m_content.size());
    }

    void reads()
    {
        QFETCH(qint64, position);
        QFETCH(qint64, length);
        BlockReadDevice device(m_path);
        QVERIFY(device.open(QIODevice::ReadOnly));
        QCOMPARE(device.size(), qint64(m_content.size()));
        QVERIFY(device.seek(position));
        QCOMPARE(device.read(length), m_content.mid(int(position), int(length)));
    }

    void randomReadsMatchTheFile()
    {
        BlockReadDevice device(m_path);
        QVERIFY(device.open(QIODevice::ReadOnly));
        QRandomGenerator random(11);
        for (int i = 0; i < 2000; ++i) {
            const qint64 position = random.bounded(m_content.size());
            const qint64 length = random.bounded(2) ? random.bounded(64) : random.bounded(int(3 * BlockReadDevice::blockSize));
            QVERIFY(device.seek(position));
            const QByteArray expected = m_content.mid(int(position), int(length));
            QCOMPARE(device.read(length), expected);
            QCOMPARE(device.pos(), position + expected.size());
        }
    }

    void refusesWriting()
    {
        BlockReadDevice device(m_path);
        QVERIFY(!device.open(QIODevice::ReadWrite));
        BlockReadDevice missing(m_dir.filePath(QStringLiteral("missing.bin")));
        QVERIFY(!missing.open(QIODevice::ReadOnly));
    }
};

QTEST_MAIN(TestBlockReadDevice)
#include "tst_blockreaddevice.moc"
