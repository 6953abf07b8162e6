// Adaptive rejection Metropolis sampling: draws from a univariate density
// known through its log up to a constant, by a piecewise-exponential
// envelope built from chords between evaluated points, refined with every
// point evaluated, and (for densities that need not be log-concave) a
// Metropolis correction against the chain's previous value.
#pragma once

#include <cstdint>
#include <limits>

#include "rng/random_stream.h"

namespace tavro {

// The log density up to a constant: (data, x) -> log f(x).
using ConditionalDensityFn = double (*)(void* data, double x);
// The same at count points at once: (data, xs, count, ys), ys[i] = log
// f(xs[i]) as the one-point form gives it, left as count calls of it leave
// the data.
using ConditionalDensitiesFn = void (*)(void* data, const double* xs, std::int32_t count, double* ys);

// One envelope point; the points form a doubly linked list in increasing
// x, alternating evaluated points (onDensity true) and intersections or limits
// (onDensity false), with the limits at both ends.
struct ArmsPoint {
    double x = 0.0;
    double y = 0.0;        // log height of the envelope
    double expY = 0.0;     // exp(y - yMax + 50)
    double cumArea = 0.0;  // area under the exponentiated envelope from the left end
    bool onDensity = false;
    ArmsPoint* left = nullptr;
    ArmsPoint* right = nullptr;
};

// The request; the caller guarantees at least 3 increasing starting
// abscissae strictly inside the limits, maxPoints >= 2 initialCount + 1, a
// convexity that is not negative and percentages within 0..100.
struct ArmsRequest {
    double* initialPoints = nullptr;
    std::int32_t initialCount = 0;
    double lowerLimit = 0.0;
    double upperLimit = 0.0;
    ConditionalDensityFn logDensity = nullptr;
    ConditionalDensitiesFn logDensities = nullptr;  // optional: the starting abscissae together
    void* densityData = nullptr;
    double convexity = 1.0;            // widening of the envelope where it is not concave
    std::int32_t maxPoints = 0;        // capacity of points
    std::int32_t metropolis = 0;       // nonzero: Metropolis step on
    double previous = 0.0;             // the chain's previous value (Metropolis step)
    double* samples = nullptr;         // receives the draws
    std::int32_t drawsPerCall = 0;     // the draws this call makes into samples
    double* centilePercents = nullptr; // envelope centiles wanted (0..100)
    double* centiles = nullptr;
    std::int32_t centileCount = 0;
    std::int32_t evaluations = 0;      // output: log-density calls made
    RandomStream* stream = nullptr;
    ArmsPoint* points = nullptr;       // maxPoints entries
    std::int32_t trialFactor = 0;      // at most trialFactor * drawsPerCall trials
    // The range check, off when rangeDrop is 0. Before the draws each limit
    // whose log density does not lie rangeDrop below the highest value seen
    // (the starting abscissae's and the limits' evaluated) moves outward:
    // its distance from the outermost starting abscissa doubles, until the
    // log density there has fallen kArmsMovedDrop times as far (so that the
    // next draws of a chain, whose conditionals are alike, keep the limit
    // without evaluating it), is -infinity, or cannot be evaluated (the
    // limit then stays at the last value that could), at most
    // kArmsMostWidenings times. A lower limit above a finite
    // lowerFloor steps towards it geometrically: its distance from the
    // floor is (its distance from the floor relative to the outermost
    // abscissa's) squared, so that it never reaches the floor. The last
    // point passed over joins the starting abscissae when the store has
    // room. lowerLimit and upperLimit return the limits used. A limit is
    // evaluated only when the chord through the two outermost starting
    // abscissae on its side, extended to it, is not rangeDrop below: for
    // a log-concave density that chord lies above the density.
    double rangeDrop = 0.0;
    double lowerFloor = -std::numeric_limits<double>::infinity();
};

// The most moves of one limit by the range check: enough for the doubling
// distance to run from the least double to the largest (a flat likelihood
// under a wide prior moves a limit as far as the prior reaches, once a
// chain); and how much further than rangeDrop the log density falls at a
// limit that moved.
inline constexpr std::int32_t kArmsMostWidenings = 2100;
inline constexpr double kArmsMovedDrop = 2.0;

// The state of one call, handed to meet.
struct ArmsEnvelope {
    std::int32_t pointCount = 0;
    std::int32_t capacity = 0;
    std::int32_t* evaluations = nullptr;
    double yMax = 0.0;
    ArmsPoint* points = nullptr;
    double convexity = 0.0;
};

struct ArmsMetropolis {
    std::int32_t enabled = 0;
    double previousX = 0.0;
    double previousY = 0.0;
};

// zarms results.
inline constexpr std::int32_t kArmsPreviousOutside = 1007;
inline constexpr std::int32_t kArmsNotConcave = 2000;
inline constexpr std::int32_t kArmsTrialsExhausted = -101;
inline constexpr std::int32_t kArmsInconsistent = 1012;

// Draws drawsPerCall values into samples and the envelope centiles: 0;
// kArmsPreviousOutside (Metropolis step on and previous outside the
// limits); kArmsNotConcave (a chord shows the log density is not concave
// without the Metropolis step, or a rejection level cannot be computed);
// kArmsTrialsExhausted (the draws made so far are in samples);
// kArmsInconsistent (the envelope became inconsistent: its points out of
// order, no chord to place a point by, or a candidate of no height or
// outside its piece). The caller names the draw that failed; a failure
// ends no more than that draw.
std::int32_t zarms(ArmsRequest* request);

// Places the point q (off the density) at the intersection of the chords
// through its neighbours: 0, or 1 for a convexity violation without the
// Metropolis step. Called within zarms, whose call an inconsistency ends.
std::int32_t meet(ArmsPoint* q, ArmsEnvelope* envelope, ArmsMetropolis* metropolis);

}  // namespace tavro
