#include "config/dialog.h"

#include "config/resource.h"
#include "config/settings.h"
#include "plugin/module.h"
#include "reverb/parameters.h"

namespace {

struct Slider {
    int id;
    std::atomic<std::int32_t>* parameter;
    std::uint32_t bit;
    std::int32_t defaultValue;
};

// In the order they are initialised, matched and reset.
const Slider sliders[] = {
    {IDC_AMOUNT, &reverbSettings.amount, DirtyAmount, DefaultAmount},
    {IDC_TIME, &reverbSettings.time, DirtyTime, DefaultTime},
    {IDC_LOWPASS, &reverbSettings.lowpass, DirtyLowpass, DefaultLowpass},
    {IDC_GAIN, &reverbSettings.gain, DirtyGain, DefaultGain},
};

constexpr LPARAM SliderMax = 16384;  // the parameters' fixed-point 1.0

// Dialog thread only: the values found at opening, for Cancel, and the
// record that owns the dialog. Both outlive the dialog; the next opening
// overwrites them.
struct OpeningValues {
    std::int32_t amount, time, lowpass, gain, quality;
} savedSettings;
const EffectModule* dialogModule = nullptr;

LRESULT send(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    return SendMessageA(GetDlgItem(dialog, id), message, wParam, lParam);
}

constexpr auto Relaxed = std::memory_order_relaxed;

void open(HWND dialog, const EffectModule* module) {
    dialogModule = module;
    for (const Slider& s : sliders) {
        send(dialog, s.id, TBM_SETRANGEMIN, FALSE, 0);
        send(dialog, s.id, TBM_SETRANGEMAX, FALSE, SliderMax);
    }
    for (const Slider& s : sliders) send(dialog, s.id, TBM_SETPOS, TRUE, s.parameter->load(Relaxed));

    std::int32_t quality = reverbSettings.quality.load(Relaxed);
    if (quality >= QualityLow && quality <= QualityHigh)
        send(dialog, IDC_QUALITY_LOW + quality, BM_SETCHECK, BST_CHECKED, 0);

    savedSettings = {reverbSettings.amount.load(Relaxed), reverbSettings.time.load(Relaxed),
                     reverbSettings.lowpass.load(Relaxed), reverbSettings.gain.load(Relaxed), quality};
}

// Every notification, each step of a drag included, is heard at once: the
// scroll code is not looked at.
void sliderMoved(HWND dialog, HWND control) {
    for (const Slider& s : sliders) {
        if (GetDlgItem(dialog, s.id) != control) continue;
        s.parameter->store(static_cast<std::int32_t>(SendMessageA(control, TBM_GETPOS, 0, 0)), Relaxed);
        dirtySet.fetch_or(s.bit, std::memory_order_release);
        return;
    }
}

void restoreOpeningValues() {
    reverbSettings.amount.store(savedSettings.amount, Relaxed);
    reverbSettings.time.store(savedSettings.time, Relaxed);
    reverbSettings.lowpass.store(savedSettings.lowpass, Relaxed);
    reverbSettings.gain.store(savedSettings.gain, Relaxed);
    reverbSettings.quality.store(savedSettings.quality, Relaxed);
    dirtySet.store(DirtyAll, std::memory_order_release);
}

// The four slider defaults; quality, the radio buttons and the opening
// values stay as they are.
void reset(HWND dialog) {
    for (const Slider& s : sliders) s.parameter->store(s.defaultValue, Relaxed);
    dirtySet.store(DirtyAll, std::memory_order_release);
    for (const Slider& s : sliders) send(dialog, s.id, TBM_SETPOS, TRUE, s.defaultValue);
}

// Owned by the host's window, not by this dialog, as the player expects of
// its plug-ins' boxes.
void showAbout() {
    if (dialogModule == nullptr) return;
    DialogBoxParamA(dialogModule->dllInstance, MAKEINTRESOURCEA(IDD_ABOUT), dialogModule->parentWindow, AboutDialog, 0);
}

INT_PTR command(HWND dialog, int id, int code) {
    switch (id) {
    case IDOK:
        if (dialogModule != nullptr) saveSettings(*dialogModule);
        EndDialog(dialog, 0);
        return TRUE;
    case IDCANCEL:
        restoreOpeningValues();
        EndDialog(dialog, 0);
        return TRUE;
    case IDC_ABOUT:
        showAbout();
        return TRUE;
    case IDC_RESET:
        reset(dialog);
        return TRUE;
    case IDC_QUALITY_LOW:
    case IDC_QUALITY_MEDIUM:
    case IDC_QUALITY_HIGH:
        // No bit: the audio path reads the quality afresh for every block.
        if (code == BN_CLICKED) reverbSettings.quality.store(id - IDC_QUALITY_LOW, Relaxed);
        return FALSE;
    default:
        return FALSE;
    }
}

}  // namespace

INT_PTR CALLBACK ConfigDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        open(dialog, reinterpret_cast<const EffectModule*>(lParam));
        return TRUE;
    case WM_HSCROLL:
        sliderMoved(dialog, reinterpret_cast<HWND>(lParam));
        return TRUE;
    case WM_COMMAND:
        return command(dialog, LOWORD(wParam), HIWORD(wParam));
    default:
        return FALSE;
    }
}

INT_PTR CALLBACK AboutDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(dialog, 0);
        return TRUE;
    }
    return FALSE;
}
