#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace korvalen::platform {

namespace {

class HostClock final : public Clock {
 public:
  CalendarDate TodayDate() override {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
  }

  TimeOfDayValue TimeOfDay() override {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    ::localtime_r(&now.tv_sec, &local);
    return {local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_nsec / 10'000'000)};
  }

  void Pause(int hundredths) override {
    if (hundredths <= 0) return;
    timespec wait{hundredths / 100, static_cast<long>(hundredths % 100) * 10'000'000L};
    // A signal cuts the sleep short; sleep on for what is left.
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
  }
};

Clock*& Installed() {
  static Clock* clock = nullptr;
  return clock;
}

}  // namespace

Clock& SystemClock() {
  static HostClock clock;
  return clock;
}

Clock& TheClock() { return Installed() ? *Installed() : SystemClock(); }
void InstallClock(Clock* clock) { Installed() = clock; }

CalendarDate TodayDate() { return TheClock().TodayDate(); }
TimeOfDayValue TimeOfDay() { return TheClock().TimeOfDay(); }

}  // namespace korvalen::platform
