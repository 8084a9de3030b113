// Moves one record at a time from the source table into the new table,
// field by field, as raw bytes: each new field gets the bytes of the source
// field named by its Source, cut or filled with spaces to its width, and a
// new field gets spaces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/file_service.h"

namespace korvalen::table {

inline constexpr std::size_t kSlotSize = 255;
inline constexpr std::size_t kRecordBufferSize = 1 + 255 * kSlotSize;  // 65,026
inline constexpr std::size_t kSpaceBufferSize = 1024;

// One source record: byte 0 is its deletion flag; slot k (k = 1 to 255),
// the 255 bytes from SlotStart(k), holds source field k's bytes,
// left-aligned and filled with spaces.
extern std::array<std::uint8_t, kRecordBufferSize> RecordBuffer;
// All spaces once a rebuild has filled it: the bytes of every new field.
extern std::array<std::uint8_t, kSpaceBufferSize> SpaceBuffer;

constexpr std::size_t SlotStart(int k) { return 1 + kSlotSize * static_cast<std::size_t>(k - 1); }

// Loads record n (from 1) of `source`, laid out as SourceStructure says,
// into RecordBuffer. Bytes the file does not hold (a file shorter than its
// header says, an offset outside the file) read as spaces, the deletion
// flag included.
void ReadRecord(platform::FileId source, std::int64_t n);

// Writes record n (from 1) of `target`, laid out as TargetStructure says,
// from RecordBuffer: the deletion flag, then every field from its source
// slot, or from SpaceBuffer when its Source names no source field.
void WriteRecord(platform::FileId target, std::int64_t n);

// The same pair for a run of records, as the rebuild copies them:
// PrepareRecordCopy fills RecordBuffer with spaces and works out once the
// reads and writes that every record takes; ReadPreparedRecord and
// WritePreparedRecord then do exactly what ReadRecord and WriteRecord do
// (the slot tails beyond the widths stay spaces, since nothing else writes
// into them). Valid while SourceStructure and TargetStructure stay as they
// were and nothing else writes into RecordBuffer.
void PrepareRecordCopy();
void ReadPreparedRecord(platform::FileId source, std::int64_t n);
void WritePreparedRecord(platform::FileId target, std::int64_t n);

}  // namespace korvalen::table
