// The lines of a settings text as the profile calls see them. Lines end at
// '\n'; a '\r' before it belongs to the line ending. A UTF-8 byte-order
// mark, as some editors write, is not part of the first line. A line whose
// text (blanks around it left out) starts with '[' and holds ']' opens the
// section named between them; one starting with ';' or '#' is a comment;
// any other holding '=' is an entry, its key before the first '=' and its
// value after it. Names and values come without the blanks around them.
#pragma once

#include <cstddef>
#include <string_view>

namespace ini {

// Far above any real settings file, which holds a few short lines; what
// lies beyond is no settings file, and reading it all could exhaust memory.
inline constexpr std::size_t FileLimit = std::size_t(1) << 20;  // bytes
inline constexpr std::size_t LineLimit = 4096;                  // bytes, line ending excluded

enum class Kind { Blank, Comment, Section, Entry, Other };

struct Line {
    Kind kind = Kind::Blank;
    std::string_view text;   // the line, without its ending
    std::string_view name;   // the section's name, or the entry's key
    std::string_view value;  // the entry's value, a view into the scanned text
    std::size_t number = 0;  // counted from 1
    std::size_t next = 0;    // where the next line begins in the scanned text
};

// Walks a text line by line; the text must outlive the scanner and its lines.
class Scanner {
public:
    explicit Scanner(std::string_view text);
    bool next(Line& line);

private:
    std::string_view text_;
    std::size_t at_ = 0;
    std::size_t number_ = 0;
};

// The number of the first line longer than `limit` bytes, or 0.
std::size_t firstLongLine(std::string_view text, std::size_t limit);

}  // namespace ini
