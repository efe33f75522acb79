#include "content/ContentFiles.h"

#include "content/ArchiveAccessManager.h"
#include "content/ArchiveException.h"
#include "content/AutoRemoveFile.h"
#include "content/copyDeviceData.h"
#include "platform/Platform.h"
#include "shell/PathsManager.h"
#include "shell/Singleton.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>

namespace {

Q_LOGGING_CATEGORY(lcContentCopy, "quorin.content.copy")

constexpr qint64 CopyBlockSize = 1048576;

bool isWord(const QString& value, const char* word)
{
    return value.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

bool isKnownLocation(const QString& location)
{
    return isWord(location, "temporary") || isWord(location, "local");
}

bool isKnownType(const QString& type)
{
    return isWord(type, "temporary") || isWord(type, "normal");
}

// A target name may name sub-folders of its location, but never a place
// outside it: no absolute path and no ".." component (either separator).
bool staysInsideLocation(const QString& name)
{
    if (QDir::isAbsolutePath(name) || name.startsWith(QLatin1Char('\\')))
        return false;
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QStringList parts = name.split(separators);
    return !parts.contains(QStringLiteral(".."));
}

// Opens a copy's target for writing, without truncating it: it is emptied
// only once it is known not to be the source. The temporary folder is shared
// by every local user: there the copy is a new file that only its owner may
// read from the start. An earlier file of this user at its place is replaced;
// anything else there (a link, a folder, another user's file) refuses the copy.
bool openTarget(QFile& file, bool sharedFolder)
{
    if (sharedFolder) {
        const QFileInfo place(file.fileName());
        Platform::removeOwnRegularFile(QFileInfo(place.absolutePath()).canonicalFilePath() + QLatin1Char('/')
                                       + place.fileName());
        if (!Platform::createOwnerOnlyFile(place.absoluteFilePath()))
            return false;
    }
    return file.open(QIODevice::WriteOnly | QIODevice::Append);
}

// The open descriptor of a source that is a file on disk; -1 for an entry of
// the content archive.
int descriptorOf(const QIODevice& source)
{
    const auto* file = qobject_cast<const QFileDevice*>(&source);
    return file ? file->handle() : -1;
}

int refuseSameFile(const QString& targetPath)
{
    qCWarning(lcContentCopy) << "Copy refused: source and target are the same file:" << targetPath;
    return ContentFiles::CopyRefused;
}

void fillResult(const QString& path, QVariantMap& result)
{
    const QFileInfo info(path);
    result.insert(QStringLiteral("filepath"), info.absoluteFilePath());
    result.insert(QStringLiteral("filename"), info.fileName());
    result.insert(QStringLiteral("filedir"), info.absolutePath());
    result.insert(QStringLiteral("size"), info.size());
}

} // namespace

ContentFiles::ContentFiles(ArchiveAccessManager* archiveManager)
    : m_archiveManager(archiveManager)
{
}

ContentFiles::~ContentFiles() = default;

int ContentFiles::copyContentFile(const QString& key, const QString& sourcePath,
                                  const QString& targetName, const QString& location,
                                  const QString& type, QVariantMap& result, bool copyAnew)
{
    return copy(keptCopies, mediaCopies, key, sourcePath, targetName, location, type, result, copyAnew);
}

int ContentFiles::copyMediaEntry(const QString& path, QVariantMap& result)
{
    const QString targetName = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString temporary = QStringLiteral("temporary");
    return copy(mediaCopies, keptCopies, path, path, targetName, temporary, temporary, result, false);
}

int ContentFiles::copy(Copies& kept, const Copies& others, const QString& key, const QString& sourcePath,
                       const QString& targetName, const QString& location, const QString& type,
                       QVariantMap& result, bool copyAnew)
{
    if (sourcePath.isEmpty() || targetName.isEmpty() || !isKnownLocation(location) || !isKnownType(type))
        return CopyRefused;
    if (!staysInsideLocation(targetName)) {
        qCWarning(lcContentCopy) << "Copy refused: the target name leaves its folder:" << targetName;
        return CopyRefused;
    }

    const bool temporary = isWord(type, "temporary");

    // Hand back the copy kept under the key while it is still on disk.
    if (temporary && !copyAnew && kept.contains(key)) {
        const std::shared_ptr<QFile> file = kept.value(key);
        if (!file)
            return CopyFailed;
        if (QFileInfo::exists(file->fileName())) {
            fillResult(file->fileName(), result);
            return 0;
        }
    }

    const QFileInfo target(resolveLocationPath(targetName, location));
    const QString targetPath = target.absoluteFilePath();
    const auto livesAtTarget = [&targetPath](const std::shared_ptr<QFile>& file) {
        return file && QFileInfo(file->fileName()).absoluteFilePath() == targetPath;
    };
    // A copy that the other caller keeps (a medium is served from it) is
    // never written over nor given up.
    if (std::any_of(others.cbegin(), others.cend(), livesAtTarget)) {
        qCWarning(lcContentCopy) << "Copy refused: the target is a copy kept for another use:" << targetPath;
        return CopyRefused;
    }

    // The source is opened before the target is touched, so that a source
    // that cannot be read neither truncates an existing target nor gives up
    // a kept copy. An entry that the archive holds but cannot open (damaged,
    // or made with another password) means the installed content is broken:
    // its ArchiveException goes on to the caller, which ends the program.
    const std::unique_ptr<QIODevice> source(openContentFile(sourcePath));
    if (!source)
        return CopyFailed;

    // A copy onto its own source (the same path, a link to it, a hard link
    // of it) would empty the source as the target opens: refused before
    // anything is touched. Files are compared by device and inode.
    const int sourceDescriptor = descriptorOf(*source);
    if (sourceDescriptor >= 0 && Platform::isSameFile(sourceDescriptor, targetPath))
        return refuseSameFile(targetPath);

    if (!QDir().mkpath(target.absolutePath()))
        return CopyFailed;

    // Give up the copy kept under this key, and any kept copy that lives at
    // the target's path: it would otherwise delete the new file when released.
    if (temporary)
        kept.remove(key);
    for (auto it = kept.begin(); it != kept.end();) {
        if (livesAtTarget(*it))
            it = kept.erase(it);
        else
            ++it;
    }

    // The target opens without being truncated (Append), and is emptied only
    // once the opened file, too, is known not to be the source: the path may
    // have come to name the source since the check above.
    // A copy that goes by itself at the end is named in the run's record as
    // it opens, before any data goes in, or not kept at all.
    const std::shared_ptr<QFile> file = createLocalFile(targetPath, type);
    if (!openTarget(*file, isWord(location, "temporary")))
        return CopyFailed;
    if (sourceDescriptor >= 0 && Platform::isSameFile(sourceDescriptor, file->handle()))
        return refuseSameFile(targetPath);
    if (!file->resize(0))
        return CopyFailed;

    bool complete = false;
    try {
        copyDeviceData(source.get(), file.get(), CopyBlockSize);
        // A source that stops delivering before its end (a damaged entry, a
        // read error) leaves bytes unread or answers a further read with an
        // error, as does an archive entry whose data fails its checksum at
        // the end; only a clean end reads nothing.
        char probe = 0;
        const bool sourceEnded = source->bytesAvailable() <= 0 && source->read(&probe, 1) == 0;
        complete = sourceEnded && file->flush();
        if (!sourceEnded)
            qCWarning(lcContentCopy) << "Copy of" << sourcePath << "failed: the source did not read cleanly to its end";
        else if (!complete)
            qCWarning(lcContentCopy) << "Copy of" << sourcePath << "failed: the target did not take the data:"
                                     << file->errorString();
    } catch (const ArchiveException& e) {
        qCWarning(lcContentCopy, "Archive error, code: %i, message: %s.", e.code(),
                  e.message().toLocal8Bit().constData());
    }
    if (!complete) {
        // A partial copy is worth nothing: remove it whatever its type. It
        // goes by its name: a file whose buffered data could not be written
        // fails its close again and then refuses to remove itself.
        file->close();
        QFile::remove(targetPath);
        return CopyFailed;
    }
    file->close();

    if (temporary)
        kept.insert(key, file);

    fillResult(targetPath, result);
    return 0;
}

QIODevice* ContentFiles::openContentFile(const QString& path)
{
    const QString root = Singleton<PathsManager>::instance().get(QStringLiteral("wrapperRootPath"));
    if (!root.isEmpty() && path.startsWith(root)) {
        const QString entry = path.mid(path.indexOf(QLatin1Char('/')) + 1);
        if (m_archiveManager && m_archiveManager->exists(entry))
            return m_archiveManager->open(entry);
        return nullptr;
    }

    // Only a regular file: a FIFO would hold the open (and with it every
    // request of the page) until a writer comes, and a device such as
    // /dev/zero would never end.
    const int descriptor = Platform::openRegularFileForReading(path);
    if (descriptor < 0)
        return nullptr;
    auto file = std::make_unique<QFile>();
    if (!file->open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return nullptr;
    return file.release();
}

QString ContentFiles::resolveLocationPath(const QString& name, const QString& location) const
{
    QString base;
    if (isWord(location, "local"))
        base = Singleton<PathsManager>::instance().get(QStringLiteral("contentsPath"), QString())
               + QLatin1Char('/');
    else if (isWord(location, "temporary"))
        base = QDir::tempPath();
    return QDir(base).filePath(name);
}

std::shared_ptr<QFile> ContentFiles::createLocalFile(const QString& path, const QString& type)
{
    if (type == QLatin1String("temporary"))
        return std::make_shared<AutoRemoveFile>(path);
    return std::make_shared<QFile>(path);
}
