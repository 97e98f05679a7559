// The host's settings reader: what it refuses before any work, what it warns
// about, how it shows the file's texts in its messages; in process, and
// through the program for the exit status.
#include "host/errors.h"
#include "host/settings_file.h"
#include "host_fixture.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Each table-driven test writes a settings text to disk, has readSettingsFile fill a newly made
// Parameters from it, and compares three results: a thrown RefusedError, the returned list of
// warnings, and the values left in the Parameters. Refusals and warnings are matched by the start
// or a part of their text, so the wording after that may change. The program test instead compares
// the exit status and the whole of stderr, and there the wording must match exactly. Two tests
// feed /dev/zero under a memory limit to show that reading stops early.
constexpr const char* Section = "Quillox! Reverb";
constexpr std::size_t FileLimit = 1 << 20;  // bytes
constexpr std::size_t LineLimit = 4096;     // bytes, line ending excluded

class SettingsReader : public Scratch {
protected:
    // Replaces any file of that name, so a loop can reuse one name for all its cases. The
    // temporary stream is destroyed at the end of its statement, which flushes and closes the file
    // before the path is handed out.
    std::string file(const std::string& name, const std::string& bytes) const {
        std::ofstream(at(name), std::ios::binary) << bytes;
        return at(name);
    }
};

// A settings text of exactly `size` bytes: the section and RevTime=300,
// then comment lines with at most `longest` bytes before their ending.
std::string padded(std::size_t size, std::size_t longest) {
    std::string text = std::string("[") + Section + "]\nRevTime=300\n";
    while (text.size() < size) {
        // One byte is kept back for the newline. For 1 MiB the header takes 30 bytes and 255 full
        // lines take 4097 each, leaving 3811: a last line of 3810 bytes and its ending. The
        // remainder must not come to exactly 1, since a line needs room for its semicolon too.
        std::size_t line = std::min(longest, size - text.size() - 1);
        text += ';' + std::string(line - 1, 'x') + '\n';
    }
    return text;
}

TEST_F(SettingsReader, FilesAndLinesBeyondTheirLimitsAreRefusedNamingTheFile) {
    struct Case {
        const char* what;
        std::string bytes;
        // Otherwise the text that must follow the path at the start of the message.
        const char* refusal;  // empty: read
    };
    const Case cases[] = {
        {"exactly the size limit", padded(FileLimit, LineLimit), ""},
        {"a byte beyond it", padded(FileLimit + 1, LineLimit), ": larger than 1 MiB"},
        {"a line at the line limit, CR LF after it",
         "[Quillox! Reverb]\r\nRevTime=300\r\n;" + std::string(LineLimit - 1, 'x') + "\r\n", ""},
        {"a line a byte beyond it", "[Quillox! Reverb]\nRevTime=300\n;" + std::string(LineLimit, 'x') + "\n",
         ": line 3 is longer than 4096 bytes"},
        {"the last line, unterminated", "[Quillox! Reverb]\nRevTime=300\n;" + std::string(LineLimit, 'x'),
         ": line 3 is longer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = file("plugin.ini", c.bytes);
        Parameters p;
        if (*c.refusal == '\0') {
            EXPECT_NO_THROW(readSettingsFile(path, Section, p));
            // The time proves that the file was really read, not merely tolerated.
            EXPECT_EQ(p.time(), 300);
            continue;
        }
        try {
            readSettingsFile(path, Section, p);
            ADD_FAILURE() << "read";
        } catch (const RefusedError& e) {
            // Searching backwards from position 0 can match only at the start, so this is a
            // starts-with test.
            EXPECT_EQ(std::string(e.what()).rfind(path + c.refusal, 0), 0u) << e.what();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not a refusal: " << e.what();
        }
        // A refusal must leave the parameters untouched, even though a valid RevTime=300 stands
        // before the offending line. A reader that stored values as it met them would fail here.
        EXPECT_EQ(p, Parameters{});
    }
}

// An endless file is refused after the limit's worth of bytes. The reading
// runs in a child that may take only a little more memory than it has, so a
// reader that reads to the end fails instead of filling the machine.
TEST(SettingsReaderLimits, AnEndlessFileIsRefusedWithinBoundedMemory) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        // The first field of statm is the address space in pages. The limit is that size in bytes
        // plus 64 MiB, because a fixed figure could lie below what the process already holds.
        const rlim_t room = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (64u << 20);
        const rlimit limit{room, room};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(5);
        try {
            Parameters p;
            readSettingsFile("/dev/zero", Section, p);
            // The child leaves by _exit on every path; returning would let it carry on with the
            // test run as a second copy of the parent.
            _exit(2);
        } catch (const RefusedError& e) {
            _exit(std::string(e.what()).rfind("/dev/zero: larger than 1 MiB", 0) == 0 ? 0 : 3);
        } catch (const std::bad_alloc&) {
            _exit(4);
        } catch (...) {
            _exit(6);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status means something only after a normal exit, so a child killed by a signal ends
    // the test here.
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "2: read, 3: another refusal, 4: out of memory, 5: no limit set, 6: another failure";
}

TEST_F(SettingsReader, FileTextsInMessagesAreCutShortAndControlsShown) {
    struct Case {
        const char* what;
        std::string line;   // in the section
        std::string shown;  // in the message
        bool refused;
    };
    const std::string digits(2000, '9');
    const Case cases[] = {
        {"long value", "RevTime=12" + std::string(3000, 'a'), "RevTime=12" + std::string(38, 'a') + "...", false},
        {"long number", "RevAmount=" + digits, "RevAmount=" + digits.substr(0, 40) + "... is out of range", true},
        {"controls", "RevGain=1\x1b[2J\x7f", "RevGain=1\\x1b[2J\\x7f is not", false},
        {"8-bit controls", "RevGain=1\xc2\x9bm\x9bm", "RevGain=1\\u009bm\\x9bm is not", false},
        {"cut on a character", "RevLowpass=1" + std::string(38, 'a') + "\xC3\xA9z",
         "RevLowpass=1" + std::string(38, 'a') + "...", false},
        {"unknown key", std::string(100, 'K') + "=1", "unknown key '" + std::string(40, 'K') + "...'", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = file("plugin.ini", std::string("[") + Section + "]\n" + c.line + "\n");
        std::string message;
        Parameters p;
        try {
            // Warnings and a refusal end up in the same string, so the checks below serve both.
            for (const std::string& w : readSettingsFile(path, Section, p)) message += w + '\n';
            EXPECT_FALSE(c.refused);
        } catch (const RefusedError& e) {
            message = e.what();
            EXPECT_TRUE(c.refused) << message;
        }
        EXPECT_NE(message.find(c.shown), std::string::npos) << message;
        // The path's length varies with the scratch directory, so only the rest of the message is
        // bounded.
        EXPECT_LT(message.size(), path.size() + 200) << message;
        // Newlines are let through because the loop above adds them. Where char is signed, a raw
        // byte from 0x80 up is negative and fails as well.
        for (char ch : message) EXPECT_TRUE(ch == '\n' || (ch >= ' ' && ch != '\x7f')) << int(ch);
    }
}

// A file that yields less than it seems to is named in a warning saying why;
// what was read still counts.
TEST_F(SettingsReader, AFileThatYieldsNothingIsWarnedAbout) {
    const auto utf16 = [](const std::string& ascii, bool little, bool mark) {
        std::string out = mark ? (little ? "\xFF\xFE" : "\xFE\xFF") : "";
        // The braces build a string of two characters; parentheses would mean a count and a
        // character.
        for (char ch : ascii) out += little ? std::string{ch, '\0'} : std::string{'\0', ch};
        return out;
    };
    const std::string good = "[Quillox! Reverb]\r\nRevTime=300\r\n";
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> warnings;  // a part of each, in order
        // 6767 is what an untouched Parameters holds, so it stands for nothing read.
        std::int32_t time;                  // as read
    };
    const std::string known = "(known: RevAmount, RevTime, RevLowpass, RevGain, RevQuality)";
    // Five ignored lines are named and the rest counted: of seven, a to e are named and 2 more
    // reported. The binary row gives its length, 41, because its zero bytes would otherwise end
    // the string. Offset 38 is 18 bytes of section line, 11 of the RevTme line and 9 of
    // "RevTime=3"; the 3 before the control byte still counts as the value.
    const Case cases[] = {
        {"read as written", good, {}, 300},
        {"names regardless of case, UTF-8 mark", "\xEF\xBB\xBF[ quillox! reverb ]\nrevtime = 300\n", {}, 300},
        {"one key of five", "[Quillox! Reverb]\nRevTime=300\n", {}, 300},
        {"a key twice: the first, as the player reads", "[Quillox! Reverb]\nRevTime=300\nRevTime=500\n", {}, 300},
        {"empty file", "", {": no [Quillox! Reverb] section"}, 6767},
        {"other sections only",
         "[Other]\nRevTime=300\n[Quillox!Reverb]\nRevTime=300\n",
         {": no [Quillox! Reverb] section"},
         6767},
        {"unknown key",
         "[Quillox! Reverb]\nRevTme=300\nRevGain=100\n",
         {": line 2: unknown key 'RevTme' " + known},
         6767},
        {"no key=value", "[Quillox! Reverb]\nRevTime 300\n", {": line 2: 'RevTime 300' is not KEY=VALUE"}, 6767},
        {"many lines ignored",
         "[Quillox! Reverb]\na\nb\nc\nd\ne\nf\ng\n",
         {": line 2: 'a'", ": line 3: 'b'", ": line 4: 'c'", ": line 5: 'd'", ": line 6: 'e'",
          ": 2 more lines of [Quillox! Reverb] ignored"},
         6767},
        {"no known key", "[Quillox! Reverb]\n; RevTime=300\n", {": [Quillox! Reverb] holds no key " + known}, 6767},
        {"binary",
         std::string("\x7f"
                     "ELF\x01\x01\0\0\0\0\n[Quillox! Reverb]\nRevTime=300\n",
                     41),
         {": not a text file"},
         300},
        {"a control byte hides nothing else",
         "[Quillox! Reverb]\nRevTme=300\nRevTime=3\x1b\n",
         {": not a text file (byte 0x1B at offset 38)", ": line 2: unknown key 'RevTme'",
          ": RevTime=3\\x1b is not a plain number"},
         3},
        {"UTF-16 little-endian", utf16(good, true, true), {": UTF-16 text"}, 6767},
        {"UTF-16 big-endian", utf16(good, false, true), {": UTF-16 text"}, 6767},
        {"UTF-16 without a mark", utf16(good, true, false), {": UTF-16 text"}, 6767},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = file("plugin.ini", c.bytes);
        Parameters p;
        const std::vector<std::string> warnings = readSettingsFile(path, Section, p);
        std::string all;
        for (const std::string& w : warnings) all += w + '\n';
        EXPECT_EQ(warnings.size(), c.warnings.size()) << all;
        // A wrong count does not stop the test, so the loop keeps to the shorter list.
        for (std::size_t i = 0; i < std::min(warnings.size(), c.warnings.size()); ++i)
            EXPECT_EQ(warnings[i].rfind(path + c.warnings[i], 0), 0u) << warnings[i];
        EXPECT_EQ(p.time(), c.time);
    }
}

// Through the program: refusals exit 2 before any output exists; warnings
// go to stderr and the render goes on.
TEST_F(SettingsReader, ProgramRefusesBadFilesWithStatus2AndWarnsOnUselessOnes) {
    writeAudio(at("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16,
               Audio{44100, 1, 0, std::vector<std::int16_t>(4410, 1000)});
    struct Case {
        std::string settings;
        int status;
        std::string err;  // the whole of stderr
    };
    // All three files are written while this list is built, before the first run, so each needs
    // its own name. In long.ini the trailing spaces count towards the line's length.
    const std::vector<Case> cases = {
        {file("range.ini", "[Quillox! Reverb]\nRevQuality=3\n"), 2,
         "quillox: " + at("range.ini") + ": RevQuality=3 is out of range 0..2\n"},
        {file("long.ini", "[Quillox! Reverb]\nRevTime=1" + std::string(LineLimit, ' ') + "\n"), 2,
         "quillox: " + at("long.ini") + ": line 2 is longer than 4096 bytes; a settings file holds short lines\n"},
        {file("other.ini", "[Other]\nRevTime=1\n"), 0,
         "quillox: warning: " + at("other.ini") + ": no [Quillox! Reverb] section; nothing read\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        Outcome run = runQuillox({"--quiet", "--no-tail", "--settings", c.settings, at("in.wav"), at("out.wav")}, dir);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(std::filesystem::exists(at("out.wav")), c.status == 0);
        // A leftover output would spoil the existence check of the next run, and the one after the
        // loop. Removing a file that is not there does nothing.
        std::filesystem::remove(at("out.wav"));
    }
    // The endless file, under a memory limit that a reader of the whole
    // would hit. A sanitizer's runtime reserves more address space at start
    // than such a limit allows; there the in-process test holds the bound.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const std::string limit;
#else
    // The shell counts in KiB, so this is 1 GiB; the program inherits it from the shell.
    const std::string limit = "ulimit -v 1048576; ";
#endif
    Outcome run = runShell(limit + "\"$Q\" --settings /dev/zero in.wav out.wav", dir);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "quillox: /dev/zero: larger than 1 MiB; a settings file holds a few lines\n");
    EXPECT_FALSE(std::filesystem::exists(at("out.wav")));
}

}  // namespace
