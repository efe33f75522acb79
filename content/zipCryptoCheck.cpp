/*
 * Keys a fresh cipher state with the password, then decrypts the header through it. Each plain
 * byte feeds back into the state, so bytes must go through in order.
 */
#include "content/zipCryptoCheck.h"

#include <zlib.h>

namespace {

struct Keys
{
    quint32 k0 = 0x12345678u;
    quint32 k1 = 0x23456789u;
    quint32 k2 = 0x34567890u;

    // One byte of CRC-32 without its pre- and post-conditioning, on zlib's
    // table of the same polynomial.
    static quint32 crc(quint32 value, quint8 byte)
    {
        return static_cast<quint32>(get_crc_table()[(value ^ byte) & 0xFF]) ^ (value >> 8);
    }

    void update(quint8 byte)
    {
        k0 = crc(k0, byte);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = crc(k2, static_cast<quint8>(k1 >> 24));
    }

    quint8 decrypt(quint8 byte)
    {
        // At most 0xFFFF, so the product below, at most 0xFFFF * 0xFFFE, still fits in 32 bits.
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
    // Only the last byte is compared, but the ones before it must be decrypted to bring the keys
    // to the right state.
    quint8 last = 0;
    for (const char c : header)
        last = keys.decrypt(static_cast<quint8>(c));
    return last == checkByte;
}
