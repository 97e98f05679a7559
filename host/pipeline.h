// Reading, processing and writing on threads of their own, so that a render
// takes about as long as its slowest stage instead of the sum of all three.
//
// ReadAhead runs a source on a reader thread and WriteBehind a sink on a
// writer thread; between them and the caller's thread sit a few chunks of
// frames (memory stays constant whatever the length of the audio). The
// frames and their order are exactly those of the wrapped source and sink,
// so a pipelined render is byte for byte the plain one. An exception of the
// wrapped source or sink reaches the caller's thread at the point the plain
// render would have met it: after the frames read before it, or at the next
// write (or finish) after the failed one.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pipeline {

// Chunks in flight per stage, and frames per chunk.
inline constexpr int Depth = 4;
inline constexpr std::int64_t ChunkFrames = 1 << 15;

template <class Sample>
struct Chunk {
    std::vector<Sample> samples;
    std::int64_t frames = 0;
};

// A queue of at most Depth full chunks and a pool of empty ones: the
// producer waits while all chunks are full, the consumer while none is.
template <class Sample>
class Channel {
public:
    explicit Channel(std::size_t samplesPerChunk) {
        for (int k = 0; k < Depth; ++k) empty_.push_back(Chunk<Sample>{std::vector<Sample>(samplesPerChunk), 0});
    }
    // Producer: an empty chunk to fill, or false once the consumer stopped.
    bool takeEmpty(Chunk<Sample>& chunk) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || !empty_.empty(); });
        if (stopped_) return false;
        chunk = std::move(empty_.front());
        empty_.pop_front();
        return true;
    }
    void putFull(Chunk<Sample> chunk) {
        std::lock_guard<std::mutex> lock(mutex_);
        full_.push_back(std::move(chunk));
        changed_.notify_all();
    }
    // Producer: no more chunks; `error` (if any) after the last one.
    void close(std::exception_ptr error) {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        error_ = error;
        changed_.notify_all();
    }
    // Consumer: the next full chunk, or false at the end (after which
    // error() tells whether the producer failed).
    bool takeFull(Chunk<Sample>& chunk) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || !full_.empty(); });
        if (full_.empty()) return false;
        chunk = std::move(full_.front());
        full_.pop_front();
        return true;
    }
    void putEmpty(Chunk<Sample> chunk) {
        std::lock_guard<std::mutex> lock(mutex_);
        chunk.frames = 0;
        empty_.push_back(std::move(chunk));
        changed_.notify_all();
    }
    // Consumer: wants nothing more; a waiting producer gives up.
    void stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }
    std::exception_ptr error() {
        std::lock_guard<std::mutex> lock(mutex_);
        return error_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Chunk<Sample>> empty_, full_;
    bool closed_ = false, stopped_ = false;
    std::exception_ptr error_;
};

// A source read ahead on its own thread. Call it as the source itself:
// up to `frames` frames of `channels` interleaved samples, fewer only at
// the end.
template <class Sample>
class ReadAhead {
public:
    using Source = std::function<std::int64_t(Sample* samples, std::int64_t frames)>;

    ReadAhead(Source source, int channels) : channels_(channels), channel_(std::size_t(ChunkFrames) * channels) {
        reader_ = std::thread([this, source = std::move(source)] { read(source); });
    }
    ~ReadAhead() {
        channel_.stop();
        reader_.join();
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    std::int64_t operator()(Sample* samples, std::int64_t frames) {
        std::int64_t done = 0;
        while (done < frames) {
            if (at_ == current_.frames) {
                if (!current_.samples.empty()) channel_.putEmpty(std::move(current_));
                current_ = {};
                at_ = 0;
                if (!channel_.takeFull(current_)) {
                    if (std::exception_ptr error = channel_.error(); error && done == 0) std::rethrow_exception(error);
                    return done;
                }
            }
            const std::int64_t n = std::min(frames - done, current_.frames - at_);
            std::memcpy(samples + done * channels_, current_.samples.data() + at_ * channels_,
                        std::size_t(n * channels_) * sizeof(Sample));
            done += n;
            at_ += n;
        }
        return done;
    }

private:
    // [reader thread] Whole chunks until the source ends, fails or the
    // caller goes away.
    void read(const Source& source) {
        for (Chunk<Sample> chunk; channel_.takeEmpty(chunk);) {
            std::exception_ptr failure;
            try {
                while (chunk.frames < ChunkFrames) {
                    const std::int64_t n =
                        source(chunk.samples.data() + chunk.frames * channels_, ChunkFrames - chunk.frames);
                    if (n <= 0) break;
                    chunk.frames += n;
                }
            } catch (...) {
                failure = std::current_exception();
            }
            const bool last = failure || chunk.frames < ChunkFrames;
            if (chunk.frames > 0) channel_.putFull(std::move(chunk));  // what came before a failure
            if (last) {
                channel_.close(failure);
                return;
            }
        }
        channel_.close(nullptr);
    }

    int channels_;
    Channel<Sample> channel_;
    Chunk<Sample> current_;
    std::int64_t at_ = 0;
    std::thread reader_;
};

// A sink written behind on its own thread. Call it as the sink itself, then
// finish() once all is written: it waits for the writer and passes on its
// failure. Destroyed unfinished (on the way out of an error), it stops the
// writer after the chunk in hand and drops the rest.
template <class Sample>
class WriteBehind {
public:
    using Sink = std::function<void(const Sample* samples, std::int64_t frames)>;

    WriteBehind(Sink sink, int channels) : channels_(channels), channel_(std::size_t(ChunkFrames) * channels) {
        writer_ = std::thread([this, sink = std::move(sink)] { write(sink); });
    }
    ~WriteBehind() {
        if (!writer_.joinable()) return;
        abandoned_ = true;
        channel_.close(nullptr);
        writer_.join();
    }
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    void operator()(const Sample* samples, std::int64_t frames) {
        for (std::int64_t done = 0; done < frames;) {
            if (current_.samples.empty() && !channel_.takeEmpty(current_)) rethrowFailure();
            const std::int64_t n = std::min(frames - done, ChunkFrames - current_.frames);
            std::memcpy(current_.samples.data() + current_.frames * channels_, samples + done * channels_,
                        std::size_t(n * channels_) * sizeof(Sample));
            current_.frames += n;
            done += n;
            if (current_.frames == ChunkFrames) {
                channel_.putFull(std::move(current_));
                current_ = {};
            }
        }
    }

    void finish() {
        if (current_.frames > 0) channel_.putFull(std::move(current_));
        current_ = {};
        channel_.close(nullptr);
        writer_.join();
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    void rethrowFailure() {
        writer_.join();
        std::rethrow_exception(failure_);
    }
    // [writer thread] Each chunk in order; after a failure it takes no more.
    void write(const Sink& sink) {
        for (Chunk<Sample> chunk; !abandoned_ && channel_.takeFull(chunk);) {
            try {
                sink(chunk.samples.data(), chunk.frames);
            } catch (...) {
                failure_ = std::current_exception();
                channel_.stop();
                return;
            }
            channel_.putEmpty(std::move(chunk));
        }
    }

    int channels_;
    Channel<Sample> channel_;
    Chunk<Sample> current_;
    std::exception_ptr failure_;  // written by the writer before it stops
    std::atomic<bool> abandoned_{false};
    std::thread writer_;
};

}  // namespace pipeline
