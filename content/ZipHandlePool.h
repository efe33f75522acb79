#pragma once

#include "platform/Platform.h"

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
// Every handle reads the one archive file that the first handle opened: once
// the file at the path is another (renamed over it) or has changed, no handle
// is given any more, so that positions read from that archive's directory are
// never used on another one.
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
    // the zip library's code in `*error` when the archive cannot be opened,
    // or ArchiveCodes::ArchiveChanged when the file at the path is no longer
    // the archive that the first handle opened.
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
    Platform::FileIdentity m_identity;   // of the archive the first handle opened
    bool m_opened = false;               // whether a first handle was opened
};
