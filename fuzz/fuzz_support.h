// What every fuzz harness shares: a check that ends the run with a message
// when an invariant fails, a fresh program state per input, and a file
// service that keeps the program inside its scratch directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_service.h"
#include "support/test_support.h"

namespace korvalen::fuzz {

// Writes what failed and where, then aborts: libFuzzer keeps the input as
// a crash, the seed replay fails.
[[noreturn]] void CheckFailed(const char* condition, const char* file, int line);

#define KORVALEN_FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::korvalen::fuzz::CheckFailed(#condition, __FILE__, __LINE__))

// Passes every call on to the host's file service, but refuses paths that
// lead out of the working directory (an absolute path, or one with a ".."
// name in it, with "\" read as "/"): an input naming a table by such a path
// must not reach files of the machine that runs the fuzzer. The refusal is
// the error of a missing directory on the way.
class ConfinedFiles final : public platform::FileServiceWrapper {
 public:
  ConfinedFiles() : FileServiceWrapper(platform::HostFiles()) {}

  int OpenExisting(std::string_view p, platform::FileId& f) override;
  int CreateNew(std::string_view p, platform::FileId& f) override;
  int CreateFresh(std::string_view p, unsigned m, platform::FileId& f) override;
  int CreateExclusive(std::string_view p, unsigned m, platform::FileId& f) override;
  int OpenText(std::string_view p, platform::FileId& f) override;
  int RenameFile(std::string_view a, std::string_view b) override;
  int LinkFile(std::string_view a, std::string_view b) override;
  int ReplaceFile(std::string_view a, std::string_view b) override;
  int DeleteFile(std::string_view p) override;
  int SyncDirectoryOf(std::string_view p) override;
  int ResolvePath(std::string_view p, std::string& h) override;
  bool Identify(std::string_view p, bool follow, platform::FileIdentity& id) override;
  bool PermissionBits(std::string_view p, unsigned& m) override;
  int FindFirst(std::string_view p, std::uint8_t m, platform::DirectoryEntry& e) override;
  // The record copy's runs go to the host service whole, so its buffered
  // path is the one exercised.
  std::size_t ReadPieces(platform::FileId f, std::int64_t base, std::span<platform::ReadPiece> pieces) override {
    return target_.ReadPieces(f, base, pieces);
  }
  void WritePieces(platform::FileId f, std::int64_t base, std::span<const platform::WritePiece> pieces) override {
    target_.WritePieces(f, base, pieces);
  }

  static bool LeavesWorkingDirectory(std::string_view path);

  // Refuses to open, as a file it may not use, any file whose bytes 4 to 7
  // (a table's record count) hold more than `limit`: a script may name
  // any file as its table, the script itself included, and a count of
  // a billion records would be copied as a billion records. Off (-1) by
  // default.
  void set_record_count_limit(std::int64_t limit) { record_count_limit_ = limit; }

 private:
  std::int64_t record_count_limit_ = -1;
};

// One input's run of the program, in batch mode: a fresh scratch
// directory as the working directory (on a memory file system where there
// is one, since every rebuild syncs its files), the process-wide records
// as a fresh process finds them, a console with no keys whose stop throws
// testing::ProgramStopped, a clock with a fixed date and a time that moves
// one hundredth per reading, and the confined file service. Everything is
// put back when it ends.
class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  testing::ConsoleHarness& console() { return console_; }
  ConfinedFiles& files() { return files_; }

 private:
  testing::ScratchDirectory scratch_;
  testing::ConsoleHarness console_;
  testing::TestClock clock_;
  ConfinedFiles files_;
};

// Back to the state of a fresh process: no temporary file registered (the
// engine keeps no other state of its own).
void ResetProgramState();

// The number rule, written independently of the program's parser: after
// leading spaces an optional sign, then decimal digits or "$" and
// hexadecimal digits, nothing else, the value within the signed 32-bit
// range. Empty when the text is no number.
std::optional<std::int32_t> ModelNumber(std::string_view text);

}  // namespace korvalen::fuzz
