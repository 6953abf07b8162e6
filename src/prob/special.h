// Digamma, trigamma, real powers and the percentile definitions.
#pragma once

#include <cstdint>

namespace tavro {

// The digamma function psi(x).
std::int32_t zdigama(double* value, double x);
// The difference of digammas psi(x) - psi(y), accurate when x and y are close.
std::int32_t zdigamadiff(double* value, double x, double y);
// The trigamma function psi'(x).
double ztigama(std::int32_t* status, double x);
// x raised to the power y, with a status for overflow and invalid bases.
double zpower(std::int32_t* status, double x, double y);
// The two order-statistic positions and their weight for the quantile p of n values, by definition number.
double zunifct(std::int32_t definition, double* low, double* high, double n, double p);

// ztigama's result at a pole.
inline constexpr double kTrigammaPole = -1e35;

// zpower's status codes.
enum PowerStatus : std::int32_t {
    kPowerOk = 0,
    kPowerOverflow = 1,
    kPowerNegativeBase = 2,
    kPowerZeroBase = 3,
};

}  // namespace tavro
