// Times a whole rebuild of a large generated table against copying the
// same file with cp and syncing the copy, and measures the rebuild's peak
// memory.
//
// For each size (1,000,000 and 100,000 records by default) it writes a
// table of records of 150 bytes (13 C, N, D and L fields), then, several
// times, alternating which goes first:
//   - rebuilds it with one field added and one deleted, in a child process
//     (time from fork to exit; peak resident memory from wait4);
//   - runs `cp` of the table followed by `sync` of the copy.
// It prints the medians, their ratio and the largest peak memory.
//
// The rebuild runs the engine directly in the child (header read, change,
// RebuildTable in batch mode, console output discarded); with --binary it
// runs that program on a script instead, as a user would.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "table/header_reader.h"
#include "table/rebuild.h"
#include "table/table_structure.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  std::vector<long> sizes{1'000'000, 100'000};
  int runs = 5;
  std::string dir = "korvalen-bench-data";
  std::string binary;  // empty: drive the engine in-process
  bool keep = false;
  bool profile = false;  // one rebuild in this process, for a profiler
};

struct BenchField {
  const char* name;
  char type;
  int width;
  int decimals;
};

// 13 fields, 149 bytes, plus the deletion flag: 150 bytes a record.
constexpr BenchField kFields[] = {
    {"NAME", 'C', 30, 0},   {"CITY", 'C', 20, 0},    {"STREET", 'C', 25, 0}, {"ZIP", 'C', 5, 0},
    {"AMOUNT", 'N', 12, 2}, {"QTY", 'N', 6, 0},      {"PRICE", 'N', 10, 2},  {"BORN", 'D', 8, 0},
    {"UPDATED", 'D', 8, 0}, {"ACTIVE", 'L', 1, 0},   {"PAID", 'L', 1, 0},    {"CODE", 'C', 10, 0},
    {"NOTE", 'C', 13, 0},
};
constexpr int kFieldCount = sizeof kFields / sizeof kFields[0];

[[noreturn]] void Die(const std::string& what) {
  std::fflush(stdout);
  std::fprintf(stderr, "korvalen_bench: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

void PutLe(std::string& b, std::size_t at, unsigned long v, int size) {
  for (int i = 0; i < size; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// Writes the table of `records` records to `path`.
void GenerateTable(const std::string& path, long records) {
  int record_len = 1;
  for (const BenchField& f : kFields) record_len += f.width;
  const std::size_t header_len = 32 * kFieldCount + 33;
  std::string header(header_len, '\0');
  header[0] = 3;
  header[1] = 124;
  header[2] = 6;
  header[3] = 1;
  PutLe(header, 4, static_cast<unsigned long>(records), 4);
  PutLe(header, 8, header_len, 2);
  PutLe(header, 10, static_cast<unsigned long>(record_len), 2);
  int offset = 1;
  for (int i = 0; i < kFieldCount; ++i) {
    const BenchField& f = kFields[i];
    const std::size_t at = 32 * static_cast<std::size_t>(i + 1);
    std::memcpy(&header[at], f.name, std::strlen(f.name));
    header[at + 11] = f.type;
    PutLe(header, at + 12, static_cast<unsigned long>(offset), 4);
    header[at + 16] = static_cast<char>(f.width);
    header[at + 17] = static_cast<char>(f.decimals);
    offset += f.width;
  }
  header[header_len - 1] = 13;

  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) Die("cannot create " + path);
  std::fwrite(header.data(), 1, header.size(), out);
  std::string record(static_cast<std::size_t>(record_len), ' ');
  unsigned long seed = 12345;
  auto next = [&seed] { return seed = seed * 6364136223846793005UL + 1442695040888963407UL; };
  for (long n = 1; n <= records; ++n) {
    char* p = record.data();
    *p++ = (n % 17 == 0) ? '*' : ' ';
    for (const BenchField& f : kFields) {
      char buffer[64];
      const unsigned long r = next() >> 20;
      switch (f.type) {
        case 'N':
          std::snprintf(buffer, sizeof buffer, "%*.*f", f.width, f.decimals, static_cast<double>(r % 100000) / 7.0);
          break;
        case 'D':
          std::snprintf(buffer, sizeof buffer, "%04lu%02lu%02lu", 1950 + r % 70, 1 + r % 12, 1 + r % 28);
          break;
        case 'L':
          buffer[0] = "TF?"[r % 3];
          buffer[1] = '\0';
          break;
        default:
          std::snprintf(buffer, sizeof buffer, "%s %lu", f.name, r % 1000000);
      }
      const std::size_t len = std::min(std::strlen(buffer), static_cast<std::size_t>(f.width));
      std::memset(p, ' ', static_cast<std::size_t>(f.width));
      std::memcpy(p, buffer, len);
      p += f.width;
    }
    std::fwrite(record.data(), 1, record.size(), out);
  }
  std::fputc(26, out);
  if (std::fclose(out) != 0) Die("cannot write " + path);
}

// The change every rebuild makes: PHONE C 12 after CITY, STREET deleted.
void ChangeTarget(korvalen::table::TableStructure& target) {
  using namespace korvalen::table;
  FieldEntry phone;
  phone.Name = "PHONE";
  phone.Type = 'C';
  phone.Width = 12;
  InsertFieldAfter(target, FindField(target, "CITY"), phone);
  RemoveField(target, FindField(target, "STREET"));
}

// In the child: the engine on T.DBF in the working directory, output
// discarded; exit status 0 when the rebuild worked.
[[noreturn]] void RebuildInProcess() {
  using namespace korvalen;
  const int null_fd = ::open("/dev/null", O_WRONLY);
  if (null_fd >= 0) {
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
  }
  static table::TableStructure source, target;
  if (!table::ReadStructure(table::Host{}, ".\\T.DBF", source).ok()) ::_exit(2);
  target = source;
  ChangeTarget(target);
  std::string backup;
  const bool ok =
      table::Rebuild(table::Host{}, ".\\T.DBF", source, table::PlanRebuild(source, target), {}, backup).ok();
  ::_exit(ok ? 0 : 3);
}

struct Measured {
  double seconds = 0;
  double cpu_seconds = 0;  // user and system time of the child
  long max_rss_kb = 0;
};

// Runs one rebuild in a child process in the data directory.
Measured TimeRebuild(const Options& options) {
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    if (options.binary.empty()) RebuildInProcess();
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    ::execl(options.binary.c_str(), options.binary.c_str(), "job.txt", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) < 0) Die("wait4");
  Measured m;
  m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  m.max_rss_kb = usage.ru_maxrss;
  m.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "korvalen_bench: the rebuild failed (status %d)\n", status);
    std::exit(1);
  }
  return m;
}

int Spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) Die("posix_spawnp " + args[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double TimeCopy() {
  const auto start = Clock::now();
  if (Spawn({"cp", "T.DBF", "COPY.DBF"}) != 0 || Spawn({"sync", "COPY.DBF"}) != 0) {
    std::fprintf(stderr, "korvalen_bench: cp or sync failed\n");
    std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// After a rebuild: the old table back in place of the new one.
void RestoreTable() {
  for (const auto& entry : fs::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 6 && name.substr(name.size() - 6) == "XX.dbf") {
      fs::remove("T.DBF");
      fs::rename(name, "T.DBF");
      return;
    }
  }
  std::fprintf(stderr, "korvalen_bench: the rebuild left no backup (was the table rebuilt at all?)\n");
  std::exit(1);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool RunSize(const Options& options, long records) {
  std::fflush(stdout);  // so that an error message follows what was printed
  GenerateTable("T.DBF", records);
  if (!options.binary.empty()) {
    std::FILE* job = std::fopen("job.txt", "wb");
    if (job == nullptr) Die("cannot write job.txt");
    std::fputs("FILE .\\T.DBF\r\nADD CITY PHONE C 12 0\r\nDELETE STREET\r\nEND\r\n", job);
    std::fclose(job);
  }
  const auto size = fs::file_size("T.DBF");
  ::sync();

  // The rebuilt table: PHONE (12) in, STREET (25) out.
  const std::uintmax_t rebuilt_size = (32 * kFieldCount + 33) + static_cast<std::uintmax_t>(records) * (150 + 12 - 25) + 1;
  std::vector<double> rebuilds, copies, cpu;
  long peak_kb = 0;
  for (int run = 0; run < options.runs; ++run) {
    // Alternate the order so that neither always finds the caches warmer.
    for (int step = 0; step < 2; ++step) {
      if ((step == 0) == (run % 2 == 0)) {
        const Measured m = TimeRebuild(options);
        if (fs::file_size("T.DBF") != rebuilt_size) {
          std::fprintf(stderr, "korvalen_bench: the rebuilt table has %ju bytes, not %ju\n",
                       static_cast<std::uintmax_t>(fs::file_size("T.DBF")), rebuilt_size);
          std::exit(1);
        }
        rebuilds.push_back(m.seconds);
        cpu.push_back(m.cpu_seconds);
        peak_kb = std::max(peak_kb, m.max_rss_kb);
        RestoreTable();
      } else {
        copies.push_back(TimeCopy());
        fs::remove("COPY.DBF");
      }
      ::sync();
    }
  }

  const double rebuild = Median(rebuilds), copy = Median(copies);
  const double ratio = rebuild / copy;
  const double peak_mb = static_cast<double>(peak_kb) / 1024.0;
  const bool met = ratio <= 1.5 && peak_mb < 16.0;
  std::printf("%9ld records, %7.1f MB: rebuild %7.3f s, cp + sync %7.3f s, ratio %.2f, peak memory %.1f MB  [%s]\n",
              records, static_cast<double>(size) / 1e6, rebuild, copy, ratio, peak_mb, met ? "goal met" : "GOAL MISSED");
  std::printf("          rebuild CPU (user + system, median) %.3f s\n", Median(cpu));
  std::printf("          rebuild runs:");
  for (double s : rebuilds) std::printf(" %.3f", s);
  std::printf("\n          cp+sync runs:");
  for (double s : copies) std::printf(" %.3f", s);
  std::printf("\n");
  std::fflush(stdout);
  if (!options.keep) fs::remove("T.DBF");
  return met;
}

void Usage() {
  std::fprintf(stderr,
               "usage: korvalen_bench [--records N]... [--runs K] [--dir DIR] [--binary PATH] [--keep]\n"
               "  --records N    table size (repeatable; default 1000000 and 100000)\n"
               "  --runs K       timed runs of each (default 5)\n"
               "  --dir DIR      where the tables are written (default ./korvalen-bench-data);\n"
               "                 put it on a real disk, not tmpfs, or sync means nothing\n"
               "  --binary PATH  run this korvalen program on a script instead of the engine in-process\n"
               "  --keep         leave the generated table behind\n"
               "  --profile      generate the first size once (kept), then rebuild it once in this\n"
               "                 process with no timing, for running under a profiler\n");
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  bool sizes_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--records" && has_value) {
      if (!sizes_given) options.sizes.clear();
      sizes_given = true;
      options.sizes.push_back(std::atol(argv[++i]));
    } else if (arg == "--runs" && has_value) {
      options.runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--dir" && has_value) {
      options.dir = argv[++i];
    } else if (arg == "--binary" && has_value) {
      options.binary = fs::absolute(argv[++i]).string();
    } else if (arg == "--keep") {
      options.keep = true;
    } else if (arg == "--profile") {
      options.profile = true;
    } else {
      Usage();
      return 2;
    }
  }
  fs::create_directories(options.dir);
  fs::current_path(options.dir);
  std::printf("korvalen rebuild benchmark: %d runs each, %s, in %s\n", options.runs,
              options.binary.empty() ? "engine in-process" : options.binary.c_str(), fs::current_path().c_str());
  if (options.profile) {
    if (!fs::exists("T.DBF")) GenerateTable("T.DBF", options.sizes.front());
    const pid_t pid = ::fork();
    if (pid == 0) RebuildInProcess();
    int status = 0;
    ::waitpid(pid, &status, 0);
    RestoreTable();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }
  bool all_met = true;
  for (long records : options.sizes) all_met = RunSize(options, records) && all_met;
  return all_met ? 0 : 1;
}
