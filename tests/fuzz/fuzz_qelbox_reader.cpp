// Fuzz target for the qelbox reader: any bytes, loaded as an archive.
//
// What it checks beyond "no crash, no read outside the file":
// - an archive that loads lists its names in strictly ascending byte order,
//   and `find` finds every listed name and nothing else;
// - a device reads at most the entry's recorded size, and a read that ends
//   without an error has given exactly that size;
// - reading the same range again after a seek gives the same bytes.

#include "qelbox/Archive.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr qint64 readLimit = 4 * 1024 * 1024;

[[noreturn]] void broken(const char* what)
{
    std::fprintf(stderr, "qelbox reader broke its promise: %s\n", what);
    std::abort();
}

void checkEntry(const qelbox::Archive& archive, const QString& name)
{
    const qelbox::Entry entry = archive.find(name);
    if (!entry.isValid())
        broken("a listed name is not found");
    std::unique_ptr<QIODevice> device(archive.makeReadOnlyDevice(entry));
    if (!device)
        broken("no device for a valid entry");

    QByteArray content;
    bool failed = false;
    char buffer[8192];
    while (content.size() < readLimit) {
        const qint64 got = device->read(buffer, sizeof buffer);
        if (got < 0) {
            failed = true;
            break;
        }
        if (got == 0)
            break;
        content.append(buffer, int(got));
        if (content.size() > entry.size())
            broken("a device read past the entry's size");
    }
    if (!failed && content.size() < readLimit && content.size() != entry.size())
        broken("a read ended early without an error");
    if (failed || content.size() < 2 || content.size() >= readLimit)
        return;

    const qint64 at = content.size() / 2;
    if (!device->seek(at))
        broken("seek inside the entry failed");
    const QByteArray again = device->read(64);
    if (again != content.mid(int(at), 64))
        broken("reading again after a seek gave other bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The reader takes a path: the input goes into a file in memory.
    const int fd = memfd_create("qelbox-fuzz", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n <= 0) {
            ::close(fd);
            return 0;
        }
        written += size_t(n);
    }
    const QString path = QStringLiteral("/proc/self/fd/%1").arg(fd);

    QString error;
    std::unique_ptr<qelbox::Archive> archive(qelbox::Archive::makeAndLoad(path, &error));
    if (!archive) {
        if (error.isEmpty())
            broken("a refused archive gave no reason");
    } else {
        const QStringList names = archive->entryNames();
        if (names.size() != archive->entryCount())
            broken("entry count and names differ");
        for (int i = 0; i < names.size(); ++i) {
            if (i > 0 && !(names.at(i - 1).toUtf8() < names.at(i).toUtf8()))
                broken("names are not in strictly ascending order");
            checkEntry(*archive, names.at(i));
        }
        if (archive->find(QStringLiteral("\x01not-a-name")).isValid() && !names.contains(QStringLiteral("\x01not-a-name")))
            broken("found a name that is not listed");
    }
    ::close(fd);
    return 0;
}
