// The parameter words and the change set, the only state the audio thread
// shares with the threads that steer it (the configuration dialog, a
// plug-in host's control thread, the settings file's reader).
//
// Each parameter is one 32-bit word, stored and loaded whole. A writer
// stores the word first and then adds its bit with release ordering; the
// audio thread takes the whole set with one acquire exchange before it reads
// any word, so a bit added during a derivation is served by the next block.
#pragma once

#include "reverb/parameters.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

using DirtySet = std::atomic<std::uint32_t>;
static_assert(sizeof(DirtySet) == 4 && DirtySet::is_always_lock_free);
static_assert(sizeof(std::atomic<std::int32_t>) == 4 && std::atomic<std::int32_t>::is_always_lock_free);

class SharedParameters {
public:
    // The defaults in place, nothing marked: constant data, nothing runs.
    constexpr SharedParameters() = default;

    // [any thread]
    std::int32_t get(Parameter p) const { return words_[int(p)].load(std::memory_order_relaxed); }
    ReverbSettings values() const;

    // [any thread] Stores the word, then adds its bit: the next block derives
    // from it. Quality has no bit; blocks read it directly.
    void set(Parameter p, std::int32_t value) {
        words_[int(p)].store(value, std::memory_order_relaxed);
        if (const std::uint32_t bit = infoOf(p).bit; bit != 0) mark(bit);
    }
    // [any thread] Adds bits to the change set, after the words they cover.
    void mark(std::uint32_t bits) { dirty_.fetch_or(bits, std::memory_order_release); }
    // [any thread] Stores the word and marks nothing: what the settings file
    // loads reaches the coefficients only at the next prepare.
    void assign(Parameter p, std::int32_t value) { words_[int(p)].store(value, std::memory_order_relaxed); }
    // [any thread] Stores all five, then marks everything changed.
    void setAll(const ReverbSettings& values);
    // [any thread] Marks everything changed, after the words it covers.
    void markAll() { dirty_.store(DirtyAll, std::memory_order_release); }

    // [audio thread] Takes the change set and leaves it empty.
    std::uint32_t takeChanges() { return dirty_.exchange(0, std::memory_order_acquire); }
    // [audio thread] Whether the change set holds anything: a plain load,
    // ordering nothing (takeChanges orders what it takes). Most blocks find
    // nothing changed, and the load costs far less than the exchange.
    bool changed() const { return dirty_.load(std::memory_order_relaxed) != 0; }
    // What the next derivation would take; for tests and diagnostics.
    std::uint32_t pendingChanges() const { return dirty_.load(std::memory_order_acquire); }

private:
    // One word a parameter, each starting at the table's default: atomics
    // cannot be copied, so the defaults are spelled out by a pack.
    template <class Indices>
    struct Words;
    template <std::size_t... I>
    struct Words<std::index_sequence<I...>> {
        constexpr Words() : word{parameterTable[I].defaultValue...} {}
        std::atomic<std::int32_t> word[sizeof...(I)];
        std::atomic<std::int32_t>& operator[](int k) { return word[k]; }
        const std::atomic<std::int32_t>& operator[](int k) const { return word[k]; }
    };
    Words<std::make_index_sequence<ParameterCount>> words_;
    DirtySet dirty_{0};
};

inline ReverbSettings SharedParameters::values() const {
    ReverbSettings v;
    for (int k = 0; k < ParameterCount; ++k) v[Parameter(k)] = get(Parameter(k));
    return v;
}

inline void SharedParameters::setAll(const ReverbSettings& values) {
    for (int k = 0; k < ParameterCount; ++k) assign(Parameter(k), values[Parameter(k)]);
    markAll();
}
