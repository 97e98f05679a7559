// What a plug-in validator puts a module through, driven through the module
// record as a host does: every common rate and block size, mono and stereo,
// repeated prepares, an oversized block, a long silent tail; automation from
// the dialog's thread while audio runs; and a player killed while it saves.
#include "config/dialog.h"
#include "config/resource.h"
#include "config/settings.h"
#include "platform/posix_dialog.h"
#include "plugin/module.h"
#include "reference_reverb.h"
#include "reverb/engine.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A host's sample block with sentinel samples on both sides: whatever the
// module writes outside the block shows up in them.
class GuardedBlock {
public:
    static constexpr std::size_t GuardSamples = 64;
    static constexpr std::int16_t Sentinel = 0x5A5A;

    explicit GuardedBlock(std::size_t samples) : cells_(samples + 2 * GuardSamples, Sentinel), size_(samples) {}
    std::int16_t* data() { return cells_.data() + GuardSamples; }
    std::size_t size() const { return size_; }
    bool guardsIntact() const {
        for (std::size_t k = 0; k < GuardSamples; ++k)
            if (cells_[k] != Sentinel || cells_[GuardSamples + size_ + k] != Sentinel) return false;
        return true;
    }

private:
    std::vector<std::int16_t> cells_;
    std::size_t size_;
};

// ---------------------------------------------------------------------------
// Rates, block sizes and channel counts. For each rate, every block size in
// mono and stereo, one after another on the same module with a prepare
// before each: half a second (at least two blocks) of noise held sample for
// sample to the reference, one block twice the prepared size, then 20 s of
// silence, after which the output must be digital silence.

class ValidatorStress : public testing::TestWithParam<std::int32_t> {};

TEST_P(ValidatorStress, EveryBlockSizeMonoAndStereo) {
    const std::int32_t rate = GetParam();
    EffectModule* m = moduleAt(0);
    restoreDefaults(moduleEngine.parameters);
    Noise noise;
    for (std::int32_t frames : {1, 2, 7, 32, 64, 441, 576, 1024, 4096, 65536}) {
        for (std::int32_t channels : {1, 2}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << frames << " frames, " << channels << " channel(s)");
            const std::size_t stride = channels == 1 ? 1 : 2;
            m->sampleRate = rate;
            m->channels = channels;
            m->blockFrames = frames;
            ASSERT_EQ(m->prepare(m), 0);

            ReferenceReverb reference;
            reference.sampleRate = rate;
            reference.channels = channels;
            reference.blockFrames = frames;
            reference.prepare();

            GuardedBlock block(std::size_t(frames) * stride);
            std::vector<std::int16_t> expected(block.size());
            const std::int64_t noiseBlocks = std::max<std::int64_t>(2, (rate / 2 + frames - 1) / frames);
            for (std::int64_t b = 0; b < noiseBlocks; ++b) {
                noise.fill(block.data(), block.size());
                expected.assign(block.data(), block.data() + block.size());
                m->process(m, block.data());
                reference.process(expected.data(), frames);
                ASSERT_TRUE(block.guardsIntact()) << "noise block " << b;
                ASSERT_TRUE(std::equal(expected.begin(), expected.end(), block.data())) << "noise block " << b;
            }
            ASSERT_TRUE(networkFinite(moduleEngine.network()));

            // The host grew the block without a new prepare: it runs in
            // pieces that fit the wet buffer, as the reference does.
            GuardedBlock twice(2 * block.size());
            noise.fill(twice.data(), twice.size());
            expected.assign(twice.data(), twice.data() + twice.size());
            m->blockFrames = 2 * frames;
            m->process(m, twice.data());
            m->blockFrames = frames;
            const std::int32_t piece = channels * frames;  // wet buffer cells, one per frame
            for (std::int32_t done = 0; done < 2 * frames; done += std::min(piece, 2 * frames - done))
                reference.process(expected.data() + std::size_t(done) * stride, std::min(piece, 2 * frames - done));
            ASSERT_TRUE(twice.guardsIntact());
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), twice.data()));

            const std::int64_t silentFrames = 20 * std::int64_t(rate);
            for (std::int64_t done = 0; done < silentFrames; done += frames) {
                std::fill(block.data(), block.data() + block.size(), std::int16_t(0));
                m->process(m, block.data());
            }
            ASSERT_TRUE(block.guardsIntact());
            ASSERT_TRUE(networkFinite(moduleEngine.network()));
            // Half a second more, at least one block: nothing but zeros.
            for (std::int64_t done = 0; done < rate / 2; done += frames) {
                std::fill(block.data(), block.data() + block.size(), std::int16_t(0));
                m->process(m, block.data());
                for (std::size_t k = 0; k < block.size(); ++k)
                    ASSERT_EQ(block.data()[k], 0) << "sample " << k << " of a block after 20 s of silence";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ValidatorStress,
                         testing::Values(8000, 11025, 22050, 32000, 44100, 48000, 88200, 96000, 192000, 384000),
                         [](const testing::TestParamInfo<std::int32_t>& rate) {
                             return std::to_string(rate.param) + "Hz";
                         });

// ---------------------------------------------------------------------------
// A folder of the test's own holding a copy of the loadable module; the
// library's record names that copy, as a host fills in the handle it loaded,
// so the settings file lies in the folder.

class PrivateModuleFolder {
public:
    PrivateModuleFolder() {
        char pattern[] = "/tmp/quillox-stress-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        path = pattern;
        fs::copy_file(QUILLOX_MODULE_PATH, path / "dsp_quillox.so");
        handle = static_cast<HINSTANCE>(dlopen((path / "dsp_quillox.so").c_str(), RTLD_NOW | RTLD_LOCAL));
    }
    ~PrivateModuleFolder() {
        if (handle != nullptr) dlclose(handle);
        if (!path.empty()) fs::remove_all(path);
    }
    fs::path path;
    HINSTANCE handle = nullptr;
};

// While 10,000 stereo blocks run on this thread, a second thread keeps the
// configuration dialog open through the configure entry point and acts as
// its user: slider drags, quality clicks and Reset, each session ended by
// Cancel, the close box or OK. Under ThreadSanitizer this is the race check
// of the parameter words and the change set; in every build each block must
// leave the network finite and the host's block in bounds, and the last
// values set must be the ones the audio path derives from.
TEST(StressConcurrency, DialogAutomationWhileBlocksRun) {
    PrivateModuleFolder folder;
    ASSERT_NE(folder.handle, nullptr) << dlerror();
    EffectModule* m = moduleAt(0);
    HINSTANCE savedInstance = m->dllInstance;
    m->dllInstance = folder.handle;  // OK saves into the private folder
    restoreDefaults(moduleEngine.parameters);
    moduleEngine.parameters.takeChanges();
    m->sampleRate = 44100;
    m->channels = 2;
    m->blockFrames = 576;
    ASSERT_EQ(m->prepare(m), 0);

    std::atomic<bool> audioDone{false};
    std::atomic<int> actions{0}, sessions{0}, failedSessions{0};
    setDialogUser([&](HWND dialog) {
        std::minstd_rand random(unsigned(sessions.load()) + 1);
        for (int step = 0; step < 100 && !audioDone.load(); ++step) {
            unsigned pick = unsigned(random() % 16);
            if (pick < 12) {
                scrollSlider(dialog, IDC_AMOUNT + int(pick % 4), std::int32_t(random() % 16385),
                             pick < 8 ? TB_THUMBTRACK : TB_ENDTRACK);
            } else if (pick < 15) {
                SendMessageA(GetDlgItem(dialog, IDC_QUALITY_LOW + int(random() % 3)), BM_CLICK, 0, 0);
            } else {
                SendMessageA(GetDlgItem(dialog, IDC_RESET), BM_CLICK, 0, 0);
            }
            ++actions;
        }
        const DialogKey endings[] = {DialogKey::Escape, DialogKey::CloseBox, DialogKey::Enter};
        pressKey(dialog, endings[random() % 3]);
    });
    std::thread dialogThread([&] {
        while (!audioDone.load()) {
            if (m->configure(m) != 0) ++failedSessions;
            ++sessions;
        }
    });
    while (actions.load() == 0) std::this_thread::yield();  // the dialog is open and moving

    Noise noise;
    GuardedBlock block(2 * 576);
    int actionsBefore = actions.load();
    for (int b = 0; b < 10000; ++b) {
        noise.fill(block.data(), block.size());
        m->process(m, block.data());
        ASSERT_TRUE(block.guardsIntact()) << "block " << b;
        ASSERT_TRUE(networkFinite(moduleEngine.network())) << "block " << b;
    }
    const int actionsDuring = actions.load() - actionsBefore;
    audioDone = true;
    dialogThread.join();
    setDialogUser({});
    m->dllInstance = savedInstance;

    EXPECT_EQ(failedSessions.load(), 0);
    EXPECT_GT(actionsDuring, 0) << "the dialog never acted while audio ran";

    // No change is lost: the next block derives from the values last set.
    m->process(m, block.data());
    ReferenceReverb reference;
    reference.amount = moduleEngine.parameters.get(Parameter::Amount);
    reference.time = moduleEngine.parameters.get(Parameter::Time);
    reference.lowpass = moduleEngine.parameters.get(Parameter::Lowpass);
    reference.gain = moduleEngine.parameters.get(Parameter::Gain);
    reference.sampleRate = 44100;
    reference.prepare();
    EXPECT_EQ(moduleEngine.network().wetGain, reference.wetGain());
    EXPECT_EQ(moduleEngine.network().outputGain, reference.outputGain());
    for (int i = 0; i < CombCount; ++i) {
        EXPECT_EQ(moduleEngine.network().combs[i].feedback, reference.feedback(i)) << "comb " << i;
        EXPECT_EQ(moduleEngine.network().combs[i].damping, reference.damping(i)) << "comb " << i;
    }
    for (int j = 0; j < AllpassCount; ++j)
        EXPECT_EQ(moduleEngine.network().allpasses[j].allpassGain, reference.allpassGain(j)) << j;
    std::printf("dialog sessions: %d, actions while audio ran: %d\n", sessions.load(), actionsDuring);
}

// ---------------------------------------------------------------------------
// A player saving its settings in a loop is killed at random moments, 200
// times. Save k writes 5k + i into key i, so every value names the save that
// wrote it. The file must always be whole: exactly the original bytes with
// the five values in place. Each save writes its five keys one by one, so a
// kill between two of them leaves the first keys from save k and the rest
// from the save before; anything no sequence of whole key writes leaves (a
// key going back, a key missing, a cut line) is a fault.

std::string settingsText(const std::int32_t (&v)[5]) {
    auto n = [&](int i) { return std::to_string(v[i]); };
    return "; kept as it is\r\n[Other Plug-in]\r\nRevAmount=77\r\n\r\n[Quillox! Reverb]\r\nRevAmount=" + n(0) +
           "\r\nRevTime=" + n(1) + "\r\nCustom = not ours\r\nRevLowpass=" + n(2) + "\r\nRevGain=" + n(3) +
           "\r\nRevQuality=" + n(4) + "\r\n[Last]\r\nno final newline=1";
}

void setSave(std::int64_t k) {
    moduleEngine.parameters.assign(Parameter::Amount, std::int32_t(5 * k + 0));
    moduleEngine.parameters.assign(Parameter::Time, std::int32_t(5 * k + 1));
    moduleEngine.parameters.assign(Parameter::Lowpass, std::int32_t(5 * k + 2));
    moduleEngine.parameters.assign(Parameter::Gain, std::int32_t(5 * k + 3));
    moduleEngine.parameters.set(Parameter::Quality, std::int32_t(5 * k + 4));
}

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(SettingsKillStress, TwoHundredKillsWhileSaving) {
    PrivateModuleFolder folder;
    ASSERT_NE(folder.handle, nullptr) << dlerror();
    EffectModule record = effectModule;
    record.dllInstance = folder.handle;
    const fs::path file = folder.path / "plugin.ini";
    {
        const std::int32_t first[5] = {0, 1, 2, 3, 4};
        std::ofstream(file, std::ios::binary) << settingsText(first);
    }

    // Kills spread over a few saves' time, so that they land anywhere in one.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= 10; ++i) {
        setSave(1000 + i);  // a value the file does not hold yet: unchanged keys are not rewritten
        saveSettings(moduleEngine.parameters, {record.dllInstance, record.description});
    }
    const auto saveMicros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count() / 10;
    setSave(0);
    saveSettings(moduleEngine.parameters, {record.dllInstance, record.description});
    std::mt19937 random(20261222);
    std::uniform_int_distribution<long> delay(0, std::max<long>(50, 4 * long(saveMicros)));

    std::int64_t before[5] = {0, 0, 0, 0, 0};  // the save behind each key after the last kill
    int whole = 0, between = 0, progressed = 0;
    for (int kill = 0; kill < 200; ++kill) {
        const std::int64_t base = before[0];  // key 0 always holds the newest save
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            for (std::int64_t k = base + 1;; ++k) {
                setSave(k);
                saveSettings(moduleEngine.parameters, {record.dllInstance, record.description});
            }
        }
        usleep(useconds_t(delay(random)));
        ::kill(child, SIGKILL);
        ASSERT_EQ(waitpid(child, nullptr, 0), child);

        for (const ParameterInfo& p : parameterTable)
            moduleEngine.parameters.assign(p.id, -1);  // shows a key that failed to load
        loadSettings(moduleEngine.parameters, {record.dllInstance, record.description});
        const ReverbSettings loaded = moduleEngine.parameters.values();
        const std::int32_t v[5] = {loaded.amount(), loaded.time(), loaded.lowpass(), loaded.gain(), loaded.quality()};
        SCOPED_TRACE(testing::Message() << "kill " << kill << ": " << v[0] << " " << v[1] << " " << v[2] << " " << v[3]
                                        << " " << v[4]);
        ASSERT_EQ(readAll(file), settingsText(v));
        std::int64_t after[5];
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(v[i] >= 0 && v[i] % 5 == i) << "key " << i << " holds no save's value";
            after[i] = v[i] / 5;
        }
        // The child's key writes, one after another from save base + 1 on:
        // the file must be what some number of them, each whole, leaves.
        std::int64_t replay[5];
        std::copy(before, before + 5, replay);
        bool reached = std::equal(replay, replay + 5, after);
        for (std::int64_t k = base + 1; !reached && k <= after[0]; ++k)
            for (int i = 0; i < 5 && !reached; ++i) {
                replay[i] = k;
                reached = std::equal(replay, replay + 5, after);
            }
        ASSERT_TRUE(reached) << "not what any sequence of whole key writes leaves";
        std::copy(after, after + 5, before);
        whole += after[4] == after[0];
        between += after[4] != after[0];
        progressed += after[0] > base;
    }
    // Most kills must land while the child is saving, or this shows nothing.
    EXPECT_GE(progressed, 100);
    int strays = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder.path))
        strays += entry.path().filename() != "plugin.ini" && entry.path().filename() != "dsp_quillox.so";
    std::printf(
        "kills: 200; file holding one whole save: %d, keys of two saves: %d; kills before the "
        "child's first write: %d; temporary files left beside it: %d\n",
        whole, between, 200 - progressed, strays);
}

}  // namespace
