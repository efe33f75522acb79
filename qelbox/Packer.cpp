/*
 * Builds an archive in one pass over a sorted file list: room for the header, the payloads, the
 * index, and last the real header, whose values are known only then. pack() collects and orders
 * the files, and Writer appends each payload, deflated or stored, and fills in its record. Both
 * work on the same output file and rely on its current position, so each payload, and then the
 * index, starts where the previous write ended. A failed step leaves its message in Writer's
 * error, which pack() hands to its caller.
 */
#include "qelbox/Packer.h"

#include "qelbox/Format.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QVector>

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace qelbox {

namespace {

constexpr qint64 block = 256 * 1024;

struct Item
{
    QByteArray name;   // UTF-8
    QString path;      // on disk
};

// A deflated file is kept when it saves at least an eighth of the size and at
// least 64 bytes; otherwise the file is stored as it is.
bool deflatePays(quint64 size, quint64 deflated)
{
    // For 1000 bytes the eighth decides and up to 875 deflated bytes pass; for 100 bytes the 64
    // decides and only 36 pass. Adding 64 to `deflated`, not taking it from `size`, keeps the
    // unsigned sum from wrapping for files under 64 bytes, which are thus stored.
    return deflated + 64 <= size && deflated <= size - size / 8;
}

class Writer
{
public:
    // The negative window bits make zlib write raw deflate data without its own header and
    // checksum; the CRC in the record covers the contents instead. A failed setup is reported by
    // the first addFile().
    explicit Writer(QSaveFile& out) : m_out(out)
    {
        // One deflate state for all files, reset between them: setting one up
        // costs more than deflating a small file.
        m_deflateReady = deflateInit2(&m_z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        m_in.resize(int(block));
        m_buffer.resize(int(block));
    }
    ~Writer()
    {
        if (m_deflateReady)
            deflateEnd(&m_z);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    QString error;

    bool write(const char* data, qint64 length)
    {
        if (m_out.write(data, length) != length) {
            error = QStringLiteral("cannot write the archive: %1").arg(m_out.errorString());
            return false;
        }
        return true;
    }

    // Writes the file's payload at the current position; fills `record`
    // except for the name.
    bool addFile(const Item& item, format::Record& record)
    {
        QFile in(item.path);
        if (!in.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("cannot read %1: %2").arg(item.path, in.errorString());
            return false;
        }
        // Kept for the second pass, which seeks back here if the file ends up stored.
        const qint64 start = m_out.pos();
        record.dataOffset = quint64(start);

        if (!m_deflateReady || deflateReset(&m_z) != Z_OK) {
            error = QStringLiteral("cannot start compression");
            return false;
        }
        z_stream& z = m_z;
        quint32 crc = quint32(crc32(0, nullptr, 0));
        quint64 size = 0;
        quint64 deflated = 0;
        bool givenUp = false;   // deflating does not pay: the file is stored
        bool ok = true;
        for (;;) {
            const qint64 got = in.read(m_in.data(), block);
            if (got < 0) {
                error = QStringLiteral("cannot read %1: %2").arg(item.path, in.errorString());
                ok = false;
                break;
            }
            crc = quint32(crc32(crc, reinterpret_cast<const Bytef*>(m_in.constData()), uInt(got)));
            size += quint64(got);
            // A short read alone does not prove the end. A file of exactly 262144 bytes fills the
            // first read, so `last` becomes true only on a second pass with got == 0, which still
            // has to run to finish the stream.
            const bool last = got < block && in.atEnd();
            // After giving up, the loop still reads to the end, because the size and CRC of the
            // whole file are needed either way.
            if (!givenUp) {
                z.next_in = reinterpret_cast<Bytef*>(m_in.data());
                z.avail_in = uInt(got);
                // A full output buffer may mean that deflate holds more, so it is called again
                // until it leaves room. If the output ended exactly at the buffer's edge, the
                // extra call makes nothing, hence the test for made > 0.
                do {
                    z.next_out = reinterpret_cast<Bytef*>(m_buffer.data());
                    z.avail_out = uInt(m_buffer.size());
                    deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
                    const qint64 made = m_buffer.size() - qint64(z.avail_out);
                    deflated += quint64(made);
                    if (made > 0 && !write(m_buffer.constData(), made)) {
                        ok = false;
                        break;
                    }
                } while (z.avail_out == 0);
                if (!ok)
                    break;
                // Far past the point where it could still pay: stop deflating.
                if (!last && deflated > size + 1024)
                    givenUp = true;
            }
            if (last)
                break;
        }
        if (!ok)
            return false;

        record.size = size;
        record.crc = crc;
        // `deflated` stops counting once the attempt is given up, so on a long file it could look
        // small enough to pay; givenUp must be tested as well.
        if (!givenUp && deflatePays(size, deflated)) {
            record.method = format::Deflate;
            record.storedSize = deflated;
            return true;
        }
        // Store the file: write it again over the deflated bytes.
        record.method = format::Stored;
        record.storedSize = size;
        // The copy may be shorter than the deflated attempt. The leftover bytes do no harm, since
        // the next payload or the index starts right after the copy and is written over them.
        if (!m_out.seek(start) || !in.seek(0)) {
            error = QStringLiteral("cannot rewind while storing %1").arg(item.path);
            return false;
        }
        quint64 copied = 0;
        while (copied < size) {
            // Reading is capped at the size found in the first pass, so a file that has grown
            // cannot exceed its record; one that has shrunk runs out early and fails.
            const qint64 got = in.read(m_in.data(), qint64(std::min<quint64>(size - copied, block)));
            if (got <= 0) {
                error = QStringLiteral("%1 changed while it was packed").arg(item.path);
                return false;
            }
            if (!write(m_in.constData(), got))
                return false;
            copied += quint64(got);
        }
        return true;
    }

private:
    QSaveFile& m_out;
    // Zeroed, because deflateInit2 reads the allocator fields and takes null as a request for
    // zlib's own.
    z_stream m_z{};
    bool m_deflateReady = false;
    QByteArray m_in;
    QByteArray m_buffer;
};

} // namespace

// Each failure writes to `*error`, so the pointer must not be null.
bool pack(const QString& archivePath, const QString& folder, QString* error)
{
    using namespace format;
    const QString rootPath = QFileInfo(folder).absoluteFilePath();
    const QDir root(rootPath);
    if (!QFileInfo(folder).isDir()) {
        *error = QStringLiteral("%1 is not a folder").arg(folder);
        return false;
    }

    QVector<Item> items;
    const QString archiveAbsolute = QFileInfo(archivePath).absoluteFilePath();
    // Only files are listed, so empty folders leave no trace in the archive, and links to folders
    // are not followed.
    QDirIterator it(rootPath, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).absoluteFilePath() == archiveAbsolute)
            continue;   // an archive written into the folder it packs
        const QByteArray name = root.relativeFilePath(path).toUtf8();
        // The limit counts UTF-8 bytes, not characters: 40000 two-byte letters make 80000 bytes
        // and are refused.
        if (name.isEmpty() || quint64(name.size()) > maxNameLength) {
            *error = QStringLiteral("name too long: %1").arg(path);
            return false;
        }
        items.append({name, path});
    }
    if (quint64(items.size()) > maxEntries) {
        *error = QStringLiteral("too many files (at most %1)").arg(maxEntries);
        return false;
    }
    // The iterator's order depends on the file system, so sorting is what makes the output
    // repeatable. Bytes are compared as unsigned because the sign of char varies by platform: 0xC3
    // must come after 'a' (0x61), not before it.
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return std::lexicographical_compare(
            reinterpret_cast<const uchar*>(a.name.constData()),
            reinterpret_cast<const uchar*>(a.name.constData()) + a.name.size(),
            reinterpret_cast<const uchar*>(b.name.constData()),
            reinterpret_cast<const uchar*>(b.name.constData()) + b.name.size());
    });

    // Any return before commit() destroys `out` uncommitted, which discards the temporary file.
    QSaveFile out(archivePath);
    if (!out.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot create %1: %2").arg(archivePath, out.errorString());
        return false;
    }
    Writer writer(out);
    // Holds the header's place, so the first payload starts at offset 40.
    const QByteArray emptyHeader(int(headerSize), '\0');
    if (!writer.write(emptyHeader.constData(), emptyHeader.size())) {
        *error = writer.error;
        return false;
    }

    QVector<Record> records(items.size());
    QByteArray names;
    for (int i = 0; i < items.size(); ++i) {
        Record& r = records[i];
        if (!writer.addFile(items.at(i), r)) {
            *error = writer.error;
            return false;
        }
        // Offsets count from the start of the names block, and names have no terminator: "a.txt"
        // and "b/c.txt" get offsets 0 and 5, lengths 5 and 7.
        r.nameOffset = quint32(names.size());
        r.nameLength = quint32(items.at(i).name.size());
        names += items.at(i).name;
    }

    const quint64 indexOffset = quint64(out.pos());
    QByteArray index;
    index.reserve(int(quint64(records.size()) * recordSize) + names.size());
    for (const Record& r : qAsConst(records)) {
        uchar raw[recordSize];
        writeRecord(raw, r);
        index.append(reinterpret_cast<const char*>(raw), int(recordSize));
    }
    index += names;
    if (quint64(index.size()) > maxIndexSize) {
        *error = QStringLiteral("the index is too large");
        return false;
    }
    if (!writer.write(index.constData(), index.size())) {
        *error = writer.error;
        return false;
    }

    Header header;
    header.entryCount = quint32(records.size());
    header.indexOffset = indexOffset;
    header.indexSize = quint64(index.size());
    // Covers the records and names together; the payloads have their own CRCs in the records.
    header.indexCrc = quint32(crc32(quint32(crc32(0, nullptr, 0)),
                                    reinterpret_cast<const Bytef*>(index.constData()), uInt(index.size())));
    uchar head[headerSize];
    writeHeader(head, header);
    // Only write() sets writer.error, so an empty one here means that the seek failed.
    if (!out.seek(0) || !writer.write(reinterpret_cast<const char*>(head), qint64(headerSize))) {
        *error = writer.error.isEmpty() ? QStringLiteral("cannot write the header") : writer.error;
        return false;
    }
    // When a stored file was written over a longer deflated attempt at the
    // end, the archive ends at the index.
    if (!out.resize(qint64(indexOffset) + index.size()) || !out.commit()) {
        *error = QStringLiteral("cannot finish %1: %2").arg(archivePath, out.errorString());
        return false;
    }
    return true;
}

} // namespace qelbox
