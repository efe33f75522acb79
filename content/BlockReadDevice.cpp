#include "content/BlockReadDevice.h"

#include <cstring>

BlockReadDevice::BlockReadDevice(const QString& fileName, QObject* parent) : QIODevice(parent), m_file(fileName) {}

BlockReadDevice::~BlockReadDevice() = default;

bool BlockReadDevice::open(OpenMode mode)
{
    if ((mode & (WriteOnly | Append | Truncate)) != 0)
        return false;
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    m_blockStart = -1;
    // This device does its own buffering.
    return QIODevice::open(ReadOnly | Unbuffered);
}

void BlockReadDevice::close()
{
    QIODevice::close();
    m_file.close();
    m_block.clear();
    m_blockStart = -1;
}

qint64 BlockReadDevice::size() const
{
    return m_file.size();
}

qint64 BlockReadDevice::readData(char* data, qint64 maxSize)
{
    // Fills the request completely unless the file ends: the zip library takes
    // a short read for a damaged archive.
    qint64 done = 0;
    while (done < maxSize) {
        const qint64 position = pos() + done;
        const qint64 wanted = maxSize - done;
        if (m_blockStart >= 0 && position >= m_blockStart && position < m_blockStart + m_block.size()) {
            const qint64 offset = position - m_blockStart;
            const qint64 taken = qMin(wanted, m_block.size() - offset);
            std::memcpy(data + done, m_block.constData() + offset, static_cast<size_t>(taken));
            done += taken;
            continue;
        }
        if (!m_file.seek(position))
            return done > 0 ? done : -1;
        if (wanted >= blockSize) {
            const qint64 read = m_file.read(data + done, wanted);
            if (read < 0)
                return done > 0 ? done : -1;
            return done + read;
        }
        const qint64 start = position - position % blockSize;
        if (start != position && !m_file.seek(start))
            return done > 0 ? done : -1;
        m_block = m_file.read(blockSize);
        m_blockStart = start;
        if (m_block.size() <= position - start)
            return done;   // end of the file
    }
    return done;
}

qint64 BlockReadDevice::writeData(const char*, qint64)
{
    return -1;
}
