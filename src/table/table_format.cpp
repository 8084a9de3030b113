#include "table/table_format.h"

#include "table/dbf_layout.h"

namespace korvalen::table {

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

Step FitToFormat(const TableStructure&, TableStructure& target) {
  constexpr std::int64_t kMaxHeaderLen = 0xFFFF;
  if (HeaderLength(target.FieldCount) + static_cast<std::int64_t>(target.HeaderTail.size()) > kMaxHeaderLen) {
    return Step::kFormatNotSupported;
  }
  return Step::kDone;
}

}  // namespace korvalen::table
