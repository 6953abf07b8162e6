// Records that the statement phase makes for statements whose analyses other
// subsystems run; those subsystems add their fields.
#pragma once

#include <cstdint>

#include "common/codes.h"
#include "common/likelihood_fn.h"

namespace tavro {

struct StatementNode;

struct DataSet;
struct VariableList;
struct OutputObject;
struct ParameterName;
struct SeqFile;
struct PosteriorSummaryRequest;

// The prior of the baseline hazards of the piecewise model.
struct HazardPrior {
    HazardPriorKind hazardKind;
    LogHazardPriorKind logHazardKind;
    DataSet* data;
    double first;   // shape, relative shape or variance
    double second;  // inverse scale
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

// One interval of the piecewise model: its lower bound first; the rest
// belongs to the Bayesian core.
struct PieceInterval {
    double lowerBound;
    double work[7];
};

struct BayesRecord {
    CoeffPriorKind coeffPriorKind;
    std::int32_t sharedPriorInput;
    std::int32_t sharedPriorInputSpline;
    DataSet* coeffPriorData;
    double coeffPriorVariance;
    HazardPrior* hazardPrior;
    ZellnerPrior* zellnerPrior;
    DispersionPrior* dispersionPrior;
    DataSet* initialData;
    DataSet* posteriorData;
    std::uint8_t sanityCheck;
    std::uint8_t printPosterior;
    std::uint8_t neval;
    std::uint8_t allChains;
    std::int32_t thin;
    std::int32_t testBy;
    Sampling sampling;
    std::int32_t diagnostics;
    std::int32_t summaries;
    std::int32_t plots;
    std::int32_t alphaCount;
    double* alphas;
    std::int32_t percentCount;
    double* percents;
    std::int32_t acLagCount;
    std::int32_t* acLags;
    std::int32_t plotLags;
    std::int32_t abscissaCount;
    double* abscissaValues;
    MetropolisChoice metropolis;
    std::int32_t blockSize;
    std::int64_t seed;
    std::int64_t burnIn;
    std::int64_t sampleCount;
    std::int64_t retainedCount;
    std::int32_t gelmanChains;
    double gelmanAlpha;
    double rafteryQuantile;
    double rafteryAccuracy;
    double rafteryProbability;
    double rafteryEpsilon;
    double gewekeFraction1;
    double gewekeFraction2;
    double heidelbergerStationaryAlpha;
    double heidelbergerHalfwidthAlpha;
    double heidelbergerEpsilon;
    std::uint8_t logHazardScale;
    std::uint8_t intervalsGiven;
    double* intervalValues;
    std::int32_t pieceCount;
    PieceInterval* intervals;
    std::int32_t splineBaseline;
    double* knots;
    const StatementNode* node;
    DataSet* outSample;  // BASELINE OUTSAMPLE=
    void* outSampleWriter;

    // The likelihood value routine that the samplers call.
    LogLikValueFn samplerLogLikFn;

    // What the posterior output reads (bayes/posterior_*.cpp,
    // inference/bayes_hazard_ratios.cpp). The samplers leave: the sampled
    // vector's length, names and status characters ('0' not estimable);
    // the row buffer (2 parameterTotal + 2 doubles) into which the sample's
    // reader moves Iteration and the parameters; the number of chains run;
    // the Gelman-Rubin sums of the random-walk sampler (chain-major) or, for
    // the Gibbs sampler, one record a chain on scratchFile with the count of
    // draws behind them; the mean log likelihood and the log likelihood at
    // the posterior mean; the handle of the emitted sample table (the plot
    // sample's once FirstChainOnly has run). The driver fetches the sample
    // as sampleDataSet and binds sampleReader to it.
    std::int32_t parameterTotal;
    ParameterName* parameterNames;
    char* parameterStatus;
    double* sampleRow;
    std::int32_t chain;
    std::int64_t gelmanDraws;
    double* gelmanSums;
    double* gelmanSquares;
    SeqFile* scratchFile;
    double meanLogLik;
    double logLikAtMean;
    OutputObject* posteriorSampleTable;
    OutputObject* fitStatisticsObject;
    DataSet* sampleDataSet;
    VariableList* sampleReader;
    // The summary request of one posterior summary, the data objects of its
    // tables (null when not requested) and the width of their Parameter
    // column.
    PosteriorSummaryRequest* summaryRequest;
    OutputObject* postSumIntObject;
    OutputObject* postSummariesObject;
    OutputObject* postIntervalsObject;
    OutputObject* gelmanObject;
    OutputObject* gewekeObject;
    OutputObject* rafteryObject;
    OutputObject* heidelbergerObject;
    OutputObject* autoCorrObject;
    OutputObject* essObject;
    OutputObject* mcseObject;
    std::int32_t labelWidth;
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
