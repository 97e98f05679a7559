/*
 * Turns a render's progress and results into text for the user. Progress calls redraw one line in
 * place on stderr, and the bar remembers how wide it has drawn so that a later redraw or clear can
 * blank it all. The summary is built from optional pieces that stay empty when they don't apply.
 * The stdout check closes the stream, so it has to come after the last output there.
 */
#include "host/report.h"

#include "host/messages.h"
#include "host/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

// Asks about stderr because the progress line goes there; a failed query or a reported width of
// zero falls back to 80.
int terminalColumns() {
    winsize w{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col > 0) return w.ws_col;
    return 80;
}

}  // namespace

void ProgressBar::update(std::int64_t input, std::int64_t tail) {
    if (!wanted) return;
    auto now = std::chrono::steady_clock::now();
    // A render shorter than half a second draws nothing; after that, redraws are at least 100 ms
    // apart.
    if (now - start < std::chrono::milliseconds(500) || now - last < std::chrono::milliseconds(100)) return;
    last = now;
    ProgressState s{input + tail, total, tail > 0, std::chrono::duration<double>(now - start).count()};
    const std::string line = progressLine(s, terminalColumns());
    // Blanks cover what a longer earlier line left behind: with 60 drawn and a new line of 52,
    // eight are added.
    std::fprintf(stderr, "\r%s%*s", line.c_str(), int(drawn > line.size() ? drawn - line.size() : 0), "");
    std::fflush(stderr);
    drawn = std::max(drawn, line.size());
}

void ProgressBar::clear() {
    if (drawn > 0) std::fprintf(stderr, "\r%*s\r", int(drawn), "");
    drawn = 0;
}

void printSummary(std::FILE* to, const std::string& name, const RenderStats& s, std::int32_t rate,
                  std::int64_t tailBound, bool floatOutput, std::int64_t inputBeyond, std::int64_t inputNonFinite) {
    double peak = peakDecibels(s.peak);
    char level[32];
    // A silent render has peak 0, which becomes minus infinity and prints as "-inf dBFS".
    if (std::isfinite(peak))
        std::snprintf(level, sizeof level, "%.1f dBFS", peak);
    else
        std::snprintf(level, sizeof level, "%cinf dBFS", peak > 0 ? '+' : '-');
    char cut[64] = "";
    if (s.tailCut) std::snprintf(cut, sizeof cut, "; tail cut at %.2f s", double(tailBound) / rate);
    char beyond[80] = "";
    if (inputBeyond > 0)
        std::snprintf(beyond, sizeof beyond, "; %lld input samples beyond full scale", (long long)inputBeyond);
    char nonFinite[80] = "";
    if (inputNonFinite > 0)
        std::snprintf(nonFinite, sizeof nonFinite, "; %lld non-finite input samples replaced",
                      (long long)inputNonFinite);
    char tail[160];
    if (s.tailCut && s.outputFrames == s.inputFrames)
        // The bound came before the output was silent for a whole comb line.
        std::snprintf(tail, sizeof tail,
                      "no tail: silent up to the --tail bound at %.2f s; the reverb's echoes at %d Hz take up to "
                      "%.2f s",
                      double(tailBound) / rate, int(rate), double(SilentFramesToEndTail) / rate);
    else
        std::snprintf(tail, sizeof tail, "%.2f s of tail%s", double(s.outputFrames - s.inputFrames) / rate, cut);
    std::fprintf(to, "%s: %lld frames, %.2f s (%s), peak %s, %lld samples %s%s%s\n", printable(name).c_str(),
                 (long long)s.outputFrames, double(s.outputFrames) / rate, tail, level, (long long)s.clipped,
                 floatOutput ? "beyond full scale" : "clipped", beyond, nonFinite);
}

int closeStandardOutput(int status) {
    bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    // Saved before fclose, which may change errno.
    int cause = errno;
    if (std::fclose(stdout) != 0 && !failed) {
        failed = true;
        cause = errno;
    }
    if (!failed) return status;
    std::fprintf(stderr, "quillox: stdout: cannot write: %s\n", std::strerror(cause));
    // An earlier failure keeps its code: 2 stays 2, only 0 becomes 1.
    return status == 0 ? 1 : status;
}
