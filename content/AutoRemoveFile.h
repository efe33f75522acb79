#pragma once

#include <QFile>

// A file that deletes itself from disk when the object is destroyed: the
// temporary copies that the dispatcher keeps for the page and for media
// served out of the content archive live exactly as long as their object.
class AutoRemoveFile : public QFile
{
public:
    explicit AutoRemoveFile(const QString& path);
    ~AutoRemoveFile() override;

    AutoRemoveFile(const AutoRemoveFile&) = delete;
    AutoRemoveFile& operator=(const AutoRemoveFile&) = delete;
};
