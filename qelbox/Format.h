/*
 * Converts the header and index records of an archive between structs and raw bytes, one field at
 * a time with the low byte first, so neither struct padding nor the host's byte order reaches the
 * file. The header gives the place, size and CRC of the index, whose records describe the
 * payloads. The offsets in each read function must match those in its write function, and both
 * need a buffer of the full headerSize or recordSize.
 */
#pragma once

// Byte layout of a qelbox archive (see FORMAT.md). Shared by the reader and
// the packer; not part of the library's public interface.

#include <QtGlobal>

#include <cstring>

namespace qelbox::format {

constexpr char magic[8] = {'Q', 'E', 'L', 'B', 'O', 'X', '\r', '\n'};
constexpr quint16 majorVersion = 1;
constexpr quint16 minorVersion = 0;

constexpr quint64 headerSize = 40;
constexpr quint64 recordSize = 40;

// 16,777,216 records of 40 bytes take 640 MiB, which leaves 384 MiB of maxIndexSize for the names.
constexpr quint32 maxEntries = 1u << 24;
constexpr quint64 maxIndexSize = quint64(1) << 30;
constexpr quint32 maxNameLength = 65535;
constexpr quint64 maxEntrySize = (quint64(1) << 62) - 1;

enum Method : quint8 { Stored = 0, Deflate = 1 };

struct Header
{
    quint16 major = majorVersion;
    quint16 minor = minorVersion;
    quint32 flags = 0;
    quint32 entryCount = 0;
    quint32 indexCrc = 0;
    quint64 indexOffset = 0;
    quint64 indexSize = 0;
};

struct Record
{
    quint32 nameOffset = 0;
    quint32 nameLength = 0;
    quint64 dataOffset = 0;
    quint64 storedSize = 0;
    quint64 size = 0;
    quint8 method = Stored;
    quint8 reserved[3] = {0, 0, 0};
    quint32 crc = 0;
};

inline quint16 get16(const uchar* p) { return quint16(p[0] | (p[1] << 8)); }
inline quint32 get32(const uchar* p)
{
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more shifted by
    // 24 would not fit.
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}
inline quint64 get64(const uchar* p) { return quint64(get32(p)) | (quint64(get32(p + 4)) << 32); }

inline void put16(uchar* p, quint16 v)
{
    p[0] = uchar(v);
    p[1] = uchar(v >> 8);
}
inline void put32(uchar* p, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uchar(v >> (8 * i));
}
inline void put64(uchar* p, quint64 v)
{
    put32(p, quint32(v));
    put32(p + 4, quint32(v >> 32));
}

// Neither the magic bytes nor any limit is checked here; that is left to the caller.
inline Header readHeader(const uchar* p)
{
    Header h;
    h.major = get16(p + 8);
    h.minor = get16(p + 10);
    h.flags = get32(p + 12);
    h.entryCount = get32(p + 16);
    h.indexCrc = get32(p + 20);
    h.indexOffset = get64(p + 24);
    h.indexSize = get64(p + 32);
    return h;
}

inline void writeHeader(uchar* p, const Header& h)
{
    std::memcpy(p, magic, sizeof magic);
    put16(p + 8, h.major);
    put16(p + 10, h.minor);
    put32(p + 12, h.flags);
    put32(p + 16, h.entryCount);
    put32(p + 20, h.indexCrc);
    put64(p + 24, h.indexOffset);
    put64(p + 32, h.indexSize);
}

inline Record readRecord(const uchar* p)
{
    Record r;
    r.nameOffset = get32(p);
    r.nameLength = get32(p + 4);
    r.dataOffset = get64(p + 8);
    r.storedSize = get64(p + 16);
    r.size = get64(p + 24);
    r.method = p[32];
    r.reserved[0] = p[33];
    r.reserved[1] = p[34];
    r.reserved[2] = p[35];
    r.crc = get32(p + 36);
    return r;
}

inline void writeRecord(uchar* p, const Record& r)
{
    put32(p, r.nameOffset);
    put32(p + 4, r.nameLength);
    put64(p + 8, r.dataOffset);
    put64(p + 16, r.storedSize);
    put64(p + 24, r.size);
    p[32] = r.method;
    // The reserved bytes go out as zero whatever r.reserved holds.
    p[33] = p[34] = p[35] = 0;
    put32(p + 36, r.crc);
}

} // namespace qelbox::format
