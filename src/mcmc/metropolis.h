// Random-walk Metropolis sampling with proposal tuning: the caller fills a
// MetropolisRequest around its log density; zmcmmet sets the proposal
// covariance, tunes scale and covariance in phases, runs a burn-in and a
// sampling pass, keeps every kept draw as a row of the posterior draws
// (mcmc/posterior_draws.h), and optionally computes the deviance information criterion and
// runs further chains for the Gelman-Rubin diagnostic.
#pragma once

#include <cstdint>

#include "common/iteration_count.h"
#include "common/records.h"
#include "host/anchor.h"
#include "mcmc/log_density.h"
#include "mcmc/posterior_draws.h"
#include "host/output_object.h"
#include "rng/random_stream.h"

namespace tavro {

// The log density at the p values of point, which it only reads. A
// logDensity that is not a number: the density cannot be evaluated;
// kRejectPoint: the point is to be rejected outright.
using LogDensityFn = LogDensityValue (*)(const double* point, void* data);
inline constexpr double kRejectPoint = -1.3407807929943e154;

// Receives the deviance information criterion (caller-owned, zeroed).
struct DicRecord {
    double* meanSums = nullptr;   // the chain's sums; after sampling the posterior means
    double* meanPoint = nullptr;  // the request's currentValues
    double meanDeviance = 0.0;    // D-bar
    double devianceAtMean = 0.0;  // D(theta-bar)
    double effectiveParameters = 0.0;  // pD
    double dic = 0.0;
    IterationCount keptDraws = 0;
    std::int32_t parameterCount = 0;
    LogDensityFn logDensity = nullptr;
    void* logDensityData = nullptr;
};

// Further chains after sampling (caller-owned): starts in, sums out.
struct ExtraChains {
    IterationCount drawsPerChain = 0;  // below 1: the sample size
    std::int32_t chainCount = 0;
    double* chainStarts = nullptr;    // chainCount x p, chain c's start at c p
    double* chainSums = nullptr;      // chainCount x p
    double* chainSquares = nullptr;   // chainCount x p
};

// The chain's counters and clock (sampler-owned).
struct ChainState {
    IterationCount accepted = 0;
    std::int32_t rateOk = 0;
    IterationCount keptDraws = 0;  // ceil(sampleSize / thin)
    IterationCount rejected = 0;
    double acceptanceRate = 0.0;
    double currentLogDensity = 0.0;  // always the log density of currentValues
    double currentLogLik = 0.0;      // ... and the log likelihood there
    double iteration = 0.0;          // the Iteration column
    double* sums = nullptr;          // p + 1
    double* savedValues = nullptr;   // p
    double rateLow = 0.0;
    double rateHigh = 0.0;
    double lastTime = 0.0;
    double phase = 0.0;              // the tuning phase counter
    double startTime = 0.0;
    double initialLogDensity = 0.0;  // the log density at initialValues, when given
    double initialLogLik = 0.0;      // ... and the log likelihood there
    double* values = nullptr;        // p: a point's values, its log positions exponentiated
};

// The proposal (sampler-owned); matrices packed.
struct ProposalRecord {
    std::int32_t parameterCount = 0;
    std::int32_t tuningLength = 0;
    double* factor = nullptr;              // Cholesky factor of the covariance
    double* covariance = nullptr;
    double* previousCovariance = nullptr;
    double* diagonal = nullptr;            // p, the covariance's diagonal (tolerances)
    double* tuningMean = nullptr;          // p
    double* crossProducts = nullptr;
    double weight = 0.0;                   // covariance update weight w
    double* tuningDraws = nullptr;         // tuningLength x p
    double* initialCovariance = nullptr;
    double singularTolerance = 0.0;
    std::int16_t optimizeStart = 0;
    OutputObject** outputManager = nullptr;
    std::int32_t* optimizerPrint = nullptr;
};

struct MetropolisRequest;

// The Metropolis step's view of the request (sampler-owned).
struct MetropolisStep {
    MetropolisRequest* request = nullptr;
    IterationCount* accepted = nullptr;
    IterationCount* rejected = nullptr;
    const double* factor = nullptr;
    double* normals = nullptr;  // p
    double* currentLogDensity = nullptr;
    double* currentLogLik = nullptr;
    double* currentValues = nullptr;
    double* savedValues = nullptr;
    double* scale = nullptr;
    RandomStream* stream = nullptr;
};

struct MetropolisRequest {
    std::int32_t parameterCount = 0;        // p
    double* currentValues = nullptr;        // p: the chain's point
    ParameterName* parameterNames = nullptr;
    RandomStream* stream = nullptr;
    LogDensityFn logDensity = nullptr;
    void* logDensityData = nullptr;
    std::int32_t progressInterval = 0;      // negative -> 0 (no time notes)
    std::int32_t minTuningPhases = 0;       // negative -> 2
    std::int32_t maxTuningPhases = 0;       // negative -> 6; 0: no tuning
    IterationCount sampleSize = 0;          // <= 0 -> 5000
    IterationCount burnIn = 0;              // negative -> 1000
    std::int32_t tuningLength = 0;          // negative -> 500; 0: no tuning
    std::int32_t thin = 0;                  // <= 0 -> 1
    double acceptTolerance = 0.0;           // not a number or <= 0 -> 0.075
    double scale = 0.0;                     // not a number or <= 0 -> 2.38
    double singularTolerance = 0.0;         // not a number or <= 0 -> 1e-11
    double covarianceWeight = 0.0;          // not a number or <= 0 -> 0.75
    double targetAcceptance = 0.0;          // not a number or <= 0 -> 0.45, 0.35 or 0.234 by p
    double* initialValues = nullptr;        // optional start, p
    double* initialCovariance = nullptr;    // optional proposal covariance, packed
    std::int16_t optimizeStart = 0;         // refused: the start-value step reports it and goes on
    std::int16_t printHistory = 0;          // nonzero: tuning, burn-in and sampling history tables
    std::int32_t optimizerPrint = 0;
    DicRecord* fitStatistics = nullptr;
    ExtraChains* extraChains = nullptr;
    HostPool* workPool = nullptr;
    ChainState* chainState = nullptr;
    MetropolisStep* stepRecord = nullptr;
    ProposalRecord* proposal = nullptr;
    OutputObject* outputRoot = nullptr;
    OutputObject* outputManager = nullptr;
    OutputObject* tuningObject = nullptr;
    OutputObject* tuningTable = nullptr;
    OutputObject* burnInObject = nullptr;
    OutputObject* burnInTable = nullptr;
    OutputObject* samplingObject = nullptr;
    OutputObject* samplingTable = nullptr;
    double phaseCell = 0.0;
    PosteriorDraws* draws = nullptr;        // receives the kept draws (none are kept when null)
    // Called with the draws once the sampling pass has kept them (before
    // the further chains run), for the caller to show them; null: none.
    void (*drawsKept)(const PosteriorDraws& draws, void* data) = nullptr;
    void* drawsKeptData = nullptr;
    // The first logPositions parameters (positive ones whose posterior may
    // span orders of magnitude, as hazards along a separated coefficient)
    // are walked as their logarithms: the chain's point, its proposal
    // covariance (initialCovariance included) and the tuning hold the
    // logarithms, and the log density, called at their exponentials, gains
    // the Jacobian (the sum of the logarithms) for the acceptance alone.
    // currentValues and initialValues on entry, the further chains'
    // starts, the kept draws with their LogPost, the DIC's means and the
    // further chains' sums are of the values themselves.
    // A proposal whose value overflows is refused, as one whose density is
    // not a number.
    std::int32_t logPositions = 0;
};

// Runs the sampler: 0, 4 (a warning), 1001 (unusable start), 1012 (the
// output root could not be made), 1016 (memory exhausted) or 3000 (target
// acceptance outside [0.01, 0.99]). On return scale holds the tuned scale,
// currentValues the last state (the posterior mean when fitStatistics is
// given), draws the kept draws (one chain: Iteration, the p parameters,
// LogLike, LogPost; room for them taken before tuning) with the DIC inputs
// (fitStatistics) and the further chains' Gelman-Rubin sums (extraChains),
// and the labels of the sample's table.
std::int32_t zmcmmet(MetropolisRequest* request);

// The phases of the run; each returns its code.
std::int32_t tuning(MetropolisRequest* request);
std::int32_t sampling(MetropolisRequest* request);
// One block Metropolis step: x' = x + (scale / sqrt(p)) L z; accepted when
// its log density (with the log positions' Jacobian) exceeds the current
// one or by the uniform test.
std::int32_t zmcmmho(MetropolisStep* step);
// Covariance update from one tuning phase: 0, or 4 when the update is not
// positive definite (the previous covariance is kept).
std::int32_t zmcmucv(ProposalRecord* proposal);
// The initial proposal covariance (the given one when it factors, each
// pivot against singularTolerance times its own variance, else the
// identity): 0, or 1 when an optimisation start is asked for (this engine
// starts where the caller's point is).
std::int32_t zmcmstu(ProposalRecord* proposal);
// The elapsed/remaining-time note at iteration t.
std::int32_t zmcmert(std::int64_t phase, std::int32_t tuningLength, IterationCount sampleSize, IterationCount burnIn,
                     double startTime, double currentTime, double iteration);

}  // namespace tavro
