// The yardstick for the host tests: what the engine itself makes of a float
// file, and the comparisons the tests make against it.
//
//   lv2_reference signal CHANNELS FRAMES OUT16 OUTFLOAT
//       deterministic 16-bit material, and the same as 32-bit float
//   lv2_reference render IN OUT BLOCK [--per-channel] [--prepared FRAMES] [--normalised]
//                        [SYMBOL=VALUE...] [--from FRAME SYMBOL=VALUE...]...
//                        [--at FRAME SYMBOL=VALUE...]...
//       the engine's float path in blocks of BLOCK frames (the last one
//       short), controls in the ports' units as a host sets them;
//       --per-channel runs one mono engine on each channel; the engine is
//       prepared for blocks of BLOCK frames, or of FRAMES; the controls
//       after --from FRAME are set at the first block that starts there or
//       later, as a host moving a control between runs; those after --at
//       FRAME on that very frame, the block cut there, as a plug-in cuts its
//       run at a parameter point; --normalised carries every value as a
//       VST3 host hands it over (see below)
//   lv2_reference same A B        every sample of two files bit-identical
//   lv2_reference same16 A B
//       the two files equal once rounded to 16 bits (to even, limited)
//   lv2_reference controls
//       symbol, minimum, maximum and default of each control in its unit,
//       from the parameter table, as lv2info prints a port's
//
// Exit status 0 when the files agree, 1 when they differ, 2 on a usage or
// file error.
#include "ports/port_table.h"
#include "reverb/engine.h"
#include "reverb/parameters.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Audio {
    int channels = 0;
    int rate = 44100;
    std::vector<float> samples;  // interleaved, full scale 1.0
    std::int64_t frames() const { return channels == 0 ? 0 : std::int64_t(samples.size()) / channels; }
};

Audio readAudio(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) throw std::runtime_error(path + ": " + sf_strerror(nullptr));
    Audio a;
    a.channels = info.channels;
    a.rate = info.samplerate;
    a.samples.resize(std::size_t(info.frames * info.channels));
    const sf_count_t read = sf_readf_float(file, a.samples.data(), info.frames);
    sf_close(file);
    if (read != info.frames) throw std::runtime_error(path + ": short read");
    return a;
}

// A WAV file for `a`'s channels and rate, samples in `subformat`.
SNDFILE* createWav(const std::string& path, const Audio& a, int subformat) {
    SF_INFO info{};
    info.channels = a.channels;
    info.samplerate = a.rate;
    info.format = SF_FORMAT_WAV | subformat;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) throw std::runtime_error(path + ": " + sf_strerror(nullptr));
    return file;
}

void finish(const std::string& path, SNDFILE* file, sf_count_t written, sf_count_t frames) {
    if (sf_close(file) != 0 || written != frames) throw std::runtime_error(path + ": short write");
}

void writeAudio(const std::string& path, const Audio& a, int subformat) {
    SNDFILE* file = createWav(path, a, subformat);
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_FALSE);
    finish(path, file, sf_writef_float(file, a.samples.data(), a.frames()), a.frames());
}

// The samples as 16-bit integers, written as integers: libsndfile would
// scale floats by 32767 on the way to 16 bits, not by 32768.
void writePcm16(const std::string& path, const Audio& a) {
    std::vector<std::int16_t> pcm(a.samples.size());
    for (std::size_t k = 0; k < pcm.size(); ++k) pcm[k] = std::int16_t(std::lround(double(a.samples[k]) * 32768.0));
    SNDFILE* file = createWav(path, a, SF_FORMAT_PCM_16);
    finish(path, file, sf_writef_short(file, pcm.data(), a.frames()), a.frames());
}

// Hits, a decaying chord, a stretch of silence and quiet noise near the
// 16-bit floor: loud and soft material, every sample on the 16-bit grid.
Audio signal(int channels, std::int64_t frames) {
    Audio a;
    a.channels = channels;
    a.samples.resize(std::size_t(frames * channels));
    std::uint32_t noise = 2463534242u;
    for (std::int64_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
            const double t = double(i) / 44100.0;  // seconds
            double v = 0.0;
            if (i % 22050 < 300) v += (double(std::int32_t(noise >> 16) - 32768) / 32768.0) * 0.9;
            v += 0.3 * std::exp(-2.0 * t) * std::sin(2 * M_PI * (c == 0 ? 220.0 : 330.0) * t);
            if (i > frames * 3 / 4) v = double(std::int32_t(noise >> 29) - 4) / 32768.0;
            const double pcm = std::clamp(std::nearbyint(v * 32768.0), -32768.0, 32767.0);
            a.samples[std::size_t(i * channels + c)] = float(pcm / 32768.0);
        }
    }
    return a;
}

// The controls as a host sets them, in the ports' units.
struct Controls {
    ReverbSettings sliders;  // the table's defaults until set
    double dryPercent = 100.0;
};

// Control k's value as a VST3 host hands it to the plug-in: a float in the
// control's unit (Ardour's), normalised over the control's range by the
// plug-in and carried back as a float, then mapped to the unit again and
// kept as the plug-in's float control value.
double throughVst3(int k, double value) {
    const ControlInfo c = controlInfo(k);
    const float normalised = float(std::clamp((double(float(value)) - c.minimum) / (c.maximum - c.minimum), 0.0, 1.0));
    const double plain = c.minimum + double(normalised) * (c.maximum - c.minimum);
    return double(float(std::clamp(c.levels != nullptr ? std::round(plain) : plain, c.minimum, c.maximum)));
}

// One control from SYMBOL=VALUE, mapped to its slider step by the table.
bool setControl(Controls& controls, const std::string& arg, bool normalised) {
    const std::size_t eq = arg.find('=');
    if (eq == std::string::npos) return false;
    for (int k = 0; k < ControlCount; ++k) {
        if (arg.compare(0, eq, controlInfo(k).symbol) != 0) continue;
        double value = std::stod(arg.substr(eq + 1));
        if (normalised) value = throughVst3(k, value);
        if (k == DryControl)
            controls.dryPercent = value;
        else
            controls.sliders[Parameter(k)] = sliderFromUnit(Parameter(k), value);
        return true;
    }
    return false;
}

// Controls that take over on a frame.
struct Change {
    std::int64_t frame;
    Controls controls;
};

// The parameters that moved are set (stored and marked, as a host's control
// change reaches the engine), the dry level taken.
void apply(ReverbEngine& engine, const Controls& controls) {
    for (int k = 0; k < ParameterCount; ++k)
        if (controls.sliders[Parameter(k)] != engine.parameters.get(Parameter(k)))
            engine.parameters.set(Parameter(k), controls.sliders[Parameter(k)]);
    engine.setDryLevel(controls.dryPercent / 100.0);
}

// Channels first..first+channels-1 of the interleaved samples through one
// engine, block by block, as the command-line host drives it: settings in
// place before the engine is prepared for blocks of `prepared` frames. Each
// change applies on its frame, in frame order, the block cut there.
void renderChannels(Audio& a, int first, int channels, std::int32_t block, std::int32_t prepared,
                    const Controls& controls, const std::vector<Change>& changes) {
    ReverbEngine engine;
    engine.keepCombMemories(true);  // as the plug-ins keep them when a control moves
    for (int k = 0; k < ParameterCount; ++k) engine.parameters.assign(Parameter(k), controls.sliders[Parameter(k)]);
    engine.setDryLevel(controls.dryPercent / 100.0);
    engine.prepare(AudioFormat{a.rate, channels, prepared});
    std::size_t next = 0;

    const std::int64_t frames = a.frames();
    std::vector<float> planes[2];
    for (int c = 0; c < channels; ++c) {
        planes[c].resize(std::size_t(frames));
        for (std::int64_t i = 0; i < frames; ++i) planes[c][i] = a.samples[std::size_t(i * a.channels + first + c)];
    }
    for (std::int64_t start = 0; start < frames; start += block) {
        const std::int64_t end = std::min<std::int64_t>(start + block, frames);
        for (std::int64_t at = start; at < end;) {
            for (; next < changes.size() && changes[next].frame <= at; ++next) apply(engine, changes[next].controls);
            const std::int64_t stop = next < changes.size() ? std::min(end, changes[next].frame) : end;
            float* io[2] = {planes[0].data() + at, channels == 2 ? planes[1].data() + at : nullptr};
            engine.process(AudioFormat{a.rate, channels, std::int32_t(stop - at)}, io, io);
            at = stop;
        }
    }
    engine.release();
    for (int c = 0; c < channels; ++c)
        for (std::int64_t i = 0; i < frames; ++i) a.samples[std::size_t(i * a.channels + first + c)] = planes[c][i];
}

int render(int argc, char** argv) {
    if (argc < 5)
        throw std::invalid_argument(
            "render IN OUT BLOCK [--per-channel] [--prepared FRAMES] [--normalised] [SYMBOL=VALUE...]");
    Audio a = readAudio(argv[2]);
    const std::int32_t block = std::stoi(argv[4]);
    if (block < 1) throw std::invalid_argument("BLOCK must be positive");
    bool perChannel = false;
    const bool normalised = std::find_if(argv + 5, argv + argc, [](const char* arg) {
                                return std::strcmp(arg, "--normalised") == 0;
                            }) != argv + argc;
    std::int32_t prepared = block;
    Controls controls;
    std::vector<Change> changes;
    for (int i = 5; i < argc; ++i) {
        const bool from = std::strcmp(argv[i], "--from") == 0, at = std::strcmp(argv[i], "--at") == 0;
        if (std::strcmp(argv[i], "--per-channel") == 0) {
            perChannel = true;
        } else if (std::strcmp(argv[i], "--normalised") == 0) {
            continue;  // read above: it holds for every value
        } else if (std::strcmp(argv[i], "--prepared") == 0 && i + 1 < argc) {
            prepared = std::stoi(argv[++i]);
        } else if ((from || at) && i + 1 < argc) {
            std::int64_t frame = std::stoll(argv[++i]);
            if (from) frame = (frame + block - 1) / block * block;  // the first block starting there or later
            if (!changes.empty() && frame < changes.back().frame)
                throw std::invalid_argument("changes out of frame order at " + std::string(argv[i]));
            changes.push_back({frame, changes.empty() ? controls : changes.back().controls});
        } else if (!setControl(changes.empty() ? controls : changes.back().controls, argv[i], normalised)) {
            throw std::invalid_argument(std::string("unknown control: ") + argv[i]);
        }
    }
    if (a.channels < 1 || a.channels > 2) throw std::invalid_argument("mono or stereo only");
    if (perChannel)
        for (int c = 0; c < a.channels; ++c) renderChannels(a, c, 1, block, prepared, controls, changes);
    else
        renderChannels(a, 0, a.channels, block, prepared, controls, changes);
    writeAudio(argv[3], a, SF_FORMAT_FLOAT);
    return 0;
}

std::uint32_t bits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

int reportDifferences(std::int64_t differing, std::int64_t first, std::int64_t total, double a, double b) {
    if (differing == 0) {
        std::printf("identical: %lld samples\n", static_cast<long long>(total));
        return 0;
    }
    std::printf("%lld of %lld samples differ; the first, sample %lld: %.9g against %.9g\n",
                static_cast<long long>(differing), static_cast<long long>(total), static_cast<long long>(first), a, b);
    return 1;
}

bool sameShape(const Audio& a, const Audio& b) {
    if (a.channels == b.channels && a.frames() == b.frames()) return true;
    std::printf("shapes differ: %d x %lld against %d x %lld\n", a.channels, static_cast<long long>(a.frames()),
                b.channels, static_cast<long long>(b.frames()));
    return false;
}

int same(const std::string& pathA, const std::string& pathB) {
    const Audio a = readAudio(pathA), b = readAudio(pathB);
    if (!sameShape(a, b)) return 1;
    std::int64_t differing = 0, first = -1;
    for (std::size_t k = 0; k < a.samples.size(); ++k) {
        if (bits(a.samples[k]) != bits(b.samples[k]) && differing++ == 0) first = std::int64_t(k);
    }
    return reportDifferences(differing, first, std::int64_t(a.samples.size()), first < 0 ? 0 : a.samples[first],
                             first < 0 ? 0 : b.samples[first]);
}

// As the engine's 16-bit output stage rounds: to nearest, ties to even, then
// limited to the 16-bit range.
std::int16_t toPcm16(float f) {
    const double scaled = std::nearbyint(double(f) * 32768.0);
    return std::int16_t(std::clamp(scaled, -32768.0, 32767.0));
}

// Both files rounded to 16 bits: a 16-bit file reads as its own samples /
// 32768 (libsndfile's scale when reading), so it stays as it is.
int same16(const std::string& pathA, const std::string& pathB) {
    const Audio a = readAudio(pathA), b = readAudio(pathB);
    if (!sameShape(a, b)) return 1;
    std::int64_t differing = 0, first = -1;
    for (std::size_t k = 0; k < a.samples.size(); ++k)
        if (toPcm16(a.samples[k]) != toPcm16(b.samples[k]) && differing++ == 0) first = std::int64_t(k);
    return reportDifferences(differing, first, std::int64_t(a.samples.size()),
                             first < 0 ? 0 : double(a.samples[first]) * 32768.0,
                             first < 0 ? 0 : double(b.samples[first]) * 32768.0);
}

// A sample as Debian 12's sox (14.4.2) hands it on: the plug-in's float as
// a 32-bit integer sample (full scale 2^31, truncated toward zero, limited),
// written to a float file at 24-bit resolution (to a multiple of 128).
float throughSox(float f) {
    constexpr double Scale = 2147483648.0;  // 2^31
    const double d = double(f) * Scale;
    const std::int32_t i = d < -Scale ? INT32_MIN : d >= Scale ? INT32_MAX : std::int32_t(d);
    if (i > INT32_MAX - 64) return 1.0f;
    return float(double((i + 64) & ~127) * (1.0 / Scale));
}

// HOST, written by sox, against the engine's REFERENCE passed through sox's
// conversions.
int sameAsSox(const std::string& hostPath, const std::string& referencePath) {
    const Audio host = readAudio(hostPath);
    Audio reference = readAudio(referencePath);
    for (float& f : reference.samples) f = throughSox(f);
    if (!sameShape(host, reference)) return 1;
    std::int64_t differing = 0, first = -1;
    for (std::size_t k = 0; k < host.samples.size(); ++k)
        if (host.samples[k] != reference.samples[k] && differing++ == 0) first = std::int64_t(k);
    return reportDifferences(differing, first, std::int64_t(host.samples.size()), first < 0 ? 0 : host.samples[first],
                             first < 0 ? 0 : reference.samples[first]);
}

int run(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "signal" && argc == 6) {
        const Audio a = signal(std::stoi(argv[2]), std::stoll(argv[3]));
        writePcm16(argv[4], a);
        writeAudio(argv[5], a, SF_FORMAT_FLOAT);
        return 0;
    }
    if (command == "render") return render(argc, argv);
    if (command == "same" && argc == 4) return same(argv[2], argv[3]);
    if (command == "same-sox" && argc == 4) return sameAsSox(argv[2], argv[3]);
    if (command == "same16" && argc == 4) return same16(argv[2], argv[3]);
    if (command == "controls" && argc == 2) {
        for (const ParameterInfo& p : parameterTable)
            std::printf("%s %f %f %f\n", p.symbol, unitValue(p.id, p.minimum), unitValue(p.id, p.maximum),
                        unitValue(p.id, p.defaultValue));
        std::printf("dry 0.000000 100.000000 100.000000\n");
        return 0;
    }
    throw std::invalid_argument("usage: lv2_reference signal|render|same|same16|controls ...");
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lv2_reference: %s\n", e.what());
        return 2;
    }
}
