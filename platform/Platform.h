#pragma once

#include <QIODevice>
#include <QString>
#include <QtGlobal>

class QFile;

// What the shell needs from the operating system, behind one small interface.
// Each function has one implementation, for the system the shell is built on.
namespace Platform {

struct FileIdentity;

// Identifies the user's login session: every process of one user in one
// session gets the same value, and two users never share one.
QString userSessionId();

// True when the process at the other end of the connected local socket
// `socketDescriptor` runs as the same user as this one. False for another
// user, and whenever the system cannot tell.
bool isLocalPeerOfSameUser(qintptr socketDescriptor);

// Creates a new, empty file at `path` that only its owner may read and write.
// Fails when anything stands at the path already, a link included.
bool createOwnerOnlyFile(const QString& path);

// The one rule for removing a file that an earlier run of the program left:
// removes the file at the absolute `path` only when it is a regular file that
// belongs to the user this process runs as, reached without following any
// link (neither the file itself nor a folder on the way). True when it was
// removed; a link, a folder, a file of another user or a missing file stays.
bool removeOwnRegularFile(const QString& path);
// The same, and only while the file there still is the file `made` was taken
// of (FileIdentity::isStillTheFile): a file that came to the name later stays.
bool removeOwnRegularFile(const QString& path, const FileIdentity& made);

// Opens the file at `path` for reading when it is a regular file (a link to
// one counts), without ever waiting on it: a FIFO, a device, a socket or a
// folder is refused, and is not opened when the path shows it to be one.
// Returns the open descriptor, which the caller closes, or -1.
int openRegularFileForReading(const QString& path);

// Opens `file`, by its file name, for reading as the function above does;
// `extraMode` may add QIODevice::Unbuffered. The file owns the descriptor and
// closes it. False, with the file closed, when there is no regular file.
bool openRegularFileForReading(QFile& file, QIODevice::OpenMode extraMode = QIODevice::NotOpen);

// True when the open file `descriptor` and the file at `path` (links
// followed) are one file on disk: the same device and inode, whatever the
// names. False when either cannot be examined.
bool isSameFile(int descriptor, const QString& path);

// True when the open files `first` and `second` are one file on disk.
bool isSameFile(int first, int second);

// What tells a file on disk from any other and from itself changed: the file
// system and file number, the size and the time of the last change of its
// contents. A file renamed over another has another identity; one written in
// place keeps its number but not its size or time. The time the file was made
// (where the file system keeps it) tells a file from a later one that got the
// same number after it was removed.
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;
    qint64 bornNs = 0;    // 0 where the file system keeps no time of making
    bool known = false;   // false when the file could not be examined

    bool operator==(const FileIdentity& other) const
    {
        return known && other.known && device == other.device && inode == other.inode && size == other.size
               && modifiedNs == other.modifiedNs;
    }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
    // One file on disk, changed or not.
    bool isSameFileAs(const FileIdentity& other) const
    {
        return known && other.known && device == other.device && inode == other.inode;
    }
    // True when `now`, taken later, shows the very file that this identity
    // was taken of, whatever came to its name meanwhile: the same device and
    // number, and the same time of making where both know it, otherwise the
    // same size and time of last change (a number is soon given to a new file
    // once the old one is removed).
    bool isStillTheFile(const FileIdentity& now) const
    {
        if (!isSameFileAs(now))
            return false;
        if (bornNs != 0 && now.bornNs != 0)
            return bornNs == now.bornNs;
        return size == now.size && modifiedNs == now.modifiedNs;
    }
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

// Readies the automatic choice of an audio source for a recording about to
// start, and tells whether the user's sound server answers. While none does,
// the sound server's source is left out of the choice (it would fail, and
// leave a thread and two pipes behind each time); once one answers, the
// source has its rank again. A rank given in GST_PLUGIN_FEATURE_RANK wins.
// Call it on the thread that starts the recording, just before.
bool prepareAudioCapture();

} // namespace Platform
