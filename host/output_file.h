// An audio output through libsndfile, all or nothing: a file target is a
// PendingFile until commit().
#pragma once

#include "host/audio_format.h"
#include "host/descriptor.h"
#include "host/pending_file.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// `type` names its format ("wav", "flac", ...) and `depth` its samples;
// float samples are rounded to it (half to even) and limited, with TPDF
// dither of one step when `dither` and 16 bits. "-" as target writes the
// standard output: streamed where libsndfile can write the format to a pipe
// (AU, FLAC, Ogg), else built in an unlinked temporary file and copied out
// at the end. A character device (/dev/null) or a FIFO as target is written
// into in the same way; it is not replaced.
class OutputFile {
public:
    OutputFile(const std::string& target, const std::string& type, int sampleRate, int channels, bool noClobber,
               Depth depth = Depth::Pcm16, bool askedDepth = false, bool dither = false);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Of the samples written: what the container holds of the depth asked
    // for; 16 for the lossy codecs, which take float.
    Depth depth() const { return depth_; }

    void write(const std::int16_t* samples, std::int64_t frames);
    void write(const float* samples, std::int64_t frames);
    // Flushes, closes and moves the file into place.
    void commit();

private:
    void wrote(sf_count_t written, std::int64_t frames);

    int format_;  // checked before anything is created
    std::string target_;
    std::unique_ptr<PendingFile> pending_;  // null for the standard output
    Descriptor sink_;      // a device or FIFO written into
    int descriptor_ = -1;  // the file's descriptor, owned by libsndfile
    Descriptor spool_;     // the standard output's stand-in, when it cannot stream
    Sndfile file_;         // declared last: closed before the spool goes
    std::int64_t unsynced_ = 0;  // frames written since the disk writes were last started

    Depth depth_ = Depth::Pcm16;
    bool dither_ = false;
    std::uint32_t noise_ = 0x9E3779B9u;  // the dither's generator: the same on every run
    int channels_ = 0;
    std::vector<std::int32_t> converted_;  // one write's samples at the output's depth
    std::vector<std::int16_t> narrowed_;
};
