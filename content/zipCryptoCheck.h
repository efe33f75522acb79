#pragma once

#include <QByteArray>
#include <QtGlobal>

// Size of the encryption header in front of the data of a zip entry encrypted
// with the traditional zip cipher.
constexpr int zipCryptoHeaderSize = 12;

// Whether `password` decrypts the 12-byte encryption header `header` of an
// entry so that its last byte equals `checkByte` (the high byte of the entry's
// CRC-32, or of its DOS modification time when the entry has a data
// descriptor). A wrong password passes by chance about once in 256 times; its
// data then fails the CRC check when read.
bool zipCryptoPasswordMatches(const QByteArray& header, const QByteArray& password, quint8 checkByte);
