#pragma once

#include "platform/Platform.h"

#include <QFile>

// A file that deletes itself from disk when the object is destroyed: the
// temporary copies that the dispatcher keeps for the page and for media
// served out of the content archive live exactly as long as their object.
// While the file is open and after, the object names it with its identity in
// the run's record of temporary files (TemporaryFileRecord), so that a run
// that ends without releasing it leaves nothing for good: named when it
// opens, before any data goes in, and named again as complete when it closes.
class AutoRemoveFile : public QFile
{
public:
    explicit AutoRemoveFile(const QString& path);
    ~AutoRemoveFile() override;

    AutoRemoveFile(const AutoRemoveFile&) = delete;
    AutoRemoveFile& operator=(const AutoRemoveFile&) = delete;

    // Opens the file and names it in the record. A file that cannot be named
    // there is not kept: the open fails (the file goes with the object).
    bool open(OpenMode mode) override;
    using QFile::open;
    // Names the file as complete in the record, then closes it.
    void close() override;

private:
    const QString m_path;   // as recorded
    Platform::FileIdentity m_identity;   // as recorded; unknown while not recorded
};
