// The table file layout in one place: every offset and size, the byte
// order, and the encoding of the header and of a field descriptor over byte
// buffers. File bytes are never cast to structs; every number is loaded and
// stored one byte at a time, least significant byte first.
//
//   Header, 32 bytes at offset 0
//   +------+------+------+------+-------------+-----------+-----------+---------------+
//   |  0   |  1   |  2   |  3   |   4 .. 7    |  8 .. 9   | 10 .. 11  |   12 .. 31    |
//   | ver. | year | month| day  | record count| header len| record len| carried bytes |
//   +------+------+------+------+-------------+-----------+-----------+---------------+
//            year is the year minus 1900; record count is signed 32-bit
//
//   Field descriptor j (j = 1, 2, ...), 32 bytes at offset 32 * j
//   +-------------+------+-------------+-------+----------+---------------+
//   |   0 .. 10   |  11  |  12 .. 15   |  16   |    17    |   18 .. 31    |
//   | name (NULs) | type | offset      | width | decimals | carried bytes |
//   +-------------+------+-------------+-------+----------+---------------+
//            the reader takes name bytes 0 to 9; the writer pads the name
//            with NUL to 11 bytes; offset is signed 32-bit, the position of
//            the field's first byte in a record
//
//   After the last descriptor: one byte 13 (at 32 * (field count + 1)).
//
//   Record n (n = 1, 2, ...) at header length + (n - 1) * record length:
//   +----------+----------------------------------------------+
//   |    0     |  1 .. record length - 1                      |
//   | deletion | each field's bytes at the field's offset     |
//   |   flag   |                                              |
//   +----------+----------------------------------------------+
//
//   After the last record: one byte 26.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "table/table_structure.h"

namespace korvalen::table {

// The header.
inline constexpr std::size_t kHeaderSize = 32;
inline constexpr std::size_t kVersionAt = 0;
inline constexpr std::size_t kYearAt = 1;
inline constexpr std::size_t kMonthAt = 2;
inline constexpr std::size_t kDayAt = 3;
inline constexpr std::size_t kRecordCountAt = 4;
inline constexpr std::size_t kHeaderLenAt = 8;
inline constexpr std::size_t kRecordLenAt = 10;
inline constexpr std::size_t kCarriedHeaderAt = 12;
inline constexpr std::size_t kCarriedHeaderSize = 20;
inline constexpr int kBaseYear = 1900;
inline constexpr int kMaxYearByte = 255;  // the year 2155

// A field descriptor.
inline constexpr std::size_t kDescriptorSize = 32;
inline constexpr std::size_t kNameAt = 0;
inline constexpr std::size_t kNameSize = 11;      // as written, NUL-padded
inline constexpr std::size_t kNameReadSize = 10;  // as read, NULs included
inline constexpr std::size_t kTypeAt = 11;
inline constexpr std::size_t kOffsetAt = 12;
inline constexpr std::size_t kWidthAt = 16;
inline constexpr std::size_t kDecimalsAt = 17;
inline constexpr std::size_t kCarriedDescriptorAt = 18;
inline constexpr std::size_t kCarriedDescriptorSize = 14;

// Marker bytes.
inline constexpr std::uint8_t kDescriptorTerminator = 13;
inline constexpr std::uint8_t kEndOfFile = 26;

// The reader looks for the terminator at descriptor positions 1 to 253: a
// table holds at most 252 fields.
inline constexpr int kLastDescriptorPosition = 254;

static_assert(kCarriedHeaderAt + kCarriedHeaderSize == kHeaderSize);
static_assert(kCarriedDescriptorAt + kCarriedDescriptorSize == kDescriptorSize);
static_assert(kNameAt + kNameSize == kTypeAt);

// Little-endian numbers at `at` within `bytes`.
constexpr std::uint16_t LoadLe16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}
constexpr std::uint32_t LoadLe32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}
constexpr void StoreLe16(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}
constexpr void StoreLe32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The 32 header bytes as numbers.
struct TableHeader {
  std::uint8_t Version = 0;
  std::uint8_t Year = 0;  // year minus 1900
  std::uint8_t Month = 0;
  std::uint8_t Day = 0;
  std::int32_t RecordCount = 0;
  std::uint16_t HeaderLen = 0;
  std::uint16_t RecordLen = 0;
  std::array<std::uint8_t, kCarriedHeaderSize> Carried{};  // bytes 12 to 31
};

TableHeader DecodeHeader(std::span<const std::uint8_t, kHeaderSize> bytes);
void EncodeHeader(const TableHeader& header, std::span<std::uint8_t, kHeaderSize> bytes);

// Fills the members of `field` that a descriptor holds: Name (exactly bytes
// 0 to 9, NULs included), Type, Offset, Width, Decimals and Reserved bytes
// 18 to 31. Source and Reserved byte 32 are left alone.
void DecodeDescriptor(std::span<const std::uint8_t, kDescriptorSize> bytes, FieldEntry& field);
// Writes the descriptor of `field`: its name NUL-padded to 11 bytes (a
// longer name is cut at 11), then Type, Offset, Width, Decimals and
// Reserved bytes 18 to 31.
void EncodeDescriptor(const FieldEntry& field, std::span<std::uint8_t, kDescriptorSize> bytes);

// The year byte for a four-digit year: years after 2155 are written as 255,
// years before 1900 as 0.
std::uint8_t YearByte(int year);

// Where descriptor j starts.
constexpr std::int64_t DescriptorPosition(int j) { return static_cast<std::int64_t>(kDescriptorSize) * j; }

// The header length of a table with `field_count` fields: the header, the
// descriptors and the terminator.
constexpr std::uint16_t HeaderLength(int field_count) {
  return static_cast<std::uint16_t>(kHeaderSize + kDescriptorSize * static_cast<std::size_t>(field_count) + 1);
}

// Where record n (n from 1) starts, in 64 bits so that tables past 2 GiB
// are addressed correctly.
constexpr std::int64_t RecordPosition(std::uint16_t header_len, std::uint16_t record_len, std::int64_t n) {
  return static_cast<std::int64_t>(header_len) + (n - 1) * static_cast<std::int64_t>(record_len);
}

// Lays fields 1 to FieldCount of `structure` end to end in table order, the
// first at 1 (right after the deletion flag), whatever their offsets were;
// returns the record length this gives, deletion flag included (at most
// 1 + 255 * 255).
std::uint32_t PackFieldOffsets(TableStructure& structure);

}  // namespace korvalen::table
