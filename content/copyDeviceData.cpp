#include "content/copyDeviceData.h"

#include "content/ArchiveException.h"

#include <QIODevice>
#include <vector>

bool writeWhole(QIODevice* target, const char* data, qint64 size)
{
    // A target may take less than it is offered; the rest of the block
    // follows in further writes, so that nothing is lost.
    qint64 offset = 0;
    while (offset < size) {
        const qint64 written = target->write(data + offset, size - offset);
        if (written <= 0)
            return false;
        offset += written;
    }
    return true;
}

qint64 copyDeviceData(QIODevice* source, QIODevice* target, qint64 bufferSize)
{
    std::vector<char> buffer(static_cast<size_t>(qMax<qint64>(bufferSize, 1)));
    qint64 total = 0;
    const BlockCopyEnd end = copyBlocks([source](char* data, qint64 size) { return source->read(data, size); },
                                        [target](const char* data, qint64 size) { return writeWhole(target, data, size); },
                                        buffer.data(), static_cast<qint64>(buffer.size()), &total);
    if (end == BlockCopyEnd::WriteFailed)
        throw ArchiveException(ArchiveCodes::TargetNotWritable, QStringLiteral("QFS cannot write into target device"));
    return total;
}
