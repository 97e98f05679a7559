// The configuration dialog and the about box: dialog procedures for the
// templates IDD_CONFIG and IDD_ABOUT (resource.h).
//
// Threads: both run on the host thread that called configure, inside its
// modal loop, while the audio thread may be processing blocks. They share
// with it only the parameters (SharedParameters): a parameter is stored
// whole before its bit is added, and Cancel and Reset store their values
// before they mark everything changed.
#pragma once

#include "config/settings.h"
#include "platform/platform.h"
#include "reverb/shared_parameters.h"

// What one opening of the configuration dialog works on; handed in as
// DialogBoxParamA's init value and kept by the dialog until it ends. The
// owner and the settings location are the host's fields, read at every use.
struct DialogContext {
    SharedParameters* parameters;
    const HWND* owner;            // owner of the about box
    const HINSTANCE* instance;    // holds the about box; the settings file lies beside it
    const char* const* section;   // the settings section
    ReverbSettings opening = {};  // the values found at opening, for Cancel
};

// Run with DialogBoxParamA and a DialogContext as init value. Moves write
// a slider's parameter and mark it; a quality click writes the quality; OK
// saves; Cancel puts back the five values found at opening; Reset puts back
// the four slider defaults. Ends with 0 either way.
INT_PTR CALLBACK ConfigDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Informational only; ends on OK, Escape or the close box and touches no state.
INT_PTR CALLBACK AboutDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
