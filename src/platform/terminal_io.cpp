#include "platform/terminal_io.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/cleanup.h"

namespace korvalen::platform {

namespace {

// How long the rest of an escape sequence may take to arrive after its
// ESC; a lone ESC is the ESC key once this has passed.
constexpr int kEscapeWaitMilliseconds = 50;

// The one terminal state of the process, kept where a signal handler can
// reach it.
int g_terminal_fd = -1;
termios g_original{};
termios g_raw{};
volatile std::sig_atomic_t g_raw_active = 0;
volatile std::sig_atomic_t g_continued = 0;

int g_farewell_fd = -1;
char g_farewell[64];
volatile std::sig_atomic_t g_farewell_length = 0;

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

struct sigaction g_stop_action {};

// Async-signal-safe: write(2) only.
void WriteFarewell() {
  const int fd = g_farewell_fd;
  std::size_t done = 0;
  const auto length = static_cast<std::size_t>(g_farewell_length);
  while (fd >= 0 && done < length) {
    const ssize_t n = ::write(fd, g_farewell + done, length - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

void SetDefaultAndRaise(int sig) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(sig, &default_action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
}

void OnFatalSignal(int sig) {
  // The file first: restoring the terminal waits for its output to drain,
  // which a terminal that has stopped reading would never let end.
  if (const char* path = TemporaryFileForSignal()) ::unlink(path);
  RawMode::Restore();
  WriteFarewell();
  SetDefaultAndRaise(sig);
  // Every one of kFatalSignals ends the process by default, so the raise
  // above does not return; should it ever, the process must still not go
  // on with its work half undone.
  std::abort();
}

void OnStopSignal(int sig) {
  const int saved_errno = errno;
  const bool was_raw = g_raw_active != 0;
  RawMode::Restore();
  WriteFarewell();
  SetDefaultAndRaise(sig);  // stops here until continued
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::sigprocmask(SIG_BLOCK, &only, nullptr);
  ::sigaction(sig, &g_stop_action, nullptr);
  if (was_raw && ::tcsetattr(g_terminal_fd, TCSAFLUSH, &g_raw) == 0) g_raw_active = 1;
  g_continued = 1;
  errno = saved_errno;
}

bool IgnoredAtStart(int sig) {
  struct sigaction current {};
  return ::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void WriteFully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
    } else {
      return;
    }
  }
}

bool QueryTerminalSize(int fd, TerminalSize& size) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
  size.columns = ws.ws_col;
  size.rows = ws.ws_row;
  return true;
}

RawMode::RawMode(int fd) {
  if (g_raw_active || ::isatty(fd) != 1) return;
  termios original{};
  if (::tcgetattr(fd, &original) != 0) return;
  termios raw = original;
  // Input: CR stays CR (the decoder makes ENTER of CR and of LF), no
  // XON/XOFF flow control (Ctrl-S and Ctrl-Q are keys), all eight bits.
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  // Local: bytes as they are typed, no echo, no Ctrl-V. ISIG stays on, so
  // Ctrl-C raises SIGINT as it does everywhere else.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  g_original = original;
  g_raw = raw;
  g_terminal_fd = fd;
  // Marked before the change, so that a signal arriving in between
  // restores (a harmless repeat) rather than leaving the terminal raw.
  g_raw_active = 1;
  if (::tcsetattr(fd, TCSAFLUSH, &raw) != 0) g_raw_active = 0;
}

bool RawMode::active() const { return g_raw_active != 0; }

void RawMode::Restore() {
  if (!g_raw_active) return;
  // Drains what was written, then drops keys typed ahead, so they do not
  // end up in the shell. The mark is cleared only afterwards: a signal
  // arriving in between restores once more instead of not at all.
  ::tcsetattr(g_terminal_fd, TCSAFLUSH, &g_original);
  g_raw_active = 0;
}

void InstallSignalHandlers() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);

  sigset_t during;
  sigemptyset(&during);
  for (int sig : kFatalSignals) sigaddset(&during, sig);
  sigaddset(&during, SIGTSTP);

  struct sigaction fatal {};
  fatal.sa_handler = &OnFatalSignal;
  fatal.sa_mask = during;
  for (int sig : kFatalSignals) {
    if (!IgnoredAtStart(sig)) ::sigaction(sig, &fatal, nullptr);
  }

  g_stop_action.sa_handler = &OnStopSignal;
  g_stop_action.sa_mask = during;
  g_stop_action.sa_flags = SA_RESTART;
  if (!IgnoredAtStart(SIGTSTP)) ::sigaction(SIGTSTP, &g_stop_action, nullptr);
}

void SetSignalFarewell(int fd, std::string_view bytes) {
  g_farewell_length = 0;
  if (bytes.size() >= sizeof g_farewell) return;
  std::memcpy(g_farewell, bytes.data(), bytes.size());
  g_farewell_fd = fd;
  g_farewell_length = static_cast<std::sig_atomic_t>(bytes.size());
}

bool TakeContinued() {
  if (!g_continued) return false;
  g_continued = 0;
  return true;
}

bool DescriptorKeys::WaitForInput() {
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, decoder_.Pending() ? kEscapeWaitMilliseconds : -1);
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return true;  // the read reports the failure
    if (TakeContinued() && on_continue_) on_continue_();
  }
}

int DescriptorKeys::NextCode() {
  for (;;) {
    if (decoder_.HasCode()) return decoder_.NextCode();
    if (ended_) return -1;
    if (terminal_ && !WaitForInput()) {
      decoder_.Timeout();
      continue;
    }
    unsigned char buffer[256];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_, POLLIN, 0};  // input left non-blocking by someone else
      ::poll(&p, 1, -1);
      continue;
    }
    if (n <= 0) {
      // End of input: an ESC that came last is the ESC key.
      decoder_.Timeout();
      ended_ = true;
      continue;
    }
    for (ssize_t i = 0; i < n; ++i) decoder_.Feed(buffer[i]);
  }
}

}  // namespace korvalen::platform
