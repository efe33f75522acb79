#pragma once

#include <QtGlobal>

class QIODevice;

// Copies what is left of `source` into `target`, `bufferSize` bytes a block,
// and returns the number of bytes the target reported as written. Both devices
// must be open; neither is flushed or closed. A read error ends the copy
// quietly; a write that takes nothing throws ArchiveException (-100). A
// write that takes only part of a block is followed by writes of the rest.
qint64 copyDeviceData(QIODevice* source, QIODevice* target, qint64 bufferSize);
