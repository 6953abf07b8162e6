// exp(eta) of a linear predictor in the risk-set sums and the score
// residuals of the robust covariance.
#pragma once

#include <cmath>

namespace tavro {

inline constexpr double kRiskExpCap = 1.3407807929943e154;    // 2^512
inline constexpr double kRiskEtaCap = 354.891356446692;       // 512 ln 2

// exp(eta), capped at 2^512 from eta = 512 ln 2 on, so that sums of a few
// of them stay finite. A linear predictor that is not a number gives a NaN
// (never the cap): the residuals that it reaches report it as missing.
inline double risk_exp(double eta) {
    if (eta == 0.0) return 1.0;  // every row at beta = 0 without an offset
    if (eta != eta) return eta;
    return eta < kRiskEtaCap ? std::exp(eta) : kRiskExpCap;
}

}  // namespace tavro
