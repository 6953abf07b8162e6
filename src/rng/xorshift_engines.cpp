// 64-bit engines without keys: MH3 (iterated MurmurHash3 finaliser), the
// xorshift family XOR64, XOR128, XOR1024 and XOR4096, and XORGENS (Brent's
// xorgens with a Weyl sequence).
#include <cmath>

#include "rng/default_seeds.h"
#include "rng/engines.h"

namespace tavro {

namespace {

// Odd, so adding it over and over modulo 2^64 passes through all 2^64 values before one comes
// back.
constexpr std::uint64_t kWeyl = 0x61C8864680B583EBull;

struct Single {
    std::uint64_t s;
};
struct Pair {
    std::uint64_t s0, s1;
};
// The state is a ring so that a step rewrites one word and moves p instead of shifting N words. p
// must stay in 0..N-1.
template <int N>
struct Ring {
    std::uint64_t s[N];
    std::int32_t p;
    std::int32_t padding;
};
struct XorGens {
    std::uint64_t x[64];
    std::uint64_t w;
    std::int32_t i;
    std::int32_t padding;
};
// These sizes are the block sizes that the fill calls at the end pass as plain numbers. A change
// to a struct must change both.
static_assert(sizeof(Ring<16>) == 136 && sizeof(Ring<64>) == 520 && sizeof(XorGens) == 528);

// ---------------------------------------------------------------- steps

std::uint64_t mh3_step(void* p) {
    auto* g = static_cast<Single*>(p);
    return g->s = fmix64(g->s);
}

// The multiplication shapes only the output; the stored state is the plain xorshift value. From
// state 1 the shifts give 1, then 0x2000001, and the last one adds nothing, so 0x2000001 is
// stored. Zero maps to zero, so the sequence needs a nonzero state.
std::uint64_t xor64_step(void* p) {
    auto* g = static_cast<Single*>(p);
    std::uint64_t s = g->s;
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    g->s = s;
    return s * 0x2545F4914F6CDD1Dull;
}

// The sum o is both the output and the new s1. With s0 = 1 and s1 = 2, a is 0x800001, t is
// 0x800043 and o is 0x800045, leaving the state (2, 0x800045).
std::uint64_t xor128_step(void* p) {
    auto* g = static_cast<Pair*>(p);
    const std::uint64_t a = g->s0 ^ (g->s0 << 23);
    const std::uint64_t t = a ^ g->s1 ^ (a >> 17) ^ (g->s1 >> 26);
    const std::uint64_t o = t + g->s1;
    g->s0 = g->s1;
    g->s1 = o;
    return o;
}

// On entry p is at the word written last (x0); the next place holds the oldest word (x1), which
// the new one replaces. At N = 16, p = 15 wraps to 0.
template <int N, int A, int B, int C, std::uint64_t kMultiplier>
std::uint64_t ring_step(void* p) {
    auto* g = static_cast<Ring<N>*>(p);
    const std::uint64_t x0 = g->s[g->p];
    g->p = (g->p + 1) % N;
    std::uint64_t x1 = g->s[g->p];
    x1 ^= x1 << A;
    g->s[g->p] = x1 ^ x0 ^ (x1 >> B) ^ (x0 >> C);
    return g->s[g->p] * kMultiplier;
}

// The ring size must be that of the seed_ring paired with it in the fill call, since both cast the
// same block to Ring<N>.
constexpr auto xor1024_step = &ring_step<16, 31, 11, 30, 0x106689D45497FDB5ull>;
constexpr auto xor4096_step = &ring_step<64, 25, 3, 49, 0x74321163EEC4A005ull>;

// Combines the word written 64 updates ago, at i, with the one written 53 updates ago, 11 places
// on, and overwrites the older. For i = 60 the second is x[7].
void xorgens_update(XorGens* g) {
    std::uint64_t t = g->x[g->i];
    t ^= t << 33;
    t ^= t >> 26;
    std::uint64_t v = g->x[(g->i + 11) % 64];
    v ^= v << 27;
    v ^= v >> 29;
    g->x[g->i] = t ^ v;
}

std::uint64_t xorgens_step(void* p) {
    auto* g = static_cast<XorGens*>(p);
    // Advancing first leaves i at the newest word, which the return then reads.
    g->i = (g->i + 1) % 64;
    xorgens_update(g);
    g->w += kWeyl;
    return g->x[g->i] + (g->w ^ (g->w >> 27));
}

// ---------------------------------------------------------------- seeding

void seed_single(void* p, std::uint64_t z) { static_cast<Single*>(p)->s = z; }

void seed_pair(void* p, std::uint64_t z) {
    auto* g = static_cast<Pair*>(p);
    g->s0 = z;
    // fmix64 is one-to-one and takes 0 to 0, so s1 is zero only when z + 1 wraps to 0; s0 is then
    // all ones, and the pair is not all zero.
    g->s1 = fmix64(z + 1);
}

template <int N>
void seed_ring(void* p, std::uint64_t z) {
    auto* g = static_cast<Ring<N>*>(p);
    g->s[0] = z;
    for (int k = 1; k < N; ++k) g->s[k] = fmix64(z + static_cast<std::uint64_t>(k));
    g->p = 0;
}

void xorgens_shifts(std::uint64_t& v) {
    v ^= v << 10;
    v ^= v >> 15;
    v ^= v << 4;
    v ^= v >> 13;
}

// Mixes the seed for 64 rounds, fills the words, then runs the recurrence over the ring four times
// without output. w keeps its value through those 256 updates.
void seed_xorgens(void* p, std::uint64_t z) {
    auto* g = static_cast<XorGens*>(p);
    std::uint64_t v = z;
    for (int k = 0; k < 64; ++k) xorgens_shifts(v);
    std::uint64_t w = v;
    for (int k = 0; k < 64; ++k) {
        xorgens_shifts(v);
        w += kWeyl;
        g->x[k] = v + w;
    }
    g->w = w;
    // The loop advances before it updates, so 63 makes x[0] the first word. 256 updates end at 63
    // again, and the first draw also starts at x[0].
    g->i = 63;
    for (int k = 0; k < 256; ++k) {
        g->i = (g->i + 1) % 64;
        xorgens_update(g);
    }
}

// ---------------------------------------------------------------- fillers

constexpr char kMH3[] = "MH3";
// Named arrays, because a string literal cannot be a template argument and fill takes the name as
// one.
constexpr char kXOR64[] = "XOR64";
constexpr char kXOR128[] = "XOR128";
constexpr char kXOR1024[] = "XOR1024";
constexpr char kXOR4096[] = "XOR4096";
constexpr char kXORGENS[] = "XORGENS";

// The filler of one engine: its word slots, no keys or threads, and step as
// its 64-bit draw.
template <const char* kName, std::int64_t kBlock, std::uint64_t kLoadable, void (*seed)(void*, std::uint64_t),
          std::uint64_t (*step)(void*)>
void fill(RngEngine* e, const char* description, std::uint32_t capabilities) {
    rng_fill_engine_64<step>(e, {kName, description, kLoadable, 64, capabilities, kRngMax64, 0},
                             rng_word_slots<kName, kBlock, kLoadable, seed>());
}

}  // namespace

void zrnfMH3(RngEngine* e, std::uint64_t) {
    fill<kMH3, 8, 8, &seed_single, &mh3_step>(e, "64-bit Murmur Hash 3", 0x1017);
}
void zrnfXOR64(RngEngine* e, std::uint64_t) {
    fill<kXOR64, 8, 8, &seed_single, &xor64_step>(e, "64-bit XORSHIFT64*", 0x1017);
}
void zrnfXOR128(RngEngine* e, std::uint64_t) {
    fill<kXOR128, 16, 16, &seed_pair, &xor128_step>(e, "64-bit XORSHIFT128+", 0x1017);
}
// 136 is the whole ring with its index; 128 is the 16 words alone.
void zrnfXOR1024(RngEngine* e, std::uint64_t) {
    fill<kXOR1024, 136, 128, &seed_ring<16>, xor1024_step>(e, "64-bit XORSHIFT1024*", 0x1017);
}
void zrnfXOR4096(RngEngine* e, std::uint64_t) {
    fill<kXOR4096, 520, 512, &seed_ring<64>, xor4096_step>(e, "64-bit XORSHIFT4096*", 0x1017);
}
// Differs from the other five engines in a loadable size of 0 and in capability bit 0x4, which is
// not set here.
void zrnfXORGENS(RngEngine* e, std::uint64_t) {
    fill<kXORGENS, 528, 0, &seed_xorgens, &xorgens_step>(e, "64-bit XORGENS*", 0x1013);
}

}  // namespace tavro
