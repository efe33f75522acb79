#include "content/MimeNameCache.h"

#include <QMimeType>
#include <QStringList>
#include <QtConcurrent>

namespace {

// A pattern "*.suffix" whose suffix holds no wildcard and no further dot.
bool isPlainSuffixPattern(const QString& pattern)
{
    if (pattern.size() < 3 || !pattern.startsWith(QLatin1String("*.")))
        return false;
    for (int i = 2; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[') || c == QLatin1Char('.'))
            return false;
    }
    return true;
}

QString fileNameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// One expression that matches every name that a pattern of the database
// other than a plain "*.suffix" could match, compared without regard to case
// so that it covers the database's case-sensitive patterns as well.
QRegularExpression otherPatterns()
{
    QStringList others;
    const QList<QMimeType> types = QMimeDatabase().allMimeTypes();
    for (const QMimeType& type : types) {
        for (const QString& pattern : type.globPatterns()) {
            if (!isPlainSuffixPattern(pattern))
                others << QStringLiteral("(?:%1)").arg(QRegularExpression::wildcardToRegularExpression(pattern));
        }
    }
    QRegularExpression expression(others.isEmpty() ? QStringLiteral("(?!)") : others.join(QLatin1Char('|')),
                                  QRegularExpression::CaseInsensitiveOption | QRegularExpression::DontCaptureOption);
    expression.optimize();
    return expression;
}

} // namespace

MimeNameCache::MimeNameCache() : m_otherPatterns(QtConcurrent::run(otherPatterns)) {}

MimeNameCache::~MimeNameCache()
{
    m_otherPatterns.waitForFinished();
}

QString MimeNameCache::lookUp(const QString& path) const
{
    return m_database.mimeTypeForFile(path, QMimeDatabase::MatchExtension).name();
}

QString MimeNameCache::mimeNameFor(const QString& path) const
{
    // A name ending in "/" names a folder to the database.
    if (path.endsWith(QLatin1Char('/')))
        return lookUp(path);
    // Until the patterns are read, the database answers every name itself:
    // the first requests of a start do not wait for them.
    if (!m_otherPatterns.isFinished())
        return lookUp(path);
    const QString fileName = fileNameOf(path);
    if (m_otherPatterns.result().match(fileName).hasMatch())
        return lookUp(path);

    // Matched by plain suffix patterns only: the last suffix, exactly as
    // written, decides. A name without a dot keys the empty text with a
    // marker of its own, so that it does not share "name." 's entry needlessly.
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    // The database matches no "*.suffix" pattern to a name that is nothing
    // but the suffix (".gz"), so such a name does not share its suffix's entry.
    if (dot == 0)
        return lookUp(path);
    const QString key = dot < 0 ? QStringLiteral("/") : fileName.mid(dot + 1);
    {
        const QMutexLocker locker(&m_mutex);
        const auto it = m_bySuffix.constFind(key);
        if (it != m_bySuffix.constEnd())
            return it.value();
    }
    const QString name = lookUp(path);
    const QMutexLocker locker(&m_mutex);
    // Suffixes come from the requests; an unbounded set of made-up ones must
    // not grow the table for ever.
    if (m_bySuffix.size() < 4096)
        m_bySuffix.insert(key, name);
    return name;
}
