#pragma once

// The per-request cost of an archive access manager, as the content
// benchmarks measure it.

#include <QString>
#include <QStringList>
#include <QtGlobal>

class ArchiveAccessManager;

namespace ArchiveBench {

// Microseconds per request over `requests` entries chosen at random (from
// `seed`) among `names`: exists, open and read to the end, as the routing
// interceptor and the scheme handler do. Ends the process when an entry is
// missing or nothing was read.
double perRequest(ArchiveAccessManager& manager, const QStringList& names, int requests, quint32 seed);

} // namespace ArchiveBench
