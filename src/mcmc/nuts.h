// One transition of the No-U-Turn sampler on a target known through its
// log density and gradient, with a diagonal (less rank-one) metric, and the step size's
// tuning by dual averaging.
//
// The transition, at the point q with log density L(q):
//   momentum r ~ N(0, M), M = D - a a' with D = diag(precision) and a
//   optional (M^-1 by Sherman-Morrison); H(q, r) = -L(q) + r' M^-1 r / 2;
//   a trajectory of leapfrog steps of size eps,
//     r += eps/2 grad L(q),  q += eps M^-1 r,  r += eps/2 grad L(q),
//   is doubled forwards or backwards at random (2^j steps at doubling j)
//   until the no-U-turn criterion fails over the whole trajectory or over a
//   subtree (the generalised criterion on rho = sum r and M^-1 r at the
//   ends, also across the joins of the subtrees), a subtree diverges, or
//   the tree depth reaches its limit. Each point carries the weight
//   exp(-H); the next point is drawn from the trajectory by these weights
//   (multinomial sampling: uniform progressive sampling within a subtree,
//   biased towards the newer half at each doubling), which leaves the
//   target invariant.
//   A step whose H exceeds H0 by more than kMaxEnergyError, or whose log
//   density is missing or not finite (outside the support), is a divergence:
//   its subtree is discarded and the trajectory ends.
//   Its accept statistic is the mean of min(1, exp(H0 - H)) over the steps.
// The step size: a start by doubling or halving eps until one step's
//   acceptance exp(H0 - H) crosses 0.8; then, while tuning, Nesterov dual
//   averaging of log eps towards a mean accept statistic of 0.8
//   (mu = log(10 eps0), gamma 0.05, t0 10, kappa 0.75); after the tuning
//   eps = exp of the averaged iterate, fixed.
// Work: the transition's trajectory ends, proposals and, per tree depth, the
//   subtrees' sums, all held in NutsWork (some 10 n doubles per depth).
#pragma once

#include <cstdint>
#include <vector>

namespace tavro {

struct RandomStream;

// The log density at q (n values) and its gradient into gradient (n); the
// missing value or a value that is not finite rejects the point.
using NutsLogDensityFn = double (*)(const double* q, double* gradient, void* data);

struct NutsTarget {
    std::int32_t n = 0;
    NutsLogDensityFn logDensity = nullptr;
    void* data = nullptr;
    const double* precision = nullptr;  // n: the metric's diagonal D
    // n, or null: the metric is M = D - a a' with this a (a' D^-1 a below 1),
    // a direction along which the target is wider than D says.
    const double* lowRank = nullptr;
};

// A point with its log density and gradient.
struct NutsPoint {
    std::vector<double> q, gradient;
    double logDensity = 0.0;
};

// A point of the integrator: position, momentum and gradient.
struct NutsPhase {
    std::vector<double> q, r, gradient;
    double logDensity = 0.0;
};

// The sums of one depth of the recursive tree building.
struct NutsDepthWork {
    std::vector<double> rhoLeft, rhoRight, rhoJoined;
    std::vector<double> sharpInitEnd, momentumInitEnd, sharpFinalBegin, momentumFinalBegin;
    NutsPoint proposeFinal;
};

struct NutsWork {
    std::int32_t n = 0;
    NutsPhase z, forward, backward;
    NutsPoint propose, sample;
    std::vector<double> rho, rhoForward, rhoBackward, extended, metric;
    std::vector<double> sharpFF, sharpFB, sharpBF, sharpBB;      // M^-1 r at the ends
    std::vector<double> momentumFF, momentumFB, momentumBF, momentumBB;
    std::vector<NutsDepthWork> depths;
};

// Sizes the work for n coordinates and the tree depth limit.
void size_nuts_work(NutsWork& work, std::int32_t n, std::int32_t maxDepth);

struct NutsTransition {
    double acceptStat = 0.0;
    std::int32_t depth = 0;
    std::int64_t leapfrogs = 0;
    bool divergent = false;
};

// One transition from point (its q, gradient and log density set), which
// it replaces by the draw.
NutsTransition nuts_transition(const NutsTarget& target, double stepSize, std::int32_t maxDepth, RandomStream* stream,
                               NutsWork& work, NutsPoint& point);

// The starting step size from stepSize: doubled or halved until one step's
// acceptance crosses 0.8 (within [kSmallestStep, kLargestStep]).
double initial_step_size(const NutsTarget& target, double stepSize, RandomStream* stream, NutsWork& work,
                         const NutsPoint& point);

// Dual averaging of the log step size.
struct DualAveraging {
    double mu = 0.0;
    double meanError = 0.0;  // s-bar: the averaged (target - accept statistic)
    double averaged = 0.0;   // x-bar: the averaged log step size
    std::int64_t count = 0;
};

// Starts the averaging from the step size eps0.
DualAveraging start_dual_averaging(double eps0);
// The next step size after a transition's accept statistic.
double dual_averaging_step(DualAveraging& d, double acceptStat);
// The tuned step size: exp of the averaged iterate.
double dual_averaging_final(const DualAveraging& d);

}  // namespace tavro
