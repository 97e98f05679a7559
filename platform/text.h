// Text pieces the settings readers share: blanks, names that match
// regardless of letter case, a number and what follows it, a file's text as
// a message shows it, a whole file read into memory.
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// A blank is a space or a tab; a settings line's other bytes all count.
constexpr bool isBlank(char c) { return c == ' ' || c == '\t'; }

constexpr std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// A finite number at the start of `s` (a leading '+' allowed) and, in
// `rest`, what follows it without its blanks. False where there is none;
// `overflow` where the number lies beyond a double.
inline bool leadingNumber(std::string_view s, double& value, std::string_view& rest, bool& overflow) {
    if (s.size() > 1 && s[0] == '+') s.remove_prefix(1);
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    overflow = ec == std::errc::result_out_of_range;
    if (ec != std::errc() || !std::isfinite(value)) return false;
    rest = trimmed(std::string_view(end, std::size_t(s.data() + s.size() - end)));
    return true;
}

constexpr char lowered(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Section and key names match regardless of ASCII letter case, as the
// profile calls match them.
constexpr bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowered(a[i]) != lowered(b[i])) return false;
    return true;
}

// A control character: what must not reach a terminal as it is.
constexpr bool isControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// `s` with its control characters escaped: \n, \r, \t, \xhh. Bytes of
// other characters pass as they are, so that an escape sequence in a name
// cannot steer the terminal that shows it.
inline std::string escaped(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        const auto byte = static_cast<unsigned char>(c);
        if (!isControl(byte)) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += "\\x";
            out += "0123456789abcdef"[byte >> 4];
            out += "0123456789abcdef"[byte & 15];
        }
    }
    return out;
}

// A text from a file as a message shows it: cut after `limit` bytes, never
// inside a UTF-8 character, with "...", and escaped. A message stays one
// short line whatever the file holds.
inline std::string shown(std::string_view s, std::size_t limit = 40) {
    std::size_t keep = s.size();
    if (keep > limit) {
        keep = limit;
        while (keep > 0 && (static_cast<unsigned char>(s[keep]) & 0xC0) == 0x80) --keep;
    }
    return escaped(s.substr(0, keep)) + (keep < s.size() ? "..." : "");
}

enum class FileRead { Whole, TooLarge, Failed };

// Reads the file at `path` into `text`, but never more than limit + 1
// bytes, so that an endless file (a device, a pipe) costs no more: TooLarge
// when it holds more than `limit`; Failed when it cannot be opened or read,
// with the cause (an errno value) in `cause`. POSIX builds.
FileRead readWholeFile(const char* path, std::size_t limit, std::string& text, int& cause);

}  // namespace text
