#include "content/ReadAheadDevice.h"

#include <QByteArray>
#include <QMutex>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>

#include <cstring>
#include <deque>

struct ReadAheadDevice::State
{
    QMutex mutex;
    QWaitCondition changed;
    std::unique_ptr<QIODevice> source;   // released at its end or failure
    std::deque<QByteArray> blocks;
    qint64 frontTaken = 0;               // bytes of blocks.front() already read
    qint64 ready = 0;                    // bytes in blocks not yet read
    QThreadPool* pool = nullptr;
    qint64 skip = 0;                     // bytes of the source to pass over first
    bool running = false;                // a worker is reading
    bool finished = false;               // the source reached its end
    bool failed = false;
    bool cancelled = false;
    QString error;

    // With the mutex held: starts a worker when there is room and work.
    void startWorker(const std::shared_ptr<State>& self)
    {
        if (running || finished || failed || cancelled || blocks.size() >= static_cast<size_t>(maxBlocks))
            return;
        running = true;
        pool->start([self] { fill(self); });
    }

    // Passes over the first `skip` bytes of the source; false on a failure.
    // Called by the worker only.
    bool passOver()
    {
        if (skip == 0)
            return true;
        if (!source->isSequential()) {
            if (!source->seek(skip))
                return false;
            skip = 0;
            return true;
        }
        QByteArray scratch(static_cast<int>(blockSize), Qt::Uninitialized);
        while (skip > 0) {
            // A reader that lets go while the worker is still far from the
            // start does not wait for it to get there.
            {
                const QMutexLocker locker(&mutex);
                if (cancelled)
                    return false;
            }
            const qint64 read = source->read(scratch.data(), qMin(skip, blockSize));
            if (read <= 0)
                return false;
            skip -= read;
        }
        return true;
    }

    static void fill(const std::shared_ptr<State>& self)
    {
        State& s = *self;
        std::unique_ptr<QIODevice> done;
        // Only this worker touches the source and `skip` while `running` is set.
        if (!s.passOver()) {
            const QMutexLocker locker(&s.mutex);
            s.failed = true;
            s.error = s.source->errorString().isEmpty() ? QStringLiteral("the source ends before the start")
                                                         : s.source->errorString();
            done = std::move(s.source);
            s.running = false;
            s.changed.wakeAll();
        }
        for (; !done;) {
            {
                const QMutexLocker locker(&s.mutex);
                if (s.cancelled || s.blocks.size() >= static_cast<size_t>(maxBlocks)) {
                    s.running = false;
                    s.changed.wakeAll();
                    break;
                }
            }
            // Only this worker touches the source while `running` is set.
            QByteArray block(static_cast<int>(blockSize), Qt::Uninitialized);
            qint64 got = 0;
            qint64 read = 0;
            while (got < blockSize) {
                read = s.source->read(block.data() + got, blockSize - got);
                if (read <= 0)
                    break;
                got += read;
            }
            const QMutexLocker locker(&s.mutex);
            if (got > 0) {
                block.truncate(static_cast<int>(got));
                s.ready += got;
                s.blocks.push_back(std::move(block));
            }
            if (read < 0) {
                s.failed = true;
                s.error = s.source->errorString();
            } else if (read == 0 && got < blockSize) {
                s.finished = true;
            }
            if (s.failed || s.finished) {
                done = std::move(s.source);
                s.running = false;
                s.changed.wakeAll();
                break;
            }
            s.changed.wakeAll();
        }
        // The source, with its archive handle, goes outside the lock.
        done.reset();
    }
};

ReadAheadDevice::ReadAheadDevice(std::unique_ptr<QIODevice> source, qint64 size, qint64 start, QThreadPool* pool)
    : m_state(std::make_shared<State>()), m_size(size), m_offset(qBound<qint64>(0, start, size))
{
    m_state->source = std::move(source);
    m_state->pool = pool ? pool : contentPool();
    m_state->skip = m_offset;
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    QIODevice::seek(m_offset);
    const QMutexLocker locker(&m_state->mutex);
    if (!m_state->source || !m_state->source->isReadable()) {
        m_state->failed = true;
        m_state->error = QStringLiteral("the source is not readable");
        return;
    }
    m_state->startWorker(m_state);
}

ReadAheadDevice::~ReadAheadDevice()
{
    const QMutexLocker locker(&m_state->mutex);
    m_state->cancelled = true;
    while (m_state->running)
        m_state->changed.wait(&m_state->mutex);
}

QThreadPool* ReadAheadDevice::contentPool()
{
    static QThreadPool* const pool = [] {
        auto* created = new QThreadPool;   // lives for the process, like Qt's global pool
        created->setMaxThreadCount(qBound(2, QThread::idealThreadCount(), 8));
        created->setExpiryTimeout(10000);
        return created;
    }();
    return pool;
}

qint64 ReadAheadDevice::bytesAvailable() const
{
    // What is ready now; the rest comes as it is read.
    const QMutexLocker locker(&m_state->mutex);
    return m_state->ready;
}

bool ReadAheadDevice::atEnd() const
{
    // A failed source never reaches its end: readers that look at atEnd()
    // after a failed read (the web engine does) take the failure for what it
    // is instead of for a short but clean end.
    const QMutexLocker locker(&m_state->mutex);
    return m_state->ready == 0 && m_state->finished && !m_state->failed;
}

bool ReadAheadDevice::seek(qint64 pos)
{
    if (pos < m_offset || pos > m_size)
        return false;
    while (m_offset < pos) {
        if (take(nullptr, pos - m_offset) <= 0)
            return false;
    }
    return QIODevice::seek(pos);
}

qint64 ReadAheadDevice::readData(char* data, qint64 maxSize)
{
    return take(data, maxSize);
}

qint64 ReadAheadDevice::take(char* data, qint64 maxSize)
{
    State& s = *m_state;
    const QMutexLocker locker(&s.mutex);
    while (s.blocks.empty() && !s.finished && !s.failed) {
        s.startWorker(m_state);
        s.changed.wait(&s.mutex);
    }
    qint64 copied = 0;
    while (copied < maxSize && !s.blocks.empty()) {
        const QByteArray& front = s.blocks.front();
        const qint64 taken = qMin(maxSize - copied, front.size() - s.frontTaken);
        if (data)
            std::memcpy(data + copied, front.constData() + s.frontTaken, static_cast<size_t>(taken));
        copied += taken;
        s.frontTaken += taken;
        if (s.frontTaken == front.size()) {
            s.blocks.pop_front();
            s.frontTaken = 0;
        }
    }
    s.ready -= copied;
    m_offset += copied;
    s.startWorker(m_state);
    if (copied > 0)
        return copied;
    if (s.failed) {
        setErrorString(s.error);
        return -1;
    }
    return 0;
}

qint64 ReadAheadDevice::writeData(const char*, qint64)
{
    return -1;
}
