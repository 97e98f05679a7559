// GetModuleFileNameA for POSIX: the file behind a dlopen handle, or behind
// the running program for a null handle.
#include "platform/platform.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string programFile() {
    char name[4096];
    ssize_t n = readlink("/proc/self/exe", name, sizeof name);
    if (n <= 0 || std::size_t(n) == sizeof name) return {};
    return std::string(name, std::size_t(n));
}

// The kernel's absolute name of the file mapped at address, for objects that
// were loaded by a relative name.
std::string fileMappedAt(const void* address) {
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr) return {};
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::string found;
    char line[4096 + 128];
    while (found.empty() && std::fgets(line, sizeof line, maps) != nullptr) {
        std::uintptr_t first = 0, last = 0;
        int pathAt = 0;
        if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %*s %*s %*s %*s %n", &first, &last, &pathAt) < 2) continue;
        if (at < first || at >= last || line[pathAt] != '/') continue;
        found = line + pathAt;
        while (!found.empty() && found.back() == '\n') found.pop_back();
    }
    std::fclose(maps);
    return found;
}

// glibc and musl hand out an object's link-map entry as its dlopen handle.
// The handle is looked up among the objects loaded in this process rather
// than dereferenced, so a stale or foreign handle reads as "nothing loaded".
const link_map* loadedObject(HMODULE module) {
    void* program = dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD);
    link_map* map = nullptr;
    if (program == nullptr || dlinfo(program, RTLD_DI_LINKMAP, &map) != 0) map = nullptr;
    while (map != nullptr && map->l_prev != nullptr) map = map->l_prev;
    while (map != nullptr && static_cast<void*>(map) != static_cast<void*>(module)) map = map->l_next;
    if (program != nullptr) dlclose(program);
    return map;
}

std::string moduleFile(HMODULE module) {
    if (module == nullptr) return programFile();
    const link_map* map = loadedObject(module);
    if (map == nullptr) return {};
    if (map->l_name == nullptr || map->l_name[0] == '\0') return programFile();
    if (map->l_name[0] == '/') return map->l_name;  // as loaded, like Windows
    return fileMappedAt(map->l_ld);
}

}  // namespace

DWORD GetModuleFileNameA(HMODULE module, char* fileName, DWORD size) {
    if (fileName == nullptr || size == 0) return 0;
    std::string name = moduleFile(module);
    if (name.size() >= size) {
        std::memcpy(fileName, name.data(), size - 1);
        fileName[size - 1] = '\0';
        return size;
    }
    std::memcpy(fileName, name.c_str(), name.size() + 1);
    return DWORD(name.size());
}
