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
