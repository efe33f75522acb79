#include "content/ZipArchiveAccessManager.h"

#include "content/ArchiveException.h"
#include "content/ZipEntryDevice.h"
#include "content/ZipEntryReader.h"
#include "content/ZipHandle.h"
#include "content/ZipHandlePool.h"
#include "shell/SettingsManager.h"
#include "shell/Singleton.h"

#include <ContentSettings.h>

#include <memory>

namespace {

// Builds the entry password from its stored form. The caller clears it once
// the entry is open.
QByteArray entryPassword()
{
    // Read through volatile so that the compiler cannot fold the clear text
    // into the program as a constant.
    const volatile unsigned char* masked = ContentSettings::maskedPassword;
    static volatile unsigned char mask = ContentSettings::passwordMask;
    QByteArray password(static_cast<int>(sizeof ContentSettings::maskedPassword), Qt::Uninitialized);
    for (int i = 0; i < password.size(); ++i)
        password[i] = static_cast<char>(masked[i] ^ mask);
    return password;
}

// Handles kept open for reuse: enough for the large entries that a page has
// in flight at once (small ones give theirs back at once), so that a burst of
// requests does not open the archive anew for most of them.
constexpr int maxIdleHandles = 64;

// Whether the archive's end record lies whole in the file. The zip library
// takes bytes missing at the file's end for zeros, so an end record cut short
// reads as that of an archive without entries.
bool endRecordIsWhole(ZipHandle& handle)
{
    const QByteArray signature("PK\x05\x06", 4);
    constexpr qint64 recordSize = 22;
    constexpr qint64 longestComment = 0xffff;
    const qint64 size = handle.zip().getIoDevice()->size();
    const qint64 start = qMax<qint64>(0, size - recordSize - longestComment);
    const QByteArray tail = handle.readRaw(start, int(size - start));
    const int at = tail.lastIndexOf(signature);
    return at >= 0 && at + recordSize <= tail.size();
}

void clearBytes(QByteArray& bytes)
{
    volatile char* data = bytes.data();
    for (int i = 0; i < bytes.size(); ++i)
        data[i] = 0;
    bytes.clear();
}

} // namespace

ZipArchiveAccessManager::ZipArchiveAccessManager(const QString& archivePath, QObject* parent)
    : ArchiveAccessManager(parent),
      handles(std::make_shared<ZipHandlePool>(archivePath, maxIdleHandles)),
      caseSensitivity(QuaZip::convertCaseSensitivity(QuaZip::csDefault))
{
    int code = UNZ_OK;
    std::unique_ptr<ZipHandle> zip = handles->take(&code);
    if (!zip)
        throw ArchiveException(code, QStringLiteral("cannot open archive: ") + archivePath);
    buildIndex(*zip, archivePath);
    // The handle that read the directory serves the first entry opened.
    handles->give(std::move(zip));
}

ZipArchiveAccessManager::~ZipArchiveAccessManager() = default;

void ZipArchiveAccessManager::buildIndex(ZipHandle& handle, const QString& archivePath)
{
    QuaZip& archive = handle.zip();
    // An archive without entries has no directory to read, only its end record.
    const bool empty = archive.getEntriesCount() == 0;
    if (empty && !endRecordIsWhole(handle))
        throw ArchiveException(UNZ_BADZIPFILE,
                               QStringLiteral("cannot open archive: %1 (its end record is cut short)").arg(archivePath));
    for (bool more = !empty && archive.goToFirstFile(); more; more = archive.goToNextFile()) {
        ZipEntryLocation location;
        unz_file_info64 info{};
        unzFile file = archive.getUnzFile();
        if (unzGetFilePos64(file, &location.position) != UNZ_OK
            || unzGetCurrentFileInfo64(file, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            continue;
        const QString name = zipEntryName(archive, info);
        if (name.isEmpty())
            continue;
        location.flags = info.flag;
        location.crc = info.crc;
        location.dosDate = info.dosDate;
        location.size = static_cast<qint64>(info.uncompressed_size);
        const QString key = indexKey(name);
        // Like a lookup by name, the first of several entries of one name wins.
        if (!entries.contains(key))
            entries.insert(key, location);
    }
    // Part of the directory is as good as no archive: whatever it lacks, the
    // start page included, could never be served.
    if (archive.getZipError() != UNZ_OK)
        throw ArchiveException(archive.getZipError(),
                               QStringLiteral("cannot open archive: %1 (its directory is damaged after %2 entries)")
                                   .arg(archivePath)
                                   .arg(entries.size()));
    archive.setCurrentFile(QString());
}

QString ZipArchiveAccessManager::indexKey(const QString& path) const
{
    return caseSensitivity == Qt::CaseSensitive ? path : path.toCaseFolded();
}

const ZipEntryLocation* ZipArchiveAccessManager::findEntry(const QString& path) const
{
    if (path.isEmpty())
        return nullptr;
    const auto it = entries.constFind(indexKey(path));
    return it == entries.constEnd() ? nullptr : &it.value();
}

bool ZipArchiveAccessManager::exists(const QString& path)
{
    return findEntry(path) != nullptr;
}

QByteArray ZipArchiveAccessManager::readAll(const QString& path)
{
    if (!exists(path))
        throw ArchiveException(UNZ_OK, QStringLiteral("file not found: ") + path);
    std::unique_ptr<QIODevice> device(open(path));
    QByteArray bytes = device->readAll();
    // A damaged entry stops short of its declared size.
    if (bytes.size() != device->size())
        throw ArchiveException(UNZ_CRCERROR, QStringLiteral("cannot open file: ") + path);
    return bytes;
}

QIODevice* ZipArchiveAccessManager::open(const QString& path)
{
    const auto failure = [&path] { return QStringLiteral("cannot open file: ") + path; };

    const ZipEntryLocation* entry = findEntry(path);
    if (!entry)
        throw ArchiveException(UNZ_OK, failure());

    // Only an encrypted entry takes the password, so a plain one (most of a
    // page's assets) neither reads the setting nor builds the password.
    QByteArray password;
    if (entry->isEncrypted()
        && Singleton<SettingsManager>::instance()
               .get(QStringLiteral("wrapper"), QStringLiteral("encrypted"), true)
               .toBool())
        password = entryPassword();

    // The device reads through a handle of its own, positioned on the entry
    // directly: no lock on the shared handle and no search by name.
    int error = UNZ_OK;
    std::unique_ptr<ZipEntryDevice> device = ZipEntryDevice::openEntry(handles, *entry, password, &error);
    clearBytes(password);
    if (!device && error == ArchiveCodes::ArchiveChanged) {
        // The index holds positions in the archive that was opened, which
        // are another entry's, or nothing, in any other file: the installed
        // content was replaced while the program runs.
        throw ArchiveException(error, QStringLiteral("the content archive changed after it was opened: ")
                                          + handles->zipName());
    }
    if (!device)
        throw ArchiveException(error, failure());
    return device.release();
}
