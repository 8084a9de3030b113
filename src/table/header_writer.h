// Lays out the records of the new table from TargetStructure and writes the
// new file's header and field descriptors.
#pragma once

#include "platform/file_service.h"

namespace korvalen::table {

// Sets TargetStructure's RecordLen, HeaderLen and the Offset of every field
// (end to end in table order, the first at 1), then writes exactly
// HeaderLen bytes from offset 0 of `file`: the header with today's date and
// SourceStructure's record count, one descriptor per field, and byte 13.
void WriteHeader(platform::FileId file);

}  // namespace korvalen::table
