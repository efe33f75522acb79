#include "bridge/plugins/DownloadTemporaryFiles.h"

#include "platform/Platform.h"

#include <QDir>
#include <QFile>
#include <QUuid>

namespace {

QString prefix()
{
    return QStringLiteral("quorin-tesvial-download-");
}

} // namespace

namespace DownloadTemporaryFiles {

QString newPath(const QString& folder)
{
    return QDir(folder).absoluteFilePath(prefix() + QUuid::createUuid().toString(QUuid::WithoutBraces));
}

bool isTemporaryFileName(const QString& fileName)
{
    if (!fileName.startsWith(prefix()))
        return false;
    const QStringRef id = fileName.midRef(prefix().size());
    // Only the form newPath() writes: 36 characters, no braces.
    return id.size() == 36 && !QUuid::fromString(id).isNull();
}

int removeLeftovers(const QString& folder)
{
    const QDir dir(folder);
    int removed = 0;
    const QStringList names =
        dir.entryList({prefix() + QLatin1Char('*')}, QDir::Files | QDir::NoSymLinks);
    for (const QString& name : names) {
        const QString path = dir.absoluteFilePath(name);
        if (isTemporaryFileName(name) && Platform::isOwnedByThisUser(path) && QFile::remove(path))
            ++removed;
    }
    return removed;
}

} // namespace DownloadTemporaryFiles
