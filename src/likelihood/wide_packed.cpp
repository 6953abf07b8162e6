// The fixed-size packed row updates of pass_kernels.h (add_packed_fixed) in
// 256-bit vector instructions, for processors with AVX2.
//
// Every entry is formed as the plain loops form it: the product p = (e x_i)
// x_j in one multiplication, then r += p (and t += p) in one addition, each
// rounded once; only more entries are formed at a time. The functions are
// compiled for AVX2 alone, without FMA, so that no product and sum are fused
// into one rounding: the sums are the plain loops' to the bit.
#include <immintrin.h>

#include <array>
#include <cstdint>
#include <utility>

#include "likelihood/pass_kernels.h"

namespace tavro::pass {

namespace {

#define TAVRO_WIDE __attribute__((target("avx2")))

// r[j] += a x[j] (and t[j] likewise) for j < L, L known when compiled: runs
// of four, then of two, then one.
template <std::int32_t L, bool Twice>
TAVRO_WIDE inline __attribute__((always_inline)) void add_products(double* __restrict r, double* __restrict t,
                                                                   const double* __restrict x, double a) {
    constexpr std::int32_t fours = L / 4 * 4;
    if constexpr (fours > 0) {
        const __m256d a4 = _mm256_set1_pd(a);
#pragma GCC unroll 4
        for (std::int32_t j = 0; j < fours; j += 4) {
            const __m256d p = _mm256_mul_pd(a4, _mm256_loadu_pd(x + j));
            _mm256_storeu_pd(r + j, _mm256_add_pd(_mm256_loadu_pd(r + j), p));
            if constexpr (Twice) _mm256_storeu_pd(t + j, _mm256_add_pd(_mm256_loadu_pd(t + j), p));
        }
    }
    if constexpr (L - fours >= 2) {
        constexpr std::int32_t j = fours;
        const __m128d p = _mm_mul_pd(_mm_set1_pd(a), _mm_loadu_pd(x + j));
        _mm_storeu_pd(r + j, _mm_add_pd(_mm_loadu_pd(r + j), p));
        if constexpr (Twice) _mm_storeu_pd(t + j, _mm_add_pd(_mm_loadu_pd(t + j), p));
    }
    if constexpr ((L - fours) % 2 == 1) {
        constexpr std::int32_t j = L - 1;
        const double p = a * x[j];
        r[j] += p;
        if constexpr (Twice) t[j] += p;
    }
}

// Packed row i of the triangle (i + 1 entries from i(i+1)/2 on) gets
// (e x_i) x_j, j <= i.
template <std::int32_t N, bool Twice, std::int32_t... I>
TAVRO_WIDE void add_packed_rows(double* __restrict r, double* __restrict t, double* __restrict s1,
                                double* __restrict t1, const double* __restrict x, double e,
                                std::integer_sequence<std::int32_t, I...>) {
    (add_products<I + 1, Twice>(r + I * (I + 1) / 2, Twice ? t + I * (I + 1) / 2 : nullptr, x, e * x[I]), ...);
    add_products<N, Twice>(s1, t1, x, e);  // s1[i] += e x_i, the ex of row i
}

template <std::int32_t N, bool Twice>
TAVRO_WIDE void add_packed_wide(double* __restrict r, double* __restrict t, double* __restrict s1,
                                double* __restrict t1, const double* __restrict x, double e) {
    add_packed_rows<N, Twice>(r, t, s1, t1, x, e, std::make_integer_sequence<std::int32_t, N>{});
}

template <bool Twice, std::int32_t... N>
constexpr auto wide_table(std::integer_sequence<std::int32_t, N...>) {
    return std::array<PackedFixedFn, sizeof...(N)>{&add_packed_wide<N + 1, Twice>...};
}

#undef TAVRO_WIDE

// Whether the processor has AVX2 (its description set up first, as this may
// run before the library's static initialisers).
bool has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

}  // namespace

const PackedFixedFn* wide_packed_table(bool twice) {
    static constexpr auto once = wide_table<false>(std::make_integer_sequence<std::int32_t, kFixedPackedColumns>{});
    static constexpr auto both = wide_table<true>(std::make_integer_sequence<std::int32_t, kFixedPackedColumns>{});
    static const bool wide = has_avx2();
    if (!wide) return nullptr;
    return twice ? both.data() : once.data();
}

}  // namespace tavro::pass
