#include "shell/TemporaryFileRecord.h"

#include "platform/Platform.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

Q_LOGGING_CATEGORY(lcRecord, "quorin.temporaryfiles")

// The form in which a path is recorded: its folder with links resolved (what
// the file is made in), and its name. Paths of missing folders stay as given.
QString recordedForm(const QString& path)
{
    const QFileInfo info(path);
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? info.absoluteFilePath() : folder + QLatin1Char('/') + info.fileName();
}

// One path a line, its bytes percent-encoded: a name that holds a line break
// stays one path.
QByteArray encodeLine(const QString& path)
{
    return QFile::encodeName(path).toPercentEncoding("/") + '\n';
}

QString decodeLine(const QByteArray& line)
{
    return QFile::decodeName(QByteArray::fromPercentEncoding(line.trimmed()));
}

QStringList readRecord(const QString& recordPath)
{
    QStringList paths;
    QFile file(recordPath);
    if (!file.open(QIODevice::ReadOnly))
        return paths;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const QString path = decodeLine(line);
        if (!path.isEmpty())
            paths.append(path);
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
    m_paths.append(recordedForm(path));
    if (save())
        return true;
    m_paths.removeLast();
    return false;
}

void TemporaryFileRecord::remove(const QString& path)
{
    const QMutexLocker lock(&m_mutex);
    if (m_paths.removeOne(recordedForm(path)))
        save();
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
    save();
    return removed;
}

bool TemporaryFileRecord::save()
{
    const QStringList all = m_leftovers + m_paths;
    if (all.isEmpty()) {
        if (QFile::remove(m_recordPath) || !QFileInfo::exists(m_recordPath))
            return true;
        qCWarning(lcRecord) << "Cannot empty the record of temporary files" << m_recordPath;
        return false;
    }
    QDir().mkpath(QFileInfo(m_recordPath).absolutePath());
    QSaveFile file(m_recordPath);
    if (file.open(QIODevice::WriteOnly)) {
        for (const QString& path : all)
            file.write(encodeLine(path));
        if (file.commit())
            return true;
    }
    qCWarning(lcRecord) << "Cannot write the record of temporary files" << m_recordPath << file.errorString();
    return false;
}
