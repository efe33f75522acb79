/*
 * Lends archive handles, reusing idle ones and opening another when none is left. The mutex guards
 * the idle list and the recorded file identity, while file access stays outside it so that slow
 * disk work does not hold up other threads.
 */
#include "content/ZipHandlePool.h"

#include "content/ArchiveException.h"
#include "content/ZipHandle.h"

// A negative limit becomes 0, which keeps nothing idle; cast directly to size_t it would be huge.
ZipHandlePool::ZipHandlePool(QString zipName, int maxIdle)
    : m_zipName(std::move(zipName)), m_maxIdle(static_cast<size_t>(qMax(0, maxIdle)))
{
}

ZipHandlePool::~ZipHandlePool() = default;

std::unique_ptr<ZipHandle> ZipHandlePool::take(int* error)
{
    const Platform::FileIdentity onDisk = Platform::fileIdentity(m_zipName);
    {
        const QMutexLocker locker(&m_mutex);
        // Before the first successful open there is no identity to compare with.
        if (m_opened && onDisk != m_identity) {
            *error = ArchiveCodes::ArchiveChanged;
            return nullptr;
        }
        if (!m_idle.empty()) {
            std::unique_ptr<ZipHandle> handle = std::move(m_idle.back());
            m_idle.pop_back();
            *error = 0;
            return handle;
        }
    }
    auto handle = std::make_unique<ZipHandle>(m_zipName);
    if (!handle->open(error))
        return nullptr;
    // The path may have been given to another file since it was looked at.
    const Platform::FileIdentity opened = handle->identity();
    const QMutexLocker locker(&m_mutex);
    // Two threads may both open a first handle; whichever locks first sets the identity, and the
    // other is checked against it.
    if (!m_opened) {
        m_identity = opened;
        m_opened = true;
    } else if (opened != m_identity) {
        *error = ArchiveCodes::ArchiveChanged;
        return nullptr;
    }
    *error = 0;
    return handle;
}

void ZipHandlePool::give(std::unique_ptr<ZipHandle> handle)
{
    if (!handle)
        return;
    {
        const QMutexLocker locker(&m_mutex);
        // With a limit of 8, a ninth idle handle is closed.
        if (m_idle.size() < m_maxIdle) {
            m_idle.push_back(std::move(handle));
            return;
        }
    }
    // Closed outside the lock.
    handle.reset();
}
