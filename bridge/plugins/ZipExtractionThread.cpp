#include "bridge/plugins/ZipExtractionThread.h"

#include "bridge/plugins/ArchiveReadDevice.h"
#include "bridge/plugins/EmptyZipArchive.h"
#include "bridge/plugins/ZipEntryPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

#include <quazip.h>
#include <quazipfile.h>
#include <unzip.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <memory>

namespace {

// Bytes read from an entry and written to its file at a time.
constexpr qint64 blockSize = 256 * 1024;

// Removes every sub-folder of `folder` that QDir lists without the hidden
// ones. A symbolic link is removed as a link: nothing is deleted in the folder
// it points to. Failures are not reported.
void removeSubfolders(const QString& folder)
{
    const QFileInfoList listed = QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& info : listed) {
        if (info.isSymLink())
            QFile::remove(info.absoluteFilePath());
        else
            QDir(info.absoluteFilePath()).removeRecursively();
    }
}

enum class EntryResult { Written, ReadFailed, WriteFailed };

// What the run needs of the current entry, read without the library's date
// conversion, which would look up the time zone for every entry.
struct EntryInfo
{
    QString name;
    bool encrypted = false;
    quint64 size = 0;
};

// The name is read whole (the library's getCurrentFileName cuts it at 256
// characters) and decoded as the library decodes names: UTF-8 when the
// entry's flag says so, otherwise with the archive's name codec.
bool currentEntry(QuaZip& zip, EntryInfo& entry, QByteArray& nameBuffer)
{
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zip.getUnzFile(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    nameBuffer.resize(int(info.size_filename));
    if (info.size_filename > 0
        && unzGetCurrentFileInfo64(zip.getUnzFile(), &info, nameBuffer.data(), uLong(nameBuffer.size()), nullptr, 0,
                                   nullptr, 0)
               != UNZ_OK)
        return false;
    entry.name = (info.flag & 0x800) ? QString::fromUtf8(nameBuffer.constData(), nameBuffer.size())
                                     : zip.getFileNameCodec()->toUnicode(nameBuffer);
    entry.encrypted = (info.flag & 1) != 0;
    entry.size = info.uncompressed_size;
    return true;
}

// The output file, written with the system's calls: this runs once per entry
// of archives with thousands of small ones.
class OutputFile
{
public:
    explicit OutputFile(const QString& path)
        : name(QFile::encodeName(path))
        , fd(::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666))
    {
    }
    ~OutputFile() { close(); }
    bool isOpen() const { return fd >= 0; }
    bool write(const char* data, qint64 size)
    {
        while (size > 0) {
            const ssize_t written = ::write(fd, data, size_t(size));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            data += written;
            size -= written;
        }
        return true;
    }
    bool close()
    {
        const bool ok = fd < 0 || ::close(fd) == 0;
        fd = -1;
        return ok;
    }
    void remove()
    {
        close();
        ::unlink(name.constData());
    }

private:
    QByteArray name;
    int fd;
};

// Streams the current entry of `zip` into the file `outPath`, replacing a file
// of that name. An entry that cannot be read whole and intact (damaged, or
// encrypted) leaves no file behind.
EntryResult writeEntry(QuaZip& zip, const EntryInfo& info, const QString& outPath, char* buffer)
{
    if (info.encrypted)
        return EntryResult::ReadFailed;
    QuaZipFile entry(&zip);
    if (!entry.open(QIODevice::ReadOnly))
        return EntryResult::ReadFailed;

    OutputFile out(outPath);
    if (!out.isOpen())
        return EntryResult::WriteFailed;

    EntryResult result = EntryResult::Written;
    quint64 copied = 0;
    for (;;) {
        const qint64 got = entry.read(buffer, blockSize);
        if (got < 0) {
            result = EntryResult::ReadFailed;
            break;
        }
        if (got == 0)
            break;
        if (!out.write(buffer, got)) {
            result = EntryResult::WriteFailed;
            break;
        }
        copied += quint64(got);
    }
    entry.close(); // checks the CRC
    if (result == EntryResult::Written && (entry.getZipError() != UNZ_OK || copied != info.size))
        result = EntryResult::ReadFailed;
    if (!out.close() && result == EntryResult::Written)
        result = EntryResult::WriteFailed;
    if (result != EntryResult::Written)
        out.remove();
    return result;
}

} // namespace

ZipExtractionThread::ZipExtractionThread(QObject* parent)
    : QThread(parent)
{
    qRegisterMetaType<ZipExtractionThread::ExtractionError>("ZipExtractionThread::ExtractionError");
}

ZipExtractionThread::~ZipExtractionThread()
{
    abort();
    wait();
}

void ZipExtractionThread::start(const QString& zipPath, const QString& targetPath)
{
    this->zipPath = zipPath;
    this->targetPath = targetPath;
    abortRequested.store(false, std::memory_order_relaxed);
    QThread::start(QThread::InheritPriority);
}

void ZipExtractionThread::abort()
{
    abortRequested.store(true, std::memory_order_relaxed);
}

void ZipExtractionThread::run()
{
    extract(zipPath, targetPath);
}

bool ZipExtractionThread::abortedBeforeEntry()
{
    if (!abortRequested.load(std::memory_order_relaxed))
        return false;
    emit onAbort();
    emit zipError(ZipAborted);
    return true;
}

void ZipExtractionThread::extract(const QString& zipPath, const QString& targetPath)
{
    if (abortedBeforeEntry())
        return;

    // Taken as a folder, the empty path would be the process's current
    // folder, whose sub-folders the run would remove.
    if (targetPath.isEmpty()) {
        emit zipError(ZipWriteFailed);
        return;
    }

    if (!QFileInfo::exists(targetPath))
        QDir().mkpath(targetPath);

    if (!QFileInfo::exists(zipPath)) {
        emit zipError(ZipFileNotFound);
        return;
    }

    removeSubfolders(targetPath);

    ArchiveReadDevice device(zipPath);
    QuaZip zip(&device);
    if (!zip.open(QuaZip::mdUnzip)) {
        if (isEmptyZipArchive(zipPath)) {
            emit zipProgress(0, 0);
            emit zipProgress(0, 0);
            emit zipFinish(QDir(targetPath).absolutePath());
        } else {
            emit zipError(ZipOpenFailed);
        }
        return;
    }

    const int total = zip.getEntriesCount();
    emit zipProgress(total, 0);

    const QString cleanTarget = ZipEntryPath::cleanTarget(targetPath);
    const std::unique_ptr<char[]> buffer(new char[blockSize]);
    QString lastFolder; // the folder of the last file written: known to exist
    QByteArray nameBuffer;

    int index = 0;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        if (abortRequested.load(std::memory_order_relaxed)) {
            zip.close();
            abortedBeforeEntry();
            return;
        }

        EntryInfo info;
        if (!currentEntry(zip, info, nameBuffer)) {
            zip.close();
            emit zipError(ZipOpenFailed);
            return;
        }

        const QString outPath = ZipEntryPath::outputPath(targetPath, cleanTarget, info.name);
        if (outPath.isNull()) {
            zip.close();
            emit zipError(ZipWriteFailed);
            return;
        }

        if (ZipEntryPath::isFolderEntry(info.name)) {
            if (!QDir().mkpath(outPath)) {
                zip.close();
                emit zipError(ZipWriteFailed);
                return;
            }
        } else {
            const QString folder = QFileInfo(outPath).absolutePath();
            if (folder != lastFolder) {
                if (!QDir().mkpath(folder)) {
                    zip.close();
                    emit zipError(ZipWriteFailed);
                    return;
                }
                lastFolder = folder;
            }
            const EntryResult result = writeEntry(zip, info, outPath, buffer.get());
            if (result != EntryResult::Written) {
                zip.close();
                emit zipError(result == EntryResult::ReadFailed ? ZipOpenFailed : ZipWriteFailed);
                return;
            }
        }

        if (index % 50 == 0)
            emit zipProgress(total, index + 1);
        ++index;
    }

    // goToNextFile also ends the loop on a damaged central directory.
    const bool intact = zip.getZipError() == UNZ_OK;
    zip.close();
    if (!intact) {
        emit zipError(ZipOpenFailed);
        return;
    }
    emit zipProgress(total, total);
    emit zipFinish(QDir(targetPath).absolutePath());
}
