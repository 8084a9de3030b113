#include "script/script_reader.h"

#include <map>

#include "base/text.h"

namespace korvalen::script {

namespace {

constexpr int kEndOfScript = 26;
constexpr int kCarriageReturn = 13;
constexpr int kLineFeed = 10;
constexpr int kNoByte = -1;

// Where the reading of one open script stands: the byte at the position,
// once it has been looked at, and whether the file has run out.
struct ReadState {
  int next = kNoByte;
  bool exhausted = false;
  int lines = 0;  // lines given so far
};

std::map<platform::FileId, ReadState>& States() {
  static std::map<platform::FileId, ReadState> states;
  return states;
}

ReadState& StateOf(platform::FileId script) { return States()[script]; }

// The byte at the position without moving past it; kNoByte at the end of
// the file or after a failed read.
int Peek(platform::FileId script, ReadState& state) {
  if (state.next == kNoByte && !state.exhausted) {
    unsigned char byte = 0;
    if (platform::ReadBytes(script, &byte, 1) == 1) {
      state.next = byte;
    } else {
      state.exhausted = true;
    }
  }
  return state.next;
}

void Advance(ReadState& state) { state.next = kNoByte; }

}  // namespace

bool ScriptAtEnd(platform::FileId script) {
  ReadState& state = StateOf(script);
  const int byte = Peek(script, state);
  return byte == kNoByte || byte == kEndOfScript;
}

std::string ReadScriptLine(platform::FileId script, bool* cut) {
  if (cut != nullptr) *cut = false;
  if (ScriptAtEnd(script)) return {};
  ReadState& state = StateOf(script);
  ++state.lines;
  std::string line;
  for (;;) {
    const int byte = Peek(script, state);
    // The end of the script also ends its last line; the byte 26 stays, so
    // the script remains at its end.
    if (byte == kNoByte || byte == kEndOfScript) break;
    Advance(state);
    if (byte == kLineFeed) break;
    if (byte == kCarriageReturn) {
      if (Peek(script, state) == kLineFeed) Advance(state);
      break;
    }
    if (line.size() < base::kTextLimit) {
      line.push_back(static_cast<char>(byte));
    } else if (cut != nullptr) {
      *cut = true;
    }
  }
  return line;
}

int ScriptLineNumber(platform::FileId script) { return StateOf(script).lines; }

void CloseScript(platform::FileId script) {
  States().erase(script);
  platform::CloseFile(script);
}

}  // namespace korvalen::script
