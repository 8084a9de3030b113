// Reads the header and field descriptors of the table named by FileName
// into SourceStructure.
#pragma once

namespace korvalen::table {

// `ok` is false at entry and true only when the header was read completely.
// In interactive mode a table that cannot be opened or whose header is
// corrupt ends the program after its message.
void ReadHeader(bool interactive, bool& ok);

}  // namespace korvalen::table
