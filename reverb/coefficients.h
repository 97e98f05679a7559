// The derivation that turns the parameters into the network's filter
// coefficients and gains, lazily: only what the change set names.
#pragma once

#include "reverb/network.h"
#include "reverb/shared_parameters.h"

#include <cstdint>

// [audio thread: the engine's prepare and process] Takes the change set,
// leaves it empty, and recomputes what it named: comb feedback, damping and
// state and the allpass gains for time or lowpass, the wet gain for amount,
// the output gain for gain. Reads no line or buffer, so it may run before
// the network is laid out. New filters empty the combs' lowpass memories, as
// the player's plug-in does, unless `keepCombMemories`: a host moving a
// control continuously would hear every emptying as a click.
void deriveCoefficients(DelayNetwork& network, SharedParameters& parameters, std::int32_t sampleRate,
                        bool keepCombMemories);
