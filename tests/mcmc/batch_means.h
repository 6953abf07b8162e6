// A frailty sampler kit run (how it ended, and the draws it wrote) and the
// batch-means estimate of a mean over its retained rows, for Monte-Carlo
// checks in standard errors.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>

#include "mcmc/frailty_sampler.h"
#include "mcmc/posterior_draws.h"

namespace tavro::mcmc_test {

struct KitRun {
    FrailtySamplerResult result;
    PosteriorDraws draws;
};

struct BatchEstimate {
    double mean = 0, mcse = 0;
};

// The mean of f over the rows (f sees a row past its Iteration column) and
// its standard error from `batches` equal batches of consecutive rows (a
// remainder at the end left out): sd of the batch means / sqrt(batches).
inline BatchEstimate batch_mean(const PosteriorDraws& r, const std::function<double(const double*)>& f,
                                std::int64_t batches) {
    const std::int64_t size = draw_count(r) / batches;
    double total = 0, squares = 0;
    for (std::int64_t k = 0; k < batches; ++k) {
        double s = 0;
        for (std::int64_t i = k * size; i < (k + 1) * size; ++i) s += f(draw_row(r, i) + 1);
        s /= static_cast<double>(size);
        total += s;
        squares += s * s;
    }
    const auto b = static_cast<double>(batches);
    const double mean = total / b;
    const double variance = (squares - b * mean * mean) / (b - 1);
    return {mean, std::sqrt(variance / b)};
}

}  // namespace tavro::mcmc_test
