#pragma once

#include <QString>
#include <QtGlobal>

namespace qelbox {

class Archive;

// An entry of a qelbox archive as found by Archive::find: a small value that
// names the entry and where its data lies. An entry that was not found is
// not valid. It stays usable as long as the archive that found it lives.
class Entry
{
public:
    Entry() = default;
    ~Entry() = default;

    // True exactly when the archive holds the path that was looked up.
    bool isValid() const { return m_archive != nullptr; }

    // The entry's name and its decoded size; empty and 0 when not valid.
    QString name() const { return m_name; }
    qint64 size() const { return qint64(m_size); }
    // Whether the entry is kept deflated (read forwards; seeking back decodes
    // again from its start) rather than stored (read from any position).
    bool isCompressed() const { return m_method != 0; }

private:
    friend class Archive;

    const Archive* m_archive = nullptr;
    QString m_name;
    quint64 m_dataOffset = 0;
    quint64 m_storedSize = 0;
    quint64 m_size = 0;
    quint32 m_crc = 0;
    quint8 m_method = 0;
};

} // namespace qelbox
