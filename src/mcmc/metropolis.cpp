/*
 * Draws a sample from the caller's log density with a random-walk Metropolis chain whose normal
 * proposal is tuned before sampling. zmcmmet fills in the defaults, puts the working records in a
 * memory pool and calls run, which checks the start, prepares and tunes the proposal, makes the
 * burn-in and sampling passes and then walks the further chains, if asked for. The first
 * logPositions parameters are walked as logs, so states are converted on the way in and out and
 * the density gains a Jacobian term. The step reads the scale, the factor and the current state
 * through pointers set by link_records, which must therefore come before the first step; tuning
 * then changes the proposal simply by writing through them.
 */
#include "mcmc/metropolis.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/packed.h"
#include "host/services.h"
#include "host/status.h"
#include "linalg/dense/packed_matrix.h"
#include "mcmc/mcmc_constants.h"
#include "mcmc/mcmc_messages.h"
#include "mcmc/metropolis_output.h"
#include "mcmc/transitions.h"
#include "prob/normal.h"
#include "rng/variates.h"
#include "util/atomics.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

using namespace mcmc;

constexpr std::int32_t kPoolBlock = 1024;
constexpr std::int32_t kPoolFlags = 6;
// These two bound both a target the caller may ask for and the ends of the acceptance band around
// it.
constexpr double kLowestRate = 0.01;
constexpr double kHighestRate = 0.99;
// rescaled needs these two because its probit ratio breaks down at the ends: a rate of 0 gives an
// infinite probit, and a rate of 1 gives probit(0.5) = 0 as the divisor.
constexpr double kLogNoAcceptance = -6.214608098422191;   // ln 0.002
constexpr double kLogFullAcceptance = -0.2231435513142097;  // ln 0.8
// The number passed first with the end-of-sampling note.
constexpr std::int64_t kSamplingEndedCode = 1118;

// A NaN is unequal to itself, so a missing setting is replaced by its default just as a zero or
// negative one is.
bool usable(double v) { return v == v && v > 0.0; }

// For the counts tested with < 0, a zero is a real choice (no burn-in, no tuning, no progress
// notes) and is kept. sampleSize and thin also replace 0, since the number of kept draws is found
// by dividing by thin and later serves as a divisor itself.
void apply_defaults(MetropolisRequest* r) {
    if (r->progressInterval < 0) r->progressInterval = 0;
    if (r->minTuningPhases < 0) r->minTuningPhases = 2;
    if (r->maxTuningPhases < 0) r->maxTuningPhases = 6;
    if (r->sampleSize <= 0) r->sampleSize = 5000;
    if (r->burnIn < 0) r->burnIn = 1000;
    if (r->tuningLength < 0) r->tuningLength = 500;
    if (r->thin <= 0) r->thin = 1;
    if (!usable(r->acceptTolerance)) r->acceptTolerance = 0.075;
    if (!usable(r->scale)) r->scale = 2.38;
    if (!usable(r->singularTolerance)) r->singularTolerance = 1e-11;
    if (!usable(r->covarianceWeight)) r->covarianceWeight = 0.75;
}

double now() { return bkztod(); }

// The walk's coordinates of a point of values (the log positions' logs),
// and back.
void to_walk(const MetropolisRequest* r, const double* values, double* x) {
    // Each element depends only on its own input, so source and target may be the same array;
    // starting_point and run convert currentValues in place this way. A log position must hold a
    // positive value.
    for (std::int32_t k = 0; k < r->parameterCount; ++k) x[k] = k < r->logPositions ? std::log(values[k]) : values[k];
}
void to_values(const MetropolisRequest* r, const double* x, double* values) {
    for (std::int32_t k = 0; k < r->parameterCount; ++k) values[k] = k < r->logPositions ? std::exp(x[k]) : x[k];
}

// The Jacobian of the walk's coordinates at x: the sum of its logs.
double jacobian(const MetropolisRequest* r, const double* x) {
    double sum = 0.0;
    // With value = exp(x) the derivative is exp(x) again, whose log is x, so no exponential is
    // needed here.
    for (std::int32_t k = 0; k < r->logPositions; ++k) sum += x[k];
    return sum;
}

// The log density of the walk at x (its coordinates): the caller's at the
// values with the Jacobian; not a number where a log position's
// exponential overflows.
LogDensityValue walk_density(MetropolisRequest* r, const double* x) {
    // Without log positions the walk's coordinates are the values, so the callback reads x
    // directly and the scratch array is left alone.
    if (r->logPositions == 0) return r->logDensity(x, r->logDensityData);
    ChainState* c = r->chainState;
    // This overwrites the chain's values array on each call, rejected proposals included, so
    // nothing may be kept there across a step.
    to_values(r, x, c->values);
    for (std::int32_t k = 0; k < r->logPositions; ++k)
        if (!std::isfinite(c->values[k])) return {std::nan(""), std::nan("")};
    LogDensityValue v = r->logDensity(c->values, r->logDensityData);
    // The rejection mark must pass through unchanged: with a Jacobian added it would no longer
    // compare equal in zmcmmho. The log likelihood takes no Jacobian, as it is not a density of
    // the parameters.
    if (v.logDensity != kRejectPoint) v.logDensity += jacobian(r, x);
    return v;
}

// Factors the proposal's covariance into its factor row by row; the
// tolerance of row i is singularTolerance |diagonal[i]| (or the tolerance
// itself where that is 0). False when a pivot falls below its tolerance.
bool factor_covariance(ProposalRecord* q) {
    // Works on a copy, so the covariance survives a failure, but the factor is then only partly
    // built and the caller must replace it. The diagonal must already hold the covariance's own
    // diagonal: a variance of 1e-14 with the default 1e-11 gives a tolerance of 1e-25.
    const std::int32_t p = q->parameterCount;
    std::memcpy(q->factor, q->covariance, sizeof(double) * static_cast<std::size_t>(packed_size(p)));
    for (std::int32_t i = 0; i < p; ++i) {
        const double d = std::fabs(q->diagonal[i]);
        const double tol = d == 0.0 ? q->singularTolerance : q->singularTolerance * d;
        // Written as a negated >= so that a NaN pivot also counts as a failure.
        if (!(zchol(i, q->factor, tol) >= tol)) return false;
    }
    return true;
}

// The identity is its own Cholesky factor, so a copy stands in for the factorization.
void identity(ProposalRecord* q) {
    const std::int32_t p = q->parameterCount;
    std::fill_n(q->covariance, packed_size(p), 0.0);
    for (std::int32_t i = 0; i < p; ++i) q->covariance[packed_index(i, i)] = 1.0;
    std::memcpy(q->factor, q->covariance, sizeof(double) * static_cast<std::size_t>(packed_size(p)));
}

// Allocates the working records from the work pool: 0 or 1016.
std::int32_t allocate_records(MetropolisRequest* r) {
    const std::int32_t p = r->parameterCount;
    HostPool* pool = r->workPool;
    ChainState* c = r->chainState = pool_new<ChainState>(pool);
    ProposalRecord* q = r->proposal = pool_new<ProposalRecord>(pool);
    MetropolisStep* s = r->stepRecord = pool_new<MetropolisStep>(pool);
    // Nothing is released on failure here; zmcmmet deletes the whole pool whatever this returns.
    if (c == nullptr || q == nullptr || s == nullptr) return kExitMemory;
    const std::int64_t m = packed_size(p);
    c->sums = pool_new<double>(pool, p + 1);
    c->savedValues = pool_new<double>(pool, std::max(p, 1));
    c->values = pool_new<double>(pool, std::max(p, 1));
    q->factor = pool_new<double>(pool, m);
    q->covariance = pool_new<double>(pool, m);
    q->previousCovariance = pool_new<double>(pool, m);
    q->crossProducts = pool_new<double>(pool, m);
    q->diagonal = pool_new<double>(pool, p);
    q->tuningMean = pool_new<double>(pool, p);
    // The product is taken in 64 bits because draws times parameters can exceed 32 bits; at least
    // one element is asked for when tuning is off.
    q->tuningDraws = pool_new<double>(pool, std::max<std::int64_t>(1, std::int64_t{r->tuningLength} * p));
    s->normals = pool_new<double>(pool, p);
    const bool ok = c->sums != nullptr && c->savedValues != nullptr && c->values != nullptr && q->factor != nullptr && q->covariance != nullptr &&
                    q->previousCovariance != nullptr && q->crossProducts != nullptr && q->diagonal != nullptr &&
                    q->tuningMean != nullptr && q->tuningDraws != nullptr && s->normals != nullptr;
    return ok ? kOk : kExitMemory;
}

// Links the records: the proposal's settings and the step's view.
void link_records(MetropolisRequest* r) {
    ProposalRecord* q = r->proposal;
    q->parameterCount = r->parameterCount;
    q->tuningLength = r->tuningLength;
    q->initialCovariance = r->initialCovariance;
    q->singularTolerance = r->singularTolerance;
    q->optimizeStart = r->optimizeStart;
    q->weight = r->covarianceWeight;
    q->outputManager = &r->outputManager;
    q->optimizerPrint = &r->optimizerPrint;
    // The step holds addresses, not copies. Tuning rewrites the factor, the covariance and the
    // scale in place; code that allocated a new factor instead would leave the step walking with
    // the old one.
    MetropolisStep* s = r->stepRecord;
    ChainState* c = r->chainState;
    s->request = r;
    s->accepted = &c->accepted;
    s->rejected = &c->rejected;
    s->factor = q->factor;
    s->currentLogDensity = &c->currentLogDensity;
    s->currentLogLik = &c->currentLogLik;
    s->currentValues = r->currentValues;
    s->savedValues = c->savedValues;
    s->scale = &r->scale;
    s->stream = r->stream;
    // keptDraws is copied by value, so zmcmmet has to set it before run is called. meanSums and
    // meanPoint are addresses of the running sums and the current point, which
    // deviance_information later turns into the means.
    if (DicRecord* d = r->fitStatistics) {
        d->meanSums = c->sums;
        d->meanPoint = r->currentValues;
        d->keptDraws = c->keptDraws;
        d->parameterCount = r->parameterCount;
        d->logDensity = r->logDensity;
        d->logDensityData = r->logDensityData;
    }
}

// The acceptance band around the target: 0, or 3000 for a target outside
// [0.01, 0.99].
std::int32_t acceptance_band(MetropolisRequest* r) {
    if (usable(r->targetAcceptance) && (r->targetAcceptance < kLowestRate || r->targetAcceptance > kHighestRate)) {
        xpmlog(msg::mcmc::kTargetAcceptanceRange, {kLowestRate, kHighestRate});
        return kExitRefused;
    }
    // A target left unset depends on the dimension: 0.45 for one parameter, 0.35 for two to four,
    // 0.234 from five on. With the default tolerance of 0.075, six parameters give the band 0.159
    // to 0.309.
    if (!usable(r->targetAcceptance)) {
        const std::int32_t p = r->parameterCount;
        r->targetAcceptance = p == 1 ? 0.45 : (p < 5 ? 0.35 : 0.234);
    }
    ChainState* c = r->chainState;
    c->rateLow = std::max(r->targetAcceptance - r->acceptTolerance, kLowestRate);
    c->rateHigh = std::min(r->targetAcceptance + r->acceptTolerance, kHighestRate);
    return kOk;
}

// The chain moves to the given start.
void take_initial_values(MetropolisRequest* r) {
    ChainState* c = r->chainState;
    to_walk(r, r->initialValues, r->currentValues);
    // The densities were stored by starting_point when it checked this start, so no further
    // evaluation is needed, but that check must have run.
    c->currentLogDensity = c->initialLogDensity;
    c->currentLogLik = c->initialLogLik;
}

// The starting point: 0 or 1001.
std::int32_t starting_point(MetropolisRequest* r) {
    ChainState* c = r->chainState;
    // Two starts may be given. A tuned run tunes from currentValues, and sampling moves to
    // initialValues afterwards; an untuned run goes to initialValues at once.
    const bool tuned = r->maxTuningPhases != 0 && r->tuningLength != 0;
    if (r->currentValues == nullptr && r->initialValues == nullptr) {
        xpmlog(msg::mcmc::kNoStartingPoint);
        return kBadStart;
    }
    if (r->initialValues != nullptr) {
        to_walk(r, r->initialValues, c->savedValues);
        const LogDensityValue v = walk_density(r, c->savedValues);
        c->initialLogDensity = v.logDensity;
        c->initialLogLik = v.logLik;
        // A given start of no density (log -inf) would hold the chain there:
        // no proposal near it is ever accepted.
        if (!std::isfinite(c->initialLogDensity)) {
            xpmlog(msg::mcmc::kStartDensityNotANumber);
            return kBadStart;
        }
    }
    // currentValues is required even beside initialValues, because it is the array in which the
    // chain's state lives.
    if (r->currentValues == nullptr) {
        xpmlog(msg::mcmc::kNoStartingPoint);
        return kBadStart;
    }
    if (!tuned && r->initialValues != nullptr) {
        take_initial_values(r);
        return kOk;
    }
    to_walk(r, r->currentValues, r->currentValues);
    const LogDensityValue v = walk_density(r, r->currentValues);
    c->currentLogDensity = v.logDensity;
    c->currentLogLik = v.logLik;
    if (!std::isnan(c->currentLogDensity)) return kOk;
    // When the point for tuning has no density, the initial values take its place, since they have
    // already passed their own check above.
    if (tuned && r->initialValues != nullptr) {
        take_initial_values(r);
        return kOk;
    }
    xpmlog(msg::mcmc::kStartDensityNotANumber);
    return kBadStart;
}

// The scale after a phase of acceptance rate `rate` with target t.
double rescaled(double scale, double rate, double t) {
    // Take scale 2.38 and target 0.234. A rate of 0 multiplies the scale by 1.452 / 6.215 = 0.234,
    // giving 0.56; a rate of 1 multiplies it by 1.452 / 0.223 = 6.5, giving about 15.5. A rate of
    // 0.1 uses probit(0.117) / probit(0.05) = 1.190 / 1.645, giving about 1.72. Too few
    // acceptances shorten the step and too many lengthen it.
    if (rate == 0.0) return scale * std::log(t) / kLogNoAcceptance;
    if (rate == 1.0) return scale * std::log(t) / kLogFullAcceptance;
    return scale * zprobit(t / 2.0) / zprobit(rate / 2.0);
}

// One tuning phase of tuningLength steps, recording the draws and their mean.
void tuning_phase(MetropolisRequest* r) {
    const std::int32_t p = r->parameterCount, L = r->tuningLength;
    ProposalRecord* q = r->proposal;
    ChainState* c = r->chainState;
    std::fill_n(q->tuningDraws, std::int64_t{L} * p, 0.0);
    std::fill_n(q->tuningMean, p, 0.0);
    // zmcmucv adds to the cross products without clearing them, so without this reset the products
    // of an earlier phase would stay in the next estimate.
    std::fill_n(q->crossProducts, packed_size(p), 0.0);
    std::fill_n(r->stepRecord->normals, p, 0.0);
    c->accepted = c->rejected = 0;
    for (std::int32_t n = 0; n < L; ++n) {
        zmcmmho(r->stepRecord);
        for (std::int32_t k = 0; k < p; ++k) {
            // The state is recorded after each step, in the walk's coordinates, so a rejected
            // proposal repeats the previous point, as the chain itself does.
            q->tuningDraws[std::int64_t{n} * p + k] = r->currentValues[k];
            q->tuningMean[k] += r->currentValues[k] / L;
        }
    }
}

// The elapsed/remaining-time note when the iteration is due.
void progress(MetropolisRequest* r, double t) {
    ChainState* c = r->chainState;
    if (r->progressInterval <= 0) return;
    if (c->startTime == 0.0) c->startTime = now();
    // With an interval of 500 the notes fall at iterations 1, 501, 1001 and so on, counted through
    // burn-in and sampling together.
    if (static_cast<std::int32_t>(t) % r->progressInterval == 1) {
        c->lastTime = now();
        zmcmert(static_cast<std::int64_t>(c->phase), r->tuningLength, r->sampleSize, r->burnIn, c->startTime,
                c->lastTime, t);
    }
}

// Resets the counters and sums at the start of a pass.
void begin_pass(MetropolisRequest* r) {
    ChainState* c = r->chainState;
    c->accepted = c->rejected = 0;
    std::fill_n(c->sums, r->parameterCount, 0.0);
    if (DicRecord* d = r->fitStatistics) d->meanDeviance = d->devianceAtMean = d->effectiveParameters = d->dic = 0.0;
}

// The history row of a pass with `count` iterations.
void pass_history(MetropolisRequest* r, HistoryKind kind, IterationCount count) {
    // The count is the divisor of the acceptance rate, so a pass without iterations gets no row.
    if (r->printHistory == 0 || count == 0) return;
    r->chainState->acceptanceRate = static_cast<double>(r->chainState->accepted) / static_cast<double>(count);
    open_history(r, kind);
    add_history_row(r, kind);
    close_history(r, kind);
}

// The deviance information criterion from the sampling pass's sums (of
// the values): the chain's point moves to their means.
void deviance_information(MetropolisRequest* r) {
    DicRecord* d = r->fitStatistics;
    ChainState* c = r->chainState;
    const std::int32_t p = r->parameterCount;
    const auto K = static_cast<double>(c->keptDraws);
    // Up to here meanDeviance holds the plain sum of the log likelihoods over the kept draws. If
    // 100 draws sum to -5000, the mean deviance is 100; a log likelihood of -48 at the mean point
    // gives 96 there, hence 4 effective parameters and a criterion of 104.
    d->meanDeviance = -2.0 * d->meanDeviance / K;
    for (std::int32_t k = 0; k < p; ++k) c->sums[k] /= K;
    // The means are those of the values, not of their logs, so they are converted before
    // walk_density converts them back. This overwrites the chain's state and must follow the last
    // sampling step.
    to_walk(r, c->sums, r->currentValues);
    d->devianceAtMean = -2.0 * walk_density(r, r->currentValues).logLik;
    d->effectiveParameters = d->meanDeviance - d->devianceAtMean;
    d->dic = d->meanDeviance + d->effectiveParameters;
}

// The kept draw at the current state: Iteration, the parameters' values,
// the log likelihood and the log posterior of the values.
void keep_draw(MetropolisRequest* r) {
    if (r->draws == nullptr) return;
    const std::int32_t p = r->parameterCount;
    double* row = new_draw(*r->draws);
    row[kDrawIteration] = r->chainState->iteration;
    to_values(r, r->currentValues, row + 1);
    row[p + 1] = r->chainState->currentLogLik;
    // The chain's density belongs to the walk's coordinates; taking the Jacobian off again gives
    // the density of the values written in this row.
    row[p + 2] = r->chainState->currentLogDensity - jacobian(r, r->currentValues);
}

void sampling_ended_note() {
    std::int32_t hour = 0, minute = 0;
    double second = 0.0;
    jqztime(&hour, &minute, &second);
    xpmlog(msg::mcmc::kSamplingEnded,
           {kSamplingEndedCode, std::int64_t{hour}, std::int64_t{minute}, static_cast<std::int64_t>(second)});
}

// Further chains from the caller's starts with the tuned proposal.
void extra_chains(MetropolisRequest* r) {
    // The chains run one after another on the same random stream, with neither burn-in nor
    // thinning: each step enters the sums, while the start itself does not. The main chain's state
    // is overwritten, so its results must be finished first.
    ExtraChains* e = r->extraChains;
    const std::int32_t p = r->parameterCount;
    if (e->drawsPerChain < 1) e->drawsPerChain = r->sampleSize;
    for (std::int32_t chain = 0; chain < e->chainCount; ++chain) {
        const std::int64_t at = std::int64_t{chain} * p;
        to_walk(r, e->chainStarts + at, r->currentValues);
        const LogDensityValue v = walk_density(r, r->currentValues);
        r->chainState->currentLogDensity = v.logDensity;
        r->chainState->currentLogLik = v.logLik;
        std::fill_n(e->chainSums + at, p, 0.0);
        std::fill_n(e->chainSquares + at, p, 0.0);
        for (IterationCount i = 0; i < e->drawsPerChain; ++i) {
            zmcmmho(r->stepRecord);
            to_values(r, r->currentValues, r->chainState->values);
            for (std::int32_t k = 0; k < p; ++k) {
                const double v = r->chainState->values[k];
                e->chainSums[at + k] += v;
                e->chainSquares[at + k] += v * v;
            }
        }
    }
}

// What the draws hold beside the rows: the inputs of the deviance
// information criterion and the further chains' Gelman-Rubin sums (2p a
// chain: the sums, then the sums of squares).
void describe_draws(MetropolisRequest* r) {
    PosteriorDraws* d = r->draws;
    if (d == nullptr) return;
    if (const DicRecord* f = r->fitStatistics) {
        // Multiplying by -0.5 undoes the -2 of the deviance: a mean deviance of 100 is stored as a
        // mean log likelihood of -50.
        d->meanLogLik = -0.5 * f->meanDeviance;
        d->logLikAtMean = -0.5 * f->devianceAtMean;
    }
    if (const ExtraChains* e = r->extraChains) {
        const std::int32_t p = r->parameterCount;
        for (std::int32_t c = 0; c < e->chainCount; ++c) {
            const std::int64_t at = std::int64_t{c} * p;
            // With two parameters and two chains the order is sum, sum, square, square for the
            // first chain, then the same four for the second.
            d->chainSums.insert(d->chainSums.end(), e->chainSums + at, e->chainSums + at + p);
            d->chainSums.insert(d->chainSums.end(), e->chainSquares + at, e->chainSquares + at + p);
        }
        d->gelmanLength = e->drawsPerChain;
    }
}

// Everything after the records exist; returns the highest code.
std::int32_t run(MetropolisRequest* r) {
    // A warning lets the run go on and is carried to the end by the maximum; a code above it stops
    // the run at the next test.
    std::int32_t code = acceptance_band(r);
    if (code > kExitWarning) return code;
    link_records(r);
    code = std::max(code, starting_point(r));
    if (code > kExitWarning) return code;
    zmcmstu(r->proposal);
    if (r->maxTuningPhases >= 1 && r->tuningLength >= 1) code = std::max(code, tuning(r));
    if (code > kExitWarning) return code;
    code = std::max(code, sampling(r));
    if (code > kExitWarning) return code;
    if (r->extraChains != nullptr) extra_chains(r);
    describe_draws(r);
    // The caller gets the array back as plain values. It holds the last sampling state, or the
    // posterior means if the fit statistics were asked for, or the last further chain's end point
    // if there were such chains.
    to_values(r, r->currentValues, r->currentValues);
    return code;
}

}  // namespace

// One Metropolis step: the current point plus scale / sqrt(p) times the factor times p standard
// normals. The move is symmetric in the walk's coordinates, so the acceptance ratio needs only the
// two densities. The point is changed in place and put back on rejection.
std::int32_t zmcmmho(MetropolisStep* s) {
    MetropolisRequest* r = s->request;
    const std::int32_t p = r->parameterCount;
    double* x = s->currentValues;
    std::memcpy(s->savedValues, x, sizeof(double) * static_cast<std::size_t>(p));
    // Dividing by sqrt(p) keeps the length of a move comparable as parameters are added: scale
    // 2.38 with four parameters gives 1.19.
    const double step = *s->scale / std::sqrt(static_cast<double>(p));
    for (std::int32_t i = 0; i < p; ++i) {
        s->normals[i] = zrndnor(s->stream);
        const double* row = s->factor + packed_index(i, 0);
        double sum = 0.0;
        // Row i of the lower triangle needs only normals 0 to i, so the product can be formed
        // while the normals are being drawn.
        for (std::int32_t j = 0; j <= i; ++j) sum += row[j] * s->normals[j];
        x[i] += step * sum;
    }
    const LogDensityValue value = walk_density(r, x);
    const double proposed = value.logDensity;
    bool accept = false;
    if (!std::isnan(proposed) && proposed != kRejectPoint) {
        // A rise in density is accepted without drawing a uniform number, and an excluded point is
        // refused without one, so the random stream advances by a varying amount per step. A fall
        // of 1 in the log density is accepted with probability exp(-1), about 0.37.
        accept = proposed > *s->currentLogDensity ||
                 std::exp(proposed - *s->currentLogDensity) > zrndmt(s->stream);
    }
    if (accept) {
        ++*s->accepted;
        *s->currentLogDensity = proposed;
        *s->currentLogLik = value.logLik;
    } else {
        // The stored log density and log likelihood still belong to this old point, so only the
        // coordinates need restoring.
        std::memcpy(x, s->savedValues, sizeof(double) * static_cast<std::size_t>(p));
        ++*s->rejected;
    }
    return 0;
}

// Re-estimates the proposal's covariance from the draws and the mean that tuning_phase has just
// recorded, combined with the covariance used so far, and factors the result for the next phase.
std::int32_t zmcmucv(ProposalRecord* q) {
    const std::int32_t p = q->parameterCount, n = q->tuningLength;
    const std::int64_t m = packed_size(p);
    for (std::int32_t k = 0; k < n; ++k) {
        const double* x = q->tuningDraws + std::int64_t{k} * p;
        for (std::int32_t i = 0; i < p; ++i)
            for (std::int32_t j = 0; j <= i; ++j)
                q->crossProducts[packed_index(i, j)] += (x[i] - q->tuningMean[i]) * (x[j] - q->tuningMean[j]);
    }
    // The old covariance is kept because the update overwrites it, and a result that cannot be
    // factored has to be undone.
    std::copy_n(q->covariance, m, q->previousCovariance);
    const double divisor = (n - 1.0) * q->weight;
    for (std::int64_t e = 0; e < m; ++e)
        q->covariance[e] = q->crossProducts[e] / divisor + (1.0 - q->weight) * q->covariance[e];
    for (std::int32_t i = 0; i < p; ++i) q->diagonal[i] = q->covariance[packed_index(i, i)];
    if (factor_covariance(q)) return kOk;
    xpmlog(msg::mcmc::kCovarianceUpdateFailed);
    // After a failure the old covariance and its diagonal come back and are factored again, since
    // the failed attempt has spoilt the shared factor. The warning does not stop tuning.
    std::copy_n(q->previousCovariance, m, q->covariance);
    for (std::int32_t i = 0; i < p; ++i) q->diagonal[i] = q->covariance[packed_index(i, i)];
    factor_covariance(q);
    return kExitWarning;
}

std::int32_t zmcmstu(ProposalRecord* q) {
    const std::int64_t m = packed_size(q->parameterCount);
    bool ready = false;
    if (q->initialCovariance != nullptr) {
        std::copy_n(q->initialCovariance, m, q->covariance);
        // Each pivot against its own variance, as after an update: a
        // parameter whose posterior is held within 1e-6 (a strong prior, or
        // hazards of a fine time scale) has a variance below the tolerance
        // itself, which would throw the whole covariance away.
        for (std::int32_t i = 0; i < q->parameterCount; ++i) q->diagonal[i] = q->covariance[packed_index(i, i)];
        ready = factor_covariance(q);
    }
    // The identity serves both when no covariance was given and when the given one could not be
    // factored, so the first step always has a full factor to walk with.
    if (!ready) identity(q);
    if (q->optimizeStart == 0) return 0;
    xpslog("zmcmmet: a start at the posterior mode is not available; sampling starts at the given point.");
    return 1;
}

// Each phase walks with a fixed proposal and is then judged by its acceptance rate. A rate outside
// the band changes both covariance and scale; a rate inside it leaves both untouched.
std::int32_t tuning(MetropolisRequest* r) {
    ChainState* c = r->chainState;
    std::int32_t code = kOk;
    if (r->printHistory != 0) open_history(r, HistoryKind::Tuning);
    for (c->phase = 1.0; r->maxTuningPhases >= c->phase; c->phase += 1.0) {
        tuning_phase(r);
        const double rate = static_cast<double>(c->accepted) / r->tuningLength;
        c->acceptanceRate = rate;
        c->rateOk = std::max(kLowestRate, c->rateLow) <= rate && rate <= std::min(kHighestRate, c->rateHigh) ? 1 : 0;
        if (r->printHistory != 0) add_history_row(r, HistoryKind::Tuning);
        if (c->rateOk != 0) {
            // A good rate ends tuning only once the minimum number of phases is done. With a
            // minimum of 2, a good first phase is followed by a second with the same proposal,
            // which has to pass again.
            if (c->phase >= r->minTuningPhases) break;
            continue;
        }
        code = std::max(code, zmcmucv(r->proposal));
        r->scale = rescaled(r->scale, rate, r->targetAcceptance);
    }
    if (r->printHistory != 0) close_history(r, HistoryKind::Tuning);
    return code;
}

std::int32_t sampling(MetropolisRequest* r) {
    ChainState* c = r->chainState;
    const std::int32_t p = r->parameterCount;
    if (r->progressInterval > 0) {
        xpmlog(msg::mcmc::kSamplingStarted);
        const bool tuned = r->maxTuningPhases >= 1 && r->tuningLength >= 1;
        if (tuned) {
            c->lastTime = now();
        } else {
            c->lastTime = c->startTime = 0.0;
        }
    }
    // With initial values given, the sampled chain starts there wherever tuning ended; tuning then
    // hands on only the proposal.
    if (r->initialValues != nullptr) take_initial_values(r);
    begin_pass(r);
    // One step an iteration; iteration u is the chain's burnIn + u.
    const auto step = [r](std::int64_t u) {
        progress(r, static_cast<double>(r->burnIn + u));
        zmcmmho(r->stepRecord);
        return true;
    };
    // With a burn-in of 1000, u runs from -999 to 0, so the progress count runs from 1 to 1000.
    // The empty callback keeps nothing.
    generate_transitions(1 - r->burnIn, 0, r->thin, step, [](std::int64_t) {});
    pass_history(r, HistoryKind::BurnIn, r->burnIn);
    // The second reset keeps the burn-in out of the acceptance rate and the sums; the burn-in's
    // history row has to be written before it.
    begin_pass(r);
    generate_transitions(1, r->sampleSize, r->thin, step, [r, c, p](std::int64_t u) {
        c->iteration = static_cast<double>(r->burnIn + u);
        keep_draw(r);
        if (r->fitStatistics != nullptr) r->fitStatistics->meanDeviance += c->currentLogLik;
        // The values are converted afresh from the chain's state, because after a rejected step
        // this scratch array may still hold the refused proposal.
        to_values(r, r->currentValues, c->values);
        for (std::int32_t k = 0; k < p; ++k) c->sums[k] += c->values[k];
    });
    if (r->draws != nullptr) end_chain(*r->draws);
    if (r->fitStatistics != nullptr) deviance_information(r);
    if (r->progressInterval > 0) sampling_ended_note();
    // This callback comes before the further chains and before describe_draws, so at this moment
    // the draws carry their rows but not yet the figures those two add.
    if (r->draws != nullptr && r->drawsKept != nullptr) r->drawsKept(*r->draws, r->drawsKeptData);
    pass_history(r, HistoryKind::Sampling, r->sampleSize);
    return kOk;
}

std::int32_t zmcmert(std::int64_t phase, std::int32_t tuningLength, IterationCount sampleSize, IterationCount burnIn,
                     double startTime, double currentTime, double iteration) {
    const double done = static_cast<double>(phase + 1) * tuningLength + iteration;
    const double left = static_cast<double>(sampleSize + burnIn) - iteration;
    double remaining = (currentTime - startTime) / done * left;
    // Whole units are peeled off from the largest down: 93784.5 seconds become 1 day, 2 hours, 3
    // minutes and 4 seconds. The tests are strict, so exactly 60 seconds stay seconds.
    std::int64_t days = 0, hours = 0, minutes = 0;
    if (remaining > 86400.0) days = static_cast<std::int64_t>(remaining / 86400.0);
    remaining -= 86400.0 * static_cast<double>(days);
    if (remaining > 3600.0) hours = static_cast<std::int64_t>(remaining / 3600.0);
    remaining -= 3600.0 * static_cast<double>(hours);
    if (remaining > 60.0) minutes = static_cast<std::int64_t>(remaining / 60.0);
    remaining -= 60.0 * static_cast<double>(minutes);
    const auto seconds = static_cast<std::int64_t>(std::floor(remaining));
    std::int32_t hour = 0, minute = 0;
    double second = 0.0;
    jqztime(&hour, &minute, &second);
    const MsgArg h{std::int64_t{hour}}, m{std::int64_t{minute}}, s{static_cast<std::int64_t>(second)};
    // The largest unit that is not zero picks the message, and h, m and s are the clock time of
    // the note. With less than a second left nothing is written.
    if (days > 0) {
        xpmlog(msg::mcmc::kRemainingDays, {h, m, s, days, hours, minutes, seconds});
    } else if (hours > 0) {
        xpmlog(msg::mcmc::kRemainingHours, {h, m, s, hours, minutes, seconds});
    } else if (minutes > 0) {
        xpmlog(msg::mcmc::kRemainingMinutes, {h, m, s, minutes, seconds});
    } else if (seconds > 0) {
        xpmlog(msg::mcmc::kRemainingSeconds, {h, m, s, seconds});
    }
    return 0;
}

std::int32_t zmcmmet(MetropolisRequest* r) {
    apply_defaults(r);
    if (r->outputManager == nullptr) {
        if (const std::int32_t bad = open_sampler_manager(r); bad != kOk) return bad;
    }
    r->workPool = xmpoolc(0, kPoolBlock, kPoolFlags);
    if (r->workPool == nullptr) return kExitMemory;
    std::int32_t code = allocate_records(r);
    if (code == kOk) {
        // The division rounds up because the first iteration is kept: 5000 iterations with thin 3
        // keep 1, 4, ..., 4999, which is 1667 draws.
        r->chainState->keptDraws = (r->sampleSize + r->thin - 1) / r->thin;
        if (r->draws != nullptr) {
            // Each row has three columns beside the parameters: the iteration, the log likelihood
            // and the log posterior density, at the positions keep_draw fills.
            start_draws(*r->draws, r->parameterCount, r->parameterCount + 3, r->chainState->keptDraws);
            r->draws->keptCount = r->chainState->keptDraws;
            r->draws->labels = {"Posterior Samples", "Stat.MCMC.PosteriorSample", true, "Log Likelihood", "Log Posterior Density"};
        }
        code = run(r);
    }
    // The chain, proposal and step records and their arrays live in this pool and end with it, so
    // results must already be in the caller's own storage by now.
    xmpoold(r->workPool);
    r->workPool = nullptr;
    return code;
}

}  // namespace tavro
