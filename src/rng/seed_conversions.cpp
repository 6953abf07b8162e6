#include <cmath>

#include "rng/default_seeds.h"
#include "rng/engines.h"

namespace tavro {

namespace {

constexpr double kTwo32 = 4294967296.0;
constexpr double kTwo64 = 18446744073709551616.0;

// A double below 2^64 in magnitude as a 64-bit integer: truncated, values of
// 2^63 and more as unsigned, negative values as their two's complement.
std::uint64_t truncate_to_word(double y) {
    const double t = std::trunc(y);
    if (t >= 9223372036854775808.0) return static_cast<std::uint64_t>(t);
    if (t >= -9223372036854775808.0) return static_cast<std::uint64_t>(static_cast<std::int64_t>(t));
    return ~static_cast<std::uint64_t>(-t) + 1;
}

}  // namespace

std::uint32_t rng_double_seed_32(double x) {
    if (std::isnan(x) || x <= 0) return static_cast<std::uint32_t>(zrngi31());
    return static_cast<std::uint32_t>(truncate_to_word(zrngd2i(4294967295ULL, x)));
}

std::uint64_t rng_double_seed_64(double x) {
    if (std::isnan(x) || x <= 0) return truncate_to_word(static_cast<double>(zrngi64()));
    return truncate_to_word(zrngd2i(~std::uint64_t{0}, x));
}

std::uint32_t rng_double_key_32(double x) {
    if (std::isnan(x) || x == 0) return 0;
    return static_cast<std::uint32_t>(truncate_to_word(std::fmod(x, kTwo32)));
}

std::uint64_t rng_double_key_64(double x) {
    if (std::isnan(x) || x == 0 || std::isinf(x)) return 0;
    return truncate_to_word(std::fmod(x, kTwo64));
}

}  // namespace tavro
