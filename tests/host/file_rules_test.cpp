// What each kind of target becomes when the quillox program writes to it:
// a file is replaced, a device or FIFO written into, the rest refused; the
// same for a render, the decay plot and the demo.
#include "host/pending_file.h"
#include "host_fixture.h"
#include "signals.h"

#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <thread>

namespace {

namespace fs = std::filesystem;

// One number serves as user id and as group id, both in the chown calls and for the runs made as
// this user.
constexpr uid_t Nobody = 65534;  // nobody:nogroup on Debian

// A failed call is recorded without ending the test, and the zeroed struct comes back; its mode of
// 0 then matches no file type in the checks that follow. With follow left at true, a link is
// looked through and its target described.
struct stat statOf(const std::string& path, bool follow = true) {
    struct stat st {};
    EXPECT_EQ(follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Reads a FIFO for as long as a run lasts: opened before the run, so that
// the writer's open does not wait, and drained after it.
class FifoReader {
public:
    // O_NONBLOCK lets the open return at once though no writer is there yet. The thread keeps a
    // pointer to this object, which therefore has to stay in place; the atomic member makes the
    // class neither copyable nor movable, so a caller builds it where it will live.
    explicit FifoReader(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK)) {
        EXPECT_GE(fd_, 0) << path;
        thread_ = std::thread([this] {
            for (bool last = false; !last;) {
                // done_ is read before the draining, not after it. If finish() sets the flag while
                // a pass is under way, that pass still ends with last false, and one more pass
                // with a zero wait collects what arrived meanwhile. Testing done_ at the end of a
                // pass could lose those bytes.
                last = done_;
                pollfd p{fd_, POLLIN, 0};
                poll(&p, 1, last ? 0 : 20);
                char chunk[65536];
                // An empty FIFO gives 0 when it has no writer and -1 when it has one; both end the
                // inner loop and leave the decision to stop to done_. Draining runs beside the
                // program because a FIFO holds a limited amount: a writer that filled it would
                // wait for a reader while the test waited for the writer.
                for (ssize_t n; (n = read(fd_, chunk, sizeof chunk)) > 0;) bytes_.append(chunk, std::size_t(n));
            }
        });
    }
    // All that was written, once the writer has gone.
    std::string finish() {
        // To be called once, after the program has ended. The join makes it correct to read bytes_
        // without a lock, as the thread has stopped touching it. Without this call the destructor
        // of a thread still joinable would end the whole test program.
        done_ = true;
        thread_.join();
        close(fd_);
        return bytes_;
    }

private:
    int fd_;
    std::atomic<bool> done_{false};
    std::string bytes_;
    std::thread thread_;
};

class FileRules : public Scratch {
protected:
    void SetUp() override {
        Scratch::SetUp();
        // Runs as nobody read the input from here.
        chmod(dir.c_str(), 0755);
        writeAudio(at("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, {44100, 2, 0, testSignal(6000, 2, 44100)});
        chmod(at("in.wav").c_str(), 0644);
    }
    // Every name below the scratch directory but the program's copy.
    std::vector<std::string> tree() const {
        // A sorted list, because the order of a directory walk is unspecified and two lists are
        // compared to see whether a run added or removed a name. The walk does not go through
        // links to folders, and a link that leads nowhere is listed by its own name.
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            std::string name = e.path().lexically_relative(dir).string();
            if (name != ".quillox-program") names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // Works on a list taken beforehand, in which a folder comes before its contents: once "mine"
    // is removed, "mine/out.wav" is already gone, hence the test for existence. That test looks at
    // the link itself, so that links to nothing are removed too. Append-only and immutable flags
    // have to be off by then.
    void clear() {
        for (const std::string& name : tree())
            if (name != "in.wav" && fs::exists(fs::symlink_status(at(name)))) fs::remove_all(at(name));
    }
};

// The three jobs that write a file the user names.
struct Job {
    const char* what;
    std::vector<std::string> args;  // the output follows
};

// Callers put their flags in front of a list and append the output path to its end. The input is
// used by the render alone; the other two jobs make their own sound.
std::vector<Job> jobs(const std::string& input) {
    return {
        {"render", {"-q", "--tail", "0.1", input}},
        {"plot", {"--analyze", "--time", "1s", "--quality", "low", "--plot"}},
        {"demo", {"-q", "--tail", "0.1", "--demo"}},
    };
}

// Works in two stages: each job first writes a new file whose bytes become the reference, then
// each pair of case and job builds a target, runs the program and compares the target, its folder
// and the messages with what they were. Comparing bytes relies on equal arguments giving equal
// output.
TEST_F(FileRules, EachKindOfTargetIsReplacedWrittenIntoOrRefused) {
    const bool root = geteuid() == 0;
    std::map<std::string, std::string> fresh;  // job: what it writes into a new file
    for (const Job& job : jobs(at("in.wav"))) {
        std::vector<std::string> args = job.args;
        args.push_back(at("fresh.wav"));
        Outcome run = runQuillox(args, dir);
        ASSERT_EQ(run.status, 0) << job.what << ": " << run.err;
        fresh[job.what] = slurp(at("fresh.wav"));
        fs::remove(at("fresh.wav"));
    }
    const std::string old = "old contents\n";
    // The mode is set by chmod, since the umask would take bits from a mode given at creation. An
    // ASSERT inside a lambda leaves the lambda alone, so a failed chown is recorded and the case
    // still runs. Without root the owner is ignored; the cases that depend on another owner need
    // root.
    auto file = [&](const std::string& path, mode_t mode, uid_t owner) {
        std::ofstream(path) << old;
        chmod(path.c_str(), mode);
        if (root) {
            ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
        }
    };
    auto folder = [&](const std::string& path, mode_t mode, uid_t owner) {
        fs::create_directory(path);
        chmod(path.c_str(), mode);
        if (root) {
            ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
        }
    };
    // For a block device the minor number passed in is not used; the node is 7,250. Since the
    // nodes stand in the scratch directory, a program that replaced its target would replace this
    // copy and leave /dev alone.
    auto node = [](const std::string& path, mode_t type, int minor) {
        // A copy of a memory device: 1,3 is /dev/null, 1,7 /dev/full.
        ASSERT_EQ(mknod(path.c_str(), type | 0666, type == S_IFCHR ? makedev(1, minor) : makedev(7, 250)), 0) << path;
    };
    // bind() creates the name in the file system, and the name outlasts the closed descriptor, so
    // a socket with no listener remains as the target. The path has to be shorter than sun_path,
    // not equal to it, to leave room for the terminating zero that strcpy writes.
    auto socketAt = [](const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::strcpy(address.sun_path, path.c_str());
        int s = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(s);
    };
    // A relative text is resolved from the link's own folder, so "fifo" leads to at("fifo")
    // whatever the working directory of the program.
    auto linked = [&](const std::string& to) { fs::create_symlink(to, at("out.wav")); };

    // Replaced asks for a regular file with the reference bytes. The other two ask for the same
    // inode, mode and device number as before; what separates them is the FIFO's reader, which
    // must have received the reference bytes for WrittenInto and nothing for Kept.
    enum Becomes { Replaced, WrittenInto, Kept };
    struct Case {
        const char* what;
        bool needsRoot;  // a device node, a file of another user
        uid_t user;      // runs as this user; 0: as the test
        std::vector<std::string> flags;
        std::function<void()> make;
        // Has to differ from at("out.wav") exactly when make() puts a link there, because the
        // check on links further down compares these two paths.
        std::string target;  // the final target; the output named is out.wav
        Becomes becomes;
        int status;
        // Looked for anywhere in the standard error; when empty, nothing is checked there.
        std::string message;
        bool afterWork = false;  // fails in the writing, not before the work
    };
    // Status 2 goes with a refusal ahead of the work, status 1 with a failure while writing, which
    // the full device gives: it opens like any other and then fails its writes. In the sticky
    // folder, mode 0666 would let nobody write into the file and 01777 lets nobody create beside
    // it, but a rename over another user's file is denied. A write-protected file of 0444 is
    // replaced for root, whom the mode does not stop.
    const std::vector<Case> cases = {
        {"regular file", false, 0, {"-y"}, [&] { file(at("out.wav"), 0644, 0); }, at("out.wav"), Replaced, 0, ""},
        {"regular file, no -y",
         false,
         0,
         {},
         [&] { file(at("out.wav"), 0644, 0); },
         at("out.wav"),
         Kept,
         2,
         ": exists; not replaced"},
        {"FIFO", false, 0, {}, [&] { mkfifo(at("out.wav").c_str(), 0666); }, at("out.wav"), WrittenInto, 0, ""},
        {"FIFO, --no-clobber",
         false,
         0,
         {"--no-clobber"},
         [&] { mkfifo(at("out.wav").c_str(), 0666); },
         at("out.wav"),
         WrittenInto,
         0,
         ""},
        {"link to a FIFO",
         false,
         0,
         {},
         [&] { mkfifo(at("fifo").c_str(), 0666), linked("fifo"); },
         at("fifo"),
         WrittenInto,
         0,
         ""},
        {"FIFO the user may not write",
         true,
         Nobody,
         {},
         [&] { mkfifo(at("out.wav").c_str(), 0644); },
         at("out.wav"),
         Kept,
         2,
         ": Permission denied (write-protected; not written)"},
        {"character device", true, 0, {}, [&] { node(at("out.wav"), S_IFCHR, 3); }, at("out.wav"), WrittenInto, 0, ""},
        {"link to a character device",
         true,
         0,
         {"-y"},
         [&] { node(at("null"), S_IFCHR, 3), linked("null"); },
         at("null"),
         WrittenInto,
         0,
         ""},
        {"full device",
         true,
         0,
         {},
         [&] { node(at("out.wav"), S_IFCHR, 7); },
         at("out.wav"),
         Kept,
         1,
         "No space left on device",
         true},
        {"block device",
         true,
         0,
         {"-y"},
         [&] { node(at("out.wav"), S_IFBLK, 0); },
         at("out.wav"),
         Kept,
         2,
         ": is a block device; not written"},
        {"socket",
         false,
         0,
         {"-y"},
         [&] { socketAt(at("out.wav")); },
         at("out.wav"),
         Kept,
         2,
         ": is a socket; not written"},
        {"write-protected file",
         true,
         Nobody,
         {"-y"},
         [&] { folder(at("mine"), 0755, Nobody), file(at("mine/out.wav"), 0444, Nobody), linked("mine/out.wav"); },
         at("mine/out.wav"),
         Kept,
         2,
         ": Permission denied (write-protected; not replaced)"},
        {"write-protected file, as root",
         true,
         0,
         {"-y"},
         [&] { file(at("out.wav"), 0444, Nobody); },
         at("out.wav"),
         Replaced,
         0,
         ""},
        {"another user's file in a sticky folder",
         true,
         Nobody,
         {"-y"},
         [&] { folder(at("shared"), 01777, 0), file(at("shared/out.wav"), 0666, 0), linked("shared/out.wav"); },
         at("shared/out.wav"),
         Kept,
         2,
         ": Permission denied (another user's file in a sticky folder; not replaced)"},
        {"own file in a folder the user may not write",
         true,
         Nobody,
         {"-y"},
         [&] { folder(at("locked"), 0755, 0), file(at("locked/out.wav"), 0644, Nobody), linked("locked/out.wav"); },
         at("locked/out.wav"),
         Kept,
         2,
         "cannot create in " + at("locked") + ": Permission denied"},
    };
    std::vector<std::string> skipped;
    for (const Case& c : cases) {
        if (c.needsRoot && !root) {
            // Put off to the end, because GTEST_SKIP leaves the test at once and the cases that
            // need no root would not run after it.
            skipped.push_back(c.what);
            continue;
        }
        for (const Job& job : jobs(at("in.wav"))) {
            SCOPED_TRACE(std::string(c.what) + ", " + job.what);
            // Built anew for each job, as clear() at the end of the pass takes the target away.
            c.make();
            const struct stat before = statOf(c.target);
            const std::vector<std::string> names = tree();
            std::optional<FifoReader> reader;
            // Opened between the making of the FIFO and the run: without a reader, a writer's
            // ordinary open would wait for one. It is opened for the refused FIFO as well, to show
            // that no byte came through.
            if (S_ISFIFO(before.st_mode)) reader.emplace(c.target);
            std::vector<std::string> args = c.flags;
            args.insert(args.end(), job.args.begin(), job.args.end());
            args.push_back(at("out.wav"));
            Streams streams;
            streams.user = c.user;
            Outcome run = runQuillox(args, dir, streams);
            const std::string received = reader ? reader->finish() : "";
            EXPECT_EQ(run.status, c.status) << run.err;
            if (!c.message.empty()) {
                EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
            }
            // Nothing on the standard output shows that the refusal came ahead of the work. The
            // full device is left out, since its failure comes after the work has begun.
            if (c.status != 0 && !c.afterWork) {
                EXPECT_EQ(run.out, "") << "work done before the refusal";
            }
            const struct stat after = statOf(c.target);
            if (c.becomes == Replaced) {
                EXPECT_TRUE(S_ISREG(after.st_mode));
                // Compared inside EXPECT_TRUE so that a mismatch prints the short note and not two
                // whole audio files.
                EXPECT_TRUE(slurp(c.target) == fresh[job.what]) << "not what a new file gets";
            } else {
                // A file written under another name and renamed into place would have another
                // inode number, even with equal mode and contents.
                EXPECT_EQ(after.st_ino, before.st_ino) << "a new file in its place";
                EXPECT_EQ(after.st_mode, before.st_mode);
                EXPECT_EQ(after.st_rdev, before.st_rdev);
                // Contents are read back from regular files alone; reading a FIFO here would wait
                // for a writer that has already gone.
                if (S_ISREG(after.st_mode)) {
                    EXPECT_EQ(slurp(c.target), old);
                }
            }
            if (reader) {
                EXPECT_TRUE(received == (c.becomes == WrittenInto ? fresh[job.what] : ""))
                    << received.size() << " bytes, not what a new file gets";
            }
            // A link has to survive as a link in the cases that made one, and no link may appear
            // in the others.
            EXPECT_EQ(fs::is_symlink(at("out.wav")), c.target != at("out.wav"));
            EXPECT_EQ(tree(), names) << "something left behind or taken away";
            clear();
        }
    }
    // The first name is counted apart from the rest: without root nine cases are put off, and the
    // message names the first of them and 8 more.
    if (!skipped.empty()) GTEST_SKIP() << "needs root: " << skipped.front() << " and " << skipped.size() - 1 << " more";
}

// Sets or clears chattr's flags on a file or folder; false where the file
// system or the process cannot.
bool setInodeFlags(const std::string& path, int flags, bool on) {
    // Reading is enough for both ioctls, and an immutable file could not be opened for writing to
    // have its flag cleared. O_NONBLOCK keeps the open from waiting on a FIFO.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int now = 0;
    bool done = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &now) == 0;
    // The present flags are read first and the others kept: 0x80000 with FS_APPEND_FL (0x20)
    // switched on becomes 0x80020, and switching it off gives 0x80000 again. If the reading
    // failed, the value computed here is not written.
    now = on ? now | flags : now & ~flags;
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &now) == 0;
    if (fd >= 0) close(fd);
    return done;
}

// In each case the program must find out in advance that its result could not take the target's
// name: status 2, one line of error, nothing on the standard output and an unchanged folder.
TEST_F(FileRules, ATargetTheRenameCouldNotPutInPlaceIsRefusedBeforeTheWork) {
    const std::string old = "old contents\n";
    const std::string tooLong = at(std::string(252, 'a') + ".wav");  // 256 bytes: one past the limit
    // Why the cases of flagged files cannot run, if they cannot.
    std::string why;
    if (geteuid() != 0) {
        why = "needs root (CAP_LINUX_IMMUTABLE) to mark files append-only or immutable";
    } else {
        std::ofstream(at("probe")) << old;
        // Whether flags work depends on the file system as well as on the user, so one is set on a
        // real file. errno is read directly after the failure, before another call can change it.
        if (!setInodeFlags(at("probe"), FS_APPEND_FL, true))
            why = std::string("the file system keeps no append-only flag: ") + std::strerror(errno);
        // An append-only file cannot be removed, even by root, so the flag goes before the file
        // does.
        setInodeFlags(at("probe"), FS_APPEND_FL, false);
        fs::remove(at("probe"));
    }
    // The contents are written before the flag is set, since an immutable file takes no more
    // writes. A folder is flagged while empty, so the output named inside it does not exist.
    auto flagged = [&](const std::string& path, int flags, bool folder) {
        if (folder)
            fs::create_directory(path);
        else
            std::ofstream(path) << old;
        ASSERT_TRUE(setInodeFlags(path, flags, true)) << path << ": " << std::strerror(errno);
    };
    struct Case {
        const char* what;
        bool needsFlags;
        std::function<void()> make;
        std::string output;
        std::string message;
    };
    // An append-only folder lets a file be created in it but not renamed, so a program that tried
    // a temporary there would fail after its work was done. For the chain out.wav, next.wav,
    // missing.wav the message has to name the last link's target, missing.wav, and not the link in
    // between.
    const std::vector<Case> cases = {
        {"a name longer than the folder allows", false, [] {}, tooLong, tooLong + ": cannot write: File name too long"},
        {"a link to nothing", false, [&] { fs::create_symlink("missing.wav", at("out.wav")); }, at("out.wav"),
         at("out.wav") + ": is a symbolic link to " + at("missing.wav") + ", which does not exist"},
        {"a chain of links to nothing", false,
         [&] { fs::create_symlink("next.wav", at("out.wav")), fs::create_symlink("missing.wav", at("next.wav")); },
         at("out.wav"), at("out.wav") + ": is a symbolic link to " + at("missing.wav") + ", which does not exist"},
        {"a loop of links", false, [&] { fs::create_symlink("out.wav", at("out.wav")); }, at("out.wav"),
         at("out.wav") + ": is a loop of symbolic links"},
        {"an append-only file", true, [&] { flagged(at("out.wav"), FS_APPEND_FL, false); }, at("out.wav"),
         at("out.wav") + ": is append-only (chattr +a); not replaced"},
        {"an immutable file", true, [&] { flagged(at("out.wav"), FS_IMMUTABLE_FL, false); }, at("out.wav"),
         at("out.wav") + ": is immutable (chattr +i); not replaced"},
        {"a new file in an append-only folder", true, [&] { flagged(at("log"), FS_APPEND_FL, true); },
         at("log/out.wav"), at("log/out.wav") + ": its folder " + at("log") + " is append-only (chattr +a)"},
        {"a new file in an immutable folder", true, [&] { flagged(at("frozen"), FS_IMMUTABLE_FL, true); },
         at("frozen/out.wav"), at("frozen/out.wav") + ": its folder " + at("frozen") + " is immutable (chattr +i)"},
    };
    std::size_t skipped = 0;
    for (const Case& c : cases) {
        if (c.needsFlags && !why.empty()) {
            ++skipped;
            continue;
        }
        for (const Job& job : jobs(at("in.wav"))) {
            SCOPED_TRACE(std::string(c.what) + ", " + job.what);
            c.make();
            const std::vector<std::string> names = tree();
            // With -y in front, an existing target is not refused merely for existing, and the
            // message checked below belongs to the case itself.
            std::vector<std::string> args = {"-y"};
            args.insert(args.end(), job.args.begin(), job.args.end());
            args.push_back(c.output);
            Outcome run = runQuillox(args, dir);
            EXPECT_EQ(run.status, 2) << run.err;
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_EQ(run.out, "") << "work done before the refusal";
            EXPECT_EQ(tree(), names) << "something left behind or taken away";
            // The overload with an error code is needed: for the loop of links and the overlong
            // name the other one would throw. Where the output is not a regular file, there are no
            // old contents to compare.
            if (std::error_code none; fs::is_regular_file(c.output, none)) {
                EXPECT_EQ(slurp(c.output), old);
            }
            // Has to come before clear(), which could not remove flagged files or the contents of
            // flagged folders. For a link to nothing the open fails and the result is ignored.
            for (const std::string& name : tree()) setInodeFlags(at(name), FS_APPEND_FL | FS_IMMUTABLE_FL, false);
            clear();
        }
    }
    if (skipped > 0) GTEST_SKIP() << skipped << " cases of flagged files: " << why;
}

// The pipeline's file must equal a render into a new file byte for byte, so one line of summary
// mixed into the audio would show. The summary is looked for on the standard error instead.
TEST_F(FileRules, AudioIntoTheStandardOutputByNameKeepsTheSummaryOff) {
    Outcome run = runQuillox({"-q", "--tail", "0.1", at("in.wav"), at("fresh.wav")}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    run = runShell("$Q -q --tail 0.1 --type wav in.wav /dev/stdout | cat > out.wav", dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(slurp(at("out.wav")) == slurp(at("fresh.wav"))) << "not the audio alone";
    EXPECT_NE(run.err.find("/dev/stdout: "), std::string::npos) << run.err;
}

// The file is named directly and through a link, both with -y, so that leave to overwrite does not
// reach it. The message has to use the name given on the command line, and the link has to remain
// a link.
TEST_F(FileRules, TheSettingsFileIsNeverAnOutput) {
    const std::string settings = "[Quillox! Reverb]\nRevTime=900\n";
    std::ofstream(at("plugin.ini")) << settings;
    fs::create_symlink("plugin.ini", at("link.ini"));
    for (const Job& job : jobs(at("in.wav"))) {
        for (const char* output : {"plugin.ini", "link.ini"}) {
            SCOPED_TRACE(std::string(job.what) + " into " + output);
            std::vector<std::string> args = {"-y", "--settings", at("plugin.ini")};
            args.insert(args.end(), job.args.begin(), job.args.end());
            args.push_back(at(output));
            Outcome run = runQuillox(args, dir);
            EXPECT_EQ(run.status, 2);
            EXPECT_NE(run.err.find(at(output) + ": is the settings file"), std::string::npos) << run.err;
            EXPECT_EQ(slurp(at("plugin.ini")), settings);
            EXPECT_TRUE(fs::is_symlink(at("link.ini")));
        }
    }
    // Where nothing is written, the settings file may have the name a
    // demo would write to.
    std::ofstream(at("quillox-demo.wav")) << settings;
    const Outcome run = runShell("$Q -q --demo --null --settings quillox-demo.wav", dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(slurp(at("quillox-demo.wav")), settings);
}

// The ACL's form in its extended attribute: a header, then entries of tag,
// permissions and id; here the owner, a named user, the group, the mask
// and others.
std::string accessAcl(uid_t named) {
    // Eight bytes without padding: two of tag, two of permissions, four of id.
    auto entry = [](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
        char bytes[8];
        std::memcpy(bytes, &tag, 2), std::memcpy(bytes + 2, &perm, 2), std::memcpy(bytes + 4, &id, 4);
        return std::string(bytes, 8);
    };
    const std::uint32_t version = 2, undefined = std::uint32_t(-1);
    // Comes to 4 + 5 * 8 = 44 bytes. The kernel accepts the entries in this order of tags, and
    // those that name no user carry the id -1. The group's own entry grants 4 while the mask
    // grants 6, which is what makes the mode read 0664 later.
    return std::string(reinterpret_cast<const char*>(&version), 4) + entry(0x01, 6, undefined) + entry(0x02, 6, named) +
           entry(0x04, 4, undefined) + entry(0x10, 6, undefined) + entry(0x20, 4, undefined);
}

// On failure the reason is returned in place of the value, so a failed comparison shows why the
// attribute was not read. The length comes from the call, because an ACL holds zero bytes. A value
// above 256 bytes counts as a failure.
std::string attribute(const std::string& path, const char* name) {
    char value[256];
    ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? std::string("(none: ") + std::strerror(errno) + ")" : std::string(value, std::size_t(n));
}

TEST_F(FileRules, AReplacedFileKeepsItsAttributesAndSetIdBits) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: files of another user";
    std::ofstream(at("tagged.wav")) << "old\n";
    ASSERT_EQ(setxattr(at("tagged.wav").c_str(), "user.comment", "take 3", 6, 0), 0) << std::strerror(errno);
    const std::string acl = accessAcl(Nobody);
    ASSERT_EQ(setxattr(at("tagged.wav").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0)
        << std::strerror(errno);
    std::ofstream(at("setid.wav")) << "old\n";
    // The owner is changed before the mode, as Linux clears the set-id bits of an executable file
    // when its owner changes.
    ASSERT_EQ(chown(at("setid.wav").c_str(), Nobody, Nobody), 0);
    ASSERT_EQ(chmod(at("setid.wav").c_str(), 06755), 0);
    for (const char* name : {"tagged.wav", "setid.wav"}) {
        Outcome run = runQuillox({"-q", "-y", "--tail", "0.1", at("in.wav"), at(name)}, dir);
        ASSERT_EQ(run.status, 0) << run.err;
    }
    EXPECT_EQ(attribute(at("tagged.wav"), "user.comment"), "take 3");
    EXPECT_EQ(attribute(at("tagged.wav"), "system.posix_acl_access"), acl);
    EXPECT_EQ(statOf(at("tagged.wav")).st_mode & 07777, 0664u);  // the mask shows as the group's
    // Kept as they were, as the owner's own copy would keep them.
    const struct stat setid = statOf(at("setid.wav"));
    // The program runs as root here, so a new file starts out as root's: owner and group have to
    // be handed over and the set-id bits still be there afterwards.
    EXPECT_EQ(setid.st_mode & 07777, 06755u);
    EXPECT_EQ(setid.st_uid, Nobody);
    EXPECT_EQ(setid.st_gid, Nobody);
}

// The test forks and changes identity itself, because the child needs a chosen supplementary group
// besides its user.
TEST_F(FileRules, AUserWhoMayNotGiveAFileAwayKeepsItsGroup) {
    // Nobody, in the file's group besides its own, replaces root's file:
    // the new file is nobody's, in the old file's group.
    if (geteuid() != 0) GTEST_SKIP() << "needs root: a user of a chosen group";
    constexpr gid_t Shared = 4242;  // no group needs to be named so for a process to be in it
    // Nobody owns the folder and so may create and rename in it; it is not sticky, so root's file
    // may be replaced. The file's mode 0664 gives nobody write permission through the group.
    fs::create_directory(at("ours"));
    ASSERT_EQ(chown(at("ours").c_str(), Nobody, Nobody), 0);
    std::ofstream(at("ours/out.wav")) << "old\n";
    ASSERT_EQ(chown(at("ours/out.wav").c_str(), 0, Shared), 0);
    ASSERT_EQ(chmod(at("ours/out.wav").c_str(), 0664), 0);
    const std::string program = at(".quillox-program");
    fs::copy_file(QUILLOX_PROGRAM, program);
    chmod(program.c_str(), 0755);
    // Created before the fork, since the child opens them without O_CREAT.
    for (const char* name : {".stdout", ".stderr"}) {
        close(open(at(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666));
        chmod(at(name).c_str(), 0666);
    }
    std::vector<std::string> all = {program, "-q", "-y", "--tail", "0.1", at("in.wav"), at("ours/out.wav")};
    std::vector<char*> argv;
    // The pointers lead into the strings of all, which must not change until execv. The null
    // pointer ends the list for execv.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(open(at(".stdout").c_str(), O_WRONLY), 1);
        dup2(open(at(".stderr").c_str(), O_WRONLY), 2);
        const gid_t groups[] = {Shared};
        // The user id is changed last: once the process is nobody, it may no longer set its
        // groups. If a step fails, the child leaves with 127 and does not run the program with
        // root's rights. _exit skips the exit handlers and buffers inherited from the test.
        if (setgroups(1, groups) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0) _exit(127);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    Outcome run = waitQuillox(pid, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    const struct stat st = statOf(at("ours/out.wav"));
    // An unprivileged process cannot give a file to root but may give its own file to a group it
    // belongs to, so the owner changes and the group stays.
    EXPECT_EQ(st.st_uid, Nobody);
    EXPECT_EQ(st.st_gid, Shared);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
}

TEST(TemporaryName, ALongNameIsCutBetweenCharacters) {
    // Characters of one to four bytes, so that a cut at any length lands
    // inside some character.
    std::string base;
    while (base.size() < 300) base += "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5";  // a, é, €, a note
    // The leading dot and the 15 bytes of suffix take 16, so a limit of 20 leaves four, room for
    // the longest character. There "a" and the two-byte character fit, the next would need six:
    // three bytes are kept and the name has 19.
    for (std::size_t nameMax = 20; nameMax <= 255; ++nameMax) {
        SCOPED_TRACE(nameMax);
        const std::string name = temporaryName(base, nameMax);
        EXPECT_LE(name.size(), nameMax);
        EXPECT_GE(name.size(), nameMax - 3);  // cut no more than a character's worth
        const std::size_t suffix = name.rfind(".quillox-XXXXXX");
        ASSERT_NE(suffix, std::string::npos) << name;
        ASSERT_EQ(name.front(), '.');
        // Takes off the leading dot and the suffix, leaving what was kept of the base.
        const std::string kept = name.substr(1, suffix - 1);
        EXPECT_EQ(base.compare(0, kept.size(), kept), 0);
        // The next byte of the base begins a character.
        EXPECT_NE(static_cast<unsigned char>(base[kept.size()]) & 0xC0, 0x80) << kept.size();
    }
    EXPECT_EQ(temporaryName("take 3.wav", 255), ".take 3.wav.quillox-XXXXXX");
}

}  // namespace
