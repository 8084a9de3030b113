#include "table/record_copier.h"

#include <algorithm>

#include "table/dbf_layout.h"
#include "table/table_structure.h"

namespace korvalen::table {

std::array<std::uint8_t, kRecordBufferSize> RecordBuffer{};
std::array<std::uint8_t, kSpaceBufferSize> SpaceBuffer = [] {
  std::array<std::uint8_t, kSpaceBufferSize> spaces{};
  spaces.fill(' ');
  return spaces;
}();

namespace {

constexpr std::uint8_t kSpace = ' ';

// Reads `count` bytes at `position` into `out`; whatever the file does not
// hold there becomes spaces.
void ReadOrSpaces(platform::FileId file, std::int64_t position, std::uint8_t* out, std::size_t count) {
  platform::SeekTo(file, position);
  const std::size_t got = platform::ReadBytes(file, out, count);
  std::fill(out + got, out + count, kSpace);
}

}  // namespace

void ReadRecord(platform::FileId source, std::int64_t n) {
  const TableStructure& s = SourceStructure;
  const std::int64_t p = RecordPosition(s.HeaderLen, s.RecordLen, n);
  ReadOrSpaces(source, p, RecordBuffer.data(), 1);
  for (int k = 1; k <= s.FieldCount; ++k) {
    const FieldEntry& field = s.Field(k);
    std::uint8_t* slot = RecordBuffer.data() + SlotStart(k);
    // The slot's bytes past the width are spaces as well.
    ReadOrSpaces(source, p + field.Offset, slot, field.Width);
    std::fill(slot + field.Width, slot + kSlotSize, kSpace);
  }
}

void WriteRecord(platform::FileId target, std::int64_t n) {
  const TableStructure& t = TargetStructure;
  const std::int64_t q = RecordPosition(t.HeaderLen, t.RecordLen, n);
  platform::SeekTo(target, q);
  platform::WriteBytes(target, RecordBuffer.data(), 1);
  for (int i = 1; i <= t.FieldCount; ++i) {
    const FieldEntry& field = t.Field(i);
    if (field.Width == 0) continue;
    // A Source that names no field of the source table gets spaces, like
    // a new field, never another record's leftover bytes.
    const bool has_source = field.Source >= 1 && field.Source <= SourceStructure.FieldCount;
    const std::uint8_t* bytes = has_source ? RecordBuffer.data() + SlotStart(field.Source) : SpaceBuffer.data();
    platform::SeekTo(target, q + field.Offset);
    platform::WriteBytes(target, bytes, field.Width);
  }
}

}  // namespace korvalen::table
