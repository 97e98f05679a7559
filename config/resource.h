// Resource and control ids shared by the resource script and the dialog
// procedures. Preprocessor only: the resource compiler reads this file.
#pragma once

#define IDD_CONFIG 101
#define IDD_ABOUT 102

// Push buttons besides IDOK (1) and IDCANCEL (2).
#define IDC_ABOUT 3
#define IDC_RESET 4

// Sliders, each running 0..16384 with the parameter's value as position.
#define IDC_AMOUNT 1000
#define IDC_TIME 1001
#define IDC_LOWPASS 1002
#define IDC_GAIN 1003

// One group of automatic radio buttons, one per quality level.
#define IDC_QUALITY_LOW 1008
#define IDC_QUALITY_MEDIUM 1009
#define IDC_QUALITY_HIGH 1010

// Labels and group boxes; the dialog never addresses them.
#define IDC_NONE 65535
