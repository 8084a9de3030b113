#include "script/script_commands.h"

#include <cstdint>

#include "platform/console.h"
#include "base/text.h"
#include "table/table_format.h"
#include "table/table_structure.h"

namespace korvalen::script {

namespace {

constexpr char kSpace = ' ';

void WriteMessage(std::string_view text) {
  platform::WriteText(text);
  platform::WriteLine();
}

void WriteBadCommand() { WriteMessage("Bad command in script file."); }

// A field's type, width and decimals as an ADD or CHANGE line gives them.
struct FieldShape {
  char Type = ' ';
  std::uint8_t Width = 0;
  std::uint8_t Decimals = 0;
};

// A width or decimals word: a word that is not a number gives 0; false
// when it is a number outside the single byte a descriptor holds.
bool ByteWord(std::string_view word, std::uint8_t& value) {
  std::int32_t number = 0;
  if (!base::ParseNumber(word, number)) {
    value = 0;
    return true;
  }
  if (number < 0 || number > 255) return false;
  value = static_cast<std::uint8_t>(number);
  return true;
}

// The shape named by the type, width and decimals words in a table of
// `version`. False when there is no type word, or when a word the type uses
// lies outside 0..255; words that the type overrides are not looked at.
bool ParseShape(std::string_view type_word, std::string_view width_word, std::string_view decimals_word,
                std::uint8_t version, FieldShape& shape) {
  if (type_word.empty()) return false;
  shape.Type = base::UpperCase(type_word.substr(0, 1))[0];
  // Memo fields have the width of the table's memo pointers: 10, or 4 in
  // Visual FoxPro (where G is one too).
  if (const std::uint8_t memo_width = table::MemoFieldWidth(version, shape.Type); memo_width != 0) {
    shape.Width = memo_width;
    shape.Decimals = 0;
    return true;
  }
  switch (shape.Type) {
    case 'L':
      shape.Width = 1;
      shape.Decimals = 0;
      return true;
    case 'D':
      shape.Width = 8;
      shape.Decimals = 0;
      return true;
    case 'C':
      shape.Decimals = 0;
      return ByteWord(width_word, shape.Width);
    default:
      return ByteWord(width_word, shape.Width) && ByteWord(decimals_word, shape.Decimals);
  }
}

// The words of an ADD or CHANGE line after the command.
struct FieldCommand {
  std::string Field;  // the existing field, as written
  std::string Name;   // the new name, as written
  FieldShape Shape;
};

// Pops the six words of an ADD or CHANGE line for a table of `version`. A
// line that does not name a type, or whose width or decimals lie outside a
// byte, is a bad command whatever field it names: it is reported so and
// changes nothing.
bool ParseFieldCommand(std::string_view line, std::uint8_t version, FieldCommand& command) {
  std::string rest(line);
  PopWord(rest);
  command.Field = PopWord(rest);
  command.Name = PopWord(rest);
  const std::string type_word = PopWord(rest);
  const std::string width_word = PopWord(rest);
  const std::string decimals_word = PopWord(rest);
  if (!ParseShape(type_word, width_word, decimals_word, version, command.Shape)) {
    WriteBadCommand();
    return false;
  }
  return true;
}

void WriteNotFound(std::string_view field, std::string_view what) {
  WriteMessage("Field " + std::string(field) + " not found- could not " + std::string(what));
}

}  // namespace

char ClassifyCommand(std::string_view line) {
  const std::string word = base::UpperCase(line.substr(0, line.find(kSpace)));
  if (word == "CHANGE") return 'C';
  if (word == "ADD") return 'A';
  if (word == "DELETE") return 'D';
  if (word == "END") return 'E';
  return '*';
}

std::string PopWord(std::string& line) {
  const std::size_t end = line.find(kSpace);
  std::string word = line.substr(0, end);
  line.erase(0, end == std::string::npos ? line.size() : line.find_first_not_of(kSpace, end));
  return word;
}

void ExecuteScriptLine(std::string_view line, table::TableStructure& target) {
  switch (ClassifyCommand(line)) {
    case 'C':
      ScriptChange(line, target);
      break;
    case 'A':
      ScriptAdd(line, target);
      break;
    case 'D':
      ScriptDelete(line, target);
      break;
    case 'E':
      WriteMessage("End of header processing for current file.");
      break;
    default:
      WriteBadCommand();
      break;
  }
}

void ScriptAdd(std::string_view line, table::TableStructure& target) {
  FieldCommand command;
  if (!ParseFieldCommand(line, target.Version, command)) return;
  const int n = table::FindField(target, command.Field);
  if (n == 0) {
    WriteNotFound(command.Field, "insert " + command.Name);
    return;
  }
  table::FieldEntry entry;
  entry.Name = base::CutText(command.Name, base::kFieldNameLimit);
  entry.Type = command.Shape.Type;
  entry.Width = command.Shape.Width;
  entry.Decimals = command.Shape.Decimals;
  entry.Source = table::NoSource;
  if (!table::InsertFieldAfter(target, n, entry)) WriteMessage("Too many fields- could not insert " + command.Name);
}

void ScriptChange(std::string_view line, table::TableStructure& target) {
  FieldCommand command;
  if (!ParseFieldCommand(line, target.Version, command)) return;
  const int n = table::FindField(target, command.Field);
  if (n == 0) {
    WriteNotFound(command.Field, "edit ");
    return;
  }
  // Offset, Reserved and Source stay: the field is still filled from the
  // same source field.
  table::FieldEntry& field = target.Field(n);
  field.Name = base::CutText(command.Name, base::kFieldNameLimit);
  field.Type = command.Shape.Type;
  field.Width = command.Shape.Width;
  field.Decimals = command.Shape.Decimals;
}

void ScriptDelete(std::string_view line, table::TableStructure& target) {
  std::string rest(line);
  PopWord(rest);
  const std::string field = PopWord(rest);
  const int n = table::FindField(target, field);
  if (n == 0) {
    WriteNotFound(field, "delete ");
    return;
  }
  table::RemoveField(target, n);
}

}  // namespace korvalen::script
