#include "platform/percent_row.h"

#include <cmath>

#include "platform/console.h"

namespace korvalen::platform {

namespace {

constexpr int kPercentColumn = 20;

}  // namespace

void ShowPercent(double value) {
  MoveCursor(kPercentColumn, CursorRow());
  WriteFixed(value, 8, 2);
  WriteText("%");
}

void PercentRow::Show(double value) {
  const double hundredths = value * 100;
  const double whole = std::floor(hundredths);
  const double fraction = hundredths - whole;
  const bool clear_of_boundary = std::fabs(fraction - 0.5) > 1e-6;
  const double rounded = fraction < 0.5 ? whole : whole + 1;
  if (clear_of_boundary && known_ && rounded == shown_) return;
  ShowPercent(value);
  known_ = clear_of_boundary;
  shown_ = rounded;
}

}  // namespace korvalen::platform
