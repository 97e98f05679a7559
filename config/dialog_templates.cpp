// The two dialog templates as data, control for control as quillox.rc has
// them. Elsewhere than on Windows this table is the resource that the
// headless dialog services build their dialogs from; a test holds it against
// the resource script, and under Wine against the DLL's compiled resources.
#include "config/resource.h"
#include "platform/dialog_template.h"
#include "platform/platform.h"

namespace {

constexpr std::uint32_t Child = WS_CHILD | WS_VISIBLE;
// TBS_HORZ and TBS_BOTTOM are zero and merely spell out the defaults. TBS_NOTICKS suppresses the
// tick marks that TBS_AUTOTICKS would ask for.
constexpr std::uint32_t Slider = Child | WS_TABSTOP | TBS_HORZ | TBS_BOTTOM | TBS_AUTOTICKS | TBS_NOTICKS;
constexpr std::uint32_t LeftLabel = Child | WS_GROUP | SS_LEFT;
constexpr std::uint32_t RightLabel = Child | WS_GROUP | SS_RIGHT;
constexpr std::uint32_t GroupBox = Child | BS_GROUPBOX;
constexpr std::uint32_t PushButton = Child | WS_TABSTOP | BS_PUSHBUTTON;
// Automatic buttons clear one another within a group, and a group ends at the next control with
// WS_GROUP. The three radio rows stand together without that flag; a label put between them would
// split them.
constexpr std::uint32_t Radio = Child | BS_AUTORADIOBUTTON;
// DS_SETFONT makes the point size and typeface part of the template, so the 8 and "MS Sans Serif"
// below belong to this flag.
constexpr std::uint32_t DialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
// Primary language 0x09 plus sublanguage 1 shifted left by ten bits, 0x0400.
constexpr std::uint16_t EnglishUnitedStates = 0x0409;
constexpr const char* Trackbar = "msctls_trackbar32";

// Row order is creation order and so the Tab order: OK, Cancel, the four sliders, then the two
// remaining push buttons. Positions and sizes are in dialog units: OK spans 40 to 90 and Cancel
// starts at 95. An ampersand marks the access key, as in Alt+R for Reset.
constexpr DialogItem configItems[] = {
    {IDOK, "BUTTON", Child | WS_TABSTOP | BS_DEFPUSHBUTTON, 40, 170, 50, 14, "OK"},
    {IDCANCEL, "BUTTON", PushButton, 95, 170, 50, 14, "Cancel"},
    {IDC_NONE, "BUTTON", GroupBox, 5, 20, 120, 70, "Amount"},
    {IDC_AMOUNT, Trackbar, Slider, 10, 36, 110, 15, "Slider1"},
    {IDC_NONE, "STATIC", LeftLabel, 15, 50, 18, 8, "Small"},
    {IDC_NONE, "BUTTON", GroupBox, 135, 20, 120, 70, "Time"},
    {IDC_NONE, "STATIC", RightLabel, 80, 50, 35, 8, "Enormous"},
    {IDC_NONE, "STATIC", LeftLabel, 15, 65, 100, 20, "Amount of reverberated sound to mix into the dry signal"},
    {IDC_TIME, Trackbar, Slider, 141, 36, 110, 15, "Slider1"},
    {IDC_NONE, "STATIC", LeftLabel, 145, 49, 18, 8, "Short"},
    {IDC_NONE, "STATIC", RightLabel, 225, 49, 18, 8, "Long"},
    {IDC_NONE, "STATIC", LeftLabel, 145, 65, 100, 20, "Length of the reverberation."},
    {IDC_NONE, "BUTTON", GroupBox, 5, 95, 120, 70, "Lowpass Filtering"},
    {IDC_LOWPASS, Trackbar, Slider, 10, 110, 110, 15, "Slider1"},
    {IDC_NONE, "STATIC", LeftLabel, 15, 126, 14, 8, "Low"},
    {IDC_NONE, "STATIC", RightLabel, 95, 126, 20, 8, "High"},
    {IDC_NONE, "STATIC", LeftLabel, 15, 140, 100, 20, "Higher amount makes high frequencies fade away faster"},
    {IDC_NONE, "BUTTON", GroupBox, 135, 95, 120, 70, "Gain"},
    {IDC_GAIN, Trackbar, Slider, 140, 110, 110, 15, "Slider1"},
    {IDC_NONE, "STATIC", LeftLabel, 145, 126, 10, 8, "0%"},
    {IDC_NONE, "STATIC", RightLabel, 225, 126, 20, 8, "100%"},
    {IDC_NONE, "STATIC", LeftLabel, 145, 140, 100, 20, "Adjust this if the sound gets distorted"},
    {IDC_ABOUT, "BUTTON", PushButton, 205, 170, 50, 14, "&Quillox!"},
    {IDC_RESET, "BUTTON", PushButton, 150, 170, 50, 14, "&Reset"},
    {IDC_QUALITY_LOW, "BUTTON", Radio, 5, 5, 53, 10, "Low Quality"},
    {IDC_QUALITY_MEDIUM, "BUTTON", Radio, 95, 5, 64, 10, "Medium Quality"},
    {IDC_QUALITY_HIGH, "BUTTON", Radio, 200, 5, 54, 10, "High Quality"},
};

// The texts stack downwards, at 10 to 30, 30 to 55 and 60 to 95, with OK from 105 to 119 in a
// height of 126. A left-aligned static wraps its text but clips what exceeds its box, so longer
// wording needs a taller row.
constexpr DialogItem aboutItems[] = {
    {IDOK, "BUTTON", Child | WS_TABSTOP | BS_DEFPUSHBUTTON, 55, 105, 50, 14, "OK"},
    {IDC_NONE, "STATIC", LeftLabel, 10, 10, 150, 20,
     "Quillox! Reverb adds a reverberated copy of the music to what the player plays."},
    {IDC_NONE, "STATIC", LeftLabel, 10, 30, 145, 25,
     "Each slider is heard from the next block on, while the music keeps playing."},
    {IDC_NONE, "STATIC", LeftLabel, 10, 60, 150, 35,
     "OK keeps the settings in plugin.ini beside the plug-in, Cancel brings back those you started "
     "with, and Reset returns the four sliders to their defaults."},
};

// The values are positional. The item count comes from the array, 27 rows here, so a new row needs
// no second edit.
constexpr DialogTemplate configTemplate = {
    IDD_CONFIG,  EnglishUnitedStates,
    DialogStyle, 0,
    0,           262,
    191,         "Quillox! Reverb config",
    8,           "MS Sans Serif",
    configItems, int(sizeof configItems / sizeof configItems[0]),
};

constexpr DialogTemplate aboutTemplate = {
    IDD_ABOUT,   EnglishUnitedStates,
    DialogStyle, 0,
    0,           167,
    126,         "Quillox! Effect Library",
    8,           "MS Sans Serif",
    aboutItems,  int(sizeof aboutItems / sizeof aboutItems[0]),
};

}  // namespace

// The null ends the list, so a new template goes before it. constinit rules out run-time
// initialisation, so other static initialisers can already read the table.
constinit const DialogTemplate* const dialogTemplates[] = {&configTemplate, &aboutTemplate, nullptr};
