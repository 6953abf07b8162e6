// The statistics kit (statistics_kit.h).
#include "mcmc/statistics_kit.h"

#include <algorithm>

#include "host/missing.h"
#include "linalg/dense/vector_kernels.h"

namespace tavro {

// Picks the columns of a posterior sample that are not left out, then feeds them one at a time to
// a summary request, or all together to a covariance. statistics_kit_create stores only a pointer
// to the sample, so the sample must outlive the kit. It also overwrites kit.request without
// freeing it, so a kit already in use goes through statistics_kit_destroy first. The covariance
// reads the sample and the selection alone and needs no request.
std::int32_t statistics_kit_create(StatisticsKit& kit, const KitSample& sample, SummaryChoices* choices) {
    kit.sample = &sample;
    kit.selected.clear();
    for (std::int32_t c = 0; c < sample.columnCount; ++c)
        if (sample.leftOut.empty() || !sample.leftOut[static_cast<std::size_t>(c)]) kit.selected.push_back(c);
    kit.request = nullptr;
    return zmcmssc(&kit.request, nullptr, sample.drawCount, choices);
}

std::int32_t statistics_kit_summarise(StatisticsKit& kit, std::int32_t k) {
    const KitSample& s = *kit.sample;
    const std::int32_t column = kit.selected[static_cast<std::size_t>(k)];
    // The kit has one request with one draws array, so each call replaces the draws of the column
    // before.
    for (std::int64_t d = 0; d < s.drawCount; ++d) kit.request->draws[d] = s.rows[d * s.stride + column];
    return zmcmsum(kit.request);
}

std::vector<double> statistics_kit_covariance(const StatisticsKit& kit) {
    const KitSample& s = *kit.sample;
    const std::int32_t K = static_cast<std::int32_t>(kit.selected.size());
    CovarianceSums sums = covariance_sums(K);
    std::vector<double> x(static_cast<std::size_t>(K));
    for (std::int64_t d = 0; d < s.drawCount; ++d) {
        for (std::int32_t i = 0; i < K; ++i) x[static_cast<std::size_t>(i)] = s.rows[d * s.stride + kit.selected[static_cast<std::size_t>(i)]];
        add_draw(sums, x.data());
    }
    std::vector<double> matrix = centred_cross_products(sums);
    // With fewer than two draws the matrix is already all missing and stays unscaled. Draws 1 and
    // 3 of a single column give 10 - 16/2 = 2, then 2/2 = 1.
    if (sums.count > 1) zvscl11(matrix.data(), matrix.data(), static_cast<std::int64_t>(matrix.size()), 1.0 / static_cast<double>(sums.count));
    return matrix;
}

void statistics_kit_destroy(StatisticsKit& kit) {
    zmcmfre(kit.request);
    kit.request = nullptr;
}

CovarianceSums covariance_sums(std::int32_t K) {
    CovarianceSums s;
    s.crossProducts.assign(static_cast<std::size_t>(K) * (K + 1) / 2, 0.0);
    s.sums.assign(static_cast<std::size_t>(K), 0.0);
    return s;
}

void add_draw(CovarianceSums& s, const double* x) {
    const std::int32_t K = static_cast<std::int32_t>(s.sums.size());
    zscp(x, K, s.crossProducts.data(), 1.0);
    for (std::int32_t i = 0; i < K; ++i) s.sums[static_cast<std::size_t>(i)] += x[i];
    ++s.count;
}

// Centres s.crossProducts in place and returns a copy, so s can take no further draws, and a
// second call would subtract the product of the sums again.
std::vector<double> centred_cross_products(CovarianceSums& s) {
    const std::int32_t K = static_cast<std::int32_t>(s.sums.size());
    if (s.count < 2) std::fill(s.crossProducts.begin(), s.crossProducts.end(), missing_value());
    else zscp(s.sums.data(), K, s.crossProducts.data(), -1.0 / static_cast<double>(s.count));
    return s.crossProducts;
}

}  // namespace tavro
