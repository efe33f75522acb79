// The byte range of a request's Range header, read as the web engine reads
// it, and the bytes it covers of an entry.

#include "content/ByteRange.h"

#include <QtTest>

// Takes each header through two steps: parsing, which needs no entry size, and resolving the
// parsed range against a size to get the first and last byte, both inclusive. The table keeps two
// failures apart: a header that is no usable range at all, and a valid range that covers no byte
// of the entry.
class TestByteRange : public QObject
{
    Q_OBJECT

private slots:
    void coversTheBytesItNames_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("isRange");     // a range at all
        QTest::addColumn<bool>("covers");      // some bytes of the entry
        QTest::addColumn<qint64>("from");
        QTest::addColumn<qint64>("to");

        // Qt Test matches column types exactly, hence the LL suffixes for qint64 and the explicit
        // QByteArray; a plain literal would arrive as a QString.
        QTest::newRow("inside") << QByteArray("bytes=100-199") << 3000LL << true << true << 100LL << 199LL;
        QTest::newRow("open-ended") << QByteArray("bytes=1000-") << 3000LL << true << true << 1000LL << 2999LL;
        QTest::newRow("from the start") << QByteArray("bytes=0-") << 3000LL << true << true << 0LL << 2999LL;
        QTest::newRow("one byte") << QByteArray("bytes=0-0") << 3000LL << true << true << 0LL << 0LL;
        QTest::newRow("the last byte") << QByteArray("bytes=2999-") << 3000LL << true << true << 2999LL << 2999LL;
        // The end is clamped to the last byte, size - 1 = 2999.
        QTest::newRow("ends past the end") << QByteArray("bytes=2990-5000") << 3000LL << true << true << 2990LL
                                           << 2999LL;
        // A suffix counts back from the end: 3000 - 10 = 2990. One longer than the entry starts at
        // 0 instead of going negative.
        QTest::newRow("suffix") << QByteArray("bytes=-10") << 3000LL << true << true << 2990LL << 2999LL;
        QTest::newRow("suffix longer than the entry") << QByteArray("bytes=-5000") << 3000LL << true << true << 0LL
                                                      << 2999LL;
        QTest::newRow("unit in capitals, blanks") << QByteArray(" Bytes = 100 - 199 ") << 3000LL << true << true
                                                  << 100LL << 199LL;
        QTest::newRow("empty items around") << QByteArray("bytes=, 100-199 ,") << 3000LL << true << true << 100LL
                                            << 199LL;
        // Offsets run from 0 to 2999, so 3000 is already outside: still a range, but covering
        // nothing. The zeros for from and to are fillers that the test never compares.
        QTest::newRow("starts at the end") << QByteArray("bytes=3000-") << 3000LL << true << false << 0LL << 0LL;
        QTest::newRow("starts past the end") << QByteArray("bytes=99999999-") << 3000LL << true << false << 0LL
                                             << 0LL;
        QTest::newRow("of an empty entry") << QByteArray("bytes=0-") << 0LL << true << false << 0LL << 0LL;
        QTest::newRow("suffix of an empty entry") << QByteArray("bytes=-1") << 0LL << true << false << 0LL << 0LL;
        // Among the refused are a zero-length suffix, a reversed range, two ranges in one header,
        // signs, hexadecimal, and a number too large for qint64.
        for (const char* notARange : {"", "bytes", "bytes=", "bytes=-", "bytes=-0", "bytes=200-100", "bytes=0-9,20-29",
                                      "items=0-9", "bytes=abc", "bytes=1-2-3", "bytes=+1-2", "bytes=0x10-",
                                      "bytes=99999999999999999999-", "bytes 0-9"})
            QTest::addRow("not a range: \"%s\"", notARange)
                << QByteArray(notARange) << 3000LL << false << false << 0LL << 0LL;
    }

    void coversTheBytesItNames()
    {
        QFETCH(QByteArray, header);
        QFETCH(qint64, size);
        QFETCH(bool, isRange);
        QFETCH(bool, covers);
        QFETCH(qint64, from);
        QFETCH(qint64, to);

        const std::optional<ByteRange> range = ByteRange::parse(header);
        QCOMPARE(range.has_value(), isRange);
        if (!range)
            return;
        // Start values that no row expects, so a resolve() that reports success without setting
        // both outputs fails the comparisons below.
        qint64 first = -7;
        qint64 last = -7;
        QCOMPARE(range->resolve(size, &first, &last), covers);
        if (!covers)
            return;
        QCOMPARE(first, from);
        QCOMPARE(last, to);
    }
};

QTEST_GUILESS_MAIN(TestByteRange)
#include "tst_byterange.moc"
