// Fuzz target: the zip archive manager over an arbitrary archive file, with
// encrypted and plain entries.
//
// The input is written to a file and opened both by the manager and, as the
// reference, by the zip library directly (QuaZip with the entry password for
// encrypted entries). What the manager promises:
// - it opens the archive exactly when the zip library opens it and reads its
//   whole directory (one without entries it may refuse: the library takes
//   an end record cut short for that of an empty archive);
// - every name the library lists (the first entry of each name) `exists`;
// - an entry it reads reads whole and equal to what the library reads, and
//   one that the library reads whole and checks it reads too (an encrypted
//   entry may be refused at open, where the manager checks the password and
//   the library does not);
// - a damaged entry never reads as a whole one;
// - several devices open at once read the same as one at a time.

#include "content/ArchiveException.h"
#include "content/ZipArchiveAccessManager.h"

#include <ContentSettings.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QTextCodec>

#include <quazip.h>
#include <quazipfile.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void check(bool condition, const char* what)
{
    if (!condition) {
        fprintf(stderr, "zip archive: %s\n", what);
        abort();
    }
}

QByteArray entryPassword()
{
    QByteArray password;
    for (const unsigned char byte : ContentSettings::maskedPassword)
        password.append(char(byte ^ ContentSettings::passwordMask));
    return password;
}

// The whole name of the library's current entry (NUL bytes included),
// decoded as the library decodes names.
QString currentName(QuaZip& zip, const unz_file_info64& info)
{
    QByteArray name(int(info.size_filename), '\0');
    if (!name.isEmpty()
        && unzGetCurrentFileInfo64(zip.getUnzFile(), nullptr, name.data(), uLong(name.size()), nullptr, 0, nullptr, 0)
               != UNZ_OK)
        return QString();
    if ((info.flag & UNZ_ENCODING_UTF8) || zip.isUtf8Enabled())
        return QString::fromUtf8(name.constData(), name.size());
    return zip.getFileNameCodec()->toUnicode(name);
}

struct Reference
{
    QString name;
    bool encrypted = false;
    qint64 size = 0;
    std::optional<QByteArray> whole;   // set when the library reads it whole and checked
};

// Reads the library's current entry; empty when it cannot be read
// whole with a matching checksum.
std::optional<QByteArray> libraryRead(QuaZip& zip, const Reference& entry)
{
    if (entry.size > 64 * 1024 * 1024)
        return std::nullopt;
    QuaZipFile file(&zip);
    const QByteArray password = entryPassword();
    if (!file.open(QIODevice::ReadOnly, nullptr, nullptr, false, entry.encrypted ? password.constData() : nullptr))
        return std::nullopt;
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const qint64 read = file.read(buffer, sizeof buffer);
        if (read < 0)
            return std::nullopt;
        if (read == 0)
            break;
        bytes.append(buffer, int(read));
    }
    file.close();
    if (file.getZipError() != UNZ_OK || bytes.size() != entry.size)
        return std::nullopt;
    return bytes;
}

// Reads a device to its end; empty when a read fails.
std::optional<QByteArray> readDevice(QIODevice& device, int block)
{
    QByteArray bytes;
    std::vector<char> buffer(static_cast<size_t>(block));
    for (;;) {
        const qint64 read = device.read(buffer.data(), block);
        if (read < 0)
            return std::nullopt;
        if (read == 0)
            return bytes;
        bytes.append(buffer.data(), int(read));
    }
}

QString archivePath()
{
    static const QString path = QDir::temp().filePath(
        QStringLiteral("quorin-fuzz-%1.zip").arg(QCoreApplication::applicationPid()));
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool silenced = (qInstallMessageHandler(quiet), true);
    Q_UNUSED(silenced);
    const QString archive = archivePath();
    {
        QFile file(archive);
        check(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write the archive file");
        check(file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size), "short write");
    }

    // The reference: the library's listing, first entry of each name.
    QuaZip zip(archive);
    bool libraryOpens = zip.open(QuaZip::mdUnzip);
    const bool noEntries = libraryOpens && zip.getEntriesCount() == 0;
    std::vector<Reference> listed;
    if (libraryOpens && zip.getEntriesCount() != 0) {
        QSet<QString> seen;
        for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
            if (listed.size() >= 256)
                continue;
            unz_file_info64 info{};
            Reference entry;
            if (unzGetCurrentFileInfo64(zip.getUnzFile(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
                continue;
            entry.name = currentName(zip, info);
            if (entry.name.isEmpty() || seen.contains(entry.name))
                continue;
            seen.insert(entry.name);
            entry.encrypted = info.flag & 1;
            entry.size = qint64(info.uncompressed_size);
            entry.whole = libraryRead(zip, entry);
            listed.push_back(entry);
        }
        libraryOpens = zip.getZipError() == UNZ_OK;
    }

    std::unique_ptr<ZipArchiveAccessManager> manager;
    try {
        manager = std::make_unique<ZipArchiveAccessManager>(archive);
    } catch (const ArchiveException&) {
    }
    check(bool(manager) == libraryOpens || (noEntries && !manager),
          "the manager and the library disagree on opening the archive");
    if (!manager)
        return 0;

    // One entry at a time.
    QHash<QString, QByteArray> read;
    for (const Reference& entry : listed) {
        check(manager->exists(entry.name), "a listed name does not exist");
        std::unique_ptr<QIODevice> device;
        try {
            device.reset(manager->open(entry.name));
        } catch (const ArchiveException&) {
            check(!entry.whole || entry.encrypted, "a plain entry the library reads is refused at open");
            continue;
        }
        const std::optional<QByteArray> bytes = readDevice(*device, 1 + int(entry.size % 5000));
        if (bytes) {
            check(entry.whole.has_value(), "an entry the library finds damaged reads as whole");
            check(*bytes == *entry.whole, "an entry reads otherwise than with the library");
            check(manager->readAll(entry.name) == *bytes, "readAll differs from the device");
            read.insert(entry.name, *bytes);
        } else {
            check(!entry.whole, "an entry the library reads whole fails to read");
        }
    }

    // Several devices at once, read in turns.
    std::vector<std::pair<QString, std::unique_ptr<QIODevice>>> open;
    for (auto it = read.cbegin(); it != read.cend() && open.size() < 12; ++it)
        open.emplace_back(it.key(), std::unique_ptr<QIODevice>(manager->open(it.key())));
    std::vector<QByteArray> together(open.size());
    for (bool more = true; more;) {
        more = false;
        for (size_t i = 0; i < open.size(); ++i) {
            char buffer[777];
            const qint64 got = open[i].second->read(buffer, sizeof buffer);
            check(got >= 0, "a device read at the same time as others fails");
            if (got > 0) {
                together[i].append(buffer, int(got));
                more = true;
            }
        }
    }
    for (size_t i = 0; i < open.size(); ++i)
        check(together[i] == read.value(open[i].first), "devices open at once read otherwise");
    return 0;
}
