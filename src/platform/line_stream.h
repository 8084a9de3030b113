// Batch mode's view of the console: a stream of lines rather than a screen.
//
// Into a pipe or file each line is written once, when its line end comes or
// the program stops, with trailing blanks cut and no escape sequence, so
// the output makes a clean log. A line is everything between two line ends
// however long it is; a column move goes to that column of the current line
// and later text overwrites what stands there (the percentage row thus
// appears once, with its last value).
//
// On a terminal the same operations are shown live: text as it comes,
// column moves inside the current row, and the terminal's own scrolling, so
// the scroll-back keeps the whole run.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace korvalen::platform {

class LineStream final : public ConsoleOutput {
 public:
  using Sink = std::function<void(std::string_view)>;

  LineStream(Sink sink, bool live) : sink_(std::move(sink)), live_(live) {}

  void OnClear() override;
  void OnMoveCursor(int column, int row) override;
  void OnText(std::string_view bytes) override;
  void OnLineEnd() override;
  void Present(const Screen& screen, bool now) override;
  void Finish(const Screen& screen) override;

 private:
  void EndLine();
  void FlushLive();

  Sink sink_;
  bool live_;
  std::string line_;         // the current line's bytes (pipe)
  std::size_t column_ = 0;   // 0-based column in the current line
  std::string pending_;      // live output not yet written
  std::chrono::steady_clock::time_point last_flush_{};
};

}  // namespace korvalen::platform
