#include "table/rebuild.h"

#include <memory>

#include "base/text.h"
#include "platform/cleanup.h"
#include "table/dbf_layout.h"
#include "table/header_writer.h"
#include "table/memo_file.h"
#include "table/record_copier.h"

namespace korvalen::table {

namespace {

constexpr int kBackupNameTries = 100;
constexpr unsigned kDefaultMode = 0644;
constexpr std::int64_t kProgressStep = 10;

Outcome Failure(Step step, int error) { return Outcome::Failed(step, platform::ReportedError(error)); }

// The files of one rebuild, and undoing them when it fails.
class WorkFiles {
 public:
  explicit WorkFiles(platform::FileService& files) : files_(files) {}
  ~WorkFiles() { Discard(); }
  WorkFiles(const WorkFiles&) = delete;
  WorkFiles& operator=(const WorkFiles&) = delete;

  platform::FileId source = platform::kNoFile;
  platform::FileId target = platform::kNoFile;
  bool created = false;  // the work file exists and is ours

  // Closes what is open and removes the work file: the table stays as it
  // was, under its own name.
  void Discard() {
    if (source != platform::kNoFile) files_.CloseFile(source);
    if (target != platform::kNoFile) files_.CloseFile(target);
    source = target = platform::kNoFile;
    if (created) files_.DeleteFile(kWorkFile);
    created = false;
    platform::ForgetTemporaryFile();
  }

  // The work file took the table's name: nothing is left to undo.
  void Keep() {
    created = false;
    platform::ForgetTemporaryFile();
  }

 private:
  platform::FileService& files_;
};

// Whether `table` is the work file itself: the entry KORVALEN.DBF in the
// working directory, or a link leading to it. Creating the work file would
// remove that very entry.
bool IsWorkFile(platform::FileService& files, std::string_view table) {
  platform::FileIdentity work;
  if (!files.Identify(kWorkFile, false, work)) return false;
  platform::FileIdentity named;
  if (files.Identify(table, false, named) && named == work) return true;
  return files.Identify(table, true, named) && named == work;
}

// The copy loop. Gives the target's first write failure, checked at every
// progress step so that a full disk ends the copy early, or 0.
int CopyRecords(platform::FileService& files, const WorkFiles& work, const TableStructure& source,
                const RebuildPlan& plan, const RebuildProgress& progress) {
  const std::int64_t count = plan.RecordCount;
  if (progress) progress(0, count, false);
  // The record buffer is large; it lives on the heap for the copy's length.
  const auto copier = std::make_unique<RecordCopier>(source, plan.Target);
  for (std::int64_t n = 1; n <= count; ++n) {
    copier->ReadRecord(files, work.source, n);
    copier->WriteRecord(files, work.target, n);
    if (n % kProgressStep == 0) {
      if (progress) progress(n, count, false);
      if (const int error = files.WriteError(work.target); error != platform::kErrorNone) return error;
    }
  }
  const int error = files.WriteError(work.target);
  if (progress) progress(count < 0 ? 0 : count, count, true);
  return error;
}

// The end marker, then the new table made durable and closed. Gives the
// first failure of any write, the flush or the close, or 0.
int FinishTarget(platform::FileService& files, WorkFiles& work) {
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

// The backup name from the clock: hundredths, seconds, "XX.dbf".
std::string BackupName(platform::Clock& clock) {
  const platform::TimeOfDayValue now = clock.TimeOfDay();
  return base::IntToStr(static_cast<std::uint16_t>(now.Hundredths)) +
         base::IntToStr(static_cast<std::uint16_t>(now.Second)) + "XX.dbf";
}

// Puts the work file in the table's place and keeps the old table in the
// working directory under a backup name. The table's name never goes
// missing: the old table first gets the backup name as a second link, then
// the new table takes its name in one step. Where the file system has no
// links, two renames, the first undone when the second fails. Gives 0, or
// the failure with the table left as it was.
int SwapIn(const Host& host, std::string_view path, std::string& backup) {
  platform::FileService& files = host.files;
  for (int attempt = 1; attempt <= kBackupNameTries; ++attempt) {
    if (attempt > 1) host.clock.Pause(1);  // a new hundredth, a new name
    backup = BackupName(host.clock);
    int error = files.LinkFile(path, backup);
    if (error == platform::kErrorFileExists) continue;
    if (error == platform::kErrorNotSupported) {
      error = files.RenameFile(path, backup);
      if (error == platform::kErrorFileExists) continue;
      if (error != platform::kErrorNone) return error;
      error = files.RenameFile(kWorkFile, path);
      if (error != platform::kErrorNone) files.RenameFile(backup, path);
      return error;
    }
    if (error != platform::kErrorNone) return error;
    error = files.ReplaceFile(kWorkFile, path);
    if (error != platform::kErrorNone) files.DeleteFile(backup);
    return error;
  }
  return platform::kErrorFileExists;
}

}  // namespace

Outcome Rebuild(const Host& host, std::string_view path, const TableStructure& source, const RebuildPlan& plan,
                const RebuildProgress& progress, std::string& backup) {
  backup.clear();
  platform::FileService& files = host.files;
  WorkFiles work(files);
  if (plan.Refusal != Step::kDone) return Outcome::Failed(plan.Refusal);
  if (IsWorkFile(files, path)) return Outcome::Failed(Step::kWorkFileName);

  unsigned mode = kDefaultMode;
  files.PermissionBits(path, mode);
  if (const int error = files.CreateFresh(kWorkFile, mode, work.target); error != platform::kErrorNone) {
    return Failure(Step::kCreating, error);
  }
  work.created = true;
  if (std::string host_path; files.ResolvePath(kWorkFile, host_path) == platform::kErrorNone) {
    platform::RegisterTemporaryFile(host_path);
  }

  WriteHeader(files, work.target, plan.Target, plan.RecordCount, host.clock.TodayDate());
  if (const int error = files.OpenExisting(path, work.source); error != platform::kErrorNone) {
    return Failure(Step::kOpening, error);
  }

  int error = CopyRecords(files, work, source, plan, progress);
  if (error == platform::kErrorNone) error = FinishTarget(files, work);
  if (error != platform::kErrorNone) return Failure(Step::kWriting, error);

  int swap_error = platform::kErrorNone;
  NewMemoFile memo(files, path, plan.Memo);
  {
    const platform::SignalsHeld held;
    // A memo file the table gains is made once the work file is complete,
    // with the signals held, so that no way out leaves it beside a table
    // that was not changed: a failure from here on removes it again.
    if (memo.Make(mode)) swap_error = SwapIn(host, path, backup);
    if (!memo.Failure().ok() || swap_error != platform::kErrorNone) {
      work.Discard();  // the work file goes while the signals still wait
      memo.Discard();
    } else {
      work.Keep();
      memo.Keep();
    }
  }
  if (!memo.Failure().ok()) return memo.Failure();
  if (swap_error != platform::kErrorNone) {
    backup.clear();
    return Failure(Step::kRenaming, swap_error);
  }
  files.SyncDirectoryOf(path);
  files.SyncDirectoryOf(backup);
  files.DeleteFile(kWorkFile);  // normally nothing is left to delete
  return Outcome::Done();
}

}  // namespace korvalen::table
