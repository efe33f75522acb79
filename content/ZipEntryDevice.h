#pragma once

#include <QByteArray>
#include <QIODevice>

#include <memory>

#include "content/ZipEntryLocation.h"
#include "content/ZipEntryReader.h"

class ZipHandle;
class ZipHandlePool;

// One entry of a zip archive, read through a handle on the archive that the
// device has to itself while it lives (taken from the archive's handle pool and
// given back when the device goes): it stays valid independently of every
// other device and of the archive's manager, and may be read on another thread
// than the one that opened it.
//
// Unlike a plain QuaZipFile, opening checks the password: an encrypted entry
// opened without a password, or with one whose check byte does not match,
// fails at open instead of yielding scrambled bytes. The password is applied
// only to entries that are encrypted, so plain entries of the same archive
// read as they are.
class ZipEntryDevice : public QIODevice
{
    Q_OBJECT

public:
    ~ZipEntryDevice() override;

    // Opens the entry at `entry` of the pool's archive. `password` may be
    // empty. Returns null and sets `*error` to the zip library's code on
    // failure.
    static std::unique_ptr<ZipEntryDevice> openEntry(const std::shared_ptr<ZipHandlePool>& pool,
                                                     const ZipEntryLocation& entry, const QByteArray& password,
                                                     int* error);

    // The entry is a stream: it is read from start to end. `size` is the
    // entry's uncompressed size, `bytesAvailable` what is left of it. A
    // damaged entry (its data end before `size` bytes, or fail their
    // checksum) makes a read fail (-1) instead of ending early; the block that
    // holds the last byte is checked before it is delivered. After a failed
    // read every read fails and atEnd() is false.
    bool isSequential() const override { return true; }
    qint64 size() const override { return m_size; }
    qint64 bytesAvailable() const override;
    bool atEnd() const override;
    void close() override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    ZipEntryDevice(std::shared_ptr<ZipHandlePool> pool, std::unique_ptr<ZipHandle> archive,
                   std::unique_ptr<ZipEntryReader> entry, qint64 size);
    std::shared_ptr<ZipHandlePool> m_pool;
    std::unique_ptr<ZipHandle> m_archive;
    std::unique_ptr<ZipEntryReader> m_entry;   // the open entry, read by the one rule of a whole entry
    qint64 m_size;
    bool m_failed = false;
};
