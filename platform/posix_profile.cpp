// INI profile calls and wsprintfA for POSIX, with the Win32 meanings the
// plug-in relies on; see platform.h for the contract.
#include "platform/platform.h"

#include "platform/ini.h"
#include "platform/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Where a key of a section sits in a profile text. Only the first section
// of a name counts, and within it the first line of the key.
struct Place {
    bool section = false;
    bool key = false;
    std::size_t valueBegin = 0, valueEnd = 0;  // the key's value, blanks around it excluded
    std::size_t insertAt = 0;                  // after the section's last entry line, or its header
};

Place locate(std::string_view text, std::string_view section, std::string_view key) {
    Place place;
    bool inside = false;
    ini::Scanner lines(text);
    for (ini::Line line; lines.next(line);) {
        if (line.kind == ini::Kind::Section) {
            if (inside) break;
            if (text::sameName(line.name, section)) {
                inside = place.section = true;
                place.insertAt = line.next;
            }
        } else if (inside && line.kind == ini::Kind::Entry) {
            place.insertAt = line.next;
            if (!place.key && text::sameName(line.name, key)) {
                place.key = true;
                place.valueBegin = std::size_t(line.value.data() - text.data());
                place.valueEnd = place.valueBegin + line.value.size();
            }
        }
    }
    return place;
}

// Reads the whole file. False when it cannot be read, or lies beyond the
// settings limits (as a file the call cannot read: the default, and no
// rewrite); missing tells a file that does not exist (which a writer may
// create) from one it must not touch.
bool readFile(const char* path, std::string& text, bool& missing) {
    int cause = 0;
    const text::FileRead read = text::readWholeFile(path, ini::FileLimit, text, cause);
    missing = read == text::FileRead::Failed && cause == ENOENT;
    return read == text::FileRead::Whole && ini::firstLongLine(text, ini::LineLimit) == 0;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

// Writes text into a new file beside target and renames it over target, so
// that target holds the old bytes or the new ones, never part of either. The
// new file takes the old one's mode and owner; a new target gets 0666 less
// the umask. On failure the new file is removed and target is untouched.
bool replaceFile(const std::string& target, std::string_view text) {
    static std::atomic<unsigned> serial{0};
    struct stat old {};
    const bool existed = stat(target.c_str(), &old) == 0;
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = target + '.' + std::to_string(getpid()) + '-' + std::to_string(serial++) + ".new";
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    if (existed) {
        if (fchown(fd, old.st_uid, old.st_gid) != 0) {
        }  // best effort: only root may give a file away
        fchmod(fd, old.st_mode & 07777);
    }
    bool written = writeAll(fd, text) && fsync(fd) == 0;
    written = close(fd) == 0 && written;
    if (!written || rename(temporary.c_str(), target.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    std::size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);  // the rename itself survives a power cut
        close(dir);
    }
    return true;
}

// A settings file reached through a symbolic link is replaced where it lies,
// keeping the link.
std::string fileToReplace(const char* path) {
    struct stat link {};
    if (lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char* real = realpath(path, nullptr)) {
            std::string resolved = real;
            std::free(real);
            return resolved;
        }
    }
    return path;
}

bool oneLine(const char* s) { return std::string_view(s).find_first_of("\r\n") == std::string_view::npos; }

// Value texts read as the Win32 call reads them, so that one file means the
// same on both systems: blanks around the value are ignored; an optional
// sign, then the decimal digits up to the first other character are taken
// (letters, blanks or anything else end the number, so "12ab" and "1 2" are
// 12 and 1); a text with no digits, such as "abc" or "-", is 0; a number
// beyond 32 bits keeps its low 32 bits. Only the Win32 call also reads 0x,
// 0o and 0b prefixes.
std::uint32_t valueOf(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10u + std::uint32_t(c - '0');
    }
    return negative ? 0u - value : value;
}

// Ends an unterminated last line before something is appended to it. A bare
// CR there already starts a line ending; completing it keeps the line's own
// bytes, trailing blanks included, as they read.
void endLastLine(std::string& text, const char* eol) {
    if (text.empty() || text.back() == '\n') return;
    text += text.back() == '\r' ? "\n" : eol;
}

}  // namespace

UINT GetPrivateProfileIntA(const char* section, const char* key, int defaultValue, const char* fileName) {
    const UINT fallback = static_cast<UINT>(defaultValue);
    if (section == nullptr || key == nullptr || fileName == nullptr) return fallback;
    std::string text;
    bool missing = false;
    if (!readFile(fileName, text, missing)) return fallback;
    Place place = locate(text, section, key);
    if (!place.key || place.valueBegin == place.valueEnd) return fallback;
    return valueOf(std::string_view(text).substr(place.valueBegin, place.valueEnd - place.valueBegin));
}

BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value, const char* fileName) {
    if (section == nullptr || key == nullptr || value == nullptr || fileName == nullptr) return FALSE;
    if (!oneLine(section) || !oneLine(key) || !oneLine(value) || *key == '\0') return FALSE;
    const std::string target = fileToReplace(fileName);
    std::string text;
    bool missing = false;
    if (!readFile(target.c_str(), text, missing) && !missing) return FALSE;

    // New lines end like the file's first line, or with '\n' in a new file.
    std::size_t firstNewline = text.find('\n');
    const char* eol =
        firstNewline != std::string::npos && firstNewline > 0 && text[firstNewline - 1] == '\r' ? "\r\n" : "\n";
    std::string entry = std::string(key) + '=' + value + eol;
    std::string updated;
    Place place = locate(text, section, key);
    if (place.key) {
        updated = text.substr(0, place.valueBegin) + value + text.substr(place.valueEnd);
    } else if (place.section) {
        std::string before = text.substr(0, place.insertAt);
        endLastLine(before, eol);
        updated = before + entry + text.substr(place.insertAt);
    } else {
        updated = text;
        endLastLine(updated, eol);
        updated += std::string("[") + section + ']' + eol + entry;
    }
    if (updated == text && !missing) return TRUE;
    return replaceFile(target, updated) ? TRUE : FALSE;
}

int wsprintfA(char* buffer, const char* format, ...) {
    constexpr int Limit = 1024;  // the Win32 call's own output limit
    std::va_list arguments;
    va_start(arguments, format);
    int n = std::vsnprintf(buffer, Limit, format, arguments);
    va_end(arguments);
    return n < 0 ? 0 : (n >= Limit ? Limit - 1 : n);
}
