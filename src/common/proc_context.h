// The procedure context: the one record of a procedure step, passed first to
// nearly every routine of the procedure. It is a small record of stage
// records; each is filled by one stage and read by the stages after it:
//
//   options     PROC statement (DATA=, BY, ID, PROC options)  statement phase -> all
//   model       MODEL statement: response and options          statement phase -> all
//   requests    STRATA, FREQ, WEIGHT, TEST, CONTRAST, HAZARDRATIO, ASSESS,
//               BAYES, RANDOM, NLOPTIONS and the analysis requests
//                                                              statement phase, set-up -> all
//   output      OUTPUT, BASELINE, OUTEST= settings and rows    statement phase, set-up -> output pass
//   design      CLASS levels, effect and parameter names       MODEL reader, group design -> data pass, fit, reports
//   program     the programming statements' binding           statement walk, set-up -> data pass, likelihoods
//   data        the BY group's data: row layout, files, strata, counts
//                                                              set-up, data pass -> likelihoods, fit, reports
//   likelihood  routine slots and the passes' work             set-up, data pass -> likelihoods
//
// The fit itself is not here: it is a value (common/cox_fit.h) that the
// per-group driver holds and hands to the stages after the fit.
//   steps       forward, backward, stepwise and score selection  fit -> reports
//   report      output objects, table rows and text work areas   set-up, every printer
//   host        pools, the host compiler, loaded modules         driver, set-up
//
// The design block (levelBlock) comes first: the design code takes its
// address as its context. The driver clears the whole record at the start
// of the step, so every field starts as zero or null.
//
// Conventions for every writer:
// - returnCode is only ever raised (raise_return_code); the driver alone
//   resets it, once, after the statement phase;
// - step-lifetime data goes to host.procPool or host.auxPool, one BY group's
//   data to host.groupPool; a pointer into groupPool kept here is cleared by
//   the driver at the end of the group;
// - lists of statement records keep statement order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "common/codes.h"
#include "common/likelihood_fn.h"
#include "common/output_rows.h"
#include "common/selection_step.h"
#include "common/stage_reports.h"
#include "host/anchor.h"
#include "host/data_set.h"
#include "util/progress_notes.h"

namespace tavro {

struct ProcContext;
struct ModelSpec;
struct EffectParseState;
struct StatementNode;
struct StratumRecord;
struct UtilityFile;
struct KaplanMeierRecord;
struct ContrastRequest;
struct HazardRatioRequest;
struct TestRequest;
struct DirectAdjustRequest;
struct AssessRecord;
struct BayesRecord;
struct BayesSetup;
struct BayesRun;
struct FrailtyRecord;
struct ZphOptions;
struct ParameterMap;
struct PostFitBridge;
struct PostFitData;
struct AuxiliaryBridge;
struct CauseSpecificBridge;
struct OptimizerBridge;
struct LevelThreads;
struct StatisticRequest;
struct OutestRow;
struct ParameterName;
struct TimeList;
struct FitRow;
struct EstimateRow;
struct StepRow;
struct StrataVariable;
struct ClassVarRecord;
struct ClassLevelRecord;
struct Type1Record;
struct IterationHistory;
struct SeqFile;
struct PrefitPattern;
struct PiecewiseData;
struct RobustCovariance;
struct ProfileLimits;
struct FitCacheNode;
struct FitTest;
struct ContrastRows;
struct BaselineRecord;

// The names of a CLASS variable's coded columns: present when its coding
// names columns at all, the width of every name, and one text per level.
struct CodedColumnNames {
    std::uint8_t present;
    std::int32_t width;
    char** names;
};

// One ID variable: its name, variable number and value length; the
// observation row's definition adds its descriptor and its width in the
// row (the length raised to a multiple of 8).
struct IdVariable {
    const char* name;
    std::int32_t number;
    std::int32_t length;
    const VariableDescriptor* descriptor;
    std::int32_t rowWidth;
};

// One effect's hierarchy list for model selection: how many effects and
// their indices.
struct HierarchyList {
    std::int32_t count;
    std::int32_t* effects;
};

// The data-set holder at the front of the design block: the input data set,
// the design code's two variable-access lists (character mode with the
// formatted CLASS values, numeric mode without) with the records they fill,
// and the pool of the design buffers.
struct DataSetHolder {
    DataSet* dataSet;
    VariableList* charList;
    VariableList* numList;
    char* charRecord;
    char* numRecord;
    HostPool* pool;
    // Set by the across-BY rewind: the next read starts at the first
    // observation of the whole data set.
    std::uint8_t readFromStart;
};

// The CLASS variables whose values come from the data set rather than from
// the programming statements: count, descriptors and value cells (one
// double each: the row's raw input).
struct DataClassVariables {
    std::int32_t count;
    const VariableDescriptor** descriptors;
    double** cells;
};

// Where one CLASS variable's value lives for the programming statements:
// the program's own variable (number or text) when the program assigns it,
// else its cell of DataClassVariables (number).
struct ClassValueCell {
    double* number;
    char* text;
};

// A data set read or written through a variable list of its own (INEST=,
// OUTSCORES=): the PROC reader stores the data set, the set-up the list.
struct DataSetBinding {
    DataSet* dataSet;
    VariableList* list;
};

// The explained-variation request (EV): its data object, and the score-row
// file that the set-up gives it.
struct ExplainedVariationRequest {
    OutputObject* table;
    UtilityFile* scoreRowFile;
};

struct LevelBlock;

// Design-data callbacks: rewind to the group's first observation (0 on
// success), read the next one (1 while one was read), and copy the current
// observation's values by operation letters (one buffer argument per letter).
using DesignInitFn = std::int32_t (*)(LevelBlock* lb);
using DesignNextFn = std::int32_t (*)(LevelBlock* lb);
using DesignValuesFn = std::int32_t (*)(LevelBlock* lb, const char* letters, ...);
// The fit services' data callbacks: the current observation's responses, or
// its weight; 1 when usable.
using FitGetYFn = std::int32_t (*)(LevelBlock* lb, double* responses);
using FitGetWFn = std::int32_t (*)(LevelBlock* lb, double* weight);

// The fit services' routines, called through the handles that the host
// registers: a cached item of the current data, and the test of a set of
// contrast rows.
using FitServiceFn = double* (*)(LevelBlock* lb);
using FitTestFn = FitTest* (*)(LevelBlock* lb, const ContrastRows* rows, std::int32_t response, const char* options);
// An optional filter of the CLASS levels that the level collection keeps:
// the current observation's collect flags and the model, whose
// levelIndexArg is the filter's own.
using LevelIndexFn = std::int32_t (*)(std::int32_t* collect, const ModelSpec* model);

// The least-squares services over the current data: weighted cross
// products of the design columns and responses, their sweep and the
// results derived from them, cached by code.
struct FitServices {
    FitCacheNode* fitCache;
    double* fitResponses;  // fitResponseCount values of the current observation
    std::int32_t fitResponseCount;
    std::int32_t* columnMap;  // per design column its fitted position, negative left out; null: all
    std::int32_t fitColumnCount;
    std::uint64_t fitOptions;  // bit 0 sweep in place, bit 1 apply singularFloor
    double singularFloor;
    double weightFloor;  // a weight not above this counts as 0
    FitGetYFn fitGetY;
    FitGetWFn fitGetW;
    FitServiceFn getXpXHandle;
    FitServiceFn getRHandle;
    FitServiceFn getBetaHandle;
    FitServiceFn getSSEHandle;
    FitServiceFn getSSTHandle;
    FitTestFn testHandle;
};

// The design and levelization block at the front of the context; the design
// code takes its address as its context. The design code's names for the
// frame's fields: responseCount is timeVariableCount, responseVars
// responseVariables, weightVars weightRecord, freqVar freqRecord, censorVar
// censorVariable, initFn byInitCallback and nextFn byNextCallback.
struct LevelBlock {
    DataSetHolder* dataSet;  // the input data set, and the parse pool
    std::int32_t timeVariableCount;  // 1, or 2 with a start or entry time
    ClassVarRecord* responseVariables;  // time (first), start or entry time, censoring, offset
    ClassVarRecord* weightRecord;
    ClassVarRecord* freqRecord;
    ClassVarRecord* offsetVariable;  // inside responseVariables
    ClassVarRecord* censorVariable;  // inside responseVariables
    ModelSpec* modelSpec;  // the BY group's model; the master model before the first group
    LevelThreads* threads;
    DesignInitFn byInitCallback;
    DesignNextFn byNextCallback;
    ModelSpec* masterModelSpec;

    // Level collection (effects/): worker threads may collect the levels.
    std::uint8_t useThreads;

    // Design rows (design/): the current observation's values, the value
    // buffers and data callbacks that the design set-up makes per BY group.
    std::int32_t weightCount;  // weight variables: 0 without, else at least 1
    ClassVarRecord* responseAuxVar;  // missing marks the response missing
    ClassVarRecord* designAuxVar;    // missing marks the design missing
    std::int32_t maxLevels;  // the largest levelCount of the CLASS variables
    double* levelScratch;    // maxLevels doubles
    std::int32_t* levelIndices;  // per CLASS variable; negative: missing or unseen
    std::int32_t** responseOnClass;  // per response, the levelIndices cell of the same CLASS variable
    double* contValues;  // per continuous variable
    char** classText;    // per CLASS variable, its formatted value
    std::uint8_t charMode;  // the values callback reads formatted values
    LevelIndexFn levelIndexFn;
    DesignValuesFn valuesFn;
    FitServices fitServices;
    std::int32_t observationsUsed;  // by the last cross-product pass
};

// The PROC statement: the input with its BY and ID variables, and the
// options. The PROC reader fills it; fixed after the statement phase.
struct ProcOptions {
    std::int32_t maxNameLength;  // the host's longest variable name
    DataSet* inputData;
    const char* inputDataName;
    std::int16_t inputDataNameLength;
    DataSet* outest;
    std::int32_t byVariableCount;
    const std::int32_t* byVariables;
    // BY statements of the step (the parser joins their lists in the PROC
    // statement); with two or more, the first one's variable count and
    // NOTSORTED, the only ones used.
    std::int32_t byStatementCount;
    std::int32_t firstByVariableCount;
    bool firstByNotsorted;
    std::int32_t idVariableCount;
    IdVariable* idVariables;
    bool noPrint;
    bool covout;
    bool simple;
    SummaryLevel summaryLevel;
    bool multipass;
    bool strataMissing;
    CovarianceOptions covarianceOptions;
    bool atRisk;
    bool notInCore;
    CifEstimator cifEstimator;
    PlotRequests plotRequests;
    bool printAll;  // PRINTALL: the CLASS level tables at any size
    double alpha;
    double timeRangeMin;
    double timeRangeMax;
    DataSetBinding* inest;  // INEST=: the data set; the set-up adds its read list
    GraphicsState graphicsState;
    bool scoreFileDefaultPage;
    std::int32_t scoreFileClass;
    DataSetBinding* scoreOut;  // OUTSCORES=: the data set; the set-up adds its writer
};

// The MODEL statement: the response and its censoring, then the options.
// The MODEL reader fills it (competingRisks the statement walk); fixed after
// the statement phase.
struct ModelOptions {
    ResponseForm responseForm;
    bool censorGiven;
    std::int32_t censoringValueCount;
    double* censoringValues;
    bool competingRisks;  // EVENTCODE=: the Fine-Gray model
    bool causeSpecific;   // a cause-specific analysis through the cause-specific module
    CensorCurve censorCurveMethod;
    double eventCode;
    bool offsetPresent;
    bool noFit;
    bool itPrint;
    bool printCovb;
    bool printCorrb;
    RiskLimits riskLimits;
    bool details;
    bool sequential;
    bool stopRes;
    ConvergenceCriteria convergenceCriteria;
    Ridging ridging;
    std::int32_t maxHalvings;
    Ties ties;
    bool noLogScale;
    bool firth;
    Hierarchy hierarchy;
    bool type1;
    Type3Tests type3Tests;
    bool noDesignPrint;
    double singular;
    double absFconv;
    double xconv;
    double gconv;
    double fconv;
    double plconv;
    double ridgeInit;
    double slStay;
    double slEntry;
    double modelAlpha;
    Selection selection;
    std::int32_t maxStep;
    std::int32_t includeCount;
    std::int32_t startCount;
    std::int32_t stopCount;
    std::int32_t maxIter;
    std::int32_t maxIterGiven;  // MAXITER= as given, -1 when absent
    std::int32_t bestCount;
    double* modelInitial;  // INITIAL=: one value per parameter of the step, or null
    // 2E lists: entry i the effects that effect i contains (in the model
    // before it enters), entry E + i those that contain it (out before it
    // leaves).
    HierarchyList* hierarchyLists;
    char* effectStatus;  // per effect: '0' forced in, '1' starting, '2' candidate
    std::int32_t fixedEffectCount;
};

// The other statements and the analyses asked for: the STRATA, FREQ and
// WEIGHT variables, the request lists (in statement order) and the
// statement records, null when the statement is absent. The statement
// readers fill it (kaplanMeier the set-up); fixed after the set-up.
struct StatementRequests {
    StrataVariable* strataVariables;
    std::int32_t strataVariableCount;
    std::int32_t* strataCutVariables;
    std::int32_t strataCutVariableCount;
    std::int32_t strataCodeWidth;
    std::int32_t strataValueWidth;
    std::int32_t* strataVariableNumbers;
    bool freqPresent;
    std::int32_t freqVariable;
    const VariableDescriptor* freqDescriptor;
    bool freqNoTruncate;
    bool weightPresent;
    std::int32_t weightVariable;
    const VariableDescriptor* weightDescriptor;
    bool weightNormalize;
    ContrastRequest* contrasts;
    HazardRatioRequest* hazardRatios;
    TestRequest* tests;
    AssessRecord* assess;
    const BayesRecord* bayes;  // the BAYES options; written by the statement readers only (writable_bayes_options)
    FrailtyRecord* frailty;
    StatementNode* nloptionsStatement;
    ExplainedVariationRequest* explainedVariation;
    KaplanMeierRecord* kaplanMeier;
    ZphOptions* zphOptions;
};

// OUTPUT, BASELINE and OUTEST=. The OUTPUT and BASELINE readers fill the
// settings and request lists; the set-up the row tail; the output data
// sets' definitions and the output pass (stages still to come) the writers,
// readers, covariate sets and rows marked so.
struct OutputRequests {
    DataSet* outputOut;
    CurveMethod outputMethod;
    DataSet* covariatesData;
    std::int32_t byInCovariates;  // the BY variables COVARIATES= has (xbylist)
    DataSet* baselineOut;
    bool strataId;
    double baselineAlpha;
    CurveMethod baselineMethod;
    LimitTransform baselineClType;
    std::int32_t normalSample;
    char* idValue;
    const VariableDescriptor* groupVariable;
    double* groupValue;  // the covariate set's value of groupVariable (missing: -DBL_MAX), bound by covariatesReader
    const VariableDescriptor* idVariable;
    DirectAdjustRequest* directAdjust;
    std::int32_t outputRequestCount;
    std::int32_t baselineRequestCount;
    StatisticRequest* outputRequests;
    StatisticRequest* baselineRequests;
    double* outputValues;  // the row tail's statistics cells
    double* statisticRow;  // the statistics of one OUTPUT or BASELINE row
    TimeList* timeList;
    char* strataColumnName;
    char* idColumnName;
    char* idColumnLabel;
    BaselineIdKind baselineIdKind;
    // The curve's covariate set as text ("age=60 sex=1"), blank-padded,
    // for the plot data's column that names the sets by their values.
    char* setLabel;
    // Filled by the output data sets' definitions and the output pass.
    VariableList* outputWriter;
    VariableList* outestWriter;
    OutestRow* outestRow;  // the cells that OUTEST='s variables are bound to
    VariableList* baselineWriter;
    VariableList* covariatesReader;
    double* covariateValues;  // per continuous model variable, then the offset
    BaselineRecord* baseline;  // BASELINE OUT='s set-up (common/baseline_record.h); null without it
};

// The model's design beyond the design block: the CLASS levels and values,
// the effect and parameter names. The MODEL reader and the BY group's
// design set-up fill it; the data pass, the fit and the reports read it.
struct DesignState {
    EffectParseState* effectParseState;
    char* classValueBuffer;
    ClassLevelRecord* classLevels;
    std::uint8_t* classVariableUsed;  // per CLASS variable, 1 when an effect uses it
    std::uint8_t* constructedEffectUsed;  // per constructed effect
    ParameterName* effectNames;
    std::int32_t effectNameWidth;
    CodedColumnNames* codedColumnNames;  // per CLASS variable
    bool lessThanFullRank;
    std::int32_t parameterCount;  // p of the BY group
    ParameterName* parameterNames;  // the step's, in master column order
    ParameterName* groupParameterNames;  // the BY group's
    std::int32_t parameterNameWidth;
    ParameterName* parameterLabels;
    ParameterName* groupParameterLabels;
    std::int32_t parameterLabelWidth;
};

// The programming statements and their binding to the data, made once per
// step by the statement walk and the set-up; the data pass and the
// time-dependent likelihoods run them.
struct ProgramBinding {
    StatementRuns programStatements;
    bool timeDependent;  // the statements use the failure time
    ProgramSymbol* programDataVector;  // the compiled program's variables
    double* timeVariableCell;
    // Per CLASS variable where its value lives; the CLASS variables read
    // from the data set; the program's inputs from the data set.
    ClassValueCell* classValueCells;
    DataClassVariables* dataClassVariables;
    std::int32_t programInputCount;  // numeric inputs, then the data set's CLASS variables
    std::int32_t programCharCount;
    std::int32_t programCharWords;   // character bytes in whole 8-byte words
    std::int32_t* programInputNumbers;
    double** programNumericCells;
    char** programCharCells;
    std::int16_t* programCharLengths;
    // The model variables' value cells, in the ModelSpec's variable order,
    // and per variable 1 when the program does not assign it (its value
    // passes through from the data set) and 1 when the program retains it
    // (a run starts from its kept value, not from missing).
    std::int32_t modelVariableCount;
    double** modelVariableCells;
    std::uint8_t* modelVariablePassThrough;
    std::uint8_t* modelVariableRetained;
};

// The number of sequential utility files; data/risk_rows.h names them by
// their k...FileSlot constants.
inline constexpr int kUtilityFileCount = 7;

// The BY group's data: the observation row and the utility files that the
// set-up lays out, then what the data pass leaves for the likelihoods, the
// fit and the reports: strata, counts, simple statistics.
struct ByGroupData {
    // The set-up's choice for (start, stop] and entry-time rows of the
    // ordinary layout: stored once with their times for the Breslow and
    // Efron passes to sweep (data/risk_set_builder.h), as under MULTIPASS.
    bool sweptRows;
    std::int32_t byGroupNumber;  // from 1, counted by the driver
    SeqFile* utilityFiles[kUtilityFileCount];
    UtilityFile* scoreRowFile;  // the risk-set mean file (COVS, EV, ZPH), opened per BY group
    VariableList* inputReadList;  // copies each observation into rowBuffer, classValueBuffer and the stratum code
    double* rowBuffer;
    std::int32_t rowDoubles;
    std::int32_t covariateDoubles;
    std::int32_t rowTimeIndex;
    std::int32_t rowTimeCount;
    std::int32_t rowExtraCount;
    std::int64_t rowFileBytes;
    std::int32_t idWidth;
    StratumRecord* strata;
    double* inestValues;  // the group's p start values: from INEST= or from MODEL INITIAL=
    double observationsRead;
    double frequenciesRead;
    double groupTotal;
    double groupEventTotal;
    double eventMissingCount;
    double* stdDevs;
    double* maxima;
    double* minima;
    std::int32_t classLevelTotal;
    double* levelFrequencies;
    double* levelWeights;
    // RANDOM: per level of the cluster variable, the frequency of the BY
    // group's kept rows, then that of its events (two doubles a level), as
    // the builders count each observation once, whatever rows the risk
    // sets repeat it in; null without a RANDOM statement.
    double* clusterCounts;
    // Observations that the programming statements deleted (a running
    // count over the strata built), the ordinal of the stratum being built, the largest
    // event-time and row counts of a stratum, the deepest tie group of the
    // step.
    std::int64_t observationsDeleted;
    std::int32_t stratumNumber;
    std::int64_t maxEventTimes;
    std::int64_t largestStratumRows;
    std::int64_t maxTiedEvents;
    double weightNormFactor;
    // The robust covariance stage under COVS: its files and work areas
    // (inference/robust_covariance.h); robust_setup makes it for the step.
    RobustCovariance* robust;
    PrefitPattern* prefitPattern;  // the group's pre-fit estimability pattern (tvgt3m)
    PiecewiseData* piecewise;      // the piecewise model's intervals and rows (data/piecewise_data.h); else null
};

// The likelihood routines and the work of the partial-likelihood passes:
// the risk-set and event-time files are data.utilityFiles[kObsFileSlot] and
// data.utilityFiles[kEventFileSlot]. The set-up and the selectors fill the
// routine slots, the data pass sizes the work; the likelihoods use it.
struct LikelihoodState {
    LikelihoodFn likelihoodFn;
    LogLikValueFn samplerLogLikFn;     // the value routine the Bayesian samplers call (tvgbll)
    FitLikelihoodFn profileFitFn;      // filled by the profile-likelihood limits stage
    ParameterMap* parameterMap;  // the free parameters of the optimizer's problem
    double* riskSetSums;
    char* paramStatus;    // 2p + 2: '1' estimated, '0' not
    char* paramSelect;    // 2p + 2: '0' always in, '1' in, '2' out
    double* freeMeanVector;  // p + 1
    double* meanVector;      // p + 1
    double* tiedEventSums;   // P + 2p + 1
    double* informationDerivative;
    // FIRTH's work: the DerivativeBlock of its value and gradient forms,
    // and the pivots of its sweep (p + 1).
    double* firthBlock;
    char* firthStatus;
    double* stratumBuffer;   // the largest stratum's risk-set rows, when it could be had
    std::int64_t stratumBufferBytes;
    bool stratumInMemory;
    // The rows are read where the risk-set file holds them in memory, in
    // place of stratumBuffer (serve_rows_in_place).
    bool rowsInPlace;
    // While a fit holds the rows (hold_stratum_rows), the stratum that
    // stratumBuffer holds: its riskRowPosition and bytes (0 bytes: none).
    bool stratumRowsHeld;
    double heldRowPosition;
    std::int64_t heldRowBytes;
    // The progress notes of the BY group's risk sets per event time and of
    // the passes over them.
    ProgressClock riskSetProgress;
    double exactTolerance;
    bool noCentering;  // the stratum covariate means are set to zero
    double* centredRow;  // one risk-set row, centred, for the MULTIPASS passes
    // The sweep over rows that keep their times (likelihood/risk_set_pass.h):
    // each stratum's rows ordered by start, as 1-based row numbers at the
    // stratum's first row of the risk-set file, formed at its first sweep (a
    // 0 in the stratum's first slot: not yet); sweepOrderRows slots, null
    // until needed. Cleared with the BY group's stratum buffer.
    std::int32_t* sweepOrder;
    std::int64_t sweepOrderRows;
    // Tie work of TIES=EXACT and TIES=DISCRETE, sized from maxTiedEvents D
    // once the risk sets are built (allocate_tie_work).
    double* subsetSums;     // D (1 + p + P): ratio or subset slots, derivative rows, second-derivative blocks
    double* integralWork;   // EXACT, 6K, K = (D+1)(D+2)/2: the integrator's result and work
    double* tiedEventFreq;  // EXACT, D: the frequencies of one event time's event rows
    double* tiedEventLogRatios;  // EXACT, D: the logarithms of their ratios
};

// Forward, backward, stepwise and score selection of the BY group: the
// step, the model's size, the steps taken, the per-effect Wald tests of the last removal step, the residual
// chi-square, and the work areas of the steps' sweeps (group pool). The
// selection fills it; its tables read it.
struct SelectionState {
    std::int32_t stepNumber;  // the selection step, from 1
    std::int32_t effectsInModel;
    std::int32_t parametersInModel;
    SelectionStep* selectionSteps;
    SelectionStep* lastSelectionStep;
    std::int32_t modelPatternBytes;
    WaldResult* effectWaldTests;
    ChiSquareTest residualChiSquare;
    double* sweepMatrix;    // a derivative block copy
    double* stepSaveArea;   // a derivative block copy
    double* diagonalWork;   // p + 1
    char* parameterMask;    // p
};

// The printed output: the output manager, one handle per table, the rows
// the tables bind and the text work areas. The set-up defines the tables;
// every printer fills rows through it.
struct ReportTables {
    OutputObject* outputRoot;
    OutputObject* outputManager;
    OutputObject* currentTable;
    OutputObject* fitStatisticsTable;
    OutputObject* globalTestsTable;
    OutputObject* parameterEstimatesTable;
    OutputObject* effectsToEnterTable;
    OutputObject* modelAnovaTable;
    OutputObject* modelBuildingTable;
    OutputObject* testStmtsTable;
    OutputObject* testAverageTable;
    bool testOptionsPresent;  // some TEST statement has PRINT, E or AVERAGE: each statement has tables of its own
    OutputObject* eventSummaryTable;
    OutputObject* simpleStatisticsTable;
    OutputObject* modelInfoTable;
    OutputObject* globalScoreTable;
    OutputObject* residualChiSqTable;
    OutputObject* convergenceStatusTable;
    OutputObject* effectsToRemoveTable;
    OutputObject* nobsTable;
    OutputObject* baselinePlotTable;
    OutputObject* referenceSetTable;  // the BASELINE reference settings, filled by the set-up of the graphs
    OutputObject* riskSetInfoTable;
    FitRow* fitRow;
    IterationHistory* iterationHistory;  // ITPRINT: the history file and row of the fits
    Type1Record* type1Record;  // TYPE1: its table and the nested fits' parameter marks
    // The BY group whose too-few-clusters warning the log has given (0 for
    // none): a selection refits many models of one group.
    std::int32_t tooFewClustersNotedGroup;
    std::int32_t convergenceStatus;  // bound to ConvergenceStatus: 0 converged, 2 not
    ChiSquareTest globalScoreTest;   // bound to GlobalScore (NOFIT)
    EstimateRow* estimateRow;
    StepRow* stepRow;
    double* rowValues;  // a small row bound to the value columns of one-row tables
    char* strataText;
    char shortText[32];
    char textBuffer[256];
    char labelBuffer[256];
    char formatScratch[256];      // the reason text of ConvergenceStatus
    std::int32_t modelInfoValueWidth;
    std::int32_t modelInfoValueWidthMax;
    std::int32_t modelInfoLabelWidth;
    std::int32_t modelInfoLabelWidthMax;
    std::int32_t jointNoteCount;  // tables of joint tests in the step (the log note comes once)
    // A selection's output: its calls (set by the driver), its group and the
    // group of the current step, the summary row's effect texts and the
    // label width of the summary and candidates' tables.
    const SelectionReport* selection;
    OutputObject* selectionGroup;
    OutputObject* stepGroup;
    char nameBuffer[32];    // the summary row's entered effect
    char altNameBuffer[32];  // the summary row's removed effect
    std::int32_t effectLabelColumns;
};

// What the host owns or lends: the memory pools, the programming-statement
// compiler, and the sibling modules loaded for the step. The driver and the
// set-up fill it.
struct HostHandles {
    HostPool* procPool;
    HostPool* groupPool;
    HostPool* auxPool;
    // The host compiler's workspace; its layout is the host's.
    CompilerWorkspace compilerWorkspace;
    // Compiler status words; the second nonzero means the start failed.
    std::int32_t compilerStatus[3];
    OptimizerState optimizerState;
    OptimizerBridge* optimizerBridge;
    PostFitBridge* postFitBridge;
    PostFitData* postFitData;  // filled by the post-fit hand-over
    AuxiliaryBridge* auxiliaryBridge;
    CauseSpecificBridge* causeSpecificBridge;
};

struct ProcContext {
    LevelBlock levelBlock;
    std::int32_t returnCode;  // the step's severity
    bool endOfTaskDone;       // set by the end-of-task hook
    ProcOptions options;
    ModelOptions model;
    StatementRequests requests;
    OutputRequests output;
    DesignState design;
    ProgramBinding program;
    ByGroupData data;
    LikelihoodState likelihood;
    SelectionState steps;
    ReportTables report;
    HostHandles host;
    // The Bayesian analysis (bayes/bayes_run.h): what its set-up made for
    // the step, and the BY group's run while the Bayesian driver holds it
    // (null outside it).
    BayesSetup* bayesSetup;
    BayesRun* bayesRun;
};

// The context lives in host memory and is cleared byte for byte.
static_assert(std::is_trivially_copyable_v<ProcContext> && std::is_trivially_destructible_v<ProcContext>);

// Raises the step's severity to code; never lowers it.
inline void raise_return_code(ProcContext* ctx, std::int32_t code) {
    ctx->returnCode = std::max(ctx->returnCode, code);
}

}  // namespace tavro
