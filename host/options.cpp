/*
 * Turns argv into a filled CommandLine, or into a message and exit status 2. One table of option
 * declarations drives it all: parsing binds each entry to a CommandLine field or a Scratch slot,
 * the help prints the same entries, and the suggestion for an unknown option searches their names.
 * Numbers pass through transforms that rewrite the typed text before CLI11 converts it. After the
 * parse, leftover words, empty values and combinations are checked in that order, and the warnings
 * about bare numbers come last. renderOptions and existing then put the parsed fields into the
 * form the jobs take.
 */
#include "host/options.h"

#include "host/audio_format.h"
#include "host/errors.h"
#include "host/messages.h"
#include "host/pending_file.h"
#include "host/readings.h"
#include "host/signals.h"
#include "host/units.h"
#include "platform/text.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string_view>

namespace {

// A CLI11 transform that turns an option's text into the number `read`
// finds in it, or refuses it with read's message.
template <class Read>
CLI::Validator readingValue(Read read) {
    // CLI11 hands the validator the text by reference and converts whatever it leaves there; a
    // non-empty return is the error message. So "1.5s", read as 1.5, reaches its field as "1.5".
    return CLI::Validator(
        [read](std::string& text) {
            auto r = read(text);
            if (r.error.empty()) {
                char number[32];
                // Seventeen significant digits carry a double through text unchanged, and a whole
                // number of fewer digits prints without point or exponent: 65536 becomes "65536"
                // and still converts into an integer field.
                std::snprintf(number, sizeof number, "%.17g", double(r.value));
                text = number;
            }
            return r.error;
        },
        "", "");
}

// A knob's text as its slider value.
CLI::Validator knobValue(Knob knob) {
    return readingValue([knob](std::string_view text) { return readKnob(knob, text); });
}

CLI::Validator wholeValue(std::int64_t low, std::int64_t high) {
    return readingValue([low, high](std::string_view text) { return readWhole(text, low, high); });
}

// A parameter's option: "--" and its symbol in the table.
std::string optionOf(const ParameterInfo& info) { return std::string("--") + info.symbol; }

// Parameter values land in an int first: CLI11 fills no optional.
struct Scratch {
    // Indexed by int(parameter id), quality included. A zero here does not show whether the option
    // was given, so parseCommandLine copies a slot only where the option's count is above zero.
    std::int32_t values[ParameterCount] = {};
    // Written at int(Knob) and read back at int(info.id), so the two must number alike. Quality
    // has no knob and leaves its slot empty.
    std::string given[ParameterCount];  // each knob's last text, as typed
};

using Bind = std::function<CLI::Option*(CLI::App&, const std::string& names, CommandLine&, Scratch&)>;

// One option: its names, the name of its value (none for a flag), its
// help, how it is read, and the options it needs or excludes.
struct OptionDeclaration {
    // The long name has to come last: longName takes what follows the last comma, and the options
    // are looked up by that.
    std::string names;  // CLI11's form: "-j,--jobs"
    // Besides the help, this decides whether an empty value is refused: entries with null are
    // skipped there.
    const char* value;  // "N"; null for a flag
    std::string help;
    Bind bind;
    // Long names with their dashes, as get_option looks them up. They are resolved once all
    // options are bound, so an entry may name one declared further down.
    std::vector<const char*> needs = {}, excludes = {};
};

// Holding a pointer to member lets the table exist before there is a CommandLine; the object
// arrives when the Bind is called. CLI11 then keeps a reference to the field, so the CommandLine
// must outlive the parse.
template <class T>
Bind plain(T CommandLine::*field) {
    return [field](CLI::App& app, const std::string& names, CommandLine& c, Scratch&) {
        return app.add_option(names, c.*field);
    };
}

// Uses transform because the validator rewrites the text; CLI11's check is for validators that
// leave it as it is.
template <class T>
Bind checked(T CommandLine::*field, CLI::Validator v) {
    return [field, v](CLI::App& app, const std::string& names, CommandLine& c, Scratch&) {
        return app.add_option(names, c.*field)->transform(v);
    };
}

// Entries built with this carry a null value name in the table, which is how the rest of the code
// tells a flag.
Bind flag(bool CommandLine::*field) {
    return [field](CLI::App& app, const std::string& names, CommandLine& c, Scratch&) {
        return app.add_flag(names, c.*field);
    };
}

// Binds to a Scratch slot and leaves the CommandLine alone; parseCommandLine copies the value over
// after the parse.
Bind levels(Parameter p, CLI::Validator v) {
    return [p, v](CLI::App& app, const std::string& names, CommandLine&, Scratch& s) {
        return app.add_option(names, s.values[int(p)])->transform(v);
    };
}

// A knob, its text kept for the warning about bare numbers.
Bind knob(Knob k) {
    return [k](CLI::App& app, const std::string& names, CommandLine&, Scratch& s) {
        const CLI::Validator read = knobValue(k);
        // Points into the Scratch, which therefore has to stay in place until the parse is over
        // and the warnings are made.
        std::string* given = &s.given[int(k)];
        return app.add_option(names, s.values[int(k)])
            ->transform(CLI::Validator(
                [read, given](std::string& text) {
                    *given = text;
                    // The text is saved before this call because read overwrites it with the
                    // slider value: for --gain 80% the warning check needs "80%", not the step it
                    // became.
                    return read(text);
                },
                "", ""));
    };
}

// One option a parameter of the table: a knob in its unit, or quality.
std::vector<OptionDeclaration> parameterOptions() {
    std::vector<OptionDeclaration> options;
    for (const ParameterInfo& info : parameterTable) {
        if (!hasSlider(info.id)) {
            // levels starts at the parameter's minimum, not at zero: with a minimum of 1 and a
            // default of 2 the name would be entry 1.
            std::string level = info.levels[info.defaultValue - info.minimum];  // as the dialog spells it
            for (char& c : level) c = text::lowered(c);
            options.push_back({optionOf(info), "LEVEL", std::string(info.description) + "; default " + level,
                               levels(info.id, readingValue(readQuality))});
            continue;
        }
        // Picks just the placeholder shown in the help; the reading of the unit is up to
        // knobValue. A unit other than decibels or seconds shows as SHARE.
        const char* value = info.unit == Unit::Decibels ? "LEVEL" : info.unit == Unit::Seconds ? "TIME" : "SHARE";
        options.push_back({optionOf(info), value, knobHelp(info.id), knob(info.id)});
    }
    return options;
}

const std::vector<OptionDeclaration>& declarations() {
    // Built on the first call and kept from then on, so that binding, lookup, suggestions and help
    // walk the same entries in the same order.
    static const std::vector<OptionDeclaration> table = [] {
        std::vector<OptionDeclaration> options = parameterOptions();
        // The braces after the Bind are needs, then excludes. --jobs fills the first and so needs
        // --outdir; --null leaves it empty to reach the second and so excludes --outdir.
        std::vector<OptionDeclaration> others = {
            {"--settings", "FILE",
             "reads the settings from FILE (- is stdin, unless the audio comes from it), an INI file of the plug-in's "
             "own form (section \"Quillox! Reverb\"); the options above override it",
             plain(&CommandLine::settings)},
            {"--tail", "SECONDS",
             "renders the reverb tail after the input until it falls silent, at most 0..600 s (e.g. 1.5s, 800ms); "
             "default 30. A tail cut at the bound fades out over 50 ms",
             checked(&CommandLine::tailSeconds,
                     readingValue([](std::string_view text) { return readSeconds(text, MaxTailSeconds); }))},
            {"--no-tail", nullptr, "stops with the input", flag(&CommandLine::noTail), {}, {"--tail"}},
            {"--block", "FRAMES", "frames per block handed to the plug-in: 1..65536; default 576",
             checked(&CommandLine::block, wholeValue(1, 65536))},
            {"--depth", "DEPTH",
             "the output's samples: 16, 24 or float; default: the input's (24 for 24- and 32-bit integers, float for "
             "float, else 16). 16 from 16 is the player's own path",
             plain(&CommandLine::depth)},
            {"--dither", nullptr, "TPDF dither where a high-resolution render is written as 16 bits",
             flag(&CommandLine::dither)},
            {"--dry", "SHARE",
             "level of the dry signal: 0..100 %; default 100 (the player's sound); 0 gives the reverb alone",
             checked(&CommandLine::dryPercent,
                     readingValue([](std::string_view text) { return readPercent(text, 0, 100); }))},
            {"--type", "TYPE",
             "the output's format when no extension names it (stdout, --outdir): wav, flac, aiff, au, caf, w64, rf64, "
             "ogg, opus; an OUTPUT whose extension names another is refused",
             plain(&CommandLine::type)},
            {"--outdir", "DIR", "renders each INPUT to DIR under its own name (its extension, or --type)",
             plain(&CommandLine::outdir)},
            {"-j,--jobs",
             "N",
             "with --outdir: renders N files at once: 1..256; default: the number of processors",
             checked(&CommandLine::jobs, wholeValue(1, MaxChildren)),
             {"--outdir"}},
            {"-n,--null",
             nullptr,
             "renders without writing anything (for the summary, or timing)",
             flag(&CommandLine::null),
             {},
             {"--outdir"}},
            {"-y,--overwrite", nullptr,
             "replaces an OUTPUT that exists. Without it an existing OUTPUT is refused (exit 2), or asked about on a "
             "terminal",
             flag(&CommandLine::overwrite)},
            {"--no-clobber",
             nullptr,
             "refuses an existing OUTPUT without asking (exit 2)",
             flag(&CommandLine::noClobber),
             {},
             {"--overwrite"}},
            {"-q,--quiet", nullptr, "shows no progress line", flag(&CommandLine::quiet)},
            {"--demo",
             nullptr,
             "renders a built-in signal of hits and a chord, with the settings",
             flag(&CommandLine::demo),
             {},
             {"--outdir"}},
            {"--analyze",
             nullptr,
             "renders the impulse response of the settings and prints the time its decay curve takes to fall 60 dB "
             "(measured), EDT and RT60 by T20 and T30 (extrapolated, with their correlation), and the nominal reverb "
             "time",
             flag(&CommandLine::analyze),
             {},
             {"--demo", "--outdir", "--null"}},
            {"--plot",
             "FILE",
             "with --analyze: draws the energy decay curve into FILE as SVG",
             plain(&CommandLine::plot),
             {"--analyze"}},
            {"--rate",
             "HZ",
             "with --analyze: sample rate in Hz: " + std::to_string(MinSampleRate) + ".." +
                 std::to_string(MaxSampleRate) + "; default 44100",
             checked(&CommandLine::rate, wholeValue(MinSampleRate, MaxSampleRate)),
             {"--analyze"}},
            {"-h,--help", nullptr, "shows this", flag(&CommandLine::help)},
            {"--version", nullptr, "shows the version", flag(&CommandLine::version)},
        };
        // Appended after the parameters' options because the help prints in table order, and the
        // --settings text speaks of "the options above".
        options.insert(options.end(), others.begin(), others.end());
        return options;
    }();
    return table;
}

// "-j, --jobs N" of "-j,--jobs" and "N".
std::string shownNames(const OptionDeclaration& d) {
    std::string shown;
    for (char c : d.names) shown += c == ',' ? std::string(", ") : std::string(1, c);
    // The test is needed for flags: appending a null pointer to a string is undefined.
    if (d.value != nullptr) shown += std::string(" ") + d.value;
    return shown;
}

// The longest name of an option: the one CLI11 finds it by.
std::string longName(std::string_view names) {
    std::string_view n = names;
    // In "-j,--jobs" the last comma is at 2, so the name starts at 3 and is "--jobs". Without a
    // comma it is the whole text.
    return std::string(n.substr(n.rfind(',') == std::string_view::npos ? 0 : n.rfind(',') + 1));
}

// Edits that turn `a` into `b`: insertions, deletions, substitutions.
std::size_t editDistance(std::string_view a, std::string_view b) {
    // One row stands in for the whole table of distances: before pass i, row[j] is the cost of
    // turning the first i - 1 characters of a into the first j of b.
    std::vector<std::size_t> row(b.size() + 1);
    // From no characters of a, reaching j characters of b takes j insertions.
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // The previous row's value one column to the left, kept because the pass overwrites the
        // row as it goes.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            // row[j] + 1 deletes a[i - 1], row[j - 1] + 1 inserts b[j - 1], and the diagonal keeps
            // or substitutes a character. At this point row[j] still belongs to the previous pass
            // while row[j - 1] already belongs to this one, so the columns must run upwards.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// "unknown option --ammount: did you mean --amount? (see --help)"; the
// nearest name only when it is near enough to be the one meant.
std::string unknownOption(const std::string& given) {
    // For "--ammount=3" only "--ammount" is compared and shown. Without '=' find gives npos and
    // substr keeps everything.
    const std::string name = given.substr(0, given.find('='));
    std::string nearest;
    std::size_t best = SIZE_MAX;
    for (const OptionDeclaration& d : declarations()) {
        std::string_view names = d.names;
        while (!names.empty()) {
            const std::string_view one = names.substr(0, names.find(','));
            // The extra one is the comma. "-j,--jobs" loses 3 characters, then "--jobs" has 6 left
            // where 7 are asked for; the min keeps remove_prefix within the view.
            names.remove_prefix(std::min(names.size(), one.size() + 1));
            // Strictly less, so that among equally near names the one declared first stays.
            if (const std::size_t distance = editDistance(name, one); distance < best) {
                best = distance;
                nearest = one;
            }
        }
    }
    // The dashes count: "--ammount" has 9 characters, 9 / 4 is 2, and its distance of 1 to
    // "--amount" is near. From 12 characters on, 3 edits are allowed. Names of one or two
    // characters get no suggestion, since "-x" is one edit from "-j" and from every other short
    // option.
    const bool near = name.size() > 2 && best <= std::max<std::size_t>(2, name.size() / 4);
    return "unknown option " + name + (near ? ": did you mean " + nearest + "?" : std::string()) + " (see --help)";
}

// The standard streams: no audio from a terminal, where it would be typed,
// nor onto one, where it is noise and escape sequences the terminal obeys;
// and one reader of the standard input, so that the settings reader cannot
// take the audio's bytes.
void checkStandardStreams(const CommandLine& c) {
    std::vector<std::string> inputs;
    // Stays null for --outdir, --null, --analyze and a --demo without a file; the terminal test at
    // the end is then skipped.
    const std::string* output = nullptr;  // the audio's
    if (!c.demo && !c.analyze) {
        // With --outdir every file is an input; otherwise only the first is, the second being the
        // output.
        inputs.assign(c.files.begin(), c.outdir.empty() ? c.files.begin() + 1 : c.files.end());
        if (c.outdir.empty() && !c.null) output = &c.files[1];
    } else if (c.demo && !c.null && !c.files.empty()) {
        output = &c.files[0];
    }
    const bool settingsFromStdin = !c.settings.empty() && namesStandardStream(c.settings, STDIN_FILENO);
    for (const std::string& input : inputs) {
        if (!namesStandardStream(input, STDIN_FILENO)) continue;
        // Tested ahead of the clash with --settings, so at a terminal the advice to pipe the audio
        // in comes first.
        if (isatty(STDIN_FILENO))
            throw CLI::ValidationError(shownAs(input, "stdin") +
                                       ": is a terminal; audio is not read from it: pipe it in (... | quillox - "
                                       "OUTPUT) or name an INPUT file");
        if (settingsFromStdin)
            throw CLI::ValidationError("--settings " + c.settings + " and the INPUT " + input +
                                       " both read stdin: give the settings as a file");
    }
    // A pipe or a redirected file passes, since isatty is false for both.
    if (output && namesStandardStream(*output, STDOUT_FILENO) && isatty(STDOUT_FILENO))
        throw CLI::ValidationError(shownAs(*output, "stdout") +
                                   ": is a terminal; audio is not written onto it: pipe it on (quillox --type wav "
                                   "INPUT - | aplay) or name an OUTPUT file");
}

// What no single option can say: which combinations make a job.
void checkCombination(const CommandLine& c) {
    // The format found is dropped; the call is made so that an unusable --type is refused during
    // the parse, before any job starts.
    if (!c.type.empty()) formatForType(c.type, "--type");
    // renderOptions knows these three spellings and takes anything else as no --depth at all, so a
    // mistyped depth has to stop here.
    if (!c.depth.empty() && c.depth != "16" && c.depth != "24" && c.depth != "float")
        throw CLI::ValidationError("--depth: '" + c.depth + "' is no depth: give 16, 24 or float");
    const std::size_t n = c.files.size();
    if (c.analyze && n > 0) throw CLI::ValidationError("--analyze takes no files");
    // The analysis is printed on the standard output; the plot beside it
    // would corrupt both.
    if (c.plot == "-") throw CLI::ValidationError("--plot -: the analysis is printed on stdout; give the plot a FILE");
    // With --null the demo has no output and takes no file. Otherwise none is fine too, as main
    // then supplies quillox-demo.wav.
    if (c.demo && n > (c.null ? 0u : 1u)) throw CLI::ValidationError("--demo takes one file at most, the output");
    if (!c.outdir.empty() && n == 0) throw CLI::ValidationError("give the INPUT files after --outdir DIR");
    // --demo is left out because the check above has already limited it to no file. --analyze and
    // --outdir need no mention: the table excludes both beside --null.
    if (c.null && !c.demo && n != 1) throw CLI::ValidationError("--null takes one file, the INPUT");
    // main reads files[0] and files[1] without looking at the size, so this count is what makes
    // that valid.
    if (!c.demo && !c.analyze && c.outdir.empty() && !c.null && n != 2)
        throw CLI::ValidationError("give INPUT and OUTPUT (see --help)");
    // Must follow the count checks, because it takes iterators and indexes into files without
    // testing their number.
    checkStandardStreams(c);
    // Standard output has no extension to name a format. Coming after the stream checks, this
    // leaves a terminal to be reported first.
    if (!c.null && c.outdir.empty() && n == 2 && isStandardStream(c.files[1]) && c.type.empty())
        throw CLI::ValidationError("writing to stdout needs --type (e.g. --type wav)");
}

}  // namespace

RenderOptions CommandLine::renderOptions(const Parameters& p) const {
    // Without --depth this stays empty, and the render then follows the input's own depth.
    std::optional<Depth> d;
    if (depth == "16") d = Depth::Pcm16;
    if (depth == "24") d = Depth::Pcm24;
    if (depth == "float") d = Depth::Float;
    // Filled by position, so the order must match RenderOptions: several neighbours convert into
    // each other and a swap could compile unnoticed. noTail is inverted into withTail, and a dry
    // level of 100 percent becomes 1.
    return RenderOptions{p, block, !noTail, tailSeconds, quiet, type, existing(), null, d, dither, dryPercent / 100};
}

Existing CommandLine::existing() const {
    // With neither flag the answer is Ask. The table excludes --overwrite beside --no-clobber, so
    // the order of the two tests settles nothing for a parsed line.
    return overwrite ? Existing::Replace : noClobber ? Existing::Keep : Existing::Ask;
}

// An empty result means that main goes on, also for --help and --version, which it handles itself;
// a value is the exit status of a refused line.
std::optional<int> parseCommandLine(int argc, char** argv, CommandLine& line) {
    CLI::App app{"", "quillox"};
    // CLI11's messages can quote the words typed, so they pass through printable before they reach
    // the terminal.
    app.failure_message(
        [](const CLI::App*, const CLI::Error& e) { return "quillox: " + printable(e.what()) + "\n"; });
    // Called without arguments this removes CLI11's built-in help option, whose names would clash
    // with the table's "-h,--help".
    app.set_help_flag();
    app.allow_extras();  // unknown options get a message of our own
    // Options copy these defaults when they are added, so this has to come before the first of
    // them.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // Set before the parse, so that --jobs replaces it. sysconf gives -1 when it cannot tell, and
    // the clamp turns that into one job.
    line.jobs = std::int32_t(std::clamp<long>(sysconf(_SC_NPROCESSORS_ONLN), 1, MaxChildren));
    // The bound options refer into this object, so it lives beside the app for the whole function.
    Scratch scratch;
    // A name without dashes makes this positional. It overrides the take-last default, which would
    // not keep all the files.
    app.add_option("FILES", line.files)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    for (const OptionDeclaration& d : declarations()) {
        CLI::Option* o = d.bind(app, d.names, line, scratch);
        if (d.value != nullptr) o->type_name(d.value);
    }
    // A second pass, because get_option throws for an option that is not there yet.
    for (const OptionDeclaration& d : declarations()) {
        CLI::Option* o = app.get_option(longName(d.names));
        for (const char* other : d.needs) o->needs(app.get_option(other));
        for (const char* other : d.excludes) o->excludes(app.get_option(other));
    }
    try {
        app.parse(argc, argv);
        // "--" ends the options (every word after it is a file, "-in.wav"
        // too); CLI11 hands the mark back among the words it did not take.
        std::vector<std::string> extras = app.remaining();
        if (const auto mark = std::find(extras.begin(), extras.end(), "--"); mark != extras.end()) extras.erase(mark);
        // Words without a leading dash have gone to FILES, so what is left looks like an option.
        // The first one alone is reported.
        if (!extras.empty()) throw CLI::ValidationError(unknownOption(extras.front()));
        for (const OptionDeclaration& d : declarations()) {
            const CLI::Option* o = app.get_option(longName(d.names));
            // An empty string is how the rest of the code sees an option that was not given, so
            // --settings "" would silently do nothing. The count is tested first because back()
            // needs a result, and back() is the value that take-last keeps.
            if (d.value != nullptr && o->count() > 0 && o->results().back().empty())
                throw CLI::ValidationError(longName(d.names) + ": give a value");
        }
        // The count tells an explicit zero from an untouched slot, so --amount 0 still overrides a
        // settings file.
        for (const ParameterInfo& info : parameterTable)
            if (app.get_option(optionOf(info))->count() > 0) line.values[int(info.id)] = scratch.values[int(info.id)];
        // Leaves before the combinations are checked, or a bare --help would be refused for its
        // missing files.
        if (line.help || line.version) return std::nullopt;
        checkCombination(line);
        // Comes last, so that a refused line prints its error without warnings around it. Quality
        // has no slider and no bare number to warn about.
        for (const ParameterInfo& info : parameterTable)
            if (hasSlider(info.id))
                if (std::string w = bareNumberWarning(info.id, scratch.given[int(info.id)]); !w.empty())
                    printWarning(optionOf(info) + " " + w);
    } catch (const CLI::ParseError& e) {
        // Prints the message through the failure_message set above. CLI11's own exit code is
        // dropped in favour of the 2 that refusals share.
        app.exit(e);
        return 2;
    } catch (const HostError& e) {
        printError(e.what());
        return 2;
    }
    return std::nullopt;
}

std::string helpText() {
    std::string help =
        "Reverberates audio files through the Quillox! Reverb plug-in.\n"
        "\n"
        "Usage: quillox [options] INPUT OUTPUT     any file libsndfile reads, mono or\n"
        "                                          stereo; OUTPUT's extension names its\n"
        "                                          format; - is stdin/stdout, never a\n"
        "                                          terminal; -- ends the options\n"
        "       quillox [options] --outdir DIR INPUT...\n"
        "       quillox [options] --null INPUT\n"
        "       quillox --demo [OUTPUT]            a built-in signal (quillox-demo.wav)\n"
        "       quillox --analyze [--plot FILE]    the decay of the settings\n"
        "\n"
        "Numbers: a bare number given to --amount, --time, --lowpass or --gain is a\n"
        "slider step (0..16384), as the player's plugin.ini holds it: --gain 80 is\n"
        "step 80, 0.5 %. Give the unit for the unit's reading: --gain 80%, --time 3s,\n"
        "--amount -24dB. A bare number for --dry is percent, for --tail seconds.\n"
        "\n"
        "Options (a repeated option takes its last value):\n";
    // Indent is the column where the help words begin, Width the longest line that wrapping
    // allows.
    constexpr std::size_t Indent = 20, Width = 79;
    for (const OptionDeclaration& e : declarations()) {
        std::string line = "  " + shownNames(e);
        std::string_view words = e.help;
        // Names of up to 19 characters leave a space before column 20 and share the line with
        // their help: "  -j, --jobs N" has 14. Longer ones get a line to themselves, and the words
        // start below.
        if (line.size() + 1 > Indent) {
            help += line + "\n";
            line.clear();
        }
        line.resize(Indent, ' ');
        std::size_t lineStart = Indent;
        while (!words.empty()) {
            std::size_t space = words.find(' ');
            std::string_view word = words.substr(0, space);
            // The first test lets a word too long for the column stand on a fresh line instead of
            // leaving a blank one. The 1 is the space before the word: at 70 characters, one of 8
            // letters still fits in 79 and one of 9 wraps.
            if (line.size() > lineStart && line.size() + 1 + word.size() > Width) {
                help += line + "\n";
                line.assign(Indent, ' ');
            }
            if (line.size() > lineStart) line += ' ';
            line += word;
            // After the last word space is npos, and npos + 1 wraps to 0: without this test the
            // same word would come back forever.
            words = space == std::string_view::npos ? std::string_view() : words.substr(space + 1);
        }
        help += line + "\n";
    }
    return help;
}
