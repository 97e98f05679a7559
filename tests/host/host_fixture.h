// Shared pieces of the host tests: a scratch directory, audio files through
// libsndfile, the quillox program run as a user runs it, and the plug-in's
// own output for comparison, made with a plain loop over the entry points.
#pragma once

#include "host/errors.h"
#include "host/input_file.h"
#include "host/units.h"
#include "plugin/module.h"
#include "signals.h"
#include "reverb/network.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <fcntl.h>
#include <spawn.h>
#include <grp.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <thread>
#include <vector>

extern char** environ;

struct Audio {
    int rate = 0;
    int channels = 0;
    int format = 0;
    std::vector<std::int16_t> samples;  // interleaved
    std::int64_t frames() const { return channels ? std::int64_t(samples.size()) / channels : 0; }
};

inline void writeAudio(const std::string& path, int format, const Audio& a) {
    SF_INFO info{};
    info.samplerate = a.rate;
    info.channels = a.channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    EXPECT_EQ(sf_writef_short(f, a.samples.data(), a.frames()), a.frames());
    sf_close(f);
}

// Integer (libsndfile's 32-bit scale), float or double samples, interleaved.
template <class Sample>
void writeSamples(const std::string& path, int format, int channels, const std::vector<Sample>& samples,
                  int rate = 44100) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    const sf_count_t frames = sf_count_t(samples.size()) / channels;
    if constexpr (std::is_same_v<Sample, double>)
        EXPECT_EQ(sf_writef_double(f, samples.data(), frames), frames);
    else if constexpr (std::is_same_v<Sample, float>)
        EXPECT_EQ(sf_writef_float(f, samples.data(), frames), frames);
    else
        EXPECT_EQ(sf_writef_int(f, samples.data(), frames), frames);
    sf_close(f);
}

// A 16-bit signal with a low byte of noise below each sample, on the 24-bit
// grid in libsndfile's 32-bit scale: detail the 16-bit path cannot carry.
inline std::vector<std::int32_t> belowSixteenBits(const std::vector<std::int16_t>& signal, std::uint32_t seed) {
    std::vector<std::int32_t> fine;
    fine.reserve(signal.size());
    for (std::int16_t v : signal) {
        seed = seed * 1664525u + 1013904223u;
        fine.push_back(std::int32_t(v) * 65536 + std::int32_t((seed >> 24) << 8));
    }
    return fine;
}

// Fails the test where a file ends before the length its header declares,
// as the program's own reader finds it: libsndfile shortens the length it
// reports to what is there.
inline void expectAllDeclaredFrames(const std::string& path) {
    try {
        InputFile probe(path);
        std::vector<float> chunk(std::size_t(4096 * probe.info().channels));
        while (probe.read(chunk.data(), 4096) == 4096) {
        }
        EXPECT_EQ(probe.framesMissing(), 0) << path << ": shorter than its header says";
    } catch (const HostError& e) {
        ADD_FAILURE() << path << ": " << e.what();
    }
}

// Every frame libsndfile reads of a file, in pieces, so that a length the
// header leaves open (a stream) reads too; a file shorter than its header
// says, one that fails partway, or one that does not open, fails the test.
inline Audio readAudio(const std::string& path) {
    SF_INFO info{};
    Audio a;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    if (f == nullptr) return a;
    a.rate = info.samplerate;
    a.channels = info.channels;
    a.format = info.format;
    std::vector<std::int16_t> chunk(std::size_t(4096 * info.channels));
    for (sf_count_t n; (n = sf_readf_short(f, chunk.data(), 4096)) > 0;)
        a.samples.insert(a.samples.end(), chunk.begin(), chunk.begin() + n * info.channels);
    EXPECT_EQ(sf_error(f), SF_ERR_NO_ERROR) << path << ": " << sf_strerror(f);
    if (info.frames != SF_COUNT_MAX) {
        EXPECT_EQ(a.frames(), info.frames) << path << ": shorter than its header says";
    }
    sf_close(f);
    expectAllDeclaredFrames(path);
    return a;
}

// A file's samples as libsndfile's 32-bit integers or as floats, and its format.
template <class Sample>
std::vector<Sample> samplesOf(const std::string& path, int* format = nullptr) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << path;
    if (f == nullptr) return {};
    std::vector<Sample> s(std::size_t(info.frames * info.channels));
    sf_count_t got;
    if constexpr (std::is_same_v<Sample, float>)
        got = sf_readf_float(f, s.data(), info.frames);
    else
        got = sf_readf_int(f, s.data(), info.frames);
    EXPECT_EQ(got, info.frames) << path;
    EXPECT_EQ(sf_error(f), SF_ERR_NO_ERROR) << path << ": " << sf_strerror(f);
    if (format) *format = info.format;
    sf_close(f);
    expectAllDeclaredFrames(path);
    return s;
}

// The plug-in's output for `input` followed by `silence` frames, rendered
// in whole blocks of `block` frames (the input padded with silence), as the
// module's own entry points produce it.
inline std::vector<std::int16_t> pluginOutput(const Audio& input, const Parameters& p, std::int32_t block,
                                              std::int64_t silence) {
    EffectModule* m = winampDSPGetHeader()->moduleAt(0);
    moduleEngine.parameters.setAll(p);
    m->sampleRate = input.rate;
    m->channels = input.channels;
    m->blockFrames = block;
    m->prepare(m);
    std::int64_t frames = (input.frames() + silence + block - 1) / block * block;
    std::vector<std::int16_t> s(input.samples);
    s.resize(std::size_t(frames * input.channels), 0);
    for (std::int64_t at = 0; at < frames; at += block) m->process(m, s.data() + at * input.channels);
    return s;
}

// Index of the first sample where two renders part, or -1.
inline std::ptrdiff_t firstDifference(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b) {
    auto [x, y] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return x == a.end() && y == b.end() ? -1 : x - a.begin();
}

struct Outcome {
    int status = -1;   // exit status, or 128 + signal
    long peakKiB = 0;  // largest resident set of the run
    std::string out, err;
};

inline std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Where a spawned program's standard streams go, and whom it runs as.
struct Streams {
    std::string in = "/dev/null";
    std::string out;       // empty: captured in the scratch directory
    std::string err;       // likewise
    uid_t user = 0;        // 0: this process's own; else it runs as this user and group
    rlim_t processes = 0;  // with a user: its processes and threads at most (RLIMIT_NPROC); 0: as it is
};

// Starts the quillox program with `args`, stdin from /dev/null unless told,
// output captured in `scratch`; -1 when it cannot start.
inline pid_t spawnQuillox(const std::vector<std::string>& args, const std::string& scratch,
                          const Streams& streams = {}) {
    std::string outPath = streams.out.empty() ? scratch + "/.stdout" : streams.out;
    std::string errPath = streams.err.empty() ? scratch + "/.stderr" : streams.err;
    std::vector<std::string> all{QUILLOX_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (streams.user != 0) {
        // The program runs from the scratch directory, which that user may
        // enter, whatever the permissions of the build tree above.
        const std::string program = scratch + "/.quillox-program";
        std::filesystem::copy_file(QUILLOX_PROGRAM, program, std::filesystem::copy_options::overwrite_existing);
        chmod(program.c_str(), 0755);
        argv[0] = const_cast<char*>(program.c_str());
        // The captured output must be the test's to read and remove.
        for (const std::string& p : {outPath, errPath}) close(open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666));
        chmod(outPath.c_str(), 0666);
        chmod(errPath.c_str(), 0666);
        // Under AddressSanitizer the leak check at exit needs a thread of
        // its own, which a process limit refuses: left to the other tests.
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        const std::string leakless = std::string(sanitizer ? sanitizer : "") + ":detect_leaks=0";
        pid_t pid = fork();
        if (pid == 0) {
            int in = open(streams.in.c_str(), O_RDONLY), out = open(outPath.c_str(), O_WRONLY | O_TRUNC),
                err = open(errPath.c_str(), O_WRONLY | O_TRUNC);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            if (setgroups(0, nullptr) != 0 || setgid(streams.user) != 0 || setuid(streams.user) != 0) _exit(127);
            const rlimit processes{streams.processes, streams.processes};
            if (streams.processes != 0 && setrlimit(RLIMIT_NPROC, &processes) != 0) _exit(127);
            if (streams.processes != 0) setenv("ASAN_OPTIONS", leakless.c_str(), 1);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        return pid;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, streams.in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, QUILLOX_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for a program that spawnQuillox started and collects its output.
inline Outcome waitQuillox(pid_t pid, const std::string& scratch) {
    std::string outPath = scratch + "/.stdout", errPath = scratch + "/.stderr";
    Outcome run;
    if (pid > 0) {
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        run.peakKiB = usage.ru_maxrss;
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    run.out = slurp(outPath);
    run.err = slurp(errPath);
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return run;
}

// Runs the quillox program with `args` to its end.
inline Outcome runQuillox(const std::vector<std::string>& args, const std::string& scratch,
                          const Streams& streams = {}) {
    return waitQuillox(spawnQuillox(args, scratch, streams), scratch);
}

// Runs a shell command line with $Q naming the quillox program, in
// `scratch`, for pipelines; its stderr is captured.
inline Outcome runShell(const std::string& command, const std::string& scratch) {
    std::string line = "cd '" + scratch + "' && Q='" + QUILLOX_PROGRAM + "' && " + command;
    std::string outPath = scratch + "/.stdout", errPath = scratch + "/.stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string sh = "/bin/sh", dashC = "-c";
    char* argv[] = {sh.data(), dashC.data(), line.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return waitQuillox(pid, scratch);
}

// A pseudo-terminal to give a run as its standard streams: what a user
// types on it, and what the run showed there.
class Terminal {
public:
    Terminal() { EXPECT_EQ(openpty(&master_, &slave_, name_, nullptr, nullptr), 0); }
    ~Terminal() {
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    std::string name() const { return name_; }
    void type(const std::string& keys) { EXPECT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }
    // All it showed, once the run has ended.
    std::string shown() {
        if (slave_ >= 0) close(slave_);
        slave_ = -1;
        fcntl(master_, F_SETFL, O_NONBLOCK);
        std::string text;
        char chunk[4096];
        for (ssize_t n; (n = read(master_, chunk, sizeof chunk)) > 0;) text.append(chunk, std::size_t(n));
        return text;
    }

private:
    int master_ = -1, slave_ = -1;
    char name_[128] = {};
};

// The test signal as audio.
inline Audio signal(int frames, int channels, int rate) {
    return {rate, channels, 0, testSignal(frames, channels, rate)};
}

// The program's pending temporaries in `folder`.
inline std::size_t temporariesIn(const std::string& folder) {
    std::size_t found = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        found += e.path().filename().string().find(".quillox-") != std::string::npos;
    return found;
}

// Feeds the head of `whole` into each fifo as soon as its reader opens it,
// less than a pipe holds, until `pending` temporaries exist in `folder`:
// the program then waits for the rest with its outputs pending.
inline bool feedUntilPending(const std::vector<std::string>& fifos, const std::string& whole, const std::string& folder,
                             std::size_t pending, std::vector<int>& writers) {
    writers.assign(fifos.size(), -1);
    for (int tries = 0; tries < 1000; ++tries) {
        for (std::size_t i = 0; i < fifos.size(); ++i)
            if (writers[i] < 0 && (writers[i] = open(fifos[i].c_str(), O_WRONLY | O_NONBLOCK)) >= 0) {
                EXPECT_EQ(write(writers[i], whole.data(), 30000), 30000);
            }
        if (temporariesIn(folder) == pending) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A fresh directory per test, removed afterwards.
class Scratch : public testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/quillox-host-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string at(const std::string& name) const { return dir + "/" + name; }
    // Names in the directory, hidden ones included.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};
