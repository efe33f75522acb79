#pragma once

#include <QHash>
#include <QMimeDatabase>
#include <QMutex>
#include <QRegularExpression>
#include <QString>

// The name of the MIME type that a file name gives, as QMimeDatabase finds it
// by the name alone (QMimeDatabase::MatchExtension), remembered per suffix.
//
// The database matches most names by their last suffix ("*.js"); for those
// the answer depends on that suffix alone, so it is kept per suffix and the
// database is asked once for each. Names that one of the database's other
// patterns could match ("*.tar.gz", "Makefile", "README*", case-sensitive
// ones) are always looked up in the database. The answers are the database's
// own, and the database does not change while the program runs.
//
// Thread-safe.
class MimeNameCache
{
public:
    MimeNameCache();

    QString mimeNameFor(const QString& path) const;

    // The database's own answer, without the cache.
    QString lookUp(const QString& path) const;

private:
    QMimeDatabase m_database;
    QRegularExpression m_otherPatterns;   // every pattern that is no plain "*.suffix"
    mutable QMutex m_mutex;
    mutable QHash<QString, QString> m_bySuffix;
};
