// The one place that knows which system we are built for.
//
// On Windows this pulls in the real Win32 declarations. Elsewhere it declares
// our own stand-ins for the few Win32 types and calls the plug-in uses, with
// the meanings the plug-in relies on; their POSIX bodies live beside this
// header. Nothing else in the tree includes an OS header.
#pragma once

#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <commctrl.h>  // trackbar messages; the host registers the class

#else

#include <cstdint>

using BOOL = int;
using UINT = unsigned int;
using DWORD = std::uint32_t;
using INT_PTR = std::intptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LONG_PTR = std::intptr_t;

// Opaque handles: distinct pointer types, as the plug-in only stores and
// passes them on.
using HWND = struct QxWindow*;
using HINSTANCE = struct QxInstance*;
using HMODULE = HINSTANCE;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#ifndef MAX_PATH
#define MAX_PATH 260
#endif

// Full file name of a loaded module: the handle dlopen returned for a shared
// library, or null for the running program. Returns the length copied; when
// the name does not fit, size - 1 characters and a NUL and returns size; 0
// and an empty text when the handle names nothing loaded in this process.
DWORD GetModuleFileNameA(HMODULE module, char* fileName, DWORD size);

// INI files as the plug-in uses them: one key of one section read as an
// integer, or written as text. Any thread; no state is kept between calls, so
// every call reads the file afresh. Section and key names match regardless of
// ASCII letter case. The writer changes only the key's own line, adds a
// missing key at the end of its section and a missing section at the end of
// the file, keeps every other byte, and replaces the file by renaming a
// complete copy over it: readers and a crash see the old file or the new one.
// It returns FALSE, leaving the file as it was, when it cannot; null or
// multi-line arguments are refused (deleting keys or sections is not offered).
UINT GetPrivateProfileIntA(const char* section, const char* key, int defaultValue, const char* fileName);
BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value, const char* fileName);

// Formats into at most 1024 bytes, NUL included, like the Win32 call, for
// the conversions both share (%d, %u, %x, %s, %c); returns the length written.
int wsprintfA(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Dialog services, with the Win32 values and meanings the dialog procedures
// rely on. The shipped module has no window system to show a dialog in
// (posix_no_dialog.cpp: no dialog can be made); the tests link headless
// services instead (platform/posix_dialog.h), where a dialog exists only
// while a test acts as its user.
using LPCSTR = const char*;
#define CALLBACK
using DLGPROC = INT_PTR (*)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

#define MAKEINTRESOURCEA(id) (reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(static_cast<std::uint16_t>(id))))
#define IS_INTRESOURCE(name) ((reinterpret_cast<std::uintptr_t>(name) >> 16) == 0)
#define LOWORD(v) (static_cast<std::uint16_t>(static_cast<std::uintptr_t>(v) & 0xFFFF))
#define HIWORD(v) (static_cast<std::uint16_t>((static_cast<std::uintptr_t>(v) >> 16) & 0xFFFF))
#define MAKEWPARAM(low, high)                                                                   \
    (static_cast<WPARAM>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16) | \
                         static_cast<std::uint16_t>(low)))

#define IDOK 1
#define IDCANCEL 2

#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_HSCROLL 0x0114
#define WM_USER 0x0400
#define TBM_GETPOS (WM_USER)
#define TBM_GETRANGEMIN (WM_USER + 1)
#define TBM_GETRANGEMAX (WM_USER + 2)
#define TBM_SETPOS (WM_USER + 5)
#define TBM_SETRANGEMIN (WM_USER + 7)
#define TBM_SETRANGEMAX (WM_USER + 8)
#define TB_THUMBPOSITION 4
#define TB_THUMBTRACK 5
#define TB_ENDTRACK 8
#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BM_CLICK 0x00F5
#define BST_UNCHECKED 0
#define BST_CHECKED 1
#define BN_CLICKED 0

// Window and control styles of the dialog templates.
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_VISIBLE 0x10000000u
#define WS_CAPTION 0x00C00000u
#define WS_SYSMENU 0x00080000u
#define WS_GROUP 0x00020000u
#define WS_TABSTOP 0x00010000u
#define DS_SETFONT 0x40u
#define DS_MODALFRAME 0x80u
#define BS_PUSHBUTTON 0x0u
#define BS_DEFPUSHBUTTON 0x1u
#define BS_GROUPBOX 0x7u
#define BS_AUTORADIOBUTTON 0x9u
#define SS_LEFT 0x0u
#define SS_RIGHT 0x2u
#define TBS_HORZ 0x0u
#define TBS_AUTOTICKS 0x1u
#define TBS_BOTTOM 0x0u
#define TBS_NOTICKS 0x10u

// Runs a dialog from the module's template `name` modally on the calling
// thread; returns the value given to EndDialog, or -1 when no dialog can be
// made. The owner is recorded; `init` reaches the procedure as the lParam of
// WM_INITDIALOG.
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC procedure, LPARAM init);
// Ends the modal dialog once the message being handled returns.
BOOL EndDialog(HWND dialog, INT_PTR result);
// The dialog's control with this id, or null.
HWND GetDlgItem(HWND dialog, int id);
// The dialog's one word for its procedure's own use (index DWLP_USER): 0
// until set; setting returns the word before.
#define DWLP_USER 8
LONG_PTR SetWindowLongPtrA(HWND dialog, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtrA(HWND dialog, int index);
// Delivers a message to a control or dialog at once and returns its answer;
// 0 for a handle that names no window.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

#endif

// Calling convention of every function the host calls or the plug-in hands
// out. The host's ABI is cdecl: the caller pops the arguments, which is why
// the spare entry points may be called with any arguments at all.
#if defined(_WIN32) && defined(__i386__)
#define QX_CALL __cdecl
#else
#define QX_CALL
#endif

// Marks the one symbol the plug-in exports; everything else is hidden.
#if defined(_WIN32)
#define QX_EXPORT __declspec(dllexport)
#else
#define QX_EXPORT __attribute__((visibility("default")))
#endif

// The directory separator of the platform's file names.
#if defined(_WIN32)
inline constexpr char PathSeparator = '\\';
#else
inline constexpr char PathSeparator = '/';
#endif
