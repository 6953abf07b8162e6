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

// One interval of the piecewise model, [lowerBound, upperBound): the
// statement reader sets lowerBound, the data pass the counts and sums
// (data/piecewise_intervals.h), the posterior baseline upperBound.
struct PiecewiseInterval {
    double lowerBound;
    double upperBound;
    double width;         // the next lowerBound less this one; 0 for the last interval
    double rowFreq;       // frequencies of the rows whose time falls here
    double eventRowFreq;  // ... of its event rows
    double rowWeight;     // frequency x weight of its rows, with WEIGHT
    double eventWeight;   // d_j: frequency x weight of its event rows
    std::int64_t rowCount;
};

// The piecewise-exponential model of the BY group: its rows, as the data
// pass leaves them, and the maximum-likelihood results of the full
// parameter vector (the interval parameters, then the coefficients).
struct PiecewiseState {
    // The kept rows in decreasing time, each rowDoubles long: the time (the
    // stop time), the start time when timeValueCount is 2, the status (1 an
    // event), then FREQ, WEIGHT and the offset as present, then the p design
    // columns. Per row the interval of its time and of its start time.
    double* rows;
    std::int64_t intervalRowTotal;
    std::int32_t rowDoubles;
    std::int32_t timeValueCount;
    std::int32_t leadingFields;
    std::int32_t* stopInterval;
    std::int32_t* startInterval;  // null for plain times
    std::int32_t bayesParameterCount;  // the sampled parameters, for the events check
    std::int32_t piecesAsked;  // N of PIECEWISE= (8 by default), kept for every BY group
    double* zellnerMatrix;  // packed sum of w x x' with a Zellner g-prior; else null
    double* mleEstimates;   // K = pieceCount + p, then the standard errors
    double* mleStdErrors;
    double* mleCovariance;  // packed K x K: the information, then swept
    char* mleStatus;        // '0' not estimable, '1' estimable, '2' interval without events
    std::int32_t mleRank;
    double mleLogLik;
    // The tables of the partition and of the baseline prior (bayes/piecewise_driver.h).
    OutputObject* partitionObject;
    OutputObject* priorObject;
    ParameterName* names;  // the sampled vector's names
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
    PiecewiseInterval* intervals;
    std::int32_t splineBaseline;
    double* knots;
    const StatementNode* node;
    DataSet* outSample;  // BASELINE OUTSAMPLE=
    void* outSampleWriter;

    // The Bayesian core's state (bayes/). The sampled vector: the baseline
    // parameters, the regression parameters, then Tau; its count, names and
    // status characters ('1' sampled, '0' not estimable).
    std::int32_t parameterTotal;
    std::int32_t setupTotal;
    ParameterName* parameterNames;
    char* parameterStatus;
    // The row buffers (16 parameterTotal + 16 bytes each) and the readers
    // that the set-up binds to the INITIAL= and COEFFPRIOR= data sets.
    double* initialRow;
    double* sampleRow;
    VariableList* initialReader;
    VariableList* coeffPriorReader;
    std::int32_t initialLead;        // the baseline values ahead of the step's parameters in an INITIAL= row
    std::int32_t coeffPriorNameVar;  // the number of COEFFPRIOR='s _NAME_, 0 without one
    // The maximum-likelihood centre of the BY group: estimates, standard
    // errors, packed covariance, rank, log likelihood and the fit's status
    // (0 converged, 1 iteration limit, 2 failed).
    double* mle;
    double* mleStdErr;
    double* mleCovariance;
    std::int32_t mleRank;
    double mleLogLik;
    std::int32_t mleStatus;
    // The resolved coefficient prior of the BY group (bayes/normal_prior.h).
    CoefficientPrior* coeffPrior;
    // Zellner's g-prior of the BY group (bayes/zellner_prior.h): A, the
    // packed p x p sum of w x x' over the design rows (null without the
    // prior), and the current Tau (G=, or the latest draw).
    double* zellnerMatrix;
    double zellnerTau;
    // The stream and the chain counter (the draws, with the Gelman-Rubin
    // sums and the DIC inputs, are mcmc/posterior_draws.h's value).
    RandomStream* stream;
    std::int32_t chain;
    // The data objects of the set-up and of the driver.
    OutputObject* estimatesObject;
    OutputObject* fitStatisticsObject;
    OutputObject* coeffPriorObject;
    OutputObject* initialValuesObject;
    // The estimated parameters of the fit (fitRank of them, ascending) and
    // a work vector of 2 parameterTotal doubles (group pool).
    std::int32_t fitRank;
    std::int32_t* estimatedIndex;
    double* workVector;
    // The rows' linear predictors that the samplers keep (bayes/cox_model_access.h); null when they are not kept.
    LinearPredictors* linearPredictors;
    // The piecewise model's kept row terms and sums (bayes/piecewise_kept.h); null when they are not kept.
    PiecewiseKept* piecewiseKept;
    double timeSampleStart;
    double timeSampleEnd;
    double timeSummaryEnd;
    double timePlotsEnd;
    // The piecewise model's rows and maximum-likelihood results.
    PiecewiseState piecewise;
    // The spline-baseline model (bayes/spline_*.cpp): the model of the BY
    // group; the maximum-likelihood estimates and standard errors that start
    // the sampled vector; the coefficient prior's table and scratch
    // (bayes/model_coefficient_prior.h); the set-up's data objects and rows.
    // The sampled vector's count and names, the prior, the stream, the
    // readers and the sample's row are the Cox model's fields above.
    SplineModel* splineModel;
    double* mleEstimates;
    double* mleStdErrors;
    OutputObject* priorTable;
    double* priorWork;  // q doubles: the prior term's scratch
    OutputObject* splineKnotsData;
    OutputObject* estimatesData;
    OutputObject* initialValuesTable;
    double* writeRow;
    double samplingEndTime;

    // The posterior output (bayes/posterior_*.cpp): the summary request of
    // one posterior summary, the data objects of its tables (null when not
    // requested) and the width of their Parameter column.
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
