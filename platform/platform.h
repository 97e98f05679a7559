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

#else

#include <cstdint>

using BOOL = int;
using UINT = unsigned int;
using DWORD = std::uint32_t;
using INT_PTR = std::intptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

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
