// How the console meets the host's terminal: keys from standard input,
// output to standard output, the terminal restored on every way out.
#pragma once

namespace korvalen::platform {

// Prepares the console once, at start-up, before any output, and installs
// it. Interactive mode: raw keys, the full-screen painter, and a check that
// the terminal has at least 80 columns and 24 rows (false, after a message
// saying so, when it has not). Batch mode: the line stream on standard
// output, live on a terminal and clean lines into a pipe or file.
bool PrepareConsole(bool interactive);

}  // namespace korvalen::platform
