#include "host/input_file.h"

#include "host/errors.h"
#include "host/pending_file.h"
#include "host/pipe_io.h"

#include <algorithm>
#include <cmath>

namespace {

int fullScale(float v) {
    double s = std::nearbyint(double(v) * 32768.0);
    return int(std::clamp(s, -32768.0, 32767.0));
}

}  // namespace

InputFile::InputFile(const std::string& inputPath) : path_(isStandardStream(inputPath) ? "stdin" : inputPath) {
    bool streamed = false;
    Descriptor fd = openInput(inputPath, path_, streamed);
    file_.reset(sf_open_fd(fd.get(), SFM_READ, &info_, SF_TRUE));
    if (!file_) throw HostError(path_ + ": cannot read: " + sndfileCause(nullptr));
    fd.release();  // libsndfile's now
    if (info_.channels > 2)
        throw HostError(path_ + ": has " + std::to_string(info_.channels) +
                        " channels; only mono and stereo can be reverberated");
    if (info_.samplerate < MinSampleRate || info_.samplerate > MaxSampleRate)
        throw RefusedError(path_ + ": has a sample rate of " + std::to_string(info_.samplerate) + " Hz; only " +
                           std::to_string(MinSampleRate) + ".." + std::to_string(MaxSampleRate) +
                           " Hz can be reverberated");
    lengthKnown_ = !streamed && info_.frames > 0 && info_.frames != SF_COUNT_MAX;
    int subtype = info_.format & SF_FORMAT_SUBMASK;
    // libsndfile casts floating samples to integers unscaled; they are
    // converted here from full scale 1.0 instead.
    floating_ = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
}

std::int64_t InputFile::read(std::int16_t* samples, std::int64_t frames) {
    sf_count_t got;
    if (!floating_) {
        got = sf_readf_short(file_.get(), samples, frames);
    } else {
        scratch_.resize(std::size_t(frames * info_.channels));
        got = sf_readf_float(file_.get(), scratch_.data(), frames);
        repair(scratch_.data(), got * info_.channels);
        countBeyond(scratch_.data(), got * info_.channels);
        for (sf_count_t i = 0; i < got * info_.channels; ++i)
            samples[i] = std::int16_t(fullScale(scratch_[std::size_t(i)]));
    }
    if (got < frames && sf_error(file_.get()) != SF_ERR_NO_ERROR)
        throw HostError(path_ + ": cannot read: " + sndfileCause(file_.get()));
    return got;
}

std::int64_t InputFile::read(float* samples, std::int64_t frames) {
    sf_count_t got = sf_readf_float(file_.get(), samples, frames);
    if (got < frames && sf_error(file_.get()) != SF_ERR_NO_ERROR)
        throw HostError(path_ + ": cannot read: " + sndfileCause(file_.get()));
    if (floating_) {
        repair(samples, got * info_.channels);
        countBeyond(samples, got * info_.channels);
    }
    return got;
}

// NaN or infinity in the reverb's loops would stay there for good. A double
// beyond the float range arrives here as infinity.
void InputFile::repair(float* samples, sf_count_t count) {
    for (sf_count_t i = 0; i < count; ++i) {
        if (std::isfinite(samples[i])) continue;
        samples[i] = std::isnan(samples[i]) ? 0.0f : std::copysign(1.0f, samples[i]);
        ++nonFinite_;
    }
}

void InputFile::countBeyond(const float* samples, sf_count_t count) {
    for (sf_count_t i = 0; i < count; ++i) beyondFullScale_ += std::fabs(samples[i]) > 1.0f;
}
