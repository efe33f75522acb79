#pragma once

#include "content/BlockReadDevice.h"
#include "platform/Platform.h"

#include <QFile>
#include <QString>

#include <quazip.h>

// A read handle on a zip archive, with a second, unbuffered file on the archive
// for looking at a few raw bytes without disturbing the zip library's
// buffered reading. Both are opened together, by the archive's path.
class ZipHandle
{
public:
    explicit ZipHandle(const QString& zipName) : m_file(zipName), m_zip(&m_file), m_raw(zipName) {}

    ZipHandle(const ZipHandle&) = delete;
    ZipHandle& operator=(const ZipHandle&) = delete;

    // Opens the archive for reading; false and the zip library's code in
    // `*error` when it is missing, no regular file or not a zip archive.
    bool open(int* error)
    {
        if (!m_zip.open(QuaZip::mdUnzip)) {
            *error = m_zip.getZipError();
            return false;
        }
        if (!Platform::openRegularFileForReading(m_raw, QIODevice::Unbuffered)) {
            *error = UNZ_ERRNO;
            return false;
        }
        return true;
    }

    QuaZip& zip() { return m_zip; }

    // The identity of the file that the handle reads; not known when its two
    // files are not the same file (the path was given to another in between).
    Platform::FileIdentity identity() const
    {
        const Platform::FileIdentity read = Platform::fileIdentity(m_file.handle());
        return read == Platform::fileIdentity(m_raw.handle()) ? read : Platform::FileIdentity();
    }

    // `size` bytes of the archive at `offset`; fewer at its end or on failure.
    QByteArray readRaw(qint64 offset, int size)
    {
        if (!m_raw.isOpen() || !m_raw.seek(offset))
            return QByteArray();
        return m_raw.read(size);
    }

private:
    BlockReadDevice m_file;
    QuaZip m_zip;   // declared after the file: closed before it
    QFile m_raw;
};
