#pragma once

#include <QString>

// The end of the program after a content archive failure. Every layer that
// meets a broken content archive (the application object during event
// delivery, the start-up, the content set-up and the qelzip handler) ends the
// program through this one function.
namespace Shell {

// The process's exit status after an archive failure.
constexpr int ArchiveErrorExitCode = 74;

// Logs "Archive error, code: %i, message: %s." at fatal level (into the log
// file when one is open, and to the standard error output) and ends the
// process at once with ArchiveErrorExitCode, without a core dump and without
// running exit handlers. Usable from any thread, with or without an
// application object.
[[noreturn]] void exitOnArchiveError(int code, const QString& message);

} // namespace Shell
