#include "host/settings_file.h"

#include "host/errors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] - 'A' + 'a') : b[i];
        if (x != y) return false;
    }
    return true;
}

// The text of a key as the profile calls find it: the first section of the
// name, its first line of the key, blanks around the value left out.
std::optional<std::string> profileText(std::string_view text, std::string_view section, std::string_view key) {
    bool inside = false;
    const std::size_t start = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    for (std::size_t begin = start; begin < text.size();) {
        std::size_t newline = text.find('\n', begin);
        std::size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
        std::size_t end = newline == std::string_view::npos ? text.size() : newline;
        if (end > begin && text[end - 1] == '\r') --end;
        std::string_view line = trimmed(text.substr(begin, end - begin));
        if (!line.empty() && line.front() == '[' && line.find(']') != std::string_view::npos) {
            if (inside) break;
            inside = sameName(trimmed(line.substr(1, line.find(']') - 1)), section);
        } else if (inside && !line.empty() && line.front() != ';' && line.front() != '#') {
            std::size_t equals = line.find('=');
            if (equals != std::string_view::npos && sameName(trimmed(line.substr(0, equals)), key))
                return std::string(trimmed(line.substr(equals + 1)));
        }
        begin = next;
    }
    return std::nullopt;
}

std::string readWhole(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string text;
    for (char chunk[16384]; fd >= 0;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) {
            close(fd);
            return text;
        }
        if (n < 0) break;  // a directory opens but does not read
        text.append(chunk, std::size_t(n));
    }
    int cause = errno;
    if (fd >= 0) close(fd);
    throw HostError(path + ": cannot read: " + std::strerror(cause));
}

}  // namespace

std::int64_t playerProfileValue(const std::string& text, bool& exact) {
    std::size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t signEnd = i;
    unsigned base = 10;
    if (i + 1 < text.size() && text[i] == '0') {
        if (text[i + 1] == 'b') base = 2;
        if (text[i + 1] == 'o') base = 8;
        if (text[i + 1] == 'x') base = 16;
        if (base != 10) i += 2;
    }
    std::uint32_t value = 0;  // the player's 32 bits, wrapping
    bool overflow = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        unsigned digit = c >= '0' && c <= '9' ? unsigned(c - '0')
                         : c >= 'a' && c <= 'z' ? unsigned(c - 'a' + 10)
                         : c >= 'A' && c <= 'Z' ? unsigned(c - 'A' + 10)
                                                : 99u;
        if (digit >= base) break;
        overflow |= value > (UINT32_MAX - digit) / base;
        value = value * base + digit;
    }
    const std::int32_t read = std::int32_t(negative ? 0u - value : value);
    const bool digits = i == text.size() && i > signEnd && base == 10;
    exact = digits && !overflow && (negative ? value <= 2147483648u : value <= 2147483647u);
    return read;
}

std::vector<std::string> readSettingsFile(const std::string& path, const char* section, Parameters& p) {
    const std::string text = readWhole(path);
    std::vector<std::string> warnings;
    for (const ParameterInfo& k : parameterTable) {
        std::optional<std::string> value = profileText(text, section, k.key);
        if (!value) continue;
        const std::string written = std::string(k.key) + "=" + *value;
        if (value->empty()) {  // the player keeps what it had
            warnings.push_back(path + ": " + written + " is empty; the player keeps " + std::to_string(p[k.id]));
            continue;
        }
        bool exact = false;
        const std::int64_t read = playerProfileValue(*value, exact);
        const std::string readAs = exact ? "" : " (the player reads " + std::to_string(read) + ")";
        if (read < k.minimum || read > k.maximum)
            throw HostError(path + ": " + written + " is out of range " + std::to_string(k.minimum) + ".." +
                            std::to_string(k.maximum) + readAs);
        if (!exact) warnings.push_back(path + ": " + written + " is not a plain number; the player reads " + std::to_string(read));
        p[k.id] = std::int32_t(read);
    }
    return warnings;
}
