#include "shell/TemporaryFileRecord.h"

#include "platform/Platform.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <cstdio>

namespace {

Q_LOGGING_CATEGORY(lcRecord, "quorin.temporaryfiles")

// The record is a log of lines, each a path that was made ("+") or is gone
// ("-"), its bytes percent-encoded so that a name holding a line break stays
// one path. Appending a line costs the same however long the record is.
constexpr char Made = '+';
constexpr char Gone = '-';

// The form in which a path is recorded: its folder with links resolved (what
// the file is made in), and its name. Paths of missing folders stay as given.
QString recordedForm(const QString& path)
{
    const QFileInfo info(path);
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? info.absoluteFilePath() : folder + QLatin1Char('/') + info.fileName();
}

QByteArray line(char kind, const QString& path)
{
    return kind + QFile::encodeName(path).toPercentEncoding("/") + '\n';
}

// The paths that the record names as made and not gone. A line that a crash
// cut short (no line end) names nothing.
QStringList readRecord(const QString& recordPath)
{
    QStringList paths;
    QFile file(recordPath);
    if (!file.open(QIODevice::ReadOnly))
        return paths;
    QList<QByteArray> lines = file.readAll().split('\n');
    lines.removeLast(); // what follows the last line end
    for (const QByteArray& entry : qAsConst(lines)) {
        const QString path = QFile::decodeName(QByteArray::fromPercentEncoding(entry.mid(1)));
        if (path.isEmpty())
            continue;
        if (entry.at(0) == Made)
            paths.append(path);
        else if (entry.at(0) == Gone)
            paths.removeOne(path);
    }
    return paths;
}

} // namespace

TemporaryFileRecord::TemporaryFileRecord()
    : TemporaryFileRecord(recordPathFor(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                                        QDir::tempPath()))
{
}

TemporaryFileRecord::TemporaryFileRecord(const QString& recordPath)
    : m_recordPath(recordPath)
    , m_leftovers(readRecord(recordPath))
{
}

TemporaryFileRecord::~TemporaryFileRecord() = default;

QString TemporaryFileRecord::recordPathFor(const QString& dataFolder, const QString& tempFolder)
{
    const QByteArray folder = QFile::encodeName(QDir(tempFolder).absolutePath());
    const QByteArray id = QCryptographicHash::hash(folder, QCryptographicHash::Sha1).toHex().left(16);
    return QDir(dataFolder).filePath(QStringLiteral("temporary-files-%1.list").arg(QString::fromLatin1(id)));
}

bool TemporaryFileRecord::add(const QString& path)
{
    const QMutexLocker lock(&m_mutex);
    const QString recorded = recordedForm(path);
    if (!append(line(Made, recorded)))
        return false;
    m_paths.append(recorded);
    return true;
}

void TemporaryFileRecord::remove(const QString& path)
{
    const QMutexLocker lock(&m_mutex);
    const QString recorded = recordedForm(path);
    if (!m_paths.removeOne(recorded))
        return;
    if (m_paths.isEmpty() && m_leftovers.isEmpty())
        rewrite();
    else
        append(line(Gone, recorded));
}

int TemporaryFileRecord::removeLeftovers()
{
    const QMutexLocker lock(&m_mutex);
    int removed = 0;
    for (const QString& path : qAsConst(m_leftovers)) {
        if (Platform::removeOwnRegularFile(path))
            ++removed;
    }
    m_leftovers.clear();
    rewrite();
    return removed;
}

bool TemporaryFileRecord::append(const QByteArray& text)
{
    QDir().mkpath(QFileInfo(m_recordPath).absolutePath());
    QFile file(m_recordPath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(text) == text.size() && file.flush())
        return true;
    qCWarning(lcRecord) << "Cannot write the record of temporary files" << m_recordPath << file.errorString();
    return false;
}

bool TemporaryFileRecord::rewrite()
{
    QByteArray text;
    for (const QString& path : qAsConst(m_leftovers) + m_paths)
        text += line(Made, path);
    if (text.isEmpty()) {
        if (QFile::remove(m_recordPath) || !QFileInfo::exists(m_recordPath))
            return true;
        qCWarning(lcRecord) << "Cannot empty the record of temporary files" << m_recordPath;
        return false;
    }
    // Written beside the record and renamed over it: a crash meanwhile leaves
    // the record as it was.
    const QString next = m_recordPath + QStringLiteral(".new");
    QFile file(next);
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size()
                         && file.flush();
    file.close();
    if (written && ::rename(QFile::encodeName(next).constData(), QFile::encodeName(m_recordPath).constData()) == 0)
        return true;
    qCWarning(lcRecord) << "Cannot write the record of temporary files" << m_recordPath << file.errorString();
    QFile::remove(next);
    return false;
}
