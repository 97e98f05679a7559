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

Audio signal(int frames, int channels, int rate) { return {rate, channels, 0, testSignal(frames, channels, rate)}; }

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
            all[name] = e.is_symlink() ? "-> " + fs::read_symlink(e.path()).string()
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
        std::function<void()> make;  // links in out/
        std::vector<std::string> named;  // both in the refusal; none when it renders
    };
    const Case cases[] = {
        {"a symbolic link to another input", [&] { fs::create_symlink(at("a/k.wav"), at("out/n.wav")); },
         {at("out/n.wav"), at("a/k.wav")}},
        {"a hard link to another input", [&] { fs::create_hard_link(at("a/k.wav"), at("out/n.wav")); },
         {at("out/n.wav"), at("a/k.wav")}},
        {"a chain of relative links to another input",
         [&] {
             fs::create_symlink("mid.wav", at("out/n.wav"));
             fs::create_symlink("../a/k.wav", at("out/mid.wav"));
         },
         {at("out/n.wav"), at("a/k.wav")}},
        {"a link to its own input", [&] { fs::create_symlink("../a/n.wav", at("out/n.wav")); },
         {at("out/n.wav"), at("a/n.wav")}},
        {"two links to one new file",
         [&] {
             fs::create_symlink("../x.wav", at("out/n.wav"));
             fs::create_symlink(at("x.wav"), at("out/k.wav"));
         },
         {at("out/n.wav"), at("out/k.wav")}},
        {"a link to the other output's name", [&] { fs::create_symlink("k.wav", at("out/n.wav")); },
         {at("out/n.wav"), at("out/k.wav")}},
        {"a link to a file outside the batch", [&] { fs::create_symlink("../x.wav", at("out/n.wav")); }, {}},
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
        Outcome run = runQuillox({"-q", "-y", "--tail", "0.1", "--outdir", at("out"), at("a/n.wav"), at("a/k.wav")}, dir);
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
    };
    const Case cases[] = {
        {at("wet/"), 0, ""},
        {at("new"), 0, ""},
        {at("none/wet"), 2, at("none") + ": no such folder"},
        {at("plain"), 2, at("plain") + ": is not a folder"},
        {at("plain/wet"), 2, at("plain") + ": is not a folder"},
    };
    const mode_t mask = umask(027);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outdir);
        const std::vector<std::string> before = entries();
        Outcome run = runQuillox({"-q", "--tail", "0.1", "--jobs", "4", "--outdir", c.outdir, at("in.wav")}, dir);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.message.empty()) {
            EXPECT_EQ(run.err, "");
            struct stat st {};
            ASSERT_EQ(stat(c.outdir.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0750u);
            EXPECT_EQ(readAudio(fs::path(c.outdir) / "in.wav").frames(), 3000 + 4410);
        } else {
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
            EXPECT_EQ(entries(), before);
        }
    }
    umask(mask);
}

}  // namespace
