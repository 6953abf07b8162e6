// The fillers of the random-number engines, one per method. Each takes the
// descriptor to fill and the choice flags, clears the descriptor and fills
// the engine's values and slots.
#pragma once

#include <cstdint>

#include "rng/default_seeds.h"
#include "rng/engine.h"

namespace tavro {

// Fills the descriptor of SUBKEY32, the 32-bit engine that subtracts a key.
void zrnfSUBKEY32(RngEngine* engine, std::uint64_t flags);
// Fills the descriptor of SUBKEY64, the 64-bit engine that subtracts a key.
void zrnfSUBKEY64(RngEngine* engine, std::uint64_t flags);
// Fills the descriptor of RANUNI, the multiplicative congruential engine modulo 2^31 - 1.
void zrnfRANUNI(RngEngine* engine, std::uint64_t flags);
// Fills the descriptor of RDRAND, the processor's hardware generator.
void zrnfRDRAND(RngEngine* engine, std::uint64_t flags);
// Fills the descriptor of MT1998, the 32-bit Mersenne Twister with its 1998 seeding.
void zrnfMT1998(RngEngine* engine, std::uint64_t flags);
// Fills the descriptor of MTHYBRID, the 32-bit Mersenne Twister with the hybrid 1998/2002 seeding.
void zrnfMTHYBRID(RngEngine* engine, std::uint64_t flags);
// Fills the descriptor of MT32, the 32-bit Mersenne Twister with its 2002 seeding.
void zrnfMT32(RngEngine* engine, std::uint64_t flags);
// Fills the descriptor of MT64, the 64-bit Mersenne Twister.
void zrnfMT64(RngEngine* engine, std::uint64_t flags);
// Fills the descriptor of MH3, the iterated MurmurHash3 finaliser.
void zrnfMH3(RngEngine* engine, std::uint64_t flags);
// Fills the descriptor of XOR64, the 64-bit xorshift engine.
void zrnfXOR64(RngEngine* engine, std::uint64_t flags);
// Fills the descriptor of XOR128, the xorshift engine of 128 bits of state.
void zrnfXOR128(RngEngine* engine, std::uint64_t flags);
// Fills the descriptor of XOR1024, the xorshift engine of 1024 bits of state.
void zrnfXOR1024(RngEngine* engine, std::uint64_t flags);
// Fills the descriptor of XOR4096, the xorshift engine of 4096 bits of state.
void zrnfXOR4096(RngEngine* engine, std::uint64_t flags);
// Fills the descriptor of XORGENS, Brent's xorgens with a Weyl sequence.
void zrnfXORGENS(RngEngine* engine, std::uint64_t flags);
// Fills the descriptor of FRY2X32, the counter-based Threefry engine of two 32-bit words.
void zrnfFRY2X32(RngEngine* engine, std::uint64_t flags);
// Fills the descriptor of FRY2X64, the counter-based Threefry engine of two 64-bit words.
void zrnfFRY2X64(RngEngine* engine, std::uint64_t flags);
// Fills the descriptor of FRY4X64, the counter-based Threefry engine of four 64-bit words.
void zrnfFRY4X64(RngEngine* engine, std::uint64_t flags);
// Fills the descriptor of PCG32I, the 32-bit permuted congruential engine.
void zrnfPCG32I(RngEngine* engine, std::uint64_t flags);
// Fills the descriptor of PCG64I, the 64-bit permuted congruential engine.
void zrnfPCG64I(RngEngine* engine, std::uint64_t flags);

// One RANUNI step: the new x / (2^31 - 1), storing x.
double zranuni(void* state);

// Engine states whose layout other code (tests, dumps) relies on.
struct MtState32 {
    std::uint32_t words[624];
    std::int32_t position;  // 624: used up
};
static_assert(sizeof(MtState32) == 2500);

struct MtState64 {
    std::uint64_t words[312];
    std::int32_t position;  // 312: used up
    std::uint32_t padding;
};
static_assert(sizeof(MtState64) == 2504);

// Seed conversions shared by the engines' seed slots.
// A 64-bit seed folded to 32 bits: the low half of (v XOR (v >> 32)).
constexpr std::uint32_t rng_fold_seed(std::uint64_t v) { return static_cast<std::uint32_t>(v ^ (v >> 32)); }
// The 32-bit seed of a seed given as a double: NaN and values of 0 or below
// take the default 31-bit seed; others the low 32 bits of zrngd2i.
std::uint32_t rng_double_seed_32(double x);
// The 64-bit seed of a seed given as a double: NaN and values of 0 or below
// take the default 64-bit seed (through a double); others zrngd2i.
std::uint64_t rng_double_seed_64(double x);
// The key of a key given as a double, reduced by 2^32 (low 32 bits) or 2^64;
// 0 for NaN and 0.
std::uint32_t rng_double_key_32(double x);
std::uint64_t rng_double_key_64(double x);

// The block slots of an engine whose state block is kBlock bytes, named
// kName in the blob note: the note, the journal dumps of the block's whole
// 32-bit and 64-bit words, and the loader of its first kLoadable bytes (with
// none, only an empty state loads). with(own) fills them into own.
template <const char* kName, std::int64_t kBlock, std::uint64_t kLoadable>
struct RngBlockSlots {
    static std::int64_t blob_size() { return rng_blob_size_note(kName, kBlock); }
    static void dump_32(const void* s, std::int32_t n) { rng_dump_words_32(s, n, static_cast<std::int32_t>(kBlock / 4)); }
    static void dump_64(const void* s, std::int32_t n) { rng_dump_words_64(s, n, static_cast<std::int32_t>(kBlock / 8)); }
    static std::int32_t state(void* s, const void* src, std::int32_t len, std::int32_t flags) {
        if (kLoadable == 0) return len > 0 ? -1 : 0;
        return rng_load_state(s, kLoadable, src, len, flags);
    }

    static RngOwnSlots with(RngOwnSlots own) {
        own.blob_size = &blob_size;
        own.dump_blob_32 = &dump_32;
        own.dump_blob_64 = &dump_64;
        own.state = &state;
        return own;
    }
};

// The seed slots of an engine with seeds of the type Word (32 or 64 bits),
// which seed(state, v) applies: a wider seed is folded, a double seed
// converted by doubleSeed, and a seed of 0 takes the default seed of the
// engine's width (31 or 64 bits). Each slot returns 2 when the seed was of
// the engine's width, else 1. with(own) fills them into own.
template <class Word, void (*seed)(void*, Word), Word (*doubleSeed)(double)>
struct RngSeedSlots {
    static constexpr bool kWide = sizeof(Word) == 8;

    static Word default_seed() {
        if constexpr (kWide) return zrngi64();
        else return static_cast<Word>(zrngi31());
    }
    static std::int32_t seed_32(void* s, std::uint32_t v) {
        seed(s, v != 0 ? v : default_seed());
        return kWide ? 1 : 2;
    }
    static std::int32_t seed_64(void* s, std::uint64_t v) {
        if constexpr (kWide) seed(s, v != 0 ? v : default_seed());
        else seed(s, v != 0 ? rng_fold_seed(v) : default_seed());
        return kWide ? 2 : 1;
    }
    static std::int32_t seed_double(void* s, double d) {
        seed(s, doubleSeed(d));
        return 1;
    }

    static RngOwnSlots with(RngOwnSlots own) {
        own.seed_32 = &seed_32;
        own.seed_64 = &seed_64;
        own.seed_double = &seed_double;
        return own;
    }
};

template <void (*seed)(void*, std::uint32_t)>
using RngSeedSlots32 = RngSeedSlots<std::uint32_t, seed, &rng_double_seed_32>;
template <void (*seed)(void*, std::uint64_t), std::uint64_t (*doubleSeed)(double) = &rng_double_seed_64>
using RngSeedSlots64 = RngSeedSlots<std::uint64_t, seed, doubleSeed>;

// The block and seed slots of a 64-bit engine whose block is whole words,
// with no keys or threads, for the engine to add its own.
template <const char* kName, std::int64_t kBlock, std::uint64_t kLoadable, void (*seed)(void*, std::uint64_t)>
RngOwnSlots rng_word_slots() {
    return RngBlockSlots<kName, kBlock, kLoadable>::with(RngSeedSlots64<seed>::with({}));
}

}  // namespace tavro
