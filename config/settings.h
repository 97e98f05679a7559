// The settings file: the five reverb parameters in "plugin.ini" beside the
// plug-in, in the section named by the module record's description.
#pragma once

#include "plugin/module.h"

inline constexpr char SettingsFileName[] = "plugin.ini";

// The settings path for a module file name: its directory, separator kept,
// then "plugin.ini"; the bare "plugin.ini" when the name holds no separator.
// Only that separator divides. False, and an empty path, when the directory
// leaves no room for the name in the platform's 260 bytes.
bool settingsPathFrom(const char* moduleFileName, char separator, char (&path)[MAX_PATH]);

// The settings path of the module that the record's dllInstance names.
// False, and an empty path, when the platform cannot name the module or cut
// its name short: another file must never stand in for the settings.
bool settingsPath(const EffectModule& module, char (&path)[MAX_PATH]);

// Host thread running init. Reads the five parameters, each key's current
// value serving as its default; stores each value whole and unchecked, and
// leaves the change set alone. Never creates the file.
void loadSettings(const EffectModule& module);

// Host thread running the configuration dialog. Writes the five parameters,
// one write per key; a file that cannot be written is left as it was and
// nothing is reported.
void saveSettings(const EffectModule& module);
