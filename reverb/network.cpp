#include "reverb/network.h"

#include <cstddef>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

constinit CombLine combLines[CombCount] = {};
constinit AllpassLine allpassLines[AllpassCount] = {};
constinit float* delayMemory = nullptr;
constinit std::int32_t delayMemoryLength = 0;
constinit float* wetBuffer = nullptr;
constinit std::int32_t wetBufferCells = 0;

namespace {

void releaseBuffers() {
    std::free(delayMemory);
    std::free(wetBuffer);
    delayMemory = nullptr;
    wetBuffer = nullptr;
    wetBufferCells = 0;
}

// Room for channels x blockFrames floats, or null when that many cannot be
// addressed or allocated.
float* allocateWetBuffer(std::int32_t channels, std::int32_t blockFrames) {
    std::uint64_t cells = std::uint64_t(channels) * std::uint64_t(blockFrames);
    if (cells > std::uint64_t(PTRDIFF_MAX) / sizeof(float) || cells > std::uint64_t(INT32_MAX)) return nullptr;
    return static_cast<float*>(std::malloc(std::size_t(cells) * sizeof(float)));
}

// Nearest integer, ties to even, limited to 16 bits. Limiting first gives the
// same result as rounding first, since the limits are integers; it also keeps
// any magnitude (and a NaN, which maps to the lower limit) defined.
inline std::int16_t toSample(double v) {
    v = v < 32767.0 ? v : 32767.0;
    v = v > -32768.0 ? v : -32768.0;
#if defined(__SSE2__)
    return std::int16_t(_mm_cvtsd_si32(_mm_set_sd(v)));  // rounds as MXCSR says: nearest, ties to even
#else
    return std::int16_t(__builtin_nearbyint(v));
#endif
}

// Comb input of frame i: the sample, or the two-channel mean rounded toward
// minus infinity (formed in integers, as the tuning expects).
inline double monoInput(const std::int16_t* s, int i) { return double(s[i]); }
inline double stereoInput(const std::int16_t* s, int i) {
    return double((std::int32_t(s[2 * i]) + std::int32_t(s[2 * i + 1])) >> 1);
}

template <double (*input)(const std::int16_t*, int)>
void runComb(CombLine& line, const std::int16_t* samples, float* wet, int frames) {
    float* cell = line.cursor;
    float* const first = delayMemory + line.offset;
    float* const end = first + line.length;
    const double feedback = line.feedback;
    const double damping = line.damping;
    double state = line.state;  // kept in double across the block
    int i = 0;
    while (i < frames) {
        int run = int(end - cell);  // frames until the line wraps
        if (run > frames - i) run = frames - i;
        for (int stop = i + run; i < stop; ++i, ++cell) {
            float d = *cell;
            state = state * damping + double(d);
            wet[i] = float(double(wet[i]) + double(d));
            *cell = float(input(samples, i) + feedback * double(float(state)));
        }
        if (cell == end) cell = first;
    }
    line.cursor = cell;
    line.state = float(state);
}

void runAllpass(AllpassLine& line, float* wet, int frames) {
    float* cell = line.cursor;
    float* const first = delayMemory + line.offset;
    float* const end = first + line.length;
    const double g = line.allpassGain;
    int i = 0;
    while (i < frames) {
        int run = int(end - cell);
        if (run > frames - i) run = frames - i;
        for (int stop = i + run; i < stop; ++i, ++cell) {
            double d = *cell;
            double v = double(wet[i]) + g * d;
            *cell = float(v);
            wet[i] = float(d - g * v);  // v itself, not its rounded cell
        }
        if (cell == end) cell = first;
    }
    line.cursor = cell;
}

void outputMono(std::int16_t* samples, const float* wet, int frames) {
    const double wg = wetGain;
    const double og = outputGain;
    for (int i = 0; i < frames; ++i) {
        double y = (double(samples[i]) + double(wet[i]) * wg) * og;
        // Rounded to single before the integer; the limits keep the
        // conversion defined and do not change the limited result.
        y = y < 65536.0 ? y : 65536.0;
        y = y > -65536.0 ? y : -65536.0;
        samples[i] = toSample(double(float(y)));
    }
}

void outputStereo(std::int16_t* samples, const float* wet, int frames) {
    const double wg = wetGain;
    const double og = outputGain;
    for (int i = 0; i < frames; ++i) {
        double t = double(wet[i]) * wg;  // one wet value for both channels
        samples[2 * i] = toSample((double(samples[2 * i]) + t) * og);
        samples[2 * i + 1] = toSample((double(samples[2 * i + 1]) + t) * og);
    }
}

void processPiece(bool mono, std::int16_t* samples, int frames) {
    for (int i = 0; i < frames; ++i) wetBuffer[i] = 0.0f;

    int combs = combsPerQuality[qualityRow(reverbSettings.quality.load(std::memory_order_relaxed))];
    for (int c = 0; c < combs; ++c) {
        if (mono)
            runComb<monoInput>(combLines[c], samples, wetBuffer, frames);
        else
            runComb<stereoInput>(combLines[c], samples, wetBuffer, frames);
    }

    // Read again: a quality click between the two passes is heard at once.
    int allpasses = allpassesPerQuality[qualityRow(reverbSettings.quality.load(std::memory_order_relaxed))];
    for (int a = 0; a < allpasses; ++a) runAllpass(allpassLines[a], wetBuffer, frames);

    if (mono)
        outputMono(samples, wetBuffer, frames);
    else
        outputStereo(samples, wetBuffer, frames);
}

}  // namespace

void buildNetwork(const AudioFormat& format) {
    releaseBuffers();
    if (format.channels < 1 || format.blockFrames < 1) return;

    std::int32_t position = 0;
    for (CombLine& line : combLines) {
        line.offset = position;
        line.length = std::int32_t(combDelays[&line - combLines]);
        position += line.length;
    }
    for (AllpassLine& line : allpassLines) {
        line.offset = position;
        line.length = std::int32_t(allpassDelays[&line - allpassLines]);
        position += line.length;
    }
    delayMemoryLength = position;

    wetBuffer = allocateWetBuffer(format.channels, format.blockFrames);
    delayMemory = static_cast<float*>(std::calloc(std::size_t(delayMemoryLength), sizeof(float)));
    if (wetBuffer == nullptr || delayMemory == nullptr) {
        releaseBuffers();
        return;
    }
    wetBufferCells = format.channels * format.blockFrames;

    for (CombLine& line : combLines) line.cursor = delayMemory + line.offset;
    for (AllpassLine& line : allpassLines) line.cursor = delayMemory + line.offset;

    dirtySet.store(DirtyAll, std::memory_order_release);
    deriveCoefficients(format.sampleRate);
}

void processBlock(const AudioFormat& format, std::int16_t* samples) {
    if (wetBuffer == nullptr || samples == nullptr || format.channels < 1 || format.blockFrames < 1) return;

    deriveCoefficients(format.sampleRate);

    const bool mono = format.channels == 1;
    const int stride = mono ? 1 : 2;
    for (std::int32_t done = 0; done < format.blockFrames;) {
        std::int32_t frames = format.blockFrames - done;
        if (frames > wetBufferCells) frames = wetBufferCells;
        processPiece(mono, samples + std::ptrdiff_t(done) * stride, frames);
        done += frames;
    }
}
