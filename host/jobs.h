// The host's jobs: one file through the plug-in, the demo, the decay
// analysis; each returns the exit status.
#pragma once

#include "host/audio_format.h"
#include "host/pending_file.h"
#include "host/units.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "host/errors.h"
#include "host/messages.h"

// What every render of audio shares.
struct RenderOptions {
    Parameters p;
    std::int32_t block;  // frames per process call
    bool withTail;
    double tailSeconds;
    bool quiet;
    std::string type;            // the output's format, when --type names it
    Existing existing;           // what becomes of an output that exists
    bool null;                   // render, write nothing
    std::optional<Depth> depth;  // --depth; else the input's
    bool dither;                 // TPDF dither where a high-resolution render becomes 16-bit
    double dry;                  // dry level 0..1
};

// What a render says when --dither changes nothing in it.
inline constexpr const char* DitherDoesNothing =
    "--dither does nothing here: it applies only where a high-resolution render (of a 24-bit or float source) is "
    "written as 16-bit PCM";

// Refuses, before any work, an output whose format no name gives, or whose
// extension names another format than --type.
void checkOutputType(const std::string& output, const std::string& type);

// Renders `input` into `output` ("-": stdin, stdout; empty with --null)
// and prints the summary.
int renderFile(const std::string& input, const std::string& output, const RenderOptions& o);
// The same once the output's checks are made: `mayReplace` as
// checkOutputTarget found (a batch decides for all its outputs first).
int renderChecked(const std::string& input, const std::string& output, bool mayReplace, const RenderOptions& o);

// The built-in signal of hits and a chord, rendered into `output`.
int renderDemo(const std::string& output, const RenderOptions& o);

// The impulse response of `p` at `rate`: its decay measured and printed,
// and drawn into `plot` when one is named.
int analyzeSettings(const Parameters& p, std::int32_t rate, std::int32_t block, double tailSeconds,
                    const std::string& plot, Existing existing);

// Runs `work`, turning what it throws into the one-line message and the
// exit status: 2 for a refusal, 1 for any other failure.
template <class Work>
int guarded(Work work) {
    try {
        return work();
    } catch (const RefusedError& e) {
        printError(e.what());
        return 2;
    } catch (const std::exception& e) {  // HostError and the library's own
        printError(e.what());
        return 1;
    }
}
