// An audio input of one or two channels, read through libsndfile.
#pragma once

#include "host/audio_format.h"
#include "host/descriptor.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// "-" reads the standard input. A pipe is read as it arrives when its
// header is one that libsndfile streams (WAV, AIFF, AU, Ogg); any other is
// first copied into an unlinked temporary file, since libsndfile must seek
// in it (FLAC, CAF, W64).
class InputFile {
public:
    explicit InputFile(const std::string& path);
    ~InputFile();

    const std::string& path() const { return path_; }  // as messages name it: "stdin" for "-"
    const SF_INFO& info() const { return info_; }
    bool lengthKnown() const { return lengthKnown_; }                  // false for a stream whose header has no length
    std::int64_t beyondFullScale() const { return beyondFullScale_; }  // floating samples read beyond +-1.0
    const std::int64_t* beyondFullScaleCount() const { return &beyondFullScale_; }
    // Floating samples read as NaN (replaced by 0) or infinite (by +-1.0),
    // a double beyond the float range included.
    std::int64_t nonFinite() const { return nonFinite_; }
    const std::int64_t* nonFiniteCount() const { return &nonFinite_; }
    // Once read to its end: the frames its header declares that were not
    // there (0 when none were missing or no length was declared).
    std::int64_t framesMissing() const;
    std::int64_t framesDeclared() const { return declared_; }  // -1: no length declared, or not known

    // Up to `frames` frames, fewer only at the end of the file: as 16-bit
    // PCM (integer sources only), or as float, full scale 1.0 (integer
    // samples scaled exactly, floating ones as they are).
    std::int64_t read(std::int16_t* samples, std::int64_t frames);
    std::int64_t read(float* samples, std::int64_t frames);

    struct OpenEnded;  // libsndfile's calls over a file whose end is not trusted

private:
    void repair(float* samples, sf_count_t count);
    void countBeyond(const float* samples, sf_count_t count);
    void readDone(sf_count_t got, std::int64_t frames);  // a read's failure, or its frames counted
    bool cutShort(sf_count_t got) const;                 // a failed read is where the file was cut

    std::string path_;
    Descriptor fd_;                         // the input; libsndfile reads a copy of it
    std::unique_ptr<OpenEnded> openEnded_;  // a CAF cut short is read through this
    Sndfile file_;
    SF_INFO info_{};
    bool floating_ = false;  // float or double samples, converted here
    bool lengthKnown_ = true;
    std::int64_t beyondFullScale_ = 0;
    std::int64_t nonFinite_ = 0;
    std::int64_t declared_ = -1;  // frames the header declares; -1: none, or not checked
    std::int64_t framesRead_ = 0;
    bool ended_ = false;          // a read came back short: the end of the input
};
