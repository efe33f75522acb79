/*
 * Loads an archive's header and index into memory, checks them, and answers look-ups by name and
 * requests for reading devices. makeAndLoad creates the object and runs load, which fills the name
 * bytes, the records, the hash slots and, last, the open file; the look-up methods rely on all
 * four and change none. find turns a path into UTF-8, lets indexOf probe the slots for its record
 * and copies that into an Entry, from which makeReadOnlyDevice builds a device on the same open
 * file. Loading does not touch entry data, so damage there shows only when a device reads it.
 */
#include "qelbox/Archive.h"

#include "qelbox/ArchiveFile.h"
#include "qelbox/EntryDevice.h"
#include "qelbox/Format.h"

#include <QTextCodec>

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace qelbox {

namespace {

bool validUtf8(const char* data, int length)
{
    QTextCodec::ConverterState state;
    const QTextCodec* codec = QTextCodec::codecForMib(106);
    codec->toUnicode(data, length, &state);
    // invalidChars counts bad bytes within the name, remainingChars a sequence cut off at its end:
    // the bytes 61 C3 leave one pending and are refused.
    return state.invalidChars == 0 && state.remainingChars == 0;
}

// Compares two names as unsigned bytes.
int compareNames(const char* a, int aLength, const char* b, int bLength)
{
    const int common = std::min(aLength, bLength);
    const int c = common > 0 ? std::memcmp(a, b, size_t(common)) : 0;
    if (c != 0)
        return c;
    // When one name begins with the other, the shorter sorts first, so "a" comes before "ab"; 0 is
    // left for equal names.
    return aLength < bLength ? -1 : (aLength > bLength ? 1 : 0);
}

// FNV-1a: the look-up table is built for each load, so the hash needs no
// stability beyond one run, only speed on short paths.
quint32 nameHash(const char* data, quint32 length)
{
    quint32 hash = 2166136261u;
    for (quint32 i = 0; i < length; ++i) {
        hash ^= uchar(data[i]);
        hash *= 16777619u;
    }
    return hash;
}

} // namespace

Archive::~Archive() = default;

Archive* Archive::makeAndLoad(const QString& path)
{
    return makeAndLoad(path, nullptr);
}

Archive* Archive::makeAndLoad(const QString& path, QString* error)
{
    // load writes its reason without a null check, so it gets this local string even when the
    // caller wants no reason.
    QString reason;
    std::unique_ptr<Archive> archive(new Archive);
    if (!archive->load(path, &reason)) {
        if (error)
            *error = reason;
        return nullptr;
    }
    return archive.release();
}

QStringList Archive::entryNames() const
{
    QStringList names;
    names.reserve(m_records.size());
    for (const Record& r : m_records)
        names.append(QString::fromUtf8(m_names.constData() + r.nameOffset, int(r.nameLength)));
    return names;
}

QString Archive::path() const
{
    return m_file->path();
}

bool Archive::load(const QString& path, QString* error)
{
    using namespace format;
    std::shared_ptr<const ArchiveFile> file(ArchiveFile::open(path, error));
    if (!file)
        return false;

    uchar head[headerSize];
    if (file->size() < headerSize || !file->readAt(0, reinterpret_cast<char*>(head), headerSize)) {
        *error = QStringLiteral("too short to be a qelbox archive");
        return false;
    }
    if (std::memcmp(head, magic, sizeof magic) != 0) {
        *error = QStringLiteral("not a qelbox archive");
        return false;
    }
    const Header header = readHeader(head);
    if (header.major != majorVersion) {
        *error = QStringLiteral("unsupported qelbox version %1.%2").arg(header.major).arg(header.minor);
        return false;
    }
    if (header.flags != 0) {
        *error = QStringLiteral("unknown qelbox flags %1").arg(header.flags);
        return false;
    }
    // The index must run exactly to the end of the file: in a 10000-byte file, one at 9000 must be
    // 1000 bytes long. The offset is compared with the size first, so the subtraction cannot wrap.
    if (header.indexOffset < headerSize || header.indexOffset > file->size()
        || header.indexSize != file->size() - header.indexOffset) {
        *error = QStringLiteral("index lies outside the file (truncated or damaged archive)");
        return false;
    }
    // These limits come before the allocation, so a damaged header cannot ask for more than
    // maxIndexSize. The product is widened to 64 bits to keep it from wrapping.
    if (header.entryCount > maxEntries || header.indexSize > maxIndexSize
        || quint64(header.entryCount) * recordSize > header.indexSize) {
        *error = QStringLiteral("index size does not match its entry count");
        return false;
    }

    QByteArray index(int(header.indexSize), Qt::Uninitialized);
    if (!file->readAt(header.indexOffset, index.data(), header.indexSize)) {
        *error = QStringLiteral("index cannot be read");
        return false;
    }
    quint32 crc = quint32(crc32(0, nullptr, 0));
    crc = quint32(crc32(crc, reinterpret_cast<const Bytef*>(index.constData()), uInt(index.size())));
    if (crc != header.indexCrc) {
        *error = QStringLiteral("index checksum mismatch");
        return false;
    }

    const quint64 recordsSize = quint64(header.entryCount) * recordSize;
    // Whatever follows the records is the name table, and name offsets count from its start.
    m_names = index.mid(int(recordsSize));
    const quint64 namesSize = quint64(m_names.size());
    m_records.reserve(int(header.entryCount));
    const auto* raw = reinterpret_cast<const uchar*>(index.constData());
    for (quint32 i = 0; i < header.entryCount; ++i) {
        const format::Record r = readRecord(raw + quint64(i) * recordSize);
        const QString which = QStringLiteral("entry %1: ").arg(i);
        // Testing the offset first keeps the subtraction from wrapping: with 100 bytes of names,
        // offset 90 allows a length of at most 10.
        if (r.nameLength == 0 || r.nameLength > maxNameLength || r.nameOffset > namesSize
            || r.nameLength > namesSize - r.nameOffset) {
            *error = which + QStringLiteral("name lies outside the name table");
            return false;
        }
        const char* name = m_names.constData() + r.nameOffset;
        if (!validUtf8(name, int(r.nameLength))) {
            *error = which + QStringLiteral("name is not UTF-8");
            return false;
        }
        // Each pass appends one record, so last() is entry i - 1. Strictly rising neighbours are
        // enough to rule out duplicates anywhere in the index.
        if (i > 0) {
            const Record& prev = m_records.last();
            if (compareNames(m_names.constData() + prev.nameOffset, int(prev.nameLength), name, int(r.nameLength)) >= 0) {
                *error = which + QStringLiteral("names are not sorted or not unique");
                return false;
            }
        }
        if (r.size > maxEntrySize || r.storedSize > maxEntrySize || r.dataOffset < headerSize
            || r.dataOffset > header.indexOffset || r.storedSize > header.indexOffset - r.dataOffset) {
            *error = which + QStringLiteral("data lies outside the data area");
            return false;
        }
        // A device bounds its reads of a stored entry by size alone, while the range check above
        // used storedSize; unequal values would let reads leave the checked range.
        if ((r.method != Stored && r.method != Deflate) || (r.method == Stored && r.storedSize != r.size)
            || r.reserved[0] || r.reserved[1] || r.reserved[2]) {
            *error = which + QStringLiteral("unknown or inconsistent storage method");
            return false;
        }
        if (r.size == 0 && r.crc != 0) {
            *error = which + QStringLiteral("checksum of an empty entry is not 0");
            return false;
        }
        m_records.append({r.nameOffset, r.nameLength, r.dataOffset, r.storedSize, r.size, r.crc, r.method});
    }
    // A power of two lets the mask stand in for a modulo, and at least twice as many slots as
    // records keeps some empty. For 100 records the count doubles from 16 to 256.
    int slotCount = 16;
    while (slotCount < 2 * m_records.size())
        slotCount *= 2;
    m_slots.fill(0, slotCount);
    const quint32 mask = quint32(slotCount - 1);
    for (int i = 0; i < m_records.size(); ++i) {
        const Record& r = m_records.at(i);
        const quint32 hash = nameHash(m_names.constData() + r.nameOffset, r.nameLength);
        quint32 slot = hash & mask;
        // A taken slot sends the name to the next one, wrapping at the end: with 16 slots, 15 is
        // followed by 0. indexOf must probe in this same order.
        while (m_slots.at(int(slot)) != 0)
            slot = (slot + 1) & mask;
        m_slots[int(slot)] = (quint64(hash) << 32) | quint64(i + 1);
    }
    m_file = std::move(file);
    return true;
}

int Archive::indexOf(const QByteArray& name) const
{
    if (m_slots.isEmpty())
        return -1;
    const quint32 hash = nameHash(name.constData(), quint32(name.size()));
    const quint32 mask = quint32(m_slots.size() - 1);
    // An empty slot ends the search, as load would have put the name there; at least half the
    // slots are empty, so the loop ends. Equal hashes do not prove equal names, hence the byte
    // comparison.
    for (quint32 slot = hash & mask;; slot = (slot + 1) & mask) {
        const quint64 entry = m_slots.at(int(slot));
        if (entry == 0)
            return -1;
        if (quint32(entry >> 32) != hash)
            continue;
        const int i = int(quint32(entry)) - 1;
        const Record& r = m_records.at(i);
        if (r.nameLength == quint32(name.size())
            && std::memcmp(m_names.constData() + r.nameOffset, name.constData(), r.nameLength) == 0)
            return i;
    }
}

Entry Archive::find(const QString& path) const
{
    Entry entry;
    const int i = indexOf(path.toUtf8());
    if (i < 0)
        return entry;
    const Record& r = m_records.at(i);
    entry.m_archive = this;
    entry.m_name = path;
    entry.m_dataOffset = r.dataOffset;
    entry.m_storedSize = r.storedSize;
    entry.m_size = r.size;
    entry.m_crc = r.crc;
    entry.m_method = r.method;
    return entry;
}

QIODevice* Archive::makeReadOnlyDevice(const Entry& entry) const
{
    // This also refuses an entry that was not found, since its archive pointer is null.
    if (entry.m_archive != this)
        return nullptr;
    EntryDevice::Location location;
    location.dataOffset = entry.m_dataOffset;
    location.storedSize = entry.m_storedSize;
    location.size = entry.m_size;
    location.crc = entry.m_crc;
    location.deflated = entry.m_method == format::Deflate;
    auto device = std::make_unique<EntryDevice>(m_file, location);
    if (!device->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return nullptr;
    return device.release();
}

} // namespace qelbox
