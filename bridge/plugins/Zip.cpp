#include "bridge/plugins/Zip.h"

#include "bridge/AnswerLimit.h"
#include "bridge/Constants.h"
#include "bridge/plugins/EmptyZipArchive.h"
#include "content/ZipEntryReader.h"
#include "content/copyDeviceData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QVector>
#include <QTextCodec>
#include <QtConcurrent/QtConcurrentRun>

#include <JlCompress.h>
#include <quazip.h>
#include <quazipfile.h>
#include <quazipfileinfo.h>
#include <quazipnewinfo.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int badArgument = -102;
constexpr int sourceUnreadable = -104;
constexpr int entryFailed = -1000;

// Bytes moved between a file and an archive entry at a time.
constexpr qint64 blockSize = 256 * 1024;

// The most bytes a byte array holds.
constexpr qint64 maxBytes = std::numeric_limits<int>::max() - 64;

const QString uuidKey = QStringLiteral("uuid");
const QString codeKey = QStringLiteral("code");
const QString dataKey = QStringLiteral("data");

// The process's file mode creation mask. The system tells it in /proc
// without the mask being changed (umask() would set it to read it, a race
// with every other thread); where it cannot be read, the usual 022.
mode_t processUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(value);
            }
        }
    }
    return mode_t(022);
}

// The permissions of an extracted file: read, write and execute for everyone
// as far as the umask allows, and never writable by other users.
QFileDevice::Permissions extractedPermissions()
{
    const mode_t mode = 0777 & ~processUmask() & ~mode_t(0002);
    QFileDevice::Permissions permissions;
    const std::pair<mode_t, QFileDevice::Permission> bits[] = {
        {0400, QFileDevice::ReadOwner},  {0200, QFileDevice::WriteOwner}, {0100, QFileDevice::ExeOwner},
        {0040, QFileDevice::ReadGroup},  {0020, QFileDevice::WriteGroup}, {0010, QFileDevice::ExeGroup},
        {0004, QFileDevice::ReadOther},  {0002, QFileDevice::WriteOther}, {0001, QFileDevice::ExeOther}};
    for (const auto& bit : bits) {
        if (mode & bit.first)
            permissions |= bit.second;
    }
    if (permissions & QFileDevice::ReadOwner)
        permissions |= QFileDevice::ReadUser;
    if (permissions & QFileDevice::WriteOwner)
        permissions |= QFileDevice::WriteUser;
    if (permissions & QFileDevice::ExeOwner)
        permissions |= QFileDevice::ExeUser;
    return permissions;
}

// Selects the entry `name`. The library's look-up refuses names longer than
// 256 bytes once encoded, which the format allows and zipAddFiles writes;
// those are found by walking the entries.
bool selectEntry(QuaZip* zip, const QString& name)
{
    if (zip->setCurrentFile(name, QuaZip::csDefault))
        return true;
    if (name.toUtf8().size() <= 256 && zip->getFileNameCodec()->fromUnicode(name).size() <= 256)
        return false;
    for (bool more = zip->goToFirstFile(); more; more = zip->goToNextFile()) {
        unz_file_info64 info;
        QString entryName;
        if (currentZipEntry(*zip, &info, &entryName) && entryName == name)
            return true;
    }
    return false;
}

// A buffer for copying an entry of `size` bytes in blocks.
std::vector<char> copyBuffer(qint64 size)
{
    return std::vector<char>(size_t(qBound<qint64>(1, size, blockSize)));
}

// The permissions of a new file: those of the file it replaces, or what the
// umask leaves of read and write for everyone.
QFileDevice::Permissions replacingPermissions(const QString& target, mode_t umask)
{
    if (QFileInfo::exists(target))
        return QFile::permissions(target);
    const mode_t mode = 0666 & ~umask;
    QFileDevice::Permissions permissions;
    const std::pair<mode_t, QFileDevice::Permissions> bits[] = {
        {0400, QFileDevice::ReadOwner | QFileDevice::ReadUser}, {0200, QFileDevice::WriteOwner | QFileDevice::WriteUser},
        {0040, QFileDevice::ReadGroup}, {0020, QFileDevice::WriteGroup},
        {0004, QFileDevice::ReadOther}, {0002, QFileDevice::WriteOther}};
    for (const auto& bit : bits) {
        if (mode & bit.first)
            permissions |= bit.second;
    }
    return permissions;
}

// A new archive, written into a hidden temporary file beside its target that
// replaces the target in one rename, and only once the archive has been
// closed without error. Until then the target stays as it was (or absent);
// a replacement that is not committed leaves no file behind.
class ArchiveReplacement
{
public:
    explicit ArchiveReplacement(const QString& target)
        : m_target(QFileInfo(target).absoluteFilePath()),
          m_file(QFileInfo(m_target).absolutePath() + QStringLiteral("/.") + QFileInfo(m_target).fileName()
                 + QStringLiteral(".XXXXXX"))
    {
    }

    bool open() { return m_file.open(); }
    QIODevice* device() { return &m_file; }
    QString fileName() const { return m_file.fileName(); }

    // Call after the archive on device() has been closed without error.
    bool commit()
    {
        if (m_file.isOpen() && !m_file.flush())
            return false;
        if (m_file.error() != QFileDevice::NoError)
            return false;
        const QByteArray temporary = QFile::encodeName(m_file.fileName());
        // On the disk before it replaces the target.
        const int fd = ::open(temporary.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool synced = ::fsync(fd) == 0;
        ::close(fd);
        if (!synced || !m_file.setPermissions(replacingPermissions(m_target, processUmask())))
            return false;
        if (std::rename(temporary.constData(), QFile::encodeName(m_target).constData()) != 0)
            return false;
        m_file.setAutoRemove(false);
        return true;
    }

private:
    QString m_target;
    QTemporaryFile m_file;
};

// Drops the zip64 field from an entry's extra field: the library writes its
// own where it needs one.
QByteArray withoutZip64Field(const QByteArray& extra)
{
    QByteArray kept;
    int at = 0;
    while (at + 4 <= extra.size()) {
        const int id = quint8(extra[at]) | quint8(extra[at + 1]) << 8;
        const int size = quint8(extra[at + 2]) | quint8(extra[at + 3]) << 8;
        if (at + 4 + size > extra.size())
            break;
        if (id != 0x0001)
            kept += extra.mid(at, 4 + size);
        at += 4 + size;
    }
    return kept;
}

// Where the records of an encrypted entry copied as it is stored stand in the
// new archive.
struct EncryptedEntry
{
    qint64 localHeader = 0; // offset of the local header
    int index = 0;          // its place in the central directory
};

// Copies every entry of the open archive `source` into the open archive
// `target` (on `device`) as it is stored, compressed and encrypted, without
// inflating it. The library writes an encryption header of its own for an
// entry opened with a password, so an encrypted entry is written without one
// (its own header is in its data) and noted in `encrypted`, so that its
// flag can be set once the archive is closed. Returns 0 or the zip library's
// code.
int copyEntriesRaw(QuaZip& source, QuaZip& target, QIODevice* device, QVector<EncryptedEntry>* encrypted)
{
    int index = 0;
    for (bool more = source.goToFirstFile(); more; more = source.goToNextFile(), ++index) {
        QuaZipFileInfo64 info;
        unz_file_info64 raw;
        QString name;
        if (!source.getCurrentFileInfo(&info) || !currentZipEntry(source, &raw, &name))
            return source.getZipError() != UNZ_OK ? source.getZipError() : UNZ_BADZIPFILE;
        QuaZipFile in(&source);
        int method = 0;
        int level = 0;
        if (!in.open(QIODevice::ReadOnly, &method, &level, true))
            return in.getZipError() != UNZ_OK ? in.getZipError() : UNZ_BADZIPFILE;
        QuaZipNewInfo newInfo(info);
        newInfo.name = name;
        newInfo.extraLocal = withoutZip64Field(newInfo.extraLocal);
        newInfo.extraGlobal = withoutZip64Field(newInfo.extraGlobal);
        newInfo.uncompressedSize = ulong(info.uncompressedSize);
        // The data descriptor flag tells readers what an encrypted entry's
        // password check byte is: it stays as it was.
        target.setDataDescriptorWritingEnabled((info.flags & 0x8) != 0);
        if (info.flags & 0x1)
            encrypted->append({device->pos(), index});
        QuaZipFile out(&target);
        if (!out.open(QIODevice::WriteOnly, newInfo, nullptr, quint32(info.crc), method, level, true)) {
            in.close();
            return out.getZipError() != ZIP_OK ? out.getZipError() : ZIP_ERRNO;
        }
        std::vector<char> buffer = copyBuffer(qint64(info.compressedSize));
        const BlockCopyEnd end = copyBlocks([&in](char* data, qint64 size) { return in.read(data, size); },
                                            [&out](const char* data, qint64 size) { return writeWhole(&out, data, size); },
                                            buffer.data(), qint64(buffer.size()));
        in.close();
        out.close();
        if (end == BlockCopyEnd::ReadFailed)
            return in.getZipError() != UNZ_OK ? in.getZipError() : UNZ_BADZIPFILE;
        if (end == BlockCopyEnd::WriteFailed || out.getZipError() != ZIP_OK)
            return out.getZipError() != ZIP_OK ? out.getZipError() : ZIP_ERRNO;
    }
    target.setDataDescriptorWritingEnabled(true);
    return source.getZipError();
}

// Sets the encryption flag of the entries `encrypted` in the closed archive
// `path`, in their local headers and in their central directory records,
// which begin at `centralDirectory`.
bool markEncrypted(const QString& path, qint64 centralDirectory, const QVector<EncryptedEntry>& encrypted)
{
    if (encrypted.isEmpty())
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    const auto setFlag = [&file](qint64 recordAt, const char* signature, int flagAt) {
        if (!file.seek(recordAt))
            return false;
        QByteArray head = file.read(flagAt + 2);
        if (head.size() != flagAt + 2 || !head.startsWith(QByteArray(signature, 4)))
            return false;
        head[flagAt] = char(head[flagAt] | 0x1);
        return file.seek(recordAt) && file.write(head) == head.size();
    };
    qint64 record = centralDirectory;
    int index = 0;
    for (const EncryptedEntry& entry : encrypted) {
        if (!setFlag(entry.localHeader, "PK\x03\x04", 6))
            return false;
        for (; index < entry.index; ++index) {
            if (!file.seek(record))
                return false;
            const QByteArray head = file.read(46);
            if (head.size() != 46 || !head.startsWith("PK\x01\x02"))
                return false;
            const auto le16 = [&head](int at) { return qint64(quint8(head[at]) | quint8(head[at + 1]) << 8); };
            record += 46 + le16(28) + le16(30) + le16(32);
        }
        if (!setFlag(record, "PK\x01\x02", 8))
            return false;
    }
    return file.flush() && file.error() == QFileDevice::NoError;
}

// The code of an archive that could not be opened: the library's own, never 0.
int openFailure(const QuaZip& zip)
{
    const int code = zip.getZipError();
    return code != UNZ_OK ? code : entryFailed;
}

// Opens `zip` (at `archivePath`) for reading; 0, or the code of an archive
// that cannot be opened. One without entries is no failure but stays closed.
int openForReading(QuaZip& zip, const QString& archivePath, bool* opened)
{
    *opened = zip.open(QuaZip::mdUnzip);
    if (!*opened && !isEmptyZipArchive(archivePath))
        return openFailure(zip);
    return 0;
}

} // namespace

Zip::Zip(QObject* parent)
    : QObject(parent)
{
}

Zip::~Zip()
{
    waitForJobs();
}

template <typename Job>
void Zip::startJob(Job job)
{
    jobs.erase(std::remove_if(jobs.begin(), jobs.end(), [](const QFuture<void>& f) { return f.isFinished(); }),
               jobs.end());
    jobs.append(QtConcurrent::run(QThreadPool::globalInstance(), std::move(job)));
}

void Zip::waitForJobs()
{
    for (QFuture<void>& job : jobs)
        job.waitForFinished();
    jobs.clear();
}

void Zip::zipAddFiles(const QString& uuid, const QString& archivePath, const QString& mode, const QVariantMap& files)
{
    startJob([=] { zipAddFilesJob(uuid, archivePath, mode, files); });
}

void Zip::zipCompressDirectory(const QString& uuid, const QString& archivePath, const QString& dirPath)
{
    startJob([=] { zipCompressDirectoryJob(uuid, archivePath, dirPath); });
}

void Zip::zipExtractFiles(const QString& uuid, const QString& archivePath, const QVariantMap& paths)
{
    startJob([=] { zipExtractFilesJob(uuid, archivePath, paths); });
}

void Zip::zipListContents(const QString& uuid, const QString& archivePath)
{
    startJob([=] { zipListContentsJob(uuid, archivePath); });
}

void Zip::zipReadFiles(const QString& uuid, const QString& archivePath, const QVariantMap& filesPaths)
{
    startJob([=] { zipReadFilesJob(uuid, archivePath, filesPaths); });
}

int Zip::readEntry(QuaZip* zip, const QString& name, QByteArray* data, qint64 limit)
{
    if (!selectEntry(zip, name))
        return entryFailed;
    ZipEntryReader entry(zip->getUnzFile());
    if (entry.open() != UNZ_OK)
        return entryFailed; // an encrypted entry among them: no password is given
    // The most a byte array holds.
    const qint64 most = limit >= 0 ? qMin<qint64>(limit, maxBytes) : maxBytes;
    const int tooLarge = limit >= 0 ? Constants::ErrorCode::AnswerTooLarge : entryFailed;
    if (entry.declaredSize() > most)
        return tooLarge;

    QByteArray bytes;
    bytes.reserve(int(entry.declaredSize()));
    std::vector<char> buffer = copyBuffer(entry.declaredSize());
    const BlockCopyEnd end = copyBlocks(
        [&entry](char* block, qint64 size) { return entry.read(block, size); },
        [&bytes, most](const char* block, qint64 size) {
            if (bytes.size() + size > most)
                return false;
            bytes.append(block, int(size));
            return true;
        },
        buffer.data(), qint64(buffer.size()));
    if (end == BlockCopyEnd::WriteFailed)
        return tooLarge;
    if (end == BlockCopyEnd::ReadFailed)
        return entry.error();
    *data = std::move(bytes);
    return 0;
}

int Zip::extractEntry(QuaZip* zip, const QString& name, const QString& target,
                      QFileDevice::Permissions permissions)
{
    if (!selectEntry(zip, name))
        return entryFailed;
    ZipEntryReader entry(zip->getUnzFile());
    if (entry.open() != UNZ_OK)
        return entryFailed;

    const QFileInfo targetInfo(target);
    if (!targetInfo.absoluteDir().exists())
        QDir().mkpath(targetInfo.absolutePath()); // a failure shows when the file is opened
    // The target is replaced only once the entry has been read whole.
    QSaveFile out(targetInfo.absoluteFilePath());
    if (!out.open(QIODevice::WriteOnly))
        return entryFailed;
    std::vector<char> buffer = copyBuffer(entry.declaredSize());
    const BlockCopyEnd end = copyBlocks([&entry](char* block, qint64 size) { return entry.read(block, size); },
                                        [&out](const char* block, qint64 size) { return writeWhole(&out, block, size); },
                                        buffer.data(), qint64(buffer.size()));
    if (end != BlockCopyEnd::SourceEnd) {
        out.cancelWriting();
        return end == BlockCopyEnd::ReadFailed ? entry.error() : entryFailed;
    }
    if (!out.commit())
        return entryFailed;
    QFile::setPermissions(targetInfo.absoluteFilePath(), permissions);
    return 0;
}

void Zip::zipAddFilesJob(const QString& uuid, const QString& archivePath, const QString& mode, const QVariantMap& files)
{
    QVariantMap reply{{uuidKey, uuid}};
    const auto fail = [&](int code) {
        emit invokeJSCall(QStringLiteral("zipAddFilesFail"), QVariantMap{{uuidKey, uuid}, {codeKey, code}});
    };
    const bool add = mode.compare(QLatin1String("add"), Qt::CaseInsensitive) == 0;
    const bool create = mode.compare(QLatin1String("create"), Qt::CaseInsensitive) == 0;
    if (!add && !create) {
        fail(badArgument);
        return;
    }

    // The archive is written anew beside the target, the existing entries
    // ("add") copied over as they are stored, and replaces the target only
    // when it is complete: a failure anywhere leaves the target as it was.
    // An archive without entries has nothing to copy.
    QuaZip old(archivePath);
    if (add && !isEmptyZipArchive(archivePath) && !old.open(QuaZip::mdUnzip)) {
        fail(openFailure(old));
        return;
    }
    ArchiveReplacement replacement(archivePath);
    if (!replacement.open()) {
        fail(entryFailed);
        return;
    }
    QuaZip zip(replacement.device());
    zip.setUtf8Enabled(true);
    if (!zip.open(QuaZip::mdCreate)) {
        fail(openFailure(zip));
        return;
    }
    QVector<EncryptedEntry> encrypted;
    if (old.isOpen()) {
        zip.setComment(old.getComment());
        const int copied = copyEntriesRaw(old, zip, replacement.device(), &encrypted);
        old.close();
        if (copied != 0) {
            zip.close();
            fail(copied);
            return;
        }
    }

    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const QVariantMap entry = it.value().toMap();
        const QString type = entry.value(QStringLiteral("type"), QStringLiteral("raw")).toString();
        const QString name = entry.value(QStringLiteral("path")).toString();
        const bool raw = type == QLatin1String("raw");
        const bool path = type == QLatin1String("path");

        int code = 0;
        std::unique_ptr<QFile> source;
        QByteArray bytes;
        // A type written with capitals is refused as well, and so is a name
        // with a NUL, which the archive's C strings would cut short.
        if (!(raw || path) || !entry.contains(dataKey) || name.isEmpty() || name.contains(QChar(0))) {
            code = badArgument;
        } else if (raw) {
            bytes = entry.value(dataKey).toByteArray();
        } else {
            source = std::make_unique<QFile>(entry.value(dataKey).toString());
            if (!source->open(QIODevice::ReadOnly))
                code = sourceUnreadable;
        }

        if (code == 0) {
            // From here on a failure leaves a damaged entry in the new
            // archive, which is therefore dropped as a whole.
            QuaZipFile out(&zip);
            if (!out.open(QIODevice::WriteOnly, QuaZipNewInfo(name), nullptr, 0, Z_DEFLATED, Z_DEFAULT_COMPRESSION)) {
                const int opened = out.getZipError();
                zip.close();
                fail(opened != ZIP_OK ? opened : entryFailed);
                return;
            }
            BlockCopyEnd end = BlockCopyEnd::SourceEnd;
            if (source) {
                std::vector<char> buffer = copyBuffer(source->size());
                end = copyBlocks([&source](char* block, qint64 size) { return source->read(block, size); },
                                 [&out](const char* block, qint64 size) { return writeWhole(&out, block, size); },
                                 buffer.data(), qint64(buffer.size()));
            } else if (!writeWhole(&out, bytes.constData(), bytes.size())) {
                end = BlockCopyEnd::WriteFailed;
            }
            out.close();
            if (end != BlockCopyEnd::SourceEnd || out.getZipError() != ZIP_OK) {
                const int written = out.getZipError();
                zip.close();
                fail(end == BlockCopyEnd::ReadFailed ? sourceUnreadable : written != ZIP_OK ? written : entryFailed);
                return;
            }
        }
        reply.insert(it.key(), QVariantMap{{codeKey, code}});
    }

    const qint64 centralDirectory = replacement.device()->pos();
    zip.close();
    if (zip.getZipError() != ZIP_OK) {
        fail(zip.getZipError());
        return;
    }
    if (!markEncrypted(replacement.fileName(), centralDirectory, encrypted) || !replacement.commit()) {
        fail(entryFailed);
        return;
    }
    emit invokeJSCall(QStringLiteral("zipAddFilesDone"), reply);
}

bool Zip::compressDirectory(const QString& archivePath, const QString& dirPath)
{
    // The library's own compressDir, into an archive that marks its names as
    // UTF-8: without the mark, readers take names beyond ASCII for another
    // code page. The archive is written beside its target (hidden, so that
    // packing the folder that holds the target leaves it out) and replaces
    // the target only when it is complete.
    QDir().mkpath(QFileInfo(archivePath).absolutePath());
    ArchiveReplacement replacement(archivePath);
    if (!replacement.open())
        return false;
    QuaZip zip(replacement.device());
    zip.setUtf8Enabled(true);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    if (!JlCompress::compressSubDir(&zip, dirPath, dirPath, true, QDir::Filters())) {
        zip.close();
        return false;
    }
    zip.close();
    return zip.getZipError() == ZIP_OK && replacement.commit();
}

void Zip::zipCompressDirectoryJob(const QString& uuid, const QString& archivePath, const QString& dirPath)
{
    const bool done = compressDirectory(archivePath, dirPath);
    emit invokeJSCall(done ? QStringLiteral("zipCompressDirectoryDone") : QStringLiteral("zipCompressDirectoryFail"),
                      QVariantMap{{uuidKey, uuid}});
}

void Zip::zipExtractFilesJob(const QString& uuid, const QString& archivePath, const QVariantMap& paths)
{
    QVariantMap reply{{uuidKey, uuid}};
    QuaZip zip(archivePath);
    bool opened = false;
    if (const int code = openForReading(zip, archivePath, &opened)) {
        reply.insert(codeKey, code);
        emit invokeJSCall(QStringLiteral("zipListContentsFail"), reply);
        return;
    }
    const QFileDevice::Permissions permissions = extractedPermissions();

    for (auto it = paths.constBegin(); it != paths.constEnd(); ++it) {
        const QVariantMap entry = it.value().toMap();
        const QString source = entry.value(QStringLiteral("source")).toString();
        const QString target = entry.value(QStringLiteral("target")).toString();
        QVariantMap item;
        if (source.isEmpty() || target.isEmpty()) {
            item.insert(codeKey, badArgument);
        } else {
            const int code = opened ? extractEntry(&zip, source, target, permissions) : entryFailed;
            item.insert(codeKey, code);
            if (code == 0)
                item.insert(QStringLiteral("path"), QFileInfo(target).absoluteFilePath());
        }
        reply.insert(it.key(), item);
    }

    if (opened)
        zip.close();
    emit invokeJSCall(QStringLiteral("zipListContentsDone"), reply);
}

void Zip::zipListContentsJob(const QString& uuid, const QString& archivePath)
{
    QVariantList list;
    QuaZip zip(archivePath);
    bool opened = false;
    int code = openForReading(zip, archivePath, &opened);
    if (opened) {
        for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
            QuaZipFileInfo64 info;
            if (!zip.getCurrentFileInfo(&info)) {
                code = entryFailed;
                break;
            }
            // Sizes as 64-bit numbers: entries of 4 GiB and more keep theirs.
            list.append(QVariantMap{{QStringLiteral("crc"), quint32(info.crc)},
                                    {QStringLiteral("zipPath"), info.name},
                                    {QStringLiteral("isDir"), info.name.endsWith(QLatin1Char('/'))},
                                    {QStringLiteral("comment"), info.comment},
                                    {QStringLiteral("compressedSize"), quint64(info.compressedSize)},
                                    {QStringLiteral("uncompressedSize"), quint64(info.uncompressedSize)}});
        }
        // The list also ends early on a damaged central directory.
        if (code == 0 && zip.getZipError() != UNZ_OK)
            code = zip.getZipError();
        zip.close();
    }

    if (code == 0)
        emit invokeJSCall(QStringLiteral("zipListContentsDone"), QVariantMap{{uuidKey, uuid}, {dataKey, list}});
    else
        emit invokeJSCall(QStringLiteral("zipListContentsFail"), QVariantMap{{uuidKey, uuid}, {codeKey, code}});
}

void Zip::zipReadFilesJob(const QString& uuid, const QString& archivePath, const QVariantMap& filesPaths)
{
    QVariantMap reply{{uuidKey, uuid}};
    QuaZip zip(archivePath);
    bool opened = false;
    if (const int code = openForReading(zip, archivePath, &opened)) {
        reply.insert(codeKey, code);
        emit invokeJSCall(QStringLiteral("zipReadFilesFail"), reply);
        return;
    }

    // The texts of one answer stay within what the page can receive: an
    // entry too large for it, alone or beside those before it, is answered
    // with its code and without its bytes, and the others still come.
    qint64 room = AnswerLimit::MaxTextChars;
    for (auto it = filesPaths.constBegin(); it != filesPaths.constEnd(); ++it) {
        // Valid UTF-8 gives at least one character for three bytes: more
        // bytes than three times the room left cannot fit in any form.
        QByteArray bytes;
        const qint64 limit = qMin(AnswerLimit::MaxTextChars, 3 * room);
        int code = opened ? readEntry(&zip, it.value().toString(), &bytes, limit) : entryFailed;
        if (code == 0) {
            const qint64 chars = entryDataChars(bytes);
            if (chars > room)
                code = Constants::ErrorCode::AnswerTooLarge;
            else
                room -= chars;
        }
        QVariantMap item{{codeKey, code}};
        // Bytes of an entry that was not read whole are not handed on.
        putEntryData(item, code == 0 ? bytes : QByteArray());
        reply.insert(it.key(), item);
    }

    if (opened)
        zip.close();
    emit invokeJSCall(QStringLiteral("zipReadFilesDone"), reply);
}

void Zip::putEntryData(QVariantMap& item, const QByteArray& bytes)
{
    if (isValidUtf8(bytes)) {
        item.insert(dataKey, QTextCodec::codecForMib(106)->toUnicode(bytes)); // UTF-8, NUL bytes included
    } else {
        item.insert(dataKey, QString::fromLatin1(bytes.toBase64()));
        item.insert(QStringLiteral("encoding"), QStringLiteral("base64"));
    }
}

qint64 Zip::entryDataChars(const QByteArray& bytes)
{
    if (!isValidUtf8(bytes))
        return (qint64(bytes.size()) + 2) / 3 * 4;
    // UTF-16 units: one per character, two for one beyond U+FFFF (a lead
    // byte of four).
    qint64 units = 0;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        units += (byte & 0xC0) != 0x80;
        units += byte >= 0xF0;
    }
    return units;
}

bool Zip::isValidUtf8(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto* const end = p + bytes.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra = 0;
        uint codePoint = 0;
        uint minimum = 0;
        if ((c & 0xE0) == 0xC0) {
            extra = 1, codePoint = c & 0x1F, minimum = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, codePoint = c & 0x0F, minimum = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, codePoint = c & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        if (end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (p[i] & 0x3F);
        }
        if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        p += extra + 1;
    }
    return true;
}
