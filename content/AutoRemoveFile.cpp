#include "content/AutoRemoveFile.h"

#include "shell/Singleton.h"
#include "shell/TemporaryFileRecord.h"

AutoRemoveFile::AutoRemoveFile(const QString& path)
    : QFile(path)
    , m_path(path)
{
}

AutoRemoveFile::~AutoRemoveFile()
{
    // Closed without being named complete: it goes now. QFile::remove closes
    // the file first; a file that never opened still removes whatever stands
    // at its path.
    QFile::close();
    remove();
    if (m_identity.known)
        Singleton<TemporaryFileRecord>::instance().remove(m_path, m_identity);
}

bool AutoRemoveFile::open(OpenMode mode)
{
    if (!QFile::open(mode))
        return false;
    const Platform::FileIdentity made = Platform::fileIdentity(handle());
    if (!Singleton<TemporaryFileRecord>::instance().add(m_path, made)) {
        QFile::close();
        setErrorString(QStringLiteral("The file cannot be named in the record of temporary files"));
        return false;
    }
    m_identity = made;
    return true;
}

void AutoRemoveFile::close()
{
    if (isOpen() && m_identity.known && flush()) {
        const Platform::FileIdentity complete = Platform::fileIdentity(handle());
        if (complete != m_identity && Singleton<TemporaryFileRecord>::instance().add(m_path, complete))
            m_identity = complete;
    }
    QFile::close();
}
