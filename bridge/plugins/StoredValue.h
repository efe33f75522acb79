#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

// How a value of the page becomes a stored value: one rule for the items
// (setItem, setItems) and the page's own SQL (sql, sqlBatch).
//
// A value is stored exactly as the page sent it, or refused before anything
// is written. Texts, numbers, booleans (as the integers 1 and 0) and null are
// stored; maps and lists (the page's objects and arrays) have no stored form
// and are refused. Texts keep every UTF-16 code unit: unpaired surrogates,
// U+FFFE, U+FFFF and a leading byte-order mark included.
namespace StoredValue {

enum class Kind { Null, Integer, Real, Text, Bytes, Refused };

// What `value` (as the web channel converted the page's value) is stored as.
Kind kindOf(const QVariant& value);

// Why `value` cannot be stored, for the log; empty when it can.
QString refusal(const QVariant& value);

// The text that an item keeps of a value that can be stored: a text as it
// is, a number or a boolean as its text form, null as the empty text.
QString itemText(const QVariant& value);

// The bytes in which the storage keeps a text: UTF-8, exactly what SQLite
// itself writes for valid UTF-16, with an unpaired surrogate written as its
// own three-byte form, so that every text comes back exactly. Letting SQLite
// or Qt convert would not do: both replace unpaired surrogates, SQLite
// garbles U+FFFE and U+FFFF, and Qt's reading drops a leading byte-order mark.
QByteArray textBytes(const QString& text);

// The inverse of textBytes, for any bytes: a byte that begins no well-formed
// sequence reads as U+FFFD. The empty text for no bytes, never a null text.
QString textFromBytes(const char* bytes, qint64 size);
inline QString textFromBytes(const QByteArray& bytes)
{
    return textFromBytes(bytes.constData(), bytes.size());
}

} // namespace StoredValue
