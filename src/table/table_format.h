// What the version byte says about a table's format, which headers the
// reader can describe exactly, and how a new structure is fitted to its
// format before it is laid out.
//
//   version byte    format
//   0x03, 0x83      dBASE III (0x83: with memo)
//   0x30 .. 0x32    Visual FoxPro (0x32: varchar enabled)
//   low bits 4      dBASE 7: 48-byte descriptors, refused
//
// Other version bytes are taken as dBASE III tables.
#pragma once

#include <cstdint>

#include "platform/file_service.h"
#include "table/outcome.h"
#include "table/table_structure.h"

namespace korvalen::table {

inline constexpr std::uint8_t kVersionDbase3 = 0x03;
inline constexpr std::uint8_t kVersionDbase3Memo = 0x83;
inline constexpr std::uint8_t kVersionFoxPro = 0x30;
inline constexpr std::uint8_t kVersionFoxProVarchar = 0x32;

// A dBASE 7 header: the version byte's low three bits are 4.
constexpr bool IsDbase7(std::uint8_t version) { return (version & 0x07) == 4; }
constexpr bool IsVisualFoxPro(std::uint8_t version) { return version >= 0x30 && version <= 0x32; }
constexpr bool IsDbase3(std::uint8_t version) { return version == kVersionDbase3 || version == kVersionDbase3Memo; }

// Whether the descriptors read into `structure` (version, header and record
// lengths, fields) describe the table exactly. kHeaderCorrupt when its own
// numbers cannot hold its fields (a header length below 32 * (fields + 1) +
// 1, or a record length below 1 + the widths); kFormatNotSupported for a
// character field wider than 255 (type C with decimals d > 0, where the
// record length is 1 + the widths + 256 * the sum of those d). Numbers that
// leave room to spare are fine. kDone otherwise.
Step CheckDescription(const TableStructure& structure);

// Reads into structure.HeaderTail the bytes of `file` between the
// terminator after `field_count` descriptors and the header length (none
// when the header length leaves no room). Bytes the file does not hold
// read as zeros.
void ReadHeaderTail(platform::FileService& files, platform::FileId file, int field_count, TableStructure& structure);

// Fits `target`, a copy of the new structure, to the format of `source`
// before it is laid out. Gives kDone, or kFormatNotSupported when the new
// table cannot be written right: its header, with the bytes kept after the
// terminator, would pass 65,535 bytes.
Step FitToFormat(const TableStructure& source, TableStructure& target);

}  // namespace korvalen::table
