// Small matrix helpers for the dense linear-algebra tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "host/packed.h"

namespace tavro::testing {

// A random symmetric positive definite matrix of order n in packed storage:
// B B' / n + I with B uniform on (-1, 1).
inline std::vector<double> random_spd(int n, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> B(static_cast<std::size_t>(n) * n);
    for (double& b : B) b = u(gen);
    std::vector<double> A(static_cast<std::size_t>(packed_size(n)));
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j <= i; ++j) {
            double s = 0;
            for (int l = 0; l < n; ++l) s += B[i * n + l] * B[j * n + l];
            A[packed_index(i, j)] = s / n + (i == j ? 1.0 : 0.0);
        }
    }
    return A;
}

// A random symmetric matrix (packed) with entries uniform on (-1, 1).
inline std::vector<double> random_symmetric(int n, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> A(static_cast<std::size_t>(packed_size(n)));
    for (double& a : A) a = u(gen);
    return A;
}

// Packed to full column-major (symmetric, so row-major alike).
inline std::vector<double> unpack(const std::vector<double>& P, int n) {
    std::vector<double> S(static_cast<std::size_t>(n) * n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) S[i * n + j] = S[j * n + i] = P[packed_index(i, j)];
    return S;
}

}  // namespace tavro::testing
