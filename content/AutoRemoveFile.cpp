#include "content/AutoRemoveFile.h"

#include "shell/Singleton.h"
#include "shell/TemporaryFileRecord.h"

AutoRemoveFile::AutoRemoveFile(const QString& path)
    : QFile(path)
    , m_path(path)
    , m_recorded(Singleton<TemporaryFileRecord>::instance().add(path))
{
}

AutoRemoveFile::~AutoRemoveFile()
{
    // QFile::remove closes the file first; a file that never opened still
    // removes whatever stands at its path.
    remove();
    if (m_recorded)
        Singleton<TemporaryFileRecord>::instance().remove(m_path);
}
