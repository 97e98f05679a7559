// quillox_coefficients OUTPUT
//
// Derives the coefficients for every time and lowpass slider position that
// matters at the common sample rates, and every amount and gain position,
// and writes them all as raw single-precision words to OUTPUT. The engine
// carries its own exponential and power of ten, so that the coefficients do
// not hang on a platform's maths library or on how a compiler rounds; the
// Windows and the native outputs are compared byte for byte.
#include "reverb/coefficients.h"

#include <cstdio>
#include <vector>

namespace {

void store(const DelayNetwork& n, std::vector<float>& out) {
    for (const CombLine& c : n.combs) {
        out.push_back(c.feedback);
        out.push_back(c.damping);
    }
    for (const AllpassLine& a : n.allpasses) out.push_back(a.allpassGain);
    out.push_back(n.wetGain);
    out.push_back(n.outputGain);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quillox_coefficients OUTPUT\n");
        return 2;
    }
    std::vector<float> out;
    DelayNetwork network;
    SharedParameters parameters;
    // Time reaches every pass gain through an exponential; lowpass scales the
    // comb gains, so its ends and the default are taken at every time.
    for (std::int32_t rate : {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 176400, 192000})
        for (std::int32_t lowpass : {0, 5000, 16384})
            for (std::int32_t time = 0; time <= 16384; ++time) {
                parameters.set(Parameter::Time, time);
                parameters.set(Parameter::Lowpass, lowpass);
                deriveCoefficients(network, parameters, rate, false);  // as the player derives them
                store(network, out);
            }
    // Amount goes through a power of ten, gain through a scaling; neither
    // depends on the rate. Values beyond the sliders come from hand edits.
    for (std::int32_t level = -16384; level <= 65536; ++level) {
        parameters.set(Parameter::Amount, level);
        parameters.set(Parameter::Gain, level);
        deriveCoefficients(network, parameters, 44100, false);
        out.push_back(network.wetGain);
        out.push_back(network.outputGain);
    }
    std::FILE* f = std::fopen(argv[1], "wb");
    if (f == nullptr || std::fwrite(out.data(), sizeof out[0], out.size(), f) != out.size()) return 1;
    std::printf("%zu coefficients\n", out.size());
    return std::fclose(f) == 0 ? 0 : 1;
}
