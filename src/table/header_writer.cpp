#include "table/header_writer.h"

#include <span>
#include <vector>

#include "platform/clock.h"
#include "table/dbf_layout.h"
#include "table/table_structure.h"

namespace korvalen::table {

void WriteHeader(platform::FileId file) {
  TableStructure& t = TargetStructure;
  // At most 1 + 255 * 255 = 65,026: always fits.
  t.RecordLen = static_cast<std::uint16_t>(PackFieldOffsets(t));
  t.HeaderLen = HeaderLength(t.FieldCount);

  const platform::CalendarDate today = platform::TodayDate();
  TableHeader header;
  header.Version = t.Version;
  header.Year = YearByte(today.Year);
  header.Month = static_cast<std::uint8_t>(today.Month);
  header.Day = static_cast<std::uint8_t>(today.Day);
  // Every record is copied, so the new table has the source's count.
  header.RecordCount = SourceStructure.RecordCount;
  header.HeaderLen = t.HeaderLen;
  header.RecordLen = t.RecordLen;
  header.Carried = t.HeaderBytes;

  std::vector<std::uint8_t> bytes(t.HeaderLen);
  const std::span<std::uint8_t> all(bytes);
  EncodeHeader(header, all.first<kHeaderSize>());
  for (int i = 1; i <= t.FieldCount; ++i) {
    EncodeDescriptor(t.Field(i),
                     all.subspan(static_cast<std::size_t>(DescriptorPosition(i))).first<kDescriptorSize>());
  }
  bytes.back() = kDescriptorTerminator;

  platform::SeekTo(file, 0);
  platform::WriteBytes(file, bytes.data(), bytes.size());
}

}  // namespace korvalen::table
