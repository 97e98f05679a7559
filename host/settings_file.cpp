#include "host/settings_file.h"

#include "host/audio_file.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

void readSettingsFile(const std::string& path, const char* section, Parameters& p) {
    // The profile call reads a missing file as all defaults; a file named on
    // the command line must be there.
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char byte;
        bool readable = std::fread(&byte, 1, 1, f) == 1 || std::feof(f);  // a directory opens but does not read
        int cause = errno;
        std::fclose(f);
        if (!readable) throw HostError(path + ": cannot read: " + std::strerror(cause));
    } else {
        throw HostError(path + ": cannot read: " + std::strerror(errno));
    }
    struct Key {
        const char* name;
        std::int32_t Parameters::*field;
        std::int32_t high;
    };
    static const Key keys[] = {
        {"RevAmount", &Parameters::amount, SliderMax}, {"RevTime", &Parameters::time, SliderMax},
        {"RevLowpass", &Parameters::lowpass, SliderMax}, {"RevGain", &Parameters::gain, SliderMax},
        {"RevQuality", &Parameters::quality, QualityHigh},
    };
    for (const Key& k : keys) {
        std::int32_t value = std::int32_t(GetPrivateProfileIntA(section, k.name, p.*k.field, path.c_str()));
        if (value < 0 || value > k.high)
            throw HostError(path + ": " + k.name + "=" + std::to_string(value) + " is out of range 0.." +
                            std::to_string(k.high));
        p.*k.field = value;
    }
}
