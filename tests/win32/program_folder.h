// The folder the running test program lies in, with its trailing backslash:
// the built DLL sits there, and each test makes its plug-in folder there.
#pragma once

#include "platform/platform.h"

#include <string>

inline std::string programFolder() {
    char name[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, name, MAX_PATH);
    std::string path(name, n);
    return path.substr(0, path.find_last_of('\\') + 1);
}
