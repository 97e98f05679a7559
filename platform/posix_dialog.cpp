// Headless dialog services: see posix_dialog.h.
#include "platform/dialog_template.h"
#include "platform/platform.h"
#include "platform/posix_dialog.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

// One type stands for dialogs and controls alike, told apart by whether `dialog` is null. The
// handles given out are the addresses of these objects, so controls are held by unique_ptr: their
// addresses stay put while the vector grows.
struct QxWindow {
    QxWindow* dialog = nullptr;  // a control's dialog; null for a dialog
    const DialogItem* item = nullptr;
    // Dialogs only.
    const DialogTemplate* dialogTemplate = nullptr;
    HWND owner = nullptr;
    DLGPROC procedure = nullptr;
    bool ended = false;
    INT_PTR result = -1;
    std::vector<std::unique_ptr<QxWindow>> controls;
    LONG_PTR user = 0;  // DWLP_USER
    // Controls only.
    std::int32_t rangeMin = 0, rangeMax = 100, position = 0;  // trackbar
    std::vector<ControlMessage> received;                     // trackbar: what set it, in order
    WPARAM check = BST_UNCHECKED;                             // button
};

namespace {

DialogUser dialogUser;

// Handles are checked before use, as a window system would: a stale or
// foreign handle reaches nothing.
std::mutex liveLock;
std::set<const QxWindow*> live;

// Compares the pointer without dereferencing it, so a handle to a destroyed window can be asked
// about. The lock covers the lookup alone and is released before a dialog procedure runs, which
// lets procedures call back into these services.
bool isLive(const QxWindow* window) {
    std::lock_guard<std::mutex> hold(liveLock);
    return window != nullptr && live.count(window) != 0;
}

void track(const QxWindow* window, bool alive) {
    std::lock_guard<std::mutex> hold(liveLock);
    if (alive)
        live.insert(window);
    else
        live.erase(window);
}

// The liveness test must come first, as it guards the read of window->dialog.
bool isDialog(const QxWindow* window) { return isLive(window) && window->dialog == nullptr; }
bool isClass(const QxWindow* control, const char* name) {
    return control->item != nullptr && std::strcmp(control->item->className, name) == 0;
}
// The button type sits in the low four bits of the style: 0x50010009 gives 9, BS_AUTORADIOBUTTON.
std::uint32_t buttonKind(const QxWindow* control) { return control->item->style & 0xF; }

// Finds templates by integer id only; a name that is a real string pointer yields null.
const DialogTemplate* findTemplate(LPCSTR name) {
    if (!IS_INTRESOURCE(name)) return nullptr;
    const auto id = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(name));
    for (const DialogTemplate* const* t = dialogTemplates; *t != nullptr; ++t)
        if ((*t)->id == id) return *t;
    return nullptr;
}

// The procedure is called from here alone, so this check is what keeps messages from a dialog that
// has ended.
INT_PTR deliver(QxWindow* dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!isDialog(dialog) || dialog->ended) return 0;
    return dialog->procedure(dialog, message, wParam, lParam);
}

// A command is delivered even when no control has the id, as with IDCANCEL in a dialog without a
// Cancel button; lParam is then null.
INT_PTR notifyCommand(QxWindow* dialog, int id, int code) {
    return deliver(dialog, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// Automatic radio buttons of one group: from the control carrying WS_GROUP
// (or the first control) up to the next one carrying it.
void checkInGroup(QxWindow* chosen) {
    // With WS_GROUP on controls 1 and 4 and control 2 chosen, first walks back to 1 and last stops
    // at 4, so 1 to 3 are cleared. The search for last starts after the chosen control, so that
    // its own WS_GROUP does not end the group at once.
    auto& controls = chosen->dialog->controls;
    auto at = std::find_if(controls.begin(), controls.end(), [&](auto& c) { return c.get() == chosen; });
    auto first = at;
    while (first != controls.begin() && !((*first)->item->style & WS_GROUP)) --first;
    auto last = at + 1;
    while (last != controls.end() && !((*last)->item->style & WS_GROUP)) ++last;
    for (auto c = first; c != last; ++c)
        if (isClass(c->get(), "BUTTON") && buttonKind(c->get()) == BS_AUTORADIOBUTTON) (*c)->check = BST_UNCHECKED;
    chosen->check = BST_CHECKED;
}

LRESULT trackbarMessage(QxWindow* bar, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto value = static_cast<std::int32_t>(lParam);
    // Recorded before clamping, so messagesTo shows the values as sent, not as the trackbar took
    // them.
    if (message == TBM_SETPOS || message == TBM_SETRANGEMIN || message == TBM_SETRANGEMAX)
        bar->received.push_back({message, wParam, lParam});
    switch (message) {
        case TBM_GETPOS: return bar->position;
        case TBM_GETRANGEMIN: return bar->rangeMin;
        case TBM_GETRANGEMAX: return bar->rangeMax;
        case TBM_SETPOS:
            // std::clamp needs its low bound not above its high one, yet the range arrives in two
            // messages. With the minimum already 200 and the maximum still 100, the upper bound
            // becomes 200 and the position is 200.
            bar->position = std::clamp(value, bar->rangeMin, std::max(bar->rangeMin, bar->rangeMax));
            return 0;
        case TBM_SETRANGEMIN:
            bar->rangeMin = value;
            bar->position = std::max(bar->position, value);
            return 0;
        case TBM_SETRANGEMAX:
            bar->rangeMax = value;
            bar->position = std::min(bar->position, value);
            return 0;
        default: return 0;
    }
}

LRESULT buttonMessage(QxWindow* button, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case BM_GETCHECK: return static_cast<LRESULT>(button->check);
        // Sets this button alone: unlike BM_CLICK it neither clears the rest of the group nor
        // notifies the dialog.
        case BM_SETCHECK: button->check = wParam; return 0;
        case BM_CLICK:
            // The check moves before the notification, so the procedure already reads the new
            // state when it handles BN_CLICKED.
            if (buttonKind(button) == BS_AUTORADIOBUTTON) checkInGroup(button);
            notifyCommand(button->dialog, button->item->id, BN_CLICKED);
            return 0;
        default: return 0;
    }
}

}  // namespace

// The dialog lives in this call's stack frame, and its handle and those of its controls are good
// only until the call returns. EndDialog merely marks it ended; control comes back here once the
// procedure and the user have returned.
INT_PTR DialogBoxParamA(HINSTANCE, LPCSTR name, HWND owner, DLGPROC procedure, LPARAM init) {
    const DialogTemplate* t = findTemplate(name);
    // A copy, so that a call to setDialogUser while the dialog is open does not destroy the
    // function being run.
    DialogUser user = dialogUser;
    if (!user || t == nullptr || procedure == nullptr) return -1;

    QxWindow dialog;
    dialog.dialogTemplate = t;
    dialog.owner = owner;
    dialog.procedure = procedure;
    for (int i = 0; i < t->itemCount; ++i) {
        auto control = std::make_unique<QxWindow>();
        control->dialog = &dialog;
        control->item = &t->items[i];
        dialog.controls.push_back(std::move(control));
    }
    // Must precede WM_INITDIALOG: deliver, GetDlgItem and SendMessageA ignore windows that are not
    // registered.
    track(&dialog, true);
    for (auto& c : dialog.controls) track(c.get(), true);

    HWND focus = nullptr;
    // The first control in tab order with WS_TABSTOP, or null if none has it.
    for (auto& c : dialog.controls)
        if (focus == nullptr && (c->item->style & WS_TABSTOP)) focus = c.get();
    deliver(&dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(focus), init);
    // The procedure may end the dialog while handling WM_INITDIALOG; the user then never gets to
    // see it.
    if (!dialog.ended) user(&dialog);
    // The close box only sends IDCANCEL. If the procedure does not answer it with EndDialog, the
    // call returns -1.
    if (!dialog.ended) pressKey(&dialog, DialogKey::CloseBox);

    // Handles are withdrawn before the objects go, so one kept by the caller is found dead instead
    // of being followed.
    for (auto& c : dialog.controls) track(c.get(), false);
    track(&dialog, false);
    return dialog.ended ? dialog.result : -1;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
    // The first call decides the result; a later one returns FALSE and changes nothing.
    if (!isDialog(dialog) || dialog->ended) return FALSE;
    dialog->ended = true;
    dialog->result = result;
    return TRUE;
}

// Ids are compared as 16 bits, so -1 finds the first control whose id is 65535. Among duplicates
// the earliest in tab order is returned.
HWND GetDlgItem(HWND dialog, int id) {
    if (!isDialog(dialog)) return nullptr;
    for (auto& c : dialog->controls)
        if (c->item->id == static_cast<std::uint16_t>(id)) return c.get();
    return nullptr;
}

// Routes by kind of window: a dialog's message goes to its procedure, trackbars and buttons answer
// for themselves, and other classes return 0.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!isLive(window)) return 0;
    if (window->dialog == nullptr) return deliver(window, message, wParam, lParam);
    if (isClass(window, "msctls_trackbar32")) return trackbarMessage(window, message, wParam, lParam);
    if (isClass(window, "BUTTON")) return buttonMessage(window, message, wParam, lParam);
    return 0;
}

LONG_PTR SetWindowLongPtrA(HWND dialog, int index, LONG_PTR value) {
    if (!isDialog(dialog) || index != DWLP_USER) return 0;
    LONG_PTR before = dialog->user;
    dialog->user = value;
    return before;
}

LONG_PTR GetWindowLongPtrA(HWND dialog, int index) { return isDialog(dialog) && index == DWLP_USER ? dialog->user : 0; }

void setDialogUser(DialogUser user) { dialogUser = std::move(user); }

// Returns a copy, which stays usable after the dialog is gone; an unknown id gives an empty list.
std::vector<ControlMessage> messagesTo(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    return control != nullptr ? control->received : std::vector<ControlMessage>{};
}

int dialogTemplateId(HWND dialog) { return isDialog(dialog) ? dialog->dialogTemplate->id : 0; }
HWND dialogOwner(HWND dialog) { return isDialog(dialog) ? dialog->owner : nullptr; }
// A handle that is no longer live counts as ended, so this stays true after DialogBoxParamA has
// returned.
bool dialogEnded(HWND dialog) { return !isDialog(dialog) || dialog->ended; }

INT_PTR scrollSlider(HWND dialog, int id, std::int32_t position, int scrollCode) {
    HWND bar = GetDlgItem(dialog, id);
    if (bar == nullptr || !isClass(bar, "msctls_trackbar32")) return 0;
    // Going through SendMessageA clamps the position and also adds an entry to what messagesTo
    // reports.
    SendMessageA(bar, TBM_SETPOS, TRUE, position);
    // The high word of wParam holds just 16 bits of the position. In a range of 0 to 100, a drag
    // to 300 reports 100, and with TB_THUMBTRACK wParam is 0x00640005; a position of -5 would
    // appear as 65531.
    const auto at = static_cast<std::uint16_t>(bar->position);
    return deliver(dialog, WM_HSCROLL, MAKEWPARAM(scrollCode, at), reinterpret_cast<LPARAM>(bar));
}

INT_PTR pressKey(HWND dialog, DialogKey key) {
    if (!isDialog(dialog)) return 0;
    if (key != DialogKey::Enter) return notifyCommand(dialog, IDCANCEL, BN_CLICKED);
    // Enter stands for the button styled BS_DEFPUSHBUTTON, the last one if there are several, and
    // for IDOK when there is none.
    int defaultId = IDOK;
    for (auto& c : dialog->controls)
        if (isClass(c.get(), "BUTTON") && buttonKind(c.get()) == BS_DEFPUSHBUTTON) defaultId = c->item->id;
    return notifyCommand(dialog, defaultId, BN_CLICKED);
}
