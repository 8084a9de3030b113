#include "app/program.h"

#include <cstdio>
#include <memory>
#include <string_view>

#include "app/console_setup.h"
#include "script/script_runner.h"
#include "app/stop.h"
#include "script/table_lines.h"
#include "table/table_structure.h"
#include "ui/file_picker.h"
#include "ui/structure_editor.h"

namespace korvalen::app {

namespace {

int g_argument_count = 0;

std::string& First() {
  static std::string first;
  return first;
}

constexpr std::string_view kUsage =
    "Usage: korvalen [SCRIPT]\n"
    "Changes the field structure of dBASE table files (.dbf): adds, removes,\n"
    "renames, retypes and resizes fields, keeping every record.\n"
    "\n"
    "  korvalen            pick a table and edit its fields on screen\n"
    "  korvalen SCRIPT     apply the FILE / ADD / CHANGE / DELETE / END blocks\n"
    "                      of the script file SCRIPT, one table per block\n"
    "  korvalen --help     show this help\n"
    "  korvalen --version  show the version\n"
    "\n"
    "The old table is kept in the working directory under a backup name.\n";

// The three screens in turn: pick a table, edit its structure, confirm and
// rebuild. Every way out ends the process here, at the top.
[[noreturn]] void RunInteractive() {
  std::string file_name;
  bool names_no_file = false;
  if (!ui::PickFile(file_name, names_no_file)) AbortByUser();
  // Two structures of 255 fields: on the heap.
  const auto source = std::make_unique<table::TableStructure>();
  const auto target = std::make_unique<table::TableStructure>();
  switch (ui::EditStructure(file_name, *source, *target, names_no_file)) {
    case ui::EditorEnd::kQuit:
      AbortByUser();
    case ui::EditorEnd::kUnreadable:
      StopProgram();
    case ui::EditorEnd::kDone:
      break;
  }
  if (!ui::ConfirmRebuild()) AbortByUser();
  // A failure has its line on the screen already; the program stops after
  // it either way.
  script::RebuildTable(true, file_name, *source, *target);
  StopProgram();
}

}  // namespace

int ArgumentCount() { return g_argument_count; }
const std::string& FirstArgument() { return First(); }
void SetArguments(int count, std::string first) {
  g_argument_count = count;
  First() = std::move(first);
}

int RunProgram(int argc, char** argv) {
  OpenStandardDescriptors();
  SetArguments(argc > 1 ? argc - 1 : 0, argc > 1 ? argv[1] : "");
  if (ArgumentCount() >= 1) {
    const std::string_view first = FirstArgument();
    if (first == "--help" || first == "-h") {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      return 0;
    }
    if (first == "--version") {
      std::printf("korvalen %s\n", KORVALEN_VERSION);
      return 0;
    }
  }
  const bool interactive = ArgumentCount() == 0;
  if (!PrepareConsole(interactive)) return 0;
  if (!interactive) {
    script::RunScript(FirstArgument());
    StopProgram();
  }
  RunInteractive();
}

}  // namespace korvalen::app
