#include "table/header_reader.h"

#include "platform/console.h"

namespace korvalen::table {

void ReadHeader(bool /*interactive*/, bool& ok) {
  ok = false;
  platform::WriteText("Reading tables is not built yet.");
  platform::WriteLine();
}

}  // namespace korvalen::table
