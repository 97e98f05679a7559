#include "host/audio_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// The one pending file's name, where a signal handler can reach it without
// allocating. The host writes one file at a time.
char pendingName[4096];
volatile std::sig_atomic_t pendingSet = 0;

void onSignal(int signal) {
    if (pendingSet) unlink(pendingName);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

std::string lowerExtension(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext;
}

std::string sndfileCause(SNDFILE* file) {
    std::string cause = sf_strerror(file);
    // libsndfile words its messages "System error : ..." or "Error : ...";
    // keep the cause.
    for (const std::string prefix : {"System error : ", "Error : "})
        if (cause.rfind(prefix, 0) == 0) cause.erase(0, prefix.size());
    while (!cause.empty() && (cause.back() == '.' || cause.back() == '\n')) cause.pop_back();
    return cause;
}

int fullScale(float v) {
    double s = std::nearbyint(double(v) * 32768.0);
    return int(std::clamp(s, -32768.0, 32767.0));
}

SF_INFO formatInfo(int format, int sampleRate, int channels) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format;
    return info;
}

int checkedFormat(const std::string& target, int sampleRate, int channels) {
    SF_INFO info = formatInfo(formatForExtension(target), sampleRate, channels);
    if (!sf_format_check(&info))
        throw HostError(target + ": this format cannot hold " + std::to_string(channels) + " channel(s) at " +
                        std::to_string(sampleRate) + " Hz");
    return info.format;
}

}  // namespace

InputFile::InputFile(const std::string& inputPath) : path(inputPath) {
    file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) throw HostError(path + ": cannot read: " + sndfileCause(nullptr));
    if (info.channels > 2) {
        std::string n = std::to_string(info.channels);
        sf_close(file);
        file = nullptr;
        throw HostError(path + ": has " + n + " channels; only mono and stereo can be reverberated");
    }
    if (info.samplerate <= 0) {
        sf_close(file);
        file = nullptr;
        throw HostError(path + ": has no usable sample rate");
    }
    int subtype = info.format & SF_FORMAT_SUBMASK;
    // libsndfile casts floating samples to integers unscaled; they are
    // converted here from full scale 1.0 instead.
    floating = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
}

InputFile::~InputFile() {
    if (file != nullptr) sf_close(file);
}

std::int64_t InputFile::read(std::int16_t* samples, std::int64_t frames) {
    sf_count_t got;
    if (!floating) {
        got = sf_readf_short(file, samples, frames);
    } else {
        scratch.resize(std::size_t(frames * info.channels));
        got = sf_readf_float(file, scratch.data(), frames);
        for (sf_count_t i = 0; i < got * info.channels; ++i) samples[i] = std::int16_t(fullScale(scratch[std::size_t(i)]));
    }
    if (got < frames && sf_error(file) != SF_ERR_NO_ERROR) throw HostError(path + ": cannot read: " + sndfileCause(file));
    return got;
}

PendingFile::PendingFile(const std::string& targetPath) : target(targetPath) {
    std::size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty()) throw HostError(target + ": names a directory, not a file");
    temporary = dir + "." + base + ".quillox-XXXXXX";
    if (temporary.size() >= sizeof pendingName) throw HostError(target + ": path is too long");
    descriptor = mkstemp(temporary.data());
    if (descriptor < 0) throw HostError(target + ": cannot create: " + std::strerror(errno));
    std::memcpy(pendingName, temporary.c_str(), temporary.size() + 1);
    pendingSet = 1;
    // mkstemp makes the file private; give it the mode a new file gets.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(descriptor, 0666 & ~mask);
}

PendingFile::~PendingFile() {
    if (descriptor >= 0) close(descriptor);
    if (!temporary.empty()) {
        unlink(temporary.c_str());
        pendingSet = 0;
    }
}

void PendingFile::commit() {
    if (rename(temporary.c_str(), target.c_str()) != 0) throw HostError(target + ": cannot replace: " + std::strerror(errno));
    pendingSet = 0;
    temporary.clear();
}

int formatForExtension(const std::string& path) {
    struct Name {
        const char* extension;
        int format;
    };
    static const Name names[] = {
        {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},    {"wave", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},  {"aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},  {"aifc", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"au", SF_FORMAT_AU | SF_FORMAT_PCM_16},      {"snd", SF_FORMAT_AU | SF_FORMAT_PCM_16},
        {"caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16},    {"w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
        {"rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16},  {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS},    {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
    };
    std::string ext = lowerExtension(path);
    for (const Name& n : names)
        if (ext == n.extension) return n.format;
    std::string known;
    for (const Name& n : names) known += std::string(known.empty() ? "" : ", ") + n.extension;
    throw HostError(path + ": " + (ext.empty() ? std::string("has no extension") : "unknown extension ." + ext) +
                    " (known: " + known + ")");
}

OutputFile::OutputFile(const std::string& target, int sampleRate, int channels)
    : format(checkedFormat(target, sampleRate, channels)), pending(target) {
    SF_INFO info = formatInfo(format, sampleRate, channels);
    file = sf_open_fd(pending.descriptor, SFM_WRITE, &info, SF_TRUE);
    if (file == nullptr) throw HostError(target + ": cannot write: " + sndfileCause(nullptr));
    descriptor = pending.descriptor;
    pending.descriptor = -1;  // libsndfile closes it now
}

OutputFile::~OutputFile() {
    if (file != nullptr) sf_close(file);
}

void OutputFile::write(const std::int16_t* samples, std::int64_t frames) {
    if (frames > 0 && sf_writef_short(file, samples, frames) != frames)
        throw HostError(pending.target + ": cannot write: " + sndfileCause(file));
#if defined(SYNC_FILE_RANGE_WRITE)
    // Starts the disk writes now, while the rest is rendered, so that the
    // sync before the rename finds little left to wait for.
    sync_file_range(descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

void OutputFile::commit() {
    sf_write_sync(file);
    int status = sf_close(file);
    file = nullptr;
    if (status != 0) throw HostError(pending.target + ": cannot write: " + sf_error_number(status));
    pending.commit();
}

void writeTextFile(const std::string& target, const std::string& text) {
    PendingFile pending(target);
    const char* p = text.data();
    for (std::size_t left = text.size(); left > 0;) {
        ssize_t n = ::write(pending.descriptor, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw HostError(target + ": cannot write: " + std::strerror(errno));
        p += n;
        left -= std::size_t(n);
    }
    int status = close(pending.descriptor);
    pending.descriptor = -1;
    if (status != 0) throw HostError(target + ": cannot write: " + std::strerror(errno));
    pending.commit();
}

void removePendingFilesOnSignals() {
    for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, onSignal);
}
