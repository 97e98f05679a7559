// Outputs that are whole or not there: a disk that fills at any point of
// the encoder's output, containers that cannot describe their size, empty
// renders, and spooling in a full $TMPDIR.
#include "host/errors.h"
#include "host/output_file.h"
#include "host_fixture.h"
#include "syscall_trace.h"

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>

namespace {

namespace fs = std::filesystem;

// Noise, so that FLAC and Vorbis cannot make it small.
Audio noise(int frames, int channels, int rate) {
    Audio a{rate, channels, 0, {}};
    std::uint32_t x = 12345;
    for (int i = 0; i < frames * channels; ++i) {
        x = x * 1664525u + 1013904223u;
        a.samples.push_back(std::int16_t(int(x >> 16) / 4 - 8192));
    }
    return a;
}

bool flacInstalled() { return access("/usr/bin/flac", X_OK) == 0; }

// A small disk (tmpfs) at dir/disk, when this process may mount one.
class Outputs : public Scratch {
protected:
    static constexpr long DiskKiB = 1024;
    std::string disk;

    void SetUp() override {
        Scratch::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
        fs::create_directory(at("disk"));
        const std::string options = "size=" + std::to_string(DiskKiB) + "k";
        if (mount("tmpfs", at("disk").c_str(), "tmpfs", 0, options.c_str()) != 0)
            GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
        disk = at("disk");
    }
    void TearDown() override {
        if (!disk.empty()) umount2(disk.c_str(), MNT_DETACH);
        Scratch::TearDown();
    }
    // Leaves `free` bytes free on the disk (in whole pages), with an old
    // target already in place when one is named.
    void fill(std::int64_t free, const std::string& old = "") {
        for (const auto& e : fs::directory_iterator(disk)) fs::remove_all(e.path());
        if (!old.empty()) std::ofstream(old) << "old\n";
        struct statvfs st {};
        ASSERT_EQ(statvfs(disk.c_str(), &st), 0);
        const std::int64_t room = std::int64_t(st.f_bavail) * std::int64_t(st.f_frsize);
        ASSERT_GE(room, free);
        std::ofstream(disk + "/filler", std::ios::binary) << std::string(std::size_t(room - free), 'f');
    }
    std::vector<std::string> onDisk() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(disk)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// A render on a disk that fills at every point around the end of the
// encoder's output either succeeds with a file that reads whole, or fails
// with one line, the old target as it was and nothing left beside it:
// written to a file, to stdout redirected to a file, to stdout through a
// pipe, and in a batch.
TEST_F(Outputs, AFullDiskGivesAWholeFileOrTheOldOne) {
    writeAudio(at("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, noise(48000, 2, 48000));
    for (const std::string type : {"flac", "wav", "ogg", "opus", "aiff", "au", "caf", "w64", "rf64"}) {
        const std::string target = disk + "/out." + type;
        Outcome run = runQuillox({"-q", "--no-tail", at("in.wav"), at("reference." + type)}, dir);
        ASSERT_EQ(run.status, 0) << run.err;
        const Audio reference = readAudio(at("reference." + type));
        const std::int64_t size = std::int64_t(fs::file_size(at("reference." + type)));
        // Whole and the render's own, where the format keeps samples exactly.
        auto whole = [&](const std::string& path) {
            const Audio got = readAudio(path);
            EXPECT_EQ(got.frames(), reference.frames()) << path;
            if (type != "ogg" && type != "opus") {
                EXPECT_EQ(got.samples, reference.samples) << path;
            }
            if (type == "flac" && flacInstalled()) {
                EXPECT_EQ(std::system(("flac -s -t '" + path + "' 2>/dev/null").c_str()), 0) << path;
            }
        };
        std::map<std::string, std::map<int, int>> outcomes;  // way: exit status, times seen
        for (std::int64_t free = size - 10 * 4096; free <= size + 2 * 4096; free += 4096) {
            SCOPED_TRACE(type + ", " + std::to_string(free) + " bytes free");
            // A file, replacing an old one.
            fill(free, target);
            run = runQuillox({"-q", "-y", "--no-tail", at("in.wav"), target}, dir);
            ++outcomes["file"][run.status];
            if (run.status == 0) {
                whole(target);
            } else {
                EXPECT_EQ(run.status, 1);
                EXPECT_EQ(run.err, "quillox: " + target + ": cannot write: No space left on device\n");
                EXPECT_EQ(slurp(target), "old\n");
                EXPECT_EQ(onDisk(), (std::vector<std::string>{"filler", "out." + type}));
            }
            // The same in a batch: a failed file is counted as failed.
            const std::string batchTarget = disk + "/in." + type;
            fill(free, batchTarget);
            run = runQuillox({"-q", "-y", "--no-tail", "--type", type, "--outdir", disk, at("in.wav")}, dir);
            ++outcomes["batch"][run.status];
            if (run.status == 0) {
                EXPECT_NE(run.out.find("1 file: 1 rendered, 0 failed"), std::string::npos) << run.out;
                whole(batchTarget);
            } else {
                EXPECT_EQ(run.status, 1);
                EXPECT_NE(run.out.find("1 file: 0 rendered, 1 failed"), std::string::npos) << run.out;
                EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
                EXPECT_EQ(slurp(batchTarget), "old\n");
                EXPECT_EQ(onDisk(), (std::vector<std::string>{"filler", "in." + type}));
            }
            // Stdout redirected to a file on the disk: the program sees the failure.
            fill(free);
            run = runShell("$Q -q --no-tail --type " + type + " in.wav - > " + target, dir);
            ++outcomes["stdout"][run.status];
            if (run.status == 0) {
                whole(target);
            } else {
                EXPECT_EQ(run.status, 1);
                EXPECT_EQ(run.err, "quillox: stdout: cannot write: No space left on device\n");
            }
            // Stdout through a pipe: the failure, if any, is the reader's;
            // while the reader lasts the program succeeds, and what
            // arrives is a whole stream.
            fill(free);
            run =
                runShell("{ $Q -q --no-tail --type " + type + " in.wav -; echo $? > status; } | cat > " + target, dir);
            if (run.status == 0) {
                EXPECT_EQ(slurp(at("status")), "0\n");
                whole(target);
            }
        }
        // The levels reach from failing to fitting, each way.
        for (const char* way : {"file", "batch", "stdout"}) {
            EXPECT_GT(outcomes[way][0], 0) << type << " " << way;
            EXPECT_GT(outcomes[way][1], 0) << type << " " << way;
        }
    }
}

// The same at the depths above 16 bits, which the float path writes: a
// whole file with the render's own samples, or the old target as it was.
TEST_F(Outputs, AFullDiskKeepsTheOldFileAtTwentyFourBitsAndInFloat) {
    writeAudio(at("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, noise(48000, 2, 48000));
    const std::pair<const char*, const char*> cases[] = {{"24", "wav"}, {"24", "flac"}, {"float", "wav"}};
    for (const auto& [depth, type] : cases) {
        const std::string reference = at(std::string("reference-") + depth + "." + type);
        ASSERT_EQ(runQuillox({"-q", "--no-tail", "--depth", depth, at("in.wav"), reference}, dir).status, 0);
        const Audio expected = readAudio(reference);
        const std::int64_t size = std::int64_t(fs::file_size(reference));
        const std::string target = disk + "/out." + type;
        std::map<int, int> outcomes;  // exit status, times seen
        for (std::int64_t free = size - 4 * 4096; free <= size + 2 * 4096; free += 4096) {
            SCOPED_TRACE(std::string(depth) + " " + type + ", " + std::to_string(free) + " bytes free");
            fill(free, target);
            const Outcome run = runQuillox({"-q", "-y", "--no-tail", "--depth", depth, at("in.wav"), target}, dir);
            ++outcomes[run.status];
            if (run.status == 0) {
                const Audio got = readAudio(target);
                EXPECT_EQ(got.frames(), expected.frames());
                EXPECT_EQ(got.samples, expected.samples);
            } else {
                EXPECT_EQ(run.status, 1);
                EXPECT_EQ(run.err, "quillox: " + target + ": cannot write: No space left on device\n");
                EXPECT_EQ(slurp(target), "old\n");
                EXPECT_EQ(onDisk(), (std::vector<std::string>{"filler", "out." + std::string(type)}));
            }
        }
        EXPECT_GT(outcomes[0], 0) << depth << " " << type;  // both ends of the range were reached
        EXPECT_GT(outcomes[1], 0) << depth << " " << type;
    }
}

// The plot and the demo follow the same rule on a disk that fills around
// the end of what they write: exit 0 with the whole file, or exit 1 with the
// old one as it was and nothing left beside it.
TEST_F(Outputs, ThePlotAndTheDemoOnAFullDiskAreWholeOrTheOldOne) {
    struct Way {
        const char* name;
        std::vector<std::string> args;  // the output's name follows
        std::function<void(const std::string& reference, const std::string& path)> whole;
    };
    const std::vector<Way> ways = {
        {"plot",
         {"--analyze", "--time", "1s", "--plot"},
         [](const std::string& reference, const std::string& path) { EXPECT_EQ(slurp(path), slurp(reference)); }},
        {"demo",
         {"--demo", "--no-tail"},
         [](const std::string& reference, const std::string& path) {
             EXPECT_EQ(readAudio(path).frames(), readAudio(reference).frames()) << path;
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        const std::string extension = way.name == std::string("plot") ? ".svg" : ".ogg";
        std::vector<std::string> args = {"-q", "-y"};
        args.insert(args.end(), way.args.begin(), way.args.end());
        std::vector<std::string> first = args;
        first.push_back(at(std::string("reference") + extension));
        Outcome run = runQuillox(first, dir);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::int64_t size = std::int64_t(fs::file_size(at(std::string("reference") + extension)));
        const std::string target = disk + "/out" + extension;
        std::map<int, int> outcomes;  // exit status, times seen
        for (std::int64_t free = size - 6 * 4096; free <= size + 2 * 4096; free += 4096) {
            if (free < 0) continue;
            SCOPED_TRACE(std::to_string(free) + " bytes free");
            fill(free, target);
            std::vector<std::string> again = args;
            again.push_back(target);
            run = runQuillox(again, dir);
            ++outcomes[run.status];
            if (run.status == 0) {
                way.whole(at(std::string("reference") + extension), target);
            } else {
                EXPECT_EQ(run.status, 1);
                EXPECT_NE(run.err.find(target + ": cannot write: No space left on device"), std::string::npos)
                    << run.err;
                EXPECT_EQ(slurp(target), "old\n");
                EXPECT_EQ(onDisk(), (std::vector<std::string>{"filler", "out" + extension}));
            }
        }
        EXPECT_GT(outcomes[0], 0);
        EXPECT_GT(outcomes[1], 0);
    }
}

// A render of no frames is a file of its format that every reader opens,
// the program itself included; Opus, which libsndfile cannot read empty,
// fails instead and leaves the old target.
class EmptyRenders : public Scratch {};

TEST_F(EmptyRenders, EachIsAnEmptyFileOfItsFormat) {
    writeAudio(at("empty.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, Audio{48000, 2, 0, {}});
    for (const std::string type : {"wav", "flac", "aiff", "au", "caf", "w64", "rf64", "ogg", "opus"}) {
        SCOPED_TRACE(type);
        const std::string target = at("out." + type);
        std::ofstream(target) << "old\n";
        Outcome run = runQuillox({"-q", "-y", "--no-tail", at("empty.wav"), target}, dir);
        if (type == "opus") {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, "quillox: " + target + ": an Opus file cannot be empty: the input gave no audio\n");
            EXPECT_EQ(slurp(target), "old\n");
            EXPECT_EQ(temporariesIn(dir), 0u);
            continue;
        }
        ASSERT_EQ(run.status, 0) << run.err;
        const Audio got = readAudio(target);
        EXPECT_EQ(got.frames(), 0);
        EXPECT_EQ(got.channels, 2);
        EXPECT_EQ(got.rate, 48000);
        if (type == "flac" && flacInstalled()) {
            EXPECT_EQ(std::system(("flac -s -t '" + target + "' 2>/dev/null").c_str()), 0);
        }
        run = runQuillox({"--null", target}, dir);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out.find(target + ": 0 frames"), 0u) << run.out;
    }
}

// A power cut just after a rename finds the new file whole: every output,
// replaced or new, alone or in a batch, is synced after its last write and
// before its rename, as strace sees the program do it.
class Durability : public Scratch {};

TEST_F(Durability, EachOutputIsSyncedBeforeItsRename) {
    const std::string strace = straceProgram();
    if (strace.empty()) GTEST_SKIP() << "strace is not installed, or may not trace here";
    writeAudio(at("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, noise(48000, 2, 48000));
    std::ofstream(at("old.flac")) << "old\n";
    struct Case {
        const char* args;
        int renames;
    };
    const Case cases[] = {
        {"-q --tail 0.1 in.wav new.wav", 1},
        {"-q -y --tail 0.1 in.wav old.flac", 1},
        {"-q --tail 0.1 --jobs 2 --outdir wet in.wav new.wav", 2},
        {"--analyze --time 1s --quality low --plot decay.svg", 1},
        {"-q --tail 0.1 --demo demo.wav", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // AddressSanitizer's leak check cannot run under a tracer.
        const Outcome run = runShell("ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" " + strace + " -f -y -qq -o trace -e " +
                                         TracedFileCalls + " $Q " + c.args,
                                     dir);
        ASSERT_EQ(run.status, 0) << run.err;
        const TracedRenames traced = renamesAndSyncs(slurp(at("trace")));
        EXPECT_EQ(traced.seen, c.renames);
        EXPECT_EQ(traced.unsynced, std::vector<std::string>{});
    }
}

// Spooling a pipe in a full $TMPDIR names $TMPDIR: stdin of a format read
// only by seeking, and stdout of one written only by seeking.
TEST_F(Outputs, AFullTmpdirIsNamed) {
    writeAudio(at("in.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, noise(48000, 2, 48000));
    writeAudio(at("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, noise(48000, 2, 48000));
    const std::string place = "$TMPDIR (" + disk + ")";
    fill(8192);
    Outcome run = runShell("cat in.flac | TMPDIR=" + disk + " $Q -q --no-tail - out.wav", dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "quillox: cannot spool stdin in " + place + ": No space left on device\n");
    EXPECT_FALSE(fs::exists(at("out.wav")));
    fill(8192);
    run =
        runShell("{ TMPDIR=" + disk + " $Q -q --no-tail --type wav in.wav -; echo $? > status; } | cat > out.wav", dir);
    EXPECT_EQ(slurp(at("status")), "1\n");
    EXPECT_EQ(run.err, "quillox: cannot spool stdout in " + place + ": No space left on device\n");
    EXPECT_EQ(fs::file_size(at("out.wav")), 0u);
    EXPECT_EQ(onDisk(), std::vector<std::string>{"filler"});
}

// Containers whose sizes have 32 bits, with their limit set small: a .wav
// that may pass it begins as RF64 and comes out as WAV when it stays
// small; AIFF fails before it passes the limit, leaving the old target.
class Limits : public Scratch {};

TEST_F(Limits, ContainersStopShortOfWhatTheyCannotDescribe) {
    const std::vector<std::int16_t> block(2 * 1000, 100);
    auto render = [&](const std::string& name, std::int64_t maxFrames, int blocks) {
        OutputLimits limits;
        limits.maxFrames = maxFrames;
        limits.sampleBytes = 4 * 2500;  // 2500 frames of 16-bit stereo
        std::ofstream(at(name)) << "old\n";
        OutputFile out(at(name), extensionOf(name), 48000, 2, false, Depth::Pcm16, false, false, limits);
        for (int k = 0; k < blocks; ++k) out.write(block.data(), 1000);
        out.commit();
    };
    render("known.wav", 2000, 2);  // known to fit: plain WAV
    EXPECT_EQ(readAudio(at("known.wav")).format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    for (std::int64_t maxFrames : {std::int64_t(-1), std::int64_t(3000)}) {
        SCOPED_TRACE(maxFrames);
        render("open.wav", maxFrames, 2);  // might not fit: RF64, downgraded at the close
        const Audio got = readAudio(at("open.wav"));
        EXPECT_EQ(got.frames(), 2000);
        EXPECT_EQ(got.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAVEX);
        render("big.wav", maxFrames, 3);  // and past the limit all the same
        EXPECT_EQ(readAudio(at("big.wav")).frames(), 3000);
    }
    for (const std::string name : {"out.aiff", "known.wav"}) {
        SCOPED_TRACE(name);
        try {
            render(name, name == "known.wav" ? 2000 : -1, 3);
            ADD_FAILURE() << "wrote past the limit";
        } catch (const HostError& e) {
            const std::string container = name == "out.aiff" ? "AIFF" : "WAV";
            EXPECT_EQ(std::string(e.what()).rfind(at(name) + ": " + container + " cannot hold more than 4 GiB", 0), 0u)
                << e.what();
        }
        EXPECT_EQ(slurp(at(name)), "old\n");
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"big.wav", "known.wav", "open.wav", "out.aiff"}));
}

// The real sizes: an output of 4 GiB and more of samples, from silence
// streamed in (so its length is not known beforehand). Minutes and some
// 5 GB of disk, so only when QUILLOX_SLOW_TESTS=1 (the CTest label slow).
class OutputsPastFourGiB : public Scratch {};

TEST_F(OutputsPastFourGiB, EachContainerIsWholeOrRefused) {
    const char* wanted = std::getenv("QUILLOX_SLOW_TESTS");
    if (wanted == nullptr || std::string(wanted) != "1") GTEST_SKIP() << "slow: set QUILLOX_SLOW_TESTS=1";
    struct statvfs st {};
    ASSERT_EQ(statvfs(dir.c_str(), &st), 0);
    if (std::int64_t(st.f_bavail) * std::int64_t(st.f_frsize) < (std::int64_t(6) << 30))
        GTEST_SKIP() << "needs 6 GiB free in " << dir;
    // AU, 16-bit stereo, length unknown; written as float, 8 bytes a frame.
    const std::int64_t inputBytes = (std::int64_t(1) << 31) + (std::int64_t(1) << 22);
    const std::int64_t frames = inputBytes / 4;
    const unsigned char header[24] = {'.', 's', 'n', 'd', 0, 0, 0,    24,   0xff, 0xff, 0xff, 0xff,
                                      0,   0,   0,   3,   0, 0, 0xbb, 0x80, 0,    0,    0,    2};
    std::ofstream(at("head.au"), std::ios::binary).write(reinterpret_cast<const char*>(header), sizeof header);
    for (const std::string type : {"wav", "au", "aiff"}) {
        SCOPED_TRACE(type);
        const std::string target = at("out." + type);
        std::ofstream(target) << "old\n";
        Outcome run = runShell("{ cat head.au; head -c " + std::to_string(inputBytes) +
                                   " /dev/zero; } | $Q -q -y --no-tail --depth float - out." + type,
                               dir);
        if (type == "aiff") {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(
                run.err,
                "quillox: out.aiff: AIFF cannot hold more than 4 GiB of samples; use .wav (RF64), .w64 or .caf\n");
            EXPECT_EQ(slurp(target), "old\n");
            EXPECT_EQ(entries(), (std::vector<std::string>{"head.au", "out.aiff"}));
            continue;
        }
        ASSERT_EQ(run.status, 0) << run.err;
        SF_INFO info{};
        SNDFILE* f = sf_open(target.c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.frames, frames);
        if (type == "wav") {
            EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
        }
        // The last frames are there to be read.
        std::vector<float> last(2 * 1000, 1.0f);
        EXPECT_EQ(sf_seek(f, frames - 1000, SEEK_SET), frames - 1000);
        EXPECT_EQ(sf_readf_float(f, last.data(), 1000), 1000);
        EXPECT_EQ(last, std::vector<float>(2 * 1000, 0.0f));
        sf_close(f);
        fs::remove(target);
    }
}

}  // namespace
