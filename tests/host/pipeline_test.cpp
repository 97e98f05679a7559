// The read-ahead and write-behind stages: the very frames of the wrapped
// source and sink, in order, whatever the sizes asked for; failures passed
// on where the plain render meets them. Also run under ThreadSanitizer.
#include "host/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace {

// Stereo frames k = (k, -k) as 16-bit samples, handed out in uneven pieces,
// failing once `failAt` frames have gone out (when non-negative).
struct Counting {
    std::int64_t total, failAt = -1, next = 0, piece = 777;
    std::int64_t operator()(std::int16_t* s, std::int64_t frames) {
        if (failAt >= 0 && next >= failAt) throw std::runtime_error("read failed");
        std::int64_t n = std::min({frames, total - next, piece});
        if (failAt >= 0) n = std::min(n, failAt - next);
        for (std::int64_t i = 0; i < n; ++i, ++next) {
            s[2 * i] = std::int16_t(next);
            s[2 * i + 1] = std::int16_t(-next);
        }
        piece = piece * 7 % 5000 + 1;
        return n;
    }
};

std::vector<std::int16_t> expected(std::int64_t frames) {
    std::vector<std::int16_t> s;
    for (std::int64_t k = 0; k < frames; ++k) s.push_back(std::int16_t(k)), s.push_back(std::int16_t(-k));
    return s;
}

TEST(PipelineConcurrency, ReadAheadGivesTheSourcesFramesInOrder) {
    for (std::int64_t total :
         {std::int64_t(0), std::int64_t(1), pipeline::ChunkFrames, 5 * pipeline::ChunkFrames + 3}) {
        for (std::int64_t ask : {std::int64_t(1), std::int64_t(576), std::int64_t(100000)}) {
            if (ask == 1 && total > pipeline::ChunkFrames) continue;
            SCOPED_TRACE(testing::Message() << total << " frames, " << ask << " at a time");
            pipeline::ReadAhead<std::int16_t> ahead(Counting{total}, 2);
            std::vector<std::int16_t> got, buffer(std::size_t(ask) * 2);
            for (std::int64_t n; (n = ahead(buffer.data(), ask)) > 0;) {
                ASSERT_TRUE(n == ask || got.size() / 2 + std::size_t(n) == std::size_t(total))
                    << "short read before the end";
                got.insert(got.end(), buffer.begin(), buffer.begin() + n * 2);
            }
            EXPECT_EQ(got, expected(total));
        }
    }
}

TEST(PipelineConcurrency, ReadFailureArrivesAfterTheFramesBeforeIt) {
    pipeline::ReadAhead<std::int16_t> ahead(Counting{1000000, 70000}, 2);
    std::vector<std::int16_t> buffer(2 * 50000);
    EXPECT_EQ(ahead(buffer.data(), 50000), 50000);
    EXPECT_EQ(ahead(buffer.data(), 50000), 20000);
    EXPECT_THROW(ahead(buffer.data(), 50000), std::runtime_error);
}

TEST(PipelineConcurrency, WriteBehindWritesEveryFrameInOrder) {
    for (std::int64_t piece : {std::int64_t(1), std::int64_t(576), 3 * pipeline::ChunkFrames + 5}) {
        SCOPED_TRACE(piece);
        std::vector<std::int16_t> written;
        const std::vector<std::int16_t> all = expected(7 * pipeline::ChunkFrames + 11);
        {
            pipeline::WriteBehind<std::int16_t> behind(
                [&](const std::int16_t* s, std::int64_t frames) { written.insert(written.end(), s, s + frames * 2); },
                2);
            const std::int64_t frames = std::int64_t(all.size() / 2);
            for (std::int64_t at = 0; at < frames; at += piece)
                behind(all.data() + at * 2, std::min(piece, frames - at));
            behind.finish();
        }
        EXPECT_EQ(written, all);
    }
}

// A failed write stops the writer; the caller hears of it at a later write
// or at the finish, and nothing after the failure is written.
TEST(PipelineConcurrency, WriteFailureReachesTheCaller) {
    std::int64_t chunks = 0;
    pipeline::WriteBehind<std::int16_t> behind(
        [&](const std::int16_t*, std::int64_t) {
            if (++chunks == 2) throw std::runtime_error("disk full");
        },
        2);
    const std::vector<std::int16_t> block(2 * 4096, 1);
    bool thrown = false;
    try {
        for (int k = 0; k < 1000; ++k) behind(block.data(), 4096);
        behind.finish();
    } catch (const std::runtime_error& e) {
        thrown = true;
        EXPECT_STREQ(e.what(), "disk full");
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(chunks, 2);
}

// The last chunk fails, whole or short: only finish() is left to tell.
TEST(PipelineConcurrency, AFailureInTheLastChunkReachesTheFinish) {
    for (std::int64_t frames : {3 * pipeline::ChunkFrames, 3 * pipeline::ChunkFrames + 100}) {
        SCOPED_TRACE(frames);
        const std::int64_t chunks = (frames + pipeline::ChunkFrames - 1) / pipeline::ChunkFrames;
        std::int64_t taken = 0;
        pipeline::WriteBehind<std::int16_t> behind(
            [&](const std::int16_t*, std::int64_t) {
                if (++taken == chunks) throw std::runtime_error("disk full");
            },
            2);
        const std::vector<std::int16_t> all(std::size_t(2 * frames), 1);
        behind(all.data(), frames);
        EXPECT_THROW(behind.finish(), std::runtime_error);
        EXPECT_EQ(taken, chunks);
    }
}

// Left unfinished on the way out of an error: the destructor returns (a
// hang fails the test by its time limit), and what did get written is
// whole chunks from the start, in order.
TEST(PipelineConcurrency, AnUnfinishedWriterStopsQuietly) {
    std::vector<std::int16_t> written;
    const std::vector<std::int16_t> all = expected(3 * pipeline::ChunkFrames);
    {
        pipeline::WriteBehind<std::int16_t> behind(
            [&](const std::int16_t* s, std::int64_t frames) { written.insert(written.end(), s, s + frames * 2); }, 2);
        for (int k = 0; k < 3; ++k) behind(all.data() + k * 2 * pipeline::ChunkFrames, pipeline::ChunkFrames);
    }
    ASSERT_EQ(written.size() % std::size_t(2 * pipeline::ChunkFrames), 0u);
    EXPECT_TRUE(std::equal(written.begin(), written.end(), all.begin()));
}

}  // namespace
