// The records the host reads: a header that hands out modules by index, and
// the one module record with its entry points.
//
// On 32-bit Windows every field is one 32-bit word, in the host's order. On
// other systems the order is kept and pointers and handles are pointer-wide.
#pragma once

#include "platform/platform.h"
#include "reverb/engine.h"

#include <cstddef>
#include <cstdint>

struct EffectModule;

using ModuleLookup = EffectModule*(QX_CALL*)(std::int32_t index);
using ConfigureEntry = std::int32_t(QX_CALL*)(EffectModule* module);
using InitEntry = std::int32_t(QX_CALL*)(EffectModule* module);
using PrepareEntry = std::int32_t(QX_CALL*)(EffectModule* module);
using ProcessEntry = void(QX_CALL*)(EffectModule* module, std::int16_t* samples);
using SpareEntry = void(QX_CALL*)();  // the host may pass anything; cdecl makes that harmless

struct PluginHeader {
    std::int32_t version;     // 16; read by the host only
    const char* description;  // library name
    ModuleLookup moduleAt;
};

struct EffectModule {
    const char* description;   // module name; also the settings section
    HWND parentWindow;         // filled in by the host: owner of our dialogs
    HINSTANCE dllInstance;     // filled in by the host: locates settings and resources
    std::int32_t sampleRate;   // filled in by the host: frames per second
    std::int32_t channels;     // filled in by the host: 1, or two interleaved
    std::int32_t blockFrames;  // filled in by the host: frames per process call
    ConfigureEntry configure;
    InitEntry init;
    PrepareEntry prepare;
    ProcessEntry process;
    SpareEntry spare1;
    SpareEntry spare2;
    SpareEntry spare3;
    std::int32_t reserved;  // never read or written by us
};

#if defined(__i386__) || defined(_M_IX86)
static_assert(sizeof(PluginHeader) == 12);
static_assert(offsetof(PluginHeader, description) == 4 && offsetof(PluginHeader, moduleAt) == 8);
static_assert(sizeof(EffectModule) == 56);
static_assert(offsetof(EffectModule, parentWindow) == 4 && offsetof(EffectModule, dllInstance) == 8);
static_assert(offsetof(EffectModule, sampleRate) == 12 && offsetof(EffectModule, channels) == 16);
static_assert(offsetof(EffectModule, blockFrames) == 20 && offsetof(EffectModule, configure) == 24);
static_assert(offsetof(EffectModule, init) == 28 && offsetof(EffectModule, prepare) == 32);
static_assert(offsetof(EffectModule, process) == 36 && offsetof(EffectModule, spare1) == 40);
static_assert(offsetof(EffectModule, spare3) == 48 && offsetof(EffectModule, reserved) == 52);
#else
static_assert(offsetof(EffectModule, parentWindow) == sizeof(void*));
static_assert(offsetof(EffectModule, configure) % alignof(void*) == 0);
static_assert(offsetof(EffectModule, reserved) == offsetof(EffectModule, spare3) + sizeof(void*));
#endif

inline constexpr std::int32_t PluginHeaderVersion = 16;

// The library's own records and its one engine, constant-initialised:
// nothing runs at load or unload.
extern PluginHeader pluginHeader;
extern EffectModule effectModule;
extern ReverbEngine moduleEngine;

// Entry points, reached by the host through the records.
EffectModule* QX_CALL moduleAt(std::int32_t index);
std::int32_t QX_CALL configure(EffectModule* module);
std::int32_t QX_CALL init(EffectModule* module);
std::int32_t QX_CALL prepare(EffectModule* module);
void QX_CALL process(EffectModule* module, std::int16_t* samples);
void QX_CALL spare1();
void QX_CALL spare2();
void QX_CALL spare3();

extern "C" QX_EXPORT PluginHeader* QX_CALL winampDSPGetHeader();
