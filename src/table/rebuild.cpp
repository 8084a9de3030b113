#include "table/rebuild.h"

#include "platform/console.h"

namespace korvalen::table {

void RebuildTable(bool /*interactive*/, bool& ok) {
  ok = false;
  platform::WriteText("Rebuilding tables is not built yet.");
  platform::WriteLine();
}

}  // namespace korvalen::table
