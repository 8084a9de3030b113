#include "ui/structure_editor.h"

#include <string>

#include "platform/console.h"
#include "shell/stop.h"
#include "shell/text.h"
#include "table/header_reader.h"
#include "table/table_structure.h"
#include "ui/field_dialogs.h"

namespace korvalen::ui {

namespace {

using table::TargetStructure;

constexpr int kListRows = 14;
constexpr int kListFirstRow = 7;

void Forward(int& top) {
  if (top < TargetStructure.FieldCount) ++top;
}

void Back(int& top) {
  if (top >= 2) --top;
}

}  // namespace

void EditStructure() {
  bool ok = false;
  table::ReadHeader(true, ok);
  // In interactive mode the reader stops the program itself on a table it
  // cannot read; never edit a structure that was not read.
  if (!ok) shell::StopProgram();
  TargetStructure = table::SourceStructure;
  int top = 1;
  bool done = false;
  bool quit = false;
  while (!done && !quit) {
    ShowFieldList(top);
    HandleEditorKey(top, done, quit);
  }
  if (quit) shell::AbortByUser();
}

void ShowFieldList(int top) {
  platform::ClearScreen();
  platform::MoveCursor(5, 1);
  platform::WriteText("Editing: ");
  platform::WriteText(table::FileName);
  platform::MoveCursor(5, 5);
  platform::WriteText("##   Field Name    Type    Width    Decimals");
  platform::MoveCursor(5, 6);
  platform::WriteText("---  ------------  ----    -----    --------");
  for (int i = 1; i <= kListRows; ++i) {
    const int k = top + i - 1;
    if (k < 1 || k > TargetStructure.FieldCount) break;
    const table::FieldEntry& field = TargetStructure.Field(k);
    platform::MoveCursor(5, i + kListFirstRow - 1);
    platform::WriteNumber(k, 3);
    platform::WriteText("  ");
    // NUL bytes of a name read from a file show as blank cells.
    platform::WriteText(shell::PadRight(field.Name, 14, ' '));
    platform::WriteText(shell::PadRight(std::string(1, field.Type), 8, ' '));
    platform::WriteNumber(field.Width, 5);
    platform::WriteText("   ");
    platform::WriteNumber(field.Decimals, 5);
  }
  platform::MoveCursor(7, 23);
  platform::WriteText("(F)orward   (B)ack   (A)dd   (R)emove   (E)dit   (D)one   (Q)uit");
}

void HandleEditorKey(int& top, bool& done, bool& quit) {
  const int key = platform::ReadKey();
  if (key == 0) {
    // A key without a character: its scan code comes with it and never
    // counts as a letter.
    const int scan = platform::ReadKey();
    if (scan == platform::kScanDown || scan == platform::kScanPageDown) Forward(top);
    if (scan == platform::kScanUp || scan == platform::kScanPageUp) Back(top);
    return;
  }
  switch (key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key) {
    case 'A': AddFieldDialog(); break;
    case 'B': Back(top); break;
    case 'D': done = true; break;
    case 'E': EditFieldDialog(); break;
    case 'F': Forward(top); break;
    case 'Q': quit = true; break;
    case 'R': RemoveFieldDialog(); break;
    default: break;
  }
}

}  // namespace korvalen::ui
