// Batch mode: one pass over a script file of FILE / commands / END blocks.
#pragma once

#include <string_view>

#include "platform/file_service.h"

namespace korvalen::script {

// Runs the script at `path`: every block is applied to its table and the
// table rebuilt; a block that fails is reported and skipped.
void RunScript(std::string_view path);

// Finds and handles the next block of the open script: true when the
// table's header was read and the block's commands were applied.
bool ProcessFileBlock(platform::FileId script);

}  // namespace korvalen::script
