/*
 * Cuts a settings text into lines and classifies them, handing out views into the text rather than
 * copies. Scanner keeps a cursor and a line counter; next() moves both before it looks at the
 * content, so a line of any kind advances the scan. firstLongLine runs the same scanner, so its
 * numbers agree with those a caller gets from next().
 */
#include "platform/ini.h"

#include "platform/text.h"

namespace ini {

Scanner::Scanner(std::string_view text) : text_(text), at_(text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0) {}

bool Scanner::next(Line& line) {
    if (at_ >= text_.size()) return false;
    const std::size_t newline = text_.find('\n', at_);
    std::size_t end = newline == std::string_view::npos ? text_.size() : newline;
    // Without the end > at_ test an empty line would look at the byte before its own start.
    if (end > at_ && text_[end - 1] == '\r') --end;
    line = Line{};
    line.text = text_.substr(at_, end - at_);
    line.number = ++number_;
    // For "a\r\nb" the text is "a" and next is 3.
    line.next = at_ = newline == std::string_view::npos ? text_.size() : newline + 1;

    const std::string_view bare = text::trimmed(line.text);
    const std::size_t close = bare.find(']');
    const std::size_t equals = line.text.find('=');
    // Blank comes first because front() needs a non-empty view.
    if (bare.empty()) {
        line.kind = Kind::Blank;
    } else if (bare.front() == '[' && close != std::string_view::npos) {
        line.kind = Kind::Section;
        line.name = text::trimmed(bare.substr(1, close - 1));
    } else if (bare.front() == ';' || bare.front() == '#') {
        line.kind = Kind::Comment;
    } else if (equals != std::string_view::npos) {
        line.kind = Kind::Entry;
        // An empty value sits after the blanks that follow '=', where a
        // writer puts the new value.
        line.name = text::trimmed(line.text.substr(0, equals));
        line.value = text::trimmed(line.text.substr(equals + 1));
    } else {
        line.kind = Kind::Other;
    }
    return true;
}

std::size_t firstLongLine(std::string_view text, std::size_t limit) {
    Scanner lines(text);
    for (Line line; lines.next(line);)
        if (line.text.size() > limit) return line.number;
    return 0;
}

}  // namespace ini
