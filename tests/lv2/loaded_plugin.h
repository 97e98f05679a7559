// Either library loaded as a host loads it (dlopen, the descriptor by
// index), and one instance of one of its plug-ins behind the calls every
// host makes. Port order, the same in both formats: the audio inputs, the
// audio outputs, then the six controls.
#pragma once

#include "signals.h"

#include <dlfcn.h>
#include <ladspa.h>
#include <lv2/core/lv2.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

enum Control { Amount, Time, Lowpass, Gain, Quality, Dry, ControlCount };

enum class Format { Lv2, Ladspa };

struct Kind {
    Format format;
    int channels;  // 2: the stereo plug-in (index 0), 1: the mono one (index 1)
    const char* name;
};
inline constexpr Kind allKinds[] = {
    {Format::Lv2, 2, "LV2 stereo"},
    {Format::Lv2, 1, "LV2 mono"},
    {Format::Ladspa, 2, "LADSPA stereo"},
    {Format::Ladspa, 1, "LADSPA mono"},
};

// The library stays loaded for the program's life, as in a host.
inline void* openLibrary(const char* path) {
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    return library;
}
inline const LV2_Descriptor* lv2Descriptor(std::uint32_t index) {
    static void* library = openLibrary(QUILLOX_LV2_MODULE);
    auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"));
    return entry == nullptr ? nullptr : entry(index);
}
inline const LADSPA_Descriptor* ladspaDescriptor(unsigned long index) {
    static void* library = openLibrary(QUILLOX_LADSPA_MODULE);
    auto entry = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(library, "ladspa_descriptor"));
    return entry == nullptr ? nullptr : entry(index);
}

class LoadedPlugin {
public:
    // `features` for LV2 only; the sample rate in frames per second.
    explicit LoadedPlugin(Kind kind, const LV2_Feature* const* features = nullptr, double rate = 44100.0)
        : kind_(kind) {
        static const LV2_Feature* const none[] = {nullptr};
        const std::uint32_t index = kind.channels == 2 ? 0 : 1;
        if (kind.format == Format::Lv2) {
            lv2_ = lv2Descriptor(index);
            handle_ = lv2_->instantiate(lv2_, rate, "", features != nullptr ? features : none);
        } else {
            ladspa_ = ladspaDescriptor(index);
            handle_ = ladspa_->instantiate(ladspa_, static_cast<unsigned long>(rate));
        }
        if (handle_ == nullptr) throw std::runtime_error("instantiate failed");
    }
    ~LoadedPlugin() {
        deactivate();
        if (kind_.format == Format::Lv2) {
            lv2_->cleanup(handle_);
        } else {
            ladspa_->cleanup(handle_);
        }
    }
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    int channels() const { return kind_.channels; }
    void* handle() const { return handle_; }

    void connect(std::uint32_t port, float* data) {
        if (kind_.format == Format::Lv2)
            lv2_->connect_port(handle_, port, data);
        else
            ladspa_->connect_port(handle_, port, data);
    }
    void connectControl(int control, float* value) { connect(std::uint32_t(2 * channels() + control), value); }
    // Audio in and out of plane c.
    void connectAudio(int c, float* input, float* output) {
        connect(std::uint32_t(c), input);
        connect(std::uint32_t(channels() + c), output);
    }
    void activate() {
        if (kind_.format == Format::Lv2)
            lv2_->activate(handle_);
        else
            ladspa_->activate(handle_);
        active_ = true;
    }
    void deactivate() {
        if (active_ && kind_.format == Format::Lv2) lv2_->deactivate(handle_);
        active_ = false;
    }
    void run(std::uint32_t frames) {
        if (kind_.format == Format::Lv2)
            lv2_->run(handle_, frames);
        else
            ladspa_->run(handle_, frames);
    }

private:
    Kind kind_;
    const LV2_Descriptor* lv2_ = nullptr;
    const LADSPA_Descriptor* ladspa_ = nullptr;
    void* handle_ = nullptr;
    bool active_ = false;
};
