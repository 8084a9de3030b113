// Turns TargetStructure into a new table file in the place of FileName,
// keeping the old table under a backup name in the working directory.
#pragma once

namespace korvalen::table {

// Asks for confirmation in interactive mode (any answer but Y aborts the
// program). `ok` is true when the new table took the old one's place; on
// any failure the table is left as it was, a line says what failed, and in
// interactive mode the program stops.
void RebuildTable(bool interactive, bool& ok);

}  // namespace korvalen::table
