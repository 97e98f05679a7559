// Audio files through libsndfile, and output that appears only when it is
// complete: every output is written beside its target and renamed over it
// at the end, or removed on any failure.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// A failure the user must hear about: "FILE: cause", one line.
struct HostError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An input file of one or two channels, read as 16-bit PCM.
struct InputFile {
    std::string path;
    SNDFILE* file = nullptr;
    SF_INFO info{};
    bool floating = false;       // float or double samples, converted here
    std::vector<float> scratch;  // room for one read of floating samples

    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Up to `frames` frames, fewer only at the end of the file.
    std::int64_t read(std::int16_t* samples, std::int64_t frames);
};

// A file being written under a temporary name in the target's directory.
// Until commit() renames it, a failure, an exception or a signal removes it.
struct PendingFile {
    std::string target;
    std::string temporary;
    int descriptor = -1;

    explicit PendingFile(const std::string& target);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Moves the finished file over the target; the descriptor must be closed.
    void commit();
};

// libsndfile's format for a file name's extension: 16-bit PCM in the
// container the extension names, Vorbis or Opus for the Ogg names.
int formatForExtension(const std::string& path);

// An audio output in the format its extension names.
struct OutputFile {
    int format;  // checked before anything is created
    PendingFile pending;
    SNDFILE* file = nullptr;
    int descriptor = -1;  // the file's descriptor, owned by libsndfile

    OutputFile(const std::string& target, int sampleRate, int channels);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const std::int16_t* samples, std::int64_t frames);
    // Flushes, closes and moves the file into place.
    void commit();
};

// A text output (the decay plot) with the same all-or-nothing rule.
void writeTextFile(const std::string& target, const std::string& text);

// Removes any pending file when SIGINT, SIGTERM or SIGHUP arrives, then
// lets the signal take its usual course.
void removePendingFilesOnSignals();
