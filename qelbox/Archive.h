#pragma once

#include "qelbox/Entry.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

class QIODevice;

namespace qelbox {

class ArchiveFile;

// A qelbox archive (format in qelbox/FORMAT.md), loaded once: the header and
// the whole index are read and checked when it is made, and a hash table of
// the names is built, after which `find` costs the same whatever the number
// of entries.
//
// Thread safety: a loaded archive never changes. `find` and
// `makeReadOnlyDevice` may be called from any number of threads at once, and
// the devices read with positioned reads of their own (no shared file
// position), so each may be read on its own thread. A device stays valid
// after the archive that made it is deleted.
class Archive
{
public:
    virtual ~Archive();

    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // Loads the archive at `path`. Gives null when the file is missing,
    // unreadable, not a qelbox archive, of an unknown major version, or its
    // header or index is damaged. The caller owns the archive.
    static Archive* makeAndLoad(const QString& path);
    // The same, with the reason of a failure in `error`.
    static Archive* makeAndLoad(const QString& path, QString* error);

    // The entry of `path` (a name as packed: relative, "/"-separated,
    // matched with case); not valid when the archive does not hold it.
    Entry find(const QString& path) const;

    // A device open for reading the content of `entry` (read-only,
    // unbuffered, not sequential). The caller owns it. Null when the entry
    // is not valid or was found in another archive. Reads fail when the
    // entry's data is damaged; the checksum is checked when the device has
    // read the entry from its start to its end.
    QIODevice* makeReadOnlyDevice(const Entry& entry) const;

    int entryCount() const { return m_records.size(); }
    // The names of all entries, in index order.
    QStringList entryNames() const;
    QString path() const;

private:
    struct Record
    {
        quint32 nameOffset;
        quint32 nameLength;
        quint64 dataOffset;
        quint64 storedSize;
        quint64 size;
        quint32 crc;
        quint8 method;
    };

    Archive() = default;
    bool load(const QString& path, QString* error);
    int indexOf(const QByteArray& name) const;

    std::shared_ptr<const ArchiveFile> m_file;
    QByteArray m_names;
    QVector<Record> m_records;
    // Open-addressing hash table of the names, built at load: each slot holds
    // a name's hash (high 32 bits) and its record's index + 1 (0: empty).
    QVector<quint64> m_slots;
};

} // namespace qelbox
