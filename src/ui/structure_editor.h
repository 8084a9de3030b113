// The second screen of interactive mode: the field list of the chosen table
// and its one-key commands.
#pragma once

namespace korvalen::ui {

// Reads the header of FileName, copies it to TargetStructure and lets the
// user edit it; returns on D, ends the program on Q.
void EditStructure();

}  // namespace korvalen::ui
