// How the quillox program treats the user's files: replacing a target,
// refusing to overwrite the input, pipes, batches, and what is left behind.
#include "host_fixture.h"
#include "signals.h"

#include <pty.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;

constexpr uid_t Nobody = 65534;  // nobody:nogroup on Debian

class Files : public Scratch {
protected:
    std::string reference;  // the bytes of in.wav rendered to a plain new file

    // Removes the rendered file once its bytes are in memory, so a test starts with in.wav as its
    // own file in the directory. If an ASSERT fails here, googletest does not run the test body.
    void SetUp() override {
        Scratch::SetUp();
        writeAudio(at("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, signal(6000, 2, 44100));
        Outcome run = runQuillox({"-q", "--tail", "0.1", at("in.wav"), at("reference.wav")}, dir);
        ASSERT_EQ(run.status, 0) << run.err;
        reference = slurp(at("reference.wav"));
        fs::remove(at("reference.wav"));
    }
    // Every name below the scratch directory, hidden ones included.
    std::vector<std::string> tree() const {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            names.push_back(e.path().lexically_relative(dir).string());
        // The order of a directory walk is unspecified; sorting lets two lists be compared
        // directly.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Uses the settings with which reference was made, so that a plain WAV output can be held to
    // it byte for byte. A change to the arguments here has to be made in SetUp() too. Extra
    // options go in front of the input and the output.
    Outcome render(const std::string& output, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"-q", "--tail", "0.1"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {at("in.wav"), output});
        return runQuillox(args, dir);
    }
};

// A failed call is recorded and a zeroed struct returned, so the test goes on to its other checks.
struct stat statOf(const std::string& path, bool follow = true) {
    struct stat st {};
    EXPECT_EQ(follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Each case prepares a target, renders with -y, compares the bytes at the place where they belong
// and then checks what had to survive. The part that gives a file to another user runs under root
// alone; the mode is checked either way.
TEST_F(Files, ReplacingATargetKeepsItsModeOwnerAndLinks) {
    const bool root = geteuid() == 0;
    const std::string old = "old contents\n";
    // A temporary name that adds to the output's own name would pass the limit of 255 bytes here,
    // so it has to be shortened. The wide name, 125 * 2 + 4 = 254 bytes, asks the same where a cut
    // can fall inside a character.
    const std::string longName = std::string(251, 'a') + ".wav";  // 255 bytes, the most a name may have
    std::string wideName;                                         // 254 bytes of two-byte characters
    for (int i = 0; i < 125; ++i) wideName += "\xc3\xa9";
    wideName += ".wav";
    struct Case {
        const char* what;
        std::string output;   // as named on the command line
        std::string written;  // where the new contents must be
        std::function<void()> before;
        std::function<void()> after;
    };
    const std::vector<Case> cases = {
        {"private file of another user", at("private.wav"), at("private.wav"),
         [&] {
             std::ofstream(at("private.wav")) << old;
             chmod(at("private.wav").c_str(), 0640);
             if (root) {
                 ASSERT_EQ(chown(at("private.wav").c_str(), Nobody, Nobody), 0);
             }
         },
         [&] {
             struct stat st = statOf(at("private.wav"));
             EXPECT_EQ(st.st_mode & 07777, 0640u);
             if (root) {
                 EXPECT_EQ(st.st_uid, Nobody);
                 EXPECT_EQ(st.st_gid, Nobody);
             }
         }},
        {"file open to all", at("open.wav"), at("open.wav"),
         [&] {
             std::ofstream(at("open.wav")) << old;
             chmod(at("open.wav").c_str(), 0666);
         },
         [&] { EXPECT_EQ(statOf(at("open.wav")).st_mode & 07777, 0666u); }},
        {"symbolic link into another folder", at("link.wav"), at("real/target.wav"),
         [&] {
             fs::create_directory(at("real"));
             std::ofstream(at("real/target.wav")) << old;
             chmod(at("real/target.wav").c_str(), 0600);
             fs::create_symlink("real/target.wav", at("link.wav"));
         },
         [&] {
             EXPECT_TRUE(fs::is_symlink(at("link.wav")));
             // The text of the link is compared as well, since a link made anew could lead to the
             // same file by another path.
             EXPECT_EQ(fs::read_symlink(at("link.wav")), "real/target.wav");
             EXPECT_EQ(statOf(at("real/target.wav")).st_mode & 07777, 0600u);
         }},
        {"chain of links into another folder", at("first.wav"), at("real/new.wav"),
         [&] {
             fs::create_directory(at("real"));
             std::ofstream(at("real/new.wav")) << old;
             // The first link is relative and the second absolute, so both ways of resolving a
             // link are passed through before the real file is reached.
             fs::create_symlink("second.wav", at("first.wav"));
             fs::create_symlink(at("real/new.wav"), at("second.wav"));
         },
         [&] {
             EXPECT_TRUE(fs::is_symlink(at("first.wav")));
             EXPECT_TRUE(fs::is_symlink(at("second.wav")));
         }},
        {"hard link: the replaced name is a new file, the other keeps the old contents", at("linked.wav"),
         at("linked.wav"),
         [&] {
             std::ofstream(at("linked.wav")) << old;
             fs::create_hard_link(at("linked.wav"), at("other.wav"));
         },
         [&] {
             EXPECT_EQ(slurp(at("other.wav")), old);
             // The count falls from 2 to 1 because the name now belongs to a new inode. Had the
             // program written into the old file, the count would still be 2 and other.wav would
             // hold the new audio.
             EXPECT_EQ(fs::hard_link_count(at("linked.wav")), 1u);
         }},
        {"name of 255 bytes", at(longName), at(longName), [] {}, [] {}},
        {"name of 254 bytes in two-byte characters", at(wideName), at(wideName), [] {}, [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        Outcome run = render(c.output, {"-y"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(slurp(c.written), reference);
        c.after();
        // Looks through the whole tree, because a temporary could be left beside a link's target
        // in another folder and not beside the link.
        for (const std::string& name : tree()) EXPECT_EQ(name.find(".quillox-"), std::string::npos) << name;
        // The list still holds the contents of folders already removed; remove_all on a name that
        // no longer exists does nothing and is no error.
        for (const std::string& name : tree())
            if (name != "in.wav") fs::remove_all(at(name));
    }
}

// The routes differ in spelling, in hard link and in symbolic link, yet lead to one file, so
// comparing path strings would not catch them. No -y is given, and still the message has to speak
// of the input file and not of an existing output.
TEST_F(Files, AnOutputThatIsTheInputIsRefusedByEveryRoute) {
    const std::string input = slurp(at("in.wav"));
    fs::create_directory(at("sub"));
    fs::create_hard_link(at("in.wav"), at("hard.wav"));
    fs::create_symlink("in.wav", at("soft.wav"));
    fs::create_symlink("soft.wav", at("softer.wav"));
    const std::vector<std::string> before = tree();
    for (const std::string& output :
         {at("in.wav"), dir + "/./in.wav", at("sub/../in.wav"), at("hard.wav"), at("soft.wav"), at("softer.wav")}) {
        SCOPED_TRACE(output);
        Outcome run = render(output);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("is the input file"), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(slurp(at("in.wav")), input);
        EXPECT_EQ(tree(), before);
    }
}

TEST_F(Files, NoClobberRefusesAnExistingOutputAndWritesANewOne) {
    std::ofstream(at("taken.wav")) << "mine\n";
    // The name is taken although its target does not exist. Writing through the link would create
    // nowhere.wav, which the check after the loop rules out.
    fs::create_symlink("nowhere.wav", at("dangling.wav"));
    for (const char* name : {"taken.wav", "dangling.wav"}) {
        SCOPED_TRACE(name);
        Outcome run = render(at(name), {"--no-clobber"});
        EXPECT_EQ(run.status, 2);
        // One side is made a std::string so that the contents are compared; two const char* would
        // compare addresses.
        const char* refusal = name == std::string("taken.wav") ? ": exists" : ": is a symbolic link to ";
        EXPECT_NE(run.err.find(at(name) + refusal), std::string::npos) << run.err;
    }
    EXPECT_EQ(slurp(at("taken.wav")), "mine\n");
    EXPECT_FALSE(fs::exists(at("nowhere.wav")));
    Outcome run = render(at("fresh.wav"), {"--no-clobber"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(slurp(at("fresh.wav")), reference);
}

TEST_F(Files, AnExistingOutputIsReplacedOnlyWhenTheUserSaysSo) {
    // `quillox *.wav` in a folder of two songs names the second as OUTPUT:
    // without -y it must stay as it was, and a terminal's user is asked.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* answer;  // typed on a terminal; null: no terminal
        int status;
    };
    // A bare return counts as no, in keeping with the [y/N] of the question. The byte \x04 is what
    // a terminal turns into end of input. With -y and --no-clobber together, the file has to stay.
    const Case cases[] = {
        {"no terminal", {}, nullptr, 2},
        {"-y", {"-y"}, nullptr, 0},
        {"--overwrite", {"--overwrite"}, nullptr, 0},
        {"answered yes", {}, "y\n", 0},
        {"answered with return", {}, "\n", 2},
        {"answered no", {}, "n\n", 2},
        {"end of input (Ctrl-D)", {}, "\x04", 2},
        {"-y against --no-clobber", {"-y", "--no-clobber"}, nullptr, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(at("song2.wav")) << "mine\n";
        std::vector<std::string> args = {"-q", "--tail", "0.1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {at("in.wav"), at("song2.wav")});
        Streams streams;
        int master = -1, slave = -1;
        char terminal[128];
        if (c.answer) {
            // A pseudo-terminal stands in for the user: the program gets the slave's path for its
            // input and its errors, and the test holds the master. The answer is written before
            // the run and waits in the terminal until it is read. The slave stays open here, so
            // the terminal exists throughout the run.
            ASSERT_EQ(openpty(&master, &slave, terminal, nullptr, nullptr), 0);
            streams.in = streams.err = terminal;
            ASSERT_EQ(write(master, c.answer, std::strlen(c.answer)), ssize_t(std::strlen(c.answer)));
        }
        Outcome run = runQuillox(args, dir, streams);
        std::string shown;
        if (c.answer) {
            close(slave);
            // With the slave closed, what was printed can still be read from the master, after
            // which read() fails and the loop ends. O_NONBLOCK keeps the test from hanging should
            // there be nothing to read.
            fcntl(master, F_SETFL, O_NONBLOCK);
            char chunk[4096];
            for (ssize_t n; (n = read(master, chunk, sizeof chunk)) > 0;) shown.append(chunk, std::size_t(n));
            close(master);
            EXPECT_NE(shown.find("replace " + at("song2.wav") + "? [y/N]"), std::string::npos) << shown;
        }
        EXPECT_EQ(run.status, c.status) << run.err << shown;
        EXPECT_EQ(slurp(at("song2.wav")), c.status == 0 ? reference : "mine\n");
        // True for the first case alone, where nobody can be asked: there the error has to mention
        // the options that help.
        if (c.status == 2 && !c.answer && c.args.empty()) {
            EXPECT_NE(run.err.find("-y"), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("--outdir"), std::string::npos) << run.err;
        }
    }
    // The last case leaves its song2.wav; a third name would be a leftover of some run.
    EXPECT_EQ(tree(), (std::vector<std::string>{"in.wav", "song2.wav"}));
}

// The input whose output is free comes first. If the program checked each target just before
// rendering it, out/in.wav would exist by the time out/other.wav was refused; its absence shows
// that the targets are checked ahead of the first render.
TEST_F(Files, ABatchRefusesAnExistingOutputBeforeAnyRender) {
    fs::create_directory(at("out"));
    fs::copy_file(at("in.wav"), at("other.wav"));
    std::ofstream(at("out/other.wav")) << "mine\n";
    Outcome run = runQuillox({"-q", "--tail", "0.1", "--outdir", at("out"), at("in.wav"), at("other.wav")}, dir);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(slurp(at("out/other.wav")), "mine\n");
    EXPECT_FALSE(fs::exists(at("out/in.wav")));
    run = runQuillox({"-q", "-y", "--tail", "0.1", "--outdir", at("out"), at("in.wav"), at("other.wav")}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    // other.wav is a copy of in.wav, so both outputs equal the same reference.
    EXPECT_EQ(slurp(at("out/other.wav")), reference);
    EXPECT_EQ(slurp(at("out/in.wav")), reference);
}

TEST_F(Files, AnUnwritableFolderIsNamed) {
    // Root may write anywhere; the program then runs as nobody.
    chmod(dir.c_str(), 0755);
    chmod(at("in.wav").c_str(), 0644);
    fs::create_directory(at("locked"));
    // Without write permission no file can be created in the folder, though it can still be
    // entered and listed. The mode does not stop root, hence the change of user below.
    chmod(at("locked").c_str(), 0555);
    Streams streams;
    if (geteuid() == 0) streams.user = Nobody;
    Outcome run = runQuillox({"-q", at("in.wav"), at("locked/out.wav")}, dir, streams);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("cannot create in " + at("locked") + ": Permission denied"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_empty(at("locked")));
}

// /dev/full opens normally and fails each write with ENOSPC. Text held in a buffer may meet that
// error only when it is flushed, so the program has to look at the result of the flush too. Each
// run must end with status 1 and a single line of error.
TEST_F(Files, FailedWritesToStdoutAreReported) {
    const std::vector<std::vector<std::string>> cases = {
        {"--analyze", "--time", "1s"},
        {"-q", "--tail", "0.1", at("in.wav"), at("out.wav")},  // the summary
        {"-q", "--null", at("in.wav")},
        {"-q", "--type", "au", at("in.wav"), "-"},  // the audio itself
        {"--help"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0] + " " + args.back());
        Streams streams;
        streams.out = "/dev/full";
        Outcome run = runQuillox(args, dir, streams);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

// A pipe whose reader goes away ends the render as a failure, whether the
// format streams or is spooled first, and leaves no temporary behind.
TEST_F(Files, AReaderThatGoesAwayFailsTheRenderAndLeavesNothing) {
    // TMPDIR leads to a folder of its own, so that a file spooled there is seen apart from one
    // left beside the input.
    fs::create_directory(at("tmp"));
    for (const char* type : {"au", "flac", "wav"}) {
        SCOPED_TRACE(type);
        // More than a pipe holds, so that the writer meets the closed end.
        const Outcome run = runShell(std::string("{ TMPDIR=tmp $Q -q --type ") + type +
                                         " in.wav -; echo $? > status; } | head -c 100 > /dev/null",
                                     dir);
        // This is the shell's result and not the program's: the braces end with an echo, and head
        // closes the pipeline. The program's own status is therefore saved in a file inside the
        // braces.
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string status = slurp(at("status"));
        // Any failure will do, including 141, which a shell reports for a process ended by SIGPIPE
        // (128 + 13). An empty file would mean that no status was recorded.
        EXPECT_FALSE(status.empty() || status == "0\n") << status;
        EXPECT_TRUE(fs::is_empty(at("tmp")));
        EXPECT_EQ(temporariesIn(dir), 0u);
    }
}

TEST_F(Files, PipesCarryWhatFilesDo) {
    // Both formats keep 16-bit samples without loss, so the renders from them must give the same
    // samples as the render from in.wav.
    writeAudio(at("in.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, readAudio(at("in.wav")));
    writeAudio(at("in.caf"), SF_FORMAT_CAF | SF_FORMAT_PCM_16, readAudio(at("in.wav")));
    ASSERT_EQ(render(at("reference.au")).status, 0);
    const std::vector<std::int16_t> rendered = readAudio(at("reference.au")).samples;
    struct Case {
        std::string command;
        std::string output;  // read back and held to the file render
    };
    const Case cases[] = {
        {"cat in.wav | $Q -q --tail 0.1 - - --type au | cat > out.au", "out.au"},
        {"cat in.wav | $Q -q --tail 0.1 - - --type wav | cat > out.wav", "out.wav"},  // seeks: built aside
        {"cat in.flac | $Q -q --tail 0.1 - out.wav", "out.wav"},                      // seeks: read aside
        {"cat in.caf | $Q -q --tail 0.1 - out.wav", "out.wav"},
        {"$Q -q --tail 0.1 - out.flac < in.wav", "out.flac"},
        {"$Q -q --tail 0.1 --type flac in.wav - > out.flac", "out.flac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Outcome run = runShell(c.command, dir);
        ASSERT_EQ(run.status, 0) << run.err;
        // Samples are compared and not bytes, because the outputs are in different containers with
        // different headers.
        EXPECT_EQ(readAudio(at(c.output)).samples, rendered);
        // Matches the first two commands, which read from a pipe and write to one. There the
        // standard output carries the audio, so the summary has to be on the standard error.
        if (c.command.find("- -") != std::string::npos) {
            EXPECT_NE(run.err.find("stdout: "), std::string::npos) << run.err;  // the summary, off the audio
        }
        fs::remove(at(c.output));
    }
    // Rendered, not written: the summary alone.
    const std::vector<std::string> before = tree();
    Outcome run = runQuillox({"--null", "--tail", "0.1", at("in.wav")}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    // The tail adds 0.1 s * 44100 = 4410 frames to the 6000 of the input, 10410 in all. rfind with
    // position 0 tests that the output begins with this text.
    EXPECT_EQ(run.out.rfind(at("in.wav") + ": " + std::to_string(6000 + 4410) + " frames", 0), 0u) << run.out;
    EXPECT_EQ(tree(), before);
}

TEST_F(Files, ABatchRendersEachFileAsAloneAndCarriesOnPastAFailure) {
    fs::create_directory(at("sub"));
    fs::create_directory(at("out"));
    writeAudio(at("b.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, signal(5000, 1, 22050));
    writeAudio(at("sub/c.aiff"), SF_FORMAT_AIFF | SF_FORMAT_PCM_16, signal(7000, 2, 48000));
    std::ofstream(at("bad.wav")) << "not audio\n";
    // Filled by rendering each input alone, once in its own format and once as au, then used to
    // judge both batches. Its keys are sorted, so the names expected from it can be compared with
    // a sorted listing.
    std::map<std::string, std::string> single;  // output name: bytes of its render alone
    for (const char* input : {"in.wav", "b.flac", "sub/c.aiff"}) {
        for (const char* type : {"", "au"}) {
            // The folder of the input is dropped, as the batch writes into one folder: sub/c.aiff
            // becomes c.aiff, or c.au with the type given.
            std::string name = fs::path(input).filename().string();
            if (*type) name = fs::path(name).replace_extension(type).string();
            const std::string alone = at("single" + fs::path(name).extension().string());
            Outcome run = runQuillox({"-q", "--tail", "0.1", at(input), alone}, dir);
            ASSERT_EQ(run.status, 0) << run.err;
            single[name] = slurp(alone);
            fs::remove(alone);
        }
    }
    for (const char* type : {"", "au"}) {
        SCOPED_TRACE(type);
        std::vector<std::string> args = {"-q", "--tail", "0.1", "--jobs", "2", "--outdir", at("out")};
        if (*type) args.insert(args.end(), {"--type", type});
        // The unreadable file stands second, so that the two after it show whether the batch
        // carries on.
        args.insert(args.end(), {at("in.wav"), at("bad.wav"), at("b.flac"), at("sub/c.aiff")});
        Outcome run = runQuillox(args, dir);
        EXPECT_EQ(run.status, 1);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(at("out"))) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected;
        // Takes the .au names when the type is given and the others when it is not. bad.wav is in
        // neither set, so a partial output for it would make the lists differ.
        for (const auto& [name, bytes] : single)
            if ((*type != 0) == (fs::path(name).extension() == ".au")) expected.push_back(name);
        EXPECT_EQ(names, expected);
        for (const std::string& name : names) EXPECT_EQ(slurp(at("out/" + name)), single[name]) << name;
        // One line per file in the inputs' order, then the total; the failure on stderr.
        std::vector<std::string> lines;
        std::istringstream text(run.out);
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        ASSERT_EQ(lines.size(), 4u) << run.out;
        // The order of the inputs, not of the alphabet. With two jobs at a time the renders may
        // finish in another order, but the lines may not follow that.
        const char* stems[] = {"in", "b", "c"};
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(lines[i].rfind(at("out/") + stems[i] + ".", 0), 0u) << lines[i];
            EXPECT_NE(lines[i].find(" frames, "), std::string::npos) << lines[i];
        }
        EXPECT_EQ(lines[3], "4 files: 3 rendered, 1 failed");
        EXPECT_NE(run.err.find(at("bad.wav") + ": cannot read"), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // Empties the folder, without which the second batch would find names from the first and
        // the last check of this test would fail.
        for (const std::string& name : names) fs::remove(at("out/" + name));
    }
    // Two inputs of one name would write one file: refused before any work.
    fs::create_directory(at("other"));
    fs::copy_file(at("in.wav"), at("other/in.wav"));
    Outcome run = runQuillox({"-q", "--outdir", at("out"), at("in.wav"), at("other/in.wav")}, dir);
    EXPECT_EQ(run.status, 2);
    // The output folder is empty, so the refusal comes from the clash of the two names and not
    // from an existing file.
    EXPECT_NE(run.err.find("both be written to " + at("out/in.wav")), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_empty(at("out")));
}

}  // namespace
