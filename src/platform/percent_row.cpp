#include "platform/percent_row.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "platform/console.h"

namespace korvalen::platform {

namespace {

constexpr int kPercentColumn = 20;

// The text WriteFixed(value, 8, 2) writes for a value of `hundredths`
// rounded hundredths (from 0 on): the whole part, ".", two digits, filled
// on the left with spaces to 8 characters.
std::string FixedText(std::uint64_t hundredths) {
  char digits[24];
  char* p = digits + sizeof digits;
  *--p = static_cast<char>('0' + hundredths % 10);
  *--p = static_cast<char>('0' + hundredths / 10 % 10);
  *--p = '.';
  std::uint64_t whole = hundredths / 100;
  do {
    *--p = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole > 0);
  const auto size = static_cast<std::size_t>(digits + sizeof digits - p);
  std::string text(size < 8 ? 8 - size : 0, ' ');
  return text.append(p, size);
}

}  // namespace

void ShowPercent(double value) {
  MoveCursor(kPercentColumn, CursorRow());
  WriteFixed(value, 8, 2);
  WriteText("%");
}

void PercentRow::Show(double value) {
  if (!ShowsPassingText()) {
    pending_ = true;
    kept_ = value;
    return;
  }
  const double hundredths = value * 100;
  const double whole = std::floor(hundredths);
  const double fraction = hundredths - whole;
  const bool clear_of_boundary = std::fabs(fraction - 0.5) > 1e-6;
  const double rounded = fraction < 0.5 ? whole : whole + 1;
  if (clear_of_boundary && known_ && rounded == shown_) return;
  if (clear_of_boundary && !std::signbit(value) && rounded < 1e7) {
    // The digits follow from the rounded hundredths: written straight,
    // without formatting the value (a copy shows thousands of them). Below
    // 100,000 the product above is off by far less than the margin kept
    // from a boundary, so these are the digits WriteFixed would give.
    MoveCursor(kPercentColumn, CursorRow());
    WriteText(FixedText(static_cast<std::uint64_t>(rounded)));
    WriteText("%");
  } else {
    ShowPercent(value);
  }
  known_ = clear_of_boundary;
  shown_ = rounded;
}

void PercentRow::Flush() {
  if (!pending_) return;
  pending_ = false;
  ShowPercent(kept_);
}

}  // namespace korvalen::platform
