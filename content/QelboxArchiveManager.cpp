#include "content/QelboxArchiveManager.h"

#include "content/ArchiveException.h"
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
    return archive->makeReadOnlyDevice(entry);
}

QByteArray QelboxArchiveManager::readAll(const QString& path)
{
    const std::unique_ptr<QIODevice> device(open(path));
    if (!device)
        return QByteArray();
    QByteArray content;
    content.reserve(int(qMin<qint64>(device->size(), 1 << 30)));
    char buffer[65536];
    for (;;) {
        const qint64 got = device->read(buffer, sizeof buffer);
        if (got < 0) {
            qCWarning(lcQelbox).noquote() << "Content entry" << path << "cannot be read:" << device->errorString();
            return QByteArray();
        }
        if (got == 0)
            return content;
        content.append(buffer, int(got));
    }
}
