#include "content/MimeNameCache.h"

#include <QMimeType>
#include <QStringList>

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

} // namespace

MimeNameCache::MimeNameCache()
{
    QStringList others;
    const QList<QMimeType> types = m_database.allMimeTypes();
    for (const QMimeType& type : types) {
        for (const QString& pattern : type.globPatterns()) {
            if (!isPlainSuffixPattern(pattern))
                others << QStringLiteral("(?:%1)").arg(
                    QRegularExpression::wildcardToRegularExpression(pattern));
        }
    }
    // Compared without regard to case: a name that any of them might match,
    // in whatever case the database compares it, goes to the database.
    m_otherPatterns.setPattern(others.isEmpty() ? QStringLiteral("(?!)") : others.join(QLatin1Char('|')));
    m_otherPatterns.setPatternOptions(QRegularExpression::CaseInsensitiveOption
                                      | QRegularExpression::DontCaptureOption);
    m_otherPatterns.optimize();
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
    const QString fileName = fileNameOf(path);
    if (m_otherPatterns.match(fileName).hasMatch())
        return lookUp(path);

    // Matched by plain suffix patterns only: the last suffix, exactly as
    // written, decides. A name without a dot keys the empty text with a
    // marker of its own, so that it does not share "name." 's entry needlessly.
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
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
