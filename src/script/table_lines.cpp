#include "script/table_lines.h"

#include <string>

#include "platform/console.h"
#include "platform/percent_row.h"
#include "table/header_reader.h"
#include "table/rebuild.h"

namespace korvalen::script {

namespace {

constexpr int kBarColumn = 20;
constexpr int kBarRow = 5;
constexpr char kBarBlock = '\xFE';

void Say(std::string_view text) {
  platform::WriteText(text);
  platform::WriteLine();
}

// "Copying records...", "% Complete:" and the percentage as the copy goes.
class CopyLines {
 public:
  explicit CopyLines(bool interactive) : interactive_(interactive) {}

  void Report(std::int64_t copied, std::int64_t total, bool finished) {
    if (!started_) {
      started_ = true;
      Say("Copying records...");
      if (interactive_) platform::MoveCursor(5, 5);
      platform::WriteText("% Complete:");
      percent_.Show(0);
      return;
    }
    if (finished) {
      finished_ = true;
      platform::ShowPercent(100);
      platform::WriteLine();
      return;
    }
    percent_.Show(static_cast<double>(copied) / static_cast<double>(total) * 100);
  }

  // A copy that stopped half-way leaves its row open: the line that says
  // why starts on the next one.
  void CloseRow() {
    if (started_ && !finished_) platform::WriteLine();
  }

 private:
  bool interactive_;
  bool started_ = false;
  bool finished_ = false;
  platform::PercentRow percent_;
};

}  // namespace

bool ReadHeader(bool interactive, std::string_view file_name, table::TableStructure& source,
                bool names_no_file) {
  if (interactive) {
    platform::ClearScreen();
    platform::MoveCursor(5, 5);
  }
  Say("Reading header...");
  table::DescriptorObserver bar;
  if (interactive) {
    bar = [](int j) {
      platform::MoveCursor(kBarColumn, kBarRow);
      platform::WriteText(std::string(static_cast<std::size_t>(j / 3), kBarBlock));
    };
  }
  const table::Outcome outcome =
      names_no_file ? table::Outcome::Failed(table::Step::kOpening, platform::kErrorFileNotFound)
                    : table::ReadStructure(table::Host{}, file_name, source, bar);
  if (outcome.ok()) return true;
  if (interactive && outcome.step != table::Step::kOpening) platform::ClearScreen();
  Say(table::MessageOf(outcome, file_name));
  return false;
}

bool RebuildTable(bool interactive, std::string_view file_name, const table::TableStructure& source,
                  const table::TableStructure& target) {
  const table::RebuildPlan plan = table::PlanRebuild(source, target);
  CopyLines lines(interactive);
  std::string backup;
  const table::Outcome outcome = table::Rebuild(
      table::Host{}, file_name, source, plan,
      [&lines](std::int64_t copied, std::int64_t total, bool finished) { lines.Report(copied, total, finished); },
      backup);
  if (outcome.ok()) return true;
  lines.CloseRow();
  Say(table::MessageOf(outcome, file_name, backup));
  return false;
}

}  // namespace korvalen::script
