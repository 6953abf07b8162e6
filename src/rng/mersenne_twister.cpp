// The 32-bit Mersenne Twister engines MT1998, MT32 and MTHYBRID: MT19937 with
// three seedings, key and thread mixing by MurmurHash3 over every state word,
// and outputs that leave out tempered zeros.
#include <cmath>

#include "rng/default_seeds.h"
#include "rng/engines.h"
#include "rng/rng_messages.h"

namespace tavro {

namespace {

constexpr int kN = 624;
constexpr int kM = 397;
constexpr std::uint32_t kMatrix = 0x9908B0DFu;
constexpr std::uint32_t kUpper = 0x80000000u;
constexpr std::uint32_t kLower = 0x7FFFFFFFu;
constexpr std::uint64_t kLoadable = 2496;
constexpr std::uint32_t kThreadTag = 255;
constexpr std::uint32_t kKeyTag = 15;

enum class Seeding { Y1998, Y2002, Hybrid };

MtState32* mt(void* s) { return static_cast<MtState32*>(s); }

void seed_1998(MtState32* st, std::uint32_t s) {
    st->words[0] = s;
    for (int k = 1; k < kN; ++k) st->words[k] = 69069u * st->words[k - 1];
    st->position = kN;
}

void seed_2002(MtState32* st, std::uint32_t s) {
    st->words[0] = s;
    for (int k = 1; k < kN; ++k) {
        const std::uint32_t w = st->words[k - 1];
        st->words[k] = 1812433253u * (w ^ (w >> 30)) + static_cast<std::uint32_t>(k);
    }
    st->position = kN;
}

template <Seeding kind>
void seed_words(MtState32* st, std::uint32_t s) {
    if (kind == Seeding::Y1998 || (kind == Seeding::Hybrid && (s & 0x1FFFu) != 0)) seed_1998(st, s);
    else seed_2002(st, s);
}

void regenerate(MtState32* st) {
    std::uint32_t* w = st->words;
    int k = 0;
    for (; k < kN - kM; ++k) {
        const std::uint32_t y = (w[k] & kUpper) | (w[k + 1] & kLower);
        w[k] = w[k + kM] ^ (y >> 1) ^ (kMatrix & (0 - (y & 1u)));
    }
    for (; k < kN - 1; ++k) {
        const std::uint32_t y = (w[k] & kUpper) | (w[k + 1] & kLower);
        w[k] = w[k + kM - kN] ^ (y >> 1) ^ (kMatrix & (0 - (y & 1u)));
    }
    const std::uint32_t y = (w[kN - 1] & kUpper) | (w[0] & kLower);
    w[kN - 1] = w[kM - 1] ^ (y >> 1) ^ (kMatrix & (0 - (y & 1u)));
    st->position = 0;
}

constexpr std::uint32_t temper(std::uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

// Tempering maps only 0 to 0, so a zero output is a zero word. More zero
// words in a row than the block holds means that every word is zero, a
// state the recurrence never leaves: it is replaced by the 2002 seeding of
// 5489 and reported.
[[gnu::noinline]] std::uint32_t next_nonzero(MtState32* st) {
    int zeros = 0;
    for (;;) {
        if (st->position >= kN) regenerate(st);
        const std::uint32_t y = temper(st->words[st->position++]);
        if (y != 0) return y;
        if (++zeros > kN) {
            rng_report_degenerate_state();
            seed_2002(st, 5489u);
            zeros = 0;
        }
    }
}

std::uint32_t zrng_uint32(void* s) {
    MtState32* st = mt(s);
    if (st->position < kN) {
        const std::uint32_t y = temper(st->words[st->position]);
        if (y != 0) {
            ++st->position;
            return y;
        }
    }
    return next_nonzero(st);
}

void mix(MtState32* st, std::uint32_t value, std::uint32_t tag) {
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(kN); ++i) {
        const std::uint32_t record[3] = {i, tag, value};
        st->words[i] = zmurmur32(record, 12, st->words[i]);
    }
}

constexpr char kMt1998[] = "MT1998";
constexpr char kMt32[] = "MT32";
constexpr char kMtHybrid[] = "MTHYBRID";

template <Seeding kind>
constexpr const char* kShortName = kind == Seeding::Y1998 ? kMt1998 : kind == Seeding::Y2002 ? kMt32 : kMtHybrid;

template <Seeding kind>
void seed_state(void* s, std::uint32_t seed) {
    seed_words<kind>(mt(s), seed);
}



std::int32_t zrng_key_32(void* s, std::uint32_t key) {
    if (key == 0) return 0;
    mix(mt(s), key, kKeyTag);
    return 2;
}

std::int32_t zrng_key_64(void* s, std::uint64_t key) {
    if (key == 0) return 0;
    const auto low = static_cast<std::uint32_t>(key);
    if (low != 0) mix(mt(s), low, kKeyTag);
    return 1;
}

std::int32_t zrng_key_double(void* s, double key) {
    if (std::isnan(key) || key == 0) return 0;
    const std::uint32_t k = rng_double_key_32(key);
    if (k != 0) mix(mt(s), k, kKeyTag);
    return 1;
}

std::int32_t zrng_thread_32(void* s, std::uint32_t thread) {
    if (thread != 0) mix(mt(s), thread, kThreadTag);
    return 2;
}

std::int32_t zrng_thread_64(void* s, std::uint64_t thread) {
    const auto low = static_cast<std::uint32_t>(thread);
    if (low != 0) mix(mt(s), low, kThreadTag);
    return 1;
}

double zrng_double_crude(void* s) { return static_cast<double>(zrng_uint32(s)) * 0x1.fffffffffffffp-33; }

template <Seeding kind>
void fill(RngEngine* e, const char* description) {
    using Block = RngBlockSlots<kShortName<kind>, sizeof(MtState32), kLoadable>;
    rng_fill_engine_32<&zrng_uint32>(e, {kShortName<kind>, description, kLoadable, 32, 0x28AF, kRngMax32, kRngMax32},
        Block::with(RngSeedSlots32<&seed_state<kind>>::with(
            {.key_32 = &zrng_key_32, .key_64 = &zrng_key_64, .key_double = &zrng_key_double,
             .thread_32 = &zrng_thread_32, .thread_64 = &zrng_thread_64, .double_crude = &zrng_double_crude})));
}

}  // namespace

void zrnfMT1998(RngEngine* engine, std::uint64_t) { fill<Seeding::Y1998>(engine, "1998 32-bit Mersenne Twister"); }

void zrnfMT32(RngEngine* engine, std::uint64_t) { fill<Seeding::Y2002>(engine, "2002 32-bit Mersenne Twister"); }

void zrnfMTHYBRID(RngEngine* engine, std::uint64_t) {
    fill<Seeding::Hybrid>(engine, "Hybrid 1998/2002 32-bit Mersenne Twister");
}

}  // namespace tavro
