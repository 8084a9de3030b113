// A table's structure in memory, and the process-wide records every
// subsystem shares: the path of the table being processed, the structure
// read from its file and the structure the new file is written from.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvalen::table {

// The Source of a field that no source field fills: it gets spaces.
inline constexpr std::uint8_t NoSource = 255;
inline constexpr int kMaxFields = 255;

struct FieldEntry {
  // At most 10 characters. A name read from a file is exactly the first 10
  // bytes of its descriptor, NUL bytes included; a name given by the user
  // or a script is that text cut to 10, with no NUL added.
  std::string Name;
  // Position of the field's first byte in a record; the deletion flag is
  // byte 0.
  std::int32_t Offset = 0;
  std::uint8_t Width = 0;
  char Type = ' ';
  std::uint8_t Decimals = 0;
  // Descriptor bytes 18 to 32: Reserved[0] is byte 18. Bytes 18 to 31 pass
  // from the source descriptor to the new one; byte 32 never reaches a file.
  std::array<std::uint8_t, 15> Reserved{};
  // Number of the SourceStructure field whose bytes fill this field, or
  // NoSource.
  std::uint8_t Source = NoSource;
};

struct TableStructure {
  std::uint16_t HeaderLen = 0;
  std::uint16_t RecordLen = 0;
  std::uint8_t FieldCount = 0;
  // Fields 1 to 255; entries beyond FieldCount are leftovers never shown,
  // searched or written.
  std::array<FieldEntry, kMaxFields> Fields{};
  std::int32_t RecordCount = 0;
  std::uint8_t Version = 0;
  // Header bytes 12 to 31: HeaderBytes[0] is byte 12.
  std::array<std::uint8_t, 20> HeaderBytes{};

  // Field n, counted from 1.
  FieldEntry& Field(int n) { return Fields[static_cast<std::size_t>(n - 1)]; }
  const FieldEntry& Field(int n) const { return Fields[static_cast<std::size_t>(n - 1)]; }
};

// The path of the table being processed, at most 255 characters.
extern std::string FileName;
// Read from the table file by the header reader, and only by it.
extern TableStructure SourceStructure;
// The copy that scripts and the editor change and the new file is written
// from.
extern TableStructure TargetStructure;

// Sets FileName, cut to 255 characters.
void SetFileName(std::string_view path);

// The number of the first TargetStructure field whose name matches `name`,
// or 0. A name matches when, up to its first NUL byte, it equals the search
// name (cut at its first NUL) without regard to case; a search name longer
// than 10 characters matches nothing.
int FindField(std::string_view name);

// Stores `entry` as field n + 1 of TargetStructure, moving fields n + 1 and
// up one place on; FieldCount grows by 1. Returns false, changing nothing,
// when FieldCount is already 255 or n is 255 or more.
bool InsertFieldAfter(int n, const FieldEntry& entry);

// Removes field n of TargetStructure, moving later fields one place back;
// FieldCount drops by 1. Entry 255 keeps its old content.
void RemoveField(int n);

}  // namespace korvalen::table
