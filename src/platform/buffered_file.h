// One open file of the host's file service, read and written through its
// own buffers: one read buffer and one write buffer, so the record copy's
// many small positioned reads and writes cost a system call per buffer,
// not per field. Positioned operations keep their meaning exactly: a read
// sees every earlier write, buffered or not; a read past the end transfers
// fewer bytes; a write at an offset lands at that offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/file_service.h"

namespace korvalen::platform {

inline constexpr std::size_t kBufferSize = 256 * 1024;

struct BufferedFile {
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
  int read_error = kErrorNone;   // the first failure of a read
  int system_error = 0;          // the errno behind the first of either

  std::vector<std::uint8_t> read_buffer;
  std::int64_t read_start = 0;
  std::size_t read_count = 0;

  std::vector<std::uint8_t> write_buffer;
  std::int64_t write_start = 0;
  std::size_t write_count = 0;

  // A file opened on `fd` (taken over) at `host_path`.
  BufferedFile(int fd, bool writable, std::string host_path);
  ~BufferedFile() { Close(); }
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  // ReadBytes and WriteBytes at `position`, which they advance.
  std::size_t Read(void* buffer, std::size_t count);
  std::size_t Write(const void* buffer, std::size_t count);
  // The record copy's runs of positioned pieces (see FileService).
  std::size_t ReadPieces(std::int64_t base, std::span<ReadPiece> pieces);
  void WritePieces(std::int64_t base, std::span<const WritePiece> pieces);
  // FileService::CopyRange from `from` into this file.
  int CopyFrom(BufferedFile& from, std::int64_t from_offset, std::int64_t to_offset, std::int64_t count,
               std::int64_t& copied);
  // Writes out the write buffer (keeping the first failure).
  void Flush();
  // Flush, then fsync; the first failure on this file or 0.
  int Sync();
  // Flush, then close; the first failure on this file or 0. Safe twice.
  int Close();
  // Keeps `err` (an errno) as the file's first write (or read) failure.
  void Fail(int err);
  void FailRead(int err);
};

}  // namespace korvalen::platform
