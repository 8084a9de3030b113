// The second screen of interactive mode: the field list of the chosen table,
// fourteen fields at a time, and its one-key commands.
#pragma once

namespace korvalen::ui {

// Reads the header of FileName (a table that cannot be read ends the
// program), copies SourceStructure to TargetStructure and lets the user
// edit that copy; returns on D, ends the program through AbortByUser on Q.
void EditStructure();

// Draws the editor's screen with field `top` on the first list row.
void ShowFieldList(int top);

// Reads and carries out one key: A, E and R open their dialogs, F and B
// move the list by one field, D sets `done`, Q sets `quit`, in either case.
// An extended key is one key: down arrow and page down act as F, up arrow
// and page up as B, every other one does nothing.
void HandleEditorKey(int& top, bool& done, bool& quit);

}  // namespace korvalen::ui
