#pragma once

#include <QString>
#include <QtGlobal>

namespace qelbox {

// An archive file open for reading with positioned reads: there is no file
// position to share, so any number of threads may read it at once. Shared by
// an archive and the devices it made; closed with the last of them.
class ArchiveFile
{
public:
    ~ArchiveFile();
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    // Opens `path` without waiting on it; null with `*error` set when it
    // cannot be opened or is no regular file (a FIFO, a device, a folder).
    static ArchiveFile* open(const QString& path, QString* error);

    QString path() const { return m_path; }
    quint64 size() const { return m_size; }

    // Reads exactly `length` bytes at `offset`; false on a read error or when
    // the file ends first.
    bool readAt(quint64 offset, char* data, quint64 length) const;

private:
    ArchiveFile(int fd, QString path, quint64 size);

    const int m_fd;
    const QString m_path;
    const quint64 m_size;
};

} // namespace qelbox
