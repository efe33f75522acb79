/*
 * Recognises a zip file without entries by its end record alone. The file check reads at most the
 * last 65,557 bytes, the 22-byte record plus the longest comment, and the tail check searches them
 * backwards.
 */
#include "bridge/plugins/EmptyZipArchive.h"

#include <QFile>

namespace {
constexpr int endRecordSize = 22;
constexpr int maxCommentSize = 0xFFFF;

// Reads size bytes as a little-endian number: 50 4B 05 06 gives 0x06054b50.
quint32 le(const QByteArray& bytes, int at, int size)
{
    quint32 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | quint8(bytes.at(at + i));
    return value;
}
} // namespace

bool isEmptyZipArchiveTail(const QByteArray& tail)
{
    for (int at = tail.size() - endRecordSize; at >= 0 && tail.size() - at <= endRecordSize + maxCommentSize; --at) {
        if (le(tail, at, 4) != 0x06054b50u)
            continue;
        // With a 3-byte comment in a 25-byte tail, the record at 0 must state 25 - 0 - 22 = 3.
        if (int(le(tail, at + 20, 2)) != tail.size() - at - endRecordSize)
            continue; // the record's comment must end the file
        return le(tail, at + 4, 2) == 0 && le(tail, at + 6, 2) == 0 // disk numbers
               && le(tail, at + 8, 2) == 0 && le(tail, at + 10, 2) == 0 // entry counts
               && le(tail, at + 12, 4) == 0;                           // central directory size
    }
    return false;
}

bool isEmptyZipArchive(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < endRecordSize)
        return false;
    const qint64 tailSize = qMin<qint64>(file.size(), endRecordSize + maxCommentSize);
    if (!file.seek(file.size() - tailSize))
        return false;
    return isEmptyZipArchiveTail(file.read(tailSize));
}
