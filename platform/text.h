// Text pieces the settings readers share: blanks, names that match
// regardless of letter case, a whole file read into memory.
#pragma once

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

constexpr char lowered(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Section and key names match regardless of ASCII letter case, as the
// profile calls match them.
constexpr bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowered(a[i]) != lowered(b[i])) return false;
    return true;
}

enum class FileRead { Whole, TooLarge, Failed };

// Reads the file at `path` into `text`, but never more than limit + 1
// bytes, so that an endless file (a device, a pipe) costs no more: TooLarge
// when it holds more than `limit`; Failed when it cannot be opened or read,
// with the cause (an errno value) in `cause`. POSIX builds.
FileRead readWholeFile(const char* path, std::size_t limit, std::string& text, int& cause);

}  // namespace text
