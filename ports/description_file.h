// How the build-time describers (lv2/describe.cpp, ladspa/describe.cpp)
// write their file: into PATH.tmp, renamed over PATH once written in full,
// so that a build stopped half-way leaves no half description to install.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

// Exit status: 0 when written, 1 (with a message naming the file) when not.
template <class Write>
int writeDescriptionFile(const char* program, const std::string& path, Write write) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        write(out);
        out.close();
        if (!out) {
            std::fprintf(stderr, "%s: cannot write %s\n", program, temporary.c_str());
            std::remove(temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::perror((std::string(program) + ": " + path).c_str());
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
