// The file service on a POSIX host.
//
// Paths: "\" becomes "/"; a drive letter means nothing here (error 3); a
// name that does not exist as written is looked up without regard to case,
// one component at a time. Errors: errno mapped to the DOS numbers in one
// place. Buffering: every open file has one read buffer and one write
// buffer, so the record copy's many small positioned reads and writes cost
// a system call per buffer, not per field.

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "platform/file_service.h"

namespace korvalen::platform {

int ReportedError(int error) {
  switch (error) {
    case kErrorNone:
    case kErrorFileNotFound:
    case kErrorPathNotFound:
    case kErrorTooManyOpenFiles:
    case kErrorAccessDenied:
      return error;
    default:
      return kErrorAccessDenied;
  }
}

namespace {

constexpr std::size_t kBufferSize = 256 * 1024;

std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The DOS number for errno `err` from an operation on `path`.
int DosError(int err, const std::string& path) {
  switch (err) {
    case 0:
      return kErrorNone;
    case ENOENT:
      return IsDirectory(ParentOf(path)) ? kErrorFileNotFound : kErrorPathNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kErrorPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case EEXIST:
    case ENOTEMPTY:
      return kErrorFileExists;
    case EXDEV:
      return kErrorNotSameDevice;
    default:
      return kErrorAccessDenied;  // EACCES, EPERM, EISDIR, EROFS, ENOSPC, EFBIG, ...
  }
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The DOS number for errno `err` from a rename or link of `from` to `to`:
// a missing name is the source's when the source is not there.
int MoveError(int err, const std::string& from, const std::string& to) {
  if (err == ENOENT && !Exists(from)) return DosError(err, from);
  return DosError(err, to);
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

std::vector<std::string> DirectoryNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
  ::closedir(d);
  // "." and ".." first, then byte order, so that every listing is stable.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const int ra = a == "." ? 0 : a == ".." ? 1 : 2;
    const int rb = b == "." ? 0 : b == ".." ? 1 : 2;
    return ra != rb ? ra < rb : a < b;
  });
  return names;
}

// `component` within `dir`: as written when it exists so, otherwise the
// first name in byte order that matches it without regard to case, or as
// written when none does.
std::string LookUp(const std::string& dir, const std::string& component) {
  const std::string joined = dir.empty() ? component : dir == "/" ? "/" + component : dir + "/" + component;
  if (component == "." || component == ".." || Exists(joined)) return joined;
  for (const std::string& name : DirectoryNames(dir.empty() ? "." : dir)) {
    if (SameIgnoringCase(name, component)) return dir.empty() ? name : dir == "/" ? "/" + name : dir + "/" + name;
  }
  return joined;
}

// pread until `count` bytes are read or the file ends; gives the count read.
std::size_t ReadAt(int fd, std::uint8_t* out, std::size_t count, std::int64_t at) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, out + done, count - done, at + static_cast<std::int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// pwrite until all `count` bytes are written; gives the count written and
// sets `err` when it stops short (a write that moves nothing is a full disk).
std::size_t WriteAt(int fd, const std::uint8_t* in, std::size_t count, std::int64_t at, int& err) {
  std::size_t done = 0;
  err = 0;
  while (done < count) {
    const ssize_t n = ::pwrite(fd, in + done, count - done, at + static_cast<std::int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

struct OpenFile {
  int fd = -1;
  bool writable = false;
  // A file opened for reading that cannot be read at a position, such as
  // a pipe: its bytes come in order, and `stream_next` is the position of
  // the next one.
  bool stream = false;
  std::int64_t stream_next = 0;
  std::string host_path;
  std::int64_t position = 0;
  std::int64_t length = 0;       // buffered writes included
  std::int64_t disk_length = 0;  // what the file holds on disk
  int error = kErrorNone;        // the first failure of a write or flush

  std::vector<std::uint8_t> read_buffer;
  std::int64_t read_start = 0;
  std::size_t read_count = 0;

  std::vector<std::uint8_t> write_buffer;
  std::int64_t write_start = 0;
  std::size_t write_count = 0;
};

// Reads `count` bytes at `at` of `f`, or fewer at its end. A stream gives
// only the bytes from its next position on, in order, so a read that goes
// back transfers nothing.
std::size_t FetchAt(OpenFile& f, std::uint8_t* out, std::size_t count, std::int64_t at) {
  if (!f.stream) return ReadAt(f.fd, out, count, at);
  if (at != f.stream_next) return 0;
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(f.fd, out + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  f.stream_next += static_cast<std::int64_t>(done);
  return done;
}

class PosixFileService final : public FileService {
 public:
  int ResolvePath(std::string_view path, std::string& host_path) override;
  int OpenExisting(std::string_view path, FileId& file) override {
    return Open(path, O_RDWR, 0, true, file);
  }
  int CreateNew(std::string_view path, FileId& file) override {
    return Open(path, O_RDWR | O_CREAT | O_TRUNC, 0666, true, file);
  }
  int CreateFresh(std::string_view path, unsigned mode, FileId& file) override;
  int OpenText(std::string_view path, FileId& file) override { return Open(path, O_RDONLY, 0, false, file); }

  void SeekTo(FileId file, std::int64_t offset) override {
    if (OpenFile* f = Get(file)) f->position = offset;
  }
  std::size_t ReadBytes(FileId file, void* buffer, std::size_t count) override;
  std::size_t WriteBytes(FileId file, const void* buffer, std::size_t count) override;
  std::size_t ReadPieces(FileId file, std::int64_t base, std::span<ReadPiece> pieces) override;
  void WritePieces(FileId file, std::int64_t base, std::span<const WritePiece> pieces) override;
  std::int64_t FileLength(FileId file) override {
    const OpenFile* f = Get(file);
    return f ? f->length : 0;
  }
  int WriteError(FileId file) override {
    const OpenFile* f = Get(file);
    return f ? f->error : kErrorNone;
  }
  int SyncFile(FileId file) override;
  int CloseFile(FileId file) override;

  int RenameFile(std::string_view old_path, std::string_view new_path) override;
  int LinkFile(std::string_view existing, std::string_view new_path) override;
  int ReplaceFile(std::string_view old_path, std::string_view new_path) override;
  int DeleteFile(std::string_view path) override;
  int SyncDirectoryOf(std::string_view path) override;
  bool Identify(std::string_view path, bool follow, FileIdentity& identity) override;
  bool PermissionBits(std::string_view path, unsigned& mode) override;
  int FindFirst(std::string_view pattern, std::uint8_t mask, DirectoryEntry& entry) override;
  int FindNext(DirectoryEntry& entry) override;

 private:
  int Open(std::string_view path, int flags, mode_t mode, bool writable, FileId& file);
  FileId Adopt(int fd, bool writable, std::string host_path);
  OpenFile* Get(FileId file) {
    const auto it = files_.find(file);
    return it == files_.end() ? nullptr : it->second.get();
  }
  void FlushWrites(OpenFile& f);
  void Fail(OpenFile& f, int err) {
    if (f.error == kErrorNone) f.error = ReportedError(DosError(err, f.host_path));
  }

  std::map<FileId, std::unique_ptr<OpenFile>> files_;
  FileId next_id_ = 0;
  std::vector<DirectoryEntry> found_;
  std::size_t next_found_ = 0;
};

int PosixFileService::ResolvePath(std::string_view path, std::string& host_path) {
  host_path.clear();
  if (path.empty() || path.find('\0') != std::string_view::npos) return kErrorFileNotFound;
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return kErrorPathNotFound;
  }
  std::string written(path);
  std::replace(written.begin(), written.end(), '\\', '/');
  if (Exists(written)) {
    host_path = written;
    return kErrorNone;
  }
  std::string resolved = written.front() == '/' ? "/" : "";
  std::size_t start = 0;
  while (start <= written.size()) {
    std::size_t end = written.find('/', start);
    if (end == std::string::npos) end = written.size();
    const std::string component = written.substr(start, end - start);
    if (!component.empty()) resolved = LookUp(resolved, component);
    start = end + 1;
  }
  if (!written.empty() && written.back() == '/' && resolved.back() != '/') resolved.push_back('/');
  host_path = resolved.empty() ? written : resolved;
  return kErrorNone;
}

FileId PosixFileService::Adopt(int fd, bool writable, std::string host_path) {
  auto f = std::make_unique<OpenFile>();
  f->fd = fd;
  f->writable = writable;
  f->stream = !writable && ::lseek(fd, 0, SEEK_CUR) < 0 && errno == ESPIPE;
  f->host_path = std::move(host_path);
  struct stat st {};
  if (::fstat(fd, &st) == 0) f->length = f->disk_length = st.st_size;
  // Numbers are never given twice, so that a closed file's number can
  // never reach a file opened after it.
  const FileId id = next_id_++;
  files_.emplace(id, std::move(f));
  return id;
}

int PosixFileService::Open(std::string_view path, int flags, mode_t mode, bool writable, FileId& file) {
  file = kNoFile;
  std::string host;
  if (const int e = ResolvePath(path, host); e != kErrorNone) return e;
  int fd;
  do {
    fd = ::open(host.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return ReportedError(DosError(errno, host));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return kErrorAccessDenied;
  }
  file = Adopt(fd, writable, std::move(host));
  return kErrorNone;
}

int PosixFileService::CreateFresh(std::string_view path, unsigned mode, FileId& file) {
  file = kNoFile;
  std::string host;
  if (const int e = ResolvePath(path, host); e != kErrorNone) return e;
  if (::unlink(host.c_str()) != 0 && errno != ENOENT) return ReportedError(DosError(errno, host));
  const int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
  if (fd < 0) return ReportedError(DosError(errno, host));
  ::fchmod(fd, mode & 0777);  // the umask must not narrow the table's own bits
  file = Adopt(fd, true, std::move(host));
  return kErrorNone;
}

std::size_t PosixFileService::ReadBytes(FileId file, void* buffer, std::size_t count) {
  OpenFile* f = Get(file);
  if (f == nullptr || count == 0 || f->position < 0) return 0;
  const std::int64_t start = f->position;
  const std::int64_t end = start + static_cast<std::int64_t>(count);
  auto* out = static_cast<std::uint8_t*>(buffer);
  const std::int64_t cached_end = f->read_start + static_cast<std::int64_t>(f->read_count);
  if (!(f->read_count > 0 && start >= f->read_start && end <= cached_end)) {
    // The bytes come from the disk: a large read straight into the
    // destination, a small one through the read buffer.
    const bool direct = count >= kBufferSize;
    const std::int64_t fetch_end = direct ? end : start + static_cast<std::int64_t>(kBufferSize);
    // The disk must first hold every buffered write the fetch covers, and
    // everything up to its end, so that a gap left by a buffered write past
    // the end of the file reads as zeros.
    const std::int64_t buffered_end = f->write_start + static_cast<std::int64_t>(f->write_count);
    if (f->write_count > 0 &&
        ((f->write_start < fetch_end && buffered_end > start) || fetch_end > f->disk_length)) {
      FlushWrites(*f);
    }
    if (direct) {
      const std::size_t done = FetchAt(*f, out, count, start);
      f->position += static_cast<std::int64_t>(done);
      return done;
    }
    f->read_buffer.resize(kBufferSize);
    f->read_start = start;
    f->read_count = FetchAt(*f, f->read_buffer.data(), kBufferSize, start);
  }
  const std::size_t offset = static_cast<std::size_t>(start - f->read_start);
  const std::size_t available = f->read_count > offset ? f->read_count - offset : 0;
  const std::size_t n = std::min(count, available);
  if (n > 0) std::memcpy(out, f->read_buffer.data() + offset, n);
  f->position += static_cast<std::int64_t>(n);
  return n;
}

std::size_t PosixFileService::WriteBytes(FileId file, const void* buffer, std::size_t count) {
  OpenFile* f = Get(file);
  if (f == nullptr || count == 0 || !f->writable || f->position < 0) return 0;
  const std::int64_t start = f->position;
  const std::int64_t end = start + static_cast<std::int64_t>(count);
  // Cached bytes that this write covers are stale from now on.
  if (f->read_count > 0 && start < f->read_start + static_cast<std::int64_t>(f->read_count) &&
      end > f->read_start) {
    f->read_count = 0;
  }
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  const std::int64_t buffered_end = f->write_start + static_cast<std::int64_t>(f->write_count);
  const bool fits = f->write_count > 0 && start >= f->write_start && start <= buffered_end &&
                    end <= f->write_start + static_cast<std::int64_t>(kBufferSize);
  if (!fits) {
    FlushWrites(*f);
    if (count >= kBufferSize) {
      int err = 0;
      const std::size_t done = WriteAt(f->fd, in, count, start, err);
      if (err != 0) Fail(*f, err);
      f->position = end;
      f->disk_length = std::max(f->disk_length, start + static_cast<std::int64_t>(done));
      f->length = std::max(f->length, f->disk_length);
      return count;
    }
    f->write_buffer.resize(kBufferSize);
    f->write_start = start;
    f->write_count = 0;
  }
  const std::size_t at = static_cast<std::size_t>(start - f->write_start);
  std::memcpy(f->write_buffer.data() + at, in, count);
  f->write_count = std::max(f->write_count, at + count);
  f->position = end;
  f->length = std::max(f->length, end);
  return count;
}

// Copies `n` bytes. The record copy moves one short field at a time, and
// a call to memcpy costs more than the copy itself for most of them; up to
// 32 bytes are moved here as two overlapping loads and stores of a fixed
// size (the compiler turns the fixed-size memcpy calls into single moves).
inline void CopyBytes(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
  if (n > 32) {
    std::memcpy(to, from, n);
  } else if (n >= 16) {
    std::uint8_t head[16], tail[16];
    std::memcpy(head, from, 16);
    std::memcpy(tail, from + n - 16, 16);
    std::memcpy(to, head, 16);
    std::memcpy(to + n - 16, tail, 16);
  } else if (n >= 8) {
    std::uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else if (n > 0) {
    const std::uint8_t first = from[0], middle = from[n / 2], last = from[n - 1];
    to[0] = first;
    to[n / 2] = middle;
    to[n - 1] = last;
  }
}

// The record copy's path: most pieces fall wholly inside the file's
// current buffer. Each run of such pieces is served from the buffer by a
// tight loop over locals; the first piece that does not fit takes the
// general path, and the next run starts after it.
std::size_t PosixFileService::ReadPieces(FileId file, std::int64_t base, std::span<ReadPiece> pieces) {
  OpenFile* f = Get(file);
  std::size_t total = 0;
  if (f == nullptr) {
    for (ReadPiece& piece : pieces) piece.done = 0;
    return total;
  }
  std::size_t i = 0;
  while (i < pieces.size()) {
    // A read must see buffered writes; the general path sees to that.
    if (f->write_count == 0 && f->read_count > 0) {
      const std::uint8_t* buffer = f->read_buffer.data();
      const std::int64_t from = base - f->read_start;  // a piece's offset + from: its place in the buffer
      const std::uint64_t cached = f->read_count;
      const std::size_t first = i;
      for (; i < pieces.size(); ++i) {
        ReadPiece& piece = pieces[i];
        const std::int64_t at = from + piece.offset;
        if (at < 0 || static_cast<std::uint64_t>(at) + piece.count > cached) break;
        CopyBytes(piece.data, buffer + at, piece.count);
        piece.done = piece.count;
        total += piece.count;
      }
      if (i > first) f->position = base + pieces[i - 1].offset + static_cast<std::int64_t>(pieces[i - 1].count);
      if (i == pieces.size()) break;
    }
    ReadPiece& piece = pieces[i++];
    f->position = base + piece.offset;
    piece.done = ReadBytes(file, piece.data, piece.count);
    total += piece.done;
  }
  return total;
}

void PosixFileService::WritePieces(FileId file, std::int64_t base, std::span<const WritePiece> pieces) {
  OpenFile* f = Get(file);
  if (f == nullptr) return;
  std::size_t i = 0;
  while (i < pieces.size()) {
    // Writes over cached read bytes take the general path, which drops them.
    if (f->write_count > 0 && f->read_count == 0) {
      std::uint8_t* buffer = f->write_buffer.data();
      const std::int64_t from = base - f->write_start;  // a piece's offset + from: its place in the buffer
      std::uint64_t buffered = f->write_count;
      const std::size_t first = i;
      for (; i < pieces.size(); ++i) {
        const WritePiece& piece = pieces[i];
        const std::int64_t at = from + piece.offset;
        // Inside the buffer, and leaving no gap after what it holds.
        if (at < 0 || static_cast<std::uint64_t>(at) > buffered || static_cast<std::uint64_t>(at) + piece.count > kBufferSize) {
          break;
        }
        CopyBytes(buffer + at, piece.data, piece.count);
        buffered = std::max<std::uint64_t>(buffered, static_cast<std::uint64_t>(at) + piece.count);
      }
      if (i > first) {
        f->write_count = static_cast<std::size_t>(buffered);
        f->position = base + pieces[i - 1].offset + static_cast<std::int64_t>(pieces[i - 1].count);
        f->length = std::max(f->length, f->write_start + static_cast<std::int64_t>(buffered));
      }
      if (i == pieces.size()) break;
    }
    const WritePiece& piece = pieces[i++];
    f->position = base + piece.offset;
    WriteBytes(file, piece.data, piece.count);
  }
}

void PosixFileService::FlushWrites(OpenFile& f) {
  if (f.write_count == 0) return;
  int err = 0;
  const std::size_t done = WriteAt(f.fd, f.write_buffer.data(), f.write_count, f.write_start, err);
  if (err != 0) Fail(f, err);
  f.disk_length = std::max(f.disk_length, f.write_start + static_cast<std::int64_t>(done));
  // Start writing these bytes to the disk now, without waiting: a large
  // file then reaches the disk while it is still being written, and the
  // final fsync has little left to do. A hint only; its result is ignored.
  if (done > 0) ::sync_file_range(f.fd, f.write_start, static_cast<off_t>(done), SYNC_FILE_RANGE_WRITE);
  f.write_count = 0;
}

int PosixFileService::SyncFile(FileId file) {
  OpenFile* f = Get(file);
  if (f == nullptr) return kErrorNone;
  FlushWrites(*f);
  if (f->writable && ::fsync(f->fd) != 0) Fail(*f, errno);
  return f->error;
}

int PosixFileService::CloseFile(FileId file) {
  OpenFile* f = Get(file);
  if (f == nullptr) return kErrorNone;
  FlushWrites(*f);
  if (::close(f->fd) != 0 && errno != EINTR) Fail(*f, errno);
  const int error = f->error;
  files_.erase(file);
  return error;
}

int PosixFileService::RenameFile(std::string_view old_path, std::string_view new_path) {
  std::string from, to;
  if (const int e = ResolvePath(old_path, from); e != kErrorNone) return e;
  if (const int e = ResolvePath(new_path, to); e != kErrorNone) return e;
  if (Exists(to)) return kErrorFileExists;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return kErrorNone;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return MoveError(errno, from, to);
  // The file system cannot rename without replacing: a second name, then
  // the first one removed, never replaces either.
  if (::link(from.c_str(), to.c_str()) != 0) return MoveError(errno, from, to);
  if (::unlink(from.c_str()) != 0) {
    const int err = errno;
    ::unlink(to.c_str());
    return DosError(err, from);
  }
  return kErrorNone;
}

int PosixFileService::LinkFile(std::string_view existing, std::string_view new_path) {
  std::string from, to;
  if (const int e = ResolvePath(existing, from); e != kErrorNone) return e;
  if (const int e = ResolvePath(new_path, to); e != kErrorNone) return e;
  if (Exists(to)) return kErrorFileExists;
  if (::link(from.c_str(), to.c_str()) == 0) return kErrorNone;
  if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK) return kErrorNotSupported;
  return MoveError(errno, from, to);
}

int PosixFileService::ReplaceFile(std::string_view old_path, std::string_view new_path) {
  std::string from, to;
  if (const int e = ResolvePath(old_path, from); e != kErrorNone) return e;
  if (const int e = ResolvePath(new_path, to); e != kErrorNone) return e;
  if (::rename(from.c_str(), to.c_str()) == 0) return kErrorNone;
  return MoveError(errno, from, to);
}

int PosixFileService::DeleteFile(std::string_view path) {
  std::string host;
  if (const int e = ResolvePath(path, host); e != kErrorNone) return e;
  if (::unlink(host.c_str()) == 0) return kErrorNone;
  return ReportedError(DosError(errno, host));
}

int PosixFileService::SyncDirectoryOf(std::string_view path) {
  std::string host;
  if (const int e = ResolvePath(path, host); e != kErrorNone) return e;
  const std::string dir = ParentOf(host);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ReportedError(DosError(errno, dir));
  const int result = ::fsync(fd) == 0 ? kErrorNone : ReportedError(DosError(errno, dir));
  ::close(fd);
  return result;
}

bool PosixFileService::Identify(std::string_view path, bool follow, FileIdentity& identity) {
  std::string host;
  if (ResolvePath(path, host) != kErrorNone) return false;
  struct stat st {};
  if ((follow ? ::stat(host.c_str(), &st) : ::lstat(host.c_str(), &st)) != 0) return false;
  identity.Device = static_cast<std::uint64_t>(st.st_dev);
  identity.Inode = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

bool PosixFileService::PermissionBits(std::string_view path, unsigned& mode) {
  std::string host;
  if (ResolvePath(path, host) != kErrorNone) return false;
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) return false;
  mode = static_cast<unsigned>(st.st_mode) & 07777u;
  return true;
}

// The attribute byte of a directory entry: 16 for a directory, 2 for a
// name starting with "." (other than "." and ".."), 1 when the file may not
// be written. The superuser may write anything, so for the superuser the
// owner's write bit decides, as a DOS read-only flag would.
std::uint8_t AttributesOf(const std::string& host, const std::string& name) {
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0 && ::lstat(host.c_str(), &st) != 0) return 0;
  std::uint8_t attr = 0;
  if (S_ISDIR(st.st_mode)) attr |= kAttrDirectory;
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") attr |= kAttrHidden;
  const bool read_only =
      ::geteuid() == 0 ? (st.st_mode & S_IWUSR) == 0 : ::access(host.c_str(), W_OK) != 0;
  if (read_only) attr |= kAttrReadOnly;
  return attr;
}

bool MatchesMask(const std::string& name, const std::string& mask) {
  if (mask == "*.*" || mask == "*") return true;
  return ::fnmatch(mask.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
}

int PosixFileService::FindFirst(std::string_view pattern, std::uint8_t mask, DirectoryEntry& entry) {
  found_.clear();
  next_found_ = 0;
  std::string written(pattern);
  std::replace(written.begin(), written.end(), '\\', '/');
  const std::size_t slash = written.find_last_of('/');
  const std::string dir_part = slash == std::string::npos ? "." : written.substr(0, slash == 0 ? 1 : slash);
  const std::string name_mask = slash == std::string::npos ? written : written.substr(slash + 1);
  std::string dir;
  if (ResolvePath(dir_part, dir) == kErrorNone && IsDirectory(dir)) {
    // Hidden, system and directory entries come only when the mask asks.
    const std::uint8_t special = kAttrHidden | kAttrSystem | kAttrDirectory;
    for (const std::string& name : DirectoryNames(dir)) {
      if (!MatchesMask(name, name_mask)) continue;
      const std::uint8_t attr = AttributesOf(dir == "/" ? "/" + name : dir + "/" + name, name);
      if ((attr & special & ~mask) != 0) continue;
      found_.push_back({name, attr});
    }
  }
  return FindNext(entry);
}

int PosixFileService::FindNext(DirectoryEntry& entry) {
  if (next_found_ >= found_.size()) return kErrorNoMoreFiles;
  entry = found_[next_found_++];
  return kErrorNone;
}

FileService*& Installed() {
  static FileService* files = nullptr;
  return files;
}

}  // namespace

FileService& HostFiles() {
  static PosixFileService files;
  return files;
}

FileService& Files() { return Installed() ? *Installed() : HostFiles(); }
void InstallFiles(FileService* files) { Installed() = files; }

int OpenExisting(std::string_view path, FileId& file) { return Files().OpenExisting(path, file); }
int CreateNew(std::string_view path, FileId& file) { return Files().CreateNew(path, file); }
int OpenText(std::string_view path, FileId& file) { return Files().OpenText(path, file); }
void SeekTo(FileId file, std::int64_t offset) { Files().SeekTo(file, offset); }
std::size_t ReadBytes(FileId file, void* buffer, std::size_t count) { return Files().ReadBytes(file, buffer, count); }
std::size_t WriteBytes(FileId file, const void* buffer, std::size_t count) {
  return Files().WriteBytes(file, buffer, count);
}
std::int64_t FileLength(FileId file) { return Files().FileLength(file); }
int CloseFile(FileId file) { return Files().CloseFile(file); }
int RenameFile(std::string_view old_path, std::string_view new_path) { return Files().RenameFile(old_path, new_path); }
int DeleteFile(std::string_view path) { return Files().DeleteFile(path); }
int FindFirst(std::string_view pattern, std::uint8_t mask, DirectoryEntry& entry) {
  return Files().FindFirst(pattern, mask, entry);
}
int FindNext(DirectoryEntry& entry) { return Files().FindNext(entry); }

}  // namespace korvalen::platform
