// The statistics block of one OUTPUT row: the cells that the OUT= statistic
// variables are bound to, for a step of P parameters (the step's, so that
// every BY group writes the same columns).
#pragma once

#include <algorithm>
#include <cstdint>

namespace tavro {

struct StatisticCells {
    std::int32_t P = 0;

    static constexpr std::int32_t kXbeta = 0;
    static constexpr std::int32_t kStdXbeta = 1;
    static constexpr std::int32_t kMinimumWidth = 25;  // the block also holds a BASELINE row
    constexpr std::int32_t resSch() const { return 2; }
    constexpr std::int32_t resSco() const { return P + 2; }
    constexpr std::int32_t resMart() const { return 2 * P + 2; }
    constexpr std::int32_t resDev() const { return 2 * P + 3; }
    constexpr std::int32_t wtResSch() const { return 2 * P + 4; }
    constexpr std::int32_t dfbeta() const { return 3 * P + 4; }
    constexpr std::int32_t ld() const { return 4 * P + 4; }
    constexpr std::int32_t lmax() const { return 4 * P + 5; }
    constexpr std::int32_t survival() const { return 4 * P + 6; }
    constexpr std::int32_t logSurv() const { return 4 * P + 7; }
    constexpr std::int32_t logLogs() const { return 4 * P + 8; }
    constexpr std::int32_t atRisk() const { return 4 * P + 9; }
    constexpr std::int32_t used() const { return 4 * P + 10; }
    constexpr std::int32_t width() const { return std::max(used(), kMinimumWidth); }
};

static_assert(StatisticCells{3}.atRisk() == 21 && StatisticCells{3}.width() == 25 && StatisticCells{5}.width() == 30);

}  // namespace tavro
