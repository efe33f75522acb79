/*
 * Both overloads end in one statx call, which finds the file by path from the working directory or
 * by descriptor with an empty name. A failed call yields a default identity with known still
 * false.
 */
#include "platform/Platform.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace Platform {

namespace {

qint64 nanoseconds(const struct statx_timestamp& time)
{
    // For example, 2 s and 5 ns become 2000000005.
    return static_cast<qint64>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// The identity of what `name` names from `folder` (links followed), or of the
// open file `folder` itself when `name` is empty.
FileIdentity identityAt(int folder, const char* name)
{
    struct statx status {};
    const int flags = *name ? 0 : AT_EMPTY_PATH;
    if (::statx(folder, name, flags, STATX_BASIC_STATS | STATX_BTIME, &status) != 0)
        return FileIdentity();
    FileIdentity identity;
    identity.device = static_cast<quint64>(makedev(status.stx_dev_major, status.stx_dev_minor));
    identity.inode = static_cast<quint64>(status.stx_ino);
    identity.size = static_cast<qint64>(status.stx_size);
    identity.modifiedNs = nanoseconds(status.stx_mtime);
    // Without this bit bornNs stays 0, and isStillTheFile falls back to size and modification
    // time.
    if (status.stx_mask & STATX_BTIME)
        identity.bornNs = nanoseconds(status.stx_btime);
    identity.known = true;
    return identity;
}

} // namespace

FileIdentity fileIdentity(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    // An empty name would select the descriptor form and examine the working directory instead.
    return name.isEmpty() ? FileIdentity() : identityAt(AT_FDCWD, name.constData());
}

FileIdentity fileIdentity(int fileDescriptor)
{
    return fileDescriptor < 0 ? FileIdentity() : identityAt(fileDescriptor, "");
}

} // namespace Platform
