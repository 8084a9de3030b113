// The first screen of interactive mode: a directory list to choose a table
// from.
#pragma once

namespace korvalen::ui {

// Runs the picker until a table is chosen (FileName is set) or ESC is
// pressed (the program ends through AbortByUser).
void PickFile();

}  // namespace korvalen::ui
