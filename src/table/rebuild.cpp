#include "table/rebuild.h"

#include <signal.h>

#include <cmath>
#include <string>
#include <string_view>

#include "platform/cleanup.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_service.h"
#include "shell/stop.h"
#include "shell/text.h"
#include "table/dbf_layout.h"
#include "table/header_writer.h"
#include "table/record_copier.h"
#include "table/table_structure.h"

namespace korvalen::table {

namespace {

// The new table is written under this name in the working directory, then
// takes the old table's place.
constexpr std::string_view kWorkFile = "KORVALEN.DBF";
constexpr int kBackupNameTries = 100;
constexpr unsigned kDefaultMode = 0644;
constexpr int kPercentColumn = 20;

void Say(std::string_view text) {
  platform::WriteText(text);
  platform::WriteLine();
}

std::string ErrorText(int error) {
  return "Error #" + shell::IntToStr(static_cast<std::uint16_t>(platform::ReportedError(error)));
}

// At column 20 of the current row: the value eight wide with two decimals,
// then "%".
void ShowPercent(double value) {
  platform::MoveCursor(kPercentColumn, platform::CursorRow());
  platform::WriteFixed(value, 8, 2);
  platform::WriteText("%");
}

// The copy asks for a new percentage every ten records, far more often
// than its two decimals change on a large table; formatting it each time
// would cost a good part of the copy. A value that shows the same digits as
// the one on the row already is not written again. Away from a rounding
// boundary the digits follow from the rounded hundredths alone; close to
// one the value is always written.
class PercentRow {
 public:
  void Show(double value) {
    const double hundredths = value * 100;
    const double whole = std::floor(hundredths);
    const double fraction = hundredths - whole;
    const bool clear_of_boundary = std::fabs(fraction - 0.5) > 1e-6;
    const double rounded = fraction < 0.5 ? whole : whole + 1;
    if (clear_of_boundary && known_ && rounded == shown_) return;
    ShowPercent(value);
    known_ = clear_of_boundary;
    shown_ = rounded;
  }

 private:
  bool known_ = false;
  double shown_ = 0;
};

// The files of one rebuild, and undoing them when it fails.
struct WorkFiles {
  platform::FileId source = platform::kNoFile;
  platform::FileId target = platform::kNoFile;
  bool created = false;  // the work file exists and is ours

  // Closes what is open and removes the work file: the table stays as it
  // was, under its own name.
  void Discard() {
    if (source != platform::kNoFile) platform::CloseFile(source);
    if (target != platform::kNoFile) platform::CloseFile(target);
    source = target = platform::kNoFile;
    if (created) platform::DeleteFile(kWorkFile);
    created = false;
    platform::ForgetTemporaryFile();
  }
};

// Undoes the rebuild and says why; in interactive mode the program stops.
void Fail(bool interactive, WorkFiles& work, std::string_view message) {
  work.Discard();
  Say(message);
  if (interactive) shell::StopProgram();
}

// Whether `table` is the work file itself: the entry KORVALEN.DBF in the
// working directory, or a link leading to it. Creating the work file would
// remove that very entry.
bool IsWorkFile(std::string_view table) {
  platform::FileService& files = platform::Files();
  platform::FileIdentity work;
  if (!files.Identify(kWorkFile, false, work)) return false;
  platform::FileIdentity named;
  if (files.Identify(table, false, named) && named == work) return true;
  return files.Identify(table, true, named) && named == work;
}

// The copy loop with its percentage. Gives the target's first write
// failure, checked at every percentage step so that a full disk ends the
// copy early, or 0.
int CopyRecords(bool interactive, const WorkFiles& work) {
  Say("Copying records...");
  if (interactive) platform::MoveCursor(5, 5);
  platform::WriteText("% Complete:");
  PercentRow percent;
  percent.Show(0);
  const std::int64_t count = SourceStructure.RecordCount;
  PrepareRecordCopy();
  for (std::int64_t n = 1; n <= count; ++n) {
    ReadPreparedRecord(work.source, n);
    WritePreparedRecord(work.target, n);
    if (n % 10 == 0) {
      percent.Show(static_cast<double>(n) / static_cast<double>(count) * 100);
      if (const int error = platform::Files().WriteError(work.target); error != platform::kErrorNone) {
        platform::WriteLine();
        return error;
      }
    }
  }
  ShowPercent(100);
  platform::WriteLine();
  return platform::Files().WriteError(work.target);
}

// The end marker, then the new table made durable and closed. Gives the
// first failure of any write, the flush or the close, or 0.
int FinishTarget(WorkFiles& work) {
  platform::FileService& files = platform::Files();
  const std::uint8_t end = kEndOfFile;
  files.SeekTo(work.target, files.FileLength(work.target));
  files.WriteBytes(work.target, &end, 1);
  const int synced = files.SyncFile(work.target);
  const int closed = files.CloseFile(work.target);
  work.target = platform::kNoFile;
  files.CloseFile(work.source);
  work.source = platform::kNoFile;
  return synced != platform::kErrorNone ? synced : closed;
}

// Holds back Ctrl-C, SIGTERM and SIGHUP while it lives. Their handler
// removes the work file; during the swap that could leave the table under
// its backup name alone (between the two renames where there are no hard
// links), so they wait until the swap is over, or undone.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal);
    ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
  }
  ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// The backup name from the clock: hundredths, seconds, "XX.dbf".
std::string BackupName() {
  const platform::TimeOfDayValue now = platform::TimeOfDay();
  return shell::IntToStr(static_cast<std::uint16_t>(now.Hundredths)) +
         shell::IntToStr(static_cast<std::uint16_t>(now.Second)) + "XX.dbf";
}

// Puts the work file in the table's place and keeps the old table in the
// working directory under a backup name. The table's name never goes
// missing: the old table first gets the backup name as a second link, then
// the new table takes its name in one step. Where the file system has no
// links, two renames, the first undone when the second fails. Gives 0, or
// the failure with the table left as it was.
int SwapIn(std::string& backup) {
  platform::FileService& files = platform::Files();
  for (int attempt = 1; attempt <= kBackupNameTries; ++attempt) {
    if (attempt > 1) platform::TheClock().Pause(1);  // a new hundredth, a new name
    backup = BackupName();
    int error = files.LinkFile(FileName, backup);
    if (error == platform::kErrorFileExists) continue;
    if (error == platform::kErrorNotSupported) {
      error = files.RenameFile(FileName, backup);
      if (error == platform::kErrorFileExists) continue;
      if (error != platform::kErrorNone) return error;
      error = files.RenameFile(kWorkFile, FileName);
      if (error != platform::kErrorNone) files.RenameFile(backup, FileName);
      return error;
    }
    if (error != platform::kErrorNone) return error;
    error = files.ReplaceFile(kWorkFile, FileName);
    if (error != platform::kErrorNone) files.DeleteFile(backup);
    return error;
  }
  return platform::kErrorFileExists;
}

}  // namespace

void RebuildTable(bool interactive, bool& ok) {
  ok = false;
  SpaceBuffer.fill(' ');
  if (interactive) {
    platform::ClearScreen();
    platform::WriteText("Ready to create new file?");
    const char answer = platform::ReadChar();
    if (answer != 'Y' && answer != 'y') shell::AbortByUser();
  }

  WorkFiles work;
  if (IsWorkFile(FileName)) {
    Fail(interactive, work, "Table has the work file's name KORVALEN.DBF - table not changed.");
    return;
  }

  platform::FileService& files = platform::Files();
  unsigned mode = kDefaultMode;
  files.PermissionBits(FileName, mode);
  if (const int error = files.CreateFresh(kWorkFile, mode, work.target); error != platform::kErrorNone) {
    Fail(interactive, work, ErrorText(error) + " while creating:" + std::string(kWorkFile));
    return;
  }
  work.created = true;
  if (std::string host; files.ResolvePath(kWorkFile, host) == platform::kErrorNone) {
    platform::RegisterTemporaryFile(host);
  }

  WriteHeader(work.target);
  if (const int error = platform::OpenExisting(FileName, work.source); error != platform::kErrorNone) {
    Fail(interactive, work, ErrorText(error) + " while opening:" + FileName);
    return;
  }

  int error = CopyRecords(interactive, work);
  if (error == platform::kErrorNone) error = FinishTarget(work);
  if (error != platform::kErrorNone) {
    Fail(interactive, work, ErrorText(error) + " while writing:" + std::string(kWorkFile));
    return;
  }

  std::string backup;
  int swap_error = platform::kErrorNone;
  {
    const SignalsHeld held;
    swap_error = SwapIn(backup);
    if (swap_error != platform::kErrorNone) {
      work.Discard();  // the work file goes while the signals still wait
    } else {
      platform::ForgetTemporaryFile();
    }
  }
  if (swap_error != platform::kErrorNone) {
    Fail(interactive, work, ErrorText(swap_error) + " while renaming:" + FileName + " - table not changed.");
    return;
  }
  files.SyncDirectoryOf(FileName);
  files.SyncDirectoryOf(backup);
  files.DeleteFile(kWorkFile);  // normally nothing is left to delete
  ok = true;
}

}  // namespace korvalen::table
