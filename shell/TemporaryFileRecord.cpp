#include "shell/TemporaryFileRecord.h"

#include "shell/PathsManager.h"
#include "shell/Singleton.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <cstdio>

namespace {

Q_LOGGING_CATEGORY(lcRecord, "quorin.temporaryfiles")

// The record is a heading and then a log of lines: a file made or complete
// ("+ device number made size changed path", times in nanoseconds, a made
// time of 0 where the file system keeps none) or gone ("- device number
// path"). Paths are percent-encoded, so that a name holding a line break or a
// space stays one path. Appending a line costs the same however long the
// record is.
const QByteArray Heading("temporary-files 2\n");
constexpr char Made = '+';
constexpr char Gone = '-';
// Lines added beyond twice the files named before the record is written anew.
constexpr qint64 Slack = 32;

// The form in which a path is recorded: its folder with links resolved (what
// the file is made in), and its name. Paths of missing folders stay as given.
QString recordedForm(const QString& path)
{
    const QFileInfo info(path);
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? info.absoluteFilePath() : folder + QLatin1Char('/') + info.fileName();
}

// The folders as their files are recorded: links resolved where they exist.
QStringList folderForms(const QStringList& folders)
{
    QStringList forms;
    for (const QString& folder : folders) {
        if (folder.isEmpty())
            continue;
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        forms.append(canonical.isEmpty() ? QDir::cleanPath(QDir(folder).absolutePath()) : canonical);
    }
    return forms;
}

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path).toPercentEncoding("/");
}

QByteArray madeLine(const QString& path, const Platform::FileIdentity& identity)
{
    return Made + (' ' + QByteArray::number(identity.device)) + ' ' + QByteArray::number(identity.inode) + ' '
           + QByteArray::number(identity.bornNs) + ' ' + QByteArray::number(identity.size) + ' '
           + QByteArray::number(identity.modifiedNs) + ' ' + encoded(path) + '\n';
}

QByteArray goneLine(const QString& path, const Platform::FileIdentity& identity)
{
    return Gone + (' ' + QByteArray::number(identity.device)) + ' ' + QByteArray::number(identity.inode) + ' '
           + encoded(path) + '\n';
}

// Applies one line of the record to `files`; a line that is not one of ours
// changes nothing.
void apply(const QByteArray& line, QHash<QString, Platform::FileIdentity>& files)
{
    const QList<QByteArray> fields = line.split(' ');
    const bool made = fields.size() == 7 && fields.at(0).size() == 1 && fields.at(0).at(0) == Made;
    const bool gone = fields.size() == 4 && fields.at(0).size() == 1 && fields.at(0).at(0) == Gone;
    if (!made && !gone)
        return;
    bool ok[5] = {true, true, true, true, true};
    Platform::FileIdentity identity;
    identity.device = fields.at(1).toULongLong(&ok[0]);
    identity.inode = fields.at(2).toULongLong(&ok[1]);
    if (made) {
        identity.bornNs = fields.at(3).toLongLong(&ok[2]);
        identity.size = fields.at(4).toLongLong(&ok[3]);
        identity.modifiedNs = fields.at(5).toLongLong(&ok[4]);
    }
    const QString path = QFile::decodeName(QByteArray::fromPercentEncoding(fields.last()));
    if (path.isEmpty() || !(ok[0] && ok[1] && ok[2] && ok[3] && ok[4]))
        return;
    identity.known = true;
    if (made) {
        files.insert(path, identity);
    } else {
        const auto named = files.find(path);
        if (named != files.end() && named->isSameFileAs(identity))
            files.erase(named);
    }
}

bool isInside(const QString& path, const QStringList& folders)
{
    const QString clean = QDir::cleanPath(path);
    for (const QString& folder : folders) {
        if (!folder.isEmpty() && clean.startsWith(folder + QLatin1Char('/')))
            return true;
    }
    return false;
}

} // namespace

TemporaryFileRecord::TemporaryFileRecord()
    : TemporaryFileRecord(recordPathFor(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                                        QDir::tempPath()),
                          {QDir::tempPath(), Singleton<PathsManager>::instance().get(QStringLiteral("contentsPath"))})
{
}

TemporaryFileRecord::TemporaryFileRecord(const QString& recordPath, const QStringList& folders)
    : m_recordPath(recordPath)
    , m_folders(folders)
{
    read();
}

TemporaryFileRecord::~TemporaryFileRecord() = default;

QString TemporaryFileRecord::recordPathFor(const QString& dataFolder, const QString& tempFolder)
{
    const QByteArray folder = QFile::encodeName(QDir(tempFolder).absolutePath());
    const QByteArray id = QCryptographicHash::hash(folder, QCryptographicHash::Sha1).toHex().left(16);
    return QDir(dataFolder).filePath(QStringLiteral("temporary-files-%1.list").arg(QString::fromLatin1(id)));
}

void TemporaryFileRecord::read()
{
    QFile file(m_recordPath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // A record of ours stays far below the limit; what lies beyond it is
    // left unread, and the record is written anew.
    const QByteArray text = file.read(MaxReadBytes);
    const bool whole = file.atEnd();
    if (!text.startsWith(Heading)) {
        // Of an earlier form (names without identities, which cannot show
        // that a file is still the one made) or damaged: names nothing.
        if (!text.isEmpty())
            qCInfo(lcRecord) << "The record of temporary files" << m_recordPath
                             << "is of another form; no file is removed by it";
        return;
    }
    qint64 lines = 0;
    // A line that a crash cut short (no line end) names nothing.
    for (int start = Heading.size(), end = 0; (end = text.indexOf('\n', start)) >= 0; start = end + 1) {
        apply(text.mid(start, end - start), m_leftovers);
        ++lines;
    }
    if (whole)
        m_lines = lines;
    else
        qCWarning(lcRecord) << "The record of temporary files" << m_recordPath << "is larger than"
                            << MaxReadBytes << "bytes; only its start is read";
}

bool TemporaryFileRecord::add(const QString& path, const Platform::FileIdentity& identity)
{
    if (!identity.known)
        return false;
    const QMutexLocker lock(&m_mutex);
    const QString recorded = recordedForm(path);
    const auto earlier = m_files.constFind(recorded);
    const Platform::FileIdentity before = earlier != m_files.constEnd() ? *earlier : Platform::FileIdentity();
    m_files.insert(recorded, identity);
    if (append(madeLine(recorded, identity)))
        return true;
    if (before.known)
        m_files.insert(recorded, before);
    else
        m_files.remove(recorded);
    return false;
}

void TemporaryFileRecord::remove(const QString& path, const Platform::FileIdentity& identity)
{
    const QMutexLocker lock(&m_mutex);
    const QString recorded = recordedForm(path);
    const auto named = m_files.find(recorded);
    if (named == m_files.end() || (identity.known && !named->isStillTheFile(identity)))
        return;
    const QByteArray line = goneLine(recorded, *named);
    m_files.erase(named);
    if (m_files.isEmpty() && m_leftovers.isEmpty())
        rewrite();
    else
        append(line);
}

int TemporaryFileRecord::removeLeftovers()
{
    const QMutexLocker lock(&m_mutex);
    int removed = 0;
    const QStringList folders = folderForms(m_folders);
    for (auto it = m_leftovers.cbegin(); it != m_leftovers.cend(); ++it) {
        if (isInside(it.key(), folders) && Platform::removeOwnRegularFile(it.key(), it.value()))
            ++removed;
    }
    m_leftovers.clear();
    rewrite();
    return removed;
}

bool TemporaryFileRecord::append(const QByteArray& text)
{
    if (m_lines < 0 || m_lines >= 2 * qint64(m_files.size() + m_leftovers.size()) + Slack)
        return rewrite();
    // Only onto the record as it was written: one that went meanwhile is
    // written anew, heading and all.
    QFile file(m_recordPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly))
        return rewrite();
    if (file.write(text) == text.size() && file.flush()) {
        ++m_lines;
        return true;
    }
    // Part of the line may have reached the record (a full disk): the next
    // line would join it. The record is written anew next time instead.
    m_lines = -1;
    qCWarning(lcRecord) << "Cannot write the record of temporary files" << m_recordPath << file.errorString();
    return false;
}

bool TemporaryFileRecord::rewrite()
{
    if (m_files.isEmpty() && m_leftovers.isEmpty()) {
        m_lines = -1;
        if (QFile::remove(m_recordPath) || !QFileInfo::exists(m_recordPath))
            return true;
        qCWarning(lcRecord) << "Cannot empty the record of temporary files" << m_recordPath;
        return false;
    }
    QByteArray text = Heading;
    for (const Files* files : {&m_leftovers, &m_files}) {
        for (auto it = files->cbegin(); it != files->cend(); ++it)
            text += madeLine(it.key(), it.value());
    }
    // Written beside the record and renamed over it: a crash meanwhile leaves
    // the record as it was.
    QDir().mkpath(QFileInfo(m_recordPath).absolutePath());
    const QString next = m_recordPath + QStringLiteral(".new");
    QFile file(next);
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size()
                         && file.flush();
    file.close();
    if (written && ::rename(QFile::encodeName(next).constData(), QFile::encodeName(m_recordPath).constData()) == 0) {
        m_lines = m_files.size() + m_leftovers.size();
        return true;
    }
    qCWarning(lcRecord) << "Cannot write the record of temporary files" << m_recordPath << file.errorString();
    QFile::remove(next);
    return false;
}
