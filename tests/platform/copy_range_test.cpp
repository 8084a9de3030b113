// CopyRange on the host: the bytes land where they should, the buffers
// around the copy stay right, the source's end shortens the copy, and a
// failure is kept with the target like a failed write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/file_service.h"
#include "support/test_support.h"

namespace korvalen::platform {
namespace {

using testing::ReadFileBytes;
using testing::ScratchDirectory;
using testing::WriteFileBytes;

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23 + i / 4099 % 3);
  return bytes;
}

class CopyRangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = Pattern(300 * 1024);
    WriteFileBytes("from.dat", source_);
    WriteFileBytes("to.dat", "");
    ASSERT_EQ(files_.OpenExisting("from.dat", from_), kErrorNone);
    ASSERT_EQ(files_.OpenExisting("to.dat", to_), kErrorNone);
  }
  void TearDown() override {
    files_.CloseFile(from_);
    files_.CloseFile(to_);
  }

  FileService& files_ = HostFiles();
  ScratchDirectory dir_;
  std::string source_;
  FileId from_ = kNoFile;
  FileId to_ = kNoFile;
};

TEST_F(CopyRangeTest, BytesLandBetweenBufferedWrites) {
  // The target holds older bytes; a header still in the write buffer, then
  // the copy after it at another offset than it had in the source, then a
  // byte at the new end.
  files_.SeekTo(to_, 0);
  files_.WriteBytes(to_, std::string(1000, 'Z').data(), 1000);
  files_.SyncFile(to_);
  const std::string header(100, 'H');
  files_.SeekTo(to_, 0);
  files_.WriteBytes(to_, header.data(), header.size());
  // A read that caches the bytes the copy is about to replace.
  char first[200];
  files_.SeekTo(to_, 0);
  EXPECT_EQ(files_.ReadBytes(to_, first, sizeof first), 200u);
  EXPECT_EQ(std::string(first, 200), header + std::string(100, 'Z'));

  std::int64_t copied = -1;
  ASSERT_EQ(files_.CopyRange(from_, 77, to_, 100, 200 * 1024, copied), kErrorNone);
  EXPECT_EQ(copied, 200 * 1024);
  EXPECT_EQ(files_.FileLength(to_), 100 + 200 * 1024);

  std::string seen(200, '\0');
  files_.SeekTo(to_, 0);
  EXPECT_EQ(files_.ReadBytes(to_, seen.data(), seen.size()), 200u);
  EXPECT_EQ(seen, header + source_.substr(77, 100));

  const char end = 26;
  files_.SeekTo(to_, files_.FileLength(to_));
  files_.WriteBytes(to_, &end, 1);
  EXPECT_EQ(files_.CloseFile(to_), kErrorNone);
  to_ = kNoFile;
  EXPECT_EQ(ReadFileBytes("to.dat"), header + source_.substr(77, 200 * 1024) + '\x1A');
}

TEST_F(CopyRangeTest, TheSourcesEndShortensTheCopy) {
  std::int64_t copied = -1;
  EXPECT_EQ(files_.CopyRange(from_, 300 * 1024 - 10, to_, 0, 1000, copied), kErrorNone);
  EXPECT_EQ(copied, 10);
  EXPECT_EQ(files_.CopyRange(from_, 400 * 1024, to_, 10, 1000, copied), kErrorNone);
  EXPECT_EQ(copied, 0);
  EXPECT_EQ(files_.FileLength(to_), 10);
  EXPECT_EQ(files_.WriteError(to_), kErrorNone);
}

TEST_F(CopyRangeTest, WhereNoCopyCanBeMade) {
  FileId text = kNoFile;
  ASSERT_EQ(files_.OpenText("from.dat", text), kErrorNone);
  // A file opened for reading only is no target; kNoFile is neither; a
  // service without the copy (here the interface's own default) has none.
  class NoCopy final : public FileServiceWrapper {
   public:
    NoCopy() : FileServiceWrapper(HostFiles()) {}
    int CopyRange(FileId f, std::int64_t fo, FileId t, std::int64_t to, std::int64_t n, std::int64_t& c) override {
      return FileService::CopyRange(f, fo, t, to, n, c);
    }
  } no_copy;
  const struct {
    FileService* service;
    FileId from, to;
  } cases[] = {{&files_, from_, text}, {&files_, kNoFile, to_}, {&files_, from_, kNoFile}, {&no_copy, from_, to_}};
  for (const auto& c : cases) {
    std::int64_t copied = -1;
    EXPECT_EQ(c.service->CopyRange(c.from, 0, c.to, 0, 100, copied), kErrorNotSupported);
    EXPECT_EQ(copied, 0);
  }
  files_.CloseFile(text);
  EXPECT_EQ(files_.FileLength(to_), 0);
  EXPECT_EQ(ReadFileBytes("from.dat"), source_);
}

// A file size limit stops the copy: the failure is the target's, as a
// write's would be. The limit is set in a child so that it binds nothing
// else.
TEST_F(CopyRangeTest, FailureIsKeptWithTheTarget) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(out[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::int64_t copied = -1;
    const int result = files_.CopyRange(from_, 0, to_, 0, 200 * 1024, copied);
    const std::string report = std::to_string(result) + " " + std::to_string(copied) + " " +
                               std::to_string(files_.WriteError(to_)) + " " + std::to_string(files_.SyncFile(to_));
    if (::write(out[1], report.data(), report.size()) < 0) ::_exit(4);
    ::_exit(0);
  }
  ::close(out[1]);
  char buffer[256];
  const ssize_t n = ::read(out[0], buffer, sizeof buffer);
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "5 65536 5 5");
}

}  // namespace
}  // namespace korvalen::platform
