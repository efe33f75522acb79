#pragma once

#include <QMutex>
#include <QString>

#include <memory>
#include <vector>

class ZipHandle;

// Open read handles on one zip archive, kept for reuse. Opening an archive
// searches the end of the file for its directory, which costs more than
// reading a small entry; a handle given back is used again by the next entry
// that is opened. Each handle serves one user at a time.
//
// Thread-safe. Users hold the pool through a shared pointer, so handles can be
// given back after the archive's manager is gone.
class ZipHandlePool
{
public:
    explicit ZipHandlePool(QString zipName, int maxIdle = 8);
    ~ZipHandlePool();

    ZipHandlePool(const ZipHandlePool&) = delete;
    ZipHandlePool& operator=(const ZipHandlePool&) = delete;

    // A handle open for reading (mode mdUnzip) with no entry open; null and
    // the zip library's code in `*error` when the archive cannot be opened.
    std::unique_ptr<ZipHandle> take(int* error);

    // Takes back a handle that has no entry open. Beyond `maxIdle` idle
    // handles it is closed instead.
    void give(std::unique_ptr<ZipHandle> handle);

    const QString& zipName() const { return m_zipName; }

private:
    const QString m_zipName;
    const size_t m_maxIdle;
    QMutex m_mutex;
    std::vector<std::unique_ptr<ZipHandle>> m_idle;
};
