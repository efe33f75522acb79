#pragma once

#include <QString>
#include <QtGlobal>

// What the shell needs from the operating system, behind one small interface.
// Each function has one implementation, for the system the shell is built on.
namespace Platform {

// Identifies the user's login session: every process of one user in one
// session gets the same value, and two users never share one.
QString userSessionId();

// True when the process at the other end of the connected local socket
// `socketDescriptor` runs as the same user as this one. False for another
// user, and whenever the system cannot tell.
bool isLocalPeerOfSameUser(qintptr socketDescriptor);

// True when the file at `path` itself (a link is not followed) belongs to the
// user this process runs as. False when it belongs to another user or cannot
// be examined.
bool isOwnedByThisUser(const QString& path);

// What tells a file on disk from any other and from itself changed: the file
// system and file number, the size and the time of the last change of its
// contents. A file renamed over another has another identity; one written in
// place keeps its number but not its size or time.
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;
    bool known = false;   // false when the file could not be examined

    bool operator==(const FileIdentity& other) const
    {
        return known && other.known && device == other.device && inode == other.inode && size == other.size
               && modifiedNs == other.modifiedNs;
    }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// The identity of the file at `path` (links followed), and of the file open
// as `fileDescriptor`. Not known when the file cannot be examined; an unknown
// identity equals none.
FileIdentity fileIdentity(const QString& path);
FileIdentity fileIdentity(int fileDescriptor);

// Registers the program as the current user's handler of the URL scheme
// `scheme`, so that opening a link starts `programPath` with
// "--open-uri=<link>". Overwrites an earlier registration; failures are ignored.
void registerUrlScheme(const QString& scheme, const QString& programPath);

// Starts the multimedia framework under Qt Multimedia and leaves out of its
// automatic choice the video sinks that draw straight to the display hardware,
// which the shell never uses. Loading the framework's plugin list takes
// seconds when the user's cache of it is missing, so call it off the GUI
// thread. Safe from any thread; the work is done once per process. False when
// the framework could not start.
bool prepareMediaFramework();

} // namespace Platform
