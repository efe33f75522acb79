// Fuzz target for the byte range of a content request's Range header: any
// header either asks for no range or for one well-formed range, and the bytes
// a range covers of an entry always lie inside the entry, starting at the
// range's first byte.
//
// Input: the header's value, as it stands.
#include <QByteArray>

#include <cstdint>
#include <limits>

#include "content/ByteRange.h"

namespace {

void check(bool promise)
{
    if (!promise)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray header(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const std::optional<ByteRange> range = ByteRange::parse(header);
    if (!range)
        return 0;
    check(range->first == -1 ? range->suffix > 0 : range->first >= 0 && (range->last == -1 || range->last >= range->first));
    const qint64 sizes[] = {0, 1, 3000, range->first, range->first + 1, range->last, range->last + 1, range->suffix,
                            std::numeric_limits<qint64>::max() / 2};
    for (const qint64 entrySize : sizes) {
        qint64 from = -1;
        qint64 to = -1;
        if (range->resolve(entrySize, &from, &to)) {
            check(0 <= from && from <= to && to < entrySize);
            check(range->first == -1 ? to == entrySize - 1 : from == range->first);
            check(range->last == -1 || to <= range->last);
        } else {
            check(entrySize <= 0 || range->first >= entrySize);
        }
    }
    return 0;
}
