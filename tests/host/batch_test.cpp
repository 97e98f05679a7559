// A batch into --outdir: outputs that reach the inputs or each other by
// links, the folder made when missing, renders that cannot start, and
// renders that never outlive the batch.
#include "host_fixture.h"
#include "signals.h"

#include <sys/prctl.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

// The test process adopts what a batch leaves running or unreaped when it
// ends, so that a render outliving its batch shows up here.
class Batch : public Scratch {
protected:
    void SetUp() override {
        Scratch::SetUp();
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }
    void TearDown() override {
        reapOrphans();
        prctl(PR_SET_CHILD_SUBREAPER, 0);
        Scratch::TearDown();
    }
    // Waits for every process adopted from an ended batch; their statuses.
    static std::vector<int> reapOrphans() {
        std::vector<int> statuses;
        for (int status = 0; waitpid(-1, &status, 0) > 0 || errno == EINTR;) statuses.push_back(status);
        return statuses;
    }
    // Every path below the scratch folder: a digest of a file's bytes, a link's target.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> all;
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            const std::string name = e.path().lexically_relative(dir).string();
            all[name] = e.is_symlink()        ? "-> " + fs::read_symlink(e.path()).string()
                        : e.is_regular_file() ? std::to_string(std::hash<std::string>{}(slurp(e.path().string())))
                                              : "folder";
        }
        return all;
    }
};

TEST_F(Batch, AnOutputThatReachesAnInputOrAnotherOutputIsRefusedBeforeAnyWork) {
    writeAudio(at("whole.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, signal(3000, 2, 44100));
    struct Case {
        const char* what;
        std::function<void()> make;      // links in out/
        std::vector<std::string> named;  // both in the refusal; none when it renders
    };
    const Case cases[] = {
        {"a symbolic link to another input",
         [&] { fs::create_symlink(at("a/k.wav"), at("out/n.wav")); },
         {at("out/n.wav"), at("a/k.wav")}},
        {"a hard link to another input",
         [&] { fs::create_hard_link(at("a/k.wav"), at("out/n.wav")); },
         {at("out/n.wav"), at("a/k.wav")}},
        {"a chain of relative links to another input",
         [&] {
             fs::create_symlink("mid.wav", at("out/n.wav"));
             fs::create_symlink("../a/k.wav", at("out/mid.wav"));
         },
         {at("out/n.wav"), at("a/k.wav")}},
        {"a link to its own input",
         [&] { fs::create_symlink("../a/n.wav", at("out/n.wav")); },
         {at("out/n.wav"), at("a/n.wav")}},
        {"two links to one new file",
         [&] {
             fs::create_symlink("../x.wav", at("out/n.wav"));
             fs::create_symlink(at("x.wav"), at("out/k.wav"));
         },
         {at("out/n.wav"), at("out/k.wav")}},
        {"a link to the other output's name",
         [&] { fs::create_symlink("k.wav", at("out/n.wav")); },
         {at("out/n.wav"), at("out/k.wav")}},
        {"a link to a file outside the batch",
         [&] {
             std::ofstream(at("x.wav")) << "old\n";
             fs::create_symlink("../x.wav", at("out/n.wav"));
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* folder : {"a", "out"}) {
            fs::remove_all(at(folder));
            fs::create_directory(at(folder));
        }
        fs::remove(at("x.wav"));
        fs::copy_file(at("whole.wav"), at("a/n.wav"));
        fs::copy_file(at("whole.wav"), at("a/k.wav"));
        c.make();
        const auto before = snapshot();
        Outcome run =
            runQuillox({"-q", "-y", "--tail", "0.1", "--outdir", at("out"), at("a/n.wav"), at("a/k.wav")}, dir);
        if (c.named.empty()) {
            // Followed as a single render follows it: the link stays, its target is written.
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(fs::is_symlink(at("out/n.wav")));
            EXPECT_EQ(readAudio(at("x.wav")).frames(), 3000 + 4410);
            EXPECT_EQ(readAudio(at("out/k.wav")).frames(), 3000 + 4410);
            continue;
        }
        EXPECT_EQ(run.status, 2) << run.err;
        for (const std::string& name : c.named) EXPECT_NE(run.err.find(name), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(Batch, AMissingFolderIsMadeWhenItsParentExists) {
    writeAudio(at("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, signal(3000, 2, 44100));
    std::ofstream(at("plain")) << "a file\n";
    struct Case {
        std::string outdir;
        int status;
        std::string message;  // empty: made and written without a word
        mode_t mask = 027;    // the umask it runs under
    };
    const Case cases[] = {
        {at("wet/"), 0, ""},
        {at("new"), 0, ""},
        {at("shared"), 0, "", 002},
        {at("none/wet"), 2, at("none") + ": no such folder"},
        {at("plain"), 2, at("plain") + ": is not a folder"},
        {at("plain/wet"), 2, at("plain") + ": is not a folder"},
        {at("loop"), 2, at("loop") + ": is a loop of symbolic links, not a folder"},
        {at("dangling/"), 2, at("dangling/") + ": is a symbolic link to " + at("gone") + ", which does not exist"},
    };
    fs::create_symlink("loop", at("loop"));
    fs::create_symlink(at("gone"), at("dangling"));
    const mode_t mask = umask(027);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outdir);
        umask(c.mask);
        const std::vector<std::string> before = entries();
        Outcome run = runQuillox({"-q", "--tail", "0.1", "--jobs", "4", "--outdir", c.outdir, at("in.wav")}, dir);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.message.empty()) {
            EXPECT_EQ(run.err, "");
            struct stat st {};
            ASSERT_EQ(stat(c.outdir.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0777 & ~c.mask);
            const std::string output = fs::path(c.outdir) / "in.wav";
            ASSERT_EQ(stat(output.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0666 & ~c.mask);
            EXPECT_EQ(readAudio(output).frames(), 3000 + 4410);
        } else {
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
            EXPECT_EQ(entries(), before);
        }
    }
    umask(mask);
}

TEST_F(Batch, ARenderThatCannotStartFailsAloneAndTheBatchFinishes) {
    // Few descriptors, none of them inherited: the pipes of the later
    // renders cannot be made. The names carry an escape character, which
    // every line that names them shows escaped.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer's runtime opens descriptors of its own (it tests memory
    // through a pipe before it reports), which such a limit takes from it:
    // it then reports errors that are not there. The plain build runs this.
    GTEST_SKIP() << "a sanitizer's runtime needs descriptors that ulimit -n 8 leaves it without";
#endif
    std::vector<std::string> inputs;
    for (const char* name : {"f\x1b" "1.wav", "f\x1b" "2.wav", "f\x1b" "3.wav", "f\x1b" "4.wav", "f\x1b" "5.wav",
                             "f\x1b" "6.wav"}) {
        inputs.push_back(name);
        writeAudio(at(inputs.back()), SF_FORMAT_WAV | SF_FORMAT_PCM_16, signal(3000, 2, 44100));
    }
    fs::create_directory(at("out"));
    std::string command = "exec 3>&- 4>&- 5>&- 6>&- 7>&-; ulimit -n 8; exec \"$Q\" -q --tail 0.1 --jobs 6 --outdir out";
    for (const std::string& input : inputs) command += " " + input;
    Outcome run = runShell(command, dir);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(reapOrphans().size(), 0u);  // every render ended before the batch
    std::size_t rendered = 0, failed = 0;
    for (const std::string& input : inputs) {
        const std::string shown = "f\\x1b" + input.substr(2);
        SCOPED_TRACE(shown);
        const std::string refusal = "quillox: " + shown + ": cannot start a render: " + std::strerror(EMFILE) + "\n";
        if (fs::exists(at("out/" + input))) {
            ++rendered;
            EXPECT_EQ(readAudio(at("out/" + input)).frames(), 3000 + 4410);
            EXPECT_NE(run.out.find("out/" + shown + ": "), std::string::npos) << run.out;
            EXPECT_EQ(run.err.find(refusal), std::string::npos) << run.err;
        } else {
            ++failed;
            EXPECT_NE(run.err.find(refusal), std::string::npos) << run.err;
        }
    }
    EXPECT_GE(rendered, 1u);
    EXPECT_GE(failed, 1u);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), std::ptrdiff_t(failed)) << run.err;
    const std::string total =
        "6 files: " + std::to_string(rendered) + " rendered, " + std::to_string(failed) + " failed\n";
    EXPECT_TRUE(run.out.size() >= total.size() && run.out.ends_with(total)) << run.out;
    EXPECT_EQ(temporariesIn(at("out")), 0u);
}

TEST_F(Batch, AThreadThatCannotStartIsNamedWithItsFile) {
    // A user of its own, so that no other process counts against its
    // limit: two processes or threads, the batch and one render.
    if (geteuid() != 0) GTEST_SKIP() << "needs root: a user whose processes are limited (ulimit -u)";
    constexpr uid_t Alone = 4245;
    chmod(dir.c_str(), 0755);
    for (const char* name : {"f1.wav", "f2.wav"}) {
        writeAudio(at(name), SF_FORMAT_WAV | SF_FORMAT_PCM_16, signal(3000, 2, 44100));
        chmod(at(name).c_str(), 0644);
    }
    fs::create_directory(at("out"));
    ASSERT_EQ(chown(at("out").c_str(), Alone, Alone), 0);
    Streams streams;
    streams.user = Alone;
    streams.processes = 1;
    Outcome run = runQuillox({"-q", "--tail", "0.1", at("f1.wav"), at("out/one.wav")}, dir, streams);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "quillox: " + at("f1.wav") + ": cannot start the reader thread: " + std::strerror(EAGAIN) + "\n");
    streams.processes = 2;
    run = runQuillox({"-q", "--tail", "0.1", "--jobs", "1", "--outdir", at("out"), at("f1.wav"), at("f2.wav")}, dir,
                     streams);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "quillox: " + at("f1.wav") + ": cannot start the reader thread: " + std::strerror(EAGAIN) +
                           "\nquillox: " + at("f2.wav") + ": cannot start the reader thread: " + std::strerror(EAGAIN) +
                           "\n");
    EXPECT_TRUE(fs::is_empty(at("out")));
}

TEST_F(Batch, RendersEndWithTheirBatchHoweverItIsEnded) {
    writeAudio(at("whole.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, signal(20000, 2, 44100));
    const std::string whole = slurp(at("whole.wav"));
    fs::create_directory(at("out"));
    const std::vector<std::string> fifos = {at("one.wav"), at("two.wav"), at("three.wav")};
    for (const std::string& f : fifos) ASSERT_EQ(mkfifo(f.c_str(), 0600), 0);
    std::signal(SIGPIPE, SIG_IGN);  // inputs fed after their readers are gone
    // A caught signal: the batch reaps every render, which removed its temporary.
    // SIGKILL: the renders are told by the kernel and end without writing.
    struct Case {
        int sig;
        std::size_t adopted;  // renders left behind
    };
    for (Case c : {Case{SIGTERM, 0}, {SIGINT, 0}, {SIGKILL, 3}}) {
        SCOPED_TRACE(strsignal(c.sig));
        std::vector<std::string> args = {"--no-tail", "-q", "-y", "--jobs", "3", "--outdir", at("out")};
        args.insert(args.end(), fifos.begin(), fifos.end());
        pid_t pid = spawnQuillox(args, dir);
        ASSERT_GT(pid, 0);
        std::vector<int> writers;
        EXPECT_TRUE(feedUntilPending(fifos, whole, at("out"), fifos.size(), writers));
        kill(pid, c.sig);
        Outcome run = waitQuillox(pid, dir);
        EXPECT_EQ(run.status, 128 + c.sig) << run.err;
        // The rest of each input, as though the batch had never ended.
        for (int w : writers)
            if (w >= 0) {
                fcntl(w, F_SETFL, 0);
                (void)!write(w, whole.data() + 30000, whole.size() - 30000);
                close(w);
            }
        const std::vector<int> adopted = reapOrphans();
        EXPECT_EQ(adopted.size(), c.adopted);
        for (int status : adopted) EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        EXPECT_TRUE(fs::is_empty(at("out")));
    }
    std::signal(SIGPIPE, SIG_DFL);
}

}  // namespace
