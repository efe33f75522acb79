/*
 * Checks the stored form that SimpleCrypt writes and reads: a version byte, a flags byte, then a
 * payload of lead byte, optional check field and data, enciphered by a chained XOR with the key.
 * The helpers at the top build and open that form without the class, so the tests can take written
 * bytes apart and also give the reader bytes that the writer would not produce. A message handler
 * stays installed for the whole run and counts the wrong-version warning. QtTest calls init()
 * before each test and each data row, so every count starts from zero. The pinned texts at the end
 * hold the format itself still.
 */
#include "bridge/plugins/SimpleCrypt.h"
#include "bridge/plugins/StoredValue.h"
#include "StorageSettings.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QtConcurrent>
#include <QtTest>

namespace {

// All eight bytes differ, so a mistake in their order shows. The lowest byte, 0xEF, is used first
// and 0x01 eighth, after which the key repeats.
constexpr quint64 testKey = Q_UINT64_C(0x0123456789ABCDEF);

// The value bound of the tests that lower it.
constexpr int bound = 4096;

// An independent encipherment of a payload, for building stored values by hand.
QByteArray encipher(const QByteArray &payload, quint64 key)
{
    QByteArray out = payload;
    char last = 0;
    for (int p = 0; p < out.size(); ++p) {
        // Each byte is mixed with its key byte and with the enciphered byte before it. With
        // testKey and lead byte 0x5C the payload 5C 00 00 becomes 5C^EF = B3, then 00^CD^B3 = 7E,
        // then 00^AB^7E = D5.
        out[p] = char(out.at(p) ^ char((key >> (8 * (p % 8))) & 0xFF) ^ last);
        last = out.at(p);
    }
    return out;
}

QByteArray decipher(const QByteArray &payload, quint64 key)
{
    QByteArray out = payload;
    char last = 0;
    for (int p = 0; p < out.size(); ++p) {
        const char stored = payload.at(p);
        out[p] = char(stored ^ char((key >> (8 * (p % 8))) & 0xFF) ^ last);
        // The chain runs over the enciphered bytes, not the plain ones. A changed stored byte
        // therefore spoils its own position and the next, and nothing after that.
        last = stored;
    }
    return out;
}

QByteArray checksumBytes(const QByteArray &data)
{
    // The sum is stored high byte first, so 0x1234 becomes 12 34. Over no data it is 0, which
    // gives the empty value two zero bytes.
    const quint16 sum = qChecksum(data.constData(), uint(data.size()));
    return QByteArray(1, char(sum >> 8)) + char(sum & 0xFF);
}

// Stored bytes: version, flags, then the enciphered payload.
QByteArray stored(quint8 flags, const QByteArray &payloadAfterLead, quint64 key = testKey)
{
    // The flags are written as given and not compared with the payload. The caller puts the check
    // field that they announce ahead of the data, or a wrong one to test its refusal.
    return QByteArray(1, 0x03) + char(flags)
        + encipher(QByteArray(1, char(StorageSettings::valueLeadByte)) + payloadAfterLead, key);
}

// The process's peak virtual memory size (VmPeak), in bytes.
qint64 peakAddressSpace()
{
    // This file exists on Linux. Elsewhere the result is -1, and the test that uses it fails at
    // its first check instead of passing without a measurement.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The label is 7 characters long and the figure is in kB: "VmPeak:    2048 kB" gives 2048
        // * 1024 = 2097152.
        if (line.startsWith("VmPeak:"))
            return line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

int warnings = 0;
QtMessageHandler previousHandler = nullptr;

void countingHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The text must match the class's warning to the letter. If the wording changes there, the
    // count stays at 0 and wrongVersionWarnsOnce fails.
    if (type == QtWarningMsg && message == QLatin1String("Invalid version or not a cyphertext."))
        ++warnings;
    // Passing the message on keeps QtTest's own handler at work, which QTest::ignoreMessage in
    // readingByHand depends on.
    previousHandler(type, context, message);
}

// The pinned texts hold for these values only: the lead byte enters each of them, and the two key
// words enter the last one.
bool usesDefaultSettings()
{
    return StorageSettings::valueCipherKeyHigh == 0x5A3C9E17u
        && StorageSettings::valueCipherKeyLow == 0xB4D2680Fu
        && StorageSettings::valueLeadByte == 0x5C;
}

} // namespace

class TestSimpleCrypt : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { previousHandler = qInstallMessageHandler(countingHandler); }
    void cleanupTestCase() { qInstallMessageHandler(previousHandler); }
    void init() { warnings = 0; }

    void emptyText()
    {
        const SimpleCrypt crypt(testKey);
        const QString text = crypt.encryptToString(QString());
        // Version, flags, lead byte and two checksum bytes make 5 bytes. Base64 turns the first
        // three into 4 characters and the other two into 3 characters and one '='.
        QCOMPARE(text.size(), 8);
        QVERIFY(text.endsWith(QLatin1Char('=')));
        QVERIFY(!text.endsWith(QLatin1String("==")));
        const QByteArray bytes = QByteArray::fromBase64(text.toLatin1());
        QCOMPARE(bytes.size(), 5);
        QCOMPARE(bytes.at(0), char(0x03));
        // In the flags 0x02 stands for a checksum and 0x01 for compressed data, so an empty value
        // is stored uncompressed but still checked.
        QCOMPARE(bytes.at(1), char(0x02));
        QCOMPARE(decipher(bytes.mid(2), testKey),
                 QByteArray(1, char(StorageSettings::valueLeadByte)) + QByteArray(2, '\0'));
        const QString back = crypt.decryptToString(text);
        // An empty text must come back empty but not null.
        QVERIFY(!back.isNull());
        QVERIFY(back.isEmpty());
    }

    // One bound for the writer and the reader, lowered for the test: what is
    // stored comes back whole, and what could not come back is not stored.
    void writerAndReaderShareTheBound_data()
    {
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<bool>("stored");
        // A fixed seed gives the same bytes on every run, so a failure can be repeated.
        QRandomGenerator random(7);
        const auto randomBytes = [&random](int size) {
            QByteArray bytes(size, Qt::Uninitialized);
            for (char &b : bytes)
                b = char(random.bounded(256));
            return bytes;
        };
        QTest::newRow("compressible, one byte under") << QByteArray(bound - 1, 'a') << true;
        QTest::newRow("compressible, at the bound") << QByteArray(bound, 'a') << true;
        QTest::newRow("compressible, one byte over") << QByteArray(bound + 1, 'a') << false;
        // These 262144 letters compress to far less than the bound, so the refusal shows that the
        // plain size is what counts.
        QTest::newRow("compressible, far over") << QByteArray(bound * 64, 'a') << false;
        // Random bytes do not compress, so this value takes 4096 + 5 bytes when stored. It is
        // still accepted, as the header and check field do not count towards the bound.
        QTest::newRow("random, at the bound") << randomBytes(bound) << true;
        QTest::newRow("random, one byte over") << randomBytes(bound + 1) << false;
    }

    void writerAndReaderShareTheBound()
    {
        QFETCH(QByteArray, plain);
        QFETCH(bool, stored);
        const SimpleCrypt crypt(testKey, bound);
        const QByteArray cypher = crypt.encryptToByteArray(plain);
        // A null result is the writer's sign of refusal.
        QCOMPARE(!cypher.isNull(), stored);
        if (stored)
            QCOMPARE(crypt.decryptToByteArray(cypher), plain);
        // Texts count their UTF-8 bytes.
        const QString text = QString::fromLatin1(plain.constData(), plain.size());
        // Latin-1 characters from 0x80 up take two bytes in UTF-8. The 4096 random bytes, accepted
        // as bytes, thus make a text of about 6000 bytes, which is refused.
        QCOMPARE(!crypt.encryptToString(text).isNull(), text.toUtf8().size() <= bound);
        // A value that a cipher of a larger bound wrote is refused by the
        // reader of the smaller one, whole or not at all.
        const QByteArray wider = SimpleCrypt(testKey, bound * 128).encryptToByteArray(plain);
        QVERIFY(!wider.isNull());
        QCOMPARE(crypt.decryptToByteArray(wider), stored ? plain : QByteArray());
    }

    void compressionOnlyWhenShorter_data()
    {
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<int>("flags");
        QTest::newRow("20 equal letters, compressed") << QByteArray(20, 'a') << 0x03;
        // qCompress puts 4 length bytes in front, and zlib adds a 2-byte header and a 4-byte
        // checksum. That is 10 bytes before any data, so 10 letters can never become shorter.
        QTest::newRow("10 equal letters, plain") << QByteArray(10, 'a') << 0x02;
        QTest::newRow("short word, plain") << QByteArray("hello") << 0x02;
        QTest::newRow("long repetitive text, compressed") << QByteArray("abc").repeated(1000) << 0x03;
        QRandomGenerator random(99);
        const auto randomBytes = [&random](int size, int alphabet) {
            QByteArray bytes(size, Qt::Uninitialized);
            for (char &b : bytes)
                b = char(random.bounded(alphabet));
            return bytes;
        };
        QTest::newRow("1 KB of random bytes, plain") << randomBytes(1024, 256) << 0x02;
        // Sixteen letters need about 4 bits each, so 1024 bytes shrink to little more than half.
        QTest::newRow("1 KB from 16 letters, compressed") << randomBytes(1024, 16) << 0x03;
        QTest::newRow("64 KB from 40 letters, compressed") << randomBytes(65536, 40) << 0x03;
        QTest::newRow("1 MB from 4 letters, compressed") << randomBytes(1 << 20, 4) << 0x03;
    }
    void compressionOnlyWhenShorter()
    {
        QFETCH(QByteArray, plain);
        QFETCH(int, flags);
        const SimpleCrypt crypt(testKey);
        const QByteArray bytes = crypt.encryptToByteArray(plain);
        QCOMPARE(int(quint8(bytes.at(1))), flags);
        const QByteArray payload = decipher(bytes.mid(2), testKey);
        QCOMPARE(quint8(payload.at(0)), StorageSettings::valueLeadByte);
        // The data begin after the lead byte and the two checksum bytes. The checksum is taken
        // over the data as stored, that is after compression.
        QByteArray data = payload.mid(3);
        QCOMPARE(payload.mid(1, 2), checksumBytes(data));
        if (flags & 0x01) {
            // Byte equality ties the writer to level 9. Another level could still be read back but
            // might change the stored text.
            QCOMPARE(data, qCompress(plain, 9));
            QVERIFY(data.size() < plain.size());
        } else {
            QCOMPARE(data, plain);
        }
        QCOMPARE(crypt.decryptToByteArray(bytes), plain);
    }

    // Values are enciphered on several threads at once.
    void sameResultOnManyThreads()
    {
        // All threads share this one object, so enciphering and deciphering must not leave state
        // in it.
        const SimpleCrypt crypt(testKey);
        QStringList plain;
        // The texts run from one repetition to fifty, so both forms occur: "value 0 " has 8 bytes
        // and stays plain, while fifty times "value 49 " is compressed.
        for (int i = 0; i < 500; ++i)
            plain.append(QStringLiteral("value %1 ").arg(i).repeated(i % 50 + 1));
        QStringList serial;
        for (const QString &text : plain)
            serial.append(crypt.encryptToString(text));
        const std::function<QString(const QString &)> encrypt = [&crypt](const QString &text) {
            return crypt.encryptToString(text);
        };
        // blockingMapped keeps the order of its input, so the results can be compared with the
        // serial ones by position.
        QCOMPARE(QtConcurrent::blockingMapped<QStringList>(plain, encrypt), serial);
        const std::function<QString(const QString &)> decrypt = [&crypt](const QString &text) {
            return crypt.decryptToString(text);
        };
        QCOMPARE(QtConcurrent::blockingMapped<QStringList>(serial, decrypt), plain);
    }

    void sameTextSameStoredText()
    {
        const SimpleCrypt crypt(testKey);
        QCOMPARE(crypt.encryptToString(QStringLiteral("value")),
                 crypt.encryptToString(QStringLiteral("value")));
        // Adding 1 changes only the lowest key byte, from EF to F0. The chain carries that
        // difference through all eight payload bytes of this short value.
        QVERIFY(SimpleCrypt(testKey + 1).encryptToString(QStringLiteral("value"))
                != crypt.encryptToString(QStringLiteral("value")));
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("plain");
        QTest::newRow("ascii") << QStringLiteral("The quick brown fox");
        QTest::newRow("accents and CJK") << QStringLiteral("Grüße, 東京, naïve café");
        QTest::newRow("emoji") << QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x8F\xBB and \xE2\x9D\xA4");
        // The length is given because the text would otherwise end at the first NUL.
        QTest::newRow("NUL characters inside") << QString::fromUtf8("a\0b\0c", 5);
        QTest::newRow("json") << QStringLiteral("{\"a\":[1,2,3],\"b\":{\"c\":null}}");
        QTest::newRow("one megabyte") << QString(1 << 20, QLatin1Char('x'));
        QRandomGenerator random(4711);
        for (int n = 0; n < 8; ++n) {
            QString text;
            const int length = int(random.bounded(1, 3000));
            for (int i = 0; i < length; ++i) {
                // Characters from the whole BMP less the surrogates, which
                // have no UTF-8 form.
                ushort unit = ushort(random.bounded(1, 0xFFFE));
                // The shift moves the surrogates D800 to DFFF down to C800 to CFFF, which are
                // ordinary characters.
                if (unit >= 0xD800 && unit <= 0xDFFF)
                    unit = ushort(unit - 0x1000);
                text.append(QChar(unit));
            }
            QTest::newRow(qPrintable(QStringLiteral("random %1").arg(n))) << text;
        }
    }
    void roundTrip()
    {
        QFETCH(QString, plain);
        const SimpleCrypt crypt(testKey);
        const QString text = crypt.encryptToString(plain);
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9+/]+=*$")).match(text).hasMatch());
        QCOMPARE(crypt.decryptToString(text), plain);
        QCOMPARE(warnings, 0);
    }

    void readingByHand_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray data = "twenty bytes of data plus more";
        const QByteArray digest = QCryptographicHash::hash(data, QCryptographicHash::Sha1);
        const QByteArray twenty(20, 'Z');
        QTest::newRow("no integrity field") << stored(0x00, data) << data;
        // With both check bits set the checksum is used and no digest is expected, so the twenty
        // letters come back as part of the data.
        QTest::newRow("flags 0x06 checked by checksum only, 20 bytes count as data")
            << stored(0x06, checksumBytes(twenty + data) + twenty + data) << twenty + data;
        // The digest is right here, but it does not make up for the wrong checksum.
        QTest::newRow("flags 0x06 with a digest but a wrong checksum")
            << stored(0x06, QByteArray(2, '\0') + digest + data) << QByteArray();
        QTest::newRow("SHA-1 digest") << stored(0x04, digest + data) << data;
        QTest::newRow("SHA-1 digest wrong") << stored(0x04, digest + data + "!") << QByteArray();
        // A digest has 20 bytes, so 19 cannot be one. The row above shows that data changed after
        // hashing is refused too.
        QTest::newRow("SHA-1 digest too short") << stored(0x04, digest.left(19)) << QByteArray();
        QTest::newRow("checksum, lead byte and one more byte") << stored(0x02, "x") << QByteArray();
        QTest::newRow("checksum of nothing") << stored(0x02, QByteArray(2, '\0')) << QByteArray();
        QTest::newRow("other flag bits ignored") << stored(0xF2, checksumBytes(data) + data) << data;
        // This row is put together without stored(), which would write the configured lead byte in
        // place of "?".
        QTest::newRow("lead byte read unchecked")
            << QByteArray("\x03\x02", 2) + encipher("?" + checksumBytes(data) + data, testKey) << data;
        // The length field claims 20 bytes, but no zlib stream follows. The checksum is made to
        // fit, so only the decompression can fail.
        const QByteArray garbage = QByteArray("\0\0\0\x14", 4) + "garbage!";
        QTest::newRow("damaged compressed data")
            << stored(0x03, checksumBytes(garbage) + garbage) << QByteArray();
        QTest::newRow("too short") << QByteArray("\x03\x02", 2) << QByteArray();
        QTest::newRow("nothing") << QByteArray() << QByteArray();
    }
    void readingByHand()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, expected);
        // qUncompress reports damaged data with its own warning. ignoreMessage expects that
        // message, and the test fails if it does not come.
        if (QByteArray(QTest::currentDataTag()).startsWith("damaged"))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^qUncompress")));
        QCOMPARE(SimpleCrypt(testKey).decryptToByteArray(bytes), expected);
        QCOMPARE(warnings, 0);
    }

    void claimedSizeBeyondTheInputIsDamaged_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // mid(4) cuts off the length that qCompress wrote, leaving a sound zlib stream for claim()
        // to put another length before.
        const QByteArray stream = qCompress(QByteArray(5000, 'q'), 9).mid(4);
        auto claim = [](quint32 size) {
            return QByteArray(1, char(size >> 24)) + char(size >> 16) + char(size >> 8) + char(size);
        };
        // Twelve stored bytes, no integrity field: the compressed form claims
        // 1.9 GB.
        QTest::newRow("twelve bytes, unchecked") << stored(0x01, claim(0x71C71C71) + "\x78\xda\x03\x00\x00");
        const QByteArray bomb = claim(0x7FFFFFF0) + stream;
        QTest::newRow("valid checksum") << stored(0x03, checksumBytes(bomb) + bomb);
        // Deflate gives at most 258 bytes for 2 bits, which is 1032 bytes for one, so this claim
        // is one byte too many. The stream itself is intact, and its 5000 letters would come back
        // if the claim went unchecked.
        const QByteArray justBeyond = claim(quint32(stream.size()) * 1032 + 1) + stream;
        QTest::newRow("just beyond what deflate can give") << stored(0x01, justBeyond);
        // 300 MiB from 400000 bytes is a ratio of about 786, below 1032, so the ratio alone would
        // let this claim pass and the limit on the value's size has to stop it.
        const QByteArray beyondBound = claim(300u << 20) + QByteArray(400000, '\0');
        QTest::newRow("beyond the largest value") << stored(0x01, beyondBound);
    }
    void claimedSizeBeyondTheInputIsDamaged()
    {
        // Read as a damaged value, with nothing large set aside on the way
        // (the process's peak address space stays where it was).
        QFETCH(QByteArray, bytes);
        const qint64 peakBefore = peakAddressSpace();
        QVERIFY(peakBefore > 0);
        QCOMPARE(SimpleCrypt(testKey).decryptToByteArray(bytes), QByteArray());
        // The peak does not fall when memory is freed, so even a brief allocation shows. The 200
        // MiB allowed lie below the 300 MiB claim and the two near 2 GB; the claim just beyond
        // deflate's limit is small and is tested by its empty result.
        QVERIFY2(peakAddressSpace() - peakBefore < 200 * 1024 * 1024,
                 qPrintable(QStringLiteral("peak grew by %1 bytes").arg(peakAddressSpace() - peakBefore)));
        QCOMPARE(warnings, 0);
    }

    void mostCompressedValuesReadBack()
    {
        // Values that compress close to deflate's limit are not mistaken for
        // damaged ones.
        const SimpleCrypt crypt(testKey);
        // Five megabytes of zeros shrink to about 5 KB, close to the ratio of 1032 at which a
        // claim is refused. The single byte is stored plain.
        for (const int size : {1, 2000, 5 * 1024 * 1024}) {
            const QByteArray plain(size, '\0');
            QCOMPARE(crypt.decryptToByteArray(crypt.encryptToByteArray(plain)), plain);
        }
    }

    void wrongVersionWarnsOnce()
    {
        const SimpleCrypt crypt(testKey);
        QByteArray bytes = crypt.encryptToByteArray("some value");
        // The version byte lies outside the enciphered part, so it can be changed without touching
        // the payload.
        bytes[0] = 0x02;
        const QString text = crypt.decryptToString(QString::fromLatin1(bytes.toBase64()));
        // A refused text comes back empty and not null, just as a stored empty text does. Only the
        // warning tells the two apart here.
        QVERIFY(!text.isNull());
        QVERIFY(text.isEmpty());
        QCOMPARE(warnings, 1);
        QVERIFY(crypt.decryptToString(QStringLiteral("not a stored value at all")).isEmpty());
        QCOMPARE(warnings, 2);
    }

    void changedByteFailsChecksum()
    {
        const SimpleCrypt crypt(testKey);
        const QByteArray plain = "abcdefghij";
        const QByteArray bytes = crypt.encryptToByteArray(plain);
        QCOMPARE(int(bytes.at(1)), 0x02);
        const int changed = 2 + 3 + 4;   // the fifth data byte
        QByteArray damaged = bytes;
        // Bit 0x40 turns 'e' into '%', and through the chain the next letter, 'f', into '&', so
        // the data would read "abcd%&ghij".
        damaged[changed] = char(damaged.at(changed) ^ 0x40);

        // Only that byte and the one after it decipher differently.
        const QByteArray good = decipher(bytes.mid(2), testKey);
        const QByteArray bad = decipher(damaged.mid(2), testKey);
        // The payload starts after the 2 header bytes, so stored byte 9 is payload byte 7, and the
        // bytes that differ are 7 and 8.
        for (int p = 0; p < good.size(); ++p)
            QCOMPARE(good.at(p) != bad.at(p), p == changed - 2 || p == changed - 1);

        QVERIFY(crypt.decryptToByteArray(damaged).isEmpty());
        QVERIFY(crypt.decryptToString(QString::fromLatin1(damaged.toBase64())).isEmpty());
        // A failed checksum gives an empty value without the version warning.
        QCOMPARE(warnings, 0);
    }

    // Stored texts with characters outside the Base64 alphabet read as
    // QByteArray::fromBase64 reads them (and the bytes as every stored text).
    void base64ReadLikeQt()
    {
        const SimpleCrypt crypt(testKey);
        QRandomGenerator random(7);
        // Besides line breaks and padding in odd places, these include '-' and '_', which belong
        // to the URL form of Base64 and not to the standard one, and bytes above 0x7F.
        const QByteArray noise = "=\n\r\t -_.!*\x80\xC3\xA9\xFF";
        for (int n = 0; n < 300; ++n) {
            QByteArray plain(int(random.bounded(0, 200)), Qt::Uninitialized);
            for (char &b : plain)
                b = char(random.bounded(256));
            QByteArray text = crypt.encryptToByteArray(plain).toBase64();
            // Up to five characters are put in, and size() + 1 lets them land at the very end as
            // well.
            for (int k = int(random.bounded(0, 6)); k > 0; --k)
                text.insert(int(random.bounded(text.size() + 1)), noise.at(int(random.bounded(noise.size()))));
            const bool cut = n % 3 == 0;   // a cut text, whatever remains of it
            if (cut)
                text.truncate(int(random.bounded(text.size() + 1)));
            const QByteArray expected = crypt.decryptToByteArray(QByteArray::fromBase64(text));
            // A cut text may have lost data, so it only has to agree with Qt's decoding. An uncut
            // one must also give the plain bytes, since the inserted characters are skipped.
            if (!cut)
                QCOMPARE(expected, plain);
            const QString viaCrypt = crypt.decryptBase64ToString(text);
            // The random bytes are seldom valid UTF-8, so the expected side goes through the same
            // conversion to text before the comparison.
            QCOMPARE(viaCrypt, StoredValue::textFromBytes(expected));
        }
    }

    void base64NoiseIsSkipped()
    {
        const SimpleCrypt crypt(testKey);
        QString text = crypt.encryptToString(QStringLiteral("value"));
        text.insert(4, QStringLiteral("\n\t "));
        QCOMPARE(crypt.decryptToString(text), QStringLiteral("value"));
    }

    // The stored form must never change: databases written by earlier
    // installations hold these texts. They were computed by a separate
    // implementation of the format (CRC-16/X-25, zlib level 9 behind a 4-byte
    // big-endian length, chained XOR), not by this class.
    void pinnedFormat_data()
    {
        QTest::addColumn<quint64>("key");
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("storedText");
        QTest::newRow("test key, empty") << testKey << QString() << QStringLiteral("AwKzftU=");
        QTest::newRow("test key, word") << testKey << QStringLiteral("Quorin")
                                        << QStringLiteral("AwKz2FmBk7nogAE=");
        // The forty letters take 21 stored bytes, 5 before the data and 16 of compressed data,
        // where the plain form would take 45.
        QTest::newRow("test key, compressed") << testKey << QString(40, QLatin1Char('z'))
                                              << QStringLiteral("AwOz8poTdDE6Q3YQEbrTlrUyIvxG");
        // The high word is widened before the shift, since a 32-bit value cannot be shifted by 32.
        // The text has 7 bytes in UTF-8, which with the 5 in front make 12, or 16 Base64
        // characters without padding.
        QTest::newRow("installation key, umlauts")
            << ((quint64(StorageSettings::valueCipherKeyHigh) << 32) | StorageSettings::valueCipherKeyLow)
            << QStringLiteral("Grüße") << QStringLiteral("AwJTkalaP2Lie+vm");
    }
    void pinnedFormat()
    {
        if (!usesDefaultSettings())
            QSKIP("The pinned texts are those of the default installation settings");
        QFETCH(quint64, key);
        QFETCH(QString, plain);
        QFETCH(QString, storedText);
        const SimpleCrypt crypt(key);
        // Both directions are compared with the fixed text, as a round trip alone would still pass
        // if writer and reader changed together.
        QCOMPARE(crypt.encryptToString(plain), storedText);
        QCOMPARE(crypt.decryptToString(storedText), plain);
    }
};

QTEST_MAIN(TestSimpleCrypt)
#include "tst_simplecrypt.moc"
