// How the program's DOS paths meet this host's names, and how the host's
// errors become DOS error numbers.
//
// Paths: "\" becomes "/"; a drive letter means nothing here (error 3); a
// name that does not exist as written is looked up without regard to case,
// one component at a time, so `.\CUST.DBF` opens `./cust.dbf`.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvalen::platform {

// The host path that `path` leads to; 0, or 2 for an empty path or one
// holding NUL, 3 for a drive letter.
int ResolveDosPath(std::string_view path, std::string& host_path);

// The same rules over another file system: `exists` tells whether a host
// path names an entry (a dangling link does), `look_up` gives `component`
// within `dir` as it exists, else the first name in byte order that
// matches it without regard to case, else `dir` and `component` joined.
struct PathLookup {
  std::function<bool(const std::string&)> exists;
  std::function<std::string(const std::string& dir, const std::string& component)> look_up;
};
int ResolveDosPathOn(std::string_view path, const PathLookup& lookup, std::string& host_path);

// A directory search's pattern ("dir\\*.dbf") as its directory part (the
// working directory "." when there is none) and its name mask.
void SplitSearchPattern(std::string_view pattern, std::string& dir_part, std::string& name_mask);
// Whether `name` matches the mask of a search: "*.*" (or "*") every name,
// any other mask without regard to case.
bool MatchesMask(const std::string& name, const std::string& mask);

// The DOS number for errno `err` from an operation on `path` (before
// ReportedError narrows it to what a message shows). A nonzero `err` is
// kept as the LastSystemError.
int DosError(int err, const std::string& path);
// The same for a file system that is not the host's: `directory_exists`
// tells, for ENOENT, whether the directory holding the name exists.
int DosNumberOf(int err, bool directory_exists);
// The same for a rename or link of `from` to `to`: a missing name is the
// source's when the source is not there.
int MoveError(int err, const std::string& from, const std::string& to);

// The directory part of a host path ("." when there is none).
std::string ParentOf(const std::string& path);
bool IsDirectory(const std::string& path);
// Keeps a nonzero errno as the LastSystemError (file_service.h).
void RecordSystemError(int err);
// Whether the name exists at all (a dangling link does).
bool Exists(const std::string& path);
bool SameIgnoringCase(std::string_view a, std::string_view b);
// The names in `dir`: "." and ".." first, then byte order.
std::vector<std::string> DirectoryNames(const std::string& dir);

}  // namespace korvalen::platform
