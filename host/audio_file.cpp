/*
 * Moves samples between the program and sound files or standard streams through libsndfile. An
 * input pipe that needs seeking is first spooled to an unlinked file; frames are then read as
 * 16-bit or float. An output file is written to a temporary beside its target, and commit() closes
 * and renames it; without commit() the target stays as it was. A static name and a table of child
 * pids tell the signal handler what to remove and whom to pass the signal to, so they must change
 * in step with the disk and the running children.
 */
#include "host/audio_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The one pending file's name, where a signal handler can reach it without
// allocating. A process writes one file at a time; a batch renders each
// file in a child process of its own.
char pendingName[4096];
// Set after pendingName is filled and cleared once the temporary is gone; the handler reads the
// name when this is set.
volatile std::sig_atomic_t pendingSet = 0;
volatile std::sig_atomic_t children[MaxChildren];  // pids of a batch's renders, 0 when free

// Restricted to calls that are allowed in a signal handler: no allocation, no throwing. The
// process's own temporary goes first, then the children get the same signal so that they can clean
// up theirs.
void onSignal(int signal) {
    if (pendingSet) unlink(pendingName);
    for (int i = 0; i < MaxChildren; ++i)
        if (children[i] > 0) kill(pid_t(children[i]), signal);
    // A batch ends when its renders have removed their pending files.
    for (int i = 0; i < MaxChildren; ++i)
        if (children[i] > 0) waitpid(pid_t(children[i]), nullptr, 0);
    std::signal(signal, SIG_DFL);
    std::raise(signal);  // delivered when the handler returns, with the default action
}

// Keeps signals away while a temporary comes into being or goes, so that
// the handler's name always matches what is on disk.
struct SignalsHeld {
    // The mask found at construction. Leaving the scope, also by an exception, restores it instead
    // of unblocking everything.
    sigset_t old;
    SignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
};

// "dir/" of "dir/name", empty for a bare name.
std::string folderOf(const std::string& path) {
    // The slash is kept, so folder and name join by plain appending: "/x" gives "/".
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The folder as a message names it.
std::string shownFolder(const std::string& folder) {
    if (folder.empty()) return ".";
    if (folder.size() > 1 && folder.back() == '/') return folder.substr(0, folder.size() - 1);
    return folder;
}

// After a failed open there is no handle; null then asks libsndfile for its last global error.
std::string sndfileCause(SNDFILE* file) {
    std::string cause = sf_strerror(file);
    // libsndfile words its messages "System error : ..." or "Error : ...";
    // keep the cause.
    for (const std::string prefix : {"System error : ", "Error : "})
        if (cause.rfind(prefix, 0) == 0) cause.erase(0, prefix.size());
    while (!cause.empty() && (cause.back() == '.' || cause.back() == '\n')) cause.pop_back();
    return cause;
}

// 0.5 gives 16384 and -1.0 gives -32768, while 1.0 would give 32768, one more than 16 bits hold,
// and is clamped to 32767.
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

// OutputFile calls this from its initialiser list, so a format that libsndfile rejects throws
// before the constructor body creates a file.
int checkedFormat(const std::string& type, const std::string& shown, int sampleRate, int channels, Depth depth,
                  bool asked) {
    SF_INFO info = formatInfo(formatForType(type, shown, depth, asked), sampleRate, channels);
    if (!sf_format_check(&info))
        throw HostError(shown + ": this format cannot hold " + std::to_string(channels) + " channel(s) at " +
                        std::to_string(sampleRate) + " Hz" + (depth == Depth::Pcm16 ? "" : " in this depth"));
    return info.format;
}

// An unlinked file for data that must be seekable: in $TMPDIR, else /tmp.
int anonymousFile(const std::string& shown) {
    const char* dir = std::getenv("TMPDIR");
    std::string folder = dir != nullptr && *dir != '\0' ? dir : "/tmp";
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {  // a file system without O_TMPFILE
        std::string name = folder + "/.quillox-spool-XXXXXX";
        // The fallback file has a name for a moment; holding signals until the unlink keeps one
        // from ending the process in between and leaving it behind.
        SignalsHeld held;
        fd = mkstemp(name.data());
        if (fd >= 0) unlink(name.c_str());
    }
    if (fd < 0) throw HostError(shown + ": cannot create a temporary file in " + folder + ": " + std::strerror(errno));
    return fd;
}

// A write may take part of the data, so the loop continues from where it stopped. An interruption
// is retried, and errno is left for the caller's message.
bool writeAll(int fd, const char* p, std::size_t left) {
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= std::size_t(n);
    }
    return true;
}

// Copies `from` to its end into `to`; false with errno on failure.
bool copyAll(int from, int to) {
    char chunk[1 << 16];
    for (;;) {
        ssize_t n = ::read(from, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!writeAll(to, chunk, std::size_t(n))) return false;
    }
}

// Whether a pipe starts with a header that libsndfile reads without
// seeking. tee() looks at the bytes and leaves them in the pipe.
bool streamsFromPipe(int fd) {
    // tee() needs a pipe at each end, hence the second one. On a socket it fails, which leads to
    // spooling.
    int look[2];
    if (pipe(look) != 0) return false;
    char magic[4] = {};
    ssize_t n = tee(fd, look[1], sizeof magic, 0);
    if (n > 0) n = ::read(look[0], magic, std::size_t(n));
    close(look[0]);
    close(look[1]);
    if (n == 0) return true;  // empty: libsndfile says so
    // Fewer than four bytes waiting decide nothing; spooling works for those as well.
    if (n != sizeof magic) return false;
    for (const char* m : {"RIFF", "RIFX", "FORM", ".snd", "OggS"})
        if (std::memcmp(magic, m, sizeof magic) == 0) return true;
    return false;
}

// A descriptor for libsndfile to read `path` ("-": the standard input)
// from; `streamed` tells a pipe read as it arrives.
int openInput(const std::string& path, const std::string& shown, bool& streamed) {
    // The copy of descriptor 0 can be closed with the file while the standard input itself stays
    // open.
    int fd = isStandardStream(path) ? fcntl(0, F_DUPFD_CLOEXEC, 0) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw HostError(shown + ": cannot read: " + std::strerror(errno));
    struct stat st {};
    fstat(fd, &st);
    if (S_ISDIR(st.st_mode)) {
        close(fd);
        throw HostError(shown + ": is a directory, not an audio file");
    }
    streamed = false;
    // Whatever can seek goes straight to libsndfile. The rest is streamed or, with a header that
    // cannot be read forwards, copied whole before the first frame is read.
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) || lseek(fd, 0, SEEK_CUR) >= 0) return fd;
    if (streamsFromPipe(fd)) {
        streamed = true;
        return fd;
    }
    int spool = anonymousFile(shown);
    if (!copyAll(fd, spool) || lseek(spool, 0, SEEK_SET) != 0) {
        // Saved first because close() may overwrite errno.
        int cause = errno;
        close(fd);
        close(spool);
        throw HostError(shown + ": cannot read: " + std::strerror(cause));
    }
    close(fd);
    return spool;
}

}  // namespace

InputFile::InputFile(const std::string& inputPath) : path(isStandardStream(inputPath) ? "stdin" : inputPath) {
    bool streamed = false;
    int fd = openInput(inputPath, path, streamed);
    file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    if (file == nullptr) {
        std::string cause = sndfileCause(nullptr);
        close(fd);
        throw HostError(path + ": cannot read: " + cause);
    }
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
    // A pipe's header may hold a placeholder length, and libsndfile uses SF_COUNT_MAX for a length
    // it cannot tell.
    lengthKnown = !streamed && info.frames > 0 && info.frames != SF_COUNT_MAX;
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
        countBeyond(scratch.data(), got * info.channels);
        for (sf_count_t i = 0; i < got * info.channels; ++i) samples[i] = std::int16_t(fullScale(scratch[std::size_t(i)]));
    }
    // Fewer frames than asked mean the end of the file or a failure; sf_error tells them apart.
    if (got < frames && sf_error(file) != SF_ERR_NO_ERROR) throw HostError(path + ": cannot read: " + sndfileCause(file));
    return got;
}

std::int64_t InputFile::read(float* samples, std::int64_t frames) {
    sf_count_t got = sf_readf_float(file, samples, frames);
    if (got < frames && sf_error(file) != SF_ERR_NO_ERROR) throw HostError(path + ": cannot read: " + sndfileCause(file));
    // Integer files arrive scaled into -1.0 to 1.0, so only floating ones can go beyond.
    if (floating) countBeyond(samples, got * info.channels);
    return got;
}

// The comparison adds 1 or 0 per sample. Exactly 1.0 does not count, though its 16-bit form is
// clamped by one step.
void InputFile::countBeyond(const float* samples, sf_count_t count) {
    for (sf_count_t i = 0; i < count; ++i) beyondFullScale += std::fabs(samples[i]) > 1.0f;
}

// The listed integer widths become Pcm24, even the 20-bit and 32-bit ones. Vorbis and Opus fall to
// the default; OutputFile::write tests for them separately.
Depth depthOf(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_DWVW_24:
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24:
    case SF_FORMAT_ALAC_32: return Depth::Pcm24;
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE: return Depth::Float;
    default: return Depth::Pcm16;
    }
}

// rename() would replace a link itself, so PendingFile needs the file at its end. A relative link
// counts from the link's folder: "a/out.wav" pointing to "b/x.wav" becomes "a/b/x.wav". A dangling
// link yields the name it points to, which is then created.
std::string followLinks(const std::string& path) {
    std::string p = path;
    for (int depth = 0; depth < 40; ++depth) {  // the kernel's own limit
        struct stat st {};
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::string link(std::size_t(PATH_MAX), '\0');
        ssize_t n = readlink(p.c_str(), link.data(), link.size());
        if (n < 0 || std::size_t(n) >= link.size()) return p;  // let the open say why
        link.resize(std::size_t(n));
        p = link.front() == '/' ? link : folderOf(p) + link;
    }
    throw HostError(path + ": " + std::strerror(ELOOP));
}

std::string temporaryName(const std::string& base, std::size_t nameMax) {
    static const std::string suffix = ".quillox-XXXXXX";
    // The dot, the kept part and the 15-byte suffix must fit nameMax: with 255 that leaves 239
    // bytes of base, and 1 + 239 + 15 = 255. The six X stay at the end, where mkstemp requires
    // them.
    const std::size_t room = nameMax > suffix.size() + 2 ? nameMax - suffix.size() - 1 : 1;
    std::size_t keep = std::min(base.size(), room);
    // Not inside a UTF-8 sequence: continuation bytes are 10xxxxxx.
    while (keep > 1 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
    std::string name(1, '.');  // built by appending: GCC 12 misreads "x" + string&&
    return name.append(base, 0, keep).append(suffix);
}

// The temporary goes into the folder of the file it replaces, since rename() works within one file
// system.
PendingFile::PendingFile(const std::string& targetPath, bool refuseExisting)
    : target(targetPath), replaced(followLinks(targetPath)), noClobber(refuseExisting) {
    const std::string dir = folderOf(replaced);
    const std::string base = replaced.substr(dir.size());
    if (base.empty()) throw HostError(target + ": names a directory, not a file");
    struct stat old {};
    const bool existed = stat(replaced.c_str(), &old) == 0;
    if (existed && S_ISDIR(old.st_mode)) throw HostError(target + ": is a directory; name a file to write");
    long nameMax = pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
    temporary = dir + temporaryName(base, nameMax > 0 ? std::size_t(nameMax) : 255);
    // The name and its terminator are copied into pendingName below, so longer paths are refused
    // before anything is created.
    if (temporary.size() >= sizeof pendingName) throw HostError(target + ": path is too long");
    {
        SignalsHeld held;
        descriptor = mkstemp(temporary.data());
        if (descriptor >= 0) {
            std::memcpy(pendingName, temporary.c_str(), temporary.size() + 1);
            pendingSet = 1;
        }
    }
    if (descriptor < 0) {
        int cause = errno;
        temporary.clear();
        throw HostError(target + ": cannot create in " + shownFolder(dir) + ": " + std::strerror(cause));
    }
    if (existed) {
        // The owner first: changing it may clear set-id bits of the mode.
        // Where the process may not give the file away, it keeps its group
        // if the process belongs to it, else the process's own.
        if (fchown(descriptor, old.st_uid, old.st_gid) != 0 && fchown(descriptor, uid_t(-1), old.st_gid) != 0) {
        }
        fchmod(descriptor, old.st_mode & 07777);
    } else {
        // mkstemp makes the file private; give it the mode a new file gets.
        mode_t mask = umask(0);
        umask(mask);
        fchmod(descriptor, 0666 & ~mask);
    }
}

// An uncommitted temporary is removed here. commit() empties the name, and a user that has closed
// or handed over the descriptor sets it to -1, so neither is dealt with twice.
PendingFile::~PendingFile() {
    if (descriptor >= 0) close(descriptor);
    if (!temporary.empty()) {
        SignalsHeld held;
        unlink(temporary.c_str());
        pendingSet = 0;
    }
}

// Signals stay held from the rename until pendingSet is cleared, so the handler cannot act on a
// name that has already moved.
void PendingFile::commit() {
    SignalsHeld held;
    int status;
    if (noClobber) {
        // The kernel tests and renames in one step. Where the file system or kernel lacks the
        // flag, link() serves, as it too fails with EEXIST on an existing name.
        status = renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, replaced.c_str(), RENAME_NOREPLACE);
        if (status != 0 && (errno == EINVAL || errno == ENOSYS) && (status = link(temporary.c_str(), replaced.c_str())) == 0)
            unlink(temporary.c_str());
        if (status != 0 && errno == EEXIST) throw RefusedError(target + ": exists; not replaced (--no-clobber)");
    } else {
        status = rename(temporary.c_str(), replaced.c_str());
    }
    if (status != 0) throw HostError(target + ": cannot replace: " + std::strerror(errno));
    // Reached on success alone; after a failure the destructor still removes the temporary.
    pendingSet = 0;
    temporary.clear();
}

// Device and inode together identify a file, so other spellings, symbolic links and hard links of
// the input are caught. An output that does not exist yet passes.
void refuseSameFile(const std::string& input, const std::string& output) {
    if (isStandardStream(input) || isStandardStream(output)) return;
    struct stat in {}, out {};
    if (stat(input.c_str(), &in) == 0 && stat(output.c_str(), &out) == 0 && in.st_dev == out.st_dev &&
        in.st_ino == out.st_ino)
        throw RefusedError(output + ": is the input file; give another output");
}

void checkOutputTarget(const std::string& output, bool noClobber) {
    if (isStandardStream(output)) return;
    struct stat st {};
    if (stat(output.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw HostError(output + ": is a directory; name a file to write");
    // lstat also counts a dangling link as existing. PendingFile::commit() tests again, since a
    // file can appear in the meantime.
    if (noClobber && lstat(output.c_str(), &st) == 0) throw RefusedError(output + ": exists; not replaced (--no-clobber)");
}

// "Mix.WAV" gives "wav", and "a.b/mix" gives an empty string, as the dot belongs to the folder.
std::string extensionOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext;
}

int formatForType(const std::string& typeName, const std::string& shown, Depth depth, bool asked) {
    struct Name {
        const char* type;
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
    std::string type = typeName;
    for (char& c : type) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const Name& n : names) {
        if (type != n.type) continue;
        const int container = n.format & SF_FORMAT_TYPEMASK;
        // Vorbis and Opus have no sample depth to choose, so the request is ignored for them.
        if ((n.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16 || depth == Depth::Pcm16) return n.format;
        // An explicit request for float in FLAC is refused; an implied one is stored in 24 bits.
        if (depth == Depth::Float && container == SF_FORMAT_FLAC) {
            if (asked) throw RefusedError(shown + ": FLAC holds no float samples; give --depth 24 or another type");
            return container | SF_FORMAT_PCM_24;
        }
        return container | (depth == Depth::Float ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_24);
    }
    std::string known;
    for (const Name& n : names) known += std::string(known.empty() ? "" : ", ") + n.type;
    const bool named = shown == "--type";  // else the type is the file's extension
    throw HostError(shown + ": " + (type.empty() ? std::string("has no extension") : (named ? "unknown type " : "unknown extension .") + type) +
                    " (known: " + known + ")");
}

// Standard output is written through a descriptor copy or a spool, a file through PendingFile. On
// success libsndfile owns the descriptor it writes to in each case.
OutputFile::OutputFile(const std::string& targetPath, const std::string& type, int sampleRate, int channelCount,
                       bool noClobber, Depth outputDepth, bool askedDepth, bool withDither)
    : format(checkedFormat(type, isStandardStream(targetPath) ? "stdout" : targetPath, sampleRate, channelCount, outputDepth,
                           askedDepth)),
      target(isStandardStream(targetPath) ? "stdout" : targetPath),
      depth(depthOf(format)),  // what the container holds of the depth asked for
      dither(withDither),
      channels(channelCount) {
    SF_INFO info = formatInfo(format, sampleRate, channelCount);
    if (isStandardStream(targetPath)) {
        // libsndfile gets a copy of the descriptor: it closes what it is
        // given when it fails, whatever it is told.
        descriptor = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        if (descriptor < 0) throw HostError(target + ": cannot write: " + std::strerror(errno));
        file = sf_open_fd(descriptor, SFM_WRITE, &info, SF_TRUE);
        // A failed lseek marks a pipe. On a seekable output the first failure is final.
        if (file == nullptr && lseek(STDOUT_FILENO, 0, SEEK_CUR) < 0) {
            // libsndfile writes this format to a pipe only by seeking back.
            info = formatInfo(format, sampleRate, channelCount);
            spool = anonymousFile(target);
            descriptor = fcntl(spool, F_DUPFD_CLOEXEC, 0);
            file = sf_open_fd(descriptor, SFM_WRITE, &info, SF_TRUE);
        }
        if (file == nullptr) throw HostError(target + ": cannot write: " + sndfileCause(nullptr));
        return;
    }
    pending = std::make_unique<PendingFile>(targetPath, noClobber);
    file = sf_open_fd(pending->descriptor, SFM_WRITE, &info, SF_TRUE);
    if (file == nullptr) throw HostError(target + ": cannot write: " + sndfileCause(nullptr));
    descriptor = pending->descriptor;
    pending->descriptor = -1;  // libsndfile closes it now
}

OutputFile::~OutputFile() {
    if (file != nullptr) sf_close(file);
    if (spool >= 0) close(spool);
}

void OutputFile::write(const std::int16_t* samples, std::int64_t frames) {
    wrote(frames > 0 ? sf_writef_short(file, samples, frames) : 0, frames);
}

// A count short of the frames given is an error. The interval of 65536 frames is about 1.5 s at
// 44100 Hz, and standard output, which has no pending file, is left out.
void OutputFile::wrote(sf_count_t written, std::int64_t frames) {
    if (frames > 0 && written != frames) throw HostError(target + ": cannot write: " + sndfileCause(file));
#if defined(SYNC_FILE_RANGE_WRITE)
    // Starts the disk writes now, while the rest is rendered, so that the
    // sync before the rename finds little left to wait for; every second or
    // so of audio, since each call looks over the whole file.
    constexpr std::int64_t SyncEveryFrames = 1 << 16;
    unsynced += frames;
    if (pending && unsynced >= SyncEveryFrames) {
        sync_file_range(descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
        unsynced = 0;
    }
#endif
}

void OutputFile::write(const float* samples, std::int64_t frames) {
    const std::int64_t count = frames * channels;
    const int subtype = format & SF_FORMAT_SUBMASK;
    sf_count_t written = 0;
    // Floats go through unconverted where the format stores them or its encoder takes them.
    if (depth == Depth::Float || subtype == SF_FORMAT_VORBIS || subtype == SF_FORMAT_OPUS) {
        written = sf_writef_float(file, samples, frames);
    } else {
        converted.resize(std::size_t(count));
        const bool wide = depth == Depth::Pcm24;
        const double scale = wide ? 8388608.0 : 32768.0;
        for (std::int64_t i = 0; i < count; ++i) {
            double v = double(samples[i]) * scale;
            if (dither && !wide) {
                // Triangular: the difference of two uniform values in [0, 1).
                auto uniform = [this] {
                    // A xorshift generator; its state must never be zero, which would reproduce
                    // itself. Dividing by 2^32 keeps the result under 1.
                    noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
                    return double(noise) / 4294967296.0;
                };
                v += uniform() - uniform();
            }
            // Clamping comes last because dither can push a loud sample past the range. Without
            // dither, 1.0 scales to 32768 and ends at 32767.
            v = std::clamp(std::nearbyint(v), -scale, scale - 1);
            converted[std::size_t(i)] = std::int32_t(v);
        }
        if (wide) {
            // The 24-bit value moves to the top of 32 bits: 1 becomes 256.
            for (std::int32_t& v : converted) v = std::int32_t(std::uint32_t(v) << 8);  // libsndfile's int is 32-bit scale
            written = sf_writef_int(file, converted.data(), frames);
        } else {
            narrowed.assign(converted.begin(), converted.end());
            written = sf_writef_short(file, narrowed.data(), frames);
        }
    }
    wrote(written, frames);
}

// The order matters: the data is synced, the file closed so that libsndfile can finish it, and
// then the name is moved. A failure reported before the rename leaves the old target in place.
void OutputFile::commit() {
    if (pending) sf_write_sync(file);
    int status = sf_close(file);
    // Cleared before the throw so that the destructor does not close the file twice.
    file = nullptr;
    if (status != 0) throw HostError(target + ": cannot write: " + sf_error_number(status));
    if (spool >= 0) {
        // The spool shares its offset with the descriptor libsndfile wrote through, so it must go
        // back to the start before it is copied.
        if (lseek(spool, 0, SEEK_SET) != 0 || !copyAll(spool, STDOUT_FILENO))
            throw HostError(target + ": cannot write: " + std::strerror(errno));
        return;
    }
    if (pending) pending->commit();
}

void writeTextFile(const std::string& target, const std::string& text) {
    PendingFile pending(target);
    if (!writeAll(pending.descriptor, text.data(), text.size()))
        throw HostError(target + ": cannot write: " + std::strerror(errno));
    // Some file systems report a failed write at close, so its result counts too. The descriptor
    // is set to -1 before the throw, as the destructor would close it again.
    int status = close(pending.descriptor);
    pending.descriptor = -1;
    if (status != 0) throw HostError(target + ": cannot write: " + std::strerror(errno));
    pending.commit();
}

// Signals whose default action ends the process. SIGKILL is absent because it cannot be caught.
std::vector<int> terminatingSignals() {
    std::vector<int> s = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,
                          SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,   SIGXCPU, SIGXFSZ,
                          SIGVTALRM, SIGPROF, SIGIO, SIGSYS};
#ifdef SIGSTKFLT
    s.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
    s.push_back(SIGPWR);
#endif
    // SIGRTMIN and SIGRTMAX may be values found at run time, so the range is walked instead of
    // listed.
    for (int r = SIGRTMIN; r <= SIGRTMAX; ++r) s.push_back(r);
    return s;
}

void removePendingFilesOnSignals() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    // With all signals masked in the handler, a second one cannot interrupt the clean-up.
    sigfillset(&action.sa_mask);
    for (int s : terminatingSignals()) {
        struct sigaction old {};
        // A signal ignored when the program starts (nohup) stays ignored.
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
}

// slot must lie in 0 to MaxChildren - 1; a pid of 0 frees it.
void registerChild(int slot, int pid) { children[slot] = pid; }

// A forked process inherits the table; once it is cleared, the handler neither signals nor waits
// for the siblings.
void forgetChildren() {
    for (int i = 0; i < MaxChildren; ++i) children[i] = 0;
}
