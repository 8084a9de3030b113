#include "app/stop.h"

#include <cstdlib>
#include <utility>

#include "platform/console.h"

namespace korvalen::app {

namespace {

std::function<void()>& StopHook() {
  static std::function<void()> hook;
  return hook;
}

std::function<void()>& ShutdownAction() {
  static std::function<void()> action;
  return action;
}

}  // namespace

void SetStopHook(std::function<void()> hook) { StopHook() = std::move(hook); }

void SetShutdownAction(std::function<void()> action) { ShutdownAction() = std::move(action); }

void RunShutdownAction() {
  // Taken out first so that a failure inside cannot run it twice.
  auto action = std::exchange(ShutdownAction(), nullptr);
  if (action) action();
}

void StopProgram() { StopProgram(0); }

void StopProgram(int status) {
  platform::TheConsole().Finish();
  if (StopHook()) StopHook()();
  RunShutdownAction();
  std::exit(status);
}

void AbortByUser() {
  platform::ClearScreen();
  platform::WriteText("Korvalen aborted by user.");
  platform::WriteLine();
  StopProgram();
}

}  // namespace korvalen::app
