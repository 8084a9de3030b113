// What must be undone when the process is killed in the middle of its work:
// the temporary table file of a rebuild under way. Kept in a form that a
// signal handler may use.
#pragma once

#include <string_view>

namespace korvalen::platform {

// The host path of a file to remove if the process is stopped by a signal
// before ForgetTemporaryFile; paths too long to keep are not kept.
void RegisterTemporaryFile(std::string_view host_path);
void ForgetTemporaryFile();

// For the signal handler: the registered path, or null. Async-signal-safe.
const char* TemporaryFileForSignal();

}  // namespace korvalen::platform
