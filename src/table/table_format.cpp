#include "table/table_format.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/text.h"
#include "table/dbf_layout.h"
#include "table/null_flags.h"

namespace korvalen::table {

MemoKind MemoKindOf(std::uint8_t version) {
  if (IsDbase3(version)) return MemoKind::kDbt;
  if (IsVisualFoxPro(version)) return MemoKind::kFpt;
  return MemoKind::kNone;
}

bool IsMemoType(std::uint8_t version, char type) {
  if (IsVisualFoxPro(version)) return type == 'M' || type == 'G' || type == 'P' || type == 'W';
  return type == 'M';
}

bool HasMemoField(const TableStructure& structure) {
  for (int k = 1; k <= structure.FieldCount; ++k) {
    if (IsMemoType(structure.Version, structure.Field(k).Type)) return true;
  }
  return false;
}

std::uint8_t MemoFieldWidth(std::uint8_t version, char type) {
  constexpr std::uint8_t kPointerWidth = 4;  // a binary block number
  constexpr std::uint8_t kDigitsWidth = 10;  // a block number in digits
  if (IsVisualFoxPro(version)) return type == 'M' || type == 'G' ? kPointerWidth : 0;
  return type == 'M' ? kDigitsWidth : 0;
}

std::uint8_t NewFieldFill(std::uint8_t version, char type) {
  return IsVisualFoxPro(version) && IsMemoType(version, type) ? 0 : ' ';
}

Step CheckDescription(const TableStructure& s) {
  std::int64_t widths = 0;
  std::int64_t wide_decimals = 0;  // the decimals bytes of character fields that carry a width's high byte
  for (int k = 1; k <= s.FieldCount; ++k) {
    const FieldEntry& field = s.Field(k);
    widths += field.Width;
    if (field.Type == 'C') wide_decimals += field.Decimals;
  }
  if (s.HeaderLen < DescriptorPosition(s.FieldCount + 1) + 1 || s.RecordLen < 1 + widths) {
    return Step::kHeaderCorrupt;
  }
  // Some writers store a character field's width past 255 with its high
  // byte in the decimals byte; the record length tells them apart.
  if (wide_decimals > 0 && s.RecordLen == 1 + widths + 256 * wide_decimals) return Step::kFormatNotSupported;
  return Step::kDone;
}

void ReadHeaderTail(platform::FileService& files, platform::FileId file, int field_count, TableStructure& s) {
  const std::int64_t start = DescriptorPosition(field_count + 1) + 1;
  s.HeaderTail.clear();
  if (s.HeaderLen <= start) return;
  s.HeaderTail.assign(static_cast<std::size_t>(s.HeaderLen - start), 0);
  files.SeekTo(file, start);
  files.ReadBytes(file, s.HeaderTail.data(), s.HeaderTail.size());
}

bool NamesUtf8(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return false;
  const std::string name = base::UpperCase(text.substr(first, text.find_last_not_of(kBlanks) - first + 1));
  return name == "UTF-8" || name == "UTF8";
}

std::string WithExtension(std::string_view path, std::string_view extension) {
  const std::size_t name_at = path.find_last_of("\\/") == std::string_view::npos ? 0 : path.find_last_of("\\/") + 1;
  const std::size_t dot = path.rfind('.');
  const std::size_t base_end = dot != std::string_view::npos && dot >= name_at ? dot : path.size();
  return std::string(path.substr(0, base_end)) + "." + std::string(extension);
}

bool TextIsUtf8(const Host& host, std::string_view path) {
  platform::FileService& files = host.files;
  std::string table;
  if (files.ResolvePath(path, table) != platform::kErrorNone) return false;
  // The name is looked up without regard to case, so any spelling of the
  // extension is found.
  platform::FileId file = platform::kNoFile;
  if (files.OpenText(WithExtension(table, "cpg"), file) != platform::kErrorNone) return false;
  std::array<char, 64> text{};
  const std::size_t got = files.ReadBytes(file, text.data(), text.size());
  files.CloseFile(file);
  return NamesUtf8(std::string_view(text.data(), got));
}

Step FitToFormat(const TableStructure& source, TableStructure& target, MemoKind& memo) {
  memo = MemoKind::kNone;
  if (HasMemoField(target) && !HasMemoField(source)) {
    memo = MemoKindOf(target.Version);
    if (IsDbase3(target.Version)) target.Version = kVersionDbase3Memo;
    if (memo == MemoKind::kFpt) target.HeaderBytes[kTableFlagsAt - kCarriedHeaderAt] |= kTableFlagMemo;
  }
  if (const Step fitted = FitNullFlags(source, target); fitted != Step::kDone) return fitted;
  constexpr std::int64_t kMaxHeaderLen = 0xFFFF;
  if (HeaderLength(target.FieldCount) + static_cast<std::int64_t>(target.HeaderTail.size()) > kMaxHeaderLen) {
    return Step::kFormatNotSupported;
  }
  return Step::kDone;
}

}  // namespace korvalen::table
