#include "bridge/plugins/SimpleCrypt.h"

#include "StorageSettings.h"

#include <QCryptographicHash>
#include <QtDebug>

namespace {

constexpr int checksumSize = 2;
constexpr int digestSize = 20;
constexpr int headerSize = 2;   // version and flags, never enciphered

quint16 checksumOf(const QByteArray &data)
{
    // CRC-16/X-25 (ISO 3309); no bytes give 0x0000.
    return qChecksum(data.constData(), uint(data.size()), Qt::ChecksumIso3309);
}

} // namespace

SimpleCrypt::SimpleCrypt(quint64 key)
    : key(key)
{
    splitKey();
}

void SimpleCrypt::splitKey()
{
    keyParts.resize(8);
    for (int i = 0; i < 8; ++i)
        keyParts[i] = char((key >> (8 * i)) & 0xFF);
}

QString SimpleCrypt::encryptToString(const QString &plain) const
{
    return QString::fromLatin1(encryptToByteArray(plain.toUtf8()).toBase64());
}

QString SimpleCrypt::decryptToString(const QString &cypher) const
{
    const QByteArray data = decryptToByteArray(QByteArray::fromBase64(cypher.toLatin1()));
    // Every byte counts, NUL bytes included; a failure is the empty, not the null, text.
    QString text = QString::fromUtf8(data.constData(), data.size());
    if (text.isNull())
        text = QStringLiteral("");
    return text;
}

QByteArray SimpleCrypt::encryptToByteArray(const QByteArray &plain) const
{
    QByteArray data = plain;
    quint8 flags = 0;

    const QByteArray compressed = qCompress(data, 9);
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

    QByteArray payload = cypher.mid(headerSize);
    char *bytes = payload.data();
    const char *parts = keyParts.constData();
    char last = 0;
    for (int p = 0; p < payload.size(); ++p) {
        const char stored = bytes[p];
        bytes[p] = char(stored ^ parts[p % 8] ^ last);
        last = stored;
    }
    payload.remove(0, 1);   // the lead byte, whatever its value

    QByteArray data;
    if (flags & ChecksumFlag) {
        if (payload.size() < checksumSize)
            return QByteArray();
        const quint16 stored = quint16((quint8(payload.at(0)) << 8) | quint8(payload.at(1)));
        data = payload.mid(checksumSize);
        if (checksumOf(data) != stored)
            return QByteArray();
    } else if (flags & HashFlag) {
        if (payload.size() < digestSize)
            return QByteArray();
        const QByteArray stored = payload.left(digestSize);
        data = payload.mid(digestSize);
        if (QCryptographicHash::hash(data, QCryptographicHash::Sha1) != stored)
            return QByteArray();
    } else {
        data = payload;
    }

    if (flags & CompressedFlag)
        data = qUncompress(data);
    return data;
}
