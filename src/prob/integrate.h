// Trapezoidal integration on a line mapped onto the whole real axis, with the
// step halved until two estimates agree. Sums can be kept in units of a
// movable power of the base so that integrands far beyond the double range
// can be integrated.
#pragma once

#include <cstdint>

namespace tavro {

using ScalarIntegrand = std::int32_t (*)(void* userData, double* value, double x);

// Interval kinds: the whole line (x = c + t), [a, inf) and (a, b).
enum IntervalKind : std::int32_t { kIntervalLine = 1, kIntervalHalfLine = 2, kIntervalFinite = 3 };

// Starting value of the scale exponent: no value seen yet.
inline constexpr std::int32_t kNoShift = -2147483647;
// toleranceSelector value that asks for the tolerance eps^(3/4).
inline constexpr std::int32_t kThreeQuarterTolerance = 1234567;

struct IntegrationRequest {
    double partialSum = 0.0;
    double epsilon = 0.0;
    double sweepTolerance = 0.0;
    double lastTerm = 0.0;
    double referenceValue = 0.0;
    double lower = 0.0;
    double upper = 0.0;
    double span = 0.0;
    double result = 0.0;
    std::int32_t backwardCount = 0;
    std::int32_t forwardCount = 0;
    std::int32_t status = 0;
    std::int32_t strictEnds = 0;
    double centre = 0.0;
    double initialStep = 0.0;
    double step = 0.0;
    double offset = 0.0;
    std::int32_t maxHalvings = 0;
    std::int32_t halvings = 0;
    std::int32_t intervalKind = 0;
    std::int32_t relativeStop = 0;
    double lastRelativeChange = 0.0;
    double logBase = 0.0;
    double inverseLogBase = 0.0;
    std::int32_t appliedShift = 0;
    std::int32_t shift = 0;
    std::int32_t logScale = 0;
    void* userData = nullptr;
    ScalarIntegrand integrand = nullptr;
    double stepFactor = 0.0;
    double nodeFactor = 0.0;
    double node = 0.0;
    double logOfBase = 0.0;
    std::int32_t maxNodes = 0;
    std::int32_t acceptUnitLog = 0;
    std::int32_t sweepDirection = 0;
    std::int32_t toleranceSelector = 0;
    std::int32_t endHit = 0;
    double endX = 0.0;
    double endTerm = 0.0;
};

struct VectorIntegrationRequest;
// Writes the n components at x (divided by base^shift under the log scale);
// failures go through the integration request's status.
using VectorIntegrand = std::int32_t (*)(double* values, VectorIntegrationRequest* request, double x,
                                         double jacobian);

struct VectorIntegrationRequest {
    IntegrationRequest* request = nullptr;
    std::int64_t count = 0;
    double* work = nullptr;  // 6 * count doubles owned by the caller
    double* total = nullptr;
    double* values = nullptr;
    double* sum = nullptr;
    double* recent[3] = {nullptr, nullptr, nullptr};
    VectorIntegrand callback = nullptr;
    std::int32_t searching = 0;
    std::int32_t maxNodes = 0;
};

// Status codes of the vector integrator.
enum VectorIntegrationStatus : std::int32_t {
    kVectorOk = 0,
    kVectorFirstSweepFailed = 1,
    kVectorBackwardFailed = 2,
    kVectorForwardFailed = 3,
    kVectorNoConvergence = 4,
    kVectorSumOverflow = 5,
    kVectorTooManyNodes = 6,
    kVectorEndPoint = 7,
    kVectorBadKind = 8,
    kVectorNoCallback = 100000,
};

// Integrates the request's scalar integrand over its interval.
// 0 with the integral (in scaled units under logScale) in *result; 1 on any
// failure, *result untouched.
std::int32_t zhrdys(IntegrationRequest* request, double* result);
// The first trapezoidal sum around the centre (mode kFirstTrapezoidalSum,
// the one mode there is).
inline constexpr std::int32_t kFirstTrapezoidalSum = 1;
// Starts an integration with the first trapezoidal sum around the request's centre.
std::int32_t shaccum(std::int32_t mode, IntegrationRequest* request);
// Integrates the n components of the request's vector integrand at once.
// 0 with the n integrals in total, or a VectorIntegrationStatus.
std::int32_t zhrdyv(VectorIntegrationRequest* request);
// One sweep of the vector integrator in request->request->sweepDirection.
std::int32_t AddTheVectors(VectorIntegrationRequest* request, std::int32_t* nodeCount);

}  // namespace tavro
