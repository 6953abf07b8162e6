// The modified Bessel function of the first kind I_nu(x), on the log scale.
#pragma once

#include <cstdint>

namespace tavro {

// One request of zibess. The caller clears it and sets x, order and mode:
// 1 log(I_nu(x) e^-x), 2 log I_nu(x), anything else I_nu(x) itself.
struct BesselRequest {
    double x = 0.0;
    double halfX = 0.0;
    double halfXSquared = 0.0;
    double order = 0.0;
    double fraction = 0.0;       // order - floor(order)
    double twoOverX = 0.0;
    double workOrder = 0.0;      // the order the recurrence has reached
    double logHigh = 0.0;        // log I at the two starting orders of the recurrence
    double logLow = 0.0;
    double result = 0.0;
    std::int32_t integerOrder = 0;
    std::int32_t recurrenceStart = 0;
    std::int32_t scaled = 0;     // the log computed already includes e^-x
    std::int32_t mode = 0;
    std::int32_t status = 0;
};

// The modified Bessel function I_nu(x), plain or on the log scale, as the request asks.
// Returns the request's status: 0, or 1 for a negative argument or order,
// a series that did not settle, or an overflowing plain result.
std::int32_t zibess(BesselRequest* request);

}  // namespace tavro
