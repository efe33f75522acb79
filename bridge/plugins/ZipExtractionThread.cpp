#include "bridge/plugins/ZipExtractionThread.h"

#include "bridge/plugins/EmptyZipArchive.h"
#include "bridge/plugins/ZipEntryPath.h"
#include "content/BlockReadDevice.h"
#include "content/ZipEntryReader.h"
#include "content/copyDeviceData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <quazip.h>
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

// The output file, written with the system's calls: this runs once per entry
// of archives with thousands of small ones.
class OutputFile
{
public:
    explicit OutputFile(const QString& path)
        : name(QFile::encodeName(path))
    {
    }
    ~OutputFile() { close(); }
    bool open()
    {
        fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        opened = opened || fd >= 0;
        return fd >= 0;
    }
    // Whether open() made or truncated the file.
    bool wasOpened() const { return opened; }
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
    int fd = -1;
    bool opened = false;
};

// Streams the current entry of `zip` into the file `outPath`, replacing a file
// of that name. An entry that is not read whole (damaged, or encrypted) leaves
// no file behind; the file is opened only once the first block has been read,
// so an entry that fails there (a small one fails there or nowhere) does not
// touch a file of its name.
EntryResult writeEntry(QuaZip& zip, const unz_file_info64& info, const QString& outPath, char* buffer)
{
    ZipEntryReader entry(zip.getUnzFile());
    if (entry.open(info) != UNZ_OK)
        return EntryResult::ReadFailed;

    OutputFile out(outPath);
    const BlockCopyEnd end = copyBlocks([&entry](char* data, qint64 size) { return entry.read(data, size); },
                                        [&out](const char* data, qint64 size) {
                                            return (out.isOpen() || out.open()) && out.write(data, size);
                                        },
                                        buffer, blockSize);
    EntryResult result = end == BlockCopyEnd::SourceEnd    ? EntryResult::Written
                         : end == BlockCopyEnd::ReadFailed ? EntryResult::ReadFailed
                                                           : EntryResult::WriteFailed;
    if (result == EntryResult::Written && !out.isOpen() && !out.open())
        result = EntryResult::WriteFailed; // an empty entry
    if (!out.close() && result == EntryResult::Written)
        result = EntryResult::WriteFailed;
    if (result != EntryResult::Written && out.wasOpened())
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
    // The last run has sent its last event, but its thread may still be
    // returning (closing the archive, with these paths); starting a running
    // thread would do nothing.
    wait();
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

    // A few large blocks: the run moves between the central directory and
    // the entries' data.
    BlockReadDevice device(zipPath, blockSize, 4);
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

    int index = 0;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        if (abortRequested.load(std::memory_order_relaxed)) {
            zip.close();
            abortedBeforeEntry();
            return;
        }

        unz_file_info64 info;
        QString name;
        if (!currentZipEntry(zip, &info, &name)) {
            zip.close();
            emit zipError(ZipOpenFailed);
            return;
        }

        const QString outPath = ZipEntryPath::outputPath(targetPath, cleanTarget, name);
        if (outPath.isNull()) {
            zip.close();
            emit zipError(ZipWriteFailed);
            return;
        }

        if (ZipEntryPath::isFolderEntry(name)) {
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
