// Arbitrary bytes as the settings file. Loading must give what a plain
// reading of the file gives, and the current value for every key it cannot
// read; saving and loading again must give back the five values saved, and
// the file must keep every byte outside the five values and the lines a
// missing key or section needs.
//
// A plain reading: a UTF-8 byte-order mark is skipped; lines end at '\n';
// blanks (space, tab) around a line, a name or a value do not count; a line that starts with '[' and holds ']'
// opens the section named between them; names match regardless of letter
// case; in the first section of the module's name, the first line of the
// form key=value for the key gives it, unless it starts with ';' or '#'; an
// empty value reads as missing, any other as its optional sign and leading
// decimal digits, kept to 32 bits.
#include "config/settings.h"
#include "plugin/module.h"
#include "reverb/parameters.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* keyOf(int k) { return parameterTable[k].key; }

fs::path folder;
EffectModule record;

void fail(const char* what, int key = -1) {
    std::fprintf(stderr, "settings fuzzer: %s%s%s\n", what, key >= 0 ? ": " : "", key >= 0 ? keyOf(key) : "");
    std::abort();
}

// The file lies beside a library loaded from a private folder, as the
// settings file lies beside the plug-in; in memory where the system has it.
void setUp() {
    std::error_code error;
    fs::path base = fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "quillox-settings-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) fail("no private folder");
    folder = pattern;
    fs::copy_file(QUILLOX_ANCHOR_PATH, folder / "anchor.so");
    void* handle = dlopen((folder / "anchor.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) fail("cannot load the anchor library");
    record = effectModule;
    record.dllInstance = static_cast<HINSTANCE>(handle);
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    });
}

bool blank(char c) { return c == ' ' || c == '\t'; }
std::string_view trim(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}
bool sameName(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

std::string_view content(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return trim(line);
}
bool isHeader(std::string_view c) { return !c.empty() && c.front() == '[' && c.find(']') != std::string_view::npos; }
std::string_view headerName(std::string_view c) { return trim(c.substr(1, c.find(']') - 1)); }

struct Reading {
    bool section = false;
    std::optional<std::string_view> value[5];  // as written, blanks trimmed
};

Reading read(std::string_view text) {
    Reading r;
    bool inside = false;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    for (std::string_view line : linesOf(text)) {
        std::string_view c = content(line);
        if (isHeader(c)) {
            if (inside) break;
            inside = r.section = sameName(headerName(c), record.description);
            continue;
        }
        if (!inside || c.empty() || c.front() == ';' || c.front() == '#') continue;
        std::string_view raw = line;  // the value's blanks are trimmed within the line, not the line's
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        std::size_t equals = raw.find('=');
        if (equals == std::string_view::npos) continue;
        for (int k = 0; k < 5; ++k)
            if (!r.value[k] && sameName(trim(raw.substr(0, equals)), keyOf(k)))
                r.value[k] = trim(raw.substr(equals + 1));
    }
    return r;
}

std::int32_t number(std::string_view text) {
    bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    std::uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        v = v * 10u + std::uint32_t(c - '0');
    }
    return std::int32_t(negative ? 0u - v : v);
}

std::string fileBytes() {
    std::ifstream in(folder / "plugin.ini", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void setParameters(const std::int32_t (&v)[5]) {
    for (int k = 0; k < 5; ++k) moduleEngine.parameters.assign(Parameter(k), v[k]);
}

void expectParameters(const std::int32_t (&v)[5], const char* what) {
    for (int k = 0; k < 5; ++k)
        if (moduleEngine.parameters.get(Parameter(k)) != v[k]) fail(what, k);
}

// Saving into `before` gives `after`: each line of `before` in order, a
// found key's line with the new value in place of the old, and in between
// only the lines a missing key or the missing section needed.
void checkKeptBytes(std::string_view before, std::string_view after, const std::int32_t (&v)[5]) {
    const Reading old = read(before);
    std::vector<std::string> expected;
    for (std::string_view line : linesOf(before)) {
        std::string kept(line);
        for (int k = 0; k < 5; ++k) {
            const std::string_view value = old.value[k].value_or(std::string_view());
            if (old.value[k] && value.data() >= line.data() && value.data() <= line.data() + line.size())
                kept.replace(std::size_t(value.data() - line.data()), value.size(), std::to_string(v[k]));
        }
        expected.push_back(std::move(kept));
    }
    std::vector<std::string> allowed;
    if (!old.section) allowed.push_back(std::string("[") + record.description + "]");
    for (int k = 0; k < 5; ++k)
        if (!old.value[k]) allowed.push_back(std::string(keyOf(k)) + "=" + std::to_string(v[k]));
    // A last line without its '\n' gains the file's line ending when lines
    // are added after it.
    const bool openEnd = !before.empty() && before.back() != '\n';

    std::size_t next = 0;
    for (std::string_view line : linesOf(after)) {
        if (next < expected.size() &&
            (line == expected[next] || (openEnd && next + 1 == expected.size() && line == expected[next] + "\r"))) {
            ++next;
            continue;
        }
        std::string_view bare = line;
        if (!bare.empty() && bare.back() == '\r') bare.remove_suffix(1);
        bool inserted = false;
        for (std::string& a : allowed)
            if (!a.empty() && bare == a) {
                a.clear();
                inserted = true;
                break;
            }
        if (!inserted) fail("saving changed a byte it had no need to change");
    }
    if (next != expected.size()) fail("saving lost a line of the file");
    for (const std::string& a : allowed)
        if (!a.empty()) fail("saving left out a missing key or section");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string original(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(folder / "plugin.ini", std::ios::binary | std::ios::trunc);
        out << original;
    }

    // Loading: what the file says, the current value where it says nothing.
    const std::int32_t current[5] = {-11, 22222, -333333, 4444444, 55};
    setParameters(current);
    loadSettings(moduleEngine.parameters, {record.dllInstance, record.description});
    const Reading reading = read(original);
    std::int32_t loaded[5];
    for (int k = 0; k < 5; ++k)
        loaded[k] = reading.value[k] && !reading.value[k]->empty() ? number(*reading.value[k]) : current[k];
    expectParameters(loaded, "loaded a value the file does not hold");
    if (fileBytes() != original) fail("loading changed the file");

    // Saving, then loading: the five values come back, the rest stays. The
    // values come from the input, so every width and sign turns up.
    std::uint32_t h = 2166136261u;
    for (std::uint8_t b : original) h = (h ^ b) * 16777619u;
    const std::int32_t saved[5] = {std::int32_t(h), std::int32_t(h * 2654435761u), std::int32_t(h % 16385u),
                                   std::int32_t(h ^ 0x80000000u), std::int32_t(h >> 29) - 2};
    setParameters(saved);
    saveSettings(moduleEngine.parameters, {record.dllInstance, record.description});
    setParameters(current);
    loadSettings(moduleEngine.parameters, {record.dllInstance, record.description});
    expectParameters(saved, "saved value did not load back");
    const std::string first = fileBytes();
    checkKeptBytes(original, first, saved);

    // A second save finds all five keys: only their values may change.
    const std::int32_t again[5] = {saved[4], saved[3], saved[2], saved[1], saved[0]};
    setParameters(again);
    saveSettings(moduleEngine.parameters, {record.dllInstance, record.description});
    setParameters(current);
    loadSettings(moduleEngine.parameters, {record.dllInstance, record.description});
    expectParameters(again, "second save did not load back");
    checkKeptBytes(first, fileBytes(), again);
    return 0;
}
