#pragma once

#include <QHash>
#include <QMimeDatabase>
#include <QMutex>
#include <QRegularExpression>
#include <QString>

#include <QFuture>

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
// The database's list of patterns takes about a tenth of a second of start-up
// to read, so it is read on the global thread pool from construction on;
// until it is there, every name is looked up in the database.
//
// Thread-safe.
class MimeNameCache
{
public:
    MimeNameCache();
    ~MimeNameCache();

    QString mimeNameFor(const QString& path) const;

    // The database's own answer, without the cache.
    QString lookUp(const QString& path) const;

    // Waits until the patterns are read and the cache is in use.
    void waitUntilReady() const { m_otherPatterns.waitForFinished(); }

private:
    QMimeDatabase m_database;
    // Every pattern that is no plain "*.suffix", as one expression.
    mutable QFuture<QRegularExpression> m_otherPatterns;
    mutable QMutex m_mutex;
    mutable QHash<QString, QString> m_bySuffix;
};
