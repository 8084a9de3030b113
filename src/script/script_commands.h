// The command lines of a script block, carried out on the target structure:
//
//   ADD after name type width decimals     insert a field after `after`
//   CHANGE field name type width decimals  give `field` a new name and type
//   DELETE field                           remove `field`
//   END                                    end of the block's commands
//
// Words are separated by spaces only; a tab or any other byte belongs to a
// word. Only the type word's first character counts, in upper case, and it
// decides which of the width and decimals words are used: M is 10 wide (4
// in a Visual FoxPro table, where G is 4 wide too), L 1 and D 8, all
// without decimals; C takes the width word and no decimals; any other type
// takes both words.
#pragma once

#include <string>
#include <string_view>

#include "table/table_structure.h"

namespace korvalen::script {

// The first word of `line` (none when the line starts with a space) in upper
// case: 'C' for CHANGE, 'A' for ADD, 'D' for DELETE, 'E' for END, '*' for
// anything else.
char ClassifyCommand(std::string_view line);

// Removes the characters up to the first space from the front of `line` and
// returns them, then removes the spaces that follow. The word is empty when
// `line` is empty or starts with a space (whose spaces are still removed).
std::string PopWord(std::string& line);

// Carries out one line of a block, the END line included; every outcome
// other than a change of the structure is written as a line.
void ExecuteScriptLine(std::string_view line, table::TableStructure& target);

void ScriptAdd(std::string_view line, table::TableStructure& target);
void ScriptChange(std::string_view line, table::TableStructure& target);
void ScriptDelete(std::string_view line, table::TableStructure& target);

}  // namespace korvalen::script
