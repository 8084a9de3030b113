// The lines batch mode writes into a pipe, as the batch tests expect them.
#pragma once

#include <string>

namespace korvalen::testing {

inline const std::string kDashes = std::string(79, '-') + "\n";
inline const std::string kBanner = "\n***  ERROR ENCOUNTERED, FILE NOT PROCESSED ***\n\n";
inline const std::string kCopied = "Copying records...\n% Complete:          100.00%\n";
inline const std::string kEndLine = "End of header processing for current file.\n";
inline const std::string kBad = "Bad command in script file.\n";

// The first lines of every block: its path and the header reader's line.
inline std::string Processing(const std::string& path) { return "Processing:" + path + "\nReading header...\n"; }

}  // namespace korvalen::testing
