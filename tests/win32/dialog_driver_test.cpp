// The real configuration dialog of dsp_quillox.dll, used as a person would
// while music plays. The main thread is the player's: it owns a top-level
// window and calls configure. An audio thread processes blocks meanwhile and
// listens. A driver thread finds the dialog by its title and works its
// controls: keys on the trackbars, so that the trackbar itself notifies the
// dialog, and BM_CLICK on the buttons. Needs a display (Xvfb).
#include "config/resource.h"
#include "listener.h"
#include "platform/platform.h"
#include "program_folder.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using GetHeader = PluginHeader*(QX_CALL*)();
using namespace std::chrono_literals;

constexpr int sliderIds[] = {IDC_AMOUNT, IDC_TIME, IDC_LOWPASS, IDC_GAIN};
// The order is that of the saved quality number: Medium stands at index 1, and OK is expected to
// write 1 as RevQuality when it is checked. The arrays from radios() follow the same order.
constexpr int radioIds[] = {IDC_QUALITY_LOW, IDC_QUALITY_MEDIUM, IDC_QUALITY_HIGH};

// Waits for a top-level window of this process with the title, while the
// dialog's thread may still be opening it; null once `gone` turns true or
// after half a minute.
HWND waitForWindow(const char* title, const std::atomic<bool>& gone) {
    // The deadline is taken from the steady clock, so setting the system time can't stretch or cut
    // the wait.
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until && !gone;) {
        // A window can be found by its title before it is shown, so a hidden one counts as not
        // there yet and is looked for again 20 ms later.
        if (HWND found = FindWindowA(nullptr, title); found != nullptr && IsWindowVisible(found)) return found;
        std::this_thread::sleep_for(20ms);
    }
    return nullptr;
}

// Polls every 10 ms for up to 30 seconds and returns false when time runs out, leaving it to the
// caller to report the failure and clean up.
bool waitUntil(const std::function<bool()>& done) {
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// The message is handled on the dialog's own thread while the caller waits, so the answer already
// reflects every key or click sent before it.
LRESULT position(HWND dialog, int id) { return SendMessageA(GetDlgItem(dialog, id), TBM_GETPOS, 0, 0); }

// The expected arrays in the tests rely on this order: amount, time, lowpass, gain, as in {8192,
// 6767, 5000, 13297} for the defaults.
std::array<LRESULT, 4> positions(HWND dialog) {
    return {position(dialog, IDC_AMOUNT), position(dialog, IDC_TIME), position(dialog, IDC_LOWPASS),
            position(dialog, IDC_GAIN)};
}

std::array<bool, 3> radios(HWND dialog) {
    std::array<bool, 3> checked{};
    for (int i = 0; i < 3; ++i)
        checked[i] = SendMessageA(GetDlgItem(dialog, radioIds[i]), BM_GETCHECK, 0, 0) == BST_CHECKED;
    return checked;
}

// A key pressed and released over a trackbar: its own window procedure
// moves the thumb and notifies the dialog, on the dialog's thread; the call
// returns once all of that is done.
bool pressKeyOn(HWND dialog, int id, WPARAM key, int times = 1) {
    HWND bar = GetDlgItem(dialog, id);
    // A missing control is reported as false, so the test fails at the key press rather than at
    // some later position.
    if (bar == nullptr) return false;
    for (int i = 0; i < times; ++i) {
        SendMessageA(bar, WM_KEYDOWN, key, 1);
        // The key-up parameter carries a repeat count of 1 with bits 30 and 31 set, which says
        // that the key was down before and is now being released.
        SendMessageA(bar, WM_KEYUP, key, LPARAM(0xC0000001u));
    }
    return true;
}

// Keeps the screen as a person sees it: the dialog's rectangle, as a BMP.
bool saveScreenshot(HWND window, const std::string& path) {
    RECT r;
    GetWindowRect(window, &r);
    const int width = r.right - r.left, height = r.bottom - r.top;
    // The source is the whole screen, not the window, so the picture also holds whatever covers
    // the dialog at that moment, and the dialog has to be painted before the copy.
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    // GetDIBits below requires that the bitmap is not selected into a device context, so the old
    // object goes back in first.
    SelectObject(memory, old);

    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = width;
    // A positive height asks for rows from the bottom up, the order in which a BMP file stores
    // them, so the pixels can be written as they come.
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    // Rows in a BMP are padded to a multiple of four bytes. A width of 101 needs 303 bytes; adding
    // 3 gives 306, and clearing the low two bits gives 304.
    const DWORD stride = DWORD((width * 3 + 3) & ~3);
    std::vector<unsigned char> pixels(stride * DWORD(height));
    // At 24 bits per pixel there is no colour table, so a bare header may stand in for a
    // BITMAPINFO: nothing is written behind it.
    int lines =
        GetDIBits(memory, bitmap, 0, UINT(height), pixels.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    // Tested only after the bitmap and both contexts are released, so that this early return leaks
    // nothing.
    if (lines != height) return false;

    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    // The pixels follow the two headers directly, as no palette lies between them.
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + DWORD(pixels.size());
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    std::fwrite(&file, sizeof file, 1, out);
    std::fwrite(&info, sizeof info, 1, out);
    std::fwrite(pixels.data(), 1, pixels.size(), out);
    return std::fclose(out) == 0;
}

LRESULT CALLBACK hostWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

// Each test gets a player window, a fresh copy of the DLL in a folder of its own and a module set
// up as a player would do it. session() then runs the dialog on the test's thread and the
// simulated user on another.
class RealDialog : public testing::Test {
protected:
    void SetUp() override {
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES};
        ASSERT_TRUE(InitCommonControlsEx(&controls));  // the player's part: the trackbar class

        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = hostWindowProcedure;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "QuilloxTestPlayer";
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        // The class stays registered for the life of the process, so for the second test this call
        // fails and the window is created from the class that the first one registered.
        RegisterClassA(&windowClass);
        player = CreateWindowExA(0, "QuilloxTestPlayer", "Player", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 400, 300, 300, 200,
                                 nullptr, nullptr, windowClass.hInstance, nullptr);
        ASSERT_NE(player, nullptr);

        folder = programFolder() + "dialog_driver_tests.plugins\\";
        CreateDirectoryA(folder.c_str(), nullptr);
        // Settings left by an earlier test or run would replace the defaults that the tests expect
        // to see.
        DeleteFileA(settingsFile().c_str());
        ASSERT_TRUE(
            CopyFileA((programFolder() + "dsp_quillox.dll").c_str(), (folder + "dsp_quillox.dll").c_str(), FALSE));
        dll = LoadLibraryA((folder + "dsp_quillox.dll").c_str());
        ASSERT_NE(dll, nullptr);
        auto getHeader =
            reinterpret_cast<GetHeader>(reinterpret_cast<void*>(GetProcAddress(dll, "winampDSPGetHeader")));
        ASSERT_NE(getHeader, nullptr);
        // The module belongs to the DLL, so the pointer is good only until TearDown unloads it.
        module = getHeader()->moduleAt(0);
        module->parentWindow = player;
        module->dllInstance = dll;
        module->sampleRate = 44100;
        module->channels = 2;
        module->blockFrames = 576;
        // The fields above are filled in first, so that init and prepare find the window, the
        // instance and the format in place.
        module->init(module);
        module->prepare(module);
    }
    // Also runs when an assertion ended SetUp early, hence the null checks.
    void TearDown() override {
        if (dll != nullptr) FreeLibrary(dll);
        if (player != nullptr) DestroyWindow(player);
    }

    std::string settingsFile() const { return folder + "plugin.ini"; }
    // The fallback lies outside the slider range of 0 to 16384, so a missing key can't pass for a
    // saved value. The API returns it as unsigned, and the cast makes it negative again.
    int saved(const char* key) const {
        return int(GetPrivateProfileIntA("Quillox! Reverb", key, -77777, settingsFile().c_str()));
    }
    bool fileExists() const { return GetFileAttributesA(settingsFile().c_str()) != INVALID_FILE_ATTRIBUTES; }

    // configure on this thread, the user on another; the user's last word
    // ends the dialog. A dialog left open by a failed step is cancelled.
    void session(const std::function<void(HWND)>& user) {
        // Lets the driver give up at once if configure returns without ever showing a dialog;
        // otherwise it would search for the full half minute.
        std::atomic<bool> returned{false};
        std::thread driver([&] {
            HWND dialog = waitForWindow("Quillox! Reverb config", returned);
            EXPECT_NE(dialog, nullptr) << "no configuration dialog appeared";
            if (dialog == nullptr) return;
            user(dialog);
            // Without this, a dialog still open after the user's steps would keep configure from
            // returning and hang the test.
            if (IsWindow(dialog)) PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
        });
        EXPECT_EQ(module->configure(module), 0);
        // Has to be set before the join, since the driver may still be waiting for a window that
        // will not come.
        returned = true;
        driver.join();
    }

    HWND player = nullptr;
    HMODULE dll = nullptr;
    EffectModule* module = nullptr;
    std::string folder;
};

TEST_F(RealDialog, ChangesAreHeardWhilePlayingAndCancelRestores) {
    AudioThread audio(module, 2ms);
    ASSERT_TRUE(audio.heard());
    session([&](HWND dialog) {
        EXPECT_EQ(GetWindow(dialog, GW_OWNER), player);
        EXPECT_EQ(positions(dialog), (std::array<LRESULT, 4>{8192, 6767, 5000, 13297}));
        EXPECT_EQ(radios(dialog), (std::array<bool, 3>{false, false, true}));
        for (int id : sliderIds) {
            EXPECT_EQ(SendMessageA(GetDlgItem(dialog, id), TBM_GETRANGEMIN, 0, 0), 0);
            EXPECT_EQ(SendMessageA(GetDlgItem(dialog, id), TBM_GETRANGEMAX, 0, 0), 16384);
        }
        // A visible window may not have painted its controls yet, and the screenshot takes what is
        // on the screen.
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(saveScreenshot(dialog, programFolder() + "config-dialog.bmp"));

        // Blocks processed while the key is being handled may still sound or already be silent, so
        // either is accepted until the key press has returned. Only then is silence demanded. Each
        // later change of gain follows the same steps.
        audio.expect(Either);
        EXPECT_TRUE(pressKeyOn(dialog, IDC_GAIN, VK_HOME));
        EXPECT_EQ(position(dialog, IDC_GAIN), 0);
        audio.expect(Silence);
        EXPECT_TRUE(audio.heard()) << "gain 0 silences the next blocks";

        audio.expect(Either);
        EXPECT_TRUE(pressKeyOn(dialog, IDC_GAIN, VK_END));
        EXPECT_EQ(position(dialog, IDC_GAIN), 16384);
        audio.expect(Sound);
        EXPECT_TRUE(audio.heard());

        SendMessageA(GetDlgItem(dialog, IDC_QUALITY_LOW), BM_CLICK, 0, 0);
        EXPECT_EQ(radios(dialog), (std::array<bool, 3>{true, false, false}));
        EXPECT_TRUE(pressKeyOn(dialog, IDC_AMOUNT, VK_END));
        EXPECT_TRUE(pressKeyOn(dialog, IDC_TIME, VK_LEFT, 3));
        // An arrow key moves the thumb by one: three presses take the default 6767 to 6764.
        EXPECT_EQ(position(dialog, IDC_TIME), 6764);

        // The about box is owned by the player's window, and Escape closes
        // it alone.
        PostMessageA(GetDlgItem(dialog, IDC_ABOUT), BM_CLICK, 0, 0);
        // Stays false, so only the time limit ends this wait. The click above is posted rather
        // than sent, which leaves this thread free to find and close the box even if the dialog's
        // thread is held up until then.
        std::atomic<bool> never{false};
        HWND about = waitForWindow("Quillox! Effect Library", never);
        EXPECT_NE(about, nullptr) << "no about box appeared";
        if (about != nullptr) {
            EXPECT_EQ(GetWindow(about, GW_OWNER), player);
            // Posted so that the key passes through the box's message loop, where dialog key
            // handling turns Escape into a cancel; a sent key would go straight to the button.
            PostMessageA(GetDlgItem(about, IDOK), WM_KEYDOWN, VK_ESCAPE, 1);
            EXPECT_TRUE(waitUntil([&] { return !IsWindow(about); })) << "Escape did not close the about box";
            if (IsWindow(about)) PostMessageA(about, WM_COMMAND, IDCANCEL, 0);
        }
        EXPECT_TRUE(IsWindowVisible(dialog));
        EXPECT_EQ(position(dialog, IDC_TIME), 6764);

        audio.expect(Either);
        EXPECT_TRUE(pressKeyOn(dialog, IDC_GAIN, VK_HOME));
        audio.expect(Silence);
        EXPECT_TRUE(audio.heard());

        audio.expect(Either);
        SendMessageA(GetDlgItem(dialog, IDC_RESET), BM_CLICK, 0, 0);
        EXPECT_EQ(positions(dialog), (std::array<LRESULT, 4>{8192, 6767, 5000, 13297}));
        // Reset returns the sliders to their defaults but leaves the quality alone, so Low is
        // still checked.
        EXPECT_EQ(radios(dialog), (std::array<bool, 3>{true, false, false}));
        audio.expect(Sound);
        EXPECT_TRUE(audio.heard()) << "Reset brings the default gain back";

        audio.expect(Either);
        EXPECT_TRUE(pressKeyOn(dialog, IDC_GAIN, VK_HOME));
        audio.expect(Silence);
        EXPECT_TRUE(audio.heard());

        audio.expect(Either);
        SendMessageA(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
        audio.expect(Sound);
    });
    EXPECT_TRUE(audio.heard()) << "Cancel brings the sound back";
    EXPECT_FALSE(fileExists()) << "Cancel writes nothing";

    // Opening again shows what Cancel put back.
    session([&](HWND dialog) {
        EXPECT_EQ(positions(dialog), (std::array<LRESULT, 4>{8192, 6767, 5000, 13297}));
        // High is checked again, so Cancel undid the click on Low as well as the slider moves.
        EXPECT_EQ(radios(dialog), (std::array<bool, 3>{false, false, true}));
        SendMessageA(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
    });
    // The thread is stopped before the count is read, so no block can be added afterwards.
    audio.stop();
    EXPECT_EQ(audio.wrongBlocks.load(), 0);
}

TEST_F(RealDialog, OkKeepsTheValuesShown) {
    AudioThread audio(module, 2ms);
    // Written on the driver thread and read here only after session() has joined it, so no lock is
    // needed.
    std::array<LRESULT, 4> shown{};
    session([&](HWND dialog) {
        EXPECT_TRUE(pressKeyOn(dialog, IDC_AMOUNT, VK_END));
        EXPECT_TRUE(pressKeyOn(dialog, IDC_TIME, VK_HOME));
        EXPECT_TRUE(pressKeyOn(dialog, IDC_LOWPASS, VK_NEXT));
        EXPECT_TRUE(pressKeyOn(dialog, IDC_GAIN, VK_LEFT, 2));
        SendMessageA(GetDlgItem(dialog, IDC_QUALITY_MEDIUM), BM_CLICK, 0, 0);
        shown = positions(dialog);
        EXPECT_EQ(radios(dialog), (std::array<bool, 3>{false, true, false}));
        EXPECT_FALSE(fileExists());
        SendMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    });
    EXPECT_EQ(shown[0], 16384);
    EXPECT_EQ(shown[1], 0);
    // Page Down moves by the trackbar's page size, which this test does not fix, so it only
    // demands that the thumb moved. The saved value is compared with the position read.
    EXPECT_NE(shown[2], 5000);
    // Two presses of the left arrow from the default 13297.
    EXPECT_EQ(shown[3], 13295);
    EXPECT_EQ(saved("RevAmount"), shown[0]);
    EXPECT_EQ(saved("RevTime"), shown[1]);
    EXPECT_EQ(saved("RevLowpass"), shown[2]);
    EXPECT_EQ(saved("RevGain"), shown[3]);
    EXPECT_EQ(saved("RevQuality"), 1);
    EXPECT_TRUE(audio.heard());
    audio.stop();
    EXPECT_EQ(audio.wrongBlocks.load(), 0);

    // The next player session starts with what OK kept.
    module->init(module);
    session([&](HWND dialog) {
        EXPECT_EQ(positions(dialog), shown);
        EXPECT_EQ(radios(dialog), (std::array<bool, 3>{false, true, false}));
        SendMessageA(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
    });
}

}  // namespace
