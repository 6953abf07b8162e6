// A host with an eight-core kernel, an environment of the parallel library
// on the heap allocator, and full random symmetric positive definite matrices.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "linalg/linalg_fixture.h"
#include "support/module_fixture.h"
#include "linalg/parallel/la_blas.h"
#include "linalg/parallel/la_env.h"

extern "C" {
void dtrtri_(const char* uplo, const char* diag, const int* n, double* a, const int* lda, int* info);
void dlauum_(const char* uplo, const int* n, double* a, const int* lda, int* info);
}

namespace tavro::testing {

class LaFixture : public testing_support::ModuleTest {
protected:
    void SetUp() override {
        openStep();
        host.kernel.setValue("host.cpucorecount", std::int64_t{8});
        std::int32_t status = -1;
        env_ = LA_CreateLAEnv(la_heap_allocator(), nullptr, &status);
        ASSERT_EQ(status, 0);
    }
    void TearDown() override {
        LA_FreeLAEnv(&env_);
        ModuleTest::TearDown();
    }
    // Threads (with a pool of threads - 1 workers when pooled) and schedule.
    void configure(int threads, bool pooled, int isStatic) {
        LA_DestroyLAThreadPool(env_);
        ASSERT_EQ(LA_SetIntParam(env_, 0, threads), 0);
        ASSERT_EQ(LA_SetIntParam(env_, 23, isStatic), 0);
        if (pooled) {
            ASSERT_EQ(LA_SetupLAThreadPool(env_), 0);
        }
    }

    LaEnv* env_ = nullptr;
};

// B B' / n + I, full column-major with leading dimension ld (>= n); the
// strict upper triangle holds `upper` so that tests see whether it is touched.
inline std::vector<double> spd_full(int n, unsigned seed, int ld, double upper = 7.5) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> B(static_cast<std::size_t>(n) * n);
    for (double& b : B) b = u(gen);
    std::vector<double> A(static_cast<std::size_t>(ld) * std::max(n, 1), upper);
    for (int j = 0; j < n; ++j)
        for (int i = j; i < n; ++i) A[static_cast<std::size_t>(j) * ld + i] = i == j ? 1.0 : 0.0;
    blas::syrk('L', 'N', n, n, 1.0 / n, B.data(), std::max(n, 1), 1.0, A.data(), ld);
    return A;
}

// The largest difference over the lower triangles, relative to the largest
// magnitude of the reference.
inline double lower_rel_diff(const std::vector<double>& a, const std::vector<double>& b, int n, int ld) {
    double d = 0, m = 0;
    for (int j = 0; j < n; ++j)
        for (int i = j; i < n; ++i) {
            const std::size_t k = static_cast<std::size_t>(j) * ld + i;
            d = std::max(d, std::fabs(a[k] - b[k]));
            m = std::max(m, std::fabs(b[k]));
        }
    return m > 0 ? d / m : d;
}

inline bool upper_untouched(const std::vector<double>& a, int n, int ld, double upper = 7.5) {
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < j; ++i)
            if (a[static_cast<std::size_t>(j) * ld + i] != upper) return false;
    return true;
}

}  // namespace tavro::testing
