// A dialog template as plain data: what a resource compiler makes of a
// DIALOG statement, in the fields the dialog manager reads. On Windows the
// templates are resources of the DLL; elsewhere this form is the resource,
// read by the headless dialog services.
#pragma once

#include <cstdint>

struct DialogItem {
    std::uint16_t id;       // 65535 for a control without an identifier
    const char* className;  // "BUTTON", "STATIC", "msctls_trackbar32"
    std::uint32_t style;    // WS_CHILD and WS_VISIBLE included
    std::int16_t x, y;      // dialog units
    std::int16_t width, height;
    const char* text;
};

struct DialogTemplate {
    std::uint16_t id;        // resource id
    std::uint16_t language;  // resource language, MAKELANGID form
    std::uint32_t style;
    std::int16_t x, y;  // dialog units
    std::int16_t width, height;
    const char* title;
    std::uint16_t pointSize;  // font, with DS_SETFONT
    const char* fontName;
    const DialogItem* items;  // in tab order
    int itemCount;
};

// The module's dialog templates, terminated by a null entry.
extern const DialogTemplate* const dialogTemplates[];
