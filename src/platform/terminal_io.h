// The host's side of the console: the terminal's modes, the signals that
// end or stop the program, keys read from a file descriptor and output
// written to one.
#pragma once

#include <functional>
#include <string_view>

#include "platform/console.h"
#include "platform/key_decoder.h"

namespace korvalen::platform {

// Writes all of `bytes` to `fd`, through short writes, interruptions and a
// descriptor left non-blocking by someone else. Gives up silently when the
// other side is gone (a closed pipe, a hung-up terminal).
void WriteFully(int fd, std::string_view bytes);

struct TerminalSize {
  int columns = 0;
  int rows = 0;
};
// The size of the terminal on `fd`; false when `fd` is no terminal or the
// terminal does not say.
bool QueryTerminalSize(int fd, TerminalSize& size);

// Raw keys on the terminal of a file descriptor: no line editing and no
// echo, each byte as it is typed, Ctrl-C still raising SIGINT. There is one
// terminal state for the whole process, so at most one guard at a time.
class RawMode {
 public:
  // Switches the terminal on `fd` to raw mode; `active` tells whether it
  // did (not when `fd` is no terminal).
  explicit RawMode(int fd);
  ~RawMode() { Restore(); }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

  bool active() const;
  // Back to the settings found at the start. Safe to call any number of
  // times, from anywhere, a signal handler included.
  static void Restore();
};

// SIGPIPE and SIGXFSZ ignored: a closed output pipe never stops the work
// half-way, a file size limit shows as a failed write. SIGINT, SIGTERM,
// SIGHUP and SIGQUIT restore the terminal, remove a registered temporary
// file and then end the process by that same signal, so the caller sees it
// was killed. Ctrl-Z gives the terminal back while the program is stopped
// and takes it again when it continues. A signal that was ignored when the
// program started (as under nohup) stays ignored.
void InstallSignalHandlers();

// Bytes that a signal handler writes to `fd` after restoring the terminal
// (at most 63; longer ones are not kept). An empty text writes nothing.
void SetSignalFarewell(int fd, std::string_view bytes);

// True once after the program continued from a stop (Ctrl-Z): the
// terminal is raw again, but its contents must be painted afresh.
bool TakeContinued();

// Keys from a file descriptor through the key decoder. On a terminal a
// lone ESC is told from the start of a sequence by a short wait; on other
// input by the end of the data. The end of input, or an error reading it,
// gives -1 for good.
class DescriptorKeys final : public KeySource {
 public:
  DescriptorKeys(int fd, bool terminal) : fd_(fd), terminal_(terminal) {}
  int NextCode() override;
  // Run when the program continued after a stop while it waited for a key
  // (the terminal's contents must then be painted afresh).
  void set_on_continue(std::function<void()> action) { on_continue_ = std::move(action); }

 private:
  // Waits for input on a terminal; false when the wait for the rest of a
  // sequence ran out.
  bool WaitForInput();

  int fd_;
  bool terminal_;
  bool ended_ = false;
  KeyDecoder decoder_;
  std::function<void()> on_continue_;
};

}  // namespace korvalen::platform
