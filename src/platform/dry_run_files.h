// The file service of a dry run (--list, --check): every read goes through
// to the service beneath, nothing is ever written, created, renamed or
// removed. And the questions a dry run asks the host about a rebuild it
// does not make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/file_service.h"

namespace korvalen::platform {

class DryRunFiles final : public FileServiceWrapper {
 public:
  // A table is opened for reading only; a FIFO, socket or device named as
  // one gives error 5 without being opened. With `like_a_rebuild`, an open of
  // a table that a rebuild could not open for writing fails as that open
  // would (the table's write permission, a read-only file system), so a
  // check reports what the run would meet; otherwise (--list) a table that
  // may only be read is read.
  DryRunFiles(FileService& target, bool like_a_rebuild) : FileServiceWrapper(target), like_a_rebuild_(like_a_rebuild) {}

  int OpenExisting(std::string_view path, FileId& file) override;

  // Refused with error 5, changing nothing; each refusal is counted.
  int CreateNew(std::string_view path, FileId& file) override;
  int CreateFresh(std::string_view path, unsigned mode, FileId& file) override;
  std::size_t WriteBytes(FileId file, const void* buffer, std::size_t count) override;
  void WritePieces(FileId file, std::int64_t base, std::span<const WritePiece> pieces) override;
  int SyncFile(FileId file) override;
  int RenameFile(std::string_view old_path, std::string_view new_path) override;
  int LinkFile(std::string_view existing, std::string_view new_path) override;
  int ReplaceFile(std::string_view old_path, std::string_view new_path) override;
  int DeleteFile(std::string_view path) override;
  int SyncDirectoryOf(std::string_view path) override;
  int CreateExclusive(std::string_view path, unsigned mode, FileId& file) override;
  int CreateWorkFile(std::string_view name, const FileStatus* like, FileId& file) override;
  int DeleteEntry(std::string_view name) override;
  int MoveEntry(std::string_view name, std::string_view path, bool replace) override;
  int Reserve(FileId file, std::int64_t size) override;

  // The record copy's runs of reads go to the service beneath whole.
  std::size_t ReadPieces(FileId file, std::int64_t base, std::span<ReadPiece> pieces) override {
    return target_.ReadPieces(file, base, pieces);
  }

  // How many writes were asked for and refused.
  int refused() const { return refused_; }

 private:
  int Refuse(FileId* file = nullptr);

  bool like_a_rebuild_;
  int refused_ = 0;
};

// A dry run's file service over the one installed, installed in its place
// for as long as this object lives.
class InstalledDryRun {
 public:
  explicit InstalledDryRun(bool like_a_rebuild)
      : previous_(&Files() == &HostFiles() ? nullptr : &Files()), files_(Files(), like_a_rebuild) {
    InstallFiles(&files_);
  }
  ~InstalledDryRun() { InstallFiles(previous_); }
  InstalledDryRun(const InstalledDryRun&) = delete;
  InstalledDryRun& operator=(const InstalledDryRun&) = delete;
  DryRunFiles& files() { return files_; }

 private:
  FileService* previous_;
  DryRunFiles files_;
};

// Whether this process may add and remove names in the directory that
// holds the DOS path `path` (which need not exist): 0, or the DOS error a
// new name there would meet, its errno kept as the LastSystemError.
int DirectoryWriteError(std::string_view path);

}  // namespace korvalen::platform
