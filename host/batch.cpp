#include "host/batch.h"

#include "host/errors.h"
#include "host/messages.h"
#include "host/pending_file.h"
#include "host/pipe_io.h"
#include "host/signals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

std::string baseName(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A finished child's output: its summary, or its message.
struct JobResult {
    bool finished = false;
    int status = 0;
    std::string text;
};

// Where a path lands once its links are followed: the file itself when it
// exists (device and inode, so hard links meet), else its name in its
// folder. None when that cannot be told; the render then says why.
using Place = std::tuple<dev_t, ino_t, std::string>;

std::optional<Place> placeOf(const std::string& path) {
    std::string final;
    try {
        final = followLinks(path);
    } catch (const HostError&) {  // a loop of links: reached nothing
        return std::nullopt;
    }
    struct stat st {};
    if (stat(final.c_str(), &st) == 0) return Place{st.st_dev, st.st_ino, {}};
    std::size_t slash = final.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : final.substr(0, slash + 1);
    if (stat(folder.c_str(), &st) != 0) return std::nullopt;
    return Place{st.st_dev, st.st_ino, final.substr(slash == std::string::npos ? 0 : slash + 1)};
}

// Refuses a batch where an output would land on an input, or on another
// output, by whatever links lie in the way.
void refuseCrossedOutputs(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs) {
    std::map<Place, std::size_t> sources;  // the inputs' files
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        struct stat st {};
        if (stat(inputs[i].c_str(), &st) == 0) sources.emplace(Place{st.st_dev, st.st_ino, {}}, i);
    }
    std::map<Place, std::size_t> targets;  // the outputs' landing places
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const std::optional<Place> place = placeOf(outputs[i]);
        if (!place) continue;
        if (auto in = sources.find(*place); in != sources.end())
            throw RefusedError(outputs[i] + ": is the input " + inputs[in->second] + "; give another --outdir");
        auto [at, fresh] = targets.emplace(*place, i);
        if (!fresh)
            throw RefusedError(outputs[at->second] + " and " + outputs[i] + " would both be written to " +
                               followLinks(outputs[i]));
    }
}

// The folder above `dir`, as the user wrote it.
std::string parentOf(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    std::size_t slash = dir.rfind('/');
    if (slash == std::string::npos) return ".";
    while (slash > 0 && dir[slash - 1] == '/') --slash;
    return slash == 0 ? "/" : dir.substr(0, slash);
}

// Whether --outdir must be made: refused when it is not a folder, or when
// it is missing and so is the folder it would go in.
bool outdirToMake(const std::string& outdir) {
    struct stat st {};
    if (stat(outdir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) throw RefusedError(outdir + ": is not a folder (--outdir)");
        return false;
    }
    const int cause = errno;
    if (cause == ELOOP) throw RefusedError(outdir + ": is a loop of symbolic links, not a folder (--outdir)");
    // mkdir makes no folder through a link.
    std::string name = outdir;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    if (cause == ENOENT && lstat(name.c_str(), &st) == 0)
        throw RefusedError(outdir + ": is a symbolic link to " + followLinks(name) +
                           ", which does not exist; not made through it (--outdir)");
    const std::string parent = parentOf(outdir);
    if (stat(parent.c_str(), &st) != 0)
        throw RefusedError(parent + ": no such folder to make " + outdir + " in (--outdir)");
    if (!S_ISDIR(st.st_mode)) throw RefusedError(parent + ": is not a folder (--outdir)");
    return true;
}

// One level only, as mkdir makes it; the mode of any new folder.
void makeOutdir(const std::string& outdir) {
    if (mkdir(outdir.c_str(), 0777) == 0) return;
    const int cause = errno;
    struct stat st {};
    if (cause == EEXIST && stat(outdir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;  // made meanwhile
    throw HostError(outdir + ": cannot make the folder: " + std::strerror(cause) + " (--outdir)");
}

JobResult cannotStart(const std::string& input, int cause) {
    return {true, 1, "quillox: " + printable(input) + ": cannot start a render: " + std::strerror(cause) + "\n"};
}

// The renders under way, by pid: their input and the read end of their
// pipe. Any still running when the batch itself fails are ended and waited
// for, so that none replaces a file once the batch has given up.
struct Renders {
    struct Job {
        std::size_t input;
        int lines;
        std::string text;  // what it printed so far
    };
    std::map<pid_t, Job> jobs;

    Renders() = default;
    Renders(const Renders&) = delete;
    Renders& operator=(const Renders&) = delete;
    ~Renders() {
        for (const auto& [pid, job] : jobs) kill(pid, SIGTERM);
        for (const auto& [pid, job] : jobs) {
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            close(job.lines);
        }
    }
};

}  // namespace

std::string batchOutput(const std::string& outdir, const std::string& input, const std::string& type) {
    std::string name = baseName(input);
    if (!type.empty()) {
        std::size_t dot = name.rfind('.');
        name = (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + "." + type;
    }
    return outdir + (outdir.back() == '/' ? "" : "/") + name;
}

int renderBatch(const std::vector<std::string>& inputs, const std::string& outdir, const RenderOptions& o, int jobs) {
    const bool toMake = outdirToMake(outdir);
    std::vector<std::string> outputs;
    std::map<std::string, std::string> taken;  // output, the input that goes there
    for (const std::string& input : inputs) {
        if (isStandardStream(input)) throw RefusedError("a batch reads files; give stdin as a single INPUT");
        refuseFolderInput(input);
        outputs.push_back(batchOutput(outdir, input, o.type));
        checkOutputType(outputs.back(), o.type);
        auto [at, fresh] = taken.emplace(outputs.back(), input);
        if (!fresh) throw RefusedError(input + " and " + at->second + " would both be written to " + outputs.back());
    }
    refuseCrossedOutputs(inputs, outputs);

    // Asked, or refused, before any render starts. A child's stderr is a
    // pipe, so it never asks again.
    std::vector<bool> mayReplace;
    for (const std::string& output : outputs) mayReplace.push_back(checkOutputTarget(output, o.existing));
    if (toMake) makeOutdir(outdir);

    RenderOptions one = o;
    one.quiet = true;
    if (o.dither && o.depth && *o.depth != Depth::Pcm16) {
        // Said once for the batch, not by each render.
        printWarning(DitherDoesNothing);
        one.dither = false;
    }
    std::vector<JobResult> results(inputs.size());
    Renders running;
    std::vector<int> slots(std::size_t(jobs), 0);
    std::size_t next = 0, printed = 0, failed = 0;
    const pid_t batch = getpid();
    std::fflush(stdout);
    std::fflush(stderr);
    while (printed < inputs.size()) {
        while (next < inputs.size() && running.jobs.size() < std::size_t(jobs)) {
            const std::size_t i = next++;
            int lines[2];
            if (pipe(lines) != 0) {
                results[i] = cannotStart(inputs[i], errno);
                continue;
            }
            const std::size_t slot = std::size_t(std::find(slots.begin(), slots.end(), 0) - slots.begin());
            pid_t pid;
            int cause;
            {
                // A signal finds the child registered, or finds no child.
                SignalsHeld held;
                pid = fork();
                cause = errno;
                if (pid == 0) {
                    endWithParent(batch);
                    forgetChildren();
                    pthread_sigmask(SIG_SETMASK, &held.old, nullptr);
                    for (const auto& [sibling, job] : running.jobs) close(job.lines);
                    close(lines[0]);
                    dup2(lines[1], STDOUT_FILENO);
                    dup2(lines[1], STDERR_FILENO);
                    close(lines[1]);
                    int status = guarded([&] { return renderChecked(inputs[i], outputs[i], mayReplace[i], one); });
                    std::fflush(stdout);
                    _exit(status);
                }
                if (pid > 0) {
                    slots[slot] = pid;
                    registerChild(int(slot), pid);
                    running.jobs[pid] = {i, lines[0], {}};
                }
            }
            close(lines[1]);
            if (pid < 0) {
                close(lines[0]);
                results[i] = cannotStart(inputs[i], cause);
            }
        }
        for (; printed < inputs.size() && results[printed].finished; ++printed) {
            const JobResult& done = results[printed];
            failed += done.status != 0;
            std::fputs(done.text.c_str(), done.status == 0 ? stdout : stderr);
            std::fflush(done.status == 0 ? stdout : stderr);
        }
        if (running.jobs.empty()) continue;
        // What the renders print is read while they run, so that none waits
        // on a full pipe; a render is reaped once its end of the pipe closes.
        std::vector<pollfd> ends;
        std::vector<pid_t> owners;
        for (const auto& [pid, job] : running.jobs) {
            ends.push_back({job.lines, POLLIN, 0});
            owners.push_back(pid);
        }
        if (poll(ends.data(), nfds_t(ends.size()), -1) < 0) {
            if (errno == EINTR) continue;
            throw HostError(std::string("cannot wait for the renders: ") + std::strerror(errno));
        }
        for (std::size_t e = 0; e < ends.size(); ++e) {
            if (ends[e].revents == 0) continue;
            auto it = running.jobs.find(owners[e]);
            char chunk[4096];
            const ssize_t n = read(it->second.lines, chunk, sizeof chunk);
            if (n > 0 || (n < 0 && errno == EINTR)) {
                if (n > 0) it->second.text.append(chunk, std::size_t(n));
                continue;
            }
            int status = 0;
            while (waitpid(owners[e], &status, 0) < 0)
                if (errno != EINTR)
                    throw HostError(std::string("cannot wait for the renders: ") + std::strerror(errno));
            const std::size_t slot = std::size_t(std::find(slots.begin(), slots.end(), owners[e]) - slots.begin());
            slots[slot] = 0;
            registerChild(int(slot), 0);
            const std::size_t i = it->second.input;
            JobResult& r = results[i];
            r.finished = true;
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            r.text = std::move(it->second.text);
            close(it->second.lines);
            if (WIFSIGNALED(status) && r.text.empty())
                r.text =
                    "quillox: " + printable(inputs[i]) + ": the render ended by signal " + std::to_string(r.status - 128) + "\n";
            running.jobs.erase(it);
        }
    }
    std::printf("%zu file%s: %zu rendered, %zu failed\n", inputs.size(), inputs.size() == 1 ? "" : "s",
                inputs.size() - failed, failed);
    return failed == 0 ? 0 : 1;
}
