// The command line: every option declared once, in a table that drives
// both the parsing and --help.
#pragma once

#include "host/jobs.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr std::int32_t DefaultBlockFrames = 576;  // what players hand out
inline constexpr double DefaultTailSeconds = 30;
inline constexpr double MaxTailSeconds = 600;

// What the command line asks for, as read.
struct CommandLine {
    bool help = false, version = false;
    std::vector<std::string> files;
    // Slider values of the knobs and the quality given; the others come
    // from the settings file or the defaults.
    std::array<std::optional<std::int32_t>, ParameterCount> values;
    std::string settings;
    std::int32_t block = DefaultBlockFrames;
    double tailSeconds = DefaultTailSeconds;
    bool noTail = false;
    bool quiet = false;
    std::string type, outdir;
    std::int32_t jobs = 1;
    std::string depth;
    bool dither = false;
    double dryPercent = 100;
    bool null = false, noClobber = false, overwrite = false;
    bool demo = false, analyze = false;
    std::string plot;
    std::int32_t rate = 44100;

    // The options every render takes, with the parameters they end in.
    RenderOptions renderOptions(const Parameters& p) const;
    // What becomes of an output that exists.
    Existing existing() const;
};

// Reads the command line. Returns the exit status when the program must
// stop here (2 after printing why the line is refused), or nothing.
std::optional<int> parseCommandLine(int argc, char** argv, CommandLine& line);

// The help, as one block that fits 80 columns.
std::string helpText();
