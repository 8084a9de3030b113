#include "table/record_copier.h"

#include <cstring>

#include "table/dbf_layout.h"
#include "table/table_format.h"

namespace korvalen::table {

namespace {

constexpr std::uint8_t kSpace = ' ';

}  // namespace

RecordCopier::RecordCopier(const TableStructure& source, const TableStructure& target)
    : buffer_(kRecordBufferSize, kSpace),
      source_header_len_(source.HeaderLen),
      source_record_len_(source.RecordLen),
      target_header_len_(target.HeaderLen),
      target_record_len_(target.RecordLen),
      fixups_(RecordFixups::For(source, target)) {
  spaces_.fill(kSpace);
  // One record's positioned reads: the deletion flag and each source
  // field's Width bytes into the start of its slot, in table order.
  reads_.push_back({0, buffer_.data(), 1, 0});
  record_bytes_ = 1;
  for (int k = 1; k <= source.FieldCount; ++k) {
    const FieldEntry& field = source.Field(k);
    reads_.push_back({field.Offset, buffer_.data() + SlotStart(k), field.Width, 0});
    record_bytes_ += field.Width;
  }
  // One record's positioned writes: the deletion flag, then each target
  // field's bytes from its source slot or from the spaces.
  writes_.push_back({0, buffer_.data(), 1});
  for (int i = 1; i <= target.FieldCount; ++i) {
    const FieldEntry& field = target.Field(i);
    if (field.Width == 0) continue;
    // A Source that names no field of the source table gets spaces, like
    // a new field, never another record's leftover bytes.
    const bool has_source = field.Source >= 1 && field.Source <= source.FieldCount;
    const std::uint8_t* fill = NewFieldFill(target.Version, field.Type) == 0 ? zeros_.data() : spaces_.data();
    const std::uint8_t* bytes = has_source ? buffer_.data() + SlotStart(field.Source) : fill;
    if (const std::uint8_t* fixed = fixups_ ? fixups_->BytesOf(i) : nullptr) bytes = fixed;
    writes_.push_back({field.Offset, bytes, field.Width});
  }
}

std::size_t RecordCopier::ReadRecord(platform::FileService& files, platform::FileId file, std::int64_t n) {
  // The reads go to the file service as one run; whatever the file does
  // not hold becomes spaces.
  const std::size_t got =
      files.ReadPieces(file, RecordPosition(source_header_len_, source_record_len_, n), reads_);
  if (got != record_bytes_) {
    for (const platform::ReadPiece& piece : reads_) {
      if (piece.done < piece.count) std::memset(piece.data + piece.done, kSpace, piece.count - piece.done);
    }
  }
  if (fixups_) fixups_->Apply(buffer_.data());
  return got;
}

void RecordCopier::WriteRecord(platform::FileService& files, platform::FileId file, std::int64_t n) {
  files.WritePieces(file, RecordPosition(target_header_len_, target_record_len_, n), writes_);
}

}  // namespace korvalen::table
