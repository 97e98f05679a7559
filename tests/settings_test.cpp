// The settings file beside the module: its path, what init loads, what
// saveSettings writes. Runs natively against our POSIX stand-ins and under
// Wine against the real profile calls; the cases that need POSIX processes
// and failure injection are native only.
#include "config/settings.h"
#include "reference_reverb.h"
#include "signals.h"
#include "plugin/module.h"
#include "reverb/parameters.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#if defined(_WIN32)
#include "win32/program_folder.h"
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>

#include "syscall_trace.h"

// POSIX leaves this declaration to the program. posix_spawn takes the environment as an argument,
// and handing it this one gives strace the test's own.
extern char** environ;
#endif

namespace fs = std::filesystem;

namespace {

// Passed straight to the profile calls. The file texts in the tables below spell the same header
// out as literals, so a change here has to be made there too.
constexpr const char* Section = "Quillox! Reverb";

// The tables below initialise this by position, so the field order is part of every expected value
// such as {111, 100, 333, 444, 1}.
struct Parameters {
    std::int32_t amount, time, lowpass, gain, quality;
    bool operator==(const Parameters&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Parameters. Without it a failed comparison would print raw bytes.
std::ostream& operator<<(std::ostream& out, const Parameters& p) {
    return out << "{" << p.amount << ", " << p.time << ", " << p.lowpass << ", " << p.gain << ", " << p.quality << "}";
}

Parameters current() {
    return {moduleEngine.parameters.get(Parameter::Amount), moduleEngine.parameters.get(Parameter::Time),
            moduleEngine.parameters.get(Parameter::Lowpass), moduleEngine.parameters.get(Parameter::Gain),
            moduleEngine.parameters.get(Parameter::Quality)};
}

// Setting values may leave changes pending in the shared moduleEngine, so a test that looks at
// pendingChanges empties them with takeChanges after this call.
void setAll(const Parameters& p) {
    moduleEngine.parameters.assign(Parameter::Amount, p.amount);
    moduleEngine.parameters.assign(Parameter::Time, p.time);
    moduleEngine.parameters.assign(Parameter::Lowpass, p.lowpass);
    moduleEngine.parameters.assign(Parameter::Gain, p.gain);
    moduleEngine.parameters.set(Parameter::Quality, p.quality);
}

// Five different values, none equal to its default. After a load, a key that was not read still
// shows its number from here, and a value stored under the wrong parameter shows up as well.
constexpr Parameters Before = {111, 222, 333, 444, 1};
constexpr Parameters Defaults = {infoOf(Parameter::Amount).defaultValue, infoOf(Parameter::Time).defaultValue,
                                 infoOf(Parameter::Lowpass).defaultValue, infoOf(Parameter::Gain).defaultValue,
                                 infoOf(Parameter::Quality).defaultValue};

// Binary mode keeps \r\n as it is in the file. A file that cannot be opened reads as an empty
// string, which the strace test relies on while it polls for a log that may not exist yet.
std::string readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file when
// this returns. Writing a std::string uses its length, so NUL bytes go through too.
void writeBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// The file's lines without their line endings.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    // A final line break does not yield an extra empty line, while blank lines in between are
    // kept: "a\n\nb\n" gives "a", "" and "b".
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(begin, end - begin);
        // One trailing \r is dropped, so expectations hold whether the writer ended its lines with
        // \r\n or \n.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        begin = end + 1;
    }
    return lines;
}

// Names are relative to the folder, with forward slashes, and folders themselves are left out.
// Comparing this list before and after a call shows any stray file a save left behind.
std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (!entry.is_directory()) names.push_back(entry.path().lexically_relative(folder).generic_string());
    // Directory iteration has no defined order. Expected lists in the tests must therefore be
    // written in sorted order.
    std::sort(names.begin(), names.end());
    return names;
}

#if defined(_WIN32)
using Library = HMODULE;
Library loadLibrary(const fs::path& file) { return LoadLibraryA(file.string().c_str()); }
void unloadLibrary(Library library) { FreeLibrary(library); }
HINSTANCE instanceOf(Library library) { return library; }
unsigned long processId() { return GetCurrentProcessId(); }
// The DLL sits beside the test program.
fs::path builtModule() { return programFolder() + "dsp_quillox.dll"; }
#else
using Library = void*;
// RTLD_NOW makes an unresolved symbol fail here instead of at a later call. RTLD_LOCAL keeps the
// copy's symbols from serving libraries loaded after it.
Library loadLibrary(const fs::path& file) { return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL); }
void unloadLibrary(Library library) { dlclose(library); }
// The handle dlopen returned serves directly as the module handle that the path lookup is given.
HINSTANCE instanceOf(Library library) { return static_cast<HINSTANCE>(library); }
unsigned long processId() { return static_cast<unsigned long>(getpid()); }
fs::path builtModule() { return QUILLOX_MODULE_PATH; }
#endif

// A fresh folder of its own for each test.
fs::path freshFolder() {
    // The process id separates test programs running at the same time, the serial the folders
    // within one of them: process 4242 gets quillox-settings-4242-0, then quillox-settings-4242-1.
    static unsigned serial = 0;
    fs::path folder = fs::temp_directory_path() /
                      ("quillox-settings-" + std::to_string(processId()) + "-" + std::to_string(serial++));
    // Process ids are reused, so a folder of the same name may remain from an earlier run that
    // stopped before cleaning up.
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// A copy of the plug-in, loaded from a folder of its own, and a module
// record that names it as a host fills one in.
class SettingsFile : public testing::Test {
protected:
    void SetUp() override { place(freshFolder(), builtModule().filename().string()); }
    // The library goes first because Windows will not delete a DLL that is still loaded.
    // moduleEngine is shared by all tests in the program, so changes still pending are dropped
    // here. Removing root also removes any deeper folder that place was given.
    void TearDown() override {
        if (library != nullptr) unloadLibrary(library);
        moduleEngine.parameters.takeChanges();
        fs::remove_all(root);
    }
    // Runs once from SetUp and may be called again by a test to move to another folder or module
    // name. The earlier copy is unloaded first, and each call puts the parameters back to Before.
    void place(const fs::path& into, const std::string& name) {
        if (library != nullptr) unloadLibrary(library);
        // Set by the first call only, so a later place inside a nested folder does not narrow what
        // TearDown removes.
        if (root.empty()) root = into;
        folder = into;
        fs::copy_file(builtModule(), folder / name, fs::copy_options::overwrite_existing);
        library = loadLibrary(folder / name);
        ASSERT_NE(library, nullptr);
        // The record is copied from the test program's own effectModule, so init runs on the
        // moduleEngine the tests inspect. Only the handle comes from the loaded copy, and with it
        // the folder in which plugin.ini is looked for.
        record = effectModule;
        record.dllInstance = instanceOf(library);
        setAll(Before);
    }
    // Worked out from folder at each call, so it follows a later place.
    fs::path settings() const { return folder / "plugin.ini"; }

    // root is the first folder used and the one removed at the end; folder is where the current
    // copy of the module lies, root itself or somewhere below it.
    fs::path root, folder;
    Library library = nullptr;
    EffectModule record{};
};

TEST(SettingsPath, IsTheModulesFolderAndPluginIni) {
    // 248 letters and the separator make a folder part of 249. With the 10 characters of
    // plugin.ini and the NUL that is 260, exactly MAX_PATH; one more letter gives 261 and must be
    // refused.
    const std::string folder249(248, 'a');
    // An empty path marks a name that must be refused. Only the given separator divides folder
    // from name, so C:/Audio/dsp_quillox.dll with a backslash separator has no folder part and
    // yields plain plugin.ini.
    struct Case {
        std::string name;
        char separator;
        std::string path;
    };
    for (const Case& c :
         {Case{"D:\\Audio\\Plugins\\dsp_quillox.dll", '\\', "D:\\Audio\\Plugins\\plugin.ini"},
          Case{"C:\\dsp_quillox.dll", '\\', "C:\\plugin.ini"}, Case{"dsp_quillox.dll", '\\', "plugin.ini"},
          Case{"C:/Audio/dsp_quillox.dll", '\\', "plugin.ini"},
          Case{"/opt/player/plug-ins/dsp_quillox.so", '/', "/opt/player/plug-ins/plugin.ini"},
          Case{"C:\\Audio\\dsp_quillox.so", '/', "plugin.ini"},
          Case{folder249 + "\\dsp_quillox.dll", '\\', folder249 + "\\plugin.ini"},
          Case{folder249 + "a\\dsp_quillox.dll", '\\', ""}, Case{folder249 + "aaaaaaaaaaaaaaaaaaa\\x", '\\', ""}}) {
        SCOPED_TRACE(c.name);
        char path[MAX_PATH];
        // Prefilled so that an untouched buffer cannot pass for the empty string expected after a
        // refusal.
        std::memset(path, 'x', sizeof path);
        EXPECT_EQ(settingsPathFrom(c.name.c_str(), c.separator, path), !c.path.empty());
        EXPECT_EQ(std::string(path), c.path);
    }
}

TEST_F(SettingsFile, PathIsBesideTheLoadedModule) {
    char path[MAX_PATH];
    ASSERT_TRUE(settingsPath(record.dllInstance, path));
    EXPECT_EQ(fs::path(path).filename(), "plugin.ini");
    // Compares which folder is meant and not how it is spelled, as the same folder can be reached
    // under several names.
    EXPECT_TRUE(fs::equivalent(fs::path(path).parent_path(), folder)) << path;

    // A null handle stands for the running program, which sits beside the
    // built module.
    record.dllInstance = nullptr;
    ASSERT_TRUE(settingsPath(record.dllInstance, path));
    EXPECT_EQ(fs::path(path).filename(), "plugin.ini");
    EXPECT_TRUE(fs::equivalent(fs::path(path).parent_path(), builtModule().parent_path())) << path;
}

// What init loads, through the entry point a host calls.
TEST_F(SettingsFile, InitLoadsOnlyTheModulesSection) {
    // A null file means that none is written. A key missing from the module's section keeps the
    // value set before, so with only RevTime=100 the 222 becomes 100 and the other four numbers
    // stay.
    struct Case {
        const char* what;
        const char* file;
        Parameters loaded;
    };
    for (Case c :
         {Case{"no file", nullptr, Before},
          Case{"only RevTime", "[Quillox! Reverb]\nRevTime=100\n", {111, 100, 333, 444, 1}},
          Case{"all five, another section", "[Other]\nRevAmount=1\nRevTime=2\nRevLowpass=3\nRevGain=4\nRevQuality=0\n",
               Before},
          Case{"UTF-8 mark before the header", "\xEF\xBB\xBF[Quillox! Reverb]\nRevTime=100\n", {111, 100, 333, 444, 1}},
          Case{"a key twice: the first counts",
               "[Quillox! Reverb]\nRevTime=100\nRevGain=5\nRevTime=200\n",
               {111, 100, 333, 5, 1}},
          Case{"other sections around ours",
               "[Other]\nRevTime=1\n[Quillox! Reverb]\nRevGain=5\n[Later]\nRevAmount=9\n",
               {111, 222, 333, 5, 1}},
          Case{"all five, unchecked",
               "[Quillox! Reverb]\r\nRevAmount=-5\r\nRevTime=16385\r\nRevLowpass=2147483647\r\n"
               "RevGain=-2147483648\r\nRevQuality=7\r\n",
               {-5, 16385, INT_MAX, INT_MIN, 7}}}) {
        SCOPED_TRACE(c.what);
        fs::remove(settings());
        if (c.file != nullptr) writeBytes(settings(), c.file);
        const std::vector<std::string> before = filesIn(folder);
        setAll(Before);
        moduleEngine.parameters.takeChanges();
        // With what setAll marked cleared away, one known mark is planted. Finding exactly this
        // mark after init shows that loading neither adds changes nor takes pending ones.
        moduleEngine.parameters.mark(DirtyTime);
        EXPECT_EQ(record.init(&record), 0);
        EXPECT_EQ(current(), c.loaded);
        EXPECT_EQ(moduleEngine.parameters.pendingChanges(), DirtyTime);
        EXPECT_EQ(filesIn(folder), before);  // loading creates nothing
    }
}

// init after prepare, through the library's own record: a loaded quality
// is heard from the next block, the other four only once the next prepare
// (or a mark) derives them.
TEST_F(SettingsFile, InitAfterPrepareHearsOnlyTheQualityAtOnce) {
    // This test changes the shared effectModule and not the fixture's copy, so the host's handle
    // must be put back at the end. The checks in between are EXPECTs, which do not leave the test
    // early.
    const HINSTANCE hostInstance = effectModule.dllInstance;
    effectModule.dllInstance = record.dllInstance;
    // These three match the initial values in ReferenceReverb, which the reference lambda does not
    // set. Changing the format here means setting it there as well.
    effectModule.sampleRate = 44100;
    effectModule.channels = 2;
    effectModule.blockFrames = 576;
    setAll(Defaults);
    effectModule.prepare(&effectModule);
    writeBytes(settings(),
               "[Quillox! Reverb]\nRevAmount=16384\nRevTime=100\nRevLowpass=0\nRevGain=8192\nRevQuality=0\n");
    EXPECT_EQ(effectModule.init(&effectModule), 0);
    EXPECT_EQ(current(), (Parameters{16384, 100, 0, 8192, 0}));

    const std::vector<std::int16_t> in = testSignal(576 * 4, 2);
    // The engine keeps its network state from block to block and from one call of render to the
    // next. It can equal a fresh reference only when a prepare came just before and nothing was
    // rendered in between.
    auto render = [&] {
        std::vector<std::int16_t> out = in;
        // Each call handles 576 stereo frames, 1152 samples, in place, so the signal's length has
        // to be a whole number of such blocks.
        for (std::size_t at = 0; at < out.size(); at += 2 * 576) effectModule.process(&effectModule, out.data() + at);
        return out;
    };
    // A new object for each call, so its delay memory starts silent and its gains derive from
    // exactly these five values.
    auto reference = [&](const Parameters& p) {
        ReferenceReverb ref;
        ref.amount = p.amount, ref.time = p.time, ref.lowpass = p.lowpass, ref.gain = p.gain, ref.quality = p.quality;
        ref.prepare();
        std::vector<std::int16_t> out = in;
        for (std::size_t at = 0; at < out.size(); at += 2 * 576) ref.process(out.data() + at, 576);
        return out;
    };
    // The reference chooses its combs and allpasses from quality in every block, here two and one,
    // while the other values act through numbers derived in prepare. The expected mix is therefore
    // the four old values with the new quality 0.
    EXPECT_EQ(render(), reference({Defaults.amount, Defaults.time, Defaults.lowpass, Defaults.gain, 0}));
    effectModule.prepare(&effectModule);
    // After the second prepare all five count: amount 16384 gives a wet gain of 10^0 = 1, and gain
    // 8192 an output gain of 0.5. The reference starts from silence, so a tail left over from the
    // first render would show here as well.
    EXPECT_EQ(render(), reference({16384, 100, 0, 8192, 0}));
    effectModule.dllInstance = hostInstance;
}

// How a value text reads. The POSIX reader follows the Win32 call here, so
// the same table holds under Wine.
TEST_F(SettingsFile, ValueTextsReadAsTheWin32CallReadsThem) {
    // The expected time is 222, the value from Before, where the line supplies no value for
    // RevTime: an empty value, another key or a comment. Text that is present but not a number
    // reads as 0 instead.
    struct Case {
        const char* line;
        std::int32_t time;
    };
    // Large numbers wrap modulo 2^32 and are then read as signed. 99999999999 less 23 times
    // 4294967296 leaves 1215752191, 4294967295 becomes -1, and -2147483649 wraps round to INT_MAX.
    for (Case c : {Case{"RevTime=100", 100},
                   {"RevTime=-45", -45},
                   {"RevTime=+7", 7},
                   {"revtime=8", 8},
                   {"  RevTime  =  12  ", 12},
                   {"RevTime=12abc", 12},
                   {"RevTime=1 2", 1},
                   {"RevTime=abc", 0},
                   {"RevTime=-", 0},
                   {"RevTime=", 222},
                   {"RevTime=4294967295", -1},
                   {"RevTime=4294967296", 0},
                   {"RevTime=99999999999", 1215752191},
                   {"RevTime=-2147483649", INT_MAX},
                   {"RevTimes=5", 222},
                   {"; RevTime=5", 222}}) {
        SCOPED_TRACE(c.line);
        // The header is written in another letter case than the module's name for it, so each case
        // also needs section names to match regardless of case.
        writeBytes(settings(), std::string("[quillox! REVERB]\n") + c.line + "\n");
        setAll(Before);
        loadSettings(moduleEngine.parameters, {record.dllInstance, record.description});
        EXPECT_EQ(current(), (Parameters{111, c.time, 333, 444, 1}));
    }
}

TEST_F(SettingsFile, SaveIntoAFreshFolderWritesSixLines) {
    setAll(Defaults);
    saveSettings(moduleEngine.parameters, {record.dllInstance, record.description});
    EXPECT_EQ(linesOf(readBytes(settings())),
              (std::vector<std::string>{"[Quillox! Reverb]", "RevAmount=8192", "RevTime=6767", "RevLowpass=5000",
                                        "RevGain=13297", "RevQuality=2"}));

    // The second save finds all five keys present and must replace their values in place. The file
    // still has six lines, with no key repeated.
    setAll({0, 16384, 1, 2, 0});
    saveSettings(moduleEngine.parameters, {record.dllInstance, record.description});
    EXPECT_EQ(linesOf(readBytes(settings())),
              (std::vector<std::string>{"[Quillox! Reverb]", "RevAmount=0", "RevTime=16384", "RevLowpass=1",
                                        "RevGain=2", "RevQuality=0"}));
    // The module's copy and the settings are all that may remain, so a temporary file left by
    // either save would fail here.
    EXPECT_EQ(filesIn(folder), (std::vector<std::string>{builtModule().filename().string(), "plugin.ini"}));
}

TEST_F(SettingsFile, SaveKeepsOtherSectionsAndKeys) {
    // One of the module's keys is already there and four are missing, so a single save has to
    // replace a line and add new ones in a section that others follow.
    const std::string before = "[Before]\nName=1\n\n[Quillox! Reverb]\nRevTime=5\nExtra=7\n\n[After]\nLast=3\n";
    writeBytes(settings(), before);
    setAll(Defaults);
    saveSettings(moduleEngine.parameters, {record.dllInstance, record.description});
    const std::vector<std::string> lines = linesOf(readBytes(settings()));
    // Every line but the old RevTime survives, in its order.
    std::size_t at = 0;
    // The position only moves forward through the saved lines. A line that now stands before its
    // predecessor is not found again and counts as moved, just like a lost one.
    for (const std::string& kept : linesOf(before)) {
        // RevTime=5 is the line the save replaces. Blank lines are not compared here; the
        // ProfileWriter table checks them byte for byte.
        if (kept == "RevTime=5" || kept.empty()) continue;
        while (at < lines.size() && lines[at] != kept) ++at;
        EXPECT_LT(at, lines.size()) << "lost or moved: " << kept;
    }
    const std::string path = settings().string();
    // Reading each key under its own section shows that it is still filed there; one that slipped
    // into another section would give the default 0.
    EXPECT_EQ(int(GetPrivateProfileIntA("Before", "Name", 0, path.c_str())), 1);
    EXPECT_EQ(int(GetPrivateProfileIntA(Section, "Extra", 0, path.c_str())), 7);
    EXPECT_EQ(int(GetPrivateProfileIntA("After", "Last", 0, path.c_str())), 3);
    // Exactly one line may begin with each key and its equals sign, so the old RevTime was
    // replaced and not joined by a second one.
    for (const char* key : {"RevAmount", "RevTime", "RevLowpass", "RevGain", "RevQuality"})
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.rfind(std::string(key) + "=", 0) == 0; }),
                  1)
            << key;
    // Moves every value away from the defaults first, so that the comparison can only succeed
    // through the load.
    setAll(Before);
    loadSettings(moduleEngine.parameters, {record.dllInstance, record.description});
    EXPECT_EQ(current(), Defaults);
}

TEST_F(SettingsFile, SavedValuesLoadBackUnchanged) {
    // Saving and loading apply no range: values below 0, above 16384 and at both ends of the
    // 32-bit integers come back as they were. The row of zeros shows that a stored 0 is not taken
    // for a missing key.
    for (Parameters p : {Parameters{-1, 16385, INT_MAX, INT_MIN, -7}, Parameters{0, 0, 0, 0, 0},
                         Parameters{16384, 16384, 16384, 16384, 3}, Parameters{8191, 1, 16383, 13297, 2}}) {
        SCOPED_TRACE(testing::Message() << p);
        setAll(p);
        saveSettings(moduleEngine.parameters, {record.dllInstance, record.description});
        setAll(Before);
        loadSettings(moduleEngine.parameters, {record.dllInstance, record.description});
        EXPECT_EQ(current(), p);
    }
}

#if !defined(_WIN32)

// A path whose folder part (trailing separator included) is exactly length
// bytes long, made of nested folders under root.
fs::path folderOfLength(const fs::path& root, std::size_t length) {
    std::string folder = root.string() + "/";
    // The root with its slash must be at least two bytes shorter than length, since each step adds
    // a name of one or more letters and a slash.
    while (folder.size() < length) {
        std::size_t need = length - folder.size();
        // A name takes 150 letters while more than 200 are still needed, which leaves at least 51
        // bytes, so the last name is never empty and no name passes the usual limit of 255. From
        // 40 bytes to 249: 150 letters and a slash make 191, then 57 and a slash make 249.
        std::size_t part = need - 1 <= 200 ? need - 1 : 150;
        folder += std::string(part, 'd') + "/";
    }
    fs::create_directories(folder);
    // The trailing slash is dropped because parent_path of a path ending in a slash is that same
    // folder, and the caller climbs with parent_path.
    return fs::path(folder.substr(0, folder.size() - 1));
}

// Beyond the 260-byte path the settings are neither read nor written, and
// no file a cut name would point to stands in for them. Each folder on the
// way holds a decoy settings file.
TEST_F(SettingsFile, TooLongAPathLoadsAndSavesNothing) {
    struct Case {
        const char* what;
        std::size_t folderPart;
        const char* name;
        bool used;
    };
    // A folder part of 249 plus plugin.ini and the NUL fills 260 bytes; 250 does not fit. In the
    // third case plugin.ini would fit, but the module's own path does not: 249 + 14 + 1 = 264. The
    // settings must then stay unused, as the name was cut.
    for (Case c : {Case{"folder part of 249", 249, "m.so", true}, Case{"folder part of 250", 250, "m.so", false},
                   Case{"name cut short", 249, "dsp_quillox.so", false},
                   Case{"cut inside the folder part", 300, "dsp_quillox.so", false}}) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root);
        place(folderOfLength(root, c.folderPart), c.name);
        // Climbs from the module's folder up to and including root. The decoys say 1 and the file
        // beside the module is then rewritten to say 2, so a loaded 1 would show that a cut path
        // was followed.
        for (fs::path f = folder; f != root.parent_path(); f = f.parent_path())
            writeBytes(f / "plugin.ini", "[Quillox! Reverb]\nRevTime=1\n");
        writeBytes(settings(), "[Quillox! Reverb]\nRevTime=2\n");
        const std::vector<std::string> files = filesIn(root);
        loadSettings(moduleEngine.parameters, {record.dllInstance, record.description});
        EXPECT_EQ(current().time, c.used ? 2 : Before.time);
        saveSettings(moduleEngine.parameters, {record.dllInstance, record.description});
        // Even where the time saved is again 2, a save that goes through changes the text, because
        // it adds the four keys the file lacked.
        EXPECT_EQ(readBytes(settings()) != "[Quillox! Reverb]\nRevTime=2\n", c.used);
        EXPECT_EQ(filesIn(root), files);
        // Starts one level up, since the file in the module's own folder may rightly have been
        // rewritten.
        for (fs::path f = folder.parent_path(); f != root.parent_path(); f = f.parent_path())
            EXPECT_EQ(readBytes(f / "plugin.ini"), "[Quillox! Reverb]\nRevTime=1\n") << f;
    }
}

TEST_F(SettingsFile, ModuleFileNameOfHandles) {
    char name[MAX_PATH];
    const std::string module = (folder / builtModule().filename()).string();
    // The result is the length without the NUL, when the whole name fits.
    EXPECT_EQ(GetModuleFileNameA(record.dllInstance, name, MAX_PATH), module.size());
    EXPECT_EQ(name, module);
    // Cut short: size - 1 characters, a NUL, and size returned.
    EXPECT_EQ(GetModuleFileNameA(record.dllInstance, name, 8), 8u);
    EXPECT_EQ(std::string(name), module.substr(0, 7));
    // A handle that names nothing loaded.
    int notAModule = 0;
    EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(&notAModule), name, MAX_PATH), 0u);
    EXPECT_STREQ(name, "");
    // Loaded by a relative name, still named in full.
    fs::copy_file(builtModule(), folder / "relative.so");
    const fs::path here = fs::current_path();
    // The working folder belongs to the whole process. It is put back before the ASSERT below, so
    // a failed load does not leave later tests running in this folder.
    fs::current_path(folder);
    void* relative = dlopen("./relative.so", RTLD_NOW | RTLD_LOCAL);
    fs::current_path(here);
    ASSERT_NE(relative, nullptr) << dlerror();
    EXPECT_GT(GetModuleFileNameA(static_cast<HMODULE>(relative), name, MAX_PATH), 0u);
    EXPECT_EQ(fs::path(name), fs::canonical(folder / "relative.so"));
    dlclose(relative);
}

// The writer's bytes: only the key's line changes; new keys and sections go
// at the end of their section and of the file, in the file's line endings.
TEST(ProfileWriter, KeepsEveryByteOutsideTheKeysLine) {
    struct Case {
        const char* what;
        std::string before;
        const char* key;
        std::string after;
    };
    // The length is given because the text holds a NUL: 8 bytes of header line, 2 for K=, 3 odd
    // bytes and the line break make 14. Without it the string would end at the NUL.
    const std::string binary("[Other]\nK=\xff\0\xfe\n", 14);
    // Every case writes the value 9. A new key goes right after its section's last entry, ahead of
    // blank lines and comments that follow it, and blanks around a replaced value stay. A last
    // line without an ending gets one before anything is added.
    for (const Case& c : {
             Case{"crlf, comments and blank lines",
                  "; top\r\n\r\n[Quillox! Reverb]\r\nRevTime=5\r\n\r\n[Other]\r\nK=1\r\n", "RevTime",
                  "; top\r\n\r\n[Quillox! Reverb]\r\nRevTime=9\r\n\r\n[Other]\r\nK=1\r\n"},
             Case{"new key after the last entry", "[Quillox! Reverb]\nRevTime=5\n\n; next\n[Other]\nK=1\n", "RevGain",
                  "[Quillox! Reverb]\nRevTime=5\nRevGain=9\n\n; next\n[Other]\nK=1\n"},
             Case{"new key in an empty section", "[Quillox! Reverb]\r\n[Other]\r\n", "RevTime",
                  "[Quillox! Reverb]\r\nRevTime=9\r\n[Other]\r\n"},
             Case{"new key, last line unterminated", "[Quillox! Reverb]\nRevTime=5", "RevGain",
                  "[Quillox! Reverb]\nRevTime=5\nRevGain=9\n"},
             Case{"bare CR ending the file completed", "[Quillox! Reverb]\r\nRevTime=5 \r", "RevGain",
                  "[Quillox! Reverb]\r\nRevTime=5 \r\nRevGain=9\r\n"},
             Case{"new section, last line unterminated", "[Other]\r\nK=1", "RevTime",
                  "[Other]\r\nK=1\r\n[Quillox! Reverb]\r\nRevTime=9\r\n"},
             Case{"blanks and letter case kept", "[ quillox! reverb ]\n  revtime = 5  \n", "RevTime",
                  "[ quillox! reverb ]\n  revtime = 9  \n"},
             Case{"first of two, comment ignored", "[Quillox! Reverb]\n;RevTime=1\nRevTime=2\nRevTime=3\n", "RevTime",
                  "[Quillox! Reverb]\n;RevTime=1\nRevTime=9\nRevTime=3\n"},
             Case{"same key in another section first", "[Other]\nRevTime=1\n[Quillox! Reverb]\nRevTime=2\n", "RevTime",
                  "[Other]\nRevTime=1\n[Quillox! Reverb]\nRevTime=9\n"},
             Case{"UTF-8 mark kept", "\xEF\xBB\xBF[Quillox! Reverb]\nRevTime=5\n", "RevTime",
                  "\xEF\xBB\xBF[Quillox! Reverb]\nRevTime=9\n"},
             Case{"empty value", "[Quillox! Reverb]\nRevTime=\n", "RevTime", "[Quillox! Reverb]\nRevTime=9\n"},
             Case{"empty file", "", "RevTime", "[Quillox! Reverb]\nRevTime=9\n"},
             Case{"other bytes, any value", binary, "RevTime", binary + "[Quillox! Reverb]\nRevTime=9\n"},
             Case{"same value", "[Quillox! Reverb]\nRevTime = 9\n", "RevTime", "[Quillox! Reverb]\nRevTime = 9\n"},
         }) {
        SCOPED_TRACE(c.what);
        const fs::path folder = freshFolder();
        writeBytes(folder / "plugin.ini", c.before);
        EXPECT_EQ(WritePrivateProfileStringA(Section, c.key, "9", (folder / "plugin.ini").c_str()), TRUE);
        EXPECT_EQ(readBytes(folder / "plugin.ini"), c.after);
        // Whatever the writer used on the way must be gone once it returns.
        EXPECT_EQ(filesIn(folder), std::vector<std::string>{"plugin.ini"});
        fs::remove_all(folder);
    }
}

TEST(ProfileWriter, RefusesWhatItCannotWriteAsOneLine) {
    const fs::path folder = freshFolder();
    const std::string file = (folder / "plugin.ini").string();
    writeBytes(file, "[Quillox! Reverb]\nRevTime=5\n");
    struct Case {
        const char *section, *key, *value;
    };
    // A line break in the section, key or value would turn one entry into several lines. The Win32
    // call takes a null key or value as a request to delete; this one answers FALSE and leaves the
    // file alone.
    for (Case c : {Case{Section, "RevTime", "1\n[Evil]"},
                   {Section, "Rev\nTime", "1"},
                   {"A]\r\n[B", "K", "1"},
                   {Section, "", "1"},
                   {nullptr, "RevTime", "1"},
                   {Section, nullptr, "1"},
                   {Section, "RevTime", nullptr}}) {
        EXPECT_EQ(WritePrivateProfileStringA(c.section, c.key, c.value, file.c_str()), FALSE);
        EXPECT_EQ(readBytes(file), "[Quillox! Reverb]\nRevTime=5\n");
    }
    // A folder that does not exist is not made.
    EXPECT_EQ(WritePrivateProfileStringA(Section, "RevTime", "1", (folder / "none" / "plugin.ini").c_str()), FALSE);
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{"plugin.ini"});
    fs::remove_all(folder);
}

// Files beyond the stand-in's limits (1 MiB, lines of 4096 bytes) are read
// as the call reads a file it cannot read: the default; and never rewritten.
TEST(ProfileReader, FilesBeyondTheLimitsGiveDefaultsAndStayUntouched) {
    const std::string head = std::string("[") + Section + "]\nRevTime=5\n";
    struct Case {
        const char* what;
        std::string bytes;
        bool read;
    };
    // The line limit does not count the line ending: 4096 semicolons pass, 4097 do not. The file
    // cases pad with line breaks, which keeps every line short, so that size alone decides; they
    // come to exactly 1048576 bytes and one byte more.
    const Case cases[] = {
        {"a line at the limit", head + std::string(4096, ';') + "\n", true},
        {"a line beyond it", head + std::string(4097, ';') + "\n", false},
        {"a file at the limit", head + std::string((1 << 20) - head.size() - 1, '\n') + ";", true},
        {"a file beyond it", head + std::string((1 << 20) - head.size(), '\n') + ";", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = freshFolder();
        const std::string file = (folder / "plugin.ini").string();
        writeBytes(file, c.bytes);
        // RevTime stands ahead of the part that breaks the limit, so getting 77 and not 5 shows
        // that the whole file is turned down, not just what follows the long line.
        EXPECT_EQ(int(GetPrivateProfileIntA(Section, "RevTime", 77, file.c_str())), c.read ? 5 : 77);
        EXPECT_EQ(WritePrivateProfileStringA(Section, "RevTime", "9", file.c_str()), c.read ? TRUE : FALSE);
        if (!c.read) {
            // EXPECT_EQ would print both texts on a failure, more than a mebibyte each for the
            // largest case.
            EXPECT_TRUE(readBytes(file) == c.bytes);
        }
        fs::remove_all(folder);
    }
}

// Makes the named system calls fail from here on, in this process only;
// openat and open only when they would create a file.
bool failSystemCalls(bool creating, bool renaming) {
#if defined(__x86_64__)
    constexpr std::uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
    constexpr std::uint32_t arch = AUDIT_ARCH_I386;
#elif defined(__aarch64__)
    constexpr std::uint32_t arch = AUDIT_ARCH_AARCH64;
#else
    // On other processors nothing is installed. The caller's child then exits with 3 and the case
    // is reported as not injected.
    return false;
#endif
    // System call numbers differ between architectures, so the filter checks the architecture
    // first. On a match the jump skips one instruction, the ALLOW; a call made under another
    // architecture is let through.
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    // Appends five instructions. The jump offsets count instructions: another call number skips
    // the remaining 3, and a missing O_CREAT skips the final return, both landing on the next
    // block. Adding an instruction means adjusting them. Each block loads the call number afresh,
    // as the one before may have left flags in the accumulator.
    auto failWhenCreating = [&](long call, int flagsArgument) {
        program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, std::uint32_t(call), 0, 3));
        // Arguments are 64 bits wide and the filter loads 32, so this reads the low half on these
        // little-endian targets, at 16 bytes into args for openat and 8 for open. O_CREAT lies in
        // that half.
        program.push_back(
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, std::uint32_t(offsetof(seccomp_data, args) + 8 * flagsArgument)));
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_CREAT, 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSPC));
    };
    // The unconditional form: a matching call is not carried out and returns the error at once,
    // any other skips the one return instruction.
    auto fail = [&](long call) {
        program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, std::uint32_t(call), 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EXDEV));
    };
    if (creating) {
        failWhenCreating(SYS_openat, 2);
#ifdef SYS_open
        failWhenCreating(SYS_open, 1);
#endif
#ifdef SYS_creat
        fail(SYS_creat);
#endif
    }
    // The C library may carry out a rename through any of these calls, depending on architecture
    // and version, so all that exist are blocked.
    if (renaming) {
#ifdef SYS_rename
        fail(SYS_rename);
#endif
        fail(SYS_renameat);
        fail(SYS_renameat2);
    }
    // Has to come last, because the filter ends at the first return it reaches. Every call not
    // singled out above passes here.
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog filter = {static_cast<unsigned short>(program.size()), program.data()};
    // An unprivileged process may install a filter only after giving up new privileges. The filter
    // cannot be taken off again, so this belongs in a child process. A refusal by the kernel comes
    // back as false.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// A save that cannot complete leaves the old file as it was and no stray
// file beside it. Each save runs in a child that the failure is confined to;
// the tests run as root, so file permissions cannot make a write fail.
TEST(ProfileWriter, FailedSavesLeaveTheOldFile) {
    enum Fault { NoRoom, NoNewFile, NoRename };
    // Collects the faults that could not be set up, so that the remaining cases still run before
    // the test reports itself as skipped.
    std::string notInjected;
    struct Case {
        const char* what;
        Fault fault;
    };
    for (Case c : {Case{"no room for the new file", NoRoom}, Case{"new file cannot be made", NoNewFile},
                   Case{"rename fails", NoRename}}) {
        SCOPED_TRACE(c.what);
        const fs::path folder = freshFolder();
        const std::string file = (folder / "plugin.ini").string();
        const std::string before = "[Other]\nK=1\n[Quillox! Reverb]\nRevTime=5\nRevGain=7\n";
        writeBytes(file, before);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bool ready = true;
            if (c.fault == NoRoom) {
                // Going over the file size limit raises SIGXFSZ, which by default kills the
                // process. Ignored, it lets the write fail with an error that the save has to
                // handle.
                signal(SIGXFSZ, SIG_IGN);
                // 16 bytes is less than the file to be written, so the save runs out of room part
                // of the way through.
                rlimit limit = {16, 16};
                ready = setrlimit(RLIMIT_FSIZE, &limit) == 0;
            } else {
                ready = failSystemCalls(c.fault == NoNewFile, c.fault == NoRename);
            }
            if (!ready) _exit(3);
            // The exit code carries the result: 0 when the save reported failure as it should, 1
            // when it claimed success, 3 when the fault could not be set up. _exit skips the
            // flushing and exit handlers that would repeat the parent's work.
            _exit(WritePrivateProfileStringA(Section, "RevTime", "123456", file.c_str()) == FALSE ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 3) {
            notInjected += std::string(" ") + c.what + ";";  // seccomp filters forbidden here
            fs::remove_all(folder);
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the save reported success";
        EXPECT_EQ(readBytes(file), before);
        EXPECT_EQ(filesIn(folder), std::vector<std::string>{"plugin.ini"});
        fs::remove_all(folder);
    }
    if (!notInjected.empty()) GTEST_SKIP() << "could not inject:" << notInjected;
}

// A power cut just after a save finds the new file whole: it is synced after
// its last write and before its rename, new or replacing the old one, as
// strace sees the save. strace attaches to a child that makes a call it
// traces until the test, having seen one in the log, lets it save.
TEST(ProfileWriter, TheNewFileIsSyncedBeforeItsRename) {
    const std::string strace = straceProgram();
    if (strace.empty()) GTEST_SKIP() << "strace is not installed, or may not trace here";
    const fs::path folder = freshFolder();
    const std::string file = (folder / "plugin.ini").string(), log = (folder / "trace").string();
    // The child waits on the read end; a byte from the parent, or the closing of the write end,
    // lets it go on.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Without this a parent that died before saying go could leave the child behind.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);  // where Yama lets only ancestors trace
        // While the child held a write end of its own, the parent's closing of the pipe would not
        // be noticed.
        close(go[1]);
        // A traced call every 10 ms, until the test has seen one and says go.
        for (pollfd p{go[0], POLLIN, 0}; fsync(-1), poll(&p, 1, 10) == 0;) {
        }
        const bool saved = WritePrivateProfileStringA(Section, "RevTime", "5", file.c_str()) == TRUE &&
                           WritePrivateProfileStringA(Section, "RevTime", "9", file.c_str()) == TRUE;
        _exit(saved ? 0 : 1);
    }
    close(go[0]);
    const std::string pid = std::to_string(child);
    std::vector<std::string> args = {strace, "-f", "-y", "-qq", "-o", log, "-e", TracedFileCalls, "-p", pid};
    std::vector<char*> argv;
    // argv points into the strings of args, so args has to stay unchanged until strace is started.
    // The list must end with a null pointer.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t tracer = -1;
    ASSERT_EQ(posix_spawn(&tracer, strace.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    bool attached = false;
    // Waits up to about ten seconds, 1000 tries of 10 ms, for the child's marker call to show up
    // in the log.
    for (int tries = 0; tries < 1000 && !(attached = readBytes(log).find("fsync(-1)") != std::string::npos); ++tries)
        usleep(10000);
    // Sent whether or not strace attached, because the child would otherwise go on polling and the
    // waits below would not return.
    EXPECT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the saves failed";
    // strace ends after the process it follows. The log is taken as complete only once strace
    // itself has been waited for, which is why it is read after this.
    ASSERT_EQ(waitpid(tracer, &status, 0), tracer);
    // Checked once both processes are gone, so that a skipped test leaves neither running.
    if (!attached) {
        fs::remove_all(folder);
        GTEST_SKIP() << "strace may not attach to another process here";
    }
    const TracedRenames traced = renamesAndSyncs(readBytes(log));
    // One rename for each of the child's two saves.
    EXPECT_EQ(traced.seen, 2);
    EXPECT_EQ(traced.unsynced, std::vector<std::string>{});
    EXPECT_EQ(readBytes(file), "[Quillox! Reverb]\nRevTime=9\n");
    fs::remove_all(folder);
}

// A settings file reached through a symbolic link is updated where it lies;
// the link and the file's mode stay.
TEST(ProfileWriter, WritesThroughLinksAndKeepsTheMode) {
    const fs::path folder = freshFolder();
    fs::create_directory(folder / "real");
    writeBytes(folder / "real" / "settings.ini", "[Quillox! Reverb]\nRevTime=5\n");
    // Mode 0640 differs from what a new file commonly gets, 0600 from mkstemp or 0644 under a
    // umask of 022, so a replacement that did not take over the mode would be noticed.
    fs::permissions(folder / "real" / "settings.ini",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // A relative target is resolved from the folder that holds the link, not from the working
    // folder.
    fs::create_symlink("real/settings.ini", folder / "plugin.ini");
    EXPECT_EQ(WritePrivateProfileStringA(Section, "RevTime", "9", (folder / "plugin.ini").c_str()), TRUE);
    // Renaming a new file onto the link's own name would have put a plain file in its place.
    EXPECT_TRUE(fs::is_symlink(folder / "plugin.ini"));
    EXPECT_EQ(readBytes(folder / "real" / "settings.ini"), "[Quillox! Reverb]\nRevTime=9\n");
    EXPECT_EQ(fs::status(folder / "real" / "settings.ini").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(filesIn(folder), (std::vector<std::string>{"plugin.ini", "real/settings.ini"}));
    fs::remove_all(folder);
}

// A player killed in the middle of saving never leaves a cut or empty
// settings file: every key reads as the old or the new value, and the rest
// of the file is whole.
TEST_F(SettingsFile, KilledWhileSavingNeverLeavesAPartialFile) {
    std::string padding = "[Padding]\n";
    // Adds about 729 kB, so that each rewrite takes long enough for a kill to land inside it,
    // while the file stays under the 1 MiB beyond which it would no longer be rewritten.
    for (int i = 0; i < 20000; ++i) padding += "Entry" + std::to_string(i) + "=some other program's text\n";
    // The two sets differ in every field, so each number found later tells which save wrote it.
    const Parameters first = {1, 2, 3, 4, 0}, second = {16384, 12345, 999, 10, 2};
    // Builds the complete file for five values in the order the keys are saved. It serves for the
    // starting file and for the text expected after each kill.
    auto text = [&](const std::int32_t(&v)[5]) {
        return "[Quillox! Reverb]\nRevAmount=" + std::to_string(v[0]) + "\nRevTime=" + std::to_string(v[1]) +
               "\nRevLowpass=" + std::to_string(v[2]) + "\nRevGain=" + std::to_string(v[3]) +
               "\nRevQuality=" + std::to_string(v[4]) + "\n" + padding;
    };
    const std::int32_t initial[] = {5, 5, 5, 5, 1};
    writeBytes(settings(), text(initial));
    // A fixed seed repeats the same delays from run to run, though where in a save the kill lands
    // still varies.
    std::mt19937 random(20240607);
    for (int round = 0; round < 40; ++round) {
        int saved[2];
        ASSERT_EQ(pipe(saved), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a test that stopped early
            close(saved[0]);
            for (int i = 0;; ++i) {
                // Alternates between the sets, starting with second, so each save changes all five
                // values. Once one whole save is done, none of the initial values should be left
                // in the file.
                setAll(i % 2 ? first : second);
                saveSettings(moduleEngine.parameters, {record.dllInstance, record.description});
                if (write(saved[1], "s", 1) != 1) _exit(1);  // one whole save done
            }
        }
        // With its own write end closed, the read below returns 0 if the child dies before its
        // first save, instead of blocking.
        close(saved[1]);
        // Killed at some point after its first whole save, mostly mid-save:
        // one save rewrites the file five times.
        char done = 0;
        ASSERT_EQ(read(saved[0], &done, 1), 1);
        usleep(std::uniform_int_distribution<useconds_t>(0, 4000)(random));
        kill(child, SIGKILL);
        // The signal is delivered asynchronously. Only after this wait is it certain that the
        // child no longer touches the file read next.
        ASSERT_EQ(waitpid(child, nullptr, 0), child);
        close(saved[0]);

        const std::string now = readBytes(settings());
        const std::vector<std::string> lines = linesOf(now.substr(0, now.find("[Padding]")));
        ASSERT_EQ(lines.size(), 6u) << "round " << round;
        std::int32_t values[5];
        const std::int32_t firstValues[] = {first.amount, first.time, first.lowpass, first.gain, first.quality};
        const std::int32_t secondValues[] = {second.amount, second.time, second.lowpass, second.gain, second.quality};
        for (int k = 0; k < 5; ++k) {
            values[k] = std::stoi(lines[std::size_t(k) + 1].substr(lines[std::size_t(k) + 1].find('=') + 1));
            EXPECT_TRUE(values[k] == firstValues[k] || values[k] == secondValues[k]) << lines[std::size_t(k) + 1];
        }
        // One save writes its keys one at a time, so a mixture of old and new values is allowed.
        // Rebuilding the file from the values just read accepts such a mixture but still catches
        // any damage to the padding.
        EXPECT_EQ(now, text(values)) << "round " << round;
    }
}

#endif

}  // namespace
