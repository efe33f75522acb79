/*
 * Uses lstat, so a link is judged by its own owner; a path that cannot be examined counts as not
 * owned.
 */
#include "platform/Platform.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

bool isOwnedByThisUser(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    return status.st_uid == ::geteuid();
}

} // namespace Platform
