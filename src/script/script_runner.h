// Batch mode: one pass over a script file of FILE / commands / END blocks.
#pragma once

#include <string>
#include <string_view>

#include "platform/file_service.h"
#include "table/table_structure.h"

namespace korvalen::script {

// Runs the script at `path`: every block is applied to its table and the
// table rebuilt; a block that fails is reported and skipped. False when
// the script cannot be opened ("Error opening file:" and the path have been
// written; the program stops).
bool RunScript(std::string_view path);

// One block's table: its path as the FILE line gives it, the structure read
// from its header and the structure its commands change.
struct TableBlock {
  std::string FileName;
  table::TableStructure SourceStructure;
  table::TableStructure TargetStructure;
};

// Finds and handles the next block of the open script: true when the
// table's header was read and the block's commands were applied.
bool ProcessFileBlock(platform::FileId script, TableBlock& block);

}  // namespace korvalen::script
