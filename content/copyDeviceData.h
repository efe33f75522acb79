#pragma once

#include <QtGlobal>

class QIODevice;

// The one block-copy loop: reads blocks of up to `bufferSize` bytes into
// `buffer` with `read(char*, qint64) -> qint64` (the count, 0 at the end, a
// negative value on failure) and hands each to `write(const char*, qint64)
// -> bool`, which takes the whole block or returns false. Adds the bytes
// handed on to `*copied`.
enum class BlockCopyEnd { SourceEnd, ReadFailed, WriteFailed };

template <typename Read, typename Write>
BlockCopyEnd copyBlocks(Read&& read, Write&& write, char* buffer, qint64 bufferSize, qint64* copied = nullptr)
{
    for (;;) {
        const qint64 got = read(buffer, bufferSize);
        if (got < 0)
            return BlockCopyEnd::ReadFailed;
        if (got == 0)
            return BlockCopyEnd::SourceEnd;
        if (!write(static_cast<const char*>(buffer), got))
            return BlockCopyEnd::WriteFailed;
        if (copied)
            *copied += got;
    }
}

// Writes all `size` bytes of `data` to `target`, in further writes where it
// takes only a part; false when a write takes nothing.
bool writeWhole(QIODevice* target, const char* data, qint64 size);

// Copies what is left of `source` into `target` through copyBlocks, in blocks
// of `bufferSize` bytes, and returns the number of bytes the target reported
// as written. Both devices must be open; neither is flushed or closed. A read
// error ends the copy quietly; a write that takes nothing throws
// ArchiveException (-100).
qint64 copyDeviceData(QIODevice* source, QIODevice* target, qint64 bufferSize);
