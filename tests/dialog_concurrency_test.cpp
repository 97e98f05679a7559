// The dialog's thread against the audio thread, as a player runs them: one
// thread sits in configure acting as the user while another processes
// blocks. Built for ThreadSanitizer as well, which must report no race.
#include "config/resource.h"
#include "platform/posix_dialog.h"
#include "plugin/module.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

// What the user expects to hear from the next block on, and a count of the
// announcements made: one word, so the audio thread reads both at once.
enum Hearing { Sound = 0, Silence = 1, Either = 2 };
int expectationWord(int count, Hearing hearing) { return count * 4 + hearing; }

class AudioThread {
public:
    explicit AudioThread(EffectModule* playing) : module(playing) {
        thread = std::thread([this] { run(); });
    }
    ~AudioThread() { stop(); }

    void stop() {
        running = false;
        if (thread.joinable()) thread.join();
    }

    // Announced before a change, so that blocks racing it are not judged,
    // and after it: every block that starts later must sound as announced.
    void expect(Hearing hearing) {
        expectation.store(expectationWord(++announced, hearing), std::memory_order_release);
    }

    // Waits for a few blocks that began after the last announcement.
    bool heard(int blocks = 3) {
        const int wanted = expectation.load(std::memory_order_relaxed);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (heardExpectation.load(std::memory_order_acquire) == wanted &&
                blocksHeard.load(std::memory_order_relaxed) >= blocks)
                return true;
            std::this_thread::yield();
        }
        return false;
    }

    std::atomic<int> wrongBlocks{0};

private:
    void run() {
        const std::vector<std::int16_t> signal = testSignal(576 * 16, 2);
        std::vector<std::int16_t> block(576 * 2);
        int last = -1, count = 0;
        for (std::size_t at = 0; running; at = (at + block.size()) % signal.size()) {
            const int now = expectation.load(std::memory_order_acquire);
            std::copy_n(signal.begin() + std::ptrdiff_t(at), block.size(), block.begin());
            module->process(module, block.data());
            const bool silent = std::all_of(block.begin(), block.end(), [](std::int16_t s) { return s == 0; });
            const auto hearing = Hearing(now % 4);
            if (hearing != Either && silent != (hearing == Silence)) wrongBlocks.fetch_add(1);
            count = now == last ? count + 1 : 1;
            last = now;
            blocksHeard.store(count, std::memory_order_relaxed);
            heardExpectation.store(now, std::memory_order_release);
            std::this_thread::yield();
        }
    }

    EffectModule* module;
    int announced = 0;  // user's thread only
    std::atomic<int> expectation{expectationWord(0, Sound)};
    std::atomic<int> heardExpectation{-1};
    std::atomic<int> blocksHeard{0};
    std::atomic<bool> running{true};
    std::thread thread;
};

TEST(DialogConcurrency, ChangesAreHeardFromTheNextBlockWithoutRaces) {
    freshNetwork({44100, 2, 576});
    EffectModule* module = moduleAt(0);
    module->sampleRate = 44100;
    module->channels = 2;
    module->blockFrames = 576;
    module->prepare(module);
    dirtySet = 0;

    AudioThread audio(module);
    ASSERT_TRUE(audio.heard());

    setDialogUser([&](HWND dialog) {
        audio.expect(Either);
        for (std::int32_t step : {12000, 6000, 1, 0}) scrollSlider(dialog, IDC_GAIN, step);
        audio.expect(Silence);
        EXPECT_TRUE(audio.heard()) << "gain 0 silences";

        // Other parameters and the quality change while the output stays
        // silent; every change races a block.
        for (std::int32_t step = 0; step <= 16384; step += 1024) {
            scrollSlider(dialog, IDC_AMOUNT, step);
            scrollSlider(dialog, IDC_TIME, 16384 - step);
            scrollSlider(dialog, IDC_LOWPASS, step / 2);
            SendMessageA(GetDlgItem(dialog, IDC_QUALITY_LOW + step % 3), BM_CLICK, 0, 0);
            std::this_thread::yield();
        }
        EXPECT_TRUE(audio.heard(1));

        audio.expect(Either);
        SendMessageA(GetDlgItem(dialog, IDC_RESET), BM_CLICK, 0, 0);
        audio.expect(Sound);
        EXPECT_TRUE(audio.heard()) << "Reset brings the default gain back";

        audio.expect(Either);
        scrollSlider(dialog, IDC_GAIN, 0, TB_ENDTRACK);
        audio.expect(Silence);
        EXPECT_TRUE(audio.heard());

        audio.expect(Either);
        SendMessageA(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
        audio.expect(Sound);
    });
    EXPECT_EQ(configure(module), 0);
    setDialogUser({});
    EXPECT_TRUE(audio.heard()) << "Cancel brings the opening gain back";
    audio.stop();

    EXPECT_EQ(audio.wrongBlocks.load(), 0);
    EXPECT_EQ(reverbSettings.gain.load(), DefaultGain);
    EXPECT_EQ(reverbSettings.amount.load(), DefaultAmount);
    EXPECT_EQ(reverbSettings.quality.load(), DefaultQuality);
}

}  // namespace
