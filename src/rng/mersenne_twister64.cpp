// The 64-bit Mersenne Twister engine MT64: MT19937-64 with key and thread
// mixing by MurmurHash3 over every state word.
#include <cmath>

#include "rng/default_seeds.h"
#include "rng/engines.h"

namespace tavro {

namespace {

constexpr int kN = 312;
constexpr int kM = 156;
constexpr std::uint64_t kMatrix = 0xB5026F5AA96619E9ull;
constexpr std::uint64_t kUpper = 0xFFFFFFFF80000000ull;
constexpr std::uint64_t kLower = 0x7FFFFFFFull;
constexpr std::uint64_t kThreadTag = 255;
constexpr std::uint64_t kKeyTag = 15;

MtState64* mt(void* s) { return static_cast<MtState64*>(s); }

void seed_words(MtState64* st, std::uint64_t s) {
    st->words[0] = s;
    for (int k = 1; k < kN; ++k) {
        const std::uint64_t w = st->words[k - 1];
        st->words[k] = 6364136223846793005ull * (w ^ (w >> 62)) + static_cast<std::uint64_t>(k);
    }
    st->position = kN;
}

[[gnu::noinline]] void regenerate(MtState64* st) {
    std::uint64_t* w = st->words;
    int k = 0;
    for (; k < kN - kM; ++k) {
        const std::uint64_t y = (w[k] & kUpper) | (w[k + 1] & kLower);
        w[k] = w[k + kM] ^ (y >> 1) ^ (kMatrix & (0 - (y & 1u)));
    }
    for (; k < kN - 1; ++k) {
        const std::uint64_t y = (w[k] & kUpper) | (w[k + 1] & kLower);
        w[k] = w[k + kM - kN] ^ (y >> 1) ^ (kMatrix & (0 - (y & 1u)));
    }
    const std::uint64_t y = (w[kN - 1] & kUpper) | (w[0] & kLower);
    w[kN - 1] = w[kM - 1] ^ (y >> 1) ^ (kMatrix & (0 - (y & 1u)));
    st->position = 0;
}

std::uint64_t zrng_uint64(void* s) {
    MtState64* st = mt(s);
    if (st->position >= kN) regenerate(st);
    std::uint64_t x = st->words[st->position++];
    x ^= (x >> 29) & 0x5555555555555555ull;
    x ^= (x << 17) & 0x71D67FFFEDA60000ull;
    x ^= (x << 37) & 0xFFF7EEE000000000ull;
    x ^= x >> 43;
    return x;
}

void mix(MtState64* st, std::uint64_t value, std::uint64_t tag) {
    for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(kN); ++i) {
        const std::uint64_t record[3] = {i, tag, value};
        st->words[i] = zmurmur64(record, 3, st->words[i]);
    }
}

constexpr char kMt64[] = "MT64";
constexpr std::uint64_t kLoadable = 2496;
using Block = RngBlockSlots<kMt64, sizeof(MtState64), kLoadable>;

void seed_state(void* s, std::uint64_t v) { seed_words(mt(s), v); }
std::int32_t zrng_key_64(void* s, std::uint64_t k) {
    if (k == 0) return 0;
    mix(mt(s), k, kKeyTag);
    return 2;
}
std::int32_t zrng_key_32(void* s, std::uint32_t k) {
    if (k == 0) return 0;
    mix(mt(s), k, kKeyTag);
    return 1;
}
std::int32_t zrng_key_double(void* s, double d) {
    if (std::isnan(d) || d == 0) return 0;
    const std::uint64_t k = rng_double_key_64(d);
    if (k != 0) mix(mt(s), k, kKeyTag);
    return 1;
}
std::int32_t zrng_thread_64(void* s, std::uint64_t t) {
    if (t != 0) mix(mt(s), t, kThreadTag);
    return 2;
}
std::int32_t zrng_thread_32(void* s, std::uint32_t t) {
    if (t != 0) mix(mt(s), t, kThreadTag);
    return 1;
}

}  // namespace

void zrnfMT64(RngEngine* e, std::uint64_t) {
    rng_fill_engine_64<&zrng_uint64>(e, {kMt64, "64-bit Mersenne Twister", kLoadable, 64, 0x1157, kRngMax64, kRngMax64},
        Block::with(RngSeedSlots64<&seed_state>::with({.key_32 = &zrng_key_32, .key_64 = &zrng_key_64,
                                                        .key_double = &zrng_key_double, .thread_32 = &zrng_thread_32,
                                                        .thread_64 = &zrng_thread_64})));
}

}  // namespace tavro
