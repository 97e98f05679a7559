// Output that appears only when it is complete: every file the program
// writes is written beside its target under a temporary name and renamed
// over it at the end, or removed on any failure.
#pragma once

#include "host/descriptor.h"

#include <memory>
#include <string>

// The name that stands for the standard input or output.
inline bool isStandardStream(const std::string& path) { return path == "-"; }
// How messages name `path`: "stdin" or "stdout" (`stream`) for "-".
inline std::string shownAs(const std::string& path, const char* stream) {
    return isStandardStream(path) ? stream : path;
}

// Whether `path` names what the descriptor `stream` (0 or 1) has open:
// "-", or the same file by another name (/dev/stdin, /proc/self/fd/0,
// /dev/fd/1, the terminal's own device).
bool namesStandardStream(const std::string& path, int stream);

// A file being written under a temporary name in its final folder. Until
// commit() renames it, a failure, an exception or a signal removes it.
//
// A symbolic link as target is followed to its final target, which is
// replaced in its own folder; the link stays. An existing target passes its
// mode (set-id bits included), its owner and group as far as the process may
// set them, and its extended attributes (ACLs among them) as far as the
// process may copy them, to the new file. The new file is a new inode: other
// hard links to the old one keep the old contents.
class PendingFile {
public:
    // With `noClobber`, a file that exists by the time of commit() is kept.
    explicit PendingFile(const std::string& target, bool noClobber);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const std::string& target() const { return target_; }
    // The temporary's descriptor, until it is handed on or closed.
    Descriptor& descriptor() { return descriptor_; }

    // Syncs and closes the temporary (if still open) and moves it over the
    // target.
    void commit();

private:
    std::string target_;     // as the user named it
    std::string replaced_;   // the file renamed over: target, links followed
    std::string temporary_;  // ".NAME.quillox-XXXXXX", NAME shortened to fit
    Descriptor descriptor_;
    bool noClobber_ = false;
    bool existed_ = false;  // a file to replace: else commit() can only fail to write one
};

// The final file a path names once symbolic links are followed (the path
// itself when it names nothing yet).
std::string followLinks(const std::string& path);

// The temporary's name for a target's base name, no longer than `nameMax`
// bytes: the base name is cut (at a character boundary) when it must be.
std::string temporaryName(const std::string& base, std::size_t nameMax);

// Refuses an output that is the input file (or what `what` names) by any
// name: the same path, a hard link or a symbolic link to it, or "-" for a
// standard stream that is that file.
void refuseSameFile(const std::string& input, const std::string& output, const char* what = "the input file");

// An existing output that is no file to replace: a character device (such
// as /dev/null) or a FIFO, opened to be written into as the standard output
// is, without truncating or creating anything. No descriptor for any other
// output; a block device or a socket is refused.
Descriptor openWrittenInto(const std::string& output);

// What becomes of an output that exists already.
enum class Existing {
    Ask,      // asked on a terminal (default no); refused elsewhere
    Keep,     // --no-clobber: refused
    Replace,  // -y, --overwrite
};

// Refuses, before any work is done, an output that names a directory, a
// block device or a socket, one the process may not write (write-protected)
// or may not rename over (a sticky folder's file of another user, a file or
// folder marked append-only or immutable), a name the file system cannot
// hold, a symbolic link to nothing or a loop of links, or an existing file
// the user did not agree to replace. A device or FIFO is
// written into, which replaces nothing: it needs no agreement. Returns
// whether the output may replace a file: false when none existed, so that
// one created meanwhile is kept.
// `outdirHelps`: whether --outdir could put the output elsewhere (a render
// of an input file); the demo and the plot are named, not placed.
bool checkOutputTarget(const std::string& output, Existing existing, bool outdirHelps = true);

// A text output (the decay plot), opened as audio outputs are before the
// work that fills it, so that whatever fails it does so first.
class TextFile {
public:
    // `mayReplace` as checkOutputTarget found.
    TextFile(const std::string& target, bool mayReplace);
    // Writes all of `text` and moves the file into place.
    void write(const std::string& text);

private:
    std::string target_;
    Descriptor sink_;                       // a device or FIFO written into
    std::unique_ptr<PendingFile> pending_;  // else the file to replace
};
