/*
 * Translates between libsndfile's format words and the host's own terms: type names, sample depths
 * and bytes per sample. A format word joins a container and an encoding, so each function masks
 * out the half it needs before comparing. A file name usually passes through extensionOf and then
 * formatForType, whose table is the one list of accepted types; isKnownType asks that same table.
 * Nothing here keeps state between calls.
 */
#include "host/audio_format.h"

#include "host/errors.h"
#include "platform/text.h"

std::string sndfileCause(SNDFILE* file) {
    // Both prefixes are tried in turn, and trailing dots and newlines go in any mix: "Error : Bad
    // header.\n" becomes "Bad header", ready to follow "FILE: " on one line.
    std::string cause = sf_strerror(file);
    // libsndfile words its messages "System error : ..." or "Error : ...";
    // keep the cause.
    for (const std::string prefix : {"System error : ", "Error : "})
        if (cause.rfind(prefix, 0) == 0) cause.erase(0, prefix.size());
    while (!cause.empty() && (cause.back() == '.' || cause.back() == '\n')) cause.pop_back();
    return cause;
}

bool isKnownType(const std::string& type) {
    try {
        // With the default 16-bit depth the FLAC float refusal cannot arise, so a RefusedError
        // here means only that the name is not in the table.
        formatForType(type, type);
        return true;
    } catch (const RefusedError&) {  // names no format
        return false;
    }
}

Depth depthOf(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_DWVW_24:
        case SF_FORMAT_ALAC_20:
        case SF_FORMAT_ALAC_24:
        case SF_FORMAT_ALAC_32: return Depth::Pcm24;
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE: return Depth::Float;
        default: return Depth::Pcm16;
    }
}

std::string extensionOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "mix.v2/take" has no extension, while
    // "mix.v2/take.WAV" gives "wav".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = text::lowered(c);
    return ext;
}

int formatForType(const std::string& typeName, const std::string& shown, Depth depth, bool asked) {
    struct Name {
        const char* type;
        int format;
    };
    static const Name names[] = {
        {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},   {"wave", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16}, {"aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16}, {"aifc", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"au", SF_FORMAT_AU | SF_FORMAT_PCM_16},     {"snd", SF_FORMAT_AU | SF_FORMAT_PCM_16},
        {"caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16},   {"w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
        {"rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16}, {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS},   {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
    };
    std::string type = typeName;
    for (char& c : type) c = text::lowered(c);
    for (const Name& n : names) {
        if (type != n.type) continue;
        const int container = n.format & SF_FORMAT_TYPEMASK;
        // Vorbis and Opus rows leave here at any depth; past this line only the container is kept,
        // and the encoding is chosen anew.
        if ((n.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16 || depth == Depth::Pcm16) return n.format;
        if (depth == Depth::Float && container == SF_FORMAT_FLAC) {
            if (asked) throw RefusedError(shown + ": FLAC holds no float samples; give --depth 24 or another type");
            return container | SF_FORMAT_PCM_24;
        }
        return container | (depth == Depth::Float ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_24);
    }
    std::string known;
    for (const Name& n : names) known += std::string(known.empty() ? "" : ", ") + n.type;
    const bool named = shown == "--type";  // else the type is the file's extension
    throw RefusedError(
        shown + ": " +
        (type.empty() ? std::string("has no extension") : (named ? "unknown type " : "unknown extension .") + type) +
        " (known: " + known + ")");
}

// Differs from depthOf on purpose-built cases: 32-bit PCM counts 4 bytes though its depth is
// Pcm24, and 24-bit ALAC gives 0, being coded. Check for 0 before dividing by the result.
int sampleBytes(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW: return 1;
        case SF_FORMAT_PCM_16: return 2;
        case SF_FORMAT_PCM_24: return 3;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT: return 4;
        case SF_FORMAT_DOUBLE: return 8;
        default: return 0;
    }
}
