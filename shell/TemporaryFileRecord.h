#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

// The record of the files that the running program makes and removes again
// before it ends (the temporary copies of content), so that a run that is
// killed leaves none of them behind for good: each file is named in the record
// before it is made and taken out once it is gone, and the next master removes
// what the record still names (Platform::removeOwnRegularFile: only regular
// files of this user, never through a link).
//
// The record is a small file in the application's data folder, one per
// temporary folder: one master runs per user and temporary folder, so no
// other running program of this user writes the same record.
//
// Safe from any thread.
class TemporaryFileRecord
{
public:
    // The program's record, for the current temporary folder.
    TemporaryFileRecord();
    // The record kept in the file `recordPath`.
    explicit TemporaryFileRecord(const QString& recordPath);
    ~TemporaryFileRecord();

    TemporaryFileRecord(const TemporaryFileRecord&) = delete;
    TemporaryFileRecord& operator=(const TemporaryFileRecord&) = delete;

    // The file of the record for `tempFolder`, in `dataFolder`.
    static QString recordPathFor(const QString& dataFolder, const QString& tempFolder);
    QString recordPath() const { return m_recordPath; }

    // Names `path` in the record before the file is made. False when the
    // record could not be written: the file must not be made then.
    bool add(const QString& path);
    // Takes `path` (once) out of the record after the file is gone.
    void remove(const QString& path);

    // Removes the files that an earlier run left named in the record, and
    // takes them out of it. Only the master may call it, at its start.
    // Returns how many files were removed.
    int removeLeftovers();

private:
    // Add a line to the record, or write it anew with what it names; the
    // caller holds the lock.
    bool append(const QByteArray& text);
    bool rewrite();

    const QString m_recordPath;
    QMutex m_mutex;
    // What an earlier run left named, until removeLeftovers().
    QStringList m_leftovers;
    // The files of this run, a path once per file made.
    QStringList m_paths;
};
