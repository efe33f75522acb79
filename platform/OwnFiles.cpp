#include "platform/Platform.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An open file descriptor, closed when it goes.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_fd; }
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

} // namespace

namespace Platform {

bool createOwnerOnlyFile(const QString& path)
{
    // O_EXCL refuses whatever stands at the path, a link included.
    const Descriptor file(::open(QFile::encodeName(path).constData(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    return file.get() >= 0;
}

namespace {

// Removes the own regular file at `path`, reached without any link, when
// `made` is null or the file there still is the one it was taken of.
bool removeOwnRegularFileIf(const QString& path, const FileIdentity* made)
{
    const QString clean = QDir::cleanPath(path);
    if (!QDir::isAbsolutePath(clean))
        return false;
    // What the name leads to, links followed, is that file wherever the walk
    // below would reach it: one look spares the walk for any other file.
    if (made && !made->isStillTheFile(fileIdentity(clean)))
        return false;
    QList<QByteArray> parts = QFile::encodeName(clean).split('/');
    const QByteArray name = parts.takeLast();
    if (name.isEmpty())
        return false;

    // Folder by folder from the root, never through a link.
    Descriptor folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (const QByteArray& part : qAsConst(parts)) {
        if (part.isEmpty())
            continue;
        if (folder.get() < 0)
            return false;
        folder.reset(::openat(folder.get(), part.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (folder.get() < 0)
        return false;

    struct stat status {};
    if (::fstatat(folder.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid())
        return false;
    if (made) {
        const Descriptor file(::openat(folder.get(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (file.get() < 0 || !made->isStillTheFile(fileIdentity(file.get())))
            return false;
    }
    return ::unlinkat(folder.get(), name.constData(), 0) == 0;
}

} // namespace

bool removeOwnRegularFile(const QString& path)
{
    return removeOwnRegularFileIf(path, nullptr);
}

bool removeOwnRegularFile(const QString& path, const FileIdentity& made)
{
    return removeOwnRegularFileIf(path, &made);
}

} // namespace Platform
