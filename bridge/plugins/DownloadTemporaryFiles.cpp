#include "bridge/plugins/DownloadTemporaryFiles.h"

#include "platform/Platform.h"

#include <QDir>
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
    // The folder as the user's environment names it, links resolved; below it
    // nothing is followed.
    const QString canonical = QDir(folder).canonicalPath();
    if (canonical.isEmpty())
        return 0;
    const QDir dir(canonical);
    int removed = 0;
    const QStringList names = dir.entryList({prefix() + QLatin1Char('*')}, QDir::Files | QDir::NoSymLinks);
    for (const QString& name : names) {
        if (isTemporaryFileName(name) && Platform::removeOwnRegularFile(dir.absoluteFilePath(name)))
            ++removed;
    }
    return removed;
}

} // namespace DownloadTemporaryFiles
