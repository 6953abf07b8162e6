// Generic quantile solver: brackets the quantile by repeated multiplication
// of a starting point, then closes in by secant steps on the logit scale.
#pragma once

#include <cstdint>

namespace tavro {

struct QuantileRequest;
using QuantileRoutine = std::int32_t (*)(QuantileRequest*);

// What the evaluation routine returns (and the target is).
enum QuantileForm : std::uint32_t {
    kQuantileProbability = 0,   // a probability, increasing in x
    kQuantileLogLower = 1,      // log of a lower-tail probability
    kQuantileLogUpper = 2,      // log of an upper-tail probability
};
// Secant interpolation: linear in x, or linear in log x (x > 0).
enum QuantileMethod : std::int32_t { kQuantileLinear = 1, kQuantileLogLinear = 2 };

// status code when the target is not a number or the start is below the
// lower bound.
inline constexpr std::int32_t kQuantileBadStart = 12345677;

struct QuantileRequest {
    std::uint32_t form = 0;
    std::int32_t method = 0;
    std::int32_t status = 0;
    std::int32_t bracketGiven = 0;
    double tolerance = 0.0;
    double scaleTolerance = 0.0;
    double* target = nullptr;
    double value = 0.0;
    double belowValue = 0.0;
    double aboveValue = 0.0;
    double scale = 0.0;
    double belowScale = 0.0;
    double aboveScale = 0.0;
    double targetScale = 0.0;
    double targetValue = 0.0;
    double increaseFactor = 0.0;
    double decreaseFactor = 0.0;
    double belowX = 0.0;
    double x = 0.0;
    double aboveX = 0.0;
    double startX = 0.0;
    double lowerBound = 0.0;
    void* params = nullptr;
    std::uint8_t converged = 0;
    QuantileRoutine initialGuess = nullptr;
    QuantileRoutine evaluate = nullptr;
    std::uint8_t midpointGuard = 0;
};

// Solves for the x at which the request's distribution reaches its target probability.
// 0: the quantile is in x; 1: failure (the reason in status).
std::int32_t zquant(QuantileRequest* request);

// The search for the x at which a distribution's log upper-tail probability
// log S(x) equals a target, through zquant with the relative scale tolerance
// 1e-13. *logUpper holds the target when the search starts; evaluate leaves
// log S at the solver's x there, where zquant reads it.
struct LogUpperSearch {
    double* logUpper = nullptr;
    void* params = nullptr;  // the distribution's request, for the two routines
    QuantileRoutine initialGuess = nullptr;
    QuantileRoutine evaluate = nullptr;
    QuantileMethod method = kQuantileLogLinear;  // kQuantileLinear where x may be negative
    double tolerance = 0.0;
    double lowerBound = 0.0;
};

// Runs the search: zquant's status, and the quantile in *x (missing when
// the search fails).
std::int32_t solve_log_upper(const LogUpperSearch& search, double* x);

// The evaluation routine of a search on a request whose compute routine
// fills its logSdf at its x (0 when it could): log S at the solver's x.
template <class Request, std::int32_t (*compute)(Request*)>
std::int32_t log_upper_at(QuantileRequest* q) {
    auto* r = static_cast<Request*>(q->params);
    r->x = q->x;
    if (compute(r) != 0) return 1;
    q->value = r->logSdf;
    return 0;
}

}  // namespace tavro
