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
struct RandomStream;
struct SeqFile;
struct LinearPredictors;
struct PiecewiseKept;
struct PosteriorSummaryRequest;

struct SplineModel;
struct CoefficientPrior;

// The prior of the baseline parameters of the piecewise model as the
// BAYES statement gives it (hazardKind, logHazardKind, data, scalar1,
// scalar2) and as bayes/piecewise_prior.h completes it for the BY group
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
    std::int32_t nameVar;  // the number of the data set's _NAME_ variable, 0 without one
    // Bound by the Bayesian set-up to INPUT=: _TYPE_ into the first 8 bytes
    // of a row, then the interval variables' values, one double each.
    VariableList* reader;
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
    std::uint8_t intervalsGiven;  // INTERVALS= listed the bounds
    double* intervalValues;       // INTERVALS='s values, ascending
    // The intervals asked of PIECEWISE: INTERVALS='s bounds with 0 (then
    // intervalBounds holds them, ascending and distinct) or N= (8 by
    // default); 0 without a piecewise baseline. A BY group's own partition
    // is its data's (data/piecewise_data.h).
    std::int32_t piecesAsked;
    double* intervalBounds;
    std::int32_t splineBaseline;
    double* knots;
    const StatementNode* node;
    DataSet* outSample;  // BASELINE OUTSAMPLE=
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
