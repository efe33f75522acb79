#include "content/copyDeviceData.h"

#include "content/ArchiveException.h"

#include <QIODevice>
#include <vector>

qint64 copyDeviceData(QIODevice* source, QIODevice* target, qint64 bufferSize)
{
    std::vector<char> buffer(static_cast<size_t>(qMax<qint64>(bufferSize, 1)));
    qint64 total = 0;
    for (;;) {
        const qint64 read = source->read(buffer.data(), static_cast<qint64>(buffer.size()));
        if (read <= 0)
            return total;
        // A target may take less than it is offered; the rest of the block
        // follows in further writes, so that nothing is lost.
        qint64 offset = 0;
        while (offset < read) {
            const qint64 written = target->write(buffer.data() + offset, read - offset);
            if (written <= 0)
                throw ArchiveException(ArchiveCodes::TargetNotWritable,
                                       QStringLiteral("QFS cannot write into target device"));
            offset += written;
            total += written;
        }
    }
}
