#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The cipher of the values that Storage keeps in its table.
//
// Stored form (then Base64, standard alphabet with padding):
//   byte 0      version 0x03
//   byte 1      flags: 0x01 compressed, 0x02 16-bit checksum, 0x04 SHA-1 digest
//               (looked at only without 0x02); the writer sets 0x02 and 0x01
//               when compression made the data shorter
//   byte 2...   payload, enciphered with a chained XOR over the key's bytes:
//               the constant lead byte, the integrity field (checksum most
//               significant byte first, or 20-byte digest), then the data
//               (UTF-8 bytes as StoredValue::textBytes makes them, or their
//               qCompress level-9 form)
//
// The same text always gives the same stored text. Reading a value that is
// too short, has another version or fails its checksum gives an empty result;
// only a wrong version is logged. Values hold at most maxValueBytes bytes: the
// writer refuses a larger one (a null result) and the reader refuses one that
// claims more, so that nothing is stored that cannot be read back. Nothing is
// thrown. The object never changes after construction, so it may be used from
// several threads at once.
class SimpleCrypt
{
public:
    // The most bytes of one value (its UTF-8 bytes), written or read.
    static constexpr qint64 MaxValueBytes = qint64(256) * 1024 * 1024;

    explicit SimpleCrypt(quint64 key, qint64 maxValueBytes = MaxValueBytes);

    // Stored text of plain (Base64 of encryptToByteArray of its UTF-8 bytes);
    // a null text when the value is too large.
    QString encryptToString(const QString &plain) const;
    // The same text as its Latin-1 (and UTF-8) bytes; null when too large.
    QByteArray encryptToBase64(const QString &plain) const;
    // Whether the writer takes plain (it is not too large).
    bool takes(const QString &plain) const;
    // The text back from a stored text; an empty (not null) text on failure.
    QString decryptToString(const QString &cypher) const;
    // The same for a stored text given as its bytes (Latin-1 or UTF-8 alike:
    // only Base64 characters count).
    QString decryptBase64ToString(const QByteArray &cypher) const;

    // The stored bytes; a null array when plain is too large.
    QByteArray encryptToByteArray(const QByteArray &plain) const;
    // The data back; empty on any failure.
    QByteArray decryptToByteArray(const QByteArray &cypher) const;

    static constexpr char formatVersion = 0x03;
    enum Flag : quint8 {
        CompressedFlag = 0x01,
        ChecksumFlag = 0x02,
        HashFlag = 0x04,
    };

private:
    // The key's bytes, least significant first.
    QByteArray keyParts;
    qint64 maxValueBytes;
};
