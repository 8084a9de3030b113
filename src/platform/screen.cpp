#include "platform/screen.h"

#include <algorithm>

namespace korvalen::platform {

void Screen::Clear() {
  for (auto& row : cells_) row.fill(' ');
  column_ = 1;
  row_ = 1;
}

void Screen::MoveCursor(int column, int row) {
  column_ = std::clamp(column, 1, kScreenColumns);
  row_ = std::clamp(row, 1, kScreenRows);
}

void Screen::Down() {
  if (row_ < kScreenRows) {
    ++row_;
    return;
  }
  std::move(cells_.begin() + 1, cells_.end(), cells_.begin());
  cells_.back().fill(' ');
}

void Screen::Put(std::uint8_t byte) {
  switch (byte) {
    case 7:
      return;
    case 8:
      if (column_ > 1) --column_;
      return;
    case 10:
      Down();
      return;
    case 13:
      column_ = 1;
      return;
    default:
      break;
  }
  cells_[static_cast<std::size_t>(row_ - 1)][static_cast<std::size_t>(column_ - 1)] = byte;
  if (column_ < kScreenColumns) {
    ++column_;
  } else {
    column_ = 1;
    Down();
  }
}

void Screen::NewLine() {
  column_ = 1;
  Down();
}

std::uint8_t Screen::Cell(int column, int row) const {
  return cells_[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)];
}

std::string Screen::Row(int row) const {
  const auto& cells = cells_[static_cast<std::size_t>(row - 1)];
  return std::string(cells.begin(), cells.end());
}

std::string Screen::RowText(int row) const {
  std::string text = Row(row);
  std::replace(text.begin(), text.end(), '\0', ' ');
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace korvalen::platform
