// What a program did to the files it replaced, read from strace's log of
// its writes, syncs and renames (strace -f -y, each descriptor shown with
// its path): a power cut after a rename finds the new file's data on the
// disk only where the file was synced after its last write.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// The strace program, or empty when it is not installed or may not trace
// here (a sandbox that forbids ptrace).
inline std::string straceProgram() {
    for (const std::string path : {"/usr/bin/strace", "/bin/strace"})
        if (access(path.c_str(), X_OK) == 0)
            return std::system((path + " -qq -o /dev/null true 2>/dev/null").c_str()) == 0 ? path : "";
    return {};
}

// strace's -e argument for the calls the log must show.
constexpr const char* TracedFileCalls =
    "trace=write,pwrite64,writev,pwritev,pwritev2,fsync,fdatasync,rename,renameat,renameat2";

struct TracedRenames {
    int seen = 0;                       // renames in the log
    std::vector<std::string> unsynced;  // the log's line of each rename whose file was not synced after its last write
};

// Reads a log of TracedFileCalls. Files are told apart by their names
// alone, which the temporaries make unique.
inline TracedRenames renamesAndSyncs(const std::string& log) {
    auto nameOf = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
    std::map<std::string, std::size_t> lastWrite, lastSync;  // name: line number
    TracedRenames found;
    std::istringstream lines(log);
    std::string line;
    for (std::size_t number = 1; std::getline(lines, line); ++number) {
        // "PID call(args..." ; a resumed call's second half names no file.
        const std::size_t call = line.find_first_not_of("0123456789 ");
        const std::size_t open = line.find('(', call);
        if (call == std::string::npos || open == std::string::npos || line[call] == '<') continue;
        const std::string name = line.substr(call, open - call);
        if (name.rfind("rename", 0) == 0) {
            const std::size_t from = line.find('"', open), to = line.find('"', from + 1);
            if (to == std::string::npos) continue;
            ++found.seen;
            const std::string renamed = nameOf(line.substr(from + 1, to - from - 1));
            const auto synced = lastSync.find(renamed), written = lastWrite.find(renamed);
            if (synced == lastSync.end() || (written != lastWrite.end() && written->second > synced->second))
                found.unsynced.push_back(line);
            continue;
        }
        // "call(FD</path>, ...": a descriptor the call wrote to or synced.
        const std::size_t begin = line.find('<', open), end = line.find('>', begin);
        if (begin == std::string::npos || end == std::string::npos ||
            line.find_first_not_of("0123456789", open + 1) != begin)
            continue;
        const std::string file = nameOf(line.substr(begin + 1, end - begin - 1));
        (name == "fsync" || name == "fdatasync" ? lastSync : lastWrite)[file] = number;
    }
    return found;
}
