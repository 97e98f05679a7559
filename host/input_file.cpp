#include "host/input_file.h"

#include "host/errors.h"
#include "host/pending_file.h"
#include "host/pipe_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

// A header declaring this many bytes of audio or more declares nothing:
// writers that cannot seek back to it put such a length there (0x7FFFF000,
// 0xFFFFFFFF) and write until they stop. Containers with 64-bit sizes
// (RF64, W64, CAF) put -1 or 0 there; 2^62 bytes stands for those.
constexpr std::int64_t UnknownLengthBytes = 0x7E000000;
constexpr std::int64_t UnknownLengthBytes64 = std::int64_t(1) << 62;

}  // namespace

// libsndfile's calls over a descriptor from `base` whose end is not known:
// the lengths a header declares are read as they are, where for a file it
// knows libsndfile trims them to what is there (and refuses a CAF whose
// audio runs past the end).
struct InputFile::OpenEnded {
    int fd;
    off_t base;
    sf_count_t at = 0;

    static sf_count_t length(void*) { return SF_COUNT_MAX; }
    static sf_count_t seek(sf_count_t offset, int whence, void* self) {
        OpenEnded& r = *static_cast<OpenEnded*>(self);
        if (whence == SEEK_SET)
            r.at = offset;
        else if (whence == SEEK_CUR)
            r.at += offset;
        else
            return -1;
        return r.at;
    }
    static sf_count_t read(void* to, sf_count_t bytes, void* self) {
        OpenEnded& r = *static_cast<OpenEnded*>(self);
        ssize_t n = pread(r.fd, to, std::size_t(bytes), r.base + off_t(r.at));
        if (n <= 0) return 0;
        r.at += n;
        return n;
    }
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell(void* self) { return static_cast<OpenEnded*>(self)->at; }
    SNDFILE* open(SF_INFO& info) {
        SF_VIRTUAL_IO io{&length, &seek, &read, &write, &tell};
        return sf_open_virtual(&io, SFM_READ, &info, this);
    }
};

namespace {

// The frames the header of the file on `fd`, from `base`, declares.
std::int64_t headerFrames(int fd, off_t base) {
    InputFile::OpenEnded reader{fd, base};
    SF_INFO info{};
    Sndfile probe(reader.open(info));
    return probe ? std::int64_t(info.frames) : -1;
}

std::uint64_t little64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// The bytes of audio a W64 header on `fd`, from `base`, declares in its
// data chunk (libsndfile reports what the file holds instead); -1 when
// none is found. Chunks are a 16-byte GUID and a 64-bit size that counts
// the 24 bytes of both, each starting on 8 bytes.
std::int64_t w64DataBytes(int fd, off_t base) {
    static const unsigned char data[16] = {'d',  'a',  't',  'a',  0xF3, 0xAC, 0xD3, 0x11,
                                           0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    std::uint64_t at = 40;  // after the riff GUID, its size and the wave GUID
    for (int chunk = 0; chunk < 64; ++chunk) {
        unsigned char head[24];
        if (pread(fd, head, sizeof head, base + off_t(at)) != ssize_t(sizeof head)) return -1;
        const std::uint64_t size = little64(head + 16);
        if (size < sizeof head || size >= std::uint64_t(UnknownLengthBytes64)) return -1;
        if (std::memcmp(head, data, sizeof data) == 0) return std::int64_t(size - sizeof head);
        at += (size + 7) / 8 * 8;
    }
    return -1;
}

// Whether the header at `base` of `fd` begins with `magic`.
bool startsWith(int fd, off_t base, const char (&magic)[5]) {
    char head[4];
    return pread(fd, head, sizeof head, base) == ssize_t(sizeof head) && std::memcmp(head, magic, sizeof head) == 0;
}

}  // namespace

InputFile::InputFile(const std::string& inputPath) : path_(shownAs(inputPath, "stdin")) {
    bool streamed = false;
    fd_ = openInput(inputPath, path_, streamed);
    const off_t base = lseek(fd_.get(), 0, SEEK_CUR);
    // libsndfile closes what it fails to open, whatever it is told: it
    // gets a copy, and this one stays for a second look.
    const int copy = fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) throw HostError(path_ + ": cannot read: " + std::strerror(errno));
    file_.reset(sf_open_fd(copy, SFM_READ, &info_, SF_TRUE));
    if (!file_ && !streamed && base >= 0 && startsWith(fd_.get(), base, "caff")) {
        // A CAF whose audio runs past the end of the file: read as far as
        // it goes, and its declared length checked below.
        const std::string cause = sndfileCause(nullptr);
        openEnded_ = std::make_unique<OpenEnded>(OpenEnded{fd_.get(), base});
        info_ = {};
        file_.reset(openEnded_->open(info_));
        if (!file_) throw HostError(path_ + ": cannot read: " + cause);
    }
    if (!file_) throw HostError(path_ + ": cannot read: " + sndfileCause(nullptr));
    if (info_.channels > 2)
        throw RefusedError(path_ + ": has " + std::to_string(info_.channels) +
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

    // The length the header declares, to tell a file or stream that ends
    // early: on a stream libsndfile reports it as it is, for a file it
    // trims it to what is there (W64: it reads the file's size alone).
    const int container = info_.format & SF_FORMAT_TYPEMASK;
    const std::int64_t frameBytes = std::int64_t(sampleBytes(info_.format)) * info_.channels;
    struct stat st {};
    const bool file = !streamed && base >= 0 && fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode);
    if (container == SF_FORMAT_FLAC) {
        // Its total samples, as libsndfile reports them; none when unknown.
        if (info_.frames > 0 && info_.frames != SF_COUNT_MAX) declared_ = info_.frames;
    } else if (frameBytes > 0) {
        std::int64_t frames = -1, unknownFrames = UnknownLengthBytes64 / frameBytes;
        if (container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_AIFF ||
            container == SF_FORMAT_AU) {
            unknownFrames = UnknownLengthBytes / frameBytes;
            frames = streamed ? info_.frames : file ? headerFrames(fd_.get(), base) : -1;
        } else if (container == SF_FORMAT_RF64 || container == SF_FORMAT_CAF) {
            frames = openEnded_ ? info_.frames : file ? headerFrames(fd_.get(), base) : -1;
        } else if (container == SF_FORMAT_W64 && file) {
            const std::int64_t bytes = w64DataBytes(fd_.get(), base);
            frames = bytes < 0 ? -1 : bytes / frameBytes;
        }
        if (frames >= 0 && frames < unknownFrames) declared_ = frames;
    }
}

InputFile::~InputFile() = default;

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
    if (got < frames && sf_error(file_.get()) != SF_ERR_NO_ERROR && !cutShort(got))
        throw HostError(path_ + ": cannot read: " + sndfileCause(file_.get()));
    framesRead_ += got;
    ended_ = ended_ || got < frames;
}

// A FLAC file cut inside a frame fails to decode there: when the decoder
// has read to the end of the file before the frames its header declares,
// the input ends early, as a PCM file cut short does.
bool InputFile::cutShort(sf_count_t got) const {
    struct stat st {};
    return declared_ > framesRead_ + got && (info_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC &&
           fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode) && lseek(fd_.get(), 0, SEEK_CUR) >= st.st_size;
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
