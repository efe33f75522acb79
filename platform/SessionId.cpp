#include "platform/Platform.h"

#include <unistd.h>

namespace Platform {

// On this system a user's session is identified by the numeric user id: every
// process that the user starts, from any login, shares it, and no two users
// have the same one. It is written in lower-case hexadecimal, so that it can
// be part of a file or socket name as it stands.
QString userSessionId()
{
    return QString::number(static_cast<qulonglong>(::getuid()), 16);
}

} // namespace Platform
