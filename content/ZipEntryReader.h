#pragma once

#include <QString>
#include <QtGlobal>

#include <unzip.h>

class QuaZip;

// Reads the entry that is current on an open archive by the one rule of a
// whole entry: exactly its declared number of bytes come out, and their CRC
// matches the one the archive declares. Every reader of zip entries goes
// through it, so an entry is whole or not in the same way everywhere.
//
// The zip library ends quietly when an entry's data stop before its declared
// size, and checks the CRC only once every declared byte has been read; here
// both make a read fail. The CRC is checked with the block that holds the
// last byte, before that block is delivered: a reader that stops at the
// declared size still learns that the entry is damaged.
class ZipEntryReader
{
public:
    // The reader of the entry that is current on `handle`; open() opens it.
    explicit ZipEntryReader(unzFile handle);
    ~ZipEntryReader();

    ZipEntryReader(const ZipEntryReader&) = delete;
    ZipEntryReader& operator=(const ZipEntryReader&) = delete;

    // Opens the current entry with `password` (null for none; the password is
    // given to encrypted entries only). Returns the zip library's code; an
    // encrypted entry without a password is refused with UNZ_CRCERROR, as its
    // bytes would only be noise.
    int open(const char* password = nullptr);
    // The same, with the entry's information already read by the caller.
    int open(const unz_file_info64& info, const char* password = nullptr);

    // The entry's declared (uncompressed) size and its general-purpose flags,
    // known once it is open.
    qint64 declaredSize() const { return m_size; }
    bool isEncrypted() const { return (m_flags & 0x1) != 0; }

    // Up to `maxSize` bytes of the entry: the count, 0 once the entry has been
    // read whole, or -1 when it is not whole (error() tells why); after a
    // failure every read fails.
    qint64 read(char* data, qint64 maxSize);

    // The bytes handed out so far.
    qint64 consumed() const { return m_consumed; }

    // Whether every declared byte came out and the CRC matched.
    bool isWhole() const { return m_whole; }

    // The zip library's code of the failure; UNZ_OK while none happened.
    int error() const { return m_error; }

    // Closes the entry (done by the destructor too).
    void close();

private:
    qint64 fail(int error);

    unzFile m_handle;
    qint64 m_size = 0;
    qint64 m_consumed = 0;
    unsigned long m_flags = 0;
    int m_error = UNZ_OK;
    bool m_open = false;
    bool m_whole = false;
};

// The whole name of the entry that is current on `archive`, whose information
// is `info`, decoded as the zip library decodes names (UTF-8 when the entry or
// the archive says so, otherwise with the archive's name codec). The library's
// own getCurrentFileName cuts names at 256 bytes, which the format allows to
// be longer. A NUL byte in the name stays, so that callers can refuse it.
// A null text when the name cannot be read.
QString zipEntryName(QuaZip& archive, const unz_file_info64& info);

// The information and whole name of the entry that is current on `archive`.
bool currentZipEntry(QuaZip& archive, unz_file_info64* info, QString* name);
