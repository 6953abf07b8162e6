// Records that the statement phase makes for statements whose analyses other
// subsystems run; those subsystems add their fields.
#pragma once

#include <cstdint>

#include "common/codes.h"
#include "common/iteration_count.h"
#include "common/likelihood_fn.h"

namespace tavro {

struct StatementNode;

struct DataSet;
struct VariableList;
struct OutputObject;
struct ParameterName;
struct RandomStream;
struct SeqFile;
struct LinearPredictors;
struct PiecewiseKept;
struct PosteriorSummaryRequest;

struct SplineModel;
struct CoefficientPrior;

// The prior of the baseline parameters of the piecewise model as the
// BAYES statement gives it (hazardKind, logHazardKind, data, scalar1,
// scalar2) and as bayes/priors/piecewise_prior.h completes it for the BY group
// (kind and the vectors and matrix that it uses).
struct HazardPrior {
    HazardPriorKind hazardKind;
    LogHazardPriorKind logHazardKind;
    DataSet* data;
    double scalar1;  // shape, relative shape or variance
    double scalar2;  // inverse scale, or the precision of a variance
    BaselinePriorKind kind;
    double* vector1;  // shapes, or means
    double* vector2;  // inverse scales, or precisions
    double* matrix;   // packed covariance of the log hazards (kinds 13, 14)
};

struct ZellnerPrior {
    std::uint8_t gamma;
    double g;
    double shape;
    double inverseScale;
};

struct DispersionPrior {
    DispersionPriorKind kind;
    double shape;
    double scale;
};

// The BAYES statement's options, as the statement readers (readers/
// bayes_options.cpp, and OUTSAMPLE= of the BASELINE statement) leave them;
// the statement walk makes the record. Every other stage reads it through
// a const pointer: what the Bayesian analysis makes of the options lives
// in its set-up and run values (bayes/bayes_run.h).
struct BayesRecord {
    CoeffPriorKind coeffPriorKind;       // COEFFPRIOR=NORMAL's form: VAR=, RELVAR= or INPUT=; Unset: flat (or Zellner)
    std::int32_t sharedPriorInput;       // 1: COEFFPRIOR= and the log hazards' prior name one INPUT= data set (piecewise)
    std::int32_t sharedPriorInputSpline; // 1: the same with a spline baseline
    DataSet* coeffPriorData;             // COEFFPRIOR=NORMAL(INPUT=), null without it
    double coeffPriorVariance;           // VAR= (default 1e6), or RELVAR='s factor of the fit's variances
    HazardPrior* hazardPrior;            // the baseline's prior as given (piecewise or spline); null: none given
    ZellnerPrior* zellnerPrior;          // COEFFPRIOR=ZELLNER, null without it
    DispersionPrior* dispersionPrior;    // DISPERSIONPRIOR= of a RANDOM analysis, null otherwise
    DataSet* initialData;                // INITIAL=, null without it
    DataSet* posteriorData;              // OUTPOST=, null without it
    std::uint8_t printPosterior;         // 1: PRINTPOSTERIOR, the plot sample is shown
    std::uint8_t neval;                  // 1: NEVAL, the Gibbs sampler keeps its evaluation counts a draw
    std::uint8_t allChains;              // 1: ALLCHAINS, every GELMAN chain's draws are kept
    std::int32_t thin;                   // THIN=: every thin-th draw is kept (>= 1)
    Sampling sampling;                   // SAMPLING=: ARMS (Gibbs) or random-walk Metropolis
    std::int32_t diagnostics;            // DIAGNOSTICS= bits: 1 AUTOCORR, 2 GELMAN, 4 GEWEKE, 8 RAFTERY, 16 HEIDEL, 32 ESS, 64 MCERROR
    std::int32_t summaries;              // STATISTICS= bits: 1 SUMMARY, 2 INTERVAL, 4 CORR, 8 COV, 16 the brief table
    std::int32_t plots;                  // PLOTS= bits: 1 UNPACK, 2 GROUPBY=TYPE, 4 TRACE, 8 AUTOCORR, 16 DENSITY, 32 SMOOTH, 64 FRINGE; 0 none
    std::int32_t alphaCount;             // STATISTICS(ALPHA=)'s count
    double* alphas;                      // its levels, ascending and distinct (default the step's ALPHA=)
    std::int32_t percentCount;           // STATISTICS(PERCENT=)'s count
    double* percents;                    // its percentiles as fractions, ascending (default 0.25, 0.5, 0.75)
    std::int32_t acLagCount;             // DIAGNOSTICS=AUTOCORR(LAGS=)'s count
    std::int32_t* acLags;                // its lags, ascending and distinct (default 1, 5, 10, 50)
    std::int32_t plotLags;               // PLOTS(LAGS=): the autocorrelation graph's lags, below the kept draws
    std::int32_t abscissaCount;          // ABSCISSA='s count (at least 3)
    double* abscissaValues;              // the Gibbs envelope's starting abscissae, in standard errors from the centre
    MetropolisChoice metropolis;         // METROPOLIS=: the Gibbs sampler's Metropolis step, or not given
    std::int64_t seed;                   // SEED=; 0: taken from the clock
    IterationCount burnIn;               // NBI=: the burn-in iterations
    IterationCount sampleCount;          // NMC=: the iterations after the burn-in
    IterationCount retainedCount;        // the draws a chain keeps: NMC= over THIN=, rounded up
    std::int32_t gelmanChains;           // GELMAN(NCHAIN=): the chains run for the diagnostic (>= 2)
    double gelmanAlpha;                  // GELMAN(ALPHA=)
    double rafteryQuantile;              // RAFTERY(Q=)
    double rafteryAccuracy;              // RAFTERY(R=)
    double rafteryProbability;           // RAFTERY(S=)
    double rafteryEpsilon;               // RAFTERY(EPS=)
    double gewekeFraction1;              // GEWEKE(FRAC1=): the share of the chain's start
    double gewekeFraction2;              // GEWEKE(FRAC2=): the share of its end
    double heidelbergerStationaryAlpha;  // HEIDEL(SALPHA=)
    double heidelbergerHalfwidthAlpha;   // HEIDEL(HALPHA=)
    double heidelbergerEpsilon;          // HEIDEL(EPS=)
    std::uint8_t logHazardScale;         // 1: PIECEWISE=LOGHAZARD, the intervals' parameters are log hazards
    std::uint8_t intervalsGiven;         // 1: PIECEWISE(INTERVALS=) gave the bounds; 0: N= intervals from the data
    std::int32_t piecesAsked;            // the intervals asked: INTERVALS='s bounds, or N= (default 8); 0: no piecewise baseline
    double* intervalBounds;              // INTERVALS='s bounds, ascending and distinct; null with N= (a BY group's own
                                         // partition is its data's: data/piecewise_data.h)
    std::int32_t splineBaseline;         // the spline baseline's degrees of freedom (DF=, or KNOTS= less one); 0: none
    double* knots;                       // SPLINE(KNOTS=), splineBaseline + 1 of them; null with DF=
    const StatementNode* node;           // the BAYES statement
    DataSet* outSample;                  // BASELINE OUTSAMPLE=, null without it
};

struct ModelSpec;
struct FrailtyFit;

// The shared frailty of a RANDOM statement. The readers set the fields up to
// solutionLevels; the frailty fit owns the rest.
struct FrailtyRecord {
    ModelSpec* randomModelSpec;
    std::uint8_t testRandom;
    std::uint8_t solution;
    FrailtyMethod method;
    std::int32_t clusterPrint;  // -1, or -2 with NOCLPRINT
    std::int32_t threadCount;
    double alpha;
    double pConv;
    double absPConv;  // missing when absent
    const StatementNode* node;
    FrailtyDistribution distribution;
    double initialVariance;     // missing when absent
    std::int32_t solutionLevelCount;
    std::int32_t* solutionLevels;  // 0-based, ascending

    // The clusters of the BY group (the data pass): per level of the RANDOM
    // variable its number among the present levels, -1 when absent; their count.
    std::int32_t* levelIndex;
    std::int32_t levelCount;

    // The BY group's fit while the frailty driver runs it (frailty/frailty_fit.h);
    // null outside it, when the likelihood member evaluates the plain model.
    FrailtyFit* fit;
};

// One value of the direct adjustment's group variable: the number itself, or
// a buffer of the character variable's length.
struct GroupValueSlot {
    union {
        double number;
        char* text;
    } value;
    std::int32_t length;
};

struct DirectAdjustRequest {
    const StatementNode* baselineStatement;
    DataSet* outDiff;  // OUTDIFF=, null when absent or dropped
    void* outDiffWriter;
    std::uint8_t hasGroup;  // GROUP= named a usable CLASS variable
    void* stratumPairValues;
    void* groupFormatted;
    std::int32_t groupEffect;
    std::int32_t groupClassVariable;
    std::int64_t rowCount;
    GroupValueSlot* groupValues;  // one, or two when OUTDIFF= is kept
    double rowTotal;
    void* adjustWork;  // p + 5 entries of 16 bytes
    double* diffRow;
    std::int32_t* programGroup;  // position and type among the program's variables
};

// The BASELINE TIMELIST= times, ascending and distinct.
struct TimeList {
    std::int16_t displayEvent;
    std::int32_t count;
    double* times;
    double* eventTimes;
    double eventValue;
};

}  // namespace tavro
