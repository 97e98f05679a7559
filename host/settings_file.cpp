/*
 * Reads one INI section's parameters over values the caller already holds and collects warnings
 * about whatever reads differently from how it looks. The text is loaded under size and line
 * limits, checked for signs that it isn't plain text, scanned for the section, and only then are
 * the values converted by the player's number rules and checked against their ranges. An
 * unreadable file, a broken limit or an out-of-range value throws; other oddities become warnings
 * and reading goes on.
 */
#include "host/settings_file.h"

#include "host/errors.h"
#include "host/pending_file.h"
#include "platform/ini.h"
#include "platform/text.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>

namespace {

// The keys, for a message about a key not among them.
std::string knownKeys() {
    std::string list = "(known:";
    for (const ParameterInfo& k : parameterTable) list.append(" ").append(k.key).append(",");
    // The last key's comma becomes the closing parenthesis: "(known: a, b," ends as "(known: a,
    // b)".
    list.back() = ')';
    return list;
}

// What the profile calls find of the five keys: the first section of the
// name, in it the first line of each key; and what in that section they
// pass over, as warnings.
struct Scan {
    bool section = false;
    // Indexed by parameter id. No value means the key was not found, while an empty string means
    // it was written with nothing after it; the two are treated differently later.
    std::optional<std::string> value[ParameterCount];
    std::vector<std::string> ignored;  // "line N: why"
    std::size_t moreIgnored = 0;       // beyond those shown
};

// Keeps a file full of foreign lines from flooding the user: of seven ignored lines, five are
// quoted and two only counted.
constexpr std::size_t IgnoredShown = 5;  // lines

// Lines before the wanted section are skipped without a warning, since only lines inside it could
// have been meant as parameters.
Scan scan(std::string_view contents, std::string_view section) {
    Scan found;
    bool inside = false;
    const auto ignore = [&](const ini::Line& line, const std::string& why) {
        if (found.ignored.size() == IgnoredShown) {
            ++found.moreIgnored;
            return;
        }
        found.ignored.push_back("line " + std::to_string(line.number) + ": " + why);
    };
    ini::Scanner lines(contents);
    for (ini::Line line; lines.next(line);) {
        if (line.kind == ini::Kind::Section) {
            // The next header ends the scan whatever its name, so a second section of the same
            // name is not read. It also means the assignment below never resets a section already
            // found.
            if (inside) break;
            inside = found.section = text::sameName(line.name, section);
        } else if (inside && line.kind == ini::Kind::Entry) {
            const ParameterInfo* known = nullptr;
            for (const ParameterInfo& k : parameterTable)
                if (text::sameName(line.name, k.key)) known = &k;
            if (known == nullptr)  // built by appending: GCC 12 misreads "x" + string&&
                ignore(line,
                       std::string("unknown key '").append(text::shown(line.name)).append("' ").append(knownKeys()));
            else if (!found.value[int(known->id)])
                found.value[int(known->id)] = std::string(line.value);
        } else if (inside && line.kind == ini::Kind::Other) {
            ignore(line, std::string(1, '\'').append(text::shown(line.text)).append("' is not KEY=VALUE; ignored"));
        }
    }
    return found;
}

// Why a file is not text the profile calls read line by line, or empty.
std::string notText(std::string_view contents) {
    constexpr const char* Utf16 = "UTF-16 text, which quillox does not read; save it as UTF-8 or ANSI";
    if (contents.starts_with("\xFF\xFE") || contents.starts_with("\xFE\xFF")) return Utf16;
    // Without a byte-order mark: one byte of every pair a NUL.
    const std::string_view head = contents.substr(0, 512);
    // NULs counted separately at even and odd offsets, since plain Latin text in UTF-16 has its
    // zero bytes all on one side, which side depending on the byte order.
    std::size_t nuls[2] = {0, 0};
    for (std::size_t i = 0; i < head.size(); ++i) nuls[i % 2] += head[i] == '\0';
    const std::size_t pairs = head.size() / 2;
    // A full 512-byte head has 256 pairs, so one side needs at least 230 NULs and the other none.
    // Heads of fewer than two pairs are too short to judge.
    for (int odd : {0, 1})
        if (pairs >= 2 && nuls[odd] >= pairs * 9 / 10 && nuls[1 - odd] == 0) return Utf16;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        const auto byte = static_cast<unsigned char>(contents[i]);
        if (text::isControl(byte) && byte != '\t' && byte != '\n' && byte != '\r') {
            char where[64];
            std::snprintf(where, sizeof where, "not a text file (byte 0x%02X at offset %zu)", byte, i);
            return where;
        }
    }
    return {};
}

// The settings text of `path` ("-": the standard input); `path` is the
// name messages give it.
std::string readWhole(const std::string& path, bool fromStdin) {
    std::string text;
    int cause = 0;
    const text::FileRead got = fromStdin ? text::readWholeFrom(STDIN_FILENO, ini::FileLimit, text, cause)
                                          : text::readWholeFile(path.c_str(), ini::FileLimit, text, cause);
    switch (got) {
        case text::FileRead::Whole: break;
        // The shift turns the limit from bytes into MiB for the message.
        case text::FileRead::TooLarge:
            throw RefusedError(path + ": larger than " + std::to_string(ini::FileLimit >> 20) +
                               " MiB; a settings file holds a few lines");
        case text::FileRead::Failed: throw HostError(path + ": cannot read: " + std::strerror(cause));
    }
    // Zero means that no line is too long; otherwise the result is the number of the line to name.
    if (std::size_t line = ini::firstLongLine(text, ini::LineLimit))
        throw RefusedError(path + ": line " + std::to_string(line) + " is longer than " +
                           std::to_string(ini::LineLimit) + " bytes; a settings file holds short lines");
    return text;
}

}  // namespace

// Always yields a number, even for text without digits, which reads as 0; the caller learns from
// the flag whether the text meant just that. "12ab" gives 12 and "0x10" gives 16, both not exact.
std::int64_t playerProfileValue(const std::string& text, bool& exact) {
    std::size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Marks where digits must start, so that an empty text or a lone sign does not pass as a
    // number.
    const std::size_t signEnd = i;
    unsigned base = 10;
    if (i + 1 < text.size() && text[i] == '0') {
        // Only lower-case prefixes count: "0X10" stays decimal and stops at the X, reading as 0. A
        // leading zero alone does not mean octal, so "010" is ten.
        if (text[i + 1] == 'b') base = 2;
        if (text[i + 1] == 'o') base = 8;
        if (text[i + 1] == 'x') base = 16;
        if (base != 10) i += 2;
    }
    std::uint32_t value = 0;  // the player's 32 bits, wrapping
    bool overflow = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        // Letters count as digits from 10 up, and 99 is above every base, so other characters end
        // the number.
        unsigned digit = c >= '0' && c <= '9'   ? unsigned(c - '0')
                         : c >= 'a' && c <= 'z' ? unsigned(c - 'a' + 10)
                         : c >= 'A' && c <= 'Z' ? unsigned(c - 'A' + 10)
                                                : 99u;
        if (digit >= base) break;
        // Tested before the multiplication, which would wrap. In base 10, 429496729 may still take
        // a 5, giving 4294967295, but a 6 sets the flag.
        overflow |= value > (UINT32_MAX - digit) / base;
        value = value * base + digit;
    }
    // Negation and the cast work on the wrapped 32 bits, so 4294967295 reads as -1.
    const std::int32_t read = std::int32_t(negative ? 0u - value : value);
    const bool digits = i == text.size() && i > signEnd && base == 10;
    // The negative side reaches one further, as -2147483648 fits in 32 bits and 2147483648 does
    // not.
    exact = digits && !overflow && (negative ? value <= 2147483648u : value <= 2147483647u);
    return read;
}

std::vector<std::string> readSettingsFile(const std::string& given, const char* section, Parameters& p) {
    const std::string path = shownAs(given, "stdin");
    const std::string contents = readWhole(path, isStandardStream(given));
    std::vector<std::string> warnings;
    const std::string why = notText(contents);
    // Only a warning: the scan still runs and takes whatever keys it can find.
    if (!why.empty()) warnings.push_back(path + ": " + why);
    const Scan found = scan(contents, section);
    const std::string bracketed = std::string("[") + section + "]";
    for (const std::string& w : found.ignored) warnings.push_back(path + ": " + w);
    if (found.moreIgnored != 0)
        warnings.push_back(path + ": " + std::to_string(found.moreIgnored) + " more lines of " + bracketed +
                           " ignored");
    const bool anyKey =
        std::any_of(std::begin(found.value), std::end(found.value), [](const auto& v) { return v.has_value(); });
    // A file already reported as not text gets no second warning here, and a section whose lines
    // were reported as ignored is not also called empty of keys.
    if (why.empty() && !found.section)
        warnings.push_back(path + ": no " + bracketed + " section; nothing read");
    else if (why.empty() && !anyKey && found.ignored.empty())
        warnings.push_back(path + ": " + bracketed + " holds no key " + knownKeys() + "; nothing read");

    for (const ParameterInfo& k : parameterTable) {
        const std::optional<std::string>& value = found.value[int(k.id)];
        if (!value) continue;
        const std::string written = std::string(k.key) + "=" + text::shown(*value);
        // Handled before the conversion, which would turn an empty value into 0 and overwrite the
        // parameter.
        if (value->empty()) {  // the player keeps what it had
            warnings.push_back(path + ": " + written + " is empty; the player keeps " + std::to_string(p[k.id]));
            continue;
        }
        bool exact = false;
        const std::int64_t read = playerProfileValue(*value, exact);
        const std::string readAs = exact ? "" : " (the player reads " + std::to_string(read) + ")";
        // The range applies to the number as read, not as written: 4294967297 wraps to 1, which
        // passes where 1 is allowed and gets the warning below.
        if (read < k.minimum || read > k.maximum)
            throw RefusedError(path + ": " + written + " is out of range " + std::to_string(k.minimum) + ".." +
                               std::to_string(k.maximum) + readAs);
        if (!exact)
            warnings.push_back(path + ": " + written + " is not a plain number; the player reads " +
                               std::to_string(read));
        // Stored key by key in table order, so a value refused later throws after earlier ones
        // have already changed the caller's parameters.
        p[k.id] = std::int32_t(read);
    }
    return warnings;
}
