#include "content/zipCryptoCheck.h"

#include <array>

namespace {

using CrcTable = std::array<quint32, 256>;

CrcTable makeCrcTable()
{
    CrcTable table{};
    for (quint32 n = 0; n < 256; ++n) {
        quint32 c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

const CrcTable& crcTable()
{
    static const CrcTable table = makeCrcTable();
    return table;
}

struct Keys
{
    quint32 k0 = 0x12345678u;
    quint32 k1 = 0x23456789u;
    quint32 k2 = 0x34567890u;

    static quint32 crc(quint32 value, quint8 byte) { return crcTable()[(value ^ byte) & 0xFF] ^ (value >> 8); }

    void update(quint8 byte)
    {
        k0 = crc(k0, byte);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = crc(k2, static_cast<quint8>(k1 >> 24));
    }

    quint8 decrypt(quint8 byte)
    {
        const quint32 temp = (k2 & 0xFFFF) | 2;
        const auto plain = static_cast<quint8>(byte ^ static_cast<quint8>((temp * (temp ^ 1)) >> 8));
        update(plain);
        return plain;
    }
};

} // namespace

bool zipCryptoPasswordMatches(const QByteArray& header, const QByteArray& password, quint8 checkByte)
{
    if (header.size() != zipCryptoHeaderSize)
        return false;
    Keys keys;
    for (const char c : password)
        keys.update(static_cast<quint8>(c));
    quint8 last = 0;
    for (const char c : header)
        last = keys.decrypt(static_cast<quint8>(c));
    return last == checkByte;
}
