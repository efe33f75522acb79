#pragma once

#include <QByteArray>
#include <QIODevice>

#include <memory>

namespace qelbox {

class ArchiveFile;

// Reads one entry of a qelbox archive. A stored entry is read from any
// position in constant time; a deflated one is decoded forwards, and seeking
// back starts the decoding again from the entry's start. The CRC-32 of the
// content is checked once the entry has been read from its start to its end,
// in one or more reads; a mismatch, a damaged deflate stream or a short file
// makes the read fail (readData gives -1, errorString says why).
class EntryDevice : public QIODevice
{
    Q_OBJECT

public:
    struct Location
    {
        quint64 dataOffset = 0;
        quint64 storedSize = 0;
        quint64 size = 0;
        quint32 crc = 0;
        bool deflated = false;
    };

    EntryDevice(std::shared_ptr<const ArchiveFile> file, const Location& location);
    ~EntryDevice() override;

    bool isSequential() const override { return false; }
    qint64 size() const override { return qint64(m_location.size); }
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    struct Inflater;

    qint64 fail(const QString& reason);
    bool readStored(quint64 at, char* data, quint64 length);
    qint64 readDeflated(quint64 at, char* data, quint64 length);
    void checksum(quint64 at, const char* data, quint64 length);
    bool skipDeflated(quint64 to);

    std::shared_ptr<const ArchiveFile> m_file;
    const Location m_location;
    std::unique_ptr<Inflater> m_inflater;   // deflated entries only
    quint32 m_crc = 0;        // CRC-32 of the content [0, m_crcEnd)
    quint64 m_crcEnd = 0;
    bool m_failed = false;
};

} // namespace qelbox
