// The random-number engine interface: every method is a descriptor with its
// names, widths, capabilities and a table of 36 routine slots, filled by the
// engine's filler. Streams drive engines only through the descriptor.
//
// Also here: the uniform-double conversions that every engine applies to its
// own raw output, the shared state loader and journal dumps, and the
// MurmurHash3 routines used for keys, threads and seeds.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tavro {

// Capability bits.
inline constexpr std::uint32_t CAP_DESCRIBED = 0x0001;
inline constexpr std::uint32_t CAP_REPRODUCIBLE = 0x0002;
inline constexpr std::uint32_t CAP_STATE_LOAD = 0x0004;
inline constexpr std::uint32_t CAP_SEED32 = 0x0008;
inline constexpr std::uint32_t CAP_SEED64 = 0x0010;
inline constexpr std::uint32_t CAP_KEY32 = 0x0020;
inline constexpr std::uint32_t CAP_KEY64 = 0x0040;
inline constexpr std::uint32_t CAP_THREAD32 = 0x0080;
inline constexpr std::uint32_t CAP_THREAD64 = 0x0100;
inline constexpr std::uint32_t CAP_COUNT32 = 0x0200;
inline constexpr std::uint32_t CAP_COUNT64 = 0x0400;
inline constexpr std::uint32_t CAP_OUT32 = 0x0800;
inline constexpr std::uint32_t CAP_OUT64 = 0x1000;
inline constexpr std::uint32_t CAP_BIT13 = 0x2000;

// Bytes of the engine-state area of a stream; every engine's state fits.
inline constexpr std::size_t kRngStateArea = 5016;

// The 36 routine slots, in slot order. The state argument is the engine's
// state block; to draw is to advance the engine by one native output.
struct RngSlots {
    std::int64_t (*blob_size)();                                                          // 0
    void (*dump_blob_32)(const void* state, std::int32_t count);                          // 1
    void (*dump_blob_64)(const void* state, std::int32_t count);                          // 2
    std::int32_t (*state)(void* state, const void* source, std::int32_t length, std::int32_t flags);  // 3
    std::int32_t (*seed_32)(void* state, std::uint32_t seed);                             // 4
    std::int32_t (*seed_64)(void* state, std::uint64_t seed);                             // 5
    std::int32_t (*seed_double)(void* state, double seed);                                // 6
    std::int32_t (*key_32)(void* state, std::uint32_t key);                               // 7
    std::int32_t (*key_64)(void* state, std::uint64_t key);                               // 8
    std::int32_t (*key_double)(void* state, double key);                                  // 9
    std::int32_t (*thread_32)(void* state, std::uint32_t thread);                         // 10
    std::int32_t (*thread_64)(void* state, std::uint64_t thread);                         // 11
    void (*count_32)(void* state, std::uint32_t n);                                       // 12
    void (*count_64)(void* state, std::uint64_t n);                                       // 13
    std::uint32_t (*uint32)(void* state);                                                 // 14
    std::uint64_t (*uint64)(void* state);                                                 // 15
    double (*double_default)(void* state);                                                // 16
    double (*double_crude)(void* state);                                                  // 17
    double (*double_zero_allowed)(void* state);                                           // 18
    void* reserved;                                                                       // 19
    double (*double_32_reject_zero)(void* state);                                         // 20
    double (*double_32_open_open)(void* state);
    double (*double_32_open_closed)(void* state);
    double (*double_32_closed_open)(void* state);
    double (*double_32_closed_closed)(void* state);                                       // 24
    double (*double_53_reject_zero)(void* state);                                         // 25
    double (*double_53_open_open)(void* state);
    double (*double_53_open_closed)(void* state);
    double (*double_53_closed_open)(void* state);
    double (*double_53_closed_closed)(void* state);                                       // 29
    double (*double_64_reject_zero_one)(void* state);                                     // 30
    double (*double_64_open_open)(void* state);
    double (*double_64_open_closed)(void* state);
    double (*double_64_closed_open)(void* state);
    double (*double_64_closed_closed)(void* state);                                       // 34
    double (*double_infinite)(void* state);                                               // 35
};
static_assert(sizeof(RngSlots) == 36 * sizeof(void*));

struct RngEngine {
    std::uint32_t name_capacity;         // 16
    std::uint32_t description_capacity;  // 64
    char short_name[16];
    char description[64];
    // The method name in 32-bit characters; during method choice it also
    // holds the requested name.
    char32_t wide_name[16];
    std::uint64_t state_bytes;  // loadable state
    std::uint32_t state_bits;   // 8 * state_bytes
    std::uint32_t seed_bits;
    std::uint32_t capabilities;
    std::uint64_t max_seed;
    std::uint64_t max_key;  // 0: no keys
    RngSlots slots;
};

// Descriptor values of one engine.
struct RngEngineValues {
    const char* short_name;
    const char* description;  // null: none
    std::uint64_t state_bytes;
    std::uint32_t seed_bits;
    std::uint32_t capabilities;
    std::uint64_t max_seed;
    std::uint64_t max_key;
};


// ---------------------------------------------------------------- hashes

// The MurmurHash3 finaliser of a 64-bit value.
constexpr std::uint64_t fmix64(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

// The MurmurHash3 finaliser of a 32-bit value.
constexpr std::uint32_t fmix32(std::uint32_t h) {
    h ^= h >> 16;
    h *= 0x85ebca6bU;
    h ^= h >> 13;
    h *= 0xc2b2ae35U;
    h ^= h >> 16;
    return h;
}

// The 32 bits that an engine of 32-bit seeds takes from a seed. A seed
// from -(2^32 - 1) to 2^32 - 1 gives its low half (its two's complement's
// when negative), as it always has. A seed beyond gives both halves mixed
// by fmix64, so that no seed loses its high half: 2^32 would otherwise ask
// for a default seed (a low half of 0) and 2^32 + 1 repeat the stream of 1.
// A mix of 0, which would ask for the default, becomes 1.
constexpr std::uint32_t narrow_seed(std::uint64_t seed) {
    constexpr std::int64_t kHalf = std::int64_t{1} << 32;
    const auto v = static_cast<std::int64_t>(seed);
    if (v > -kHalf && v < kHalf) return static_cast<std::uint32_t>(seed);
    const std::uint64_t h = fmix64(seed);
    const auto mixed = static_cast<std::uint32_t>(h ^ (h >> 32));
    return mixed != 0 ? mixed : 1;
}

// MurmurHash3_x86_32 of length bytes.
std::uint32_t zmurmur32(const void* bytes, std::int64_t length, std::uint32_t seed);
// MurmurHash3_x64_128 over count 64-bit words (an odd last word is paired
// with fmix64(seed)).
void zmurmur128(const std::uint64_t* words, std::int64_t count, std::uint64_t seed, std::uint64_t result[2]);
// The two halves of zmurmur128 XORed.
std::uint64_t zmurmur64(const std::uint64_t* words, std::int64_t count, std::uint64_t seed);

// ---------------------------------------------------------------- state

// The shared state loader over the first loadable_bytes of state; returns
// 0 (nothing), 2 (complete), 3 (repeated), 1 (partial, rest kept) or 4
// (partial, rest derived).
std::int32_t rng_load_state(void* state, std::uint64_t loadable_bytes, const void* source, std::int32_t length,
                            std::int32_t flags);

// Journal dumps of a state block: at most limit words, four to a line.
void rng_dump_words_64(const void* state, std::int32_t count, std::int32_t limit);
void rng_dump_words_32(const void* state, std::int32_t count, std::int32_t limit);

// The blob_size note: the engine's short name and its state-block size;
// returns the size.
std::int64_t rng_blob_size_note(const char* short_name, std::int64_t size);

// Reports a state that yields no usable value (once per call site episode).
void rng_report_degenerate_state();

// ---------------------------------------------------------------- conversions

// Draw limits of the rejecting conversions.
inline constexpr int kRejectZeroDraws = 99;
inline constexpr int kRejectZeroOneDraws = 1000;

namespace rng_convert {

inline constexpr double k2m32 = 2.3283064365386963e-10;
inline constexpr double k2m53 = 1.1102230246251565e-16;
inline constexpr double k2m64 = 5.421010862427522e-20;
inline constexpr std::uint64_t kRoundsToTwo64 = 0xFFFFFFFFFFFFFC00ULL;

// w as the nearest double (ties to even), without the branch that the
// compiler's unsigned conversion takes on the top bit: both halves convert
// exactly and their sum rounds once.
inline double to_double(std::uint64_t w) {
    return static_cast<double>(static_cast<std::int64_t>(w >> 32)) * 4294967296.0 +
           static_cast<double>(static_cast<std::int64_t>(w & 0xFFFFFFFFu));
}

using Draw32 = std::uint32_t (*)(void*);
using Draw64 = std::uint64_t (*)(void*);

template <Draw32 draw>
double reject_zero_32(void* s) {
    std::uint32_t u = draw(s);
    for (int n = 1; u == 0 && n < kRejectZeroDraws; ++n) u = draw(s);
    return static_cast<double>(u) * k2m32;
}
template <Draw32 draw>
double open_open_32(void* s) {
    return (static_cast<double>(draw(s)) + 0.5) * k2m32;
}
template <Draw32 draw>
double open_closed_32(void* s) {
    return (static_cast<double>(draw(s)) + 1.0) * k2m32;
}
template <Draw32 draw>
double closed_open_32(void* s) {
    return static_cast<double>(draw(s)) * k2m32;
}
template <Draw32 draw>
double closed_closed_32(void* s) {
    const std::uint32_t u = draw(s);
    return (static_cast<double>(u & ~1u) + 2.0 * static_cast<double>(u & 1u)) * k2m32;
}

template <Draw64 draw>
double reject_zero_53(void* s) {
    std::uint64_t m = draw(s) >> 11;
    for (int n = 1; m == 0 && n < kRejectZeroDraws; ++n) m = draw(s) >> 11;
    return static_cast<double>(m) * k2m53;
}
template <Draw64 draw>
double open_open_53(void* s) {
    return static_cast<double>((draw(s) >> 11) | 1u) * k2m53;
}
template <Draw64 draw>
double open_closed_53(void* s) {
    return (static_cast<double>(draw(s) >> 11) + 1.0) * k2m53;
}
template <Draw64 draw>
double closed_open_53(void* s) {
    return static_cast<double>(draw(s) >> 11) * k2m53;
}
template <Draw64 draw>
double closed_closed_53(void* s) {
    const std::uint64_t m = draw(s) >> 11;
    return (static_cast<double>(m & ~std::uint64_t{1}) + 2.0 * static_cast<double>(m & 1u)) * k2m53;
}

// Redraws zero and values that round to 1.0. An engine whose state yields
// nothing else (all-zero or constant output) is reported after
// kRejectZeroOneDraws draws and gives 0.5, so that no caller spins forever.
template <Draw64 draw>
double reject_zero_one_64(void* s) {
    for (int n = 0; n < kRejectZeroOneDraws; ++n) {
        const std::uint64_t w = draw(s);
        if (w == 0) continue;
        const double v = to_double(w) * k2m64;
        if (v != 1.0) return v;
    }
    rng_report_degenerate_state();
    return 0.5;
}
template <Draw64 draw>
double open_open_64(void* s) {
    std::uint64_t w = draw(s) | 1u;
    if (w >= kRoundsToTwo64) w <<= 54;
    return to_double(w) * k2m64;
}
template <Draw64 draw>
double open_closed_64(void* s) {
    return (to_double(draw(s)) + 1.0) * k2m64;
}
template <Draw64 draw>
double closed_open_64(void* s) {
    std::uint64_t w = draw(s);
    if (w >= kRoundsToTwo64) w <<= 54;
    return to_double(w) * k2m64;
}
template <Draw64 draw>
double closed_closed_64(void* s) {
    return to_double(draw(s)) * k2m64;
}

template <Draw64 draw>
double infinite(void* s) {
    int e = -64;
    std::uint64_t w = draw(s);
    while (w == 0) {
        e -= 64;
        if (e < -1074) return 0.0;
        w = draw(s);
    }
    if ((w >> 63) == 0) {
        const int z = std::countl_zero(w);
        const std::uint64_t w2 = draw(s);
        w = (w << z) | (w2 >> (64 - z));
        e -= z;
    }
    return std::ldexp(to_double(w | 1u), e);
}

// The uint64 of a 32-bit engine and the uint32 of a 64-bit engine.
template <Draw32 draw>
std::uint64_t join_32(void* s) {
    const std::uint64_t hi = draw(s);
    return (hi << 32) | draw(s);
}
template <Draw64 draw>
std::uint32_t high_32(void* s) {
    return static_cast<std::uint32_t>(draw(s) >> 32);
}

}  // namespace rng_convert

// Installs the 32-bit family (slots 20 to 24) over a 32-bit draw, with slot
// 16 the reject-zero conversion and slot 18 the closed-open one.
template <rng_convert::Draw32 draw>
void rng_install_32(RngSlots& s) {
    using namespace rng_convert;
    s.double_32_reject_zero = &reject_zero_32<draw>;
    s.double_32_open_open = &open_open_32<draw>;
    s.double_32_open_closed = &open_closed_32<draw>;
    s.double_32_closed_open = &closed_open_32<draw>;
    s.double_32_closed_closed = &closed_closed_32<draw>;
    s.double_default = s.double_32_reject_zero;
    s.double_zero_allowed = s.double_32_closed_open;
}

// Installs the 53-bit and 64-bit families and the full-precision uniform
// (slots 25 to 35) over a 64-bit draw, with slot 16 the 64-bit reject-zero-
// and-one conversion and slot 18 the 64-bit closed-closed one.
template <rng_convert::Draw64 draw>
void rng_install_64(RngSlots& s) {
    using namespace rng_convert;
    s.double_53_reject_zero = &reject_zero_53<draw>;
    s.double_53_open_open = &open_open_53<draw>;
    s.double_53_open_closed = &open_closed_53<draw>;
    s.double_53_closed_open = &closed_open_53<draw>;
    s.double_53_closed_closed = &closed_closed_53<draw>;
    s.double_64_reject_zero_one = &reject_zero_one_64<draw>;
    s.double_64_open_open = &open_open_64<draw>;
    s.double_64_open_closed = &open_closed_64<draw>;
    s.double_64_closed_open = &closed_open_64<draw>;
    s.double_64_closed_closed = &closed_closed_64<draw>;
    s.double_infinite = &infinite<draw>;
    s.double_default = s.double_64_reject_zero_one;
    s.double_zero_allowed = s.double_64_closed_closed;
}

// The largest 32-bit and 64-bit seeds and keys.
inline constexpr std::uint64_t kRngMax32 = 0xFFFFFFFFull;
inline constexpr std::uint64_t kRngMax64 = ~std::uint64_t{0};

// The slot of a selector (seed, key or thread) that the engine does not
// have: it ignores the value and returns 0.
std::int32_t rng_no_selector_32(void* state, std::uint32_t value);
std::int32_t rng_no_selector_64(void* state, std::uint64_t value);
std::int32_t rng_no_selector_double(void* state, double value);

// The slots an engine supplies itself, named as in RngSlots; the draws and
// uniform conversions follow from its native draw. A seed, key or thread
// slot left empty is a selector the engine does not have.
struct RngOwnSlots {
    decltype(RngSlots::blob_size) blob_size = nullptr;
    decltype(RngSlots::dump_blob_32) dump_blob_32 = nullptr;
    decltype(RngSlots::dump_blob_64) dump_blob_64 = nullptr;
    decltype(RngSlots::state) state = nullptr;
    decltype(RngSlots::seed_32) seed_32 = nullptr;
    decltype(RngSlots::seed_64) seed_64 = nullptr;
    decltype(RngSlots::seed_double) seed_double = nullptr;
    decltype(RngSlots::key_32) key_32 = nullptr;
    decltype(RngSlots::key_64) key_64 = nullptr;
    decltype(RngSlots::key_double) key_double = nullptr;
    decltype(RngSlots::thread_32) thread_32 = nullptr;
    decltype(RngSlots::thread_64) thread_64 = nullptr;
    decltype(RngSlots::count_32) count_32 = nullptr;
    decltype(RngSlots::count_64) count_64 = nullptr;
    decltype(RngSlots::double_crude) double_crude = nullptr;
};

// The filling rule shared by every filler: clears the descriptor, sets the
// capacities, names (cut to 15 characters), description (cut to 63), widths,
// capabilities and limits, writes the engine-filled note (the description,
// or the short name when there is none), then puts in the engine's own slots
// (the absent selectors among them answering 0).
void rng_fill_engine_slots(RngEngine* engine, const RngEngineValues& values, const RngOwnSlots& own);

// The whole filler of an engine whose native output is 32 bits: its values
// and own slots, then uint32 the draw, uint64 two draws joined, and the
// 32-bit uniform conversions.
template <rng_convert::Draw32 draw>
void rng_fill_engine_32(RngEngine* engine, const RngEngineValues& values, const RngOwnSlots& own) {
    rng_fill_engine_slots(engine, values, own);
    engine->slots.uint32 = draw;
    engine->slots.uint64 = &rng_convert::join_32<draw>;
    rng_install_32<draw>(engine->slots);
}

// The same for a native output of 64 bits: uint32 is the high half of a
// draw, and the conversions are the 53-bit and 64-bit ones.
template <rng_convert::Draw64 draw>
void rng_fill_engine_64(RngEngine* engine, const RngEngineValues& values, const RngOwnSlots& own) {
    rng_fill_engine_slots(engine, values, own);
    engine->slots.uint32 = &rng_convert::high_32<draw>;
    engine->slots.uint64 = draw;
    rng_install_64<draw>(engine->slots);
}

// Reads and writes 64-bit word j of a byte block.
inline std::uint64_t rng_word64(const void* block, std::size_t j) {
    std::uint64_t w;
    std::memcpy(&w, static_cast<const unsigned char*>(block) + 8 * j, 8);
    return w;
}
inline void rng_set_word64(void* block, std::size_t j, std::uint64_t w) {
    std::memcpy(static_cast<unsigned char*>(block) + 8 * j, &w, 8);
}

}  // namespace tavro
