#include "script/script_runner.h"

#include "platform/console.h"

namespace korvalen::script {

void RunScript(std::string_view /*path*/) {
  platform::WriteText("Batch mode is not built yet.");
  platform::WriteLine();
}

bool ProcessFileBlock(platform::FileId /*script*/) { return false; }

}  // namespace korvalen::script
