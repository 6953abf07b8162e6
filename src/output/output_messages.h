// Message numbers (set 405) of the OUTPUT statement's and OUTEST='s data
// sets.
#pragma once

namespace tavro::outputmsg {

// Labels of the OUT= statistic variables; the list families take the
// parameter's name.
inline constexpr int kLabelResSco = 85;
inline constexpr int kLabelResSch = 86;
inline constexpr int kLabelDfbeta = 87;
inline constexpr int kLabelLd = 88;
inline constexpr int kLabelLmax = 89;
inline constexpr int kLabelWtResSch = 90;
inline constexpr int kLabelXbeta = 91;
inline constexpr int kLabelStdXbeta = 92;
inline constexpr int kLabelAtRisk = 93;
inline constexpr int kLabelSurvival = 94;
inline constexpr int kLabelLogSurv = 95;
inline constexpr int kLabelLogLogs = 96;
inline constexpr int kLabelResMart = 97;
inline constexpr int kLabelResDev = 98;
inline constexpr int kLabelCif = 827;
// OUTEST= labels and the texts of _STATUS_ (132 + the convergence status).
inline constexpr int kOutestLabel = 300;
inline constexpr int kLabelTies = 302;
inline constexpr int kLabelType = 304;
inline constexpr int kLabelName = 306;
inline constexpr int kLabelLnLike = 308;
inline constexpr int kLabelStatus = 310;
inline constexpr int kStatusTexts = 132;
// The OUTPUT request is dropped under time-dependent covariates.
inline constexpr int kOutputTimeDependent = 117;
// A statistic keyword given twice; more names than parameters.
inline constexpr int kStatisticTwice = 960;
inline constexpr int kMoreNamesThanParameters = 961;
// OUTEST= gets no rows for a BY group whose fit failed.
inline constexpr int kOutestFailedFit = 962;
// Tied-time product-limit solutions stopped at the iteration cap.
inline constexpr int kProductLimitCap = 963;

}  // namespace tavro::outputmsg
