/*
 * Makes nonzero default seeds in a 31-bit and a 64-bit form, and folds a user's numeric seed into
 * a generator's range. Both default seeds try their sources in a fixed order: the override option,
 * the processor's random instruction, then the clock. A zero from one source means that it gave
 * nothing and the next is tried. The clock sources wait for the clock to tick, so that the moment
 * of the change enters the seed.
 */
#include "rng/default_seeds.h"

#include <chrono>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "host/services.h"
#include "rng/engine.h"
#include "rng/rng_messages.h"

namespace tavro {

namespace {

// Bounds the wait, so a clock that stands still cannot hang the caller; both readings are then
// equal.
constexpr int kClockReads = 10000000;
constexpr double kTwo32 = 4294967296.0;
constexpr double kTwo64 = 18446744073709551616.0;

// The fallback of 0 reads as "no override" to both callers.
double seed_override() { return jqnrdget(U"jqbug.RNGSEED", 0, 0.0); }

double clock_now() {
    KernelHandle* k = Exported_JQHandle;
    if (k != nullptr && k->jqzdttme != nullptr) return k->jqzdttme();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Reads the clock until it changes (at most kClockReads reads); the first
// and the last reading.
void poll_clock(double* first, double* last) {
    const double t0 = clock_now();
    double t = t0;
    for (int i = 0; i < kClockReads; ++i) {
        t = clock_now();
        if (t != t0) break;
    }
    *first = t0;
    *last = t;
}

// The low 32 bits of the integer part of x (two's complement for negative
// values).
std::uint32_t low32_of_integer(double x) {
    if (std::isnan(x) || std::isinf(x)) return 0;
    double y = std::fmod(std::trunc(x), kTwo32);
    // fmod keeps the sign of x, so -1 becomes 4294967295 here.
    if (y < 0) y += kTwo32;
    return static_cast<std::uint32_t>(y);
}

// x as an unsigned 64-bit integer: truncated, negative values as their two's
// complement, values beyond the range as 0.
std::uint64_t as_unsigned64(double x) {
    if (std::isnan(x) || x <= -kTwo64 || x >= kTwo64) return 0;
    const double t = std::trunc(x);
    if (t >= 0) return static_cast<std::uint64_t>(t);
    if (t >= -9223372036854775808.0) return static_cast<std::uint64_t>(static_cast<std::int64_t>(t));
    // Below -2^63 a signed conversion would overflow, so the magnitude is converted and negated in
    // unsigned arithmetic.
    return static_cast<std::uint64_t>(-(static_cast<std::uint64_t>(-t)));
}

#if defined(__x86_64__) || defined(__i386__)
// The attribute enables the instruction for this function alone; call it only on a processor that
// IsRdRandAvailable reports as having it.
__attribute__((target("rdrnd"))) bool rdrand_step(std::uint32_t* value) {
    unsigned int v = 0;
    const int ok = _rdrand32_step(&v);
    *value = v;
    return ok != 0;
}
#else
bool rdrand_step(std::uint32_t* value) {
    *value = 0;
    return false;
}
#endif

}  // namespace

std::int32_t zrngi31() {
    const std::uint32_t forced = low32_of_integer(seed_override());
    // An override is returned unmasked, so it may come out negative, unlike the seeds made below.
    if (forced != 0) return static_cast<std::int32_t>(forced);
    std::uint32_t r = IsRdRandAvailable() != 0 ? RdRand32() : 0;
    if (r == 0) r = zrngt32();
    std::uint32_t seed = r & 0x7FFFFFFFu;
    // 0 would ask for a default seed again at every rewind.
    if (seed == 0x7FFFFFFFu || seed == 0) seed = 1;
    return static_cast<std::int32_t>(seed);
}

std::uint64_t zrngi64() {
    const std::uint64_t forced = as_unsigned64(seed_override());
    if (forced != 0) return forced;
    std::uint64_t w = 0;
    if (IsRdRandAvailable() != 0) {
        const std::uint64_t hi = RdRand32();
        w = (hi << 32) | RdRand32();
    }
    if (w == 0) w = zrngt64();
    // Dropping 11 bits leaves at most 53, which a double holds exactly. The test keeps the shift
    // from yielding 0: 2049 becomes 1.
    if (w > 2048) w >>= 11;
    return w != 0 ? w : 1;
}

std::uint32_t zrngt32() {
    double t0, t;
    poll_clock(&t0, &t);
    const double d = t - t0;
    // Dividing by the tick magnifies small time differences: t = 1000 with a tick of 0.001 gives
    // about 1000000. If the clock never moved, t itself is used.
    const double x = d != 0 ? 1.0000000000000009 * t / d : t;
    const std::uint32_t seed = low32_of_integer(std::fmod(x, kTwo32));
    return seed != 0 ? seed : 1;
}

std::uint64_t zrngt64() {
    double t0, t;
    poll_clock(&t0, &t);
    // Zeroed so that the sum below stays defined when the kernel supplies no statistics.
    std::uint64_t stats[8] = {};
    KernelHandle* k = Exported_JQHandle;
    std::uint64_t task = 0;
    if (k != nullptr) {
        if (k->jqzstats != nullptr) k->jqzstats(stats, 8);
        if (k->jqCurrentTask != nullptr) task = reinterpret_cast<std::uintptr_t>(k->jqCurrentTask());
    }
    const std::uint64_t v = as_unsigned64(1e9 * t) + stats[3] + 2 * task + 1;
    return fmix64(v);
}

double zrngd2i(std::uint64_t max_seed, double x) {
    if (std::isnan(x) || x <= 0) return 0;
    // A whole number within range is kept. The bound against 2^64 comes before the cast, which
    // would be undefined beyond it.
    if (x == std::floor(x) && x < kTwo64 && static_cast<std::uint64_t>(x) <= max_seed) return x;
    double m = static_cast<double>(max_seed);
    if (m > 9007199254740992.0) m = 9007199254740992.0;
    int e = 0;
    const double f = std::frexp(x, &e);
    // Only the binary fraction f, from 0.5 up to 1, decides the result. With max_seed 100 and x =
    // 1.5, f is 0.75 and the seed is floor(0.5 * 98 + 1) = 50.
    const double y = std::floor((f - 0.5) * 2 * (m - 2) + 1);
    if (y < 1 || y > m) zrngmsg(kJournalSeverityError, rng_id::kSeedFolded, {MsgArg(m), MsgArg(x), MsgArg(y)});
    return y;
}

std::int32_t IsRdRandAvailable() {
    KernelHandle* k = Exported_JQHandle;
    if (k == nullptr || k->jqzinfo == nullptr) return 0;
    const std::uint8_t* record = k->jqzinfo();
    if (record == nullptr || rng_word64(record, 0) != 0) return 0;
    return (record[119] >> 6) & 1;
}

// Retries a failed draw a limited number of times. A return of 0 stands for failure, and a drawn 0
// looks the same to callers.
std::uint32_t RdRand32() {
    std::uint32_t v = 0;
    for (int i = 0; i < kRdRandTries; ++i) {
        if (rdrand_step(&v)) return v;
    }
    return 0;
}

std::uint32_t RdRand16() { return RdRand32(); }

// The factor is 1 / (2^32 - 1), which spreads the draws over 0 to 1; a failed draw gives 0.
double RdRandDb() { return RdRand32() * 2.3283064370807974e-10; }

}  // namespace tavro
