#pragma once

#include "content/ArchiveAccessManager.h"
#include "content/ZipEntryLocation.h"

#include <QHash>

#include <memory>

class ZipHandle;
class ZipHandlePool;

// The content archive as a zip file read with QuaZip. Entries may be
// encrypted with the installation's entry password; the setting
// "wrapper"/"encrypted" (default true) says whether they are opened with it.
//
// Entry names are matched as QuaZip's platform default does: with regard to
// case on this system. The names are indexed once when the archive is opened,
// so `exists` and `open` cost the same whatever the number of entries.
//
// Thread safety: `exists`, `open` and `readAll` may be called from any thread
// at once. The index is read-only after construction and every device that
// `open` returns reads through a handle on the archive of its own (handles
// are reused from one device to the next, never shared between two).
class ZipArchiveAccessManager : public ArchiveAccessManager
{
    Q_OBJECT

public:
    // Opens the archive; throws ArchiveException (QuaZip's error code and
    // "cannot open archive: " with the path) when it is missing, no regular
    // file, not a zip file, or when its directory cannot be read whole.
    explicit ZipArchiveAccessManager(const QString& archivePath, QObject* parent = nullptr);
    ~ZipArchiveAccessManager() override;

    bool exists(const QString& path) override;

    // Throws ArchiveException ("file not found: " + path) for a missing entry.
    QByteArray readAll(const QString& path) override;

    // Throws ArchiveException ("cannot open file: " + path) when the entry is
    // missing or damaged, when it is encrypted with another password, or when
    // it is encrypted and "encrypted" is false. Plain entries are opened
    // without the password whatever the setting.
    QIODevice* open(const QString& path) override;

private:
    void buildIndex(ZipHandle& handle, const QString& archivePath);
    QString indexKey(const QString& path) const;
    const ZipEntryLocation* findEntry(const QString& path) const;

    std::shared_ptr<ZipHandlePool> handles;   // the devices' own handles, reused
    Qt::CaseSensitivity caseSensitivity;
    QHash<QString, ZipEntryLocation> entries;   // read-only after construction
};
