#include "qelbox/ArchiveFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qelbox {

ArchiveFile::ArchiveFile(int fd, QString path, quint64 size) : m_fd(fd), m_path(std::move(path)), m_size(size) {}

ArchiveFile::~ArchiveFile()
{
    ::close(m_fd);
}

ArchiveFile* ArchiveFile::open(const QString& path, QString* error)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK: a FIFO in the archive's place must not hold the open until
    // a writer comes; it is refused below like any other file that is not a
    // regular one. Reads of a regular file are not affected by the flag.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = QStringLiteral("cannot open: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = QStringLiteral("not a regular file");
        return nullptr;
    }
    return new ArchiveFile(fd, path, quint64(st.st_size));
}

bool ArchiveFile::readAt(quint64 offset, char* data, quint64 length) const
{
    if (offset > m_size || length > m_size - offset)
        return false;
    while (length > 0) {
        const ssize_t n = ::pread(m_fd, data, size_t(length), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        offset += quint64(n);
        length -= quint64(n);
    }
    return true;
}

} // namespace qelbox
