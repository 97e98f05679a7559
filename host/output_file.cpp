#include "host/output_file.h"

#include "host/errors.h"
#include "host/pipe_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

// The encoder's file, over a descriptor of the host's: libsndfile reads,
// writes and seeks only through these calls. The first failed write is
// kept (its errno) and nothing is written after it; the output fails on
// that record. libsndfile is told every write went through, since its own
// ways with a short write are worse than none (its Ogg encoder loses
// memory and calls it an internal error).
//
// A stream (a pipe) takes bytes only at its end: what libsndfile writes
// back over bytes already gone (a header's final sizes, at the close) is
// dropped, and the formats streamed are those whose first header leaves
// the length open.
struct OutputFile::Sink {
    int fd = -1;
    bool seekable = true;
    sf_count_t start = 0;     // the descriptor's offset at the open: the file begins there
    sf_count_t position = 0;  // libsndfile's, from the start
    sf_count_t end = 0;       // bytes written from the start
    int error = 0;            // errno of the first failed write

    static sf_count_t length(void* self) { return static_cast<Sink*>(self)->end; }
    static sf_count_t tell(void* self) { return static_cast<Sink*>(self)->position; }
    static sf_count_t seek(sf_count_t offset, int whence, void* self) {
        Sink& s = *static_cast<Sink*>(self);
        const sf_count_t to = offset + (whence == SEEK_CUR ? s.position : whence == SEEK_END ? s.end : 0);
        if (to < 0) return -1;
        return s.position = to;
    }
    static sf_count_t read(void* data, sf_count_t count, void* self) {
        Sink& s = *static_cast<Sink*>(self);
        if (!s.seekable) return 0;
        ssize_t n;
        do n = pread(s.fd, data, std::size_t(count), s.start + s.position);
        while (n < 0 && errno == EINTR);
        if (n <= 0) return 0;
        s.position += n;
        return n;
    }
    static sf_count_t write(const void* data, sf_count_t count, void* self) {
        Sink& s = *static_cast<Sink*>(self);
        const char* p = static_cast<const char*>(data);
        sf_count_t done = 0;
        if (!s.seekable) {
            if (s.position > s.end && s.error == 0) s.error = ESPIPE;
            done = std::min(count, std::max<sf_count_t>(s.end - s.position, 0));  // gone already: dropped
        }
        while (done < count && s.error == 0) {
            const std::size_t left = std::size_t(count - done);
            const ssize_t n =
                s.seekable ? pwrite(s.fd, p + done, left, s.start + s.position + done) : ::write(s.fd, p + done, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                s.error = n == 0 ? EIO : errno;
            else
                done += n;
        }
        s.position += count;
        s.end = std::max(s.end, s.position);
        return count;
    }
};

namespace {

SF_INFO formatInfo(int format, int sampleRate, int channels) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format;
    return info;
}

int checkedFormat(const std::string& type, const std::string& shown, int sampleRate, int channels, Depth depth,
                  bool asked) {
    SF_INFO info = formatInfo(formatForType(type, shown, depth, asked), sampleRate, channels);
    if (!sf_format_check(&info))
        throw HostError(shown + ": this format cannot hold " + std::to_string(channels) + " channel(s) at " +
                        std::to_string(sampleRate) + " Hz" + (depth == Depth::Pcm16 ? "" : " in this depth"));
    return info.format;
}

int container(int format) { return format & SF_FORMAT_TYPEMASK; }

// Formats whose header, written first, can leave the length open.
bool streams(int format) {
    const int c = container(format);
    return c == SF_FORMAT_AU || c == SF_FORMAT_FLAC || c == SF_FORMAT_OGG;
}

// Formats whose encoder takes float samples whatever the depth: the lossy codecs.
bool takesFloat(int format) {
    const int subtype = format & SF_FORMAT_SUBMASK;
    return depthOf(format) == Depth::Float || subtype == SF_FORMAT_VORBIS || subtype == SF_FORMAT_OPUS;
}

// A descriptor libsndfile may seek in: a regular file that writes where
// it is told (not appending).
bool seekableFile(int fd) {
    struct stat st {};
    const int flags = fcntl(fd, F_GETFL);
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flags >= 0 && (flags & O_APPEND) == 0 &&
           lseek(fd, 0, SEEK_CUR) >= 0;
}

}  // namespace

const std::int32_t* OutputSamples::convert(const float* samples, std::int64_t count) {
    if (depth_ == Depth::Float) {
        for (std::int64_t i = 0; i < count; ++i) {
            const float m = std::isnan(samples[i]) ? INFINITY : std::fabs(samples[i]);
            peakFloat_ = std::max(peakFloat_, m);
            clipped_ += m >= 1.0f;
        }
        return nullptr;
    }
    steps_.resize(std::size_t(count));
    const double scale = depth_ == Depth::Pcm24 ? 8388608.0 : 32768.0;
    std::int32_t peak = peakSteps_;
    std::int64_t clipped = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        double v = std::isnan(samples[i]) ? 0.0 : double(samples[i]) * scale;
        if (dither_) {
            // Triangular: the difference of two uniform values in [0, 1).
            auto uniform = [this] {
                noise_ ^= noise_ << 13, noise_ ^= noise_ >> 17, noise_ ^= noise_ << 5;
                return double(noise_) / 4294967296.0;
            };
            v += uniform() - uniform();
        }
        const std::int32_t step = std::int32_t(std::clamp(std::nearbyint(v), -scale, scale - 1));
        steps_[std::size_t(i)] = step;
        peak = std::max(peak, step < 0 ? -step : step);
        clipped += step == -std::int32_t(scale) || step == std::int32_t(scale) - 1;
    }
    peakSteps_ = peak;
    clipped_ += clipped;
    return steps_.data();
}

double OutputSamples::peak() const {
    if (depth_ == Depth::Float) return peakFloat_;
    return peakSteps_ / (depth_ == Depth::Pcm24 ? 8388608.0 : 32768.0);
}

OutputFile::OutputFile(const std::string& targetPath, const std::string& type, int sampleRate, int channelCount,
                       bool noClobber, Depth outputDepth, bool askedDepth, bool withDither, const OutputLimits& limits)
    : format_(checkedFormat(type, shownAs(targetPath, "stdout"), sampleRate, channelCount,
                            outputDepth, askedDepth)),
      target_(shownAs(targetPath, "stdout")),
      depth_(depthOf(format_)),
      channels_(channelCount),
      samples_(takesFloat(format_) ? Depth::Float : depth_, withDither) {
    frameBytes_ = std::int64_t(sampleBytes(format_)) * channelCount;
    // WAV and AIFF give sizes in 32 bits. A .wav that may pass them begins
    // as RF64, which libsndfile makes plain WAV again at the close when it
    // stayed small; AIFF has no such way out, so it stops short of them.
    bool autoDowngrade = false;
    if (container(format_) == SF_FORMAT_WAV && frameBytes_ > 0 &&
        (limits.maxFrames < 0 || limits.maxFrames > limits.sampleBytes / frameBytes_)) {
        format_ = SF_FORMAT_RF64 | (format_ & SF_FORMAT_SUBMASK);
        autoDowngrade = true;
    }
    if (container(format_) == SF_FORMAT_WAV || container(format_) == SF_FORMAT_AIFF)
        sampleBytesLimit_ = limits.sampleBytes;

    const SF_INFO info = formatInfo(format_, sampleRate, channelCount);
    Descriptor into;  // a device or FIFO as target: written into, not replaced
    if (!isStandardStream(targetPath)) into = openWrittenInto(targetPath);
    if (isStandardStream(targetPath) || into) {
        stream_ = into ? std::move(into) : Descriptor(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0));
        if (!stream_) throw HostError(target_ + ": cannot write: " + std::strerror(errno));
        const bool seekable = seekableFile(stream_.get());
        if (seekable || streams(format_)) {
            open(info, stream_.get(), seekable, autoDowngrade);
            return;
        }
        // libsndfile writes this format only by seeking back.
        spool_ = anonymousFile(target_);
        open(info, spool_.get(), true, autoDowngrade);
        return;
    }
    pending_ = std::make_unique<PendingFile>(targetPath, noClobber);
    open(info, pending_->descriptor().get(), true, autoDowngrade);
}

OutputFile::~OutputFile() = default;

void OutputFile::open(SF_INFO info, int fd, bool seekable, bool autoDowngrade) {
    descriptor_ = fd;
    sink_ = std::make_unique<Sink>();
    sink_->fd = fd;
    sink_->seekable = seekable;
    sink_->start = seekable ? lseek(fd, 0, SEEK_CUR) : 0;
    SF_VIRTUAL_IO calls{&Sink::length, &Sink::seek, &Sink::read, &Sink::write, &Sink::tell};
    file_.reset(sf_open_virtual(&calls, SFM_WRITE, &info, sink_.get()));
    if (!file_) {
        if (sink_->error != 0) failed(sink_->error);
        throw HostError(target_ + ": cannot write: " + sndfileCause(nullptr));
    }
    if (autoDowngrade) sf_command(file_.get(), SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
}

void OutputFile::failed(int error) {
    if (spool_) throw HostError("cannot spool " + target_ + " in " + spoolPlace() + ": " + std::strerror(error));
    throw HostError(target_ + ": cannot write: " + std::strerror(error));
}

void OutputFile::room(std::int64_t frames) {
    if (sampleBytesLimit_ < 0 || (frames_ + frames) * frameBytes_ <= sampleBytesLimit_) return;
    if (container(format_) == SF_FORMAT_AIFF)
        throw HostError(target_ + ": AIFF cannot hold more than 4 GiB of samples; use .wav (RF64), .w64 or .caf");
    throw HostError(target_ + ": WAV cannot hold more than 4 GiB of samples; use .rf64, .w64 or .caf");
}

void OutputFile::write(const std::int16_t* samples, std::int64_t frames) {
    room(frames);
    wrote(frames > 0 ? sf_writef_short(file_.get(), samples, frames) : 0, frames);
}

void OutputFile::wrote(sf_count_t written, std::int64_t frames) {
    if (sink_->error != 0) failed(sink_->error);
    if (frames > 0 && written != frames) throw HostError(target_ + ": cannot write: " + sndfileCause(file_.get()));
    frames_ += frames;
#if defined(SYNC_FILE_RANGE_WRITE)
    // Starts the disk writes now, while the rest is rendered, so that the
    // sync before the rename finds little left to wait for; every second or
    // so of audio, since each call looks over the whole file.
    constexpr std::int64_t SyncEveryFrames = 1 << 16;
    unsynced_ += frames;
    if (pending_ && unsynced_ >= SyncEveryFrames) {
        sync_file_range(descriptor_, 0, 0, SYNC_FILE_RANGE_WRITE);
        unsynced_ = 0;
    }
#endif
}

void OutputFile::write(const float* samples, std::int64_t frames) {
    room(frames);
    const std::int64_t count = frames * channels_;
    const std::int32_t* steps = samples_.convert(samples, count);
    sf_count_t written = 0;
    if (steps == nullptr) {
        written = sf_writef_float(file_.get(), samples, frames);
    } else if (depth_ == Depth::Pcm24) {
        widened_.resize(std::size_t(count));
        for (std::int64_t i = 0; i < count; ++i)  // libsndfile's int is 32-bit scale
            widened_[std::size_t(i)] = std::int32_t(std::uint32_t(steps[i]) << 8);
        written = sf_writef_int(file_.get(), widened_.data(), frames);
    } else {
        narrowed_.assign(steps, steps + count);
        written = sf_writef_short(file_.get(), narrowed_.data(), frames);
    }
    wrote(written, frames);
}

void OutputFile::commit() {
    const int subtype = format_ & SF_FORMAT_SUBMASK;
    if (frames_ == 0 && subtype == SF_FORMAT_OPUS)
        throw HostError(target_ + ": an Opus file cannot be empty: the input gave no audio");
    // libsndfile begins a FLAC stream at its first samples: without any,
    // the header is written now, or the file would stay empty.
    if (frames_ == 0 && container(format_) == SF_FORMAT_FLAC)
        sf_command(file_.get(), SFC_UPDATE_HEADER_NOW, nullptr, 0);
    const int status = sf_close(file_.release());
    if (sink_->error != 0) failed(sink_->error);
    if (status != 0) throw HostError(target_ + ": cannot write: " + sf_error_number(status));
    if (spool_) {
        if (lseek(spool_.get(), 0, SEEK_SET) != 0) failed(errno);
        switch (copyAll(spool_.get(), stream_.get())) {
            case Copied::ReadFailed: failed(errno);
            case Copied::WriteFailed: throw HostError(target_ + ": cannot write: " + std::strerror(errno));
            case Copied::All: break;
        }
    }
    // Stdout redirected to a file is on the disk before the program says
    // it is done; a pending file is synced by its commit.
    if (stream_) {
        struct stat st {};
        if ((fstat(stream_.get(), &st) == 0 && S_ISREG(st.st_mode) && fsync(stream_.get()) != 0) ||
            stream_.close() != 0)
            throw HostError(target_ + ": cannot write: " + std::strerror(errno));
    }
    if (pending_) pending_->commit();
}
