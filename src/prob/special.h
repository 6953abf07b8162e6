// Digamma, trigamma, real powers and the percentile definitions.
#pragma once

#include <cstdint>

namespace tavro {

std::int32_t zdigama(double* value, double x);
std::int32_t zdigamadiff(double* value, double x, double y);
double ztigama(std::int32_t* status, double x);
double zpower(std::int32_t* status, double x, double y);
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
