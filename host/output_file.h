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

// What an output may come to hold.
struct OutputLimits {
    // Frames at most, when known before the render (-1: not known). A .wav
    // known to stay within sampleBytes is plain WAV; any other begins as
    // RF64, which libsndfile turns into WAV at the end when it stayed small.
    std::int64_t maxFrames = -1;
    // Bytes of samples that a container with 32-bit sizes (WAV, AIFF) can
    // describe, its header aside.
    std::int64_t sampleBytes = (std::int64_t(1) << 32) - 4096;
};

// Float samples as an output's encoder takes them, and the meter of what
// it took: rounded (half to even) to 16 or 24 bits and limited, with TPDF
// dither of one step when `dither` and 16 bits; at a float depth as they
// are. A NaN that reaches 16 or 24 bits is written as silence; in a float
// output it stays, and is metered as beyond any level.
class OutputSamples {
public:
    OutputSamples(Depth depth, bool dither) : depth_(depth), dither_(dither && depth == Depth::Pcm16) {}

    // The `count` samples in steps of the depth (valid until the next
    // call), or null at the float depth, where they are written as given.
    const std::int32_t* convert(const float* samples, std::int64_t count);

    double peak() const;  // largest magnitude written, full scale 1.0
    // Samples at either limit of the depth; at the float depth, at or
    // beyond full scale (+-1.0 included).
    std::int64_t clipped() const { return clipped_; }
    bool dithers() const { return dither_; }

private:
    Depth depth_;
    bool dither_;
    std::uint32_t noise_ = 0x9E3779B9u;  // the dither's generator: the same on every run
    std::vector<std::int32_t> steps_;
    std::int32_t peakSteps_ = 0;  // 16 or 24 bits
    float peakFloat_ = 0;         // float depth; infinite once a NaN or infinity went out
    std::int64_t clipped_ = 0;
};

// `type` names its format ("wav", "flac", ...) and `depth` its samples;
// float samples are converted to it as OutputSamples converts them, with
// `dither`. "-" as target writes the
// standard output: streamed when it is a pipe and the format's header can
// leave its length open (AU, FLAC, Ogg), else built in an unlinked
// temporary file and copied out at the end. A character device (/dev/null)
// or a FIFO as target is written into in the same way; it is not replaced.
//
// Every byte the encoder writes passes through the output's own calls:
// the first failed write fails the output, and commit() succeeds only once
// all of it was written, closed and flushed to the disk.
class OutputFile {
public:
    OutputFile(const std::string& target, const std::string& type, int sampleRate, int channels, bool noClobber,
               Depth depth = Depth::Pcm16, bool askedDepth = false, bool dither = false,
               const OutputLimits& limits = {});
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Of the samples written: what the container holds of the depth asked
    // for; 16 for the lossy codecs, which take float.
    Depth depth() const { return depth_; }
    // What the float samples written came to; the 16-bit ones are
    // written as they are.
    const OutputSamples& written() const { return samples_; }
    // Whether float samples written are dithered: asked for, and written
    // as 16-bit PCM (the lossy codecs take float).
    bool dithers() const { return samples_.dithers(); }

    void write(const std::int16_t* samples, std::int64_t frames);
    void write(const float* samples, std::int64_t frames);
    // Flushes, closes and moves the file into place.
    void commit();

    struct Sink;  // where libsndfile's writes go

private:
    void open(SF_INFO info, int fd, bool seekable, bool autoDowngrade);
    void room(std::int64_t frames);  // refuses samples past what the container can describe
    void wrote(sf_count_t written, std::int64_t frames);
    [[noreturn]] void failed(int error);

    int format_;  // checked before anything is created
    std::string target_;
    std::unique_ptr<PendingFile> pending_;  // null for the standard output
    Descriptor stream_;                     // a copy of stdout, or the device or FIFO written into
    Descriptor spool_;                      // the standard output's stand-in, when it cannot stream
    int descriptor_ = -1;                   // the one written: the pending file's, stdout's or the spool's
    std::unique_ptr<Sink> sink_;
    Sndfile file_;                        // declared last: closed before the sink and the descriptors go
    std::int64_t unsynced_ = 0;           // frames written since the disk writes were last started
    std::int64_t frames_ = 0;             // frames written
    std::int64_t sampleBytesLimit_ = -1;  // for WAV and AIFF; -1: none
    std::int64_t frameBytes_ = 0;

    Depth depth_ = Depth::Pcm16;
    int channels_ = 0;
    OutputSamples samples_;
    std::vector<std::int32_t> widened_;  // one write's samples in libsndfile's 32-bit scale
    std::vector<std::int16_t> narrowed_;
};
