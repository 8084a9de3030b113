#include "table/header_reader.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "table/dbf_layout.h"
#include "table/table_format.h"

namespace korvalen::table {

namespace {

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

Outcome ReadStructure(const Host& host, std::string_view path, TableStructure& source,
                      const DescriptorObserver& on_descriptor) {
  platform::FileService& files = host.files;
  platform::FileId file = platform::kNoFile;
  if (const int error = files.OpenExisting(path, file); error != platform::kErrorNone) {
    return Outcome::Failed(Step::kOpening, platform::ReportedError(error));
  }

  TableStructure& s = source;
  // Bytes the file does not hold read as zeros.
  std::array<std::uint8_t, kHeaderSize> header_bytes{};
  files.SeekTo(file, 0);
  files.ReadBytes(file, header_bytes.data(), header_bytes.size());
  const TableHeader header = DecodeHeader(header_bytes);
  s.Version = header.Version;
  s.RecordCount = header.RecordCount;
  s.HeaderLen = header.HeaderLen;
  s.RecordLen = header.RecordLen;
  s.HeaderBytes = header.Carried;
  // dBASE 7 descriptors are 48 bytes: the 32-byte scan below would take
  // them for others (even meet a byte 13 where none ends them).
  if (IsDbase7(s.Version)) {
    files.CloseFile(file);
    return Outcome::Failed(Step::kFormatNotSupported);
  }

  int j = 1;
  bool terminator_seen = false;
  while (!terminator_seen && j < kMaxFields) {
    if (on_descriptor) on_descriptor(j);
    FieldEntry& field = s.Field(j);
    field.Name.clear();
    field.Source = static_cast<std::uint8_t>(j);
    std::array<std::uint8_t, kDescriptorSize> descriptor{};
    files.SeekTo(file, DescriptorPosition(j));
    const std::size_t got = files.ReadBytes(file, descriptor.data(), descriptor.size());
    // A byte the file does not hold is never the terminator, so a
    // descriptor area cut short ends as corrupt.
    if (got >= 1 && descriptor[0] == kDescriptorTerminator) {
      terminator_seen = true;
    } else {
      DecodeDescriptor(descriptor, field);
    }
    ++j;
  }
  if (terminator_seen) ReadHeaderTail(files, file, j - 2, s);
  files.CloseFile(file);

  // j is one past the terminator's position; past 254 means no terminator
  // at positions 1 to 253.
  if (j > kLastDescriptorPosition) return Outcome::Failed(Step::kHeaderCorrupt);
  s.FieldCount = static_cast<std::uint8_t>(j - 2);
  if (const Step refused = CheckDescription(s); refused != Step::kDone) return Outcome::Failed(refused);
  s.Utf8Text = TextIsUtf8(host, path);

  // Many writers leave zeros or other values where the offsets belong; such
  // offsets would scramble every record, so they give way to the layout the
  // widths imply.
  if (!StoredOffsetsFit(s)) PackFieldOffsets(s);
  return Outcome::Done();
}

}  // namespace korvalen::table
