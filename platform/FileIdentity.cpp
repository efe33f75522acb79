#include "platform/Platform.h"

#include <QFile>

#include <sys/stat.h>

namespace Platform {

namespace {

FileIdentity identityOf(const struct stat& status)
{
    FileIdentity identity;
    identity.device = static_cast<quint64>(status.st_dev);
    identity.inode = static_cast<quint64>(status.st_ino);
    identity.size = static_cast<qint64>(status.st_size);
    identity.modifiedNs = static_cast<qint64>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    identity.known = true;
    return identity;
}

} // namespace

FileIdentity fileIdentity(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return FileIdentity();
    return identityOf(status);
}

FileIdentity fileIdentity(int fileDescriptor)
{
    struct stat status {};
    if (fileDescriptor < 0 || ::fstat(fileDescriptor, &status) != 0)
        return FileIdentity();
    return identityOf(status);
}

} // namespace Platform
