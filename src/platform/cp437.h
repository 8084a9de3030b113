// Code page 437 on a UTF-8 host: each byte of the screen is shown as its
// Unicode character, and typed characters are stored as their byte.
//
// The host's own text (a file name or a path, D24) is read otherwise: each
// valid UTF-8 sequence in it is one character, and each byte that is not
// part of one is the character of its code-page-437 glyph.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvalen::platform {

// The UTF-8 form of the glyph of one byte (NUL gives a blank).
std::string_view GlyphUtf8(std::uint8_t byte);

// Appends the glyphs of every byte of `cp437` to `out` in UTF-8.
void AppendUtf8(std::string& out, std::string_view cp437);

// The code-page-437 byte of a Unicode character, or -1 when it has none.
// Characters below 32 have none (they are control keys, not glyphs).
int Cp437FromUnicode(char32_t c);

// The Unicode character of a byte's glyph (NUL gives a blank).
char32_t GlyphCharacter(std::uint8_t byte);

// Appends `c` to `out` in UTF-8.
void AppendCharacterUtf8(std::string& out, char32_t c);

// The characters of a host text, one for each valid UTF-8 sequence (no
// overlong form, no surrogate, nothing past U+10FFFF) and one for each
// other byte, the character of its glyph. Control characters stay as they
// are.
std::u32string HostCharacters(std::string_view text);

// The character a cell or a line of output shows for a character of a host
// text: the character itself, but for the controls below 32 and 127 the
// glyph of their byte, and for the controls 128 to 159 U+FFFD, so a name
// can never move the cursor or reach the terminal as a control.
char32_t ShownCharacter(char32_t c);

// A host text as UTF-8 for a terminal or a log: HostCharacters, each as
// ShownCharacter gives it. Valid UTF-8 without controls comes back as it
// is.
std::string HostTextUtf8(std::string_view text);

}  // namespace korvalen::platform
