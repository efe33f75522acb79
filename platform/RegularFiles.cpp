#include "platform/Platform.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

bool sameIdentity(const struct stat& first, const struct stat& second)
{
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace

int openRegularFileForReading(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    // Looked at first, so that a FIFO or a device is not even opened: an open
    // has effects of its own there (it releases a writer waiting at a FIFO).
    struct stat status {};
    if (::stat(name.constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    // The path may name something else by now: the open does not wait
    // (O_NONBLOCK, which changes nothing for a regular file) and what it
    // opened is checked again.
    const int descriptor = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return -1;
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

bool isSameFile(int descriptor, const QString& path)
{
    struct stat opened {};
    struct stat named {};
    return ::fstat(descriptor, &opened) == 0 && ::stat(QFile::encodeName(path).constData(), &named) == 0
           && sameIdentity(opened, named);
}

bool isSameFile(int first, int second)
{
    struct stat one {};
    struct stat other {};
    return ::fstat(first, &one) == 0 && ::fstat(second, &other) == 0 && sameIdentity(one, other);
}

} // namespace Platform
