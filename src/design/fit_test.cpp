// The test of a linear hypothesis L b = 0 over the fitted coefficients.
#include <algorithm>
#include <cstring>

#include "design/fit_services.h"
#include "design/fit_internal.h"
#include "host/services.h"
#include "linalg/dense/packed_matrix.h"
#include "linalg/dense/vector_kernels.h"
#include "design/design_pool.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

constexpr std::int32_t kCleared = 0x3006;


bool has(const char* options, char letter) { return options != nullptr && std::strchr(options, letter) != nullptr; }

// The rows of L (k x columnCount) over the d fitted positions (k x d, from
// the default pool): a column without a position drops out.
double* fitted_rows(const LevelBlock* lb, const ContrastRows* L, std::int32_t d) {
    const std::int32_t p = lb->modelSpec->columnCount;
    const std::int32_t* map = lb->fitServices.columnMap;
    double* out = pool_new<double>(design_pool(nullptr), static_cast<std::int64_t>(L->rowCount) * d, kCleared);
    if (out == nullptr) return nullptr;
    for (std::int32_t j = 0; j < L->rowCount; ++j) {
        const double* in = L->rows + static_cast<std::int64_t>(j) * p;
        double* o = out + static_cast<std::int64_t>(j) * d;
        for (std::int32_t c = 0; c < p; ++c) {
            const std::int32_t at = map != nullptr ? map[c] : c;
            if (at >= 0 && at < d) o[at] += in[c];
        }
    }
    return out;
}

// Sweeps the packed k x k matrix V on every pivot it can; an unswept
// pivot's row and column become 0. Returns the number swept.
std::int64_t sweep_variance(double* V, std::int32_t k) {
    char* status = pool_new<char>(design_pool(nullptr), k, 0x3004);
    double* work = pool_new<double>(design_pool(nullptr), 2 * static_cast<std::int64_t>(k), kCleared);
    double* diagonal = work + k;
    std::memset(status, '0', static_cast<std::size_t>(k));
    for (std::int32_t i = 0; i < k; ++i) diagonal[i] = V[zisub(i, i)];
    std::int64_t swept = 0;
    for (std::int32_t i = 0; i < k; ++i) {
        const double tol = std::min(kSweepCriterion * diagonal[i], kLargestTolerance);
        zsweep(V, i, k, status, work, tol);
        if (status[i] == '1') {
            ++swept;
            continue;
        }
        for (std::int32_t j = 0; j <= i; ++j) V[zisub(i, j)] = 0.0;
        for (std::int32_t m = i + 1; m < k; ++m) V[zisub(m, i)] = 0.0;
    }
    vmfree_handler(design_pool(nullptr), status, -1, 4);
    vmfree_handler(design_pool(nullptr), work, -1, 4);
    return swept;
}

}  // namespace

// V = L S L' with S the swept cross products' design block (a generalized
// inverse of X'WX), then V swept to a generalized inverse; the estimates
// L b_q; the sums of squares (L b_q)' V^- (L b_s).
FitTest* Test(LevelBlock* lb, const ContrastRows* L, std::int32_t response, const char* options) {
    HostPool* pool = fit_pool(lb);
    const auto* swept = static_cast<const double*>(zlevfit(lb, fitcode::kSwept));
    const std::int32_t d = lb->fitServices.fitColumnCount;
    const std::int32_t r = lb->fitServices.fitResponseCount;
    const std::int32_t k = L->rowCount;
    const std::int32_t Q = response < 0 ? r : 1;
    auto* t = pool_new<FitTest>(design_pool(pool), 1, kCleared);
    if (t == nullptr || swept == nullptr) return t;
    double* rows = fitted_rows(lb, L, d);
    double* V = pool_new<double>(design_pool(nullptr), packed_size(k), kCleared);
    double* work = pool_new<double>(design_pool(nullptr), std::max(d, k) + 1, kCleared);
    if (k > 0) zqform(swept, d, rows, k, V, work, 0);
    if (has(options, 'e') || has(options, 'v')) t->estimateCount = static_cast<std::int64_t>(Q) * k;
    if (has(options, 'v')) {
        t->estimateVariance = pool_new<double>(design_pool(pool), packed_size(k), kCleared);
        if (k > 0) std::memcpy(t->estimateVariance, V, static_cast<std::size_t>(packed_size(k)) * sizeof(double));
    }
    const std::int64_t df = k > 0 ? sweep_variance(V, k) : 0;
    double* estimates = pool_new<double>(design_pool(nullptr), static_cast<std::int64_t>(Q) * k, kCleared);
    const auto* beta = static_cast<const double*>(zlevfit(lb, fitcode::kBeta, response < 0 ? 0 : response));
    for (std::int32_t q = 0; q < Q && beta != nullptr; ++q)
        for (std::int32_t j = 0; j < k; ++j)
            estimates[static_cast<std::int64_t>(q) * k + j] =
                hzinner(rows + static_cast<std::int64_t>(j) * d, beta + static_cast<std::int64_t>(q) * d, d);
    for (const char* o = options; o != nullptr && *o != '\0'; ++o) {
        if (*o == 'd') {
            t->testDF = df;
        } else if (*o == 's') {
            t->testSS = pool_new<double>(design_pool(pool), packed_size(Q), kCleared);
            if (k > 0 && t->testSS != nullptr) zqform(V, k, estimates, Q, t->testSS, work, 0);
        } else if (*o == 'e') {
            t->estimateCount = k;
            t->estimates = pool_new<double>(design_pool(pool), static_cast<std::int64_t>(Q) * k, kCleared);
            if (t->estimates != nullptr && k > 0)
                std::memcpy(t->estimates, estimates, static_cast<std::size_t>(Q) * k * sizeof(double));
        }
    }
    for (void* block : {static_cast<void*>(rows), static_cast<void*>(V), static_cast<void*>(work),
                        static_cast<void*>(estimates)})
        if (block != nullptr) vmfree_handler(design_pool(nullptr), block, -1, 4);
    return t;
}

}  // namespace tavro
