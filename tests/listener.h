// A player's audio thread that listens to what it plays: it processes a
// fixed signal block by block and judges each block against what the user,
// on another thread, has announced it should hear from then on.
#pragma once

#include "plugin/module.h"
#include "signals.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

// What the user expects to hear from the next block on, and a count of the
// announcements made: one word, so the audio thread reads both at once.
enum Hearing { Sound = 0, Silence = 1, Either = 2 };
inline int expectationWord(int count, Hearing hearing) { return count * 4 + hearing; }

class AudioThread {
public:
    // Processes blocks through the record's entry point until stopped,
    // pausing `pace` between blocks as a player waiting for its device would.
    explicit AudioThread(EffectModule* playing, std::chrono::microseconds pace = {}) : module(playing), pause(pace) {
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
            if (pause.count() > 0)
                std::this_thread::sleep_for(pause);
            else
                std::this_thread::yield();
        }
    }

    EffectModule* module;
    std::chrono::microseconds pause;
    int announced = 0;  // user's thread only
    std::atomic<int> expectation{expectationWord(0, Sound)};
    std::atomic<int> heardExpectation{-1};
    std::atomic<int> blocksHeard{0};
    std::atomic<bool> running{true};
    std::thread thread;
};
