// The settings file: the five reverb parameters in "plugin.ini" beside the
// plug-in, in a section named after the module.
#pragma once

#include "platform/platform.h"
#include "reverb/shared_parameters.h"

inline constexpr char SettingsFileName[] = "plugin.ini";

// Where the settings live: the file beside the module that `instance`
// names, and the section. Both are read at every use.
struct SettingsLocation {
    HINSTANCE instance;
    const char* section;
};

// The settings path for a module file name: its directory, separator kept,
// then "plugin.ini"; the bare "plugin.ini" when the name holds no separator.
// Only that separator divides. False, and an empty path, when the directory
// leaves no room for the name in the platform's 260 bytes.
bool settingsPathFrom(const char* moduleFileName, char separator, char (&path)[MAX_PATH]);

// The settings path of the module that `instance` names. False, and an
// empty path, when the platform cannot name the module or cut its name
// short: another file must never stand in for the settings.
bool settingsPath(HINSTANCE instance, char (&path)[MAX_PATH]);

// Host thread running init. Reads the five parameters, each key's current
// value serving as its default; stores each value whole and unchecked, and
// marks nothing changed. Never creates the file.
void loadSettings(SharedParameters& parameters, const SettingsLocation& location);

// Host thread running the configuration dialog. Writes the five parameters,
// one write per key; a file that cannot be written is left as it was and
// nothing is reported.
void saveSettings(const SharedParameters& parameters, const SettingsLocation& location);
