/*
 * Derives the path of the settings file from the module's own file name, then moves each parameter
 * between that file and the shared parameters. Loading and saving both start with settingsPath and
 * do nothing when it fails.
 */
#include "config/settings.h"

#include <cstring>

bool settingsPathFrom(const char* moduleFileName, char separator, char (&path)[MAX_PATH]) {
    const char* cut = std::strrchr(moduleFileName, separator);
    const std::size_t folder = cut == nullptr ? 0 : std::size_t(cut - moduleFileName) + 1;
    // sizeof counts the terminator, 11 bytes in all, so a folder of up to 249 bytes fits the 260.
    if (folder + sizeof SettingsFileName > sizeof path) {
        path[0] = '\0';
        return false;
    }
    std::memmove(path, moduleFileName, folder);  // the name may already sit in path
    std::memcpy(path + folder, SettingsFileName, sizeof SettingsFileName);
    return true;
}

bool settingsPath(HINSTANCE instance, char (&path)[MAX_PATH]) {
    const DWORD length = GetModuleFileNameA(instance, path, MAX_PATH);
    // A name cut short comes back with the buffer size as its length, so 260 counts as failure
    // like 0.
    if (length == 0 || length >= MAX_PATH) {
        path[0] = '\0';
        return false;
    }
    path[length] = '\0';  // older Windows leave a name that fills the buffer unterminated
    return settingsPathFrom(path, PathSeparator, path);
}

// Both operations handle the keys in table order.
void loadSettings(SharedParameters& parameters, const SettingsLocation& location) {
    char path[MAX_PATH];
    if (!settingsPath(location.instance, path)) return;
    for (const ParameterInfo& p : parameterTable) {
        const UINT value = GetPrivateProfileIntA(location.section, p.key, parameters.get(p.id), path);
        parameters.assign(p.id, static_cast<std::int32_t>(value));
    }
}

void saveSettings(const SharedParameters& parameters, const SettingsLocation& location) {
    char path[MAX_PATH];
    if (!settingsPath(location.instance, path)) return;
    for (const ParameterInfo& p : parameterTable) {
        // Room for the longest 32-bit value, "-2147483648", with its terminator.
        char text[32];
        wsprintfA(text, "%d", parameters.get(p.id));
        WritePrivateProfileStringA(location.section, p.key, text, path);
    }
}
