// Engines with small states: SUBKEY32 and SUBKEY64 (subtract a key), RANUNI
// (multiplicative congruential modulo 2^31 - 1), RDRAND (the processor's
// generator), PCG32I and PCG64I (permuted congruential, RXS M XS output).
#include <cmath>

#include "rng/default_seeds.h"
#include "rng/engines.h"

namespace tavro {

namespace {


// The 64-bit seed of a double for engines that take the default seed as is.
std::uint64_t seed_of_double_64(double d) {
    if (std::isnan(d) || d <= 0) return zrngi64();
    return rng_double_seed_64(d);
}

// ---------------------------------------------------------------- SUBKEY32

struct SubKey32 {
    std::uint32_t x;
    std::uint32_t k;
};

SubKey32* sk32(void* s) { return static_cast<SubKey32*>(s); }

std::uint32_t sk32_draw(void* s) { return sk32(s)->x -= sk32(s)->k; }
constexpr char kSubKey32[] = "SUBKEY32";
using Sk32Block = RngBlockSlots<kSubKey32, 8, 4>;
void sk32_seed(void* s, std::uint32_t v) { sk32(s)->x = v; }
using Sk32Seeds = RngSeedSlots32<&sk32_seed>;
std::int32_t sk32_key_32(void* s, std::uint32_t v) {
    if (v == 0) return 0;
    sk32(s)->k = v;
    return 2;
}
std::int32_t sk32_key_64(void* s, std::uint64_t v) {
    if (v == 0) return 0;
    sk32(s)->k = static_cast<std::uint32_t>(v);
    return 1;
}
std::int32_t sk32_key_double(void* s, double d) {
    if (std::isnan(d) || d == 0) return 0;
    sk32(s)->k = rng_double_key_32(d);
    return 1;
}

// ---------------------------------------------------------------- SUBKEY64

struct SubKey64 {
    std::uint64_t x;
    std::uint64_t k;
};

SubKey64* sk64(void* s) { return static_cast<SubKey64*>(s); }

std::uint64_t sk64_draw(void* s) { return sk64(s)->x -= sk64(s)->k; }
constexpr char kSubKey64[] = "SUBKEY64";
using Sk64Block = RngBlockSlots<kSubKey64, 16, 8>;
void sk64_seed(void* s, std::uint64_t v) { sk64(s)->x = v; }
using Sk64Seeds = RngSeedSlots64<&sk64_seed, &seed_of_double_64>;
std::int32_t sk64_key_32(void* s, std::uint32_t v) {
    if (v == 0) return 0;
    sk64(s)->k = v;
    return 1;
}
std::int32_t sk64_key_64(void* s, std::uint64_t v) {
    if (v == 0) return 0;
    sk64(s)->k = v;
    return 2;
}
std::int32_t sk64_key_double(void* s, double d) {
    if (std::isnan(d) || d == 0) return 0;
    sk64(s)->k = rng_double_key_64(d);
    return 1;
}

// ---------------------------------------------------------------- RANUNI

constexpr std::uint64_t kModulus = 2147483647;  // 2^31 - 1

std::uint64_t& ranuni_x(void* s) { return *static_cast<std::uint64_t*>(s); }

std::uint32_t ranuni_step(void* s) {
    const std::uint64_t p = 397204094u * ranuni_x(s);
    std::uint64_t x = (p & 0x7FFFFFFFu) + (p >> 31);
    if (x >= kModulus) x -= kModulus;
    ranuni_x(s) = x;
    return static_cast<std::uint32_t>(x);
}
constexpr char kRanuni[] = "RANUNI";
using RanuniBlock = RngBlockSlots<kRanuni, 8, 0>;
void ranuni_seed(void* s, std::uint32_t v) { ranuni_x(s) = v; }
using RanuniSeeds = RngSeedSlots32<&ranuni_seed>;

// ---------------------------------------------------------------- RDRAND

std::uint32_t rdrand_draw(void*) { return IsRdRandAvailable() != 0 ? RdRand32() : 0; }
std::uint64_t rdrand_draw64(void* s) { return rng_convert::join_32<&rdrand_draw>(s); }
std::int64_t rdrand_blob() { return rng_blob_size_note("RDRAND", 0); }
void rdrand_dump(const void*, std::int32_t) {}
std::int32_t rdrand_state(void*, const void*, std::int32_t, std::int32_t) { return 0; }

// ---------------------------------------------------------------- PCG32I

struct Pcg32 {
    std::uint32_t s;
    std::uint32_t inc;
};

Pcg32* pcg32(void* s) { return static_cast<Pcg32*>(s); }

std::uint32_t pcg32_draw(void* p) {
    Pcg32* g = pcg32(p);
    const std::uint32_t s = g->s = g->s * 747796405u + g->inc;
    const std::uint32_t x = ((s >> ((s >> 28) + 4u)) ^ s) * 277803737u;
    return x ^ (x >> 22);
}
constexpr char kPcg32[] = "PCG32I";
using Pcg32Block = RngBlockSlots<kPcg32, 8, 4>;
void pcg32_seed(void* p, std::uint32_t v) {
    pcg32(p)->s = v + 1;
    pcg32(p)->inc = 1;
}
using Pcg32Seeds = RngSeedSlots32<&pcg32_seed>;
void pcg32_key(void* p, std::uint32_t v) {
    pcg32(p)->inc = 2 * v + 1;
    pcg32(p)->s += 2 * v;
}
std::int32_t pcg32_key_32(void* s, std::uint32_t v) {
    if (v == 0) return 0;
    pcg32_key(s, v);
    return 2;
}
std::int32_t pcg32_key_64(void* s, std::uint64_t v) {
    if (v == 0) return 0;
    if (static_cast<std::uint32_t>(v) != 0) pcg32_key(s, static_cast<std::uint32_t>(v));
    return 1;
}
std::int32_t pcg32_key_double(void* s, double d) {
    if (std::isnan(d) || d == 0) return 0;
    const std::uint32_t k = rng_double_key_32(d);
    if (k != 0) pcg32_key(s, k);
    return 1;
}

// ---------------------------------------------------------------- PCG64I

struct Pcg64 {
    std::uint64_t s;
    std::uint64_t inc;
};

Pcg64* pcg64(void* s) { return static_cast<Pcg64*>(s); }

std::uint64_t pcg64_draw(void* p) {
    Pcg64* g = pcg64(p);
    const std::uint64_t s = g->s = g->s * 6364136223846793005ull + g->inc;
    const std::uint64_t x = ((s >> ((s >> 59) + 5u)) ^ s) * 12605985483714917081ull;
    return x ^ (x >> 43);
}
constexpr char kPcg64[] = "PCG64I";
using Pcg64Block = RngBlockSlots<kPcg64, 16, 8>;
void pcg64_seed(void* p, std::uint64_t v) {
    pcg64(p)->s = v + 1;
    pcg64(p)->inc = 1;
}
using Pcg64Seeds = RngSeedSlots64<&pcg64_seed, &seed_of_double_64>;
void pcg64_key(void* p, std::uint64_t v) {
    pcg64(p)->inc = 2 * v + 1;
    pcg64(p)->s += 2 * v;
}
std::int32_t pcg64_key_32(void* s, std::uint32_t v) {
    if (v == 0) return 0;
    pcg64_key(s, v);
    return 1;
}
std::int32_t pcg64_key_64(void* s, std::uint64_t v) {
    if (v == 0) return 0;
    pcg64_key(s, v);
    return 2;
}
std::int32_t pcg64_key_double(void* s, double d) {
    if (std::isnan(d) || d == 0) return 0;
    const std::uint64_t k = rng_double_key_64(d);
    if (k != 0) pcg64_key(s, k);
    return 1;
}

}  // namespace

void zrnfSUBKEY32(RngEngine* e, std::uint64_t) {
    rng_fill_engine_32<&sk32_draw>(e, {kSubKey32, "32-bit Subtract Key", 4, 32, 0x082f, kRngMax32, kRngMax32},
        Sk32Block::with(Sk32Seeds::with({.key_32 = &sk32_key_32, .key_64 = &sk32_key_64,
                                         .key_double = &sk32_key_double})));
}

void zrnfSUBKEY64(RngEngine* e, std::uint64_t) {
    rng_fill_engine_64<&sk64_draw>(e, {kSubKey64, "64-bit Subtract Key", 8, 64, 0x1057, kRngMax64, kRngMax64},
        Sk64Block::with(Sk64Seeds::with({.key_32 = &sk64_key_32, .key_64 = &sk64_key_64,
                                         .key_double = &sk64_key_double})));
}

void zrnfRANUNI(RngEngine* e, std::uint64_t) {
    rng_fill_engine_32<&ranuni_step>(e, {kRanuni, nullptr, 0, 31, 0x080a, kRngMax32, 0},
        RanuniBlock::with(RanuniSeeds::with({.double_crude = &zranuni})));
}

void zrnfRDRAND(RngEngine* e, std::uint64_t) {
    rng_fill_engine_32<&rdrand_draw>(e, {"RDRAND", "Intel RDRAND", 0, 0, 0x3801, 0, 0},
        {.blob_size = &rdrand_blob, .dump_blob_32 = &rdrand_dump, .dump_blob_64 = &rdrand_dump, .state = &rdrand_state});
    // Both widths are native: the 64-bit draw and its conversions too.
    e->slots.uint64 = &rdrand_draw64;
    rng_install_64<&rdrand_draw64>(e->slots);
}

void zrnfPCG32I(RngEngine* e, std::uint64_t) {
    rng_fill_engine_32<&pcg32_draw>(e, {kPcg32, "32-bit PCG32i", 4, 32, 0x082f, kRngMax32, 0x7FFFFFFFull},
        Pcg32Block::with(Pcg32Seeds::with({.key_32 = &pcg32_key_32, .key_64 = &pcg32_key_64,
                                           .key_double = &pcg32_key_double})));
}

void zrnfPCG64I(RngEngine* e, std::uint64_t) {
    rng_fill_engine_64<&pcg64_draw>(e, {kPcg64, "64-bit PCG64i", 8, 64, 0x1057, kRngMax64, 0x7FFFFFFFFFFFFFFFull},
        Pcg64Block::with(Pcg64Seeds::with({.key_32 = &pcg64_key_32, .key_64 = &pcg64_key_64,
                                           .key_double = &pcg64_key_double})));
}

double zranuni(void* state) { return static_cast<double>(ranuni_step(state)) / 2147483647.0; }

}  // namespace tavro
