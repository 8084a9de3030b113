// Code page 437 on a UTF-8 host: each byte of the screen is shown as its
// Unicode character, and typed characters are stored as their byte.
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

}  // namespace korvalen::platform
