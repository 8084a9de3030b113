// What must be undone when the process is killed in the middle of its work:
// the temporary table file of a rebuild under way. Kept in a form that a
// signal handler may use.
#pragma once

#include <signal.h>

#include <string_view>

namespace korvalen::platform {

// The host path of a file to remove if the process is stopped by a signal
// before ForgetTemporaryFile; paths too long to keep are not kept.
void RegisterTemporaryFile(std::string_view host_path);
void ForgetTemporaryFile();

// For the signal handler: the registered path, or null. Async-signal-safe.
const char* TemporaryFileForSignal();

// Holds back Ctrl-C, SIGTERM and SIGHUP while it lives; they arrive when it
// ends. Their handler removes the registered file, so work that must not
// be cut in two by that (the swap of a rebuild) runs while they wait.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace korvalen::platform
