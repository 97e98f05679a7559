// A minimal CLAP host for the tests: quillox.clap loaded as a host loads it
// (the library, clap_entry, the factory), one plug-in instance behind the
// calls every host makes, parameter events in a sorted list and the state
// through memory streams.
#pragma once

#include <clap/entry.h>
#include <clap/events.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/host.h>
#include <clap/plugin-factory.h>
#include <clap/plugin.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

// The library stays loaded for the program's life, its entry initialised
// once, as in a host.
inline const clap_plugin_factory_t* clapFactory() {
    // The lambda runs on the first call only; later calls return the stored pointer. If it throws,
    // the static stays uninitialised and the next call tries again.
    static const clap_plugin_factory_t* factory = [] {
#ifdef _WIN32
        HMODULE library = LoadLibraryA(QUILLOX_CLAP_MODULE);
        if (library == nullptr) throw std::runtime_error("cannot load " QUILLOX_CLAP_MODULE);
        auto* entry = reinterpret_cast<const clap_plugin_entry_t*>(GetProcAddress(library, "clap_entry"));
#else
        // RTLD_NOW resolves every undefined function at load, so a missing one fails here and not
        // in the middle of a render. RTLD_LOCAL keeps the module's symbols from serving libraries
        // loaded later.
        void* library = dlopen(QUILLOX_CLAP_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
        auto* entry = static_cast<const clap_plugin_entry_t*>(dlsym(library, "clap_entry"));
#endif
        // The order matters: the version is checked before init is called through the struct, and
        // init must succeed before get_factory may be used.
        if (entry == nullptr || !clap_version_is_compatible(entry->clap_version) || !entry->init(QUILLOX_CLAP_MODULE))
            throw std::runtime_error("no usable clap_entry");
        auto* f = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
        if (f == nullptr) throw std::runtime_error("no plug-in factory");
        return f;
    }();
    return factory;
}

// Parameter changes for one process call, sorted by frame.
class EventList {
public:
    void add(std::uint32_t frame, clap_id id, double value) {
        clap_event_param_value_t e{};
        e.header = {sizeof e, frame, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        e.param_id = id;
        // In CLAP -1 is the wildcard, so the value applies to the parameter as a whole and not to
        // one note, port, channel or key.
        e.note_id = -1, e.port_index = -1, e.channel = -1, e.key = -1;
        e.value = value;
        // upper_bound places an event after those of the same frame, so equal frames keep the
        // order of the add calls. With frames 0, 10, 20 held, another 10 goes in at index 2.
        events_.insert(std::upper_bound(events_.begin(), events_.end(), e,
                                        [](const auto& a, const auto& b) { return a.header.time < b.header.time; }),
                       e);
    }
    void clear() { events_.clear(); }
    const clap_input_events_t* input() const { return &input_; }

private:
    static std::uint32_t size(const clap_input_events_t* list) {
        return std::uint32_t(static_cast<const EventList*>(list->ctx)->events_.size());
    }
    // The pointer leads into the vector, so it holds only until the next add or clear.
    static const clap_event_header_t* get(const clap_input_events_t* list, std::uint32_t index) {
        return &static_cast<const EventList*>(list->ctx)->events_[index].header;
    }
    std::vector<clap_event_param_value_t> events_;
    // The list carries this object's own address as ctx, so an EventList must be used where it was
    // constructed: a copy's list would still read the original's events.
    clap_input_events_t input_{this, size, get};
};

// Owns one plug-in from creation to destroy. The calls follow CLAP's life cycle: init, activate,
// start_processing, process, and the reverse on the way out.
class ClapInstance {
public:
    ClapInstance(const char* id) {
        plugin_ = clapFactory()->create_plugin(clapFactory(), &host_, id);
        if (plugin_ == nullptr || !plugin_->init(plugin_)) throw std::runtime_error(std::string("create ") + id);
    }
    ~ClapInstance() {
        deactivate();
        plugin_->destroy(plugin_);
    }
    // The plug-in is given the address of host_, and a copy would destroy the same plug-in a
    // second time.
    ClapInstance(const ClapInstance&) = delete;
    ClapInstance& operator=(const ClapInstance&) = delete;

    const clap_plugin_t* plugin() const { return plugin_; }
    // The cast is unchecked: Extension must be the struct that belongs to id. The result is null
    // when the plug-in does not offer the extension.
    template <class Extension>
    const Extension* extension(const char* id) const {
        return static_cast<const Extension*>(plugin_->get_extension(plugin_, id));
    }
    const clap_plugin_params_t* params() const { return extension<clap_plugin_params_t>(CLAP_EXT_PARAMS); }

    bool activate(double rate, std::uint32_t maxFrames) {
        // Blocks may hold 1 to maxFrames frames. start_processing is called only after activate
        // has succeeded.
        active_ = plugin_->activate(plugin_, rate, 1, maxFrames) && plugin_->start_processing(plugin_);
        return active_;
    }
    void deactivate() {
        // Makes a second call harmless, so the destructor can call this whether or not the
        // instance was ever activated.
        if (!active_) return;
        plugin_->stop_processing(plugin_);
        plugin_->deactivate(plugin_);
        active_ = false;
    }

    // `frames` frames of the planes, in place, with `events`.
    clap_process_status process(float** planes, std::uint32_t channels, std::uint32_t frames, const EventList& events) {
        // Both buffers name the same planes, so the output overwrites the input. The null is the
        // 64-bit data: only float samples are offered.
        clap_audio_buffer_t in{planes, nullptr, channels, 0, 0}, out{planes, nullptr, channels, 0, 0};
        static const clap_output_events_t none{
            nullptr, [](const clap_output_events_t*, const clap_event_header_t*) { return false; }};
        // The -1 says there is no steady sample clock, and the null transport says the host is
        // free-running.
        const clap_process_t p{-1, frames, nullptr, &in, &out, 1, 1, events.input(), &none};
        return plugin_->process(plugin_, &p);
    }

    // Parameter values set outside processing, as a host's flush.
    void flush(const EventList& events) {
        static const clap_output_events_t none{
            nullptr, [](const clap_output_events_t*, const clap_event_header_t*) { return false; }};
        params()->flush(plugin_, events.input(), &none);
    }

    std::vector<std::uint8_t> saveState() const {
        std::vector<std::uint8_t> bytes;
        // A lambda passed as a C callback cannot capture, so the vector travels in ctx. Each write
        // is appended whole and reported as fully taken, however the plug-in divides its state.
        const clap_ostream_t stream{&bytes, [](const clap_ostream_t* s, const void* data, std::uint64_t size) {
                                        auto* b = static_cast<std::vector<std::uint8_t>*>(s->ctx);
                                        b->insert(b->end(), static_cast<const std::uint8_t*>(data),
                                                  static_cast<const std::uint8_t*>(data) + size);
                                        return std::int64_t(size);
                                    }};
        if (!extension<clap_plugin_state_t>(CLAP_EXT_STATE)->save(plugin_, &stream))
            throw std::runtime_error("state not saved");
        return bytes;
    }
    // Read in pieces of at most 5 bytes, as a stream may hand them.
    bool loadState(const std::vector<std::uint8_t>& bytes) const {
        struct Reader {
            const std::vector<std::uint8_t>* bytes;
            std::size_t at;
        } reader{&bytes, 0};
        const clap_istream_t stream{
            &reader, [](const clap_istream_t* s, void* data, std::uint64_t size) {
                auto* r = static_cast<Reader*>(s->ctx);
                // The least of what is asked, what is left and 5. A 12-byte state read with large
                // requests comes as 5, 5, 2 and then 0, which ends the stream, so a plug-in has to
                // loop until it has enough.
                const std::size_t n = std::min<std::size_t>({std::size_t(size), r->bytes->size() - r->at, 5});
                if (n > 0) std::memcpy(data, r->bytes->data() + r->at, n);
                r->at += n;
                return std::int64_t(n);
            }};
        // A refusal is returned and not thrown, unlike in saveState, so that tests can expect it.
        return extension<clap_plugin_state_t>(CLAP_EXT_STATE)->load(plugin_, &stream);
    }

private:
    // The host offers no extensions, so the plug-in has to work without any.
    static const void* hostExtension(const clap_host_t*, const char*) { return nullptr; }
    // Serves as the restart, process and callback requests alike; all three are ignored.
    static void hostRequest(const clap_host_t*) {}
    clap_host_t host_{CLAP_VERSION_INIT, nullptr,     "quillox tests", "",         "", "1",
                      hostExtension,     hostRequest, hostRequest,     hostRequest};
    const clap_plugin_t* plugin_ = nullptr;
    bool active_ = false;
};
