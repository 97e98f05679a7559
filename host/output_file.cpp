#include "host/output_file.h"

#include "host/errors.h"
#include "host/pipe_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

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

}  // namespace

OutputFile::OutputFile(const std::string& targetPath, const std::string& type, int sampleRate, int channelCount,
                       bool noClobber, Depth outputDepth, bool askedDepth, bool withDither)
    : format_(checkedFormat(type, isStandardStream(targetPath) ? "stdout" : targetPath, sampleRate, channelCount,
                            outputDepth, askedDepth)),
      target_(isStandardStream(targetPath) ? "stdout" : targetPath),
      depth_(depthOf(format_)),
      dither_(withDither),
      channels_(channelCount) {
    SF_INFO info = formatInfo(format_, sampleRate, channelCount);
    if (!isStandardStream(targetPath)) sink_ = openWrittenInto(targetPath);
    if (isStandardStream(targetPath) || sink_) {
        const int stream = sink_ ? sink_.get() : STDOUT_FILENO;
        // libsndfile gets a copy of the descriptor: it closes what it is
        // given when it fails, whatever it is told.
        descriptor_ = fcntl(stream, F_DUPFD_CLOEXEC, 0);
        if (descriptor_ < 0) throw HostError(target_ + ": cannot write: " + std::strerror(errno));
        file_.reset(sf_open_fd(descriptor_, SFM_WRITE, &info, SF_TRUE));
        if (!file_ && lseek(stream, 0, SEEK_CUR) < 0) {
            // libsndfile writes this format to a pipe only by seeking back.
            info = formatInfo(format_, sampleRate, channelCount);
            spool_ = anonymousFile(target_);
            descriptor_ = fcntl(spool_.get(), F_DUPFD_CLOEXEC, 0);
            file_.reset(sf_open_fd(descriptor_, SFM_WRITE, &info, SF_TRUE));
        }
        if (!file_) throw HostError(target_ + ": cannot write: " + sndfileCause(nullptr));
        return;
    }
    pending_ = std::make_unique<PendingFile>(targetPath, noClobber);
    file_.reset(sf_open_fd(pending_->descriptor().get(), SFM_WRITE, &info, SF_TRUE));
    if (!file_) throw HostError(target_ + ": cannot write: " + sndfileCause(nullptr));
    descriptor_ = pending_->descriptor().release();  // libsndfile closes it now
}

void OutputFile::write(const std::int16_t* samples, std::int64_t frames) {
    wrote(frames > 0 ? sf_writef_short(file_.get(), samples, frames) : 0, frames);
}

void OutputFile::wrote(sf_count_t written, std::int64_t frames) {
    if (frames > 0 && written != frames) throw HostError(target_ + ": cannot write: " + sndfileCause(file_.get()));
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
    const std::int64_t count = frames * channels_;
    const int subtype = format_ & SF_FORMAT_SUBMASK;
    sf_count_t written = 0;
    if (depth_ == Depth::Float || subtype == SF_FORMAT_VORBIS || subtype == SF_FORMAT_OPUS) {
        written = sf_writef_float(file_.get(), samples, frames);
    } else {
        converted_.resize(std::size_t(count));
        const bool wide = depth_ == Depth::Pcm24;
        const double scale = wide ? 8388608.0 : 32768.0;
        for (std::int64_t i = 0; i < count; ++i) {
            double v = double(samples[i]) * scale;
            if (dither_ && !wide) {
                // Triangular: the difference of two uniform values in [0, 1).
                auto uniform = [this] {
                    noise_ ^= noise_ << 13, noise_ ^= noise_ >> 17, noise_ ^= noise_ << 5;
                    return double(noise_) / 4294967296.0;
                };
                v += uniform() - uniform();
            }
            v = std::clamp(std::nearbyint(v), -scale, scale - 1);
            converted_[std::size_t(i)] = std::int32_t(v);
        }
        if (wide) {
            for (std::int32_t& v : converted_) v = std::int32_t(std::uint32_t(v) << 8);  // libsndfile's int is 32-bit scale
            written = sf_writef_int(file_.get(), converted_.data(), frames);
        } else {
            narrowed_.assign(converted_.begin(), converted_.end());
            written = sf_writef_short(file_.get(), narrowed_.data(), frames);
        }
    }
    wrote(written, frames);
}

void OutputFile::commit() {
    if (pending_) sf_write_sync(file_.get());
    int status = sf_close(file_.release());
    if (status != 0) throw HostError(target_ + ": cannot write: " + sf_error_number(status));
    if (spool_) {
        if (lseek(spool_.get(), 0, SEEK_SET) != 0 || !copyAll(spool_.get(), sink_ ? sink_.get() : STDOUT_FILENO))
            throw HostError(target_ + ": cannot write: " + std::strerror(errno));
    }
    if (sink_ && sink_.close() != 0) throw HostError(target_ + ": cannot write: " + std::strerror(errno));
    if (pending_) pending_->commit();
}
