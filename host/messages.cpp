#include "host/messages.h"

#include <cstdio>

std::string printable(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            shown += c;
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\t') {
            shown += "\\t";
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        }
    }
    return shown;
}

void printError(std::string_view text) { std::fprintf(stderr, "quillox: %s\n", printable(text).c_str()); }

void printWarning(std::string_view text) { std::fprintf(stderr, "quillox: warning: %s\n", printable(text).c_str()); }
