// What a signal that ends the program must undo first: the pending output
// file goes, and the child renders of a batch end with their parent.
#pragma once

#include <csignal>
#include <string>
#include <vector>

// Removes the pending file, and ends the child renders of a batch, when any
// signal arrives that would end the program and can be caught; then lets
// the signal take its usual course.
void removePendingFilesOnSignals();

// The signals removePendingFilesOnSignals() catches.
std::vector<int> terminatingSignals();

// Keeps signals away while a temporary comes into being or goes, so that
// the handler's name always matches what is on disk.
struct SignalsHeld {
    sigset_t old;
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
};

// The one pending file a signal removes; call with signals held. A process
// writes one file at a time; a batch renders each file in a child process.
// False when the name is too long to keep.
bool setPendingName(const std::string& path);
void clearPendingName();
inline constexpr std::size_t MaxPendingName = 4096;

// Child renders of a batch, ended with the parent by the same signal.
// `slot` is below MaxChildren; pid 0 frees it. A child forgets them all.
inline constexpr int MaxChildren = 256;
void registerChild(int slot, int pid);
void forgetChildren();

// [child render, right after fork, signals held] Has the kernel end this
// process, by a signal it catches so that its pending file goes, when the
// batch `parent` ends however it ends (SIGKILL too); ends it at once when
// that has happened already.
void endWithParent(int parent);
