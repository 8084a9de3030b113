#include "platform/line_stream.h"

#include "platform/cp437.h"

namespace korvalen::platform {

namespace {

// Live output is written at least this often while text keeps coming; a
// line end or a wait for input writes it at once.
constexpr std::chrono::milliseconds kLiveInterval{30};

}  // namespace

void LineStream::EndLine() {
  if (live_) {
    pending_.append("\r\n");
    FlushLive();
  } else {
    std::string out;
    const std::size_t end = line_.find_last_not_of(' ');
    AppendUtf8(out, std::string_view(line_).substr(0, end == std::string::npos ? 0 : end + 1));
    out.push_back('\n');
    sink_(out);
  }
  line_.clear();
  column_ = 0;
}

void LineStream::FlushLive() {
  if (!pending_.empty()) sink_(pending_);
  pending_.clear();
  last_flush_ = std::chrono::steady_clock::now();
}

void LineStream::OnClear() {
  // Nothing is erased: what was written stays in the log. A line that was
  // begun is ended so that the next output starts on a line of its own.
  if (!line_.empty() || column_ > 0) EndLine();
}

void LineStream::OnMoveCursor(int column, int /*row*/) {
  column_ = static_cast<std::size_t>(column - 1);
  if (line_.size() < column_) line_.resize(column_, ' ');
  if (live_) pending_.append("\x1b[" + std::to_string(column) + "G");
}

void LineStream::OnText(std::string_view bytes) {
  for (char c : bytes) {
    switch (static_cast<unsigned char>(c)) {
      case 7:
        if (live_) pending_.push_back('\a');
        break;
      case 8:
        if (column_ > 0) --column_;
        if (live_) pending_.push_back('\b');
        break;
      case 10:
        {
          // Down one row in the same column: a new line that starts blank up
          // to the column.
          const std::size_t column = column_;
          EndLine();
          column_ = column;
          line_.assign(column, ' ');
          if (live_ && column > 0) pending_.append("\x1b[" + std::to_string(column + 1) + "G");
        }
        break;
      case 13:
        column_ = 0;
        if (live_) pending_.push_back('\r');
        break;
      default: {
        const char shown = c == '\0' ? ' ' : c;
        if (column_ < line_.size()) {
          line_[column_] = shown;
        } else {
          line_.push_back(shown);
        }
        ++column_;
        if (live_) pending_.append(GlyphUtf8(static_cast<std::uint8_t>(shown)));
      }
    }
  }
}

void LineStream::OnLineEnd() { EndLine(); }

void LineStream::Present(const Screen& /*screen*/, bool now) {
  if (!live_ || pending_.empty()) return;
  if (now || std::chrono::steady_clock::now() - last_flush_ >= kLiveInterval) FlushLive();
}

void LineStream::Finish(const Screen& /*screen*/) {
  if (live_) {
    FlushLive();
    if (!line_.empty()) EndLine();
  } else if (!line_.empty()) {
    EndLine();
  }
}

}  // namespace korvalen::platform
