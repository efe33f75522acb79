#include "platform/Platform.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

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

bool openRegularFileForReading(QFile& file, QIODevice::OpenMode extraMode)
{
    const int descriptor = openRegularFileForReading(file.fileName());
    if (descriptor < 0)
        return false;
    if (!file.open(descriptor, QIODevice::ReadOnly | extraMode, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return false;
    }
    return true;
}

bool isSameFile(int descriptor, const QString& path)
{
    return fileIdentity(descriptor).isSameFileAs(fileIdentity(path));
}

bool isSameFile(int first, int second)
{
    return fileIdentity(first).isSameFileAs(fileIdentity(second));
}

} // namespace Platform
