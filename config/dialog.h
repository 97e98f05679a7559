// The configuration dialog and the about box: dialog procedures for the
// templates IDD_CONFIG and IDD_ABOUT (resource.h).
//
// Threads: both run on the host thread that called configure, inside its
// modal loop, while the audio thread may be processing blocks. They share
// with it only the five parameter words and the change set: a parameter is
// stored whole before its bit is added, and Cancel and Reset store their
// values before they set every bit.
#pragma once

#include "platform/platform.h"

// Run with DialogBoxParamA; the init value is the library's own module
// record, whose handles own the about box and whose settings file OK writes.
// Moves write a slider's parameter and mark it; a quality click writes the
// quality; OK saves; Cancel puts back the five values found at opening;
// Reset puts back the four slider defaults. Ends with 0 either way.
INT_PTR CALLBACK ConfigDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Informational only; ends on OK, Escape or the close box and touches no state.
INT_PTR CALLBACK AboutDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
