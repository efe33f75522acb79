#pragma once

#include "content/ArchiveAccessManager.h"

#include <memory>

namespace qelbox {
class Archive;
}

// The content archive in our own qelbox format (qelbox/FORMAT.md). Entry
// names are matched with case.
//
// Thread safety: the loaded archive never changes and its devices read with
// positioned reads of their own, so `exists`, `open` and `readAll` may be
// called from any thread at once without a lock.
class QelboxArchiveManager : public ArchiveAccessManager
{
    Q_OBJECT

public:
    // Loads the archive; throws ArchiveException (ArchiveNotLoadable, with the
    // archive's path and the reason) when it is missing, not a qelbox
    // archive, or damaged.
    explicit QelboxArchiveManager(const QString& archivePath, QObject* parent = nullptr);
    ~QelboxArchiveManager() override;

    bool exists(const QString& path) override;

    // The entry's content; empty for a missing entry, and empty (with a
    // warning in the log) when the entry's data turns out to be damaged.
    // Throws nothing.
    QByteArray readAll(const QString& path) override;

    // A device on the entry, or null when the archive does not hold it.
    QIODevice* open(const QString& path) override;

private:
    std::unique_ptr<qelbox::Archive> archive;
};
