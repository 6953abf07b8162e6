#include "bayes/priors/normal_prior.h"
#include "bayes/gibbs_sampling.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "bayes/bayes_end.h"
#include "bayes/bayes_names.h"
#include "bayes/bayes_run.h"
#include "bayes/initial_values.h"
#include "bayes/log_posterior.h"
#include "bayes/passes/cox_model_access.h"
#include "bayes/piecewise/piecewise_driver.h"
#include "bayes/piecewise/piecewise_kept.h"
#include "bayes/priors/coefficient_prior.h"
#include "bayes/priors/piecewise_prior.h"
#include "bayes/priors/zellner_prior.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "data/piecewise_data.h"
#include "data/piecewise_sums.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/output_keys.h"
#include "host/services.h"
#include "host/status.h"
#include "linalg/dense/packed_matrix.h"
#include "mcmc/arms.h"
#include "mcmc/mcmc_constants.h"
#include "mcmc/posterior_draws.h"
#include "mcmc/transitions.h"
#include "rng/random_stream.h"
#include "rng/variates.h"
#include "tables/table_definition.h"
#include "tables/table_printing.h"
#include "util/host_helpers.h"
#include "util/output_items.h"
#include "util/progress_notes.h"
#include "util/strings.h"

namespace tavro {

namespace {

constexpr std::int32_t kGelmanBit = 2;
constexpr IterationCount kNoGelmanStart = 9007199254740992LL;  // 2^53: no iteration exceeds it
constexpr std::int32_t kStorePoints = 50;
constexpr std::int32_t kTrialFactor = 50;
constexpr std::int32_t kTitleBytes = 128;  // a prior table's title in a message

// The state of one BY group's run.
struct GibbsRun {
    ProcContext* ctx = nullptr;
    BayesRun* run = nullptr;       // the group's run, handed on by its driver
    const BayesRecord* b = nullptr;
    std::int32_t H = 0;            // the baseline positions: the group's intervals, none for the Cox model
    std::int32_t n = 0;            // parameterTotal
    std::int32_t m = 0;            // the positions drawn by ARMS: n, less Tau's when it is sampled
    std::int32_t k = 0;            // the coefficients sampled, Tau's degrees of freedom
    std::int32_t blockLength = 0;  // abscissaCount + 2
    double* abscissae = nullptr;
    // The chain's row: Iteration, the n parameters, LogPost, then the
    // evaluation count of each position drawn by ARMS (2n + 2 doubles).
    std::vector<double> state;
    double* x = nullptr;           // the parameter vector: state + 1
    // The chain's Gelman-Rubin sums over its second half: the n sums, then
    // the n sums of squares.
    std::vector<double> gelmanSums;
    double* sums = nullptr;        // n + 1: chain 1's sums, then the log likelihood's
    IterationCount first = 0;      // 1 - nbi
    IterationCount lastKept = 0;   // the last kept iteration, after which a chain stops
    IterationCount gelmanStart = kNoGelmanStart;
    std::int64_t accumulated = 0;
    FullConditional conditional;
    ArmsRequest arms;
    double drawn = 0.0;
    PosteriorDraws* draws = nullptr;
    std::int32_t evaluationCounts = 0;  // the NEVAL values a kept row carries
    SamplerProgress progress;
    std::vector<double> initialRows;  // the InitialValues rows: seed and start per chain
    // Per baseline position: 1 when its full conditional is a gamma, drawn
    // as one; and the intervals' exposure sums at the iteration's
    // coefficients.
    std::vector<char> gammaDrawn;
    PiecewiseSums exposures;
    bool exposuresCurrent = false;
    // The coefficients drawn with the baseline integrated out, before it.
    bool integrated = false;
};

bool sampled(const BayesRun& run, std::int32_t j) { return run.parameterStatus[j] == '1'; }

// A baseline position is drawn unless it is not estimable: an interval
// without events ('2') is drawn from what its prior and time at risk say.
bool drawn_baseline(const BayesRun& run, std::int32_t j) { return run.parameterStatus[j] != '0'; }

// On the hazard scale a hazard whose interval holds fewer than two events
// has a full conditional far from log-concave in the tails: it is drawn
// with the Metropolis step.
constexpr double kFewEvents = 2.0;
std::int32_t baseline_metropolis(const GibbsRun& r, std::int32_t j, std::int32_t chainWide) {
    if (chainWide != 0 || r.b->logHazardScale != 0) return chainWide;
    return group_piecewise(r.ctx).intervals[j].eventWeight < kFewEvents ? 1 : 0;
}

// A hazard drawn from its gamma full conditional is at least the least
// normal double: the log of a smaller one would make the prior's term, and
// so every log posterior after it, infinite.
constexpr double kLeastDrawnHazard = std::numeric_limits<double>::min();

// The hazards (hazard scale) whose full conditional is a gamma, drawn as
// one rather than by adaptive rejection sampling: those whose prior factor
// stands alone (hazard_gamma_factor). Exact, and what an envelope cannot
// do where the shape is below 1 and the density unbounded at 0, or where
// the prior puts the hazard near the ends of double precision.
void choose_gamma_draws(GibbsRun& r) {
    const BayesRun& run = *r.run;
    r.gammaDrawn.assign(static_cast<std::size_t>(r.H), 0);
    if (r.b->logHazardScale != 0) return;
    for (std::int32_t j = 0; j < r.H; ++j) {
        HazardGammaFactor f;
        r.gammaDrawn[static_cast<std::size_t>(j)] = hazard_gamma_factor(run.hazardPrior, r.x, r.H, j, f) && f.alone ? 1 : 0;
    }
}

// Baseline position j from its full conditional Gamma(shape + d_j, rate +
// A_j) (a log hazard as the log of that draw), its prior's factor with its
// events d_j and its exposure A_j at the iteration's coefficients (one pass
// over the rows an iteration, for all the intervals; log(rate + A_j) from
// log A_j where A_j would over- or underflow); false (reported, returnCode
// raised) when that is no distribution, a shape or an inverse scale that
// is not a positive number (on the hazard scale, a finite one), or when a
// hazard drawn lies beyond the largest double.
bool draw_gamma_hazard(GibbsRun& r, std::int32_t j, std::int64_t u) {
    BayesRun& run = *r.run;
    if (!r.exposuresCurrent) {
        piecewise_exposure_sums(r.ctx, r.x, r.exposures);
        r.exposuresCurrent = true;
    }
    HazardGammaFactor f;
    integrable_hazard_factor(r.ctx, r.x, j, f);
    const double shape = f.shape + group_piecewise(r.ctx).intervals[j].eventWeight;
    const double logRate = interval_log_rate(r.exposures, j, f.rate);
    const bool hazards = r.b->logHazardScale == 0;
    if (!(shape > 0.0) || !std::isfinite(logRate) || (hazards && !(logRate < mcmc::kLogMaxDouble))) {
        const ParameterName& name = run.parameterNames[j];
        xpmlog(msg::kGammaDrawImproper, {MsgArg(static_cast<int>(name.length)), MsgArg(name.text, name.length),
                                         MsgArg(static_cast<long long>(u)), MsgArg(shape), MsgArg(std::exp(logRate))});
        raise_return_code(r.ctx, kExitGroupUnfit);
        return false;
    }
    const double logDrawn = log_gamma_variate(r.arms.stream, shape) - logRate;
    if (!hazards) {
        r.x[j] = logDrawn;
    } else {
        const double drawn = std::exp(logDrawn);
        if (!std::isfinite(drawn)) {
            refuse_hazard_beyond_double(r.ctx, *r.run, j);
            return false;
        }
        r.x[j] = drawn >= kLeastDrawnHazard ? drawn : kLeastDrawnHazard;
    }
    r.state[static_cast<std::size_t>(r.n + 2 + j)] = 0.0;  // no log-density evaluation
    return true;
}

// The sampler's centre holds log hazards; the hazard scale's chain starts
// at their exponentials.
void baseline_to_scale(const GibbsRun& r, double* x) {
    if (r.b->logHazardScale != 0) return;
    for (std::int32_t j = 0; j < r.H; ++j) x[j] = std::exp(x[j]);
}

// The chain's row of the InitialValues table: its seed cell (the run's
// initialRow[0], where INITIAL='s _SEED_ is read) and start.
void keep_initial_row(GibbsRun& r) {
    const BayesRun& run = *r.run;
    if (run.initialValuesObject == nullptr) return;
    r.initialRows.push_back(run.initialRow[0]);
    r.initialRows.insert(r.initialRows.end(), r.x, r.x + r.n);
}

// Whether position j is a hazard on the hazard scale (it stays positive,
// and its blocks are made on the log scale).
bool hazard_scale(const GibbsRun& r, std::int32_t j) { return j < r.H && r.b->logHazardScale == 0; }

// One call of the ARMS request for position j from its block (its current
// value the previous one); the block keeps the limits that the range check
// moved out, for the rest of the chain.
std::int32_t arms_draw(GibbsRun& r, std::int32_t j, double* block) {
    r.conditional.coordinate = j;
    r.arms.initialPoints = block + 1;
    r.arms.initialCount = r.b->abscissaCount;
    r.arms.lowerLimit = block[0];
    r.arms.upperLimit = block[r.blockLength - 1];
    r.arms.lowerFloor = hazard_scale(r, j) ? 0.0 : -std::numeric_limits<double>::infinity();
    r.arms.previous = r.x[j];
    const std::int32_t status = zarms(&r.arms);
    block[0] = r.arms.lowerLimit;
    block[r.blockLength - 1] = r.arms.upperLimit;
    return status;
}

// The spreads of a rebuilt block's limits either side of its centre, and
// the least fall of the log density (over a step either side) that shows
// its curvature.
constexpr double kFittedLimitSpreads = 5.0;
constexpr double kLeastFall = 1e-3;
// The most doublings of the step of the climb to a conditional's mode
// (2^64 block spreads), and the most golden-section steps that narrow it.
constexpr std::int32_t kMostDoublings = 64;
constexpr std::int32_t kMostNarrowings = 200;
constexpr double kGoldenShare = 0.3819660112501051;  // (3 - sqrt 5) / 2

// The log density of one coordinate's full conditional (the one the ARMS
// request draws from: with the baseline integrated out, for a coefficient
// of separated data) on its block's scale (the log scale for a hazard),
// -infinity where it is not a number, counting its evaluations.
struct ConditionalOnScale {
    GibbsRun* r;
    bool hazard;
    std::int32_t* evaluations;
    double operator()(double t) const {
        ++*evaluations;
        const double y = r->arms.logDensity(r->arms.densityData, hazard ? std::exp(t) : t);
        return std::isfinite(y) ? y : -std::numeric_limits<double>::infinity();
    }
};

// The spread s of the conditional about v from the fall of its log density
// f: D = f(v) - (f(v - h) + f(v + h)) / 2 = h^2 / (2 s^2) over h either side
// for a normal of spread s; h is first the one given, then the s this
// gives, so that the second fall measures the conditional's own curvature.
// 0 when the log density shows no fall.
// A first step that meets no number on one side (a likelihood beyond
// double precision there) is halved until it does, at most kMostHalvings
// times. slope: the log density's slope at v over the last step that
// showed a fall, (f(v + h) - f(v - h)) / 2h.
constexpr std::int32_t kMostHalvings = 60;
double spread_about(const ConditionalOnScale& at, double v, double top, double h, double& slope) {
    double s = 0.0;
    std::int32_t halvings = 0;
    for (int pass = 0; pass < 2; ++pass) {
        const double down = at(v - h), up = at(v + h);
        const double fall = top - 0.5 * (down + up);
        if (pass == 0 && std::isinf(fall) && std::isfinite(top) && halvings++ < kMostHalvings) {
            h *= 0.5;
            --pass;
            continue;
        }
        if (!(fall >= kLeastFall) || !std::isfinite(fall) || !(h > 0.0)) break;
        s = h / std::sqrt(2.0 * fall);
        slope = (up - down) / (2.0 * h);
        h = s;
    }
    return s;
}

// The mode of a log-concave conditional whose log density shows no fall
// about v at the step h (a conditional far from its block, or far wider):
// steps of h, 2h, 4h, ... uphill, or either side, until the log density
// falls on both sides of the best point met; then golden-section steps in
// that bracket. v and top (its log density) become the best point met;
// false when no bracket is found.
bool climb_to_mode(const ConditionalOnScale& at, double& v, double& top, double h) {
    double step = h;
    bool bracketed = false;
    for (std::int32_t k = 0; k < kMostDoublings && !bracketed; ++k, step *= 2.0) {
        const double up = at(v + step), down = at(v - step);
        if (up > top || down > top) {
            v += up >= down ? step : -step;
            top = std::max(up, down);
        } else {
            bracketed = top - 0.5 * (up + down) >= kLeastFall;
        }
    }
    if (!bracketed) return false;
    step *= 0.5;  // the bracket's half-width: the loop doubled it once more
    double a = v - step, b = v + step;
    for (std::int32_t k = 0; k < kMostNarrowings && b - a > 1e-9 * (1.0 + std::fabs(v)); ++k) {
        const double c = v - a > b - v ? v - kGoldenShare * (v - a) : v + kGoldenShare * (b - v);
        const double fc = at(c);
        if (fc > top) {
            (c < v ? b : a) = v;
            v = c;
            top = fc;
        } else {
            (c < v ? a : b) = c;
        }
    }
    return true;
}

// Rebuilds the block of position j for a draw that its block could not
// make (a conditional far narrower than the block, as a coefficient's under
// a Zellner prior whose Tau has grown large; or far from it, as the
// coefficients' when a prior holds the hazards far from the data's): about
// the current value v at the spread s of the conditional there
// (spread_about, from the block's spread, a tenth of its range); where the
// log density shows no fall there, about the conditional's mode
// (climb_to_mode). The starting points v + z_k s (the ABSCISSA= values z_k),
// the limits v -+ 5 s, moved out to hold the current value. A hazard's block
// (hazard scale) is made on the log scale and exponentiated, as its first
// one was. False, the block unchanged, when the log density shows no fall.
// The evaluations of the log density are added to *evaluations.
bool fit_block(GibbsRun& r, std::int32_t j, double* block, std::int32_t* evaluations) {
    const bool hazard = hazard_scale(r, j);
    const double current = r.x[j];
    const double now = hazard ? std::log(current) : current;
    const ConditionalOnScale at{&r, hazard, evaluations};
    const double lower = hazard ? std::log(block[0]) : block[0];
    const double upper = hazard ? std::log(block[r.blockLength - 1]) : block[r.blockLength - 1];
    const double h = (upper - lower) / (2.0 * kFittedLimitSpreads);
    r.conditional.coordinate = j;
    double v = now, top = at(v), slope = 0.0;
    double s = spread_about(at, v, top, h, slope);
    // Newton's step to the mode, slope s^2, beyond one spread: the
    // conditional lies away from the chain's value.
    const bool away = s > 0.0 ? std::fabs(slope) * s > 1.0 : true;
    if (away && std::isfinite(v) && h > 0.0 && climb_to_mode(at, v, top, s > 0.0 ? s : h)) s = spread_about(at, v, top, h, slope);
    r.x[j] = current;
    if (!(s > 0.0) || !std::isfinite(v)) return false;
    fill_abscissa_block(block, r.blockLength, r.b->abscissaValues, v, s, kFittedLimitSpreads * s, false);
    set_envelope_limits(block, r.blockLength, std::min(block[0], now - s), std::max(block[r.blockLength - 1], now + s), s);
    if (hazard)
        for (std::int32_t k = 0; k < r.blockLength; ++k) block[k] = std::exp(block[k]);
    return true;
}

// The title of the prior table that holds position j's prior.
Message prior_title(const GibbsRun& r, std::int32_t j) {
    const BayesRun& run = *r.run;
    if (run.coeffPrior->joint) return msg::label::kJointLogHazardCoeffPriorTitle;
    if (j < r.H) return baseline_prior_title(r.ctx, *r.run);
    if (r.b->zellnerPrior != nullptr) return msg::label::kZellnerPriorTitle;
    return coefficient_prior_title(run.coeffPrior->coefficients.form);
}

// The error of a draw that failed with an ARMS status, naming the
// parameter, the iteration, its prior's table and why.
void report_failed_draw(const GibbsRun& r, std::int32_t j, std::int64_t u, std::int32_t status) {
    const ParameterName& name = r.run->parameterNames[j];
    char title[kTitleBytes] = {};
    xpmstr(title, sizeof title, prior_title(r, j));
    const MsgArg length(static_cast<int>(name.length)), text(name.text, name.length), iteration(static_cast<long long>(u));
    if (status == kArmsTrialsExhausted) xpmlog(msg::kGibbsDrawFailed, {length, text, iteration, MsgArg(title), MsgArg(kTrialFactor)});
    else if (status == kArmsPreviousOutside) xpmlog(msg::kGibbsDrawOutsideRange, {length, text, iteration, MsgArg(title)});
    else if (status == kArmsInconsistent) xpmlog(msg::kGibbsEnvelopeInconsistent, {length, text, iteration, MsgArg(title)});
    else xpmlog(msg::kGibbsEnvelopeFailed, {length, text, iteration, MsgArg(title)});
}

// Draws position j from its full conditional, once more from a block
// fitted to it when its block fails; false after a failed draw (reported,
// returnCode raised).
bool draw(GibbsRun& r, std::int32_t j, std::int64_t u) {
    double* block = r.abscissae + static_cast<std::int64_t>(j) * r.blockLength;
    const double previous = r.x[j];
    std::int32_t status = arms_draw(r, j, block);
    std::int32_t evaluations = r.arms.evaluations;
    // The failed draw's evaluations left the position at the last point
    // they tried: the block is rebuilt about the chain's value.
    if (status != 0) r.x[j] = previous;
    if (status != 0 && fit_block(r, j, block, &evaluations)) {
        status = arms_draw(r, j, block);
        evaluations += r.arms.evaluations;
    }
    if (status != 0) {
        r.x[j] = previous;
        report_failed_draw(r, j, u, status);
        raise_return_code(r.ctx, kExitGroupUnfit);
        return false;
    }
    r.x[j] = r.drawn;
    r.state[static_cast<std::size_t>(r.n + 2 + j)] = static_cast<double>(evaluations);
    return true;
}

// Tau from its full conditional given the coefficients: Gamma(a + k/2)
// over b + beta'A beta / 2; it becomes the vector's last position and the
// run's current Tau (zellnerTau).
void draw_tau_position(GibbsRun& r) {
    const BayesRecord* b = r.b;
    BayesRun& run = *r.run;
    BayesSetup& setup = *r.ctx->bayesSetup;
    const ZellnerPrior* z = b->zellnerPrior;
    const double q = packed_quadratic_form(run.zellnerMatrix, r.x + r.H, r.m - r.H);
    run.zellnerTau = r.x[r.m] = draw_tau(setup.stream, r.k, z->shape, z->inverseScale, q);
}

// What the draws hold beside the rows: the positions no draw moves (not
// estimable) and, with NEVAL, the names of the evaluation counts.
void describe_draws(const GibbsRun& r, PosteriorDraws& draws) {
    const BayesRun& run = *r.run;
    draws.leftOut.assign(static_cast<std::size_t>(r.n), 0);
    for (std::int32_t j = 0; j < r.n; ++j) draws.leftOut[static_cast<std::size_t>(j)] = run.parameterStatus[j] == '0' ? 1 : 0;
    for (std::int32_t j = 0; j < r.evaluationCounts; ++j) {
        const ParameterName& name = run.parameterNames[j];
        draws.statisticNames.push_back("nEval_" + std::string(name.text, static_cast<std::size_t>(name.length)));
    }
}

// The kept row of the current iteration: Iteration, the parameters,
// LogLike, LogPost, then the evaluation counts.
void keep_row(GibbsRun& r, double logLik) {
    const double* state = r.state.data();
    double* row = new_draw(*r.draws);
    std::copy(state, state + 1 + r.n, row);
    row[r.n + 1] = logLik;
    row[r.n + 2] = state[r.n + 1];
    std::copy(state + r.n + 2, state + r.n + 2 + r.evaluationCounts, row + draw_row_width(r.n));
}

// Where the data separate a coefficient, the hazards move with it along a
// ridge of the posterior (by exp(-beta x) at the separating value) that
// draws of one parameter at a time cross only in steps of a conditional's
// width, far shorter than the ridge under a wide coefficient prior. Where
// every baseline position's prior integrates (integrable_hazard_factor),
// the coefficients are drawn with the baseline integrated out
// (IntegratedPosterior) and then the baseline from its gammas given them:
// a blocked sampler of the same posterior whose coefficient draws do not
// see the ridge. Otherwise the error that names the coefficient and the
// baseline prior (returnCode at least 108), and false. The Cox model and
// data without separation keep the draws one parameter at a time.
bool choose_integrated_draws(GibbsRun& r) {
    const BayesRun& run = *r.run;
    if (r.H == 0 || run.divergentCount == 0) return true;
    for (std::int32_t j = 0; j < r.H; ++j) {
        HazardGammaFactor f;
        if (!drawn_baseline(run, j) || integrable_hazard_factor(r.ctx, r.x, j, f)) continue;
        const ParameterName& name = run.parameterNames[r.H + run.divergent[0]];
        char title[kTitleBytes] = {};
        xpmstr(title, sizeof title, prior_title(r, j));
        stop_group(r.ctx, kExitGroupUnfit, msg::kGibbsSeparatedRidge,
                   {MsgArg(static_cast<int>(name.length)), MsgArg(name.text, name.length), MsgArg(title)});
        return false;
    }
    r.integrated = true;
    r.gammaDrawn.assign(static_cast<std::size_t>(r.H), 1);
    return true;
}

// The coefficients, each from its full conditional, or with the baseline
// integrated out (IntegratedPosterior, one evaluation a pass over the rows);
// false after a failed draw.
bool draw_coefficients(GibbsRun& r, std::int64_t u) {
    const BayesRun& run = *r.run;
    if (r.integrated) {
        r.arms.logDensity = &IntegratedPosterior;
        r.arms.logDensities = nullptr;
    }
    bool ok = true;
    for (std::int32_t j = r.H; j < r.m && ok; ++j)
        if (sampled(run, j)) ok = draw(r, j, u);
    r.arms.logDensity = &Posterior;
    r.arms.logDensities = &Posteriors;
    return ok;
}

// One iteration of the chain: each drawn position from its full
// conditional in turn (a hazard with a gamma conditional as one, another
// with few events by the Metropolis step), then Tau; with the baseline
// integrated out of the coefficients' draws, those first, then the
// baseline given them; false after a failed draw.
bool transition(GibbsRun& r, std::int64_t u) {
    const BayesRun& run = *r.run;
    const std::int32_t chainWide = r.arms.metropolis;
    if (r.integrated && !draw_coefficients(r, u)) return false;
    r.exposuresCurrent = false;
    for (std::int32_t j = 0; j < r.H; ++j) {
        if (!drawn_baseline(run, j)) continue;
        if (r.gammaDrawn[static_cast<std::size_t>(j)] != 0) {
            if (!draw_gamma_hazard(r, j, u)) return false;
            continue;
        }
        r.arms.metropolis = baseline_metropolis(r, j, chainWide);
        const bool ok = draw(r, j, u);
        r.arms.metropolis = chainWide;
        if (!ok) return false;
    }
    if (!r.integrated && !draw_coefficients(r, u)) return false;
    if (r.m < r.n) draw_tau_position(r);
    return true;
}

// Kept iteration u: its row in the sample when the chain's rows are kept
// (with chain 1's sums of the DIC), and its share of the chain's
// Gelman-Rubin sums in the second half.
void keep_iteration(GibbsRun& r, std::int64_t u, bool first, bool rows) {
    const BayesRecord* b = r.b;
    BayesRun& run = *r.run;
    if (rows) {
        r.state[0] = static_cast<double>(b->burnIn + u);
        r.conditional.coordinate = 0;
        const LogDensityValue at = whole_log_posterior(&r.conditional);
        r.state[static_cast<std::size_t>(r.n + 1)] = at.logDensity + zellner_log_post_extra(*b, run, r.k);
        if (first) {
            for (std::int32_t j = 0; j < r.n; ++j) r.sums[j] += r.x[j];
            r.sums[r.n] += at.logLik;
        }
        keep_row(r, at.logLik);
    }
    if (u > r.gelmanStart) {
        for (std::int32_t j = 0; j < r.n; ++j) {
            r.gelmanSums[static_cast<std::size_t>(j)] += r.x[j];
            r.gelmanSums[static_cast<std::size_t>(r.n + j)] += r.x[j] * r.x[j];
        }
        if (first) ++r.accumulated;
    }
}

// One chain from the vector's current values; rows go to the sample in
// chain 1 (and in later chains with ALLCHAINS).
bool run_chain(GibbsRun& r) {
    const BayesRecord* b = r.b;
    BayesRun& run = *r.run;
    const bool first = run.chain == 1, rows = first || b->allChains != 0;
    std::fill(r.gelmanSums.begin(), r.gelmanSums.end(), 0.0);
    begin_chain_progress(&r.progress, run.chain, b->burnIn, r.lastKept);
    const bool ran = generate_transitions(
        r.first, r.lastKept, b->thin, &r.progress, [&](std::int64_t u) { return transition(r, u); },
        [&](std::int64_t u) { keep_iteration(r, u, first, rows); });
    if (!ran) return false;
    if (rows) end_chain(*r.draws);
    if (r.gelmanStart < r.lastKept)
        r.draws->chainSums.insert(r.draws->chainSums.end(), r.gelmanSums.begin(), r.gelmanSums.end());
    return true;
}

// Tau of a start read from INITIAL=: a positive value is taken; a missing
// (or unusable) one leaves the start step's Tau.
void take_initial_tau(GibbsRun& r) {
    BayesRun& run = *r.run;
    if (r.m == r.n) return;
    const double tau = r.x[r.m];
    if (!is_missing(tau) && tau > 0) run.zellnerTau = tau;
    else r.x[r.m] = run.zellnerTau;
}

// The further chains of the Gelman-Rubin diagnostic without INITIAL=:
// from the centre at -3, +3, -4, +4, ... spreads, or (more than 10 chains)
// uniformly within 8 spreads. A start that CheckInitial refuses is skipped.
bool generated_chains(GibbsRun& r) {
    const BayesRecord* b = r.b;
    BayesRun& run = *r.run;
    BayesSetup& setup = *r.ctx->bayesSetup;
    for (std::int32_t v = 1; v < b->gelmanChains; ++v) {
        std::copy(run.centre, run.centre + r.H, r.x);
        for (std::int32_t j = 0; j < r.m; ++j) {
            if (!sampled(run, j)) continue;
            const double spread = chain_start_spread(v, b->gelmanChains, setup.stream);
            r.x[j] = run.centre[j] + spread * run.centreStdErr[j];
        }
        if (CheckInitial(r.ctx, *r.run, r.x, r.abscissae, r.blockLength, false) != 0) continue;
        baseline_to_scale(r, r.x);
        ++run.chain;
        run.initialRow[0] = missing_value();
        keep_initial_row(r);
        if (!run_chain(r)) return false;
    }
    return true;
}

// The further chains from the INITIAL= observations after the first, each
// with its _SEED_ (a positive one replaces the stream).
bool initial_value_chains(GibbsRun& r, std::int64_t observations) {
    BayesRun& run = *r.run;
    BayesSetup& setup = *r.ctx->bayesSetup;
    for (std::int64_t k = 1; k < observations; ++k) {
        run.initialRow[0] = 0.0;
        if (!read_initial_observation(r.ctx, k, r.x) || wzmisn(r.x, r.m) != 0) {
            stop_group(r.ctx, kExitImproperPosterior, msg::kInitialValuesMissing);
            return false;
        }
        const double seed = run.initialRow[0];
        if (!is_missing(seed) && seed > 0) {
            zrndfre(setup.stream);
            setup.stream = zrndalo(static_cast<std::int64_t>(seed));
            r.arms.stream = setup.stream;
        }
        if (CheckInitial(r.ctx, *r.run, r.x, r.abscissae, r.blockLength, true) != 0) return false;
        if (r.m < r.n) r.x[r.m] = run.zellnerTau;  // Tau goes on from the previous chain
        ++run.chain;
        run.initialRow[0] = missing_value();
        keep_initial_row(r);
        if (!run_chain(r)) return false;
    }
    return true;
}

}  // namespace


std::int32_t gibbs_draw_width(const BayesRecord& b, const BayesRun& run) {
    const std::int32_t n = run.parameterTotal;
    return draw_row_width(n) + (b.neval != 0 ? n - (tau_sampled(b) ? 1 : 0) : 0);
}

BayesEnd GibbsSampling(ProcContext* ctx, BayesRun& run, double* abscissae, PosteriorDraws& draws,
                       std::vector<double>& initialRows) {
    const BayesRecord* b = ctx->requests.bayes;
    BayesSetup& setup = *ctx->bayesSetup;
    GibbsRun r;
    r.ctx = ctx;
    r.run = &run;
    r.b = b;
    r.H = group_piece_count(ctx);
    r.draws = &draws;
    r.n = run.parameterTotal;
    r.m = r.n - (tau_sampled(*b) ? 1 : 0);
    r.k = run.fitRank;
    r.blockLength = b->abscissaCount + 2;
    r.abscissae = abscissae;
    r.state.assign(2 * static_cast<std::size_t>(r.n) + 2, 0.0);
    r.x = r.state.data() + 1;
    r.gelmanSums.assign(2 * static_cast<std::size_t>(r.n), 0.0);
    r.first = 1 - b->burnIn;
    r.lastKept = last_kept_iteration(b->sampleCount, b->thin);
    const bool gelman = (b->diagnostics & kGelmanBit) != 0 && (b->gelmanChains > 1 || b->initialData != nullptr);
    if (gelman) r.gelmanStart = b->sampleCount / 2;
    r.sums = pool_new<double>(ctx->host.groupPool, r.n + 1);
    // The covariance prior's order: the coefficients, or with the log
    // hazards when it is joint over both (Tau is never in it).
    CoefficientPrior& prior = *run.coeffPrior;
    if (factor_normal_prior(ctx, prior.coefficients, prior.joint ? r.m : r.m - r.H, ctx->model.singular) != 0)
        return BayesEnd::Stopped;

    // Chain 1's start: the first INITIAL= observation, else the centre.
    std::int64_t observations = 0;
    if (b->initialData != nullptr) {
        run.initialRow[0] = 0.0;
        observations = initial_observations(ctx);
        if (observations < 0) return BayesEnd::Stopped;
        if (observations == 0 || !read_initial_observation(ctx, 0, r.x) || wzmisn(r.x, r.m) != 0) {
            refuse_missing_start(ctx);
            return BayesEnd::Stopped;
        }
        if (CheckInitial(ctx, run, r.x, abscissae, r.blockLength, true) != 0) return BayesEnd::Stopped;
        take_initial_tau(r);
    } else {
        std::copy(run.centre, run.centre + r.n, r.x);
        baseline_to_scale(r, r.x);
    }
    // Room for every row kept: the first chain's, and with ALLCHAINS the
    // further chains' (one an INITIAL= observation, else GELMAN's count).
    const std::int32_t width = gibbs_draw_width(*b, run);
    r.evaluationCounts = width - draw_row_width(r.n);
    const std::int64_t chains = b->allChains == 0 || !gelman ? 1 : b->initialData != nullptr ? observations : b->gelmanChains;
    start_draws(draws, r.n, width, b->retainedCount * std::max<std::int64_t>(chains, 1));
    draws.keptCount = b->retainedCount;
    draws.chainColumn = b->allChains != 0;
    describe_draws(r, draws);
    if (setup.stream != nullptr) {
        run.initialRow[0] = missing_value();
    } else {
        run.initialRow[0] = static_cast<double>(bayes_stream(ctx)->seed);
    }

    // One ARMS request serves every draw; its store holds the initial
    // envelope of 2K + 1 points and the points added to it.
    const std::int32_t storePoints = std::max(kStorePoints, 2 * b->abscissaCount + 1 + kStorePoints / 2);
    r.conditional.context = ctx;
    r.conditional.parameters = r.x;
    r.arms.logDensity = &Posterior;
    r.arms.logDensities = &Posteriors;
    r.arms.densityData = &r.conditional;
    r.arms.convexity = 1.0;
    r.arms.maxPoints = storePoints;
    r.arms.points = pool_new<ArmsPoint>(ctx->host.groupPool, storePoints);
    r.arms.metropolis = b->metropolis == MetropolisChoice::Yes ? 1 : 0;
    r.arms.samples = &r.drawn;
    r.arms.drawsPerCall = 1;
    r.arms.trialFactor = kTrialFactor;
    r.arms.stream = setup.stream;
    r.arms.rangeDrop = kGibbsRangeDrop;
    choose_gamma_draws(r);
    if (!choose_integrated_draws(r)) return BayesEnd::Stopped;
    // The further chains run when the Gelman-Rubin sums start before the
    // last iteration: one an INITIAL= observation, else GELMAN's count.
    const std::int64_t chainsRun =
        r.gelmanStart >= r.lastKept ? 1 : b->initialData != nullptr ? observations : b->gelmanChains;
    start_sampler_progress(&r.progress, static_cast<std::int32_t>(std::max<std::int64_t>(chainsRun, 1)),
                           progress_seconds());

    run.chain = 1;
    keep_initial_row(r);
    if (!run_chain(r)) return BayesEnd::Stopped;
    if (b->retainedCount > 0) {
        for (std::int32_t j = 0; j <= r.n; ++j) r.sums[j] /= static_cast<double>(b->retainedCount);
        draws.meanLogLik = r.sums[r.n];
        draws.logLikAtMean = cox_log_likelihood(ctx, r.sums);
    }
    draws.gelmanLength = r.accumulated;
    if (r.gelmanStart < r.lastKept) {
        const bool more = b->initialData != nullptr ? initial_value_chains(r, observations) : generated_chains(r);
        if (!more) return BayesEnd::Stopped;
    }
    initialRows = std::move(r.initialRows);
    tvgrane(setup.stream);
    return BayesEnd::Done;
}

}  // namespace tavro
