// The browser worklet's rendering, natively: one Linux plug-in instance,
// each 128-frame render quantum one run, control values changed before
// chosen quanta. The browser tests hold the WebAssembly build to it.
//
// quillox_web_reference RATE CHANNELS IN OUT [QUANTUM:SYMBOL=VALUE]...
// IN and OUT hold raw 32-bit float planes (host byte order), one per
// channel, each all of the frames in turn. Values are in the controls'
// units; quantum 0 gives initial values.
#include "ports/port_instance.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Serves as the block size given to the port, the length of its audio buffers and the step of the
// render loop.
constexpr std::uint32_t QuantumFrames = 128;

struct Change {
    long quantum;
    int control;
    float value;
};

int fail(const std::string& message) {
    std::fprintf(stderr, "quillox_web_reference: %s\n", message.c_str());
    return 2;
}

// Returns false on malformed text or an unknown symbol, possibly with change already partly
// filled, so the caller must use it only on true.
bool parseChange(const char* text, Change& change) {
    char* end = nullptr;
    change.quantum = std::strtol(text, &end, 10);
    if (end == text || *end != ':' || change.quantum < 0) return false;
    const char* symbol = end + 1;
    const char* equals = std::strchr(symbol, '=');
    if (equals == nullptr) return false;
    const std::string name(symbol, equals);
    // Stays -1 when no symbol matches, which the final test turns into a failure.
    change.control = -1;
    for (int k = 0; k < ControlCount; ++k)
        if (name == controlInfo(k).symbol) change.control = k;
    change.value = std::strtof(equals + 1, &end);
    // The pointer tests reject an empty value and trailing text: "0:SYMBOL=" and "0:SYMBOL=0.5x"
    // both fail.
    return change.control >= 0 && end != equals + 1 && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return fail("usage: RATE CHANNELS IN OUT [QUANTUM:SYMBOL=VALUE]...");
    const int rate = std::atoi(argv[1]);
    // A count other than 1 is taken as stereo, which keeps channels within the two-row buffers
    // below.
    const int channels = std::atoi(argv[2]) == 1 ? 1 : 2;
    std::vector<Change> changes;
    for (int i = 5; i < argc; ++i) {
        Change change{};
        if (!parseChange(argv[i], change)) return fail(std::string("not QUANTUM:SYMBOL=VALUE: ") + argv[i]);
        changes.push_back(change);
    }

    std::FILE* in = std::fopen(argv[3], "rb");
    if (in == nullptr) return fail(std::string("cannot read ") + argv[3]);
    std::vector<float> samples;
    float buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, sizeof(float), 4096, in)) > 0;)
        samples.insert(samples.end(), buffer, buffer + n);
    std::fclose(in);
    const std::size_t frames = samples.size() / std::size_t(channels);
    // Division rounds down, so 7 samples in stereo give 3 frames, and 3 * 2 = 6 shows the
    // mismatch.
    if (frames * std::size_t(channels) != samples.size()) return fail("input is not whole frames");

    PortInstance port(rate, channels, std::int32_t(QuantumFrames));
    float controls[ControlCount];
    for (int k = 0; k < ControlCount; ++k) controls[k] = float(controlInfo(k).defaultValue);
    float inputs[2][QuantumFrames], outputs[2][QuantumFrames];
    const std::uint32_t c = std::uint32_t(channels);
    for (std::uint32_t k = 0; k < c; ++k) {
        port.connect(k, inputs[k]);
        port.connect(c + k, outputs[k]);
    }
    // Ports run inputs, outputs, controls: in stereo 0-1, 2-3 and from 4; in mono 0, 1 and from 2.
    // The connected arrays must outlive the runs, as the loop below reuses them in place.
    for (int k = 0; k < ControlCount; ++k) port.connect(2 * c + std::uint32_t(k), &controls[k]);
    port.activate();

    std::vector<float> result(samples.size());
    for (std::size_t done = 0, quantum = 0; done < frames; done += QuantumFrames, ++quantum) {
        // Changes apply in argument order, so the last one for the same control and quantum wins.
        // A value holds until changed again, and a quantum past the end of the input has no
        // effect.
        for (const Change& change : changes)
            if (std::size_t(change.quantum) == quantum) controls[change.control] = change.value;
        // The last run may be short: 300 frames render as 128, 128 and 44.
        const std::size_t n = std::min<std::size_t>(QuantumFrames, frames - done);
        // Planes lie end to end, so with 300 frames channel 1 starts at sample 300.
        for (int ch = 0; ch < channels; ++ch) std::memcpy(inputs[ch], &samples[ch * frames + done], n * sizeof(float));
        port.run(std::uint32_t(n));
        for (int ch = 0; ch < channels; ++ch) std::memcpy(&result[ch * frames + done], outputs[ch], n * sizeof(float));
    }

    std::FILE* out = std::fopen(argv[4], "wb");
    if (out == nullptr) return fail(std::string("cannot write ") + argv[4]);
    const bool written = std::fwrite(result.data(), sizeof(float), result.size(), out) == result.size();
    // Closing comes first so that the file is closed even after a short write, and because
    // buffered data may fail only then.
    if (std::fclose(out) != 0 || !written) return fail(std::string("cannot write ") + argv[4]);
    return 0;
}
