// Acting as the user of the headless dialog services (POSIX only).
//
// Without a window system a dialog exists only while someone acts as its
// user. DialogBoxParamA builds the dialog's controls from the module's
// template (dialog_template.h), sends WM_INITDIALOG, and then hands the
// dialog to the installed user, on the calling thread, for as long as the
// user needs. A user who leaves without ending the dialog has closed it with
// the close box. With no user installed no dialog can be made, and
// DialogBoxParamA returns -1, as on a system whose dialog cannot be created.
//
// The controls answer as the real ones do for the messages the plug-in uses:
// trackbars keep a range (0..100 at first) and a position clamped into it;
// buttons keep a check state, and BM_CLICK on an automatic radio button
// checks it, clears the other radio buttons of its group and notifies the
// dialog. SendMessageA to the dialog itself returns the procedure's own
// answer; a dialog that has ended receives nothing more.
#pragma once

#include "platform/platform.h"

#include <functional>
#include <vector>

using DialogUser = std::function<void(HWND dialog)>;

// Installs the user for every dialog opened from now on, nested ones
// included; an empty function removes it. Set it before the dialog's thread
// starts.
void setDialogUser(DialogUser user);

int dialogTemplateId(HWND dialog);

// The range and position messages a trackbar received, in order, with their
// redraw flags (wParam).
struct ControlMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
std::vector<ControlMessage> messagesTo(HWND dialog, int id);

HWND dialogOwner(HWND dialog);
bool dialogEnded(HWND dialog);

// What the trackbar does when the user drags it or presses a key over it:
// takes the position (clamped into its range) and notifies the dialog with
// WM_HSCROLL and this scroll code. Returns the procedure's answer.
INT_PTR scrollSlider(HWND dialog, int id, std::int32_t position, int scrollCode = TB_THUMBTRACK);

// The keys and the close box, as the dialog manager turns them into commands.
enum class DialogKey { Enter, Escape, CloseBox };
INT_PTR pressKey(HWND dialog, DialogKey key);
