// Fuzz target: bytes from a terminal, through the key decoder into the
// console's ReadLine, ReadNumber, ReadChar and ReadKey.
//
// Input: byte 0 sets the size of the pieces in which the bytes arrive (1
// to 16, or all at once), as reads from a terminal give them; after each
// piece the decoder is told that the wait for more ran out, as a lone ESC
// is told from a sequence. Byte 1 seeds the choice of reads and of where
// on the screen each ReadLine starts. The rest are the terminal's bytes.
//
// Checked:
// - the decoder gives codes 0 to 255, a 0 only before a known scan code,
//   and is idle once the input has ended; on bytes without ESC or UTF-8 it
//   gives exactly the codes of a PC keyboard for them, in any pieces;
// - each read returns what a plain model of line editing makes of the
//   codes it took: ReadLine the line (at most 126 characters, none below
//   32), with its echo on the screen and the cursor on the next row;
//   ReadNumber the first token by the number rule; ReadChar the first
//   character or 13; ReadKey the code itself.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "platform/console.h"
#include "platform/key_decoder.h"

namespace {

using korvalen::platform::Console;
using korvalen::platform::KeyDecoder;
using korvalen::platform::KeySource;
namespace platform = korvalen::platform;

constexpr std::size_t kAllAtOnce = 0;

// Every code a decoder gives for `bytes` fed in pieces of `piece` bytes.
std::vector<int> DecodeAll(std::string_view bytes, std::size_t piece) {
  KeyDecoder decoder;
  std::vector<int> codes;
  const std::size_t step = piece == kAllAtOnce ? bytes.size() + 1 : piece;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    for (char b : bytes.substr(at, step)) decoder.Feed(static_cast<std::uint8_t>(b));
    while (decoder.HasCode()) codes.push_back(decoder.NextCode());
    if (decoder.Pending()) decoder.Timeout();
    while (decoder.HasCode()) codes.push_back(decoder.NextCode());
  }
  decoder.Timeout();  // the end of the input
  while (decoder.HasCode()) codes.push_back(decoder.NextCode());
  KORVALEN_FUZZ_CHECK(!decoder.Pending());
  return codes;
}

bool KnownScan(int scan) {
  return scan == 3 || (scan >= 59 && scan <= 68) || scan == 71 || scan == 72 || scan == 73 || scan == 75 ||
         scan == 77 || scan == 79 || scan == 80 || scan == 81 || scan == 82 || scan == 83;
}

// A PC keyboard's codes for bytes with no ESC and nothing above 127.
std::vector<int> PlainCodes(std::string_view bytes) {
  std::vector<int> codes;
  bool after_cr = false;
  for (char ch : bytes) {
    const int b = static_cast<std::uint8_t>(ch);
    const bool swallowed = b == 10 && after_cr;
    after_cr = b == 13;
    if (swallowed) continue;
    if (b == 0) {
      codes.push_back(0);
      codes.push_back(3);
    } else if (b == 127 || b == 8) {
      codes.push_back(8);
    } else if (b == 10) {
      codes.push_back(13);
    } else {
      codes.push_back(b);
    }
  }
  return codes;
}

void CheckDecoder(std::string_view bytes, std::size_t piece) {
  const std::vector<int> codes = DecodeAll(bytes, piece);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    KORVALEN_FUZZ_CHECK(codes[i] >= 0 && codes[i] <= 255);
    if (codes[i] == 0) {
      KORVALEN_FUZZ_CHECK(i + 1 < codes.size() && KnownScan(codes[i + 1]));
      ++i;
    }
  }
  bool plain = true;
  for (char ch : bytes) {
    const auto b = static_cast<std::uint8_t>(ch);
    if (b == 27 || b >= 128) plain = false;
  }
  if (plain) KORVALEN_FUZZ_CHECK(codes == PlainCodes(bytes));
}

// The decoder's codes for a console, the bytes arriving in pieces as from
// a terminal, every code handed out kept for the model.
class PieceKeys final : public KeySource {
 public:
  PieceKeys(std::string_view bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}
  int NextCode() override {
    for (;;) {
      if (decoder_.HasCode()) {
        taken_.push_back(decoder_.NextCode());
        return taken_.back();
      }
      if (ended_) return -1;
      if (decoder_.Pending() && fed_piece_) {
        decoder_.Timeout();
        fed_piece_ = false;
        continue;
      }
      if (at_ >= bytes_.size()) {
        decoder_.Timeout();
        ended_ = true;
        continue;
      }
      const std::size_t step = piece_ == kAllAtOnce ? bytes_.size() : piece_;
      for (char b : bytes_.substr(at_, step)) decoder_.Feed(static_cast<std::uint8_t>(b));
      at_ += step;
      fed_piece_ = true;
    }
  }
  // The codes handed out since the last call.
  std::vector<int> Take() { return std::exchange(taken_, {}); }

 private:
  std::string_view bytes_;
  std::size_t piece_;
  std::size_t at_ = 0;
  bool ended_ = false;
  bool fed_piece_ = false;
  KeyDecoder decoder_;
  std::vector<int> taken_;
};

// Line editing as the console does it: ENTER ends the line, backspace
// takes back one character and ESC all of them, a key without a character
// (0 and its scan code) does nothing, other codes below 32 are ignored,
// and the line holds at most 126 characters. Gives the lines that `codes`
// end; `open` is what is typed after the last ENTER.
std::vector<std::string> ModelLines(const std::vector<int>& codes, std::string* open = nullptr) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const int c = codes[i];
    if (c == 0) {
      ++i;
    } else if (c == 13) {
      lines.push_back(line);
      line.clear();
    } else if (c == 8) {
      if (!line.empty()) line.erase(line.size() - 1);
    } else if (c == 27) {
      line.clear();
    } else if (c >= 32 && line.size() < 126) {
      line += static_cast<char>(c);
    }
  }
  if (open) *open = line;
  return lines;
}

// The line's echo from (column, row) on, when no scroll can have moved it:
// the line's bytes, blanks after them, the cursor at column 1 of the row
// after the one where the typing ended.
void CheckEcho(const Console& console, const std::string& line, int column, int row) {
  const platform::Screen& screen = console.screen();
  const int start = (row - 1) * platform::kScreenColumns + (column - 1);
  const auto cell = [&](int at) {
    return screen.Cell(at % platform::kScreenColumns + 1, at / platform::kScreenColumns + 1);
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    KORVALEN_FUZZ_CHECK(cell(start + static_cast<int>(i)) == static_cast<std::uint8_t>(line[i]));
  }
  for (int at = start + static_cast<int>(line.size()); at < start + 126 + 1; ++at) {
    KORVALEN_FUZZ_CHECK(cell(at) == ' ' || cell(at) == 0);
  }
  const int end = start + static_cast<int>(line.size());
  KORVALEN_FUZZ_CHECK(console.CursorColumn() == 1);
  KORVALEN_FUZZ_CHECK(console.CursorRow() == end / platform::kScreenColumns + 2);
}

std::int32_t ModelReadNumber(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    const std::size_t end = line.find_first_of(" \t", start);
    const std::string token = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return korvalen::fuzz::ModelNumber(token).value_or(0);
  }
  KORVALEN_FUZZ_CHECK(false);  // ReadNumber returned without a token
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = data[0] % 17;  // 0: all at once
  std::uint32_t choice = data[1] * 2654435761u + 7;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  CheckDecoder(bytes, piece);

  korvalen::fuzz::ResetProgramState();
  PieceKeys keys(bytes, piece);
  korvalen::testing::ConsoleHarness harness;
  Console& console = harness.console();
  console.set_keys(&keys);
  for (;;) {
    choice ^= choice << 13;
    choice ^= choice >> 17;
    choice ^= choice << 5;
    const int column = static_cast<int>(choice % 80) + 1;
    const int row = static_cast<int>(choice / 80 % 25) + 1;
    console.ClearScreen();
    console.MoveCursor(column, row);
    const int what = static_cast<int>(choice >> 28) % 4;
    try {
      if (what == 0) {
        const std::string line = console.ReadLine();
        const std::vector<std::string> lines = ModelLines(keys.Take());
        KORVALEN_FUZZ_CHECK(lines.size() == 1 && lines[0] == line);
        // A line of 126 characters reaches at most two rows further on, and
        // its line end one more: from row 22 on the screen may scroll.
        if (row <= 22) CheckEcho(console, line, column, row);
      } else if (what == 1) {
        const std::int32_t value = console.ReadNumber();
        KORVALEN_FUZZ_CHECK(value == ModelReadNumber(ModelLines(keys.Take())));
      } else if (what == 2) {
        const char c = console.ReadChar();
        const std::vector<std::string> lines = ModelLines(keys.Take());
        KORVALEN_FUZZ_CHECK(lines.size() == 1);
        KORVALEN_FUZZ_CHECK(c == (lines[0].empty() ? '\r' : lines[0][0]));
      } else {
        const int code = console.ReadKey();
        const std::vector<int> taken = keys.Take();
        KORVALEN_FUZZ_CHECK(taken.size() == 1 && taken[0] == code);
      }
    } catch (const korvalen::testing::ProgramStopped&) {
      // The keys ran out in the middle of a read; nothing was returned.
      std::string open;
      const std::vector<std::string> lines = ModelLines(keys.Take(), &open);
      KORVALEN_FUZZ_CHECK(what == 3 || what == 1 || lines.empty());
      break;
    }
  }
  return 0;
}
