// A first console on standard input and output: batch output as a line
// stream; interactive keys read as plain bytes.

#include "platform/terminal.h"

#include <unistd.h>

#include "platform/console.h"
#include "platform/line_stream.h"
#include "shell/stop.h"

namespace korvalen::platform {

namespace {

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

class StdinKeys final : public KeySource {
 public:
  int NextCode() override {
    unsigned char c = 0;
    const ssize_t n = ::read(0, &c, 1);
    if (n <= 0) return -1;
    if (c == 10) return 13;
    return c;
  }
};

}  // namespace

bool PrepareConsole(bool interactive) {
  static StdinKeys keys;
  static LineStream stream([](std::string_view bytes) { WriteAll(1, bytes); }, ::isatty(1) == 1);
  static Console console(&keys, &stream);
  console.set_on_end_of_input([] { shell::AbortByUser(); });
  (void)interactive;
  InstallConsole(&console);
  return true;
}

}  // namespace korvalen::platform
