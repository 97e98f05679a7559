#include "plugin/module.h"

#include "config/dialog.h"
#include "config/resource.h"
#include "config/settings.h"

namespace {

AudioFormat formatOf(const EffectModule& module) { return {module.sampleRate, module.channels, module.blockFrames}; }

// What the modal dialog call returns when no dialog could be made.
constexpr std::int32_t DialogFailed = -1;

}  // namespace

constinit ReverbEngine moduleEngine;

constinit PluginHeader pluginHeader = {
    /* version     */ PluginHeaderVersion,
    /* description */ "Quillox! Effect Library v1.0",
    /* moduleAt    */ moduleAt,
};

constinit EffectModule effectModule = {
    /* description  */ "Quillox! Reverb",
    /* parentWindow */ nullptr,
    /* dllInstance  */ nullptr,
    /* sampleRate   */ 0,
    /* channels     */ 0,
    /* blockFrames  */ 0,
    /* configure    */ configure,
    /* init         */ init,
    /* prepare      */ prepare,
    /* process      */ process,
    /* spare1       */ spare1,
    /* spare2       */ spare2,
    /* spare3       */ spare3,
    /* reserved     */ 0,
};

extern "C" PluginHeader* QX_CALL winampDSPGetHeader() { return &pluginHeader; }

EffectModule* QX_CALL moduleAt(std::int32_t index) { return index == 0 ? &effectModule : nullptr; }

// Host thread, any state from bound on. Runs the configuration dialog.
// Stays inside while the dialog is open; process may run meanwhile. The
// dialog works on our own record whatever record came in: its about box
// and its OK read the handles and the name from there, at every use.
std::int32_t QX_CALL configure(EffectModule* module) {
    if (module == nullptr) return DialogFailed;
    DialogContext context{&moduleEngine.parameters, &effectModule.parentWindow, &effectModule.dllInstance,
                          &effectModule.description};
    return static_cast<std::int32_t>(DialogBoxParamA(module->dllInstance, MAKEINTRESOURCEA(IDD_CONFIG),
                                                     module->parentWindow, ConfigDialog,
                                                     reinterpret_cast<LPARAM>(&context)));
}

// Host thread, after the handles are filled in. Loads the settings file.
std::int32_t QX_CALL init(EffectModule* module) {
    if (module != nullptr) loadSettings(moduleEngine.parameters, {module->dllInstance, module->description});
    return 0;
}

// Audio path, never while process runs. Only our own record is prepared:
// the address decides, not the contents.
std::int32_t QX_CALL prepare(EffectModule* module) {
    if (module == &effectModule) moduleEngine.prepare(formatOf(*module));
    return 0;
}

// Audio path, once per block; the format is read from the record each time.
void QX_CALL process(EffectModule* module, std::int16_t* samples) {
    if (module != nullptr) moduleEngine.process(formatOf(*module), samples);
}

void QX_CALL spare1() {}
void QX_CALL spare2() {}
void QX_CALL spare3() {}
