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

// The length of the well-formed UTF-8 character of two or more bytes that
// starts `s`, or 0: no overlong form, no surrogate, nothing past U+10FFFF.
constexpr std::size_t utf8Length(std::string_view s) {
    const auto at = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    const unsigned lead = at(0);
    std::size_t n = 0;
    if (lead >= 0xC2 && lead <= 0xDF) n = 2;
    if (lead >= 0xE0 && lead <= 0xEF) n = 3;
    if (lead >= 0xF0 && lead <= 0xF4) n = 4;
    // The second byte's range narrows after E0, ED, F0 and F4.
    const unsigned low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (n == 0 || at(1) < low || at(1) > high) return 0;
    for (std::size_t i = 2; i < n; ++i)
        if ((at(i) & 0xC0) != 0x80) return 0;
    return n;
}

// `s` with its control characters escaped: \n, \r, \t, \xhh for the other
// C0 controls and DEL, \u00hh for a C1 control written in UTF-8 (U+0080..
// U+009F), \xhh for a byte 0x80..0x9F that is no part of a UTF-8 character.
// Other characters pass as they are, so that a name stays readable and an
// escape sequence in it, 7-bit or 8-bit, cannot steer the terminal that
// shows it.
inline std::string escaped(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto hex = [&](const char* prefix, unsigned char byte) {
        out += prefix;
        out += "0123456789abcdef"[byte >> 4];
        out += "0123456789abcdef"[byte & 15];
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const auto byte = static_cast<unsigned char>(c);
        if (const std::size_t n = utf8Length(s.substr(i)); n > 0) {
            const auto second = static_cast<unsigned char>(s[i + 1]);
            if (byte == 0xC2 && second <= 0x9F)
                hex("\\u00", second);
            else
                out.append(s, i, n);
            i += n - 1;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (isControl(byte) || (byte >= 0x80 && byte <= 0x9F)) {
            hex("\\x", byte);
        } else {
            out += c;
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
// The same from the open descriptor `fd`, read from where it stands; the
// descriptor stays open.
FileRead readWholeFrom(int fd, std::size_t limit, std::string& text, int& cause);

}  // namespace text
