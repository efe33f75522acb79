/*
 * SO_PEERCRED gives the credentials the kernel recorded when the connection was made, not the
 * peer's current ones; their uid must equal this process's real uid.
 */
#include "platform/Platform.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace Platform {

bool isLocalPeerOfSameUser(qintptr socketDescriptor)
{
    if (socketDescriptor < 0)
        return false;
    struct ucred credentials {};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(static_cast<int>(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0
        || size != sizeof(credentials))
        return false;
    return credentials.uid == ::getuid();
}

} // namespace Platform
