// What the engine touches of the host: the file service and the clock.
// Passed in to every engine operation; by default the ones the program has
// installed (the real file system and the system clock unless a test or a
// dry run installed others).
#pragma once

#include "platform/clock.h"
#include "platform/file_service.h"

namespace korvalen::table {

struct Host {
  platform::FileService& files = platform::Files();
  platform::Clock& clock = platform::TheClock();
};

}  // namespace korvalen::table
