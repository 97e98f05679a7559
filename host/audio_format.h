// Audio formats through libsndfile: the types the host writes, the depth of
// samples, and an owned libsndfile handle.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>

// The sample rates audio devices run, which the host renders: any other
// rate is a damaged header, not audio.
inline constexpr std::int32_t MinSampleRate = 1000, MaxSampleRate = 768000;

// Sample depth of a file: 16-bit PCM (the player's path), 24-bit PCM, or
// 32-bit float at full scale 1.0.
enum class Depth { Pcm16, Pcm24, Float };

// The depth a source's samples call for: 24 for 24- and 32-bit integer
// encodings (PCM, ALAC, DWVW), float for float and double, 16 for the rest
// (16 bits and fewer, and lossy codecs).
Depth depthOf(int format);

// libsndfile's format for a type name (a file extension without the dot):
// the container it names at `depth`, Vorbis or Opus for the Ogg names
// whatever the depth. FLAC holds no float: a float depth that was asked for
// (`asked`) is refused there, one that follows the input gives 24 bits.
// `shown` names the file in the messages; an unknown type is refused.
int formatForType(const std::string& type, const std::string& shown, Depth depth = Depth::Pcm16, bool asked = false);

// Whether `type` names a format formatForType knows.
bool isKnownType(const std::string& type);

// The type a file name's extension gives, lower case; empty without one.
std::string extensionOf(const std::string& path);

struct SndfileClose {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
// An open libsndfile handle, closed with its owner. An output closes it
// itself, through release(), to hear what the close says.
using Sndfile = std::unique_ptr<SNDFILE, SndfileClose>;

// libsndfile's message for the last error on `file` (null: of the last
// open), without its "Error : " wording.
std::string sndfileCause(SNDFILE* file);

// Bytes per sample of the encodings whose frames all take the same room;
// 0 for the others (coded ones, such as FLAC or Vorbis).
int sampleBytes(int format);
