// A table that gains its first memo field gains its memo file in the same
// rebuild, and a rebuild that fails or is refused leaves no memo file
// behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "table/header_reader.h"
#include "table/memo_file.h"
#include "table/rebuild.h"
#include "table/table_structure.h"
#include "table/table_test_support.h"

namespace korvalen::table {
namespace {

using testing::FileExists;
using testing::ListDirectory;
using testing::ReadFileBytes;
using testing::ScratchDirectory;
using testing::TestClock;
using testing::WriteFileBytes;

bool SignalsHeld() {
  sigset_t current;
  sigemptyset(&current);
  ::pthread_sigmask(SIG_BLOCK, nullptr, &current);
  return sigismember(&current, SIGINT) && sigismember(&current, SIGTERM) && sigismember(&current, SIGHUP);
}

// Fails the memo file's creation, its flush or the swap on demand, and
// notes whether the signals were held while the memo file was made.
class MemoFaults final : public platform::FileServiceWrapper {
 public:
  MemoFaults() : FileServiceWrapper(platform::HostFiles()) {}
  int CreateExclusive(std::string_view p, unsigned m, platform::FileId& f) override {
    held_at_create = SignalsHeld();
    if (create_error != 0) return create_error;
    const int e = target_.CreateExclusive(p, m, f);
    memo = f;
    return e;
  }
  int SyncFile(platform::FileId f) override {
    const int e = target_.SyncFile(f);
    return f == memo && sync_error != 0 ? sync_error : e;
  }
  int LinkFile(std::string_view a, std::string_view b) override {
    return link_error != 0 ? link_error : target_.LinkFile(a, b);
  }
  int create_error = 0, sync_error = 0, link_error = 0;
  platform::FileId memo = platform::kNoFile;
  bool held_at_create = false;
};

std::string EmptyMemo(MemoKind kind) {
  const std::vector<std::uint8_t> bytes = EmptyMemoFile(kind);
  return {bytes.begin(), bytes.end()};
}

class MemoRebuild : public ::testing::Test {
 protected:
  MemoRebuild() {
    table_.fields = {{"NAME", 'C', 6}};
    table_.records = {testing::Record(table_, {"Ada"}), testing::Record(table_, {"Bob"}, '*')};
  }

  // Reads `path`, adds a field NOTE of `type` after the first and rebuilds.
  Outcome AddMemo(const std::string& path, char type = 'M', std::uint8_t width = 10) {
    TableStructure source;
    EXPECT_TRUE(ReadStructure(Host{}, path, source).ok()) << path;
    TableStructure target = source;
    FieldEntry note;
    note.Name = "NOTE";
    note.Type = type;
    note.Width = width;
    InsertFieldAfter(target, 1, note);
    std::string backup;
    return Rebuild(Host{}, path, source, PlanRebuild(source, target), {}, backup);
  }

  ScratchDirectory dir_;
  TestClock clock_;
  MemoFaults files_;
  testing::InstalledFiles installed_{files_};
  testing::TestTable table_;
};

// The memo file takes the table's name as the host spells it, with the
// extension's case.
TEST_F(MemoRebuild, ADbaseTableGainsItsMemoFile) {
  const struct {
    const char* file;  // on disk
    const char* path;  // as named
    const char* memo;
  } cases[] = {
      {"CUST.DBF", "CUST.DBF", "CUST.DBT"},
      {"cust.dbf", ".\\CUST.DBF", "cust.dbt"},
      {"Orders.Dbf", "orders.dbf", "Orders.dbt"},
      {"PLAIN", "plain", "PLAIN.DBT"},
  };
  for (const auto& c : cases) {
    ScratchDirectory own;
    WriteFileBytes(c.file, table_.Bytes());
    ASSERT_TRUE(AddMemo(c.path).ok()) << c.path;
    EXPECT_EQ(ReadFileBytes(c.memo), EmptyMemo(MemoKind::kDbt)) << c.path;
    EXPECT_EQ(static_cast<std::uint8_t>(ReadFileBytes(c.file)[0]), 0x83) << c.path;
    EXPECT_TRUE(files_.held_at_create);
    EXPECT_EQ(ListDirectory(".").size(), 3u) << c.path;  // the table, its memo file, the backup
  }
}

TEST_F(MemoRebuild, AFoxProTableGainsItsFlagAndMemoFile) {
  WriteFileBytes("T.DBF", testing::FixtureBytes("vfp_plain.dbf"));
  ASSERT_TRUE(AddMemo("T.DBF", 'M', 4).ok());
  const std::string rebuilt = ReadFileBytes("T.DBF");
  EXPECT_EQ(static_cast<std::uint8_t>(rebuilt[0]), 0x30);
  EXPECT_EQ(static_cast<std::uint8_t>(rebuilt[28]), 0x02);
  EXPECT_EQ(ReadFileBytes("T.FPT"), EmptyMemo(MemoKind::kFpt));
  // The new memo field, after CODE C(6), is a binary block number in every
  // record: 0, no memo (spaces would point far past the memo file's end).
  const std::size_t header_len = 456 + 32, record_len = 40 + 4;
  for (std::size_t n = 0; n < 4; ++n) {
    EXPECT_EQ(rebuilt.substr(header_len + n * record_len + 7, 4), std::string(4, '\0')) << "record " << n + 1;
  }
}

// A memo file of the table's name, in any spelling, is the table's own: it
// is neither replaced nor touched, and the rebuild goes on.
TEST_F(MemoRebuild, AnExistingMemoFileIsLeftAlone) {
  for (const char* existing : {"T.DBT", "t.dbt", "T.dbt"}) {
    ScratchDirectory own;
    WriteFileBytes("T.DBF", table_.Bytes());
    WriteFileBytes(existing, "the user's memo blocks");
    ASSERT_TRUE(AddMemo("T.DBF").ok()) << existing;
    EXPECT_EQ(ReadFileBytes(existing), "the user's memo blocks") << existing;
    EXPECT_EQ(ListDirectory(".").size(), 3u) << existing;
  }
}

// Every failure after the memo file was made removes it again, with the
// work file, and the table keeps its bytes; a refused plan makes nothing.
TEST_F(MemoRebuild, FailuresLeaveNoMemoFile) {
  const struct {
    const char* what;
    int create_error, sync_error, link_error;
    std::string message;
  } cases[] = {
      {"the memo file cannot be made", 5, 0, 0, "Error #5 while creating:.\\T.DBT"},
      {"the memo file cannot be written", 0, 5, 0, "Error #5 while writing:.\\T.DBT"},
      {"the swap fails", 0, 0, 5, "Error #5 while renaming:.\\T.DBF - table not changed."},
  };
  for (const auto& c : cases) {
    ScratchDirectory own;
    WriteFileBytes("T.DBF", table_.Bytes());
    files_.create_error = c.create_error;
    files_.sync_error = c.sync_error;
    files_.link_error = c.link_error;
    const Outcome outcome = AddMemo(".\\T.DBF");
    EXPECT_EQ(MessageOf(outcome, ".\\T.DBF"), c.message) << c.what;
    EXPECT_EQ(ListDirectory("."), std::vector<std::string>{"T.DBF"}) << c.what;
    EXPECT_EQ(ReadFileBytes("T.DBF"), table_.Bytes()) << c.what;
  }
  files_.create_error = files_.sync_error = files_.link_error = 0;

  // A Visual FoxPro table that gains a memo field and a varchar field while
  // varchar is not enabled is refused before anything is made.
  ScratchDirectory own;
  WriteFileBytes("T.DBF", testing::FixtureBytes("vfp_nulls.dbf"));
  TableStructure source;
  ASSERT_TRUE(ReadStructure(Host{}, "T.DBF", source).ok());
  TableStructure target = source;
  FieldEntry memo, varchar;
  memo.Name = "NOTE";
  memo.Type = 'M';
  memo.Width = 4;
  varchar.Name = "TEXT";
  varchar.Type = 'V';
  varchar.Width = 8;
  InsertFieldAfter(target, 1, memo);
  InsertFieldAfter(target, 1, varchar);
  std::string backup;
  const Outcome refused = Rebuild(Host{}, "T.DBF", source, PlanRebuild(source, target), {}, backup);
  EXPECT_EQ(MessageOf(refused, "T.DBF"), "Table format not supported - table not changed.");
  EXPECT_EQ(ListDirectory("."), std::vector<std::string>{"T.DBF"});
  EXPECT_EQ(ReadFileBytes("T.DBF"), testing::FixtureBytes("vfp_nulls.dbf"));
}

}  // namespace
}  // namespace korvalen::table
