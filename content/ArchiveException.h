#pragma once

#include "content/CustomBaseException.h"

// A failure of content access. The code is the zip library's error code, or
// one of our own negative codes (ArchiveCodes). It ends the program with the
// fatal archive message (Shell::exitOnArchiveError): the application object
// catches it around event delivery, the start-up around the scene's creation,
// and the qelzip handler around each request, since the web engine's code
// cannot unwind it.
class ArchiveException : public CustomBaseException
{
public:
    ArchiveException(int code, QString message) : CustomBaseException(code, std::move(message)) {}
    ArchiveException(const ArchiveException& other) = default;
};

namespace ArchiveCodes {
constexpr int TargetNotWritable = -100;   // "QFS cannot write into target device"
constexpr int WrappedFileUnreadable = -101; // "File '%s' cannot be read"
constexpr int ArchiveNotLoadable = -102;    // a qelbox content archive that cannot be loaded
constexpr int TemporaryFileNotCreated = -103; // no temporary file for an unwrapped media file
constexpr int ArchiveChanged = -104;        // the zip content archive on disk is no longer the one opened
}
