// The state of the Bayesian analysis, apart from the BAYES statement's
// options (common/statement_records.h, BayesRecord, read-only once read):
// what the set-up prepares once for the step (BayesSetup, ctx->bayesSetup),
// and the BY group's run (BayesRun). Each Bayesian driver (tvggibb for the
// Cox and piecewise models, tvgroys for the spline model, tvgbrnd for the
// frailty model) makes the group's run as a local value (new_bayes_run) and
// hands it on as an argument to its stages, samplers, priors and posterior
// output. It also attaches it to the context for as long as it runs the
// group (AttachedRun), for the code that the engines call back with the
// context alone (the log densities and full conditionals, the optimisers'
// objectives, the prior data sets' row maps, the INITIAL= readers, and the
// likelihood passes they reach), which fetches it with bayes_run(ctx).
#pragma once

#include <cstdint>

#include "mcmc/posterior_draws.h"

namespace tavro {

struct CoefficientPrior;
struct HazardPrior;
struct LinearPredictors;
struct OutputObject;
struct ParameterName;
struct PiecewiseKept;
struct PosteriorSummaryRequest;
struct ProcContext;
struct RandomStream;
struct SplineModel;
struct VariableList;

// Made by the Bayesian set-up (bayes_setup.h, bayes/spline/spline_setup.h)
// for the step, in the step pool; the stream goes on from one BY group to
// the next.
struct BayesSetup {
    std::int32_t parameterTotal;     // the sampled vector's length for the step's parameters
    double* initialRow;              // 2 parameterTotal + 2 doubles: INITIAL='s reader writes here, InitialValues reads
    double* sampleRow;               // the same size: COEFFPRIOR='s reader and the prior tables' row
    double* writeRow;                // the spline model's InitialValues row
    VariableList* initialReader;     // bound to INITIAL=, null without it
    VariableList* coeffPriorReader;  // bound to COEFFPRIOR=, null without it
    std::int32_t initialLead;        // the baseline values ahead of the step's parameters in an INITIAL= row
    std::int32_t coeffPriorNameVar;  // the number of COEFFPRIOR='s _NAME_, 0 without one
    // Bound to the baseline prior's INPUT= (piecewise or spline): _TYPE_ into
    // a row's first 8 bytes, then the interval variables' values, one double
    // each (or into sampleRow); null without it.
    VariableList* hazardPriorReader;
    std::int32_t hazardPriorNameVar;  // the number of its _NAME_, 0 without one
    OutputObject* estimatesObject;   // the maximum-likelihood table (Cox and piecewise models)
    OutputObject* fitStatisticsObject;  // DIC's table
    OutputObject* splineKnotsData;   // the spline model's knots
    OutputObject* estimatesData;     // the spline model's maximum-likelihood table
    VariableList* outSampleWriter;   // BASELINE OUTSAMPLE='s writer, null without it
    RandomStream* stream;            // SEED='s stream, made at the first draw; INITIAL='s _SEED_ replaces it
};

// The piecewise model's maximum-likelihood fit of its whole vector (the
// interval parameters, then the coefficients; K of them) and its tables.
struct PiecewiseFit {
    double* mleEstimates;        // K estimates, then K standard errors
    double* mleStdErrors;        // mleEstimates + K
    double* mleCovariance;       // packed K x K: the information, then swept
    char* mleStatus;             // '0' not estimable, '1' estimable, '2' interval without events
    std::int32_t mleRank;        // the sweep's rank
    double mleLogLik;            // the log likelihood at the estimates
    OutputObject* partitionObject;  // the Partition table
    OutputObject* priorObject;   // the HazardPrior table
    ParameterName* names;        // the sampled vector's names
};

// One BY group's Bayesian analysis, held by its driver (bayes_driver.h,
// bayes/spline/spline_driver.h, bayes/frailty/bayes_frailty_analysis.h):
// the sampled vector, the centre, the prior resolved, the kept work of the
// samplers and the output objects. Zero-initialised at the group's start.
struct BayesRun {
    BayesSetup* setup;               // the step's set-up
    // The sampled vector: the baseline parameters, the regression
    // parameters, then Tau when Zellner's g is sampled.
    std::int32_t parameterTotal;     // its length
    ParameterName* parameterNames;   // its names
    // The vector the sampler draws, as the draws and the posterior output
    // hold it: the whole vector, or under the random walk with coefficients
    // the fit could not estimate the baseline and the estimated
    // coefficients alone (set at the sampler's start).
    std::int32_t sampledTotal;
    ParameterName* sampledNames;
    char* parameterStatus;           // per parameter '1' sampled, '0' not estimable, '2' interval without events
    double* initialRow;              // the InitialValues row (the set-up's, or the model's own)
    double* sampleRow;               // the prior tables' row (the set-up's, or the model's own)
    double* writeRow;                // the spline model's InitialValues row
    // The maximum-likelihood fit of the BY group, as the fit left it (the
    // piecewise model's with its intervals without events), whose tables
    // and priors read it.
    double* mle;                     // the estimates
    double* mleStdErr;               // their standard errors (0 where not positive)
    double* mleCovariance;           // packed covariance
    std::int32_t mleRank;            // the fit's rank
    double mleLogLik;                // the fit's log likelihood
    std::int32_t mleStatus;          // 0 converged, 1 iteration limit, 2 failed
    std::int32_t fitRank;            // how many parameters the fit estimated
    std::int32_t* estimatedIndex;    // their positions, ascending
    const std::int32_t* divergent;   // the coefficients whose estimate may be infinite (positions among them), the fit's
    std::int32_t divergentCount;
    // The centre of the chains and of the random walk's proposal (whole
    // vector's order), from the sampler's start on (take_sampling_centre):
    // a copy of the fit's values, which the samplers' start steps move (the
    // posterior mode, the Gibbs start, an interval without events at its
    // own posterior, Zellner's start).
    double* centre;
    double* centreStdErr;
    double* centreCovariance;        // packed; the fit's array until a start step gives its own
    // The priors.
    HazardPrior* hazardPrior;        // the baseline's: the statement's, or the log hazards' block of a COEFFPRIOR= data set
    CoefficientPrior* coeffPrior;    // the coefficient prior resolved (bayes/priors/normal_prior.h)
    double* zellnerMatrix;           // Zellner's A, packed p x p sum of w x x'; null without the prior
    double zellnerTau;               // Tau: G=, or the latest draw
    // The samplers' work.
    std::int32_t chain;              // the chain being run (the InitialValues table's Chain)
    double* workVector;              // 3 parameterTotal + 2 doubles: the prior terms' and the reduced vector's work
    LinearPredictors* linearPredictors;  // the rows' kept linear predictors (bayes/passes/cox_model_access.h); null when not kept
    PiecewiseKept* piecewiseKept;    // the piecewise model's kept row terms and sums; null when not kept
    // Progress times (seconds) for the timing notes.
    double timeSampleStart;          // sampling began
    double timeSampleEnd;            // sampling ended
    double timeSummaryEnd;           // the summaries ended
    double timePlotsEnd;             // the graphs ended
    double samplingEndTime;          // the spline model's sampling ended
    // The data objects of the tables.
    OutputObject* coeffPriorObject;  // CoeffPrior
    OutputObject* initialValuesObject;  // InitialValues (Cox and piecewise models)
    OutputObject* initialValuesTable;  // InitialValues (spline model)
    PiecewiseFit piecewise;          // the piecewise model's fit and tables
    // The spline-baseline model.
    SplineModel* splineModel;        // the model of the BY group
    double* mleEstimates;            // its estimates, which start the sampled vector
    double* mleStdErrors;            // their standard errors
    double* priorWork;               // q doubles: the spline prior term's scratch
    // The posterior draws that the sampler returned: the readers
    // (summaries, diagnostics, OUTPOST=, hazard ratios, survival curves,
    // graphs) take them const.
    PosteriorDraws draws;
    // The posterior output: one summary request at a time, the data objects
    // of its tables (null when not requested), their Parameter column's width.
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

// A BY group's run at its start: the set-up's rows, all else empty.
BayesRun new_bayes_run(const ProcContext* ctx);

// The group's run, attached to the context by its driver (AttachedRun);
// valid only while the driver runs the group.
BayesRun& bayes_run(const ProcContext* ctx);

// Attaches run to the context (ctx->bayesRun), where bayes_run finds it,
// while the driver holds it; detached again (null) at the end of its scope.
class AttachedRun {
public:
    AttachedRun(ProcContext* ctx, BayesRun& run);
    ~AttachedRun();
    AttachedRun(const AttachedRun&) = delete;
    AttachedRun& operator=(const AttachedRun&) = delete;

private:
    ProcContext* ctx_;
};

}  // namespace tavro
