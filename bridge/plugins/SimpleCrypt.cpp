#include "bridge/plugins/SimpleCrypt.h"

#include "bridge/plugins/StoredValue.h"

#include "StorageSettings.h"

#include <QCryptographicHash>
#include <QtDebug>

#include <array>

#include <zlib.h>

namespace {

constexpr int checksumSize = 2;
constexpr int digestSize = 20;
constexpr int headerSize = 2;   // version and flags, never enciphered

// CRC-16/X-25 (ISO 3309), the same as qChecksum's default: reflected
// polynomial 0x1021, initial value 0xFFFF, result complemented. No bytes give
// 0x0000. Table-driven, several times faster than qChecksum.
constexpr std::array<quint16, 256> makeCrcTable()
{
    std::array<quint16, 256> table{};
    for (uint i = 0; i < 256; ++i) {
        uint crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
        table[i] = quint16(crc);
    }
    return table;
}
constexpr std::array<quint16, 256> crcTable = makeCrcTable();

quint16 checksumOf(const QByteArray &data)
{
    quint16 crc = 0xFFFF;
    const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
    for (int i = 0, n = data.size(); i < n; ++i)
        crc = quint16((crc >> 8) ^ crcTable[(crc ^ bytes[i]) & 0xFF]);
    return quint16(~crc);
}

// Base64 decoding as QByteArray::fromBase64 does it: every character of the
// standard alphabet adds 6 bits, a byte is written whenever 8 are together,
// and every other character (padding, line breaks, anything else) is skipped.
// Several times faster than fromBase64 on stored values.
constexpr std::array<qint8, 256> makeBase64Table()
{
    std::array<qint8, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[i] = -1;
    for (int i = 0; i < 26; ++i) {
        table['A' + i] = qint8(i);
        table['a' + i] = qint8(26 + i);
    }
    for (int i = 0; i < 10; ++i)
        table['0' + i] = qint8(52 + i);
    table['+'] = 62;
    table['/'] = 63;
    return table;
}
constexpr std::array<qint8, 256> base64Table = makeBase64Table();

QByteArray decodeBase64(const QByteArray &text)
{
    QByteArray out(text.size() * 3 / 4 + 1, Qt::Uninitialized);
    char *o = out.data();
    const auto *in = reinterpret_cast<const uchar *>(text.constData());
    uint buffer = 0;
    int bits = 0;
    for (int i = 0, n = text.size(); i < n; ++i) {
        const int d = base64Table[in[i]];
        if (d < 0)
            continue;
        buffer = (buffer << 6) | uint(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *o++ = char(buffer >> bits);
            buffer &= (1u << bits) - 1;
        }
    }
    out.truncate(int(o - out.constData()));
    return out;
}

// The same bytes as qCompress(data, 9): the length as 4 bytes, most significant
// first, then a zlib stream at level 9 with zlib's default window and memory.
// Each thread keeps one deflate state and resets it for every value, instead
// of setting up and clearing a new one of some 256 KB per value.
class Deflater
{
public:
    Deflater() { ready = deflateInit(&stream, 9) == Z_OK; }
    ~Deflater()
    {
        if (ready)
            deflateEnd(&stream);
    }
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;

    QByteArray compress(const QByteArray &data)
    {
        if (!ready || deflateReset(&stream) != Z_OK)
            return qCompress(data, 9);
        const uint size = uint(data.size());
        QByteArray out(int(4 + deflateBound(&stream, size)), Qt::Uninitialized);
        out[0] = char(size >> 24);
        out[1] = char(size >> 16);
        out[2] = char(size >> 8);
        out[3] = char(size);
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
        stream.avail_in = size;
        stream.next_out = reinterpret_cast<Bytef *>(out.data() + 4);
        stream.avail_out = uInt(out.size() - 4);
        if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
            return qCompress(data, 9);
        out.resize(int(4 + stream.total_out));
        return out;
    }

private:
    z_stream stream{};
    bool ready = false;
};

// Whether a compressed form can hold the size that its first 4 bytes claim.
// qUncompress sets aside room for the claimed size before it inflates, so a
// damaged or made-up value of a few bytes could claim gigabytes. Deflate
// expands at most 1032 to 1 (a 258-byte match in 2 bits); beyond that, or
// beyond the largest value the storage holds, the value is damaged.
bool claimedSizeFits(const char *compressed, int size, qint64 maxValueSize)
{
    constexpr qint64 maxExpansion = 1032;
    if (size < 4)
        return false;
    const auto *bytes = reinterpret_cast<const uchar *>(compressed);
    const qint64 claimed = qint64(quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 | quint32(bytes[2]) << 8 | bytes[3]);
    return claimed <= maxValueSize && claimed <= (size - 4) * maxExpansion;
}

QByteArray compressLevel9(const QByteArray &data)
{
    if (data.isEmpty())
        return QByteArray(4, '\0');   // what qCompress gives for no bytes
    thread_local Deflater deflater;
    return deflater.compress(data);
}

} // namespace

SimpleCrypt::SimpleCrypt(quint64 key, qint64 maxValueBytes)
    : keyParts(8, Qt::Uninitialized)
    , maxValueBytes(maxValueBytes)
{
    for (int i = 0; i < 8; ++i)
        keyParts[i] = char((key >> (8 * i)) & 0xFF);
}

QString SimpleCrypt::encryptToString(const QString &plain) const
{
    const QByteArray stored = encryptToBase64(plain);
    if (stored.isNull())
        return QString();
    return QString::fromLatin1(stored);
}

bool SimpleCrypt::takes(const QString &plain) const
{
    // UTF-8 takes at most three bytes for a UTF-16 unit.
    return 3 * qint64(plain.size()) <= maxValueBytes || StoredValue::textBytes(plain).size() <= maxValueBytes;
}

QByteArray SimpleCrypt::encryptToBase64(const QString &plain) const
{
    const QByteArray stored = encryptToByteArray(StoredValue::textBytes(plain));
    if (stored.isNull())
        return QByteArray();
    return stored.toBase64();
}

QString SimpleCrypt::decryptToString(const QString &cypher) const
{
    return decryptBase64ToString(cypher.toLatin1());
}

QString SimpleCrypt::decryptBase64ToString(const QByteArray &cypher) const
{
    const QByteArray data = decryptToByteArray(decodeBase64(cypher));
    // Every byte counts, NUL bytes and a leading byte-order mark included; a
    // failure is the empty, not the null, text.
    return StoredValue::textFromBytes(data);
}

QByteArray SimpleCrypt::encryptToByteArray(const QByteArray &plain) const
{
    // The reader refuses what is larger; such a value is not written at all.
    if (plain.size() > maxValueBytes)
        return QByteArray();
    QByteArray data = plain;
    quint8 flags = 0;

    const QByteArray compressed = compressLevel9(data);
    if (compressed.size() < data.size()) {
        data = compressed;
        flags |= CompressedFlag;
    }

    flags |= ChecksumFlag;
    const quint16 checksum = checksumOf(data);

    QByteArray result;
    result.reserve(headerSize + 1 + checksumSize + data.size());
    result.append(formatVersion);
    result.append(char(flags));
    result.append(char(StorageSettings::valueLeadByte));
    result.append(char(checksum >> 8));
    result.append(char(checksum & 0xFF));
    result.append(data);

    // Chained XOR over the payload: c[p] = m[p] ^ k[p % 8] ^ c[p - 1], c[-1] = 0.
    char *payload = result.data() + headerSize;
    const int payloadSize = result.size() - headerSize;
    const char *parts = keyParts.constData();
    char last = 0;
    for (int p = 0; p < payloadSize; ++p) {
        payload[p] = char(payload[p] ^ parts[p % 8] ^ last);
        last = payload[p];
    }
    return result;
}

QByteArray SimpleCrypt::decryptToByteArray(const QByteArray &cypher) const
{
    if (cypher.size() < 3)
        return QByteArray();
    if (cypher.at(0) != formatVersion) {
        qWarning("Invalid version or not a cyphertext.");
        return QByteArray();
    }
    const quint8 flags = quint8(cypher.at(1));

    QByteArray payload(cypher.constData() + headerSize, cypher.size() - headerSize);
    char *bytes = payload.data();
    const char *parts = keyParts.constData();
    char last = 0;
    for (int p = 0; p < payload.size(); ++p) {
        const char stored = bytes[p];
        bytes[p] = char(stored ^ parts[p % 8] ^ last);
        last = stored;
    }
    // Past the lead byte, whatever its value.
    const char *rest = payload.constData() + 1;
    int restSize = payload.size() - 1;

    if (flags & ChecksumFlag) {
        if (restSize < checksumSize)
            return QByteArray();
        const quint16 stored = quint16((quint8(rest[0]) << 8) | quint8(rest[1]));
        rest += checksumSize;
        restSize -= checksumSize;
        if (checksumOf(QByteArray::fromRawData(rest, restSize)) != stored)
            return QByteArray();
    } else if (flags & HashFlag) {
        if (restSize < digestSize)
            return QByteArray();
        const QByteArray stored = QByteArray::fromRawData(rest, digestSize);
        rest += digestSize;
        restSize -= digestSize;
        if (QCryptographicHash::hash(QByteArray::fromRawData(rest, restSize), QCryptographicHash::Sha1)
            != stored)
            return QByteArray();
    }

    if (flags & CompressedFlag) {
        if (!claimedSizeFits(rest, restSize, maxValueBytes))
            return QByteArray();
        return qUncompress(reinterpret_cast<const uchar *>(rest), restSize);
    }
    if (restSize > maxValueBytes)
        return QByteArray();
    return QByteArray(rest, restSize);
}
