// Dialog services of the shipped module on POSIX: there is no window system
// to show a dialog in, so none can be made, as on a system whose dialog
// cannot be created. Nothing here keeps state.
#include "platform/platform.h"

INT_PTR DialogBoxParamA(HINSTANCE, LPCSTR, HWND, DLGPROC, LPARAM) { return -1; }
BOOL EndDialog(HWND, INT_PTR) { return FALSE; }
HWND GetDlgItem(HWND, int) { return nullptr; }
LRESULT SendMessageA(HWND, UINT, WPARAM, LPARAM) { return 0; }
LONG_PTR SetWindowLongPtrA(HWND, int, LONG_PTR) { return 0; }
LONG_PTR GetWindowLongPtrA(HWND, int) { return 0; }
