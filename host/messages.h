// The program's own lines on stderr, and any text that reaches a terminal:
// a file name may hold every byte but '/' and NUL, and an escape sequence
// in it must not steer the user's terminal.
#pragma once

#include <string>
#include <string_view>

// `text` with its control characters escaped, C1 controls included (see
// text::escaped). Other characters pass as they are.
std::string printable(std::string_view text);

// "quillox: TEXT".
void printError(std::string_view text);
// "quillox: warning: TEXT".
void printWarning(std::string_view text);
