#include "host/input_file.h"

#include "host/errors.h"
#include "host/pending_file.h"
#include "host/pipe_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace {

// A header declaring this many bytes of audio or more declares nothing:
// writers that cannot seek back to it put such a length there (0x7FFFF000,
// 0xFFFFFFFF) and write until they stop.
constexpr std::int64_t UnknownLengthBytes = 0x7E000000;

// The frames the header of the file on `fd`, from `base`, declares, as
// libsndfile reads them when it does not know the file's length: for a
// file it knows, it trims the header's length to what is there.
std::int64_t headerFrames(int fd, off_t base) {
    struct Reader {
        int fd;
        off_t base;
        sf_count_t at = 0;
    } reader{fd, base};
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void*) -> sf_count_t { return SF_COUNT_MAX; };
    io.seek = [](sf_count_t offset, int whence, void* r) -> sf_count_t {
        auto* self = static_cast<Reader*>(r);
        if (whence == SEEK_SET)
            self->at = offset;
        else if (whence == SEEK_CUR)
            self->at += offset;
        else
            return -1;
        return self->at;
    };
    io.read = [](void* to, sf_count_t bytes, void* r) -> sf_count_t {
        auto* self = static_cast<Reader*>(r);
        ssize_t n = pread(self->fd, to, std::size_t(bytes), self->base + off_t(self->at));
        if (n <= 0) return 0;
        self->at += n;
        return n;
    };
    io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
    io.tell = [](void* r) -> sf_count_t { return static_cast<Reader*>(r)->at; };
    SF_INFO info{};
    Sndfile probe(sf_open_virtual(&io, SFM_READ, &info, &reader));
    return probe ? std::int64_t(info.frames) : -1;
}

}  // namespace

InputFile::InputFile(const std::string& inputPath) : path_(isStandardStream(inputPath) ? "stdin" : inputPath) {
    bool streamed = false;
    Descriptor fd = openInput(inputPath, path_, streamed);
    const off_t base = lseek(fd.get(), 0, SEEK_CUR);
    file_.reset(sf_open_fd(fd.get(), SFM_READ, &info_, SF_TRUE));
    if (!file_) throw HostError(path_ + ": cannot read: " + sndfileCause(nullptr));
    const int raw = fd.release();  // libsndfile's now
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

    // The length a WAV, AIFF or AU header declares, to tell a file or
    // stream that ends early: on a stream libsndfile reports it as it is.
    const int container = info_.format & SF_FORMAT_TYPEMASK;
    const std::int64_t frameBytes = std::int64_t(sampleBytes(info_.format)) * info_.channels;
    if ((container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_AIFF ||
         container == SF_FORMAT_AU) &&
        frameBytes > 0) {
        struct stat st {};
        std::int64_t frames = -1;
        if (streamed)
            frames = info_.frames;
        else if (base >= 0 && fstat(raw, &st) == 0 && S_ISREG(st.st_mode))
            frames = headerFrames(raw, base);
        if (frames >= 0 && frames < UnknownLengthBytes / frameBytes) declared_ = frames;
    }
}

std::int64_t InputFile::framesMissing() const {
    return ended_ && declared_ > framesRead_ ? declared_ - framesRead_ : 0;
}

std::int64_t InputFile::read(std::int16_t* samples, std::int64_t frames) {
    // Floating samples would pass unrepaired and uncounted here.
    if (floating_) throw HostError(path_ + ": a floating source is read as float");
    const sf_count_t got = sf_readf_short(file_.get(), samples, frames);
    readDone(got, frames);
    return got;
}

std::int64_t InputFile::read(float* samples, std::int64_t frames) {
    sf_count_t got = sf_readf_float(file_.get(), samples, frames);
    readDone(got, frames);
    if (floating_) {
        repair(samples, got * info_.channels);
        countBeyond(samples, got * info_.channels);
    }
    return got;
}

void InputFile::readDone(sf_count_t got, std::int64_t frames) {
    if (got < frames && sf_error(file_.get()) != SF_ERR_NO_ERROR)
        throw HostError(path_ + ": cannot read: " + sndfileCause(file_.get()));
    framesRead_ += got;
    ended_ = ended_ || got < frames;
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
