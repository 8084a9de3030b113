#include "script/script_runner.h"

#include <memory>
#include <string>

#include "platform/console.h"
#include "script/script_commands.h"
#include "script/script_reader.h"
#include "base/text.h"
#include "script/table_lines.h"
#include "table/table_structure.h"

namespace korvalen::script {

namespace {

constexpr int kDashCount = 79;

// A line opens a block when its first four characters, in upper case, are
// FILE, and ends one when its first three are END (FILENAME and ENDING
// count too).
bool StartsWith(std::string_view line, std::string_view keyword) {
  return base::UpperCase(line.substr(0, keyword.size())) == keyword;
}

bool IsFileLine(std::string_view line) { return StartsWith(line, "FILE"); }
bool IsEndLine(std::string_view line) { return StartsWith(line, "END"); }

// The table's path on a FILE line: everything after the keyword (up to the
// first space) and the spaces that follow it, taken whole. A line without
// a space gives an empty path.
std::string PathOf(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return {};
  const std::size_t start = line.find_first_not_of(' ', space);
  return start == std::string_view::npos ? std::string() : std::string(line.substr(start));
}

void WriteErrorBanner() {
  platform::WriteLine();
  platform::WriteText("***  ERROR ENCOUNTERED, FILE NOT PROCESSED ***");
  platform::WriteLine();
  platform::WriteLine();
}

}  // namespace

bool RunScript(std::string_view path) {
  platform::ClearScreen();
  platform::FileId script = platform::kNoFile;
  if (platform::OpenText(path, script) != platform::kErrorNone) {
    platform::ClearScreen();
    platform::WriteText("Error opening file:");
    platform::WriteHostText(path);
    platform::WriteLine();
    return false;
  }
  // Large enough that it lives on the heap: two structures of 255 fields.
  const auto block = std::make_unique<TableBlock>();
  while (!ScriptAtEnd(script)) {
    bool ok = ProcessFileBlock(script, *block);
    if (ok) ok = RebuildTable(false, block->FileName, block->SourceStructure, block->TargetStructure);
    if (!ok) WriteErrorBanner();
    platform::WriteText(base::Replicate("-", kDashCount));
    platform::WriteLine();
  }
  CloseScript(script);
  return true;
}

bool ProcessFileBlock(platform::FileId script, TableBlock& block) {
  std::string line;
  while (!IsFileLine(line) && !ScriptAtEnd(script)) line = ReadScriptLine(script);
  // A FILE line that is the script's last line opens no block.
  if (ScriptAtEnd(script)) return false;

  block.FileName = table::TablePath(PathOf(line));
  platform::WriteText("Processing:");
  platform::WriteHostText(block.FileName);
  platform::WriteLine();

  const bool ok = ReadHeader(false, block.FileName, block.SourceStructure);
  line.clear();
  if (ok) {
    block.TargetStructure = block.SourceStructure;
    // The test comes before each read, so the END line itself is carried
    // out as a command.
    while (!IsEndLine(line) && !ScriptAtEnd(script)) {
      line = ReadScriptLine(script);
      ExecuteScriptLine(line, block.TargetStructure);
    }
    return true;
  }
  // A block whose table could not be read is skipped up to its END line
  // without carrying out any of its commands.
  while (!IsEndLine(line) && !ScriptAtEnd(script)) line = ReadScriptLine(script);
  return false;
}

}  // namespace korvalen::script
