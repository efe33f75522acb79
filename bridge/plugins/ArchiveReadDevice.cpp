/*
 * Serves reads on a file from a few aligned windows held in memory. open() fixes the size and
 * marks the windows empty; readData() then copies from what windowAt() finds or loads, unless the
 * rest of the request is a window long or more and goes straight to the file. Both paths seek the
 * file first, so its own position carries no meaning between calls.
 */
#include "bridge/plugins/ArchiveReadDevice.h"

#include <cstring>

ArchiveReadDevice::ArchiveReadDevice(const QString& fileName, QObject* parent)
    : QIODevice(parent)
    , m_file(fileName)
{
}

ArchiveReadDevice::~ArchiveReadDevice() = default;

bool ArchiveReadDevice::open(OpenMode mode)
{
    if ((mode & WriteOnly) || !(mode & ReadOnly))
        return false;
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    m_size = m_file.size();
    for (Window& w : m_windows)
        w.start = -1;
    return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void ArchiveReadDevice::close()
{
    QIODevice::close();
    m_file.close();
    for (Window& w : m_windows) {
        w.start = -1;
        w.bytes = QByteArray();
    }
}

const ArchiveReadDevice::Window* ArchiveReadDevice::windowAt(qint64 offset)
{
    // Windows begin at multiples of windowSize: offset 300000 falls in the one at 262144.
    const qint64 start = offset - offset % windowSize;
    Window* oldest = &m_windows[0];
    for (Window& w : m_windows) {
        if (w.start == start) {
            w.lastUse = ++m_clock;
            return &w;
        }
        if (w.lastUse < oldest->lastUse)
            oldest = &w;
    }
    // Marked empty before its bytes are overwritten, so a load that fails cannot later pass for a
    // hit.
    oldest->start = -1;
    oldest->bytes.resize(int(qMin(windowSize, m_size - start)));
    if (!m_file.seek(start) || m_file.read(oldest->bytes.data(), oldest->bytes.size()) != oldest->bytes.size())
        return nullptr;
    oldest->start = start;
    oldest->lastUse = ++m_clock;
    return oldest;
}

qint64 ArchiveReadDevice::readData(char* data, qint64 maxSize)
{
    qint64 position = pos();
    qint64 done = 0;
    while (done < maxSize && position < m_size) {
        const qint64 wanted = maxSize - done;
        if (wanted >= windowSize) {
            // After an error the bytes already copied are returned; -1 is for a read that got
            // none.
            if (!m_file.seek(position))
                return done > 0 ? done : -1;
            const qint64 got = m_file.read(data + done, wanted);
            if (got < 0)
                return done > 0 ? done : -1;
            return done + got;
        }
        const Window* w = windowAt(position);
        if (!w)
            return done > 0 ? done : -1;
        // A read may cross windows: 10 bytes from offset 262140 take 4 here and 6 in the next
        // round.
        const qint64 inWindow = position - w->start;
        const qint64 count = qMin(wanted, qint64(w->bytes.size()) - inWindow);
        std::memcpy(data + done, w->bytes.constData() + inWindow, size_t(count));
        done += count;
        position += count;
    }
    return done;
}

qint64 ArchiveReadDevice::writeData(const char*, qint64)
{
    return -1;
}
