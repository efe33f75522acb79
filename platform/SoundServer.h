#pragma once

namespace Platform {

// Whether the user's sound server accepts a connection now, waiting at most
// `timeoutMs` for its answer. False when the machine has no sound server
// client. Leaves nothing behind; safe from any thread.
bool soundServerAnswers(int timeoutMs = 2000);

} // namespace Platform
