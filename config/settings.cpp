#include "config/settings.h"

#include "reverb/parameters.h"

#include <cstring>

namespace {

// Both operations handle the keys in this order.
struct SettingsKey {
    const char* name;
    std::atomic<std::int32_t> ReverbSettings::*field;
};
constexpr SettingsKey settingsKeys[] = {
    {"RevAmount", &ReverbSettings::amount},   {"RevTime", &ReverbSettings::time},
    {"RevLowpass", &ReverbSettings::lowpass}, {"RevGain", &ReverbSettings::gain},
    {"RevQuality", &ReverbSettings::quality},
};

}  // namespace

bool settingsPathFrom(const char* moduleFileName, char separator, char (&path)[MAX_PATH]) {
    const char* cut = std::strrchr(moduleFileName, separator);
    const std::size_t folder = cut == nullptr ? 0 : std::size_t(cut - moduleFileName) + 1;
    if (folder + sizeof SettingsFileName > sizeof path) {
        path[0] = '\0';
        return false;
    }
    std::memmove(path, moduleFileName, folder);  // the name may already sit in path
    std::memcpy(path + folder, SettingsFileName, sizeof SettingsFileName);
    return true;
}

bool settingsPath(const EffectModule& module, char (&path)[MAX_PATH]) {
    const DWORD length = GetModuleFileNameA(module.dllInstance, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        path[0] = '\0';
        return false;
    }
    path[length] = '\0';  // older Windows leave a name that fills the buffer unterminated
    return settingsPathFrom(path, PathSeparator, path);
}

void loadSettings(const EffectModule& module) {
    char path[MAX_PATH];
    if (!settingsPath(module, path)) return;
    for (const SettingsKey& key : settingsKeys) {
        std::atomic<std::int32_t>& field = reverbSettings.*key.field;
        const UINT value = GetPrivateProfileIntA(module.description, key.name, field.load(), path);
        field.store(static_cast<std::int32_t>(value));
    }
}

void saveSettings(const EffectModule& module) {
    char path[MAX_PATH];
    if (!settingsPath(module, path)) return;
    for (const SettingsKey& key : settingsKeys) {
        char text[32];
        wsprintfA(text, "%d", (reverbSettings.*key.field).load());
        WritePrivateProfileStringA(module.description, key.name, text, path);
    }
}
