#include "table/record_copier.h"

#include <cstring>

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

// One record's positioned reads: the deletion flag and each source field's
// Width bytes into the start of its slot, in table order.
struct ReadPlan {
  std::array<platform::ReadPiece, 1 + kMaxFields> pieces;
  std::size_t count = 0;
  std::size_t bytes = 0;  // what a whole record gives
};

// One record's positioned writes: the deletion flag, then each target
// field's bytes from its source slot or from SpaceBuffer.
struct WritePlan {
  std::array<platform::WritePiece, 1 + kMaxFields> pieces;
  std::size_t count = 0;
};

// Plans for single calls, and the plans a run of records keeps.
ReadPlan g_read_plan, g_prepared_read_plan;
WritePlan g_write_plan, g_prepared_write_plan;

void PlanReads(ReadPlan& plan) {
  const TableStructure& s = SourceStructure;
  plan.pieces[0] = {0, RecordBuffer.data(), 1, 0};
  plan.count = 1;
  plan.bytes = 1;
  for (int k = 1; k <= s.FieldCount; ++k) {
    const FieldEntry& field = s.Field(k);
    plan.pieces[plan.count++] = {field.Offset, RecordBuffer.data() + SlotStart(k), field.Width, 0};
    plan.bytes += field.Width;
  }
}

void PlanWrites(WritePlan& plan) {
  const TableStructure& t = TargetStructure;
  plan.pieces[0] = {0, RecordBuffer.data(), 1};
  plan.count = 1;
  for (int i = 1; i <= t.FieldCount; ++i) {
    const FieldEntry& field = t.Field(i);
    if (field.Width == 0) continue;
    // A Source that names no field of the source table gets spaces, like
    // a new field, never another record's leftover bytes.
    const bool has_source = field.Source >= 1 && field.Source <= SourceStructure.FieldCount;
    const std::uint8_t* bytes = has_source ? RecordBuffer.data() + SlotStart(field.Source) : SpaceBuffer.data();
    plan.pieces[plan.count++] = {field.Offset, bytes, field.Width};
  }
}

// Reads record n as planned, handing the reads to the file service as one
// run; whatever the file does not hold becomes spaces.
void ReadPlanned(ReadPlan& plan, platform::FileId source, std::int64_t n) {
  const TableStructure& s = SourceStructure;
  const std::span<platform::ReadPiece> run(plan.pieces.data(), plan.count);
  if (platform::Files().ReadPieces(source, RecordPosition(s.HeaderLen, s.RecordLen, n), run) == plan.bytes) return;
  for (const platform::ReadPiece& piece : run) {
    if (piece.done < piece.count) std::memset(piece.data + piece.done, kSpace, piece.count - piece.done);
  }
}

void WritePlanned(const WritePlan& plan, platform::FileId target, std::int64_t n) {
  const TableStructure& t = TargetStructure;
  platform::Files().WritePieces(target, RecordPosition(t.HeaderLen, t.RecordLen, n),
                                std::span<const platform::WritePiece>(plan.pieces.data(), plan.count));
}

}  // namespace

void ReadRecord(platform::FileId source, std::int64_t n) {
  PlanReads(g_read_plan);
  ReadPlanned(g_read_plan, source, n);
  for (int k = 1; k <= SourceStructure.FieldCount; ++k) {
    const std::uint8_t width = SourceStructure.Field(k).Width;
    std::memset(RecordBuffer.data() + SlotStart(k) + width, kSpace, kSlotSize - width);
  }
}

void WriteRecord(platform::FileId target, std::int64_t n) {
  PlanWrites(g_write_plan);
  WritePlanned(g_write_plan, target, n);
}

void PrepareRecordCopy() {
  RecordBuffer.fill(kSpace);
  PlanReads(g_prepared_read_plan);
  PlanWrites(g_prepared_write_plan);
}

void ReadPreparedRecord(platform::FileId source, std::int64_t n) { ReadPlanned(g_prepared_read_plan, source, n); }

void WritePreparedRecord(platform::FileId target, std::int64_t n) {
  WritePlanned(g_prepared_write_plan, target, n);
}

}  // namespace korvalen::table
