/*
 * Answers small reads from cached blocks and passes large ones straight to the file. open() takes
 * the file's size once and empties the blocks; readData() then starts at pos() and asks blockAt()
 * for each piece. An error returns the bytes copied so far, or -1 if there are none. Reads change
 * the blocks and the file position without a lock, so use one device from one thread at a time.
 */
#include "content/BlockReadDevice.h"

#include "platform/Platform.h"

#include <cstring>

BlockReadDevice::BlockReadDevice(const QString& fileName, qint64 blockSize, int blockCount, QObject* parent)
    : QIODevice(parent), m_file(fileName), m_blockSize(qMax<qint64>(blockSize, 1)),
      m_blocks(static_cast<size_t>(qMax(blockCount, 1)))
{
}

BlockReadDevice::~BlockReadDevice() = default;

bool BlockReadDevice::open(OpenMode mode)
{
    if ((mode & (WriteOnly | Append | Truncate)) || !(mode & ReadOnly))
        return false;
    // Never waits: a FIFO or a device in the archive's place is refused.
    if (!Platform::openRegularFileForReading(m_file, QIODevice::Unbuffered))
        return false;
    m_size = m_file.size();
    for (Block& block : m_blocks)
        block.start = -1;
    return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void BlockReadDevice::close()
{
    QIODevice::close();
    m_file.close();
    for (Block& block : m_blocks) {
        block.start = -1;
        block.bytes = QByteArray();
    }
}

const BlockReadDevice::Block* BlockReadDevice::blockAt(qint64 offset)
{
    // Rounds down to a block boundary: with 4096-byte blocks, offset 10000 gives 8192.
    const qint64 start = offset - offset % m_blockSize;
    Block* oldest = &m_blocks.front();
    for (Block& block : m_blocks) {
        if (block.start == start) {
            block.lastUse = ++m_clock;
            return &block;
        }
        if (block.lastUse < oldest->lastUse)
            oldest = &block;
    }
    // Marked empty before loading, so a failed read cannot leave new bytes under the old offset.
    oldest->start = -1;
    // The last block is cut at the file's end: a 10000-byte file has 1808 bytes from 8192 on.
    oldest->bytes.resize(int(qMin(m_blockSize, m_size - start)));
    if (!m_file.seek(start) || m_file.read(oldest->bytes.data(), oldest->bytes.size()) != oldest->bytes.size())
        return nullptr;
    oldest->start = start;
    oldest->lastUse = ++m_clock;
    return oldest;
}

qint64 BlockReadDevice::readData(char* data, qint64 maxSize)
{
    // Fills the request completely unless the file ends: the zip library
    // takes a short read for a damaged archive.
    qint64 position = pos();
    qint64 done = 0;
    while (done < maxSize && position < m_size) {
        const qint64 wanted = maxSize - done;
        // Also reached after a cached piece, when a block's size or more is still wanted.
        if (wanted >= m_blockSize) {
            if (!m_file.seek(position))
                return done > 0 ? done : -1;
            const qint64 got = m_file.read(data + done, wanted);
            if (got < 0)
                return done > 0 ? done : -1;
            return done + got;
        }
        const Block* block = blockAt(position);
        if (!block)
            return done > 0 ? done : -1;
        const qint64 inBlock = position - block->start;
        // A request may cross blocks: 10 bytes at 4090 take 6 from the first block and 4 from the
        // next.
        const qint64 count = qMin(wanted, qint64(block->bytes.size()) - inBlock);
        std::memcpy(data + done, block->bytes.constData() + inBlock, size_t(count));
        done += count;
        position += count;
    }
    return done;
}

qint64 BlockReadDevice::writeData(const char*, qint64)
{
    return -1;
}
