#include "table/table_format.h"

#include <gtest/gtest.h>

#include <string>

#include "table/rebuild_plan.h"
#include "table/table_structure.h"

namespace korvalen::table {
namespace {

FieldEntry Field(const char* name, char type, std::uint8_t width, std::uint8_t source) {
  FieldEntry f;
  f.Name = name;
  f.Type = type;
  f.Width = width;
  f.Source = source;
  return f;
}

// A table of `version` with CODE C 4.
TableStructure Table(std::uint8_t version) {
  TableStructure t;
  t.Version = version;
  t.Field(++t.FieldCount) = Field("CODE", 'C', 4, 1);
  return t;
}

// The bytes after the terminator go with the new header; a header that
// would no longer fit its 16-bit length is refused.
TEST(TableFormat, PlansKeepTheHeaderTailWhileItFits) {
  TableStructure source = Table(0x30);
  source.HeaderTail.assign(263, 0);
  RebuildPlan plan = PlanRebuild(source, source);
  EXPECT_EQ(plan.Refusal, Step::kDone);
  EXPECT_EQ(plan.Target.HeaderLen, 32 + 33 + 263);

  source.HeaderTail.assign(0xFFFF - 65, 0);  // the most one field leaves
  plan = PlanRebuild(source, source);
  EXPECT_EQ(plan.Refusal, Step::kDone);
  EXPECT_EQ(plan.Target.HeaderLen, 0xFFFF);
  TableStructure wider = source;
  wider.Field(++wider.FieldCount) = Field("MORE", 'C', 1, NoSource);
  EXPECT_EQ(PlanRebuild(source, wider).Refusal, Step::kFormatNotSupported);
}

}  // namespace
}  // namespace korvalen::table
