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
    for (const ParameterInfo& k : parameterTable) {
        std::int32_t value = std::int32_t(GetPrivateProfileIntA(section, k.key, p[k.id], path.c_str()));
        if (value < k.minimum || value > k.maximum)
            throw HostError(path + ": " + k.key + "=" + std::to_string(value) + " is out of range " +
                            std::to_string(k.minimum) + ".." + std::to_string(k.maximum));
        p[k.id] = value;
    }
}
