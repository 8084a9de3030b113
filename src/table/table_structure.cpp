#include "table/table_structure.h"

#include "shell/text.h"

namespace korvalen::table {

std::string FileName;
TableStructure SourceStructure;
TableStructure TargetStructure;

void SetFileName(std::string_view path) { FileName = shell::CutText(path); }

namespace {

std::string_view UpToNul(std::string_view text) { return text.substr(0, text.find('\0')); }

}  // namespace

int FindField(std::string_view name) {
  if (name.size() > shell::kFieldNameLimit) return 0;
  const std::string wanted = shell::UpperCase(UpToNul(name));
  for (int k = 1; k <= TargetStructure.FieldCount; ++k) {
    if (shell::UpperCase(UpToNul(TargetStructure.Field(k).Name)) == wanted) return k;
  }
  return 0;
}

bool InsertFieldAfter(int n, const FieldEntry& entry) {
  if (TargetStructure.FieldCount >= kMaxFields || n < 0 || n >= kMaxFields) return false;
  for (int k = kMaxFields - 1; k >= n + 1; --k) TargetStructure.Field(k + 1) = TargetStructure.Field(k);
  TargetStructure.Field(n + 1) = entry;
  ++TargetStructure.FieldCount;
  return true;
}

void RemoveField(int n) {
  if (n < 1 || n > TargetStructure.FieldCount) return;
  for (int k = n; k <= kMaxFields - 1; ++k) TargetStructure.Field(k) = TargetStructure.Field(k + 1);
  --TargetStructure.FieldCount;
}

}  // namespace korvalen::table
