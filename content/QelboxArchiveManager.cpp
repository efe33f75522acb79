/*
 * Gives access to the entries of one loaded qelbox archive, by path. The constructor loads the
 * archive or throws, so the other methods use it without a null check. Reading a whole entry goes
 * through the same device that open hands out.
 */
#include "content/QelboxArchiveManager.h"

#include "content/ArchiveException.h"
#include "content/copyDeviceData.h"
#include "qelbox/Archive.h"

#include <QIODevice>
#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcQelbox, "quorin.content.qelbox")
}

QelboxArchiveManager::QelboxArchiveManager(const QString& archivePath, QObject* parent)
    : ArchiveAccessManager(parent)
{
    QString error;
    archive.reset(qelbox::Archive::makeAndLoad(archivePath, &error));
    if (!archive)
        throw ArchiveException(ArchiveCodes::ArchiveNotLoadable,
                               QStringLiteral("cannot load qelbox archive %1: %2").arg(archivePath, error));
}

QelboxArchiveManager::~QelboxArchiveManager() = default;

bool QelboxArchiveManager::exists(const QString& path)
{
    return archive->find(path).isValid();
}

QIODevice* QelboxArchiveManager::open(const QString& path)
{
    const qelbox::Entry entry = archive->find(path);
    if (!entry.isValid())
        return nullptr;
    // The device is the caller's to delete, as readAll does through its unique_ptr.
    return archive->makeReadOnlyDevice(entry);
}

QByteArray QelboxArchiveManager::readAll(const QString& path)
{
    const std::unique_ptr<QIODevice> device(open(path));
    if (!device)
        return QByteArray();
    QByteArray content;
    // The cap of 1 << 30 keeps the size within int for the cast; it limits the space reserved up
    // front, not what is read.
    content.reserve(int(qMin<qint64>(device->size(), 1 << 30)));
    char buffer[65536];
    const BlockCopyEnd end = copyBlocks([&device](char* data, qint64 size) { return device->read(data, size); },
                                        [&content](const char* data, qint64 size) {
                                            content.append(data, int(size));
                                            return true;
                                        },
                                        buffer, qint64(sizeof buffer));
    // The sink above accepts every block, so another end means that reading failed; the part read
    // so far is dropped, not returned as if whole.
    if (end != BlockCopyEnd::SourceEnd) {
        qCWarning(lcQelbox).noquote() << "Content entry" << path << "cannot be read:" << device->errorString();
        return QByteArray();
    }
    return content;
}
