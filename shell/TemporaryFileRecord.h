#pragma once

#include "platform/Platform.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

// The record of the files that the running program makes and removes again
// before it ends (the temporary copies of content), so that a run that is
// killed leaves none of them behind for good: each file is named in the record
// with its identity as soon as it is made, before any data goes into it, named
// again once it is complete, and taken out once it is gone. The next master
// removes what the record still names, and only what still is that file: a
// regular file of this user, reached without a link, inside the folders the
// program makes such files in, whose identity is the one recorded
// (Platform::removeOwnRegularFile). A file that came to a recorded name later
// stays.
//
// The record is a small file in the application's data folder, one per
// temporary folder: one master runs per user and temporary folder, so no
// other running program of this user writes the same record. It holds what
// the live files need and little more: it is written anew (atomically) when
// the lines added to it outnumber twice the files it names. Reading it costs
// time in proportion to its size, and no more than its first MaxReadBytes are
// read; a record that is larger, damaged or in another form is written anew
// by removeLeftovers().
//
// Safe from any thread.
class TemporaryFileRecord
{
public:
    // The program's record, for the current temporary folder; it removes
    // files in that folder and in the program's contents folder.
    TemporaryFileRecord();
    // The record kept in the file `recordPath`, removing files inside the
    // `folders` only.
    TemporaryFileRecord(const QString& recordPath, const QStringList& folders);
    ~TemporaryFileRecord();

    TemporaryFileRecord(const TemporaryFileRecord&) = delete;
    TemporaryFileRecord& operator=(const TemporaryFileRecord&) = delete;

    // How much of a record is read at most: some thousands of files, far
    // more than a run keeps at once.
    static constexpr qint64 MaxReadBytes = 1024 * 1024;

    // The file of the record for `tempFolder`, in `dataFolder`.
    static QString recordPathFor(const QString& dataFolder, const QString& tempFolder);
    QString recordPath() const { return m_recordPath; }

    // Names the file at `path` with its `identity` (taken from the open
    // file) in the record; naming it again replaces the identity, as once
    // the file is complete. False when the record could not be written or
    // the identity is not known: the file must not be kept then.
    bool add(const QString& path, const Platform::FileIdentity& identity);
    // Takes `path` out of the record after the file is gone, when it still
    // names the file of `identity` (FileIdentity::isStillTheFile), not a
    // later one at the same name; an unknown identity takes out whatever
    // file the path names.
    void remove(const QString& path, const Platform::FileIdentity& identity = {});

    // Removes the files that an earlier run left named in the record, and
    // takes them out of it. Only the master may call it, at its start.
    // Returns how many files were removed.
    int removeLeftovers();

private:
    using Files = QHash<QString, Platform::FileIdentity>;

    void read();
    // Adds a line to the record, or writes it anew when it is not ours or
    // has grown past what the files it names need; the caller holds the lock.
    bool append(const QByteArray& text);
    bool rewrite();

    const QString m_recordPath;
    const QStringList m_folders;
    QMutex m_mutex;
    // What an earlier run left named, until removeLeftovers().
    Files m_leftovers;
    // The files of this run, by path.
    Files m_files;
    // The lines below the record's heading on disk; -1 when the file on disk
    // is not one that lines may be added to (missing, damaged, too large, or
    // of another form).
    qint64 m_lines = -1;
};
