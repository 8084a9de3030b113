// Reading a script's lines over the file service.
//
// A line ends at CR LF, at CR alone or at LF alone, so scripts written on
// DOS and on this host read alike. A byte 26 ends the script, as does the
// end of the file; a read that fails counts as the end too, so a loop over
// the lines always finishes. A line holds at most 255 characters: the rest
// of a longer line, up to its line end, is skipped.
#pragma once

#include <string>

#include "platform/file_service.h"

namespace korvalen::script {

// True when the script's position is at the end of its file or at a byte 26
// (or a read has failed): no line is left.
bool ScriptAtEnd(platform::FileId script);

// The next line, without its line end; empty when the script is at its end.
// `cut`, when given, tells whether the line was longer than 255 characters.
std::string ReadScriptLine(platform::FileId script, bool* cut = nullptr);

// The number of the line ReadScriptLine gave last, counting from 1; 0
// before the first.
int ScriptLineNumber(platform::FileId script);

// Closes the script and forgets where its reading stood.
void CloseScript(platform::FileId script);

}  // namespace korvalen::script
