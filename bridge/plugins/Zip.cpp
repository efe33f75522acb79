#include "bridge/plugins/Zip.h"

#include "bridge/plugins/EmptyZipArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextCodec>
#include <QtConcurrent/QtConcurrentRun>

#include <JlCompress.h>
#include <quazip.h>
#include <quazipfile.h>
#include <quazipfileinfo.h>
#include <quazipnewinfo.h>

#include <algorithm>
#include <memory>

namespace {

constexpr int badArgument = -102;
constexpr int sourceUnreadable = -104;
constexpr int entryFailed = -1000;

// Bytes moved between a file and an archive entry at a time.
constexpr qint64 blockSize = 256 * 1024;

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

// Copies what is left of `source` into `target` in blocks; false when a read
// or a write fails.
bool copyBlocks(QIODevice& source, QIODevice& target)
{
    const std::unique_ptr<char[]> buffer(new char[blockSize]);
    for (;;) {
        const qint64 got = source.read(buffer.get(), blockSize);
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (target.write(buffer.get(), got) != got)
            return false;
    }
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
    // getCurrentFileName cuts names at that length too; the file info does not.
    for (bool more = zip->goToFirstFile(); more; more = zip->goToNextFile()) {
        QuaZipFileInfo64 info;
        if (zip->getCurrentFileInfo(&info) && info.name == name)
            return true;
    }
    return false;
}

// Opens the entry `name` of the open archive for reading; -1000 when it cannot
// be selected, when it is encrypted (no password is given) or cannot be opened.
int openEntry(QuaZip* zip, const QString& name, QuaZipFile& file)
{
    if (!selectEntry(zip, name))
        return entryFailed;
    QuaZipFileInfo64 info;
    if (!zip->getCurrentFileInfo(&info) || info.isEncrypted())
        return entryFailed;
    if (!file.open(QIODevice::ReadOnly))
        return entryFailed;
    return 0;
}

// The code of a finished read: the library's error, or its CRC error, which
// shows only once the entry is closed.
int closeEntry(QuaZipFile& file, bool readOk)
{
    int code = file.getZipError();
    file.close();
    if (code == UNZ_OK)
        code = file.getZipError();
    if (code == UNZ_OK && !readOk)
        code = entryFailed;
    return code;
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

int Zip::readEntry(QuaZip* zip, const QString& name, QByteArray* data)
{
    QuaZipFile file(zip);
    const int opened = openEntry(zip, name, file);
    if (opened != 0)
        return opened;
    data->clear();
    *data = file.readAll();
    return closeEntry(file, true);
}

int Zip::extractEntry(QuaZip* zip, const QString& name, const QString& target,
                      QFileDevice::Permissions permissions)
{
    QuaZipFile file(zip);
    const int opened = openEntry(zip, name, file);
    if (opened != 0)
        return opened;

    const QFileInfo targetInfo(target);
    if (!targetInfo.absoluteDir().exists())
        QDir().mkpath(targetInfo.absolutePath()); // a failure shows when the file is opened
    QSaveFile out(targetInfo.absoluteFilePath());
    if (!out.open(QIODevice::WriteOnly)) {
        closeEntry(file, true);
        return entryFailed;
    }
    const bool copied = copyBlocks(file, out);
    const bool writeFailed = out.error() != QFileDevice::NoError;
    // A copy that stopped without a write error stopped on a read error.
    const int code = closeEntry(file, copied || writeFailed);
    if (code != 0 || !copied) {
        out.cancelWriting();
        return code != 0 ? code : entryFailed;
    }
    if (!out.commit())
        return entryFailed;
    QFile::setPermissions(targetInfo.absoluteFilePath(), permissions);
    return 0;
}

void Zip::zipAddFilesJob(const QString& uuid, const QString& archivePath, const QString& mode, const QVariantMap& files)
{
    QVariantMap reply{{uuidKey, uuid}};
    const bool add = mode.compare(QLatin1String("add"), Qt::CaseInsensitive) == 0;
    const bool create = mode.compare(QLatin1String("create"), Qt::CaseInsensitive) == 0;
    if (!add && !create) {
        reply.insert(codeKey, badArgument);
        emit invokeJSCall(QStringLiteral("zipAddFilesFail"), reply);
        return;
    }

    QuaZip zip(archivePath);
    zip.setUtf8Enabled(true);
    // The library cannot add to an archive without entries; written anew it
    // ends up the same, as there is nothing in it to keep.
    const bool addAsNew = add && isEmptyZipArchive(archivePath);
    if (!zip.open(add && !addAsNew ? QuaZip::mdAdd : QuaZip::mdCreate)) {
        reply.insert(codeKey, openFailure(zip));
        emit invokeJSCall(QStringLiteral("zipAddFilesFail"), reply);
        return;
    }

    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const QVariantMap entry = it.value().toMap();
        const QString type = entry.value(QStringLiteral("type"), QStringLiteral("raw")).toString();
        const QString name = entry.value(QStringLiteral("path")).toString();
        const bool raw = type == QLatin1String("raw");
        const bool path = type == QLatin1String("path");

        int code = 0;
        std::unique_ptr<QIODevice> source;
        QByteArray bytes;
        // A type written with capitals is refused as well, and so is a name
        // with a NUL, which the archive's C strings would cut short.
        if (!(raw || path) || !entry.contains(dataKey) || name.isEmpty() || name.contains(QChar(0))) {
            code = badArgument;
        } else if (raw) {
            bytes = entry.value(dataKey).toByteArray();
        } else {
            auto file = std::make_unique<QFile>(entry.value(dataKey).toString());
            if (file->open(QIODevice::ReadOnly))
                source = std::move(file);
            else
                code = sourceUnreadable;
        }

        if (code == 0) {
            QuaZipFile out(&zip);
            if (!out.open(QIODevice::WriteOnly, QuaZipNewInfo(name), nullptr, 0, Z_DEFLATED, Z_DEFAULT_COMPRESSION)) {
                code = out.getZipError();
            } else {
                const bool ok = source ? copyBlocks(*source, out) : out.write(bytes) == bytes.size();
                code = out.getZipError();
                out.close();
                if (code == 0)
                    code = out.getZipError();
                if (code == 0 && !ok)
                    code = source ? sourceUnreadable : entryFailed;
            }
        }
        reply.insert(it.key(), QVariantMap{{codeKey, code}});
    }

    zip.close();
    emit invokeJSCall(QStringLiteral("zipAddFilesDone"), reply);
}

bool Zip::compressDirectory(const QString& archivePath, const QString& dirPath)
{
    // The library's own compressDir, into an archive that marks its names as
    // UTF-8: without the mark, readers take names beyond ASCII for another
    // code page. Layout and failures are compressDir's; a failed archive goes.
    QuaZip zip(archivePath);
    zip.setUtf8Enabled(true);
    QDir().mkpath(QFileInfo(archivePath).absolutePath());
    if (!zip.open(QuaZip::mdCreate)) {
        QFile::remove(archivePath);
        return false;
    }
    if (!JlCompress::compressSubDir(&zip, dirPath, dirPath, true, QDir::Filters())) {
        QFile::remove(archivePath);
        return false;
    }
    zip.close();
    if (zip.getZipError() != 0) {
        QFile::remove(archivePath);
        return false;
    }
    return true;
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

    for (auto it = filesPaths.constBegin(); it != filesPaths.constEnd(); ++it) {
        QByteArray bytes;
        const int code = opened ? readEntry(&zip, it.value().toString(), &bytes) : entryFailed;
        QVariantMap item{{codeKey, code}};
        // Bytes of an entry that failed its check are not handed on.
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
