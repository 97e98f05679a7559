#include "config/dialog.h"

#include "config/resource.h"

namespace {

struct Slider {
    int id;
    Parameter parameter;
};

// In the order they are initialised, matched and reset.
constexpr Slider sliders[] = {
    {IDC_AMOUNT, Parameter::Amount},
    {IDC_TIME, Parameter::Time},
    {IDC_LOWPASS, Parameter::Lowpass},
    {IDC_GAIN, Parameter::Gain},
};

LRESULT send(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    return SendMessageA(GetDlgItem(dialog, id), message, wParam, lParam);
}

DialogContext* contextOf(HWND dialog) { return reinterpret_cast<DialogContext*>(GetWindowLongPtrA(dialog, DWLP_USER)); }

// The range is set without a redraw (the positions follow at once), the
// positions with one; the minimum first, as the controls start at 0..100.
void open(HWND dialog, DialogContext& context) {
    SetWindowLongPtrA(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(&context));
    const SharedParameters& parameters = *context.parameters;
    for (const Slider& s : sliders) {
        send(dialog, s.id, TBM_SETRANGEMIN, FALSE, infoOf(s.parameter).minimum);
        send(dialog, s.id, TBM_SETRANGEMAX, FALSE, infoOf(s.parameter).maximum);
    }
    for (const Slider& s : sliders) send(dialog, s.id, TBM_SETPOS, TRUE, parameters.get(s.parameter));

    const std::int32_t quality = parameters.get(Parameter::Quality);
    if (quality >= QualityLow && quality <= QualityHigh)
        send(dialog, IDC_QUALITY_LOW + quality, BM_SETCHECK, BST_CHECKED, 0);
    context.opening = parameters.values();
}

// Every notification, each step of a drag included, is heard at once: the
// scroll code is not looked at.
void sliderMoved(HWND dialog, DialogContext& context, HWND control) {
    for (const Slider& s : sliders) {
        if (GetDlgItem(dialog, s.id) != control) continue;
        context.parameters->set(s.parameter, static_cast<std::int32_t>(SendMessageA(control, TBM_GETPOS, 0, 0)));
        return;
    }
}

// The four slider defaults; quality, the radio buttons and the opening
// values stay as they are.
void reset(HWND dialog, SharedParameters& parameters) {
    for (const Slider& s : sliders) parameters.assign(s.parameter, infoOf(s.parameter).defaultValue);
    parameters.markAll();
    for (const Slider& s : sliders) send(dialog, s.id, TBM_SETPOS, TRUE, infoOf(s.parameter).defaultValue);
}

// Owned by the host's window, not by this dialog, as the player expects of
// its plug-ins' boxes.
void showAbout(const DialogContext& context) {
    DialogBoxParamA(*context.instance, MAKEINTRESOURCEA(IDD_ABOUT), *context.owner, AboutDialog, 0);
}

INT_PTR command(HWND dialog, DialogContext& context, int id, int code) {
    switch (id) {
        case IDOK:
            saveSettings(*context.parameters, {*context.instance, *context.section});
            EndDialog(dialog, 0);
            return TRUE;
        case IDCANCEL:
            context.parameters->setAll(context.opening);
            EndDialog(dialog, 0);
            return TRUE;
        case IDC_ABOUT: showAbout(context); return TRUE;
        case IDC_RESET: reset(dialog, *context.parameters); return TRUE;
        case IDC_QUALITY_LOW:
        case IDC_QUALITY_MEDIUM:
        case IDC_QUALITY_HIGH:
            // No bit: the audio path reads the quality afresh for every block.
            if (code == BN_CLICKED) context.parameters->set(Parameter::Quality, id - IDC_QUALITY_LOW);
            return FALSE;
        default: return FALSE;
    }
}

}  // namespace

INT_PTR CALLBACK ConfigDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* context = reinterpret_cast<DialogContext*>(lParam);
        if (context == nullptr) {
            EndDialog(dialog, 0);  // nothing to configure
            return TRUE;
        }
        open(dialog, *context);
        return TRUE;
    }
    DialogContext* context = contextOf(dialog);
    if (context == nullptr) return FALSE;
    switch (message) {
        case WM_HSCROLL: sliderMoved(dialog, *context, reinterpret_cast<HWND>(lParam)); return TRUE;
        case WM_COMMAND: return command(dialog, *context, LOWORD(wParam), HIWORD(wParam));
        default: return FALSE;
    }
}

INT_PTR CALLBACK AboutDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(dialog, 0);
        return TRUE;
    }
    return FALSE;
}
