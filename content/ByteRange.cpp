/*
 * Reads a Range header in two steps: parse() checks the text alone, and resolve() later fits the
 * result to an entry's size. A negative first or last carries the open cases from one step to the
 * other, which is why decimal() must refuse signs.
 */
#include "content/ByteRange.h"

#include <QList>

namespace {

// A number of decimal digits only, small enough for any file size.
std::optional<qint64> decimal(const QByteArray& text)
{
    // Eighteen digits stay below the qint64 limit of about 9.2e18, so the loop cannot overflow.
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

std::optional<ByteRange> ByteRange::parse(const QByteArray& header)
{
    const int equals = header.indexOf('=');
    if (equals < 0 || header.left(equals).trimmed().toLower() != "bytes")
        return std::nullopt;
    QByteArray spec;
    for (const QByteArray& item : header.mid(equals + 1).split(',')) {
        const QByteArray trimmed = item.trimmed();
        if (trimmed.isEmpty())
            continue;
        if (!spec.isEmpty())
            return std::nullopt;   // more than one range
        spec = trimmed;
    }
    // A list with only empty items leaves spec empty, finds no dash and is refused here too.
    const int dash = spec.indexOf('-');
    if (dash < 0)
        return std::nullopt;
    const QByteArray firstText = spec.left(dash).trimmed();
    const QByteArray lastText = spec.mid(dash + 1).trimmed();

    ByteRange range;
    if (firstText.isEmpty()) {
        const std::optional<qint64> suffix = decimal(lastText);
        if (!suffix || *suffix == 0)
            return std::nullopt;
        range.first = -1;
        range.suffix = *suffix;
        return range;
    }
    const std::optional<qint64> first = decimal(firstText);
    if (!first)
        return std::nullopt;
    range.first = *first;
    if (lastText.isEmpty())
        return range;
    const std::optional<qint64> last = decimal(lastText);
    if (!last || *last < *first)
        return std::nullopt;
    range.last = *last;
    return range;
}

bool ByteRange::resolve(qint64 size, qint64* from, qint64* to) const
{
    if (size <= 0)
        return false;
    // Of 1000 bytes, a suffix of 200 covers 800 to 999; a suffix of 5000 is clamped to start at 0.
    if (first < 0) {
        *from = qMax<qint64>(0, size - suffix);
        *to = size - 1;
        return true;
    }
    // Of 1000 bytes, "900-5000" is cut to 900 to 999, while "1000-" covers nothing and leaves both
    // outputs untouched.
    if (first >= size)
        return false;
    *from = first;
    *to = last < 0 || last >= size ? size - 1 : last;
    return true;
}
