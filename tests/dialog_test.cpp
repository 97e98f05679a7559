// The configuration dialog and the about box, driven through configure and
// the headless dialog services with a test acting as the user.
#include "config/dialog.h"
#include "config/resource.h"
#include "platform/dialog_template.h"
#include "platform/posix_dialog.h"
#include "plugin/module.h"
#include "reverb/parameters.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Values = std::array<std::int32_t, 5>;  // amount, time, lowpass, gain, quality

// Takes the live values in Parameter order, so that a test can compare the whole set with one ==.
// The loop runs to ParameterCount, while the array has five entries that start uninitialised: the
// two sizes must change together.
Values parameters() {
    Values v;
    for (int k = 0; k < ParameterCount; ++k) v[std::size_t(k)] = moduleEngine.parameters.get(Parameter(k));
    return v;
}

// Stores through assign, which keeps a value outside the range as it is (20000 and -5 come back
// unchanged in the opening test) and marks no change. The test with the unwritable folder relies
// on the second: it expects an empty change set without taking the changes first.
void setParameters(const Values& v) {
    for (int k = 0; k < ParameterCount; ++k) moduleEngine.parameters.assign(Parameter(k), v[std::size_t(k)]);
}

// In the order of the first four Values, so one index serves the slider, its parameter and its
// expected position.
constexpr int sliderIds[] = {IDC_AMOUNT, IDC_TIME, IDC_LOWPASS, IDC_GAIN};
// The index of a button here is the quality it stands for: 0 low, 1 medium, 2 high.
constexpr int radioIds[] = {IDC_QUALITY_LOW, IDC_QUALITY_MEDIUM, IDC_QUALITY_HIGH};
// A made-up handle, used just to recognise the owner a dialog was given.
const HWND hostWindow = reinterpret_cast<HWND>(std::uintptr_t{0x4a11});

// Talks to a control inside the dialog. BM_CLICK sent this way takes the user's route: the button
// changes its own state and then notifies the dialog.
LRESULT send(HWND dialog, int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return SendMessageA(GetDlgItem(dialog, id), message, wParam, lParam);
}

std::array<bool, 3> radios(HWND dialog) {
    std::array<bool, 3> checked{};
    for (int i = 0; i < 3; ++i) checked[i] = send(dialog, radioIds[i], BM_GETCHECK) == BST_CHECKED;
    return checked;
}

// Hands the dialog the notification of a control without touching the control, so a radio button's
// check mark plays no part. The id travels in the low word and the code in the high word of
// wParam; the result is the dialog's own answer, TRUE for a command it reports as handled.
INT_PTR command(HWND dialog, int id, int code = BN_CLICKED) {
    return SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// The library's record, pointed at a private copy of the module so that the
// settings file lies in a directory of this test's own.
class Dialog : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/quillox-dialog-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        fs::copy_file(QUILLOX_MODULE_PATH, directory / "dsp_quillox.so");
        // RTLD_LOCAL keeps the copy's symbols out of the global lookup, so effectModule and
        // moduleEngine in this program stay the ones the tests read and write.
        library = dlopen((directory / "dsp_quillox.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        // Taken before the two fields are overwritten, since TearDown puts them back for the tests
        // that follow in this process.
        saved = {effectModule.parentWindow, effectModule.dllInstance};
        effectModule.parentWindow = hostWindow;
        effectModule.dllInstance = static_cast<HINSTANCE>(library);
        // The engine is shared by the whole process. Default values and an emptied change set give
        // a test the same start whatever ran before it.
        moduleEngine.parameters.setAll({});
        moduleEngine.parameters.takeChanges();
    }
    void TearDown() override {
        // The user usually captures locals of the test body by reference, and those are gone by
        // now.
        setDialogUser({});
        effectModule.parentWindow = saved.first;
        effectModule.dllInstance = saved.second;
        // The handle is null when SetUp stopped at an ASSERT before loading, and TearDown runs
        // even then.
        if (library != nullptr) dlclose(library);
        fs::remove_all(directory);
    }

    // Opens the dialog through the entry point with `user` acting.
    INT_PTR run(DialogUser user, EffectModule* record = &effectModule) {
        // The user is called for each dialog that configure opens, an about box opened from inside
        // the first dialog included. It returns when the user is done, and configure returns after
        // that.
        setDialogUser(std::move(user));
        return configure(record);
    }

    fs::path settingsFile() const { return directory / "plugin.ini"; }
    std::int32_t savedKey(const char* key) const {
        // The fallback is a number that no test saves, so a missing file, section or key can't
        // pass for a saved value. The call returns an unsigned number; the cast brings the sign
        // back.
        return std::int32_t(GetPrivateProfileIntA("Quillox! Reverb", key, -77777, settingsFile().c_str()));
    }
    Values savedValues() const {
        return {savedKey("RevAmount"), savedKey("RevTime"), savedKey("RevLowpass"), savedKey("RevGain"),
                savedKey("RevQuality")};
    }
    // Read as bytes, so that a comparison also notices a changed line ending. A missing file gives
    // an empty string.
    std::string fileText() const {
        std::ifstream in(settingsFile(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path directory;
    // Null until dlopen succeeds; the fixture owns it and TearDown closes it.
    void* library = nullptr;
    // The parent window and the instance that effectModule held before SetUp.
    std::pair<HWND, HINSTANCE> saved;
};

TEST_F(Dialog, OpeningShowsTheParametersAndChangesNothing) {
    struct Case {
        Values open;
        std::array<std::int32_t, 4> positions;
        std::array<bool, 3> checked;
    };
    // The first three cases lie within 0..16384, ends included. In the fourth the sliders stop at
    // an end, 20000 showing as 16384 and -5 as 0, and quality 7 checks no button, just as -1 does
    // in the fifth.
    for (Case c : {Case{{100, 200, 300, 400, 2}, {100, 200, 300, 400}, {false, false, true}},
                   Case{{0, 16384, 1, 16383, 0}, {0, 16384, 1, 16383}, {true, false, false}},
                   Case{{8192, 6767, 5000, 13297, 1}, {8192, 6767, 5000, 13297}, {false, true, false}},
                   Case{{20000, -5, 16385, -70000, 7}, {16384, 0, 16384, 0}, {false, false, false}},
                   Case{{1, 2, 3, 4, -1}, {1, 2, 3, 4}, {false, false, false}}}) {
        SCOPED_TRACE(testing::Message() << "quality " << c.open[4] << " amount " << c.open[0]);
        setParameters(c.open);
        moduleEngine.parameters.takeChanges();
        // One bit is left pending, so the check below notices both a bit that opening adds and one
        // that it takes away.
        moduleEngine.parameters.mark(DirtyTime);
        // The expectations sit in the lambda. Without this flag the test would pass if no dialog
        // opened at all.
        bool opened = false;
        INT_PTR result = run([&](HWND dialog) {
            opened = true;
            EXPECT_EQ(dialogTemplateId(dialog), IDD_CONFIG);
            EXPECT_EQ(dialogOwner(dialog), hostWindow);
            for (int i = 0; i < 4; ++i) {
                SCOPED_TRACE(sliderIds[i]);
                EXPECT_EQ(send(dialog, sliderIds[i], TBM_GETRANGEMIN), 0);
                EXPECT_EQ(send(dialog, sliderIds[i], TBM_GETRANGEMAX), 16384);
                EXPECT_EQ(send(dialog, sliderIds[i], TBM_GETPOS), c.positions[i]);
            }
            EXPECT_EQ(radios(dialog), c.checked);
            EXPECT_EQ(parameters(), c.open);  // shown at the slider's end, kept until it moves
            EXPECT_EQ(moduleEngine.parameters.pendingChanges(), DirtyTime);
            // The answer to the first WM_INITDIALOG went to the dialog services, not to the test.
            // The message is sent once more, with the value the dialog keeps in DWLP_USER as its
            // parameter, to see the TRUE.
            EXPECT_EQ(SendMessageA(dialog, WM_INITDIALOG, 0, GetWindowLongPtrA(dialog, DWLP_USER)), TRUE);
            EXPECT_TRUE(pressKey(dialog, DialogKey::Escape));
        });
        EXPECT_TRUE(opened);
        EXPECT_EQ(result, 0);
        // Escape writes the opening values back, and those outside the range return unclamped as
        // well.
        EXPECT_EQ(parameters(), c.open);
    }
}

// The range goes in without a redraw, minimum first (the control starts at
// 0..100, so a maximum below its minimum would be refused), and then the
// position with one.
TEST_F(Dialog, SlidersGetTheirRangeWithoutRedrawThenThePositionWithIt) {
    setParameters({100, 200, 300, 400, 2});
    run([&](HWND dialog) {
        for (int id : sliderIds) {
            SCOPED_TRACE(id);
            const std::vector<ControlMessage> m = messagesTo(dialog, id);
            // A wrong count leaves the lambda here, before the entries are read. The dialog still
            // closes, because a user who returns without ending it counts as a cancel.
            ASSERT_EQ(m.size(), 3u);
            EXPECT_EQ(m[0].message, UINT(TBM_SETRANGEMIN));
            EXPECT_EQ(m[0].wParam, WPARAM(FALSE));
            EXPECT_EQ(m[0].lParam, 0);
            EXPECT_EQ(m[1].message, UINT(TBM_SETRANGEMAX));
            EXPECT_EQ(m[1].wParam, WPARAM(FALSE));
            EXPECT_EQ(m[1].lParam, 16384);
            EXPECT_EQ(m[2].message, UINT(TBM_SETPOS));
            EXPECT_EQ(m[2].wParam, WPARAM(TRUE));
        }
        pressKey(dialog, DialogKey::Escape);
    });
}

// OK with a settings folder that cannot be written: the dialog still ends
// with 0, the values stay live, no file appears and nothing is marked.
TEST_F(Dialog, OkWhenTheSettingsCannotBeWrittenStillEnds) {
    // Two ways to make the same write fail, chosen by whether folder permissions bind this user.
    if (geteuid() == 0) {
        // root writes into read-only folders; a file in the way of the
        // folder's entry stops the write for everyone.
        fs::create_directory(directory / "plugin.ini");
    } else {
        fs::permissions(directory, fs::perms::owner_read | fs::perms::owner_exec);
    }
    setParameters({1000, 2000, 3000, 4000, 1});
    INT_PTR result = run([&](HWND dialog) { send(dialog, IDOK, BM_CLICK); });
    // Put back before the checks, since TearDown could not empty a read-only folder.
    fs::permissions(directory, fs::perms::owner_all);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(parameters(), (Values{1000, 2000, 3000, 4000, 1}));
    EXPECT_EQ(moduleEngine.parameters.pendingChanges(), 0u);
    // Asks for a regular file, not for existence: under root a directory of that name is there on
    // purpose.
    EXPECT_FALSE(fs::is_regular_file(settingsFile()));
}

// OK by its button, by Enter, straight away: the five values reach the
// file and the change set is left as it was.
TEST_F(Dialog, OkAtOnceSavesTheFiveValues) {
    struct Case {
        const char* how;
        std::function<void(HWND)> press;
    };
    // The third case sends notification code 1 instead of BN_CLICKED: the dialog takes IDOK with
    // that code too.
    for (const Case& c : {Case{"button", [](HWND d) { send(d, IDOK, BM_CLICK); }},
                          Case{"Enter", [](HWND d) { pressKey(d, DialogKey::Enter); }},
                          Case{"command", [](HWND d) { EXPECT_EQ(command(d, IDOK, 1), TRUE); }}}) {
        SCOPED_TRACE(c.how);
        // Without this the second and third case could read what the first one saved.
        fs::remove(settingsFile());
        const Values open{1234, 0, 16384, 77, 0};
        setParameters(open);
        moduleEngine.parameters.takeChanges();
        // Two bits of four sliders: OK must neither clear these nor add the others.
        moduleEngine.parameters.mark(DirtyAmount | DirtyLowpass);
        bool ended = false;
        EXPECT_EQ(run([&](HWND d) {
                      c.press(d);
                      // Asked inside the lambda, while the dialog's handle is still valid.
                      ended = dialogEnded(d);
                  }),
                  0);
        EXPECT_TRUE(ended);
        EXPECT_EQ(savedValues(), open);
        EXPECT_EQ(parameters(), open);
        EXPECT_EQ(moduleEngine.parameters.pendingChanges(), DirtyAmount | DirtyLowpass);
    }
}

// Every notification of a slider, whatever its scroll code, stores the
// position whole and adds the slider's bit alone.
TEST_F(Dialog, EveryStepOfADragIsHeard) {
    struct Step {
        std::int32_t to;
        int code;
        std::int32_t stored;
    };
    // A target outside the range is stored at the nearer end, 20000 as 16384 and -3 as 0.
    // Neighbours such as 5000 and 5001 show that no step is rounded away.
    const Step drag[] = {{5000, TB_THUMBTRACK, 5000},   {5001, TB_THUMBTRACK, 5001},   {0, TB_THUMBTRACK, 0},
                         {16384, TB_THUMBTRACK, 16384}, {20000, TB_THUMBTRACK, 16384}, {-3, TB_THUMBTRACK, 0},
                         {300, TB_THUMBPOSITION, 300},  {301, TB_ENDTRACK, 301},       {9, 0 /* line up */, 9}};
    const std::uint32_t bits[] = {DirtyAmount, DirtyTime, DirtyLowpass, DirtyGain};
    run([&](HWND dialog) {
        for (int s = 0; s < 4; ++s) {
            for (const Step& step : drag) {
                SCOPED_TRACE(testing::Message() << "slider " << sliderIds[s] << " to " << step.to);
                // Built from the live values, so the check also covers the parameters that must
                // stay. On the first step of the second slider, for instance, amount is still 9
                // from the last step of the first, and just time becomes 5000.
                Values expected = parameters();
                expected[std::size_t(s)] = step.stored;
                // The step before has set this slider's bit; unless it is taken, a step that
                // marked nothing would go unnoticed.
                moduleEngine.parameters.takeChanges();
                moduleEngine.parameters.mark(0x100);  // a bit the audio path has not taken yet stays
                EXPECT_EQ(scrollSlider(dialog, sliderIds[s], step.to, step.code), TRUE);
                EXPECT_EQ(parameters(), expected);
                EXPECT_EQ(moduleEngine.parameters.pendingChanges(), 0x100 | bits[s]);
            }
        }
        send(dialog, IDOK, BM_CLICK);
    });
    // The drag ends at 9 for each slider, and quality still has the default that SetUp gave it.
    EXPECT_EQ(savedValues(), (Values{9, 9, 9, 9, infoOf(Parameter::Quality).defaultValue}));
}

TEST_F(Dialog, ScrollFromAnythingButASliderChangesNothing) {
    run([&](HWND dialog) {
        const Values before = parameters();
        // No sender, two buttons, the dialog itself and a bare number. The dialog answers TRUE to
        // all of them, so the return value does not tell whether a scroll was used.
        for (LPARAM from : {LPARAM(0), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)),
                            reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDC_QUALITY_LOW)),
                            reinterpret_cast<LPARAM>(dialog), LPARAM(0x1000)}) {
            SCOPED_TRACE(from);
            EXPECT_EQ(SendMessageA(dialog, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 5), from), TRUE);
            EXPECT_EQ(parameters(), before);
            EXPECT_EQ(moduleEngine.parameters.pendingChanges(), 0u);
        }
        send(dialog, IDOK, BM_CLICK);
    });
}

// A click on a quality writes it at once and marks nothing: the audio path
// reads the quality for every block. Any other code or command is not ours.
TEST_F(Dialog, QualityClicksAndOtherCommands) {
    run([&](HWND dialog) {
        struct Click {
            int id;
            std::int32_t quality;
            std::array<bool, 3> checked;
        };
        // Medium comes twice, first from the opening state and then after high, so the check mark
        // has to move in both directions.
        for (Click c : {Click{IDC_QUALITY_MEDIUM, 1, {false, true, false}},
                        {IDC_QUALITY_LOW, 0, {true, false, false}},
                        {IDC_QUALITY_HIGH, 2, {false, false, true}},
                        {IDC_QUALITY_MEDIUM, 1, {false, true, false}}}) {
            SCOPED_TRACE(c.id);
            send(dialog, c.id, BM_CLICK);
            EXPECT_EQ(moduleEngine.parameters.get(Parameter::Quality), c.quality);
            EXPECT_EQ(radios(dialog), c.checked);
            EXPECT_EQ(moduleEngine.parameters.pendingChanges(), 0u);
        }
        for (int id : radioIds) {
            // Quality is set to 7, which no button stands for, so a write by the command shows,
            // and so does the lack of one.
            moduleEngine.parameters.set(Parameter::Quality, 7);
            EXPECT_EQ(command(dialog, id), FALSE);
            // Works because the three ids follow one another: medium is one above low and gives 1,
            // high gives 2.
            EXPECT_EQ(moduleEngine.parameters.get(Parameter::Quality), id - IDC_QUALITY_LOW);
            moduleEngine.parameters.set(Parameter::Quality, 7);
            EXPECT_EQ(command(dialog, id, 5 /* double click */), FALSE);
            EXPECT_EQ(command(dialog, id, 6 /* focus */), FALSE);
            EXPECT_EQ(moduleEngine.parameters.get(Parameter::Quality), 7);
        }
        const Values before = parameters();
        for (int id : {0, 5, 999, 1004, 1007, 1011, int(IDC_NONE)}) EXPECT_EQ(command(dialog, id), FALSE) << id;
        // The low word carries IDOK on purpose: a dialog that looked at wParam before the kind of
        // message would end here.
        for (UINT message : {0x0002u /* destroy */, 0x0010u /* close */, 0x0115u /* vertical scroll */, 0x0400u})
            EXPECT_EQ(SendMessageA(dialog, message, MAKEWPARAM(IDOK, 0), 0), FALSE) << message;
        EXPECT_FALSE(dialogEnded(dialog));
        EXPECT_EQ(parameters(), before);
        EXPECT_EQ(moduleEngine.parameters.pendingChanges(), 0u);
        send(dialog, IDOK, BM_CLICK);
    });
}

// Cancel, however given, puts back all five opening values, marks every
// parameter changed and leaves the file as it was.
TEST_F(Dialog, CancelRestoresTheOpeningValues) {
    struct Case {
        const char* how;
        std::function<void(HWND)> press;
    };
    // The walking away case presses nothing and returns with the dialog open; that must have the
    // same effect as Cancel.
    for (const Case& c : {Case{"button", [](HWND d) { send(d, IDCANCEL, BM_CLICK); }},
                          Case{"Escape", [](HWND d) { pressKey(d, DialogKey::Escape); }},
                          Case{"close box", [](HWND d) { pressKey(d, DialogKey::CloseBox); }},
                          Case{"walking away", [](HWND) {}}, Case{"after Reset", [](HWND d) {
                                                                      send(d, IDC_RESET, BM_CLICK);
                                                                      pressKey(d, DialogKey::Escape);
                                                                  }}}) {
        SCOPED_TRACE(c.how);
        { std::ofstream(settingsFile(), std::ios::binary) << "[Other]\r\nKey=1\r\n[Quillox! Reverb]\r\nRevGain=5\r\n"; }
        // The file holds a foreign section and a single key of ours, so any write by the dialog
        // would change its text.
        const std::string file = fileText();
        const Values open{11, 22, 33, 44, 1};
        setParameters(open);
        EXPECT_EQ(run([&](HWND d) {
                      scrollSlider(d, IDC_AMOUNT, 16000);
                      scrollSlider(d, IDC_GAIN, 0, TB_ENDTRACK);
                      send(d, IDC_QUALITY_HIGH, BM_CLICK);
                      // Shows that the edits arrived; otherwise the restored values below would
                      // prove nothing. Amount, gain and quality have moved, 22 and 33 are
                      // untouched.
                      EXPECT_EQ(parameters(), (Values{16000, 22, 33, 0, 2}));
                      c.press(d);
                  }),
                  0);
        EXPECT_EQ(parameters(), open);
        // All bits, though just two sliders moved.
        EXPECT_EQ(moduleEngine.parameters.pendingChanges(), DirtyAll);
        EXPECT_EQ(fileText(), file);
    }
}

TEST_F(Dialog, ResetRestoresTheSliderDefaultsOnly) {
    const Values open{1, 2, 3, 4, 1};
    setParameters(open);
    run([&](HWND dialog) {
        scrollSlider(dialog, IDC_TIME, 16384);
        send(dialog, IDC_QUALITY_LOW, BM_CLICK);
        // Takes the bit left by the drag of the time slider, so that the full set below comes from
        // Reset itself.
        moduleEngine.parameters.takeChanges();
        EXPECT_EQ(command(dialog, IDC_RESET), TRUE);
        // Quality stays at the 0 just clicked, while the four sliders go to the defaults in the
        // parameter table.
        EXPECT_EQ(parameters(),
                  (Values{infoOf(Parameter::Amount).defaultValue, infoOf(Parameter::Time).defaultValue,
                          infoOf(Parameter::Lowpass).defaultValue, infoOf(Parameter::Gain).defaultValue, 0}));
        EXPECT_EQ(moduleEngine.parameters.pendingChanges(), DirtyAll);
        // Reset has to move the controls as well as the values, or the dialog would show positions
        // that are no longer in force.
        const std::int32_t defaults[] = {infoOf(Parameter::Amount).defaultValue, infoOf(Parameter::Time).defaultValue,
                                         infoOf(Parameter::Lowpass).defaultValue, infoOf(Parameter::Gain).defaultValue};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(send(dialog, sliderIds[i], TBM_GETPOS), defaults[i]);
        EXPECT_EQ(radios(dialog), (std::array<bool, 3>{true, false, false}));
        EXPECT_FALSE(dialogEnded(dialog));
        // Reset works on the live values; saving is left to OK.
        EXPECT_FALSE(fs::exists(settingsFile()));
        send(dialog, IDC_RESET, BM_CLICK);  // any number of times
        send(dialog, IDCANCEL, BM_CLICK);
    });
    EXPECT_EQ(parameters(), open);  // the opening values outlive a Reset

    setParameters(open);
    run([&](HWND dialog) {
        send(dialog, IDC_QUALITY_HIGH, BM_CLICK);
        send(dialog, IDC_RESET, BM_CLICK);
        send(dialog, IDOK, BM_CLICK);
    });
    // Written as plain numbers, where the checks above ask infoOf: a default changed in the table
    // is noticed here. The 2 is the high quality clicked before the Reset.
    EXPECT_EQ(savedValues(), (Values{8192, 6767, 5000, 13297, 2}));
}

// configure opens from the record it is given, but the dialog works on the
// library's own: the about box's owner and the file OK writes come from it.
TEST_F(Dialog, AboutBoxAndTheRecordTheDialogWorksOn) {
    // Differs from the library's record in both fields, so the owner of each dialog and the place
    // of the file tell which record was used.
    EffectModule copy = effectModule;
    copy.parentWindow = reinterpret_cast<HWND>(std::uintptr_t{0xc0b1});
    copy.dllInstance = nullptr;  // the test program: another directory
    struct Case {
        const char* how;
        std::function<void(HWND)> close;
    };
    for (const Case& c : {Case{"OK", [](HWND a) { send(a, IDOK, BM_CLICK); }},
                          Case{"Escape", [](HWND a) { pressKey(a, DialogKey::Escape); }},
                          Case{"close box", [](HWND a) { pressKey(a, DialogKey::CloseBox); }}}) {
        SCOPED_TRACE(c.how);
        fs::remove(settingsFile());
        int abouts = 0;
        HWND config = nullptr;
        INT_PTR result = run(
            [&](HWND dialog) {
                // One function plays the user of both dialogs. The command for the about box, sent
                // further down, calls it again before returning, so this branch runs nested inside
                // the configuration dialog's turn.
                if (dialogTemplateId(dialog) == IDD_ABOUT) {
                    ++abouts;
                    EXPECT_EQ(dialogOwner(dialog), hostWindow);
                    EXPECT_EQ(SendMessageA(dialog, WM_INITDIALOG, 0, 0), FALSE);
                    // Commands other than the closing ones leave the about box open.
                    EXPECT_EQ(command(dialog, IDC_ABOUT), FALSE);
                    EXPECT_FALSE(dialogEnded(dialog));
                    c.close(dialog);
                    EXPECT_TRUE(dialogEnded(dialog));
                    // Closing the inner dialog must not end the one beneath it.
                    EXPECT_FALSE(dialogEnded(config));
                    return;
                }
                // Set before the about box opens, since the nested call reads it.
                config = dialog;
                EXPECT_EQ(dialogOwner(dialog), copy.parentWindow);
                scrollSlider(dialog, IDC_LOWPASS, 42);
                // Takes the bit of the lowpass drag, so the later check covers the about box
                // alone.
                moduleEngine.parameters.takeChanges();
                EXPECT_EQ(command(dialog, IDC_ABOUT), TRUE);
                // Already 1 here: the command comes back once the about box has closed.
                EXPECT_EQ(abouts, 1);
                EXPECT_FALSE(dialogEnded(dialog));
                EXPECT_EQ(moduleEngine.parameters.get(Parameter::Lowpass), 42);
                EXPECT_EQ(moduleEngine.parameters.pendingChanges(), 0u);
                send(dialog, IDOK, BM_CLICK);
            },
            &copy);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(abouts, 1);
        // Read from the private directory, which shows that the file was placed by effectModule's
        // instance and not by the null one in the copy.
        EXPECT_EQ(savedKey("RevLowpass"), 42);
    }
}

// The headless dialogs are built from this table; the DLL's from the
// resource script. Both must say the same, control for control.
std::map<std::string, std::int64_t> resourceNames() {
    // The numbers come from the headers that the table is compiled with, so a name in the script
    // gets the same value as in the table. A name added to the script must be added here, or parse
    // reports it as unknown. The values are 64 bits wide so that WS_POPUP, with its top bit set,
    // stays positive.
    return {{"IDOK", IDOK},
            {"IDCANCEL", IDCANCEL},
            {"IDD_CONFIG", IDD_CONFIG},
            {"IDD_ABOUT", IDD_ABOUT},
            {"IDC_ABOUT", IDC_ABOUT},
            {"IDC_RESET", IDC_RESET},
            {"IDC_AMOUNT", IDC_AMOUNT},
            {"IDC_TIME", IDC_TIME},
            {"IDC_LOWPASS", IDC_LOWPASS},
            {"IDC_GAIN", IDC_GAIN},
            {"IDC_QUALITY_LOW", IDC_QUALITY_LOW},
            {"IDC_QUALITY_MEDIUM", IDC_QUALITY_MEDIUM},
            {"IDC_QUALITY_HIGH", IDC_QUALITY_HIGH},
            {"IDC_NONE", IDC_NONE},
            {"WS_POPUP", WS_POPUP},
            {"WS_CHILD", WS_CHILD},
            {"WS_VISIBLE", WS_VISIBLE},
            {"WS_CAPTION", WS_CAPTION},
            {"WS_SYSMENU", WS_SYSMENU},
            {"WS_GROUP", WS_GROUP},
            {"WS_TABSTOP", WS_TABSTOP},
            {"DS_SETFONT", DS_SETFONT},
            {"DS_MODALFRAME", DS_MODALFRAME},
            {"BS_PUSHBUTTON", BS_PUSHBUTTON},
            {"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON},
            {"BS_GROUPBOX", BS_GROUPBOX},
            {"BS_AUTORADIOBUTTON", BS_AUTORADIOBUTTON},
            {"SS_LEFT", SS_LEFT},
            {"SS_RIGHT", SS_RIGHT},
            {"TBS_HORZ", TBS_HORZ},
            {"TBS_BOTTOM", TBS_BOTTOM},
            {"TBS_AUTOTICKS", TBS_AUTOTICKS},
            {"TBS_NOTICKS", TBS_NOTICKS},
            {"LANG_ENGLISH", 0x09},
            {"SUBLANG_ENGLISH_US", 0x01}};
}

// Reads the subset of the resource language that quillox.rc is written in:
// LANGUAGE, DIALOG with STYLE, CAPTION and FONT, and CONTROL statements.
class ResourceScript {
public:
    explicit ResourceScript(const std::string& path) {
        std::ifstream in(path);
        std::string line, text;
        while (std::getline(in, line)) {
            // Drops blank lines, preprocessor lines and whole-line comments. The test for npos
            // comes first, as there is no character to look at in a blank line.
            std::size_t first = line.find_first_not_of(" \t");
            if (first == std::string::npos || line[first] == '#' || line.compare(first, 2, "//") == 0) continue;
            text += line + "\n";
        }
        for (std::size_t i = 0; i < text.size();) {
            char ch = text[i];
            // Commas count as blanks, so the parser goes by the order of the values alone.
            if (std::isspace(static_cast<unsigned char>(ch)) || ch == ',') {
                ++i;
                continue;
            }
            // A token is a quoted text with its quotes, a single bar, or a run of letters, digits
            // and underscores. `WS_CHILD | WS_VISIBLE, 7` gives WS_CHILD, |, WS_VISIBLE and 7. The
            // kept quotes let the parser tell a text from a name.
            std::size_t end = i + 1;
            if (ch == '"')
                end = text.find('"', i + 1) + 1;
            else if (ch != '|')
                while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
                    ++end;
            tokens.push_back(text.substr(i, end - i));
            i = end;
        }
    }

    // Filled by parse, in the order of the script. Their pointers lead into items and texts of
    // this same object, so they are good for as long as it lives, and a copy of it would still
    // point into the original.
    std::vector<DialogTemplate> dialogs;
    // One list per dialog, at the same index as in dialogs.
    std::vector<std::vector<DialogItem>> items;
    std::vector<std::string> texts;  // storage behind the parsed char pointers

    ::testing::AssertionResult parse() {
        const auto names = resourceNames();
        std::uint16_t language = 0;
        // A text uses up one token, so this is room enough and the vector does not grow. Growing
        // would move the strings, and a short string keeps its characters inside itself: titles
        // already handed out would dangle.
        texts.reserve(tokens.size());
        // A leading digit means a number, with base 0 so that 0x is understood; anything else is
        // looked up by name.
        auto value = [&](const std::string& t) -> std::int64_t {
            if (std::isdigit(static_cast<unsigned char>(t[0]))) return std::stoll(t, nullptr, 0);
            auto found = names.find(t);
            if (found == names.end()) throw std::runtime_error("unknown name " + t);
            return found->second;
        };
        auto next = [&]() -> std::string {
            if (at >= tokens.size()) throw std::runtime_error("unexpected end");
            return tokens[at++];
        };
        auto number = [&]() { return value(next()); };
        // One or more values joined by bars. It stops at the first token that is not a bar and
        // leaves that one for the caller.
        auto expression = [&]() {
            std::int64_t v = number();
            while (at < tokens.size() && tokens[at] == "|") {
                ++at;
                v |= number();
            }
            return v;
        };
        auto text = [&]() -> const char* {
            std::string t = next();
            // A text of two quotes alone is valid and becomes empty; a shorter token could not
            // hold both quotes.
            if (t.size() < 2 || t.front() != '"') throw std::runtime_error("text expected, got " + t);
            texts.push_back(t.substr(1, t.size() - 2));
            return texts.back().c_str();
        };
        auto expect = [&](const char* word) {
            std::string t = next();
            if (t != word) throw std::runtime_error(std::string(word) + " expected, got " + t);
        };
        // The helpers report trouble by throwing, which ends the parse from any depth. By then
        // `at` has moved past the token last read, so the message counts tokens from one.
        try {
            items.reserve(8);
            while (at < tokens.size()) {
                std::string t = next();
                if (t == "LANGUAGE") {
                    // Read in a statement of its own: the operands of | have no fixed order of
                    // evaluation, and each number() takes a token. English with the US sublanguage
                    // gives 0x09 | 0x01 << 10 = 0x0409, which holds for the dialogs after it.
                    std::int64_t primary = number();
                    language = std::uint16_t(primary | (number() << 10));
                    continue;
                }
                DialogTemplate d{};
                // The id stands before the DIALOG keyword, so the token already read is the id.
                d.id = std::uint16_t(value(t));
                d.language = language;
                expect("DIALOG");
                d.x = std::int16_t(number());
                d.y = std::int16_t(number());
                d.width = std::int16_t(number());
                d.height = std::int16_t(number());
                expect("STYLE");
                d.style = std::uint32_t(expression());
                expect("CAPTION");
                d.title = text();
                expect("FONT");
                d.pointSize = std::uint16_t(number());
                d.fontName = text();
                expect("BEGIN");
                // Added even for a dialog without controls, which keeps items in step with
                // dialogs.
                items.emplace_back();
                // A missing END is caught by next(), which throws when the tokens run out.
                for (std::string s = next(); s != "END"; s = next()) {
                    if (s != "CONTROL") throw std::runtime_error("CONTROL expected, got " + s);
                    DialogItem item{};
                    item.text = text();
                    item.id = std::uint16_t(number());
                    item.className = text();
                    item.style = std::uint32_t(expression());
                    item.x = std::int16_t(number());
                    item.y = std::int16_t(number());
                    item.width = std::int16_t(number());
                    item.height = std::int16_t(number());
                    items.back().push_back(item);
                }
                dialogs.push_back(d);
            }
        } catch (const std::exception& e) {
            return ::testing::AssertionFailure() << e.what() << " at token " << at;
        }
        // The pointers are set at the very end because a list moves its storage as controls are
        // added; an address taken earlier could be stale.
        for (std::size_t i = 0; i < dialogs.size(); ++i) {
            dialogs[i].items = items[i].data();
            dialogs[i].itemCount = int(items[i].size());
        }
        return ::testing::AssertionSuccess();
    }

private:
    std::vector<std::string> tokens;
    // Index of the next token to read, shared by all the helpers in parse.
    std::size_t at = 0;
};

TEST(DialogTemplates, TableAndResourceScriptAgree) {
    ResourceScript script(QUILLOX_SOURCE_DIR "/config/quillox.rc");
    ASSERT_TRUE(script.parse());
    int count = 0;
    while (dialogTemplates[count] != nullptr) ++count;
    // Fatal, because the loop indexes the script's dialogs with the table's count; the table
    // itself ends at a null pointer.
    ASSERT_EQ(script.dialogs.size(), std::size_t(count));
    for (int d = 0; d < count; ++d) {
        const DialogTemplate& table = *dialogTemplates[d];
        const DialogTemplate& rc = script.dialogs[std::size_t(d)];
        SCOPED_TRACE(table.id);
        EXPECT_EQ(rc.id, table.id);
        EXPECT_EQ(rc.language, table.language);
        // Compared with fixed values as well as with the table, here and for the style, so a
        // mistake made alike in both places still shows.
        EXPECT_EQ(rc.language, 0x0409);
        EXPECT_EQ(rc.style, table.style);
        EXPECT_EQ(rc.style, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT);
        EXPECT_EQ((std::array<int, 4>{rc.x, rc.y, rc.width, rc.height}),
                  (std::array<int, 4>{table.x, table.y, table.width, table.height}));
        EXPECT_STREQ(rc.title, table.title);
        EXPECT_EQ(rc.pointSize, table.pointSize);
        EXPECT_STREQ(rc.fontName, table.fontName);
        // Fatal for the same reason: with fewer controls in the script the loop would read past
        // its list.
        ASSERT_EQ(rc.itemCount, table.itemCount);
        for (int i = 0; i < table.itemCount; ++i) {
            const DialogItem& a = rc.items[i];
            const DialogItem& b = table.items[i];
            SCOPED_TRACE(testing::Message() << "control " << i + 1 << " " << b.text);
            EXPECT_EQ(a.id, b.id);
            EXPECT_STREQ(a.className, b.className);
            EXPECT_EQ(a.style, b.style);
            EXPECT_EQ((std::array<int, 4>{a.x, a.y, a.width, a.height}),
                      (std::array<int, 4>{b.x, b.y, b.width, b.height}));
            EXPECT_STREQ(a.text, b.text);
        }
    }
    // Fixes the order and the number of controls, which two sides that had lost the same control
    // would still agree on.
    EXPECT_EQ(dialogTemplates[0]->id, IDD_CONFIG);
    EXPECT_EQ(dialogTemplates[0]->itemCount, 27);
    EXPECT_EQ(dialogTemplates[1]->id, IDD_ABOUT);
    EXPECT_EQ(dialogTemplates[1]->itemCount, 4);
}

}  // namespace
