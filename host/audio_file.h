// Audio files through libsndfile, and output that appears only when it is
// complete: every output is written beside its target and renamed over it
// at the end, or removed on any failure.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// A failure the user must hear about: "FILE: cause", one line; exit 1.
struct HostError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A request the program refuses before touching anything (output = input,
// --no-clobber on an existing file): the same one line, exit 2.
struct RefusedError : HostError {
    using HostError::HostError;
};

// Sample depth of a file: 16-bit PCM (the player's path), 24-bit PCM, or
// 32-bit float at full scale 1.0.
enum class Depth { Pcm16, Pcm24, Float };

// The depth a source's samples call for: 24 for 24- and 32-bit integer
// encodings (PCM, ALAC, DWVW), float for float and double, 16 for the rest
// (16 bits and fewer, and lossy codecs).
Depth depthOf(int format);

// The name that stands for the standard input or output.
inline bool isStandardStream(const std::string& path) { return path == "-"; }

// An input file of one or two channels, read as 16-bit PCM. "-" reads the
// standard input. A pipe is read as it arrives when its header is one that
// libsndfile streams (WAV, AIFF, AU, Ogg); any other is first copied into an
// unlinked temporary file, since libsndfile must seek in it (FLAC, CAF, W64).
struct InputFile {
    std::string path;
    SNDFILE* file = nullptr;
    SF_INFO info{};
    bool floating = false;       // float or double samples, converted here
    bool lengthKnown = true;     // false for a stream whose header has no length
    std::int64_t beyondFullScale = 0;  // floating samples read beyond +-1.0
    std::vector<float> scratch;  // room for one read of floating samples

    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Up to `frames` frames, fewer only at the end of the file: as 16-bit
    // PCM (floating samples rounded and limited), or as float, full scale
    // 1.0 (integer samples scaled exactly, floating ones as they are).
    std::int64_t read(std::int16_t* samples, std::int64_t frames);
    std::int64_t read(float* samples, std::int64_t frames);

private:
    void countBeyond(const float* samples, sf_count_t count);
};

// A file being written under a temporary name in its final folder. Until
// commit() renames it, a failure, an exception or a signal removes it.
//
// A symbolic link as target is followed to its final target, which is
// replaced in its own folder; the link stays. An existing target passes its
// mode, and its owner and group as far as the process may set them, to the
// new file. The new file is a new inode: other hard links to the old one
// keep the old contents.
struct PendingFile {
    std::string target;     // as the user named it
    std::string replaced;   // the file renamed over: target, links followed
    std::string temporary;  // ".NAME.quillox-XXXXXX", NAME shortened to fit
    int descriptor = -1;
    bool noClobber = false;

    explicit PendingFile(const std::string& target, bool noClobber = false);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Moves the finished file over the target; the descriptor must be closed.
    void commit();
};

// The final file a path names once symbolic links are followed (the path
// itself when it names nothing yet).
std::string followLinks(const std::string& path);

// The temporary's name for a target's base name, no longer than `nameMax`
// bytes: the base name is cut (at a character boundary) when it must be.
std::string temporaryName(const std::string& base, std::size_t nameMax);

// Refuses an output that is the input file by any name: the same path, a
// hard link or a symbolic link to it.
void refuseSameFile(const std::string& input, const std::string& output);

// Refuses an output that names a directory, or, with `noClobber`, an
// existing file, before any work is done.
void checkOutputTarget(const std::string& output, bool noClobber);

// libsndfile's format for a type name (a file extension without the dot):
// the container it names at `depth`, Vorbis or Opus for the Ogg names
// whatever the depth. FLAC holds no float: a float depth that was asked for
// (`asked`) is refused there, one that follows the input gives 24 bits.
// `shown` names the file in the messages.
int formatForType(const std::string& type, const std::string& shown, Depth depth = Depth::Pcm16, bool asked = false);

// The type a file name's extension gives, lower case; empty without one.
std::string extensionOf(const std::string& path);

// An audio output. `type` names its format ("wav", "flac", ...) and
// `depth` its samples; float samples are rounded to it (half to even) and
// limited, with TPDF dither of one step when `dither` and 16 bits. "-" as
// target writes the standard output: streamed where libsndfile can write
// the format to a pipe (AU, FLAC, Ogg), else built in an unlinked temporary
// file and copied out at the end.
struct OutputFile {
    int format;  // checked before anything is created
    std::string target;
    std::unique_ptr<PendingFile> pending;  // null for the standard output
    SNDFILE* file = nullptr;
    int descriptor = -1;  // the file's descriptor, owned by libsndfile
    int spool = -1;       // the standard output's stand-in, when it cannot stream
    std::int64_t unsynced = 0;  // frames written since the disk writes were last started

    Depth depth = Depth::Pcm16;  // of the samples written; 16 for the lossy codecs, which take float
    bool dither = false;
    std::uint32_t noise = 0x9E3779B9u;  // the dither's generator: the same on every run
    int channels = 0;
    std::vector<std::int32_t> converted;  // one write's samples at the output's depth
    std::vector<std::int16_t> narrowed;

    OutputFile(const std::string& target, const std::string& type, int sampleRate, int channels, bool noClobber,
               Depth depth = Depth::Pcm16, bool askedDepth = false, bool dither = false);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const std::int16_t* samples, std::int64_t frames);
    void write(const float* samples, std::int64_t frames);
    // Flushes, closes and moves the file into place.
    void commit();

private:
    void wrote(sf_count_t written, std::int64_t frames);
};

// A text output (the decay plot) with the same all-or-nothing rule.
void writeTextFile(const std::string& target, const std::string& text);

// Removes the pending file, and ends the child renders of a batch, when any
// signal arrives that would end the program and can be caught; then lets
// the signal take its usual course.
void removePendingFilesOnSignals();

// The signals removePendingFilesOnSignals() catches.
std::vector<int> terminatingSignals();

// Child renders of a batch, ended with the parent by the same signal.
// `slot` is below MaxChildren; pid 0 frees it. A child forgets them all.
inline constexpr int MaxChildren = 256;
void registerChild(int slot, int pid);
void forgetChildren();
