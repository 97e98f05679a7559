// Reads parameters from a settings file of the plug-in's own form.
#pragma once

#include "host/units.h"

#include <string>

// Reads the five keys of `section` in the INI file at `path` over `p`; a
// missing key leaves its parameter as it was. A file that cannot be read,
// or a value outside the slider range (0..16384, quality 0..2), is a
// HostError naming the file.
void readSettingsFile(const std::string& path, const char* section, Parameters& p);
