#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

// The one byte range that a request's Range header asks for, read as the web
// engine reads it: the unit "bytes" in any letter case, then exactly one range
// "first-last", "first-" or "-suffix"; blanks around the parts and empty items
// of the list are allowed. Anything else (several ranges, a last byte before
// the first, a suffix of 0, another unit, a number too large) asks for no
// range, and the whole entry is answered.
struct ByteRange
{
    qint64 first = 0;      // the first byte; -1 for a suffix
    qint64 last = -1;      // the last byte; -1 for up to the end
    qint64 suffix = 0;     // the length of a suffix

    static std::optional<ByteRange> parse(const QByteArray& header);

    // The first and last byte that the range covers of `size` bytes; false
    // when it covers none (it starts at or past the end, or `size` is 0).
    bool resolve(qint64 size, qint64* from, qint64* to) const;
};
