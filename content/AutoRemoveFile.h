#pragma once

#include <QFile>

// A file that deletes itself from disk when the object is destroyed: the
// temporary copies that the dispatcher keeps for the page and for media
// served out of the content archive live exactly as long as their object.
// The object names its path in the run's record of temporary files
// (TemporaryFileRecord) for as long as it lives, so that a run that ends
// without releasing it leaves nothing for good: make the file only when
// isRecorded() is true.
class AutoRemoveFile : public QFile
{
public:
    explicit AutoRemoveFile(const QString& path);
    ~AutoRemoveFile() override;

    AutoRemoveFile(const AutoRemoveFile&) = delete;
    AutoRemoveFile& operator=(const AutoRemoveFile&) = delete;

    // False when the record could not be written.
    bool isRecorded() const { return m_recorded; }

private:
    const QString m_path;   // as recorded
    const bool m_recorded;
};
