#include "mcmc/frailty_sampler.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/messages.h"
#include "host/missing.h"
#include "host/services.h"
#include "mcmc/arms.h"
#include "mcmc/nuts.h"
#include "mcmc/posterior_draws.h"
#include "mcmc/transitions.h"
#include "rng/random_stream.h"
#include "rng/variates.h"
#include "util/progress_notes.h"

namespace tavro {

namespace {

constexpr std::int32_t kStartPoints = 3;
constexpr std::int32_t kEnvelopePoints = 50;
constexpr std::int32_t kTrialFactor = 50;
constexpr double kSliceWidth = 1.0;      // on ln theta
constexpr std::int32_t kSliceSteps = 30; // stepping out, per side
constexpr std::int32_t kShrinkLimit = 200;
// The envelope ends where the conditional has fallen by e^-kEnvelopeDrop:
// a log-concave density keeps a negligible mass beyond.
constexpr double kEnvelopeDrop = 30.0;
constexpr std::int32_t kLimitSteps = 60;
constexpr double kFirstLimitStep = 8.0;
// A frailty's spread is at most this many prior SDs sqrt(theta): its
// conditional is no wider than its prior, and at small theta a wider start
// leaves the envelope where the density underflows.
constexpr double kFrailtySpreadSds = 2.0;
// The joint scale move: its step on ln theta starts at kScaleStep and,
// during the burn-in only, is adapted after every kAdaptBatch sweeps
// towards the acceptance rate kTargetAcceptance, within its limits.
constexpr double kScaleStep = 0.5;
constexpr std::int64_t kAdaptBatch = 50;
constexpr double kTargetAcceptance = 0.35;
constexpr double kAdaptGain = 3.0;
constexpr double kSmallestScaleStep = 0.05;
constexpr double kLargestScaleStep = 3.0;
// A second, wide scale move follows with this fixed step: where the
// posterior of ln theta is flat (theta near 0 under 1/theta) it crosses
// the region in a few sweeps rather than a random walk's hundreds.
constexpr double kWideScaleStep = 3.0;
constexpr double kNoDensity = -std::numeric_limits<double>::infinity();
// The No-U-Turn step size before the starting search.
constexpr double kFirstStepSize = 1.0;
// The metric's rank-one part is dropped when a' D^-1 a reaches this.
constexpr double kLargestLowRankShare = 1.0 - 1e-6;

struct Chain {
    const FrailtySamplerRequest* request = nullptr;
    RandomStream* stream = nullptr;
    double* x = nullptr;
    std::int32_t n = 0;  // coordinates drawn given theta
    std::int32_t w = 0;  // n + 1
    std::int32_t coordinate = 0;
    ArmsRequest arms;
    std::vector<ArmsPoint> points;
    double starts[kStartPoints] = {};
    double drawn = 0.0;
    std::vector<double> saved;     // w: the state before a scale move
    double scaleStep = kScaleStep;  // tau
    std::int64_t scaleAccepted = 0; // in the current adaptation batch
    // The No-U-Turn transition's: target over the first n coordinates,
    // metric, work, current point, a whole state for the callback (theta
    // in its place), the step size and its tuning.
    NutsTarget target;
    std::vector<double> precision, lowRank;
    NutsWork nuts;
    NutsPoint point;
    std::vector<double> whole;
    double stepSize = 0.0;
    DualAveraging averaging;
    bool moved = false;  // whether the last transition left its start
    // The log posterior at the current state and its A, when known: the
    // scale moves and the retained row take them rather than evaluate the
    // same point again.
    bool known = false;
    double knownLogPost = 0.0;
    double knownA = 0.0;
};

// The log posterior at the current state (its A in knownA): the known
// value, or an evaluation that becomes known.
double current_log_post(Chain& c) {
    if (c.known) return c.knownLogPost;
    const LogDensityValue value = c.request->logPost(c.x, c.request->data);
    c.knownLogPost = value.logDensity;
    c.knownA = value.logLik;
    c.known = true;
    return c.knownLogPost;
}

// The conditional of the chain's current coordinate at v (ARMS callback),
// through the log density given theta.
double coordinate_density(void* data, double v) {
    auto* c = static_cast<Chain*>(data);
    const FrailtySamplerRequest& r = *c->request;
    c->x[c->coordinate] = v;
    const double value = (r.conditional != nullptr ? r.conditional : r.logPost)(c->x, r.data).logDensity;
    return is_missing(value) ? kNoDensity : value;
}

// The envelope's limit on one side of the current value v0 (direction
// dir): stepping out by 8s, 16s, ... until the log density falls
// kEnvelopeDrop below its value g0 at v0, or the coordinate's bound (a
// normal conditional of spread s falls 32 within the first step).
double envelope_limit(Chain& c, double v0, double g0, double s, double dir, double bound) {
    double step = kFirstLimitStep * s;
    for (std::int32_t k = 0; k < kLimitSteps; ++k, step *= 2) {
        const double v = v0 + dir * step;
        if (dir * (v - bound) >= 0) return bound;
        if (coordinate_density(&c, v) < g0 - kEnvelopeDrop) return v;
    }
    return bound;
}

// The spread of coordinate j's envelope at the current state: the
// caller's, capped at kFrailtySpreadSds sqrt(theta) for a frailty.
double coordinate_spread(const Chain& c, std::int32_t j) {
    const FrailtySamplerRequest& r = *c.request;
    const double s = r.spreads[j] > 0 && std::isfinite(r.spreads[j]) ? r.spreads[j] : 1.0;
    const bool frailty = j >= r.frailtyFirst && j < r.frailtyFirst + r.frailtyCount;
    if (!frailty) return s;
    const double width = kFrailtySpreadSds * std::sqrt(c.x[c.w - 1]);
    return width > 0 ? std::min(s, width) : s;
}

// Draws coordinate j in place; false when ARMS fails (x_j unchanged, its
// status in *failure).
bool draw_coordinate(Chain& c, std::int32_t j, std::int32_t* failure) {
    const FrailtySamplerRequest& r = *c.request;
    const double current = c.x[j];
    const double s = coordinate_spread(c, j);
    c.coordinate = j;
    const double g0 = coordinate_density(&c, current);
    const double lower = envelope_limit(c, current, g0, s, -1.0, r.lower[j]);
    const double upper = envelope_limit(c, current, g0, s, 1.0, r.upper[j]);
    c.x[j] = current;
    // Starting abscissae strictly inside the limits, around the current value.
    const double step = std::min(s, 0.25 * std::min(current - lower, upper - current));
    if (!(step > 0)) return true;  // pinned at a bound: nothing to draw
    c.starts[0] = current - step;
    c.starts[1] = current;
    c.starts[2] = current + step;
    c.arms.initialPoints = c.starts;
    c.arms.lowerLimit = lower;
    c.arms.upperLimit = upper;
    c.arms.previous = current;
    std::int32_t status = zarms(&c.arms);
    if (status == kArmsNotConcave) {
        // Rounding can bend a log-concave conditional: the Metropolis
        // step then corrects the envelope.
        c.arms.metropolis = 1;
        status = zarms(&c.arms);
        c.arms.metropolis = 0;
    }
    if (status != 0 || !std::isfinite(c.drawn)) {
        *failure = status;
        c.x[j] = current;
        return false;
    }
    c.x[j] = c.drawn;
    return true;
}

// g(psi) = ln pi(theta = e^psi | rest) + psi, the log density of psi.
double log_psi_density(Chain& c, double psi) {
    c.x[c.w - 1] = std::exp(psi);
    const double value = c.request->logDisp(c.x, c.request->data);
    return is_missing(value) || !std::isfinite(value) ? kNoDensity : value + psi;
}

double uniform_open(RandomStream* stream) {
    double u = zrndmt(stream);
    while (!(u > 0.0)) u = zrndmt(stream);
    return u;
}

// One slice-sampling update of theta on its log scale (stepping out from
// an interval of width kSliceWidth placed at random, then shrinking).
bool slice_dispersion(Chain& c) {
    const FrailtySamplerRequest& r = *c.request;
    const double theta0 = c.x[c.w - 1];
    const double lo = std::log(r.lower[c.w - 1]), hi = std::log(r.upper[c.w - 1]);
    const double psi0 = std::log(theta0);
    const double g0 = log_psi_density(c, psi0);
    if (g0 == kNoDensity) {
        c.x[c.w - 1] = theta0;
        return false;
    }
    const double level = g0 + std::log(uniform_open(c.stream));
    double left = psi0 - kSliceWidth * uniform_open(c.stream);
    double right = left + kSliceWidth;
    for (std::int32_t k = 0; k < kSliceSteps && left > lo && log_psi_density(c, left) > level; ++k) left -= kSliceWidth;
    for (std::int32_t k = 0; k < kSliceSteps && right < hi && log_psi_density(c, right) > level; ++k) right += kSliceWidth;
    left = std::max(left, lo);
    right = std::min(right, hi);
    for (std::int32_t k = 0; k < kShrinkLimit; ++k) {
        const double psi = left + (right - left) * uniform_open(c.stream);
        if (log_psi_density(c, psi) > level) {
            c.x[c.w - 1] = std::exp(psi);
            return true;
        }
        if (psi < psi0) left = psi;
        else right = psi;
    }
    c.x[c.w - 1] = theta0;
    return true;
}

bool update_dispersion(Chain& c) {
    const FrailtySamplerRequest& r = *c.request;
    if (r.dispersion == DispersionUpdate::LogDensity) return slice_dispersion(c);
    double theta = 0.0;
    if (!r.dispDirect(c.x, c.stream, r.data, &theta) || !(theta > 0)) return false;
    c.x[c.w - 1] = std::clamp(theta, r.lower[c.w - 1], r.upper[c.w - 1]);
    return true;
}

// The joint scale move, from the state (theta, u), e ~ N(0, tau^2):
//   theta' = theta e^e, u'_k = u_k e^(e/2) for the q frailties,
// a bijection whose Jacobian on (ln theta, u) is e^(q e / 2), accepted
// with probability min(1, R),
//   ln R = logPost(theta', u') - logPost(theta, u) + q e / 2 + e,
// the last e turning theta's density into that of ln theta, on which the
// proposal is symmetric. logPost is the whole log posterior (l + F + G
// less the coefficient prior), so nothing else enters. A proposal outside
// the bounds is rejected. Under lognormal frailties the move leaves F + its
// Jacobian unchanged: it crosses the region of small theta, where theta
// and the frailties must shrink together, in one step. Returns whether it
// was accepted; the state is unchanged otherwise.
bool scale_move(Chain& c, double step) {
    const FrailtySamplerRequest& r = *c.request;
    const double e = step * zrndnor(c.stream);
    const double logU = std::log(uniform_open(c.stream));
    const double theta = c.x[c.w - 1] * std::exp(e);
    if (!(theta >= r.lower[c.w - 1] && theta <= r.upper[c.w - 1])) return false;
    const double before = current_log_post(c);
    if (is_missing(before)) return false;
    c.saved.assign(c.x, c.x + c.w);
    const double factor = std::exp(0.5 * e);
    bool inside = true;
    for (std::int32_t k = r.frailtyFirst; k < r.frailtyFirst + r.frailtyCount; ++k) {
        c.x[k] *= factor;
        inside = inside && c.x[k] >= r.lower[k] && c.x[k] <= r.upper[k];
    }
    c.x[c.w - 1] = theta;
    const LogDensityValue proposed = inside ? r.logPost(c.x, r.data) : LogDensityValue{missing_value(), missing_value()};
    const double after = proposed.logDensity;
    const double logRatio = after - before + (0.5 * r.frailtyCount + 1.0) * e;
    if (!is_missing(after) && logU < logRatio) {
        c.knownLogPost = after;
        c.knownA = proposed.logLik;
        return true;
    }
    std::copy(c.saved.begin(), c.saved.end(), c.x);
    return false;
}

// During the burn-in, after each batch of kAdaptBatch sweeps: tau moves
// by a factor exp(gain (rate - target)), within its limits.
void adapt_scale_step(Chain& c, std::int64_t t, std::int64_t burnIn) {
    if (t > burnIn || t % kAdaptBatch != 0) return;
    const double rate = static_cast<double>(c.scaleAccepted) / static_cast<double>(kAdaptBatch);
    c.scaleStep = std::clamp(c.scaleStep * std::exp(kAdaptGain * (rate - kTargetAcceptance)), kSmallestScaleStep,
                             kLargestScaleStep);
    c.scaleAccepted = 0;
}

// The log density given theta and its gradient at the first n coordinates
// q, theta and the rest from the chain's whole state; the missing value
// outside the bounds (NUTS target callback).
double nuts_log_density(const double* q, double* gradient, void* data) {
    auto* c = static_cast<Chain*>(data);
    const FrailtySamplerRequest& r = *c->request;
    for (std::int32_t j = 0; j < c->n; ++j)
        if (!(q[j] >= r.lower[j] && q[j] <= r.upper[j])) return missing_value();
    std::copy(q, q + c->n, c->whole.begin());
    return r.gradient(c->whole.data(), gradient, r.data).logDensity;
}

// The metric at the current theta: the diagonal 1/theta + d_k for
// frailty k, 1/s_j^2 for coefficient j, less a a' with a_k = d_k / sqrt(D)
// over the frailties (D = sum d_k): the partial likelihood's information
// on the log frailties is about diag(d) - d d' / D, as it does not see a
// shift of all of them, along which only their prior holds them.
void set_metric(Chain& c) {
    const FrailtySamplerRequest& r = *c.request;
    const double theta = c.x[c.w - 1];
    double total = 0.0;
    for (std::int32_t k = 0; r.frailtyEvents != nullptr && k < r.frailtyCount; ++k) total += std::max(r.frailtyEvents[k], 0.0);
    for (std::int32_t j = 0; j < c.n; ++j) {
        const std::int32_t k = j - r.frailtyFirst;
        double precision = 0.0;
        if (k >= 0 && k < r.frailtyCount) {
            precision = 1.0 / theta + (r.frailtyEvents != nullptr ? std::max(r.frailtyEvents[k], 0.0) : 0.0);
        } else {
            const double s = r.spreads[j];
            precision = s > 0 && std::isfinite(s) ? 1.0 / (s * s) : 1.0;
        }
        c.precision[static_cast<std::size_t>(j)] = std::isfinite(precision) && precision > 0 ? precision : 1.0;
        const bool frailty = k >= 0 && k < r.frailtyCount && total > 0.0;
        c.lowRank[static_cast<std::size_t>(j)] = frailty ? std::max(r.frailtyEvents[k], 0.0) / std::sqrt(total) : 0.0;
    }
    // a' D^-1 a must stay below 1 (M positive definite), by a margin.
    double share = 0.0;
    for (std::int32_t j = 0; j < c.n; ++j) {
        const auto i = static_cast<std::size_t>(j);
        share += c.lowRank[i] * c.lowRank[i] / c.precision[i];
    }
    c.target.lowRank = total > 0.0 && share < kLargestLowRankShare ? c.lowRank.data() : nullptr;
}

void set_up_nuts(Chain& c) {
    c.precision.assign(static_cast<std::size_t>(c.n), 1.0);
    c.lowRank.assign(static_cast<std::size_t>(c.n), 0.0);
    c.target.n = c.n;
    c.target.logDensity = &nuts_log_density;
    c.target.data = &c;
    c.target.precision = c.precision.data();
    size_nuts_work(c.nuts, c.n, c.request->maxTreeDepth);
    c.point.q.assign(static_cast<std::size_t>(c.n), 0.0);
    c.point.gradient.assign(static_cast<std::size_t>(c.n), 0.0);
    c.whole.assign(static_cast<std::size_t>(c.w), 0.0);
}

// One No-U-Turn transition of the first n coordinates given theta, at
// sweep t: the step size found at the first sweep, tuned through the
// burn-in, fixed after; c.moved says whether the draw differs from the
// transition's starting point. False when the log posterior at the current
// state is missing (the chain cannot move from it).
bool nuts_sweep(Chain& c, FrailtySamplerResult& out, std::int64_t t) {
    const FrailtySamplerRequest& r = *c.request;
    std::copy(c.x, c.x + c.w, c.whole.begin());
    set_metric(c);
    std::copy(c.x, c.x + c.n, c.point.q.begin());
    const double start = nuts_log_density(c.point.q.data(), c.point.gradient.data(), &c);
    if (is_missing(start) || !std::isfinite(start)) return false;
    c.point.logDensity = start;
    if (t == 1) {
        c.stepSize = initial_step_size(c.target, kFirstStepSize, c.stream, c.nuts, c.point);
        c.averaging = start_dual_averaging(c.stepSize);
    }
    const std::int32_t depth = std::max(r.maxTreeDepth, 1);
    const NutsTransition move = nuts_transition(c.target, c.stepSize, depth, c.stream, c.nuts, c.point);
    c.moved = !std::equal(c.point.q.begin(), c.point.q.end(), c.x);
    std::copy(c.point.q.begin(), c.point.q.end(), c.x);
    out.leapfrogs += move.leapfrogs;
    if (t <= r.burnIn) {
        c.stepSize = dual_averaging_step(c.averaging, move.acceptStat);
        if (t == r.burnIn) c.stepSize = dual_averaging_final(c.averaging);
    } else if (move.divergent) {
        ++out.divergences;
    }
    out.stepSize = c.stepSize;
    return true;
}

void set_up_arms(Chain& c) {
    c.points.assign(kEnvelopePoints, ArmsPoint{});
    c.arms.initialCount = kStartPoints;
    c.arms.logDensity = &coordinate_density;
    c.arms.densityData = &c;
    c.arms.convexity = 1.0;
    c.arms.maxPoints = kEnvelopePoints;
    c.arms.metropolis = 0;
    c.arms.samples = &c.drawn;
    c.arms.drawsPerCall = 1;
    c.arms.stream = c.stream;
    c.arms.points = c.points.data();
    c.arms.trialFactor = kTrialFactor;
}

// Writes the retained row of iteration u into the draws: the state, A = l + F
// and the log posterior there; adds the state to sums and A to sumA.
void keep_row(Chain& c, PosteriorDraws& draws, std::int64_t iteration, std::vector<double>& sums, double& sumA) {
    const double logPost = current_log_post(c);
    double* row = new_draw(draws);
    row[kDrawIteration] = static_cast<double>(iteration);
    std::copy(c.x, c.x + c.w, row + 1);
    row[draw_log_like(draws)] = c.knownA;
    row[draw_log_post(draws)] = logPost;
    for (std::int32_t j = 0; j < c.w; ++j) sums[static_cast<std::size_t>(j)] += c.x[j];
    sumA += c.knownA;
}

// The DIC inputs from the sums over the retained draws: the mean of A and
// A at the mean state.
void fit_statistics(Chain& c, PosteriorDraws& draws, const std::vector<double>& sums, double sumA) {
    const std::int64_t rows = draw_count(draws);
    if (rows == 0) return;
    const double n = static_cast<double>(rows);
    draws.meanLogLik = sumA / n;
    std::vector<double> mean(static_cast<std::size_t>(c.w));
    for (std::int32_t j = 0; j < c.w; ++j) mean[static_cast<std::size_t>(j)] = sums[static_cast<std::size_t>(j)] / n;
    draws.logLikAtMean = c.request->logPost(mean.data(), c.request->data).logLik;
}

}  // namespace

FrailtySamplerResult run_frailty_sampler(const FrailtySamplerRequest& request) {
    FrailtySamplerResult out;
    Chain c;
    c.request = &request;
    c.x = request.state;
    c.n = request.updated;
    c.w = request.updated + 1;
    if (is_missing(request.logPost(c.x, request.data).logDensity)) {
        out.status = FrailtySamplerStatus::StartRejected;
        return out;
    }
    c.stream = zrndalo(request.seed);
    set_up_arms(c);
    if (request.gradient != nullptr) set_up_nuts(c);
    const std::int32_t thin = std::max(request.thin, 1);
    PosteriorDraws& draws = *request.posterior;
    const IterationCount kept = kept_count(request.sampleCount, thin);
    start_draws(draws, c.w, draw_row_width(c.w), kept);
    draws.keptCount = kept;
    std::vector<double> sums(static_cast<std::size_t>(c.w), 0.0);
    double sumA = 0.0;
    SamplerProgress progress;
    start_sampler_progress(&progress, 1, progress_seconds());
    begin_chain_progress(&progress, 1, request.burnIn, request.sampleCount);
    // One sweep at iteration t = burnIn + u; false when a draw failed (the
    // status says which).
    const auto sweep = [&](std::int64_t u) {
        const std::int64_t t = request.burnIn + u;
        const auto failed = [&](FrailtySamplerStatus status, std::int32_t coordinate) {
            out.status = status;
            out.failedCoordinate = coordinate;
            out.failedIteration = t;
            return false;
        };
        c.known = false;
        if (request.gradient != nullptr && c.n > 0 && !nuts_sweep(c, out, t)) return failed(FrailtySamplerStatus::DrawFailed, 0);
        // One at a time: every sweep without the gradient; with it, the
        // first sweep when its transition drew its starting point (the
        // header says why theta must not be drawn there).
        const bool oneAtATime = request.gradient == nullptr || (t == 1 && !c.moved);
        for (std::int32_t j = 0; oneAtATime && j < c.n; ++j)
            if (!draw_coordinate(c, j, &out.armsStatus)) return failed(FrailtySamplerStatus::DrawFailed, j);
        c.known = false;
        if (!update_dispersion(c)) return failed(FrailtySamplerStatus::DispersionFailed, c.w - 1);
        if (request.frailtyCount > 0) {
            if (scale_move(c, c.scaleStep)) ++c.scaleAccepted;
            scale_move(c, kWideScaleStep);
            adapt_scale_step(c, t, request.burnIn);
        }
        return true;
    };
    const bool ran = generate_transitions(1 - request.burnIn, request.sampleCount, thin,
                                          request.progressNotes ? &progress : nullptr, sweep,
                                          [&](std::int64_t u) { keep_row(c, draws, request.burnIn + u, sums, sumA); });
    zrndfre(c.stream);
    if (!ran) return out;
    end_chain(draws);
    fit_statistics(c, draws, sums, sumA);
    return out;
}

}  // namespace tavro
