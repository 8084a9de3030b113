// A whole file system in memory behind the FileService contract, for
// tests: directories, regular files, hard links (one node under several
// names), symbolic links, permission bits with an owner and a group, and
// devices of their own under chosen directories.
//
// It answers every call as the host service does on Linux: the same path
// rules ("\" as "/", drive letters 3, empty or NUL 2, names looked up
// without regard to case one component at a time where they do not exist
// as written), the same DOS error numbers for the same situations, the same
// directory search order and attribute bytes. Reads and writes go straight
// to the node's bytes, so nothing is buffered; a write that would pass
// Options::max_file_size fails as a full disk does (5, kept with the file).
//
// The helpers below the FileService operations set a scene up and look at
// the result. They take host paths ("/" between names, each name exactly
// as stored), relative ones from the working directory, and are not held
// back by permission bits.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_service.h"

namespace korvalen::platform {

class MemoryFileService final : public FileService {
 public:
  struct Options {
    // Made, with its parents, when the service starts; relative paths
    // start here.
    std::string working_directory = "/mem";
    // Whom the service acts for: the owner given to new files, and whose
    // permission bits count. 0 is the superuser, who may read and write
    // anything.
    unsigned uid = 1000;
    unsigned gid = 1000;
    // Taken away from the bits of what CreateNew and the helpers make.
    unsigned umask = 022;
    // False: the main device has no hard links (LinkFile gives 50).
    bool hard_links = true;
    // More files open at once give 4; 0 for no limit.
    int max_open_files = 0;
    // A file cannot grow past this many bytes; a write beyond it stores
    // what fits and fails as on a full disk.
    std::int64_t max_file_size = std::int64_t{64} << 20;
  };

  MemoryFileService();
  explicit MemoryFileService(Options options);
  ~MemoryFileService() override;
  MemoryFileService(const MemoryFileService&) = delete;
  MemoryFileService& operator=(const MemoryFileService&) = delete;

  int OpenExisting(std::string_view path, FileId& file) override;
  int CreateNew(std::string_view path, FileId& file) override;
  int CreateFresh(std::string_view path, unsigned mode, FileId& file) override;
  int CreateExclusive(std::string_view path, unsigned mode, FileId& file) override;
  int OpenText(std::string_view path, FileId& file) override;
  void SeekTo(FileId file, std::int64_t offset) override;
  std::size_t ReadBytes(FileId file, void* buffer, std::size_t count) override;
  std::size_t WriteBytes(FileId file, const void* buffer, std::size_t count) override;
  std::int64_t FileLength(FileId file) override;
  int WriteError(FileId file) override;
  int SyncFile(FileId file) override;
  int CloseFile(FileId file) override;
  int RenameFile(std::string_view old_path, std::string_view new_path) override;
  int LinkFile(std::string_view existing, std::string_view new_path) override;
  int ReplaceFile(std::string_view old_path, std::string_view new_path) override;
  int DeleteFile(std::string_view path) override;
  int SyncDirectoryOf(std::string_view path) override;
  int ResolvePath(std::string_view path, std::string& host_path) override;
  bool Identify(std::string_view path, bool follow, FileIdentity& identity) override;
  bool PermissionBits(std::string_view path, unsigned& mode) override;
  bool StatusOf(FileId file, FileStatus& status) override;
  int RealPath(std::string_view path, std::string& real) override;
  int LockWorkingDirectory() override;
  void UnlockWorkingDirectory() override;
  int CreateWorkFile(std::string_view name, const FileStatus* like, FileId& file) override;
  bool IdentifyEntry(std::string_view name, FileIdentity& identity) override;
  int DeleteEntry(std::string_view name) override;
  int MoveEntry(std::string_view name, std::string_view path, bool replace) override;
  int FindFirst(std::string_view pattern, std::uint8_t mask, DirectoryEntry& entry) override;
  int FindNext(DirectoryEntry& entry) override;

  // Makes the directory and any missing parents (bits 0777 less the
  // umask); true when `path` is a directory afterwards.
  bool MakeDirectory(std::string_view path);
  // Makes a new directory (its parents as MakeDirectory) that, with all
  // made below it later, lies on a device of its own: renames and links
  // between it and the rest give 17. False when `path` exists already.
  bool MountDevice(std::string_view path, bool hard_links = true);
  // A symbolic link at `path` leading to `target` (taken from the link's
  // directory when relative); false when `path` exists.
  bool MakeLink(std::string_view path, std::string_view target);
  // Makes the file (bits 0666 less the umask) or overwrites its bytes,
  // following links; false when its directory is missing or it names a
  // directory.
  bool WriteFile(std::string_view path, std::string_view bytes);
  // The bytes of the file `path` leads to; nullopt when there is none.
  std::optional<std::string> ReadFile(std::string_view path) const;
  // The names in a directory other than "." and "..", in byte order.
  std::vector<std::string> Names(std::string_view dir) const;
  // Whether there is an entry of that name (a link counts, even dangling).
  bool Exists(std::string_view path) const;
  // Permission bits and owner of what `path` leads to.
  bool SetMode(std::string_view path, unsigned mode);
  bool SetOwner(std::string_view path, unsigned uid, unsigned gid);
  // How many files are open.
  int OpenCount() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace korvalen::platform
