// The entry point: chooses the mode from the command line and runs it.
#pragma once

#include <string>

namespace korvalen::app {

// Runs the program for the command line `argc`/`argv`; returns the exit
// status (always 0 for a run; the run itself normally ends in StopProgram).
int RunProgram(int argc, char** argv);

// The number of command-line arguments after the program's name, and the
// first of them (empty when there is none). Set by RunProgram; tests set
// them directly.
int ArgumentCount();
const std::string& FirstArgument();
void SetArguments(int count, std::string first);

}  // namespace korvalen::app
