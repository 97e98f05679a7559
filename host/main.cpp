// quillox: reverberates audio files through the Quillox! Reverb plug-in,
// driving it in process exactly as a player does.
//
//   quillox [options] INPUT OUTPUT
//   quillox [options] --outdir DIR INPUT...
//   quillox [options] --null INPUT
//   quillox --demo [OUTPUT]
//   quillox --analyze [--plot decay.svg]
#include "host/batch.h"
#include "host/jobs.h"
#include "host/messages.h"
#include "host/options.h"
#include "host/report.h"
#include "host/settings_file.h"
#include "host/signals.h"

#include <unistd.h>

#include <cstdio>
#include <string>

// A refused command line returns its status at once, and --help and --version end before the
// signal handling is set up. Every path after the parse leaves through closeStandardOutput, which
// takes the status so far and gives the one returned.
int main(int argc, char** argv) {
    CommandLine line;
    if (auto refused = parseCommandLine(argc, argv, line)) return *refused;
    if (line.help) {
        std::fputs(helpText().c_str(), stdout);
        return closeStandardOutput(0);
    }
    if (line.version) {
        std::printf("quillox %s (%s)\n", QUILLOX_VERSION, winampDSPGetHeader()->description);
        return closeStandardOutput(0);
    }

    removePendingFilesOnSignals();
    int status = guarded([&] {
        // The indexing of line.files from here on relies on the counts parseCommandLine has
        // checked: two for a plain render, one for --null, at most one for --demo.
        const std::string demoOutput = line.files.empty() ? "quillox-demo.wav" : line.files[0];
        // The one output a job names besides a batch's.
        const std::string output = line.analyze                        ? line.plot
                                   : line.demo && !line.null           ? demoOutput
                                   : line.outdir.empty() && !line.null ? line.files[1]
                                                                       : std::string();
        // Compared before any job starts, since a render allowed to replace its output would
        // otherwise write over its own settings.
        if (!line.settings.empty() && !output.empty()) refuseSameFile(line.settings, output, "the settings file");
        if (!line.settings.empty() && !line.outdir.empty())
            for (const std::string& input : line.files)
                refuseSameFile(line.settings, batchOutput(line.outdir, input, line.type), "the settings file");
        Parameters p;
        if (!line.settings.empty() && namesStandardStream(line.settings, STDIN_FILENO) && isatty(STDIN_FILENO))
            std::fputs("quillox: reading the settings from the terminal; end them with Ctrl-D\n", stderr);
        if (!line.settings.empty())
            for (const std::string& w :
                 readSettingsFile(line.settings, winampDSPGetHeader()->moduleAt(0)->description, p))
                printWarning(w);
        // Comes after the settings file is read, so that an option wins: --time 3s replaces the
        // file's time, and a parameter with no option keeps what p already holds.
        for (const ParameterInfo& info : parameterTable)
            if (const auto& given = line.values[int(info.id)]) p[info.id] = *given;
        if (line.analyze)
            return analyzeSettings(p, line.rate, line.block, line.tailSeconds, line.plot, line.existing());
        const RenderOptions o = line.renderOptions(p);
        if (line.demo) return renderDemo(demoOutput, o);
        if (!line.outdir.empty()) return renderBatch(line.files, line.outdir, o, line.jobs);
        // With --null there is one file and no files[1], so the output's name is passed empty.
        return renderFile(line.files[0], line.null ? std::string() : line.files[1], o);
    });
    return closeStandardOutput(status);
}
