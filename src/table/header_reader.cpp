#include "table/header_reader.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/file_service.h"
#include "shell/program.h"
#include "shell/stop.h"
#include "shell/text.h"
#include "table/dbf_layout.h"
#include "table/table_structure.h"

namespace korvalen::table {

namespace {

constexpr int kBarColumn = 20;
constexpr int kBarRow = 5;
constexpr char kBarBlock = '\xFE';

void Say(std::string_view text) {
  platform::WriteText(text);
  platform::WriteLine();
}

// Whether the stored offsets describe a possible record: every field lies
// inside it, after the deletion flag, and no two fields share a byte (a
// field of width 0 holds no byte and shares none).
bool StoredOffsetsFit(const TableStructure& s) {
  std::vector<std::pair<std::int64_t, std::int64_t>> spans;  // [first byte, end)
  for (int k = 1; k <= s.FieldCount; ++k) {
    const FieldEntry& f = s.Field(k);
    const std::int64_t start = f.Offset;
    const std::int64_t end = start + f.Width;
    if (start < 1 || end > s.RecordLen) return false;
    if (f.Width > 0) spans.emplace_back(start, end);
  }
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].first < spans[i - 1].second) return false;
  }
  return true;
}

}  // namespace

void ReadHeader(bool interactive, bool& ok) {
  ok = false;
  if (interactive) {
    platform::ClearScreen();
    platform::MoveCursor(5, 5);
  }
  Say("Reading header...");

  platform::FileId file = platform::kNoFile;
  if (const int error = platform::OpenExisting(FileName, file); error != platform::kErrorNone) {
    Say("Error #" + shell::IntToStr(static_cast<std::uint16_t>(platform::ReportedError(error))) +
        " while opening:" + FileName);
    if (interactive) shell::StopProgram();
    return;
  }

  TableStructure& s = SourceStructure;
  // Bytes the file does not hold read as zeros.
  std::array<std::uint8_t, kHeaderSize> header_bytes{};
  platform::SeekTo(file, 0);
  platform::ReadBytes(file, header_bytes.data(), header_bytes.size());
  const TableHeader header = DecodeHeader(header_bytes);
  s.Version = header.Version;
  s.RecordCount = header.RecordCount;
  s.HeaderLen = header.HeaderLen;
  s.RecordLen = header.RecordLen;
  s.HeaderBytes = header.Carried;

  // The progress bar belongs to the run without arguments, whichever mode
  // the caller names.
  const bool show_bar = shell::ArgumentCount() == 0;
  int j = 1;
  bool terminator_seen = false;
  while (!terminator_seen && j < kMaxFields) {
    if (show_bar) {
      platform::MoveCursor(kBarColumn, kBarRow);
      platform::WriteText(std::string(static_cast<std::size_t>(j / 3), kBarBlock));
    }
    FieldEntry& field = s.Field(j);
    field.Name.clear();
    field.Source = static_cast<std::uint8_t>(j);
    std::array<std::uint8_t, kDescriptorSize> descriptor{};
    platform::SeekTo(file, DescriptorPosition(j));
    const std::size_t got = platform::ReadBytes(file, descriptor.data(), descriptor.size());
    // A byte the file does not hold is never the terminator, so a
    // descriptor area cut short ends as corrupt.
    if (got >= 1 && descriptor[0] == kDescriptorTerminator) {
      terminator_seen = true;
    } else {
      DecodeDescriptor(descriptor, field);
    }
    ++j;
  }
  platform::CloseFile(file);

  // j is one past the terminator's position; past 254 means no terminator
  // at positions 1 to 253.
  if (j > kLastDescriptorPosition) {
    if (interactive) platform::ClearScreen();
    Say("Header corrupt - try using Dravik.");
    if (interactive) shell::StopProgram();
    return;
  }
  s.FieldCount = static_cast<std::uint8_t>(j - 2);

  // Many writers leave zeros or other values where the offsets belong; such
  // offsets would scramble every record, so they give way to the layout the
  // widths imply.
  if (!StoredOffsetsFit(s)) PackFieldOffsets(s);
  ok = true;
}

}  // namespace korvalen::table
