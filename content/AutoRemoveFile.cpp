#include "content/AutoRemoveFile.h"

AutoRemoveFile::AutoRemoveFile(const QString& path)
    : QFile(path)
{
}

AutoRemoveFile::~AutoRemoveFile()
{
    // QFile::remove closes the file first; a file that never opened still
    // removes whatever stands at its path.
    remove();
}
