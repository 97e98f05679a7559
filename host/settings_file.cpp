#include "host/settings_file.h"

#include "host/errors.h"
#include "platform/ini.h"
#include "platform/text.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace {

// The text of a key as the profile calls find it: the first section of the
// name, its first line of the key.
std::optional<std::string> profileText(std::string_view text, std::string_view section, std::string_view key) {
    bool inside = false;
    ini::Scanner lines(text);
    for (ini::Line line; lines.next(line);) {
        if (line.kind == ini::Kind::Section) {
            if (inside) break;
            inside = text::sameName(line.name, section);
        } else if (inside && line.kind == ini::Kind::Entry && text::sameName(line.name, key)) {
            return std::string(line.value);
        }
    }
    return std::nullopt;
}

std::string readWhole(const std::string& path) {
    std::string text;
    int cause = 0;
    switch (text::readWholeFile(path.c_str(), ini::FileLimit, text, cause)) {
    case text::FileRead::Whole: break;
    case text::FileRead::TooLarge:
        throw RefusedError(path + ": larger than " + std::to_string(ini::FileLimit >> 20) +
                           " MiB; a settings file holds a few lines");
    case text::FileRead::Failed: throw HostError(path + ": cannot read: " + std::strerror(cause));
    }
    if (std::size_t line = ini::firstLongLine(text, ini::LineLimit))
        throw RefusedError(path + ": line " + std::to_string(line) + " is longer than " +
                           std::to_string(ini::LineLimit) + " bytes; a settings file holds short lines");
    return text;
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
        const std::string written = std::string(k.key) + "=" + text::shown(*value);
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
