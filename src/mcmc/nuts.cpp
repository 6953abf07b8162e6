// The No-U-Turn transition and its step size (nuts.h gives the maths).
#include "mcmc/nuts.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/missing.h"
#include "rng/variates.h"

namespace tavro {

namespace {

// A step whose energy exceeds the start's by more than this diverges.
constexpr double kMaxEnergyError = 1000.0;
// The starting step size search: its target acceptance of one step, its
// limits and its number of doublings or halvings.
constexpr double kStartAcceptance = 0.8;
constexpr double kSmallestStep = 1e-10;
constexpr double kLargestStep = 1e7;
constexpr std::int32_t kStartSearchSteps = 100;
// Dual averaging's constants.
constexpr double kTargetAcceptStat = 0.8;
constexpr double kGamma = 0.05;
constexpr double kT0 = 10.0;
constexpr double kKappa = 0.75;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

double log_sum_exp(double a, double b) {
    if (a == -kInfinity) return b;
    if (b == -kInfinity) return a;
    const double m = std::max(a, b);
    return m + std::log(std::exp(a - m) + std::exp(b - m));
}

double dot(const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}

void add_into(std::vector<double>& to, const std::vector<double>& a) {
    for (std::size_t i = 0; i < to.size(); ++i) to[i] += a[i];
}

// to = a + b.
void sum_of(std::vector<double>& to, const std::vector<double>& a, const std::vector<double>& b) {
    for (std::size_t i = 0; i < to.size(); ++i) to[i] = a[i] + b[i];
}

void clear(std::vector<double>& v) { std::fill(v.begin(), v.end(), 0.0); }

// s = a' D^-1 a for the metric M = D - a a' (0 without a); below 1 for a
// positive definite M.
double low_rank_share(const NutsTarget& t) {
    if (t.lowRank == nullptr) return 0.0;
    double s = 0.0;
    for (std::int32_t i = 0; i < t.n; ++i) s += t.lowRank[i] * t.lowRank[i] / t.precision[i];
    return s;
}

// sharp = M^-1 r = D^-1 r + D^-1 a (a' D^-1 r) / (1 - s) (Sherman-Morrison).
void sharp_of(const NutsTarget& t, const std::vector<double>& r, std::vector<double>& sharp) {
    for (std::int32_t i = 0; i < t.n; ++i) sharp[static_cast<std::size_t>(i)] = r[static_cast<std::size_t>(i)] / t.precision[i];
    if (t.lowRank == nullptr) return;
    double along = 0.0;
    for (std::int32_t i = 0; i < t.n; ++i) along += t.lowRank[i] * sharp[static_cast<std::size_t>(i)];
    const double c = along / (1.0 - low_rank_share(t));
    for (std::int32_t i = 0; i < t.n; ++i) sharp[static_cast<std::size_t>(i)] += c * t.lowRank[i] / t.precision[i];
}

// The no-U-turn criterion between the ends' M^-1 r and the momenta's sum rho.
bool no_u_turn(const std::vector<double>& sharpMinus, const std::vector<double>& sharpPlus,
               const std::vector<double>& rho) {
    return dot(sharpPlus, rho) > 0.0 && dot(sharpMinus, rho) > 0.0;
}

// H = -L(q) + r' M^-1 r / 2; infinite for a rejected point.
double hamiltonian(const NutsTarget& t, const NutsPhase& z) {
    if (!std::isfinite(z.logDensity)) return kInfinity;
    double k = 0.0, along = 0.0;
    for (std::int32_t i = 0; i < t.n; ++i) {
        const double r = z.r[static_cast<std::size_t>(i)];
        k += r * r / t.precision[i];
        if (t.lowRank != nullptr) along += t.lowRank[i] * r / t.precision[i];
    }
    if (t.lowRank != nullptr) k += along * along / (1.0 - low_rank_share(t));
    const double h = -z.logDensity + 0.5 * k;
    return std::isnan(h) ? kInfinity : h;
}

// L and its gradient at z.q; a missing or infinite value is -infinity (the
// gradient then 0, never used: the step diverges).
void evaluate(const NutsTarget& t, NutsPhase& z) {
    const double v = t.logDensity(z.q.data(), z.gradient.data(), t.data);
    z.logDensity = is_missing(v) || !std::isfinite(v) ? -kInfinity : v;
    if (z.logDensity == -kInfinity) clear(z.gradient);
}

// One leapfrog step of size eps (signed); sharp is n doubles of work.
void leapfrog(const NutsTarget& t, NutsPhase& z, double eps, std::vector<double>& sharp) {
    const std::size_t n = static_cast<std::size_t>(t.n);
    for (std::size_t i = 0; i < n; ++i) z.r[i] += 0.5 * eps * z.gradient[i];
    sharp_of(t, z.r, sharp);
    for (std::size_t i = 0; i < n; ++i) z.q[i] += eps * sharp[i];
    evaluate(t, z);
    for (std::size_t i = 0; i < n; ++i) z.r[i] += 0.5 * eps * z.gradient[i];
}

// r ~ N(0, M): with v = D^-1/2 a (|v|^2 = s) and w = v/|v|,
// M = D^1/2 (I - v v') D^1/2 and I - v v' = (I - b w w')^2 for
// b = 1 - sqrt(1 - s), so r = D^1/2 (z - b w (w' z)), z ~ N(0, I).
void draw_momentum(const NutsTarget& t, RandomStream* stream, NutsPhase& z) {
    for (std::int32_t i = 0; i < t.n; ++i) z.r[static_cast<std::size_t>(i)] = zrndnor(stream);
    const double s = low_rank_share(t);
    if (s > 0.0) {
        double along = 0.0;  // v' z
        for (std::int32_t i = 0; i < t.n; ++i) along += t.lowRank[i] / std::sqrt(t.precision[i]) * z.r[static_cast<std::size_t>(i)];
        const double c = (1.0 - std::sqrt(1.0 - s)) * along / s;
        for (std::int32_t i = 0; i < t.n; ++i) z.r[static_cast<std::size_t>(i)] -= c * t.lowRank[i] / std::sqrt(t.precision[i]);
    }
    for (std::int32_t i = 0; i < t.n; ++i) z.r[static_cast<std::size_t>(i)] *= std::sqrt(t.precision[i]);
}

void take_point(NutsPoint& to, const NutsPhase& z) {
    to.q = z.q;
    to.gradient = z.gradient;
    to.logDensity = z.logDensity;
}

void start_phase(NutsPhase& z, const NutsPoint& p) {
    z.q = p.q;
    z.gradient = p.gradient;
    z.logDensity = p.logDensity;
}

// The trajectory being built: the target, the integrator's point, the
// start's energy and the counts of the transition.
struct Trajectory {
    const NutsTarget* target = nullptr;
    RandomStream* stream = nullptr;
    NutsWork* work = nullptr;
    double eps = 0.0;
    double h0 = 0.0;
    std::int64_t leapfrogs = 0;
    double sumAccept = 0.0;
    bool divergent = false;
};

// A subtree of 2^depth steps in direction sign from the integrator's point:
// its draw into propose, its ends' M^-1 r and momenta, its momenta's sum
// added to rho and its log weight to logWeight. False when it diverged or
// turned (the caller discards it).
bool build_tree(Trajectory& t, std::int32_t depth, double sign, NutsPoint& propose, std::vector<double>& sharpBegin,
                std::vector<double>& sharpEnd, std::vector<double>& rho, std::vector<double>& momentumBegin,
                std::vector<double>& momentumEnd, double& logWeight) {
    NutsPhase& z = t.work->z;
    if (depth == 0) {
        leapfrog(*t.target, z, sign * t.eps, t.work->metric);
        ++t.leapfrogs;
        const double h = hamiltonian(*t.target, z);
        if (h - t.h0 > kMaxEnergyError) t.divergent = true;
        logWeight = log_sum_exp(logWeight, t.h0 - h);
        t.sumAccept += t.h0 - h > 0.0 ? 1.0 : std::exp(t.h0 - h);
        take_point(propose, z);
        sharp_of(*t.target, z.r, sharpBegin);
        sharpEnd = sharpBegin;
        add_into(rho, z.r);
        momentumBegin = z.r;
        momentumEnd = z.r;
        return !t.divergent;
    }
    NutsDepthWork& w = t.work->depths[static_cast<std::size_t>(depth)];
    clear(w.rhoLeft);
    double weightLeft = -kInfinity;
    if (!build_tree(t, depth - 1, sign, propose, sharpBegin, w.sharpInitEnd, w.rhoLeft, momentumBegin,
                    w.momentumInitEnd, weightLeft))
        return false;
    clear(w.rhoRight);
    double weightRight = -kInfinity;
    if (!build_tree(t, depth - 1, sign, w.proposeFinal, w.sharpFinalBegin, sharpEnd, w.rhoRight,
                    w.momentumFinalBegin, momentumEnd, weightRight))
        return false;
    // Uniform progressive sampling between the halves.
    const double weightSubtree = log_sum_exp(weightLeft, weightRight);
    logWeight = log_sum_exp(logWeight, weightSubtree);
    if (weightRight > weightSubtree || zrndmt(t.stream) < std::exp(weightRight - weightSubtree))
        std::swap(propose, w.proposeFinal);
    sum_of(w.rhoJoined, w.rhoLeft, w.rhoRight);
    add_into(rho, w.rhoJoined);
    bool persist = no_u_turn(sharpBegin, sharpEnd, w.rhoJoined);
    std::vector<double>& extended = t.work->extended;
    sum_of(extended, w.rhoLeft, w.momentumFinalBegin);
    persist = persist && no_u_turn(sharpBegin, w.sharpFinalBegin, extended);
    sum_of(extended, w.rhoRight, w.momentumInitEnd);
    persist = persist && no_u_turn(w.sharpInitEnd, sharpEnd, extended);
    return persist;
}

void size_point(NutsPoint& p, std::size_t n) {
    p.q.assign(n, 0.0);
    p.gradient.assign(n, 0.0);
}

void size_phase(NutsPhase& z, std::size_t n) {
    z.q.assign(n, 0.0);
    z.r.assign(n, 0.0);
    z.gradient.assign(n, 0.0);
}

}  // namespace

void size_nuts_work(NutsWork& work, std::int32_t n, std::int32_t maxDepth) {
    const auto m = static_cast<std::size_t>(n);
    work.n = n;
    for (NutsPhase* z : {&work.z, &work.forward, &work.backward}) size_phase(*z, m);
    size_point(work.propose, m);
    size_point(work.sample, m);
    for (std::vector<double>* v : {&work.rho, &work.rhoForward, &work.rhoBackward, &work.extended, &work.metric, &work.sharpFF,
                                   &work.sharpFB, &work.sharpBF, &work.sharpBB, &work.momentumFF, &work.momentumFB,
                                   &work.momentumBF, &work.momentumBB})
        v->assign(m, 0.0);
    work.depths.resize(static_cast<std::size_t>(std::max(maxDepth, 1)));
    for (NutsDepthWork& d : work.depths) {
        for (std::vector<double>* v : {&d.rhoLeft, &d.rhoRight, &d.rhoJoined, &d.sharpInitEnd, &d.momentumInitEnd,
                                       &d.sharpFinalBegin, &d.momentumFinalBegin})
            v->assign(m, 0.0);
        size_point(d.proposeFinal, m);
    }
}

NutsTransition nuts_transition(const NutsTarget& target, double stepSize, std::int32_t maxDepth, RandomStream* stream,
                               NutsWork& work, NutsPoint& point) {
    NutsWork& w = work;
    start_phase(w.z, point);
    draw_momentum(target, stream, w.z);
    sharp_of(target, w.z.r, w.sharpFF);
    for (std::vector<double>* v : {&w.sharpFB, &w.sharpBF, &w.sharpBB}) *v = w.sharpFF;
    for (std::vector<double>* v : {&w.momentumFF, &w.momentumFB, &w.momentumBF, &w.momentumBB}) *v = w.z.r;
    w.rho = w.z.r;
    w.forward = w.z;
    w.backward = w.z;
    Trajectory t;
    t.target = &target;
    t.stream = stream;
    t.work = &w;
    t.eps = stepSize;
    t.h0 = hamiltonian(target, w.z);
    w.sample = point;
    double logWeight = 0.0;
    NutsTransition out;
    while (out.depth < maxDepth) {
        clear(w.rhoForward);
        clear(w.rhoBackward);
        double weightSubtree = -kInfinity;
        bool valid = false;
        if (zrndmt(stream) > 0.5) {
            w.z = w.forward;
            w.rhoBackward = w.rho;
            w.momentumBF = w.momentumFB;
            w.sharpBF = w.sharpFB;
            valid = build_tree(t, out.depth, 1.0, w.propose, w.sharpFB, w.sharpFF, w.rhoForward, w.momentumFB,
                               w.momentumFF, weightSubtree);
            w.forward = w.z;
        } else {
            w.z = w.backward;
            w.rhoForward = w.rho;
            w.momentumFB = w.momentumBF;
            w.sharpFB = w.sharpBF;
            valid = build_tree(t, out.depth, -1.0, w.propose, w.sharpBF, w.sharpBB, w.rhoBackward, w.momentumBF,
                               w.momentumBB, weightSubtree);
            w.backward = w.z;
        }
        if (!valid) break;
        ++out.depth;
        // Biased progressive sampling: the new subtree is taken with
        // probability min(1, its weight / the old trajectory's).
        if (weightSubtree > logWeight || zrndmt(stream) < std::exp(weightSubtree - logWeight))
            w.sample = w.propose;
        logWeight = log_sum_exp(logWeight, weightSubtree);
        sum_of(w.rho, w.rhoBackward, w.rhoForward);
        bool persist = no_u_turn(w.sharpBB, w.sharpFF, w.rho);
        sum_of(w.extended, w.rhoBackward, w.momentumFB);
        persist = persist && no_u_turn(w.sharpBB, w.sharpFB, w.extended);
        sum_of(w.extended, w.rhoForward, w.momentumBF);
        persist = persist && no_u_turn(w.sharpBF, w.sharpFF, w.extended);
        if (!persist) break;
    }
    std::swap(point, w.sample);
    out.leapfrogs = t.leapfrogs;
    out.divergent = t.divergent;
    out.acceptStat = t.leapfrogs > 0 ? t.sumAccept / static_cast<double>(t.leapfrogs) : 0.0;
    return out;
}

double initial_step_size(const NutsTarget& target, double stepSize, RandomStream* stream, NutsWork& work,
                         const NutsPoint& point) {
    NutsPhase& z = work.z;
    // The change of energy over one step from point with fresh momenta.
    auto one_step = [&](double eps) {
        start_phase(z, point);
        draw_momentum(target, stream, z);
        const double h0 = hamiltonian(target, z);
        leapfrog(target, z, eps, work.metric);
        return h0 - hamiltonian(target, z);
    };
    double eps = std::clamp(stepSize, kSmallestStep, kLargestStep);
    const double logTarget = std::log(kStartAcceptance);
    const bool grow = one_step(eps) > logTarget;
    for (std::int32_t k = 0; k < kStartSearchSteps; ++k) {
        const double change = one_step(eps);
        if (grow ? !(change > logTarget) : !(change < logTarget)) break;
        const double next = grow ? 2.0 * eps : 0.5 * eps;
        if (next < kSmallestStep || next > kLargestStep) break;
        eps = next;
    }
    return eps;
}

DualAveraging start_dual_averaging(double eps0) {
    DualAveraging d;
    d.mu = std::log(10.0 * eps0);
    return d;
}

double dual_averaging_step(DualAveraging& d, double acceptStat) {
    ++d.count;
    const double t = static_cast<double>(d.count);
    const double a = std::min(acceptStat, 1.0);
    const double eta = 1.0 / (t + kT0);
    d.meanError = (1.0 - eta) * d.meanError + eta * (kTargetAcceptStat - a);
    const double x = d.mu - d.meanError * std::sqrt(t) / kGamma;
    const double weight = std::pow(t, -kKappa);
    d.averaged = (1.0 - weight) * d.averaged + weight * x;
    return std::exp(x);
}

double dual_averaging_final(const DualAveraging& d) { return std::exp(d.averaged); }

}  // namespace tavro
