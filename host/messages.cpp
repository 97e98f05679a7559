/*
 * Writes errors and warnings to stderr as prefixed lines, with the text passed through printable
 * so control characters arrive escaped.
 */
#include "host/messages.h"

#include "platform/text.h"

#include <cstdio>

std::string printable(std::string_view text) { return text::escaped(text); }

void printError(std::string_view text) { std::fprintf(stderr, "quillox: %s\n", printable(text).c_str()); }

void printWarning(std::string_view text) { std::fprintf(stderr, "quillox: warning: %s\n", printable(text).c_str()); }
