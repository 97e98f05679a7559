// Reads parameters from a settings file of the plug-in's own form.
#pragma once

#include "host/units.h"

#include <string>
#include <vector>

// Reads the five keys of `section` in the INI file at `path` ("-": the
// standard input, named "stdin" in messages) over `p`; a missing key
// leaves its parameter as it was. Values are read as the player
// reads them on Windows: blanks skipped, a sign, a 0x, 0o or 0b prefix, then
// digits up to the first other character, kept to 32 bits. A file that
// cannot be read is a HostError naming it. Refused (RefusedError, before any
// work): a file beyond 1 MiB or with a line beyond 4096 bytes, and a value
// the player would read outside the slider range (0..16384, quality 0..2),
// the message quoting the text and giving the range. Returns a warning for
// each value the player reads as something other than what is written
// (empty, "abc", "12ab", "0x2666", overflow), and for a file that yields
// less than it seems to: no such section, none of the keys in it, unknown
// keys or other lines in it, not text, UTF-16. Texts from the file appear
// cut short and with control characters escaped.
std::vector<std::string> readSettingsFile(const std::string& path, const char* section, Parameters& p);

// What the player reads a profile value as; `exact` tells a plain decimal
// number that fits in 32 bits, which it reads as written.
std::int64_t playerProfileValue(const std::string& text, bool& exact);
