// A minimal VST3 host for the tests, over the VST3 C interface headers DPF
// carries: quillox.vst3's library loaded as a host loads it (ModuleEntry or
// InitDll, GetPluginFactory), one instance behind the calls every host
// makes, parameter points in queues and the state through a memory stream.
#pragma once

#include <travesty/audio_processor.h>
#include <travesty/component.h>
#include <travesty/edit_controller.h>
#include <travesty/factory.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// The interface's results as v3_result: on Windows COM's HRESULTs, which
// lie above INT32_MAX as the headers write them.
inline constexpr v3_result InvalidArgument = v3_result(std::uint32_t(V3_INVALID_ARG));
// The answer of the table entries this host does not carry out: adding a point to a parameter
// queue and seeking in a stream.
inline constexpr v3_result NotImplemented = v3_result(std::uint32_t(V3_NOT_IMPLEMENTED));

// The interface table behind an interface pointer.
template <class Face>
Face* table(void* object) {
    // An interface pointer is the address of an object whose first field points to its function
    // table, so one read through it yields the table. The same object pointer must still be passed
    // as the first argument of each call.
    return *static_cast<Face**>(object);
}

// The factory, the library loaded and entered once for the program's life.
inline void* vst3Factory() {
    // The static's initialiser runs on the first call only, and concurrent first callers wait for
    // it. If it throws, the static stays unset and the next call tries again.
    static void* factory = [] {
#ifdef _WIN32
        HMODULE library = LoadLibraryA(QUILLOX_VST3_MODULE);
        if (library == nullptr) throw std::runtime_error("cannot load " QUILLOX_VST3_MODULE);
        // Through void (*)(), the type any function pointer may pass as.
        auto enter = reinterpret_cast<bool (*)()>(reinterpret_cast<void (*)()>(GetProcAddress(library, "InitDll")));
        auto get =
            reinterpret_cast<void* (*)()>(reinterpret_cast<void (*)()>(GetProcAddress(library, "GetPluginFactory")));
        if (enter == nullptr || !enter()) throw std::runtime_error("InitDll failed");
#else
        // RTLD_NOW resolves the library's function symbols here, so a missing one fails at the
        // load and not in the middle of a test.
        void* library = dlopen(QUILLOX_VST3_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
        auto enter = reinterpret_cast<bool (*)(void*)>(dlsym(library, "ModuleEntry"));
        auto get = reinterpret_cast<void* (*)()>(dlsym(library, "GetPluginFactory"));
        // The entry call comes before the first use of the factory and is given the library's own
        // handle.
        if (enter == nullptr || !enter(library)) throw std::runtime_error("ModuleEntry failed");
#endif
        if (get == nullptr || get() == nullptr) throw std::runtime_error("no GetPluginFactory");
        return get();
    }();
    return factory;
}
inline v3_plugin_factory_cpp* factoryTable() { return table<v3_plugin_factory_cpp>(vst3Factory()); }

// Host objects live on the host's stack or in its containers: their
// references are not counted.
inline v3_result V3_API hostQuery(void* self, const v3_tuid, void** object) {
    *object = self;
    // Success whatever interface is asked for, and the object itself as the answer, without
    // looking at the id.
    return V3_OK;
}
// Fills both the ref and the unref slot of the tables below; a plug-in's release therefore never
// destroys a host object.
inline std::uint32_t V3_API hostReference(void*) { return 1; }

// The parameter points of one process call, a queue per parameter, each
// queue's points in frame order.
class ParameterChanges {
public:
    // Points may be added in any order. With points at frames 10 and 40, one added at 25 goes
    // between them; a second one at 10 goes after the first, because upper_bound looks past equal
    // frames.
    void add(v3_param_id id, std::int32_t offset, double normalised) {
        auto q = std::find_if(queues_.begin(), queues_.end(), [&](const Queue& x) { return x.id == id; });
        // The insertion invalidates the deque's iterators, hence q is taken anew from its result;
        // references to the queues already there stay valid.
        if (q == queues_.end()) q = queues_.insert(queues_.end(), Queue{&queueTable, id, {}});
        q->points.insert(std::upper_bound(q->points.begin(), q->points.end(), std::pair{offset, normalised},
                                          [](const auto& a, const auto& b) { return a.first < b.first; }),
                         {offset, normalised});
    }
    // Destroys the queues, so a queue pointer handed out during an earlier process call must not
    // be used after this.
    void clear() { queues_.clear(); }
    v3_param_changes** object() { return static_cast<v3_param_changes**>(static_cast<void*>(&face_)); }

private:
    // The table pointer has to stay the first field: a queue's address is handed out as its
    // interface pointer and cast back in queue().
    struct Queue {
        const v3_param_value_queue_cpp* face;
        v3_param_id id;
        std::vector<std::pair<std::int32_t, double>> points;
    };
    static Queue* queue(void* self) { return static_cast<Queue*>(self); }
    static ParameterChanges* changes(void* self) { return static_cast<ParameterChanges*>(self); }
    static const v3_param_value_queue_cpp queueTable;
    static const v3_param_changes_cpp changesTable;
    const v3_param_changes_cpp* face_ = &changesTable;  // first: the object's address is the interface's
    std::deque<Queue> queues_;                          // the queues' addresses stay put
};

// The entries stand in the interface's order: the id, the point count, reading a point, adding
// one. The plug-in calls them by position.
inline const v3_param_value_queue_cpp ParameterChanges::queueTable = {
    {hostQuery, hostReference, hostReference},
    {
        [](void* self) { return queue(self)->id; },
        [](void* self) { return std::int32_t(queue(self)->points.size()); },
        [](void* self, std::int32_t index, std::int32_t* offset, double* value) {
            // With three points, indices 0 to 2 are served; -1 and 3 are refused and leave both
            // outputs untouched.
            if (index < 0 || index >= std::int32_t(queue(self)->points.size())) return InvalidArgument;
            *offset = queue(self)->points[std::size_t(index)].first;
            *value = queue(self)->points[std::size_t(index)].second;
            return v3_result(V3_OK);
        },
        [](void*, std::int32_t, double, std::int32_t*) { return NotImplemented; },
    },
};
inline const v3_param_changes_cpp ParameterChanges::changesTable = {
    {hostQuery, hostReference, hostReference},
    {
        [](void* self) { return std::int32_t(changes(self)->queues_.size()); },
        [](void* self, std::int32_t index) {
            // The queue's own address serves as the interface pointer, since its first field is
            // the table pointer.
            return static_cast<v3_param_value_queue**>(static_cast<void*>(&changes(self)->queues_[std::size_t(index)]));
        },
        [](void*, v3_param_id*, std::int32_t*) { return static_cast<v3_param_value_queue**>(nullptr); },
    },
};

// A stream in memory, read in pieces of at most 5 bytes as a host's may be.
class MemoryStream {
public:
    // Starts with nothing to be written to, or with a saved state to be read from its first byte.
    explicit MemoryStream(std::vector<std::uint8_t> bytes = {}) : bytes_(std::move(bytes)) {}
    v3_bstream** object() { return static_cast<v3_bstream**>(static_cast<void*>(&face_)); }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    // The three base functions come first in memory and the stream's own follow, the layout a
    // caller of the interface expects.
    struct Face : v3_funknown {
        v3_bstream stream;
    };
    static MemoryStream* self(void* s) { return static_cast<MemoryStream*>(s); }
    static const Face streamTable;
    // Must stay the first field, as object() gives out its address and self() casts that back to
    // the whole stream.
    const Face* face_ = &streamTable;
    std::vector<std::uint8_t> bytes_;
    // Moved by reads alone; writes append at the end wherever it stands. It never passes the size,
    // so the subtraction in the read cannot wrap.
    std::size_t at_ = 0;
};

inline const MemoryStream::Face MemoryStream::streamTable = {
    {hostQuery, hostReference, hostReference},
    {
        [](void* s, void* buffer, std::int32_t size, std::int32_t* done) {
            MemoryStream* m = self(s);
            // For 12 bytes and requests of 8, the reads give 5, 5, 2 and then 0. The end is also
            // V3_OK, so a reader learns of it only from the count, and one that expects a full
            // read in a single call loses data.
            const std::size_t n = std::min<std::size_t>({std::size_t(size), m->bytes_.size() - m->at_, std::size_t(5)});
            // An empty vector's data() may be null, which memcpy must not be given even for no
            // bytes.
            if (n > 0) std::memcpy(buffer, m->bytes_.data() + m->at_, n);
            m->at_ += n;
            if (done != nullptr) *done = std::int32_t(n);
            return v3_result(V3_OK);
        },
        [](void* s, void* buffer, std::int32_t size, std::int32_t* done) {
            auto* b = static_cast<const std::uint8_t*>(buffer);
            self(s)->bytes_.insert(self(s)->bytes_.end(), b, b + size);
            if (done != nullptr) *done = size;
            return v3_result(V3_OK);
        },
        [](void*, std::int64_t, std::int32_t, std::int64_t*) { return NotImplemented; },
        [](void* s, std::int64_t* at) {
            *at = std::int64_t(self(s)->at_);
            return v3_result(V3_OK);
        },
    },
};

// Holds a reference to each of the three interfaces of one plug-in object from construction to
// destruction, and tracks whether it is active.
class Vst3Instance {
public:
    Vst3Instance(const v3_tuid classId, std::int32_t channels) : channels_(channels) {
        void* object = nullptr;
        if (factoryTable()->v1.create_instance(vst3Factory(), classId, v3_component_iid, &object) != V3_OK ||
            object == nullptr)
            throw std::runtime_error("create_instance failed");
        component_ = object;
        if (table<v3_component_cpp>(component_)->base.initialize(component_, nullptr) != V3_OK)
            throw std::runtime_error("initialize failed");
        // The results are not looked at: both pointers start null, and the check below catches an
        // interface that was not delivered.
        table<v3_component_cpp>(component_)->query_interface(component_, v3_audio_processor_iid, &processor_);
        table<v3_component_cpp>(component_)->query_interface(component_, v3_edit_controller_iid, &controller_);
        if (processor_ == nullptr || controller_ == nullptr) throw std::runtime_error("no processor or controller");
    }
    // Processing stops before terminate, and the references are released in the reverse of the
    // order they were obtained, the component last.
    ~Vst3Instance() {
        deactivate();
        table<v3_component_cpp>(component_)->base.terminate(component_);
        table<v3_edit_controller_cpp>(controller_)->unref(controller_);
        table<v3_audio_processor_cpp>(processor_)->unref(processor_);
        table<v3_component_cpp>(component_)->unref(component_);
    }
    // A copy would release the same references a second time.
    Vst3Instance(const Vst3Instance&) = delete;
    Vst3Instance& operator=(const Vst3Instance&) = delete;

    // Gives the functions only; calls through it take componentObject() as their first argument.
    // The processor and controller pair up likewise.
    v3_component* component() const { return &table<v3_component_cpp>(component_)->comp; }
    v3_audio_processor* processor() const { return &table<v3_audio_processor_cpp>(processor_)->proc; }
    v3_edit_controller* controller() const { return &table<v3_edit_controller_cpp>(controller_)->ctrl; }
    void* componentObject() const { return component_; }
    void* processorObject() const { return processor_; }
    void* controllerObject() const { return controller_; }

    bool activate(double rate, std::int32_t maxFrames) {
        v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, maxFrames, rate};
        v3_speaker_arrangement arrangement = channels_ == 1 ? V3_SPEAKER_M : V3_SPEAKER_L | V3_SPEAKER_R;
        // Format and bus layout are settled while the component is inactive, then it is activated,
        // then processing starts. The first refusal skips the remaining steps and makes the result
        // false.
        active_ = processor()->setup_processing(processor_, &setup) == V3_OK &&
                  processor()->set_bus_arrangements(processor_, &arrangement, 1, &arrangement, 1) == V3_OK &&
                  component()->set_active(component_, 1) == V3_OK &&
                  processor()->set_processing(processor_, 1) == V3_OK;
        return active_;
    }
    // Undoes activation in reverse order. The flag makes a repeated call, or the destructor's
    // after an explicit one, do nothing.
    void deactivate() {
        if (!active_) return;
        processor()->set_processing(processor_, 0);
        component()->set_active(component_, 0);
        active_ = false;
    }

    // `frames` frames of the planes, in place, with `changes`.
    v3_result process(float** planes, std::int32_t frames, ParameterChanges& changes) {
        v3_audio_bus_buffers in{}, out{};
        in.num_channels = out.num_channels = channels_;
        // Input and output share the planes, so the plug-in overwrites what it reads; a caller
        // needing the input afterwards keeps a copy. With 0 frames the planes may be null, and the
        // call delivers only the parameter points.
        in.channel_buffers_32 = out.channel_buffers_32 = planes;
        // Zeroed, so what is not set below, such as output parameters and events, is null for the
        // plug-in.
        v3_process_data data{};
        data.process_mode = V3_REALTIME;
        data.symbolic_sample_size = V3_SAMPLE_32;
        data.nframes = frames;
        data.num_input_buses = data.num_output_buses = 1;
        data.inputs = &in;
        data.outputs = &out;
        data.input_params = changes.object();
        return processor()->process(processor_, &data);
    }

    std::vector<std::uint8_t> saveState() {
        MemoryStream stream;
        if (component()->get_state(component_, stream.object()) != V3_OK) throw std::runtime_error("get_state failed");
        return stream.bytes();
    }
    // The component's state, then the controller told of it, as hosts do.
    bool loadState(const std::vector<std::uint8_t>& bytes) {
        // One stream each, since reading moves the position: after the component's read, a shared
        // one would give the controller nothing from the start. If the component refuses the
        // state, the controller is not told of it.
        MemoryStream forComponent(bytes), forController(bytes);
        return component()->set_state(component_, forComponent.object()) == V3_OK &&
               controller()->set_component_state(controller_, forController.object()) == V3_OK;
    }

private:
    // Used both for the speaker arrangement and for the channel count of each process call, so
    // planes must hold this many pointers whenever there are frames to process.
    std::int32_t channels_;
    void* component_ = nullptr;
    void* processor_ = nullptr;
    void* controller_ = nullptr;
    bool active_ = false;
};
