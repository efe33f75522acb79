#pragma once

#include <QtGlobal>

#include <unzip.h>

// Where an entry stands in its zip archive and what is needed to open it,
// read once from the archive's directory.
struct ZipEntryLocation
{
    unz64_file_pos position{};   // the entry's record in the directory
    unsigned long flags = 0;     // general-purpose flags (encryption, data descriptor)
    unsigned long crc = 0;
    unsigned long dosDate = 0;   // DOS date and time
    qint64 size = 0;             // uncompressed size

    // Whether the entry's data is encrypted (general-purpose flag bit 0).
    bool isEncrypted() const { return (flags & 0x1) != 0; }
};
