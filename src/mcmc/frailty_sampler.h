// The sampler kit of the Bayesian shared-frailty model: a Gibbs sampler
// over a vector of w = n + 1 values, the first n (coefficients and
// frailties) drawn given theta (together, or one at a time from their full
// conditionals), the last (the dispersion theta) either from its own log
// full conditional or by a direct draw that the caller supplies.
//
// The draws of x_0 .. x_{n-1} given theta take their log density through
// the caller's conditional: logPost less its terms in theta alone, which
// would only round it (a prior that holds theta near 0 makes them huge).
// One sweep, at the state x:
//   with a gradient callback: x_0 .. x_{n-1} move together by one
//     transition of the No-U-Turn sampler (mcmc/nuts.h) on the log
//     posterior given theta, with a metric that depends on theta (valid,
//     as theta is fixed during the transition): the diagonal precision
//     1/theta + d_k for frailty k (its prior's and the approximate
//     information of a log frailty with d_k events), 1/s_j^2 for a
//     coefficient (s_j the caller's spread), less a a' with
//     a_k = d_k / sqrt(sum d) over the frailties (the partial likelihood
//     does not see a shift of all frailties: its information on them is
//     about diag(d) - d d' / sum d). The step size starts where one
//     step's acceptance crosses 0.8, is tuned by dual averaging during the
//     burn-in only and is fixed after; a trajectory ends at the tree depth
//     limit, at a U-turn, or at a divergence (an energy error over 1000 or
//     a point outside the bounds or where the log posterior is missing);
//     the divergences after the burn-in are counted. When the first
//     sweep's transition draws its own starting point (its trajectory
//     diverged at once, or its points weigh little against the start: the
//     step size is found by single steps from the initial values, often
//     far from the mode, and can be too long there), that sweep also draws
//     x_0 .. x_{n-1} one at a time as below, before theta. The chain must
//     leave its start before theta is drawn: the default start has every
//     frailty at 0, their prior's mean, where theta's full conditional is
//     degenerate (lognormal frailties under the 1/theta prior: IG(q/2, 0))
//     or piles up at theta's lower bound (gamma frailties: its density
//     grows like theta^(-q/2) as theta falls); the draws one at a time come
//     from continuous conditionals, so they leave the start;
//   without it, for j < n: x_j ~ pi(x_j | rest), pi known through the
//     conditional up to a constant, by adaptive rejection Metropolis
//     sampling (mcmc/arms.h);
//     the starting abscissae are x_j + {-1, 0, 1} s_j (s_j the caller's
//     spread, for a frailty at most 2 sqrt(theta), the width of its prior;
//     less near a bound); the envelope's limits are found by
//     stepping out from x_j by 8 s_j, 16 s_j, ... until the log
//     density is 30 below its value at x_j (or the coordinate's bound).
//     These conditionals are log-concave in a Cox model with gamma or
//     normal frailties, so adaptive rejection sampling is exact (whatever
//     the abscissae); should rounding bend a chord, the draw is made again
//     with the Metropolis correction;
//   theta: either a slice sampler (stepping out, then shrinking) on
//     psi = ln theta with density logDisp(x | theta = e^psi) + psi, psi
//     kept within the logs of theta's bounds; or the caller's direct draw.
//   then, when the caller names the frailties (frailtyCount q > 0), a joint
//     Metropolis move of theta and the frailties: e ~ N(0, tau^2),
//     theta' = theta e^e, u'_k = u_k e^(e/2), accepted with probability
//     min(1, exp(logPost' - logPost + q e / 2 + e)) (the Jacobian of the
//     frailties' scaling, and of theta's log scale), rejected outside the
//     bounds. Theta and the frailties are strongly coupled at small theta,
//     where a frailty's conditional has width about sqrt(theta): the move
//     lets them shrink and grow together. It is made twice: with tau
//     starting at 0.5 and adapted during the burn-in only (towards 35%
//     acceptance), then fixed; and with tau = 3, which crosses a flat
//     stretch of ln theta (theta near 0 under 1/theta) in a few sweeps.
//     Three more evaluations of logPost per sweep: the second move starts
//     from the first one's point, and the retained row takes the last.
// Retained draws: iterations 1 .. sampleCount (after burnIn), every thin-th from
// the first, written as the rows of the caller's posterior draws
// (mcmc/posterior_draws.h, through new_draw; one chain), each
// (Iteration, x_0 .. x_n, A, logPost) with A = l + F the log likelihood
// that logPost returns beside its value. Beside them the inputs of the
// deviance information criterion: the mean of A over the retained draws
// and A at their mean.
//
// The kit works on the calling thread; the callbacks run one at a time and
// share the state vector. Same seed, same draws.
#pragma once

#include <cstdint>

#include "common/iteration_count.h"
#include "mcmc/log_density.h"

namespace tavro {

struct PosteriorDraws;
struct RandomStream;

// The log posterior at x (w values, which it only reads) and A = l + F
// beside it: a missing logDensity rejects the point. The same type gives
// the log density of the first n coordinates given theta (the missing value
// beside it).
using FrailtyLogPostFn = LogDensityValue (*)(const double* x, void* data);
// The log full conditional of theta at the state x (theta at x[w - 1]).
using DispersionLogDensityFn = double (*)(const double* x, void* data);
// The log density of the first n coordinates given theta at x, as the
// request's conditional, and its gradient over them into gradient (n
// values).
using FrailtyGradientFn = LogDensityValue (*)(const double* x, double* gradient, void* data);
// A direct draw of theta from its full conditional at the state x into
// *theta; false when the conditional is degenerate (the chain stops).
using DispersionDrawFn = bool (*)(const double* x, RandomStream* stream, void* data, double* theta);

enum class DispersionUpdate : std::int32_t { LogDensity = 0, Direct = 1 };

// Why a run stopped early.
enum class FrailtySamplerStatus : std::int32_t {
    Done = 0,
    StartRejected = 1,     // the log posterior at the initial values is missing
    DrawFailed = 2,        // an adaptive rejection draw failed (failedCoordinate)
    DispersionFailed = 3,  // theta could not be drawn
};

struct FrailtySamplerRequest {
    std::int64_t seed = 0;
    std::int32_t updated = 0;  // n: the coordinates drawn given theta
    DispersionUpdate dispersion = DispersionUpdate::LogDensity;
    IterationCount burnIn = 0;
    IterationCount sampleCount = 0;  // the iterations after the burn-in
    std::int32_t thin = 1;
    double* state = nullptr;        // w: the initial values on entry, the current state throughout
    const double* spreads = nullptr;  // n: the envelopes' scale per coordinate
    // The frailties: coordinates frailtyFirst .. frailtyFirst + frailtyCount - 1,
    // whose conditionals narrow with theta (none when frailtyCount is 0).
    std::int32_t frailtyFirst = 0;
    std::int32_t frailtyCount = 0;
    const double* lower = nullptr;    // w
    const double* upper = nullptr;    // w
    FrailtyLogPostFn logPost = nullptr;
    // The log density of the first n coordinates given theta: logPost less
    // its terms in theta alone (null: logPost itself, for a log posterior
    // without such terms).
    FrailtyLogPostFn conditional = nullptr;
    DispersionLogDensityFn logDisp = nullptr;
    DispersionDrawFn dispDirect = nullptr;
    // The gradient (null: the per-coordinate draws), the clusters' event
    // counts d_k (frailtyCount values; null: 0) and the No-U-Turn tree's
    // depth limit.
    FrailtyGradientFn gradient = nullptr;
    const double* frailtyEvents = nullptr;
    std::int32_t maxTreeDepth = 10;
    void* data = nullptr;
    // Progress notes at most a minute apart on long runs.
    bool progressNotes = true;
    // Receives the retained draws and the DIC inputs (started afresh).
    PosteriorDraws* posterior = nullptr;
};

struct FrailtySamplerResult {
    FrailtySamplerStatus status = FrailtySamplerStatus::Done;
    std::int32_t failedCoordinate = -1;
    std::int64_t failedIteration = 0;
    std::int32_t armsStatus = 0;    // the failed draw's zarms result
    // With the gradient: the No-U-Turn transitions after the burn-in that
    // diverged, the step size after the burn-in, and the leapfrog steps.
    std::int64_t divergences = 0;
    double stepSize = 0.0;
    std::int64_t leapfrogs = 0;
};

// Runs the chain (request fields above), writing its draws into
// request.posterior, and returns how it ended and its figures.
FrailtySamplerResult run_frailty_sampler(const FrailtySamplerRequest& request);

}  // namespace tavro
