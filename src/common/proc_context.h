// The procedure context: the one record of a procedure step, passed first to
// nearly every routine of the procedure. Fields are in memory order, by group;
// later subsystems add the fields they own. The driver clears the whole record
// at the start of the step, so every field starts as zero or null.
//
// Conventions for every writer:
// - returnCode is only ever raised (raise_return_code); the driver alone
//   resets it, once, after the statement phase;
// - step-lifetime data goes to procPool or auxPool, one BY group's data to
//   groupPool; a pointer into groupPool kept here is cleared by the driver at
//   the end of the group;
// - lists of statement records keep statement order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "common/codes.h"
#include "common/likelihood_fn.h"
#include "common/output_rows.h"
#include "common/selection_step.h"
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
struct RobustCovariance;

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
// the programming statements: count, descriptors and value cells (8 bytes
// for a number, the variable's length for a text).
struct DataClassVariables {
    std::int32_t count;
    const VariableDescriptor** descriptors;
    void** cells;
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

// One item of the fit services' result cache.
struct FitCacheNode {
    std::int32_t code;
    void* value;
    FitCacheNode* next;
};

// The least-squares services over the current data: weighted cross
// products of the design columns and responses, their sweep and the
// results derived from them, cached by code.
struct FitServices {
    FitCacheNode* fitCache;
    double* fitResponses;  // fitResponseCount values of the current observation
    std::int32_t fitResponseCount;
    std::int32_t* columnMap;  // per design column its fitted position, negative left out; null: all
    std::int32_t fitColumnCount;
    void* responseArg;  // handed to fitGetY
    void* weightArg;    // handed to fitGetW
    std::uint64_t fitOptions;  // bit 0 sweep in place, bit 1 apply singularFloor
    double singularFloor;
    double weightFloor;  // a weight not above this counts as 0
    FitGetYFn fitGetY;
    FitGetWFn fitGetW;
    void* getXpXHandle;
    void* getRHandle;
    void* getBetaHandle;
    void* getSSEHandle;
    void* getSSTHandle;
    void* testHandle;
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
    void* byInitCallback;
    void* byNextCallback;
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
    std::int32_t (*levelIndexFn)(std::int32_t* collect, void* argument);  // optional CLASS filter
    DesignValuesFn valuesFn;
    FitServices fitServices;
    std::int32_t observationsUsed;  // by the last cross-product pass
};

struct ProcContext {
    // 1. Head
    InputLayout inputLayout;
    std::int32_t returnCode;   // the step's severity
    std::int32_t maxNameLength;
    std::int16_t headWord;
    std::int16_t endOfTaskDone;  // set by the end-of-task hook

    // 2. Design block, then the model-design fields
    LevelBlock levelBlock;
    char* classValueBuffer;
    ClassLevelRecord* classLevels;
    std::uint8_t* classVariableUsed;  // per CLASS variable, 1 when an effect uses it
    std::uint8_t* constructedEffectUsed;  // per constructed effect
    ParameterName* effectNames;
    std::int32_t effectNameWidth;
    std::int32_t effectLabelWidth;
    void* effectWork;  // E records of 24 bytes, the fit's own
    CodedColumnNames* codedColumnNames;  // per CLASS variable
    std::uint8_t lessThanFullRank;

    // 3. Statement and data-set handles
    EffectParseState* effectParseState;
    DataSet* inputData;
    void* programDataVector;
    DataSet* outest;
    void* outestWriter;
    const char* inputDataName;
    std::int16_t inputDataNameLength;

    // 4. BY groups
    std::int32_t byGroupNumber;
    std::int32_t byVariableCount;
    const std::int32_t* byVariables;
    // BY statements of the step (the parser joins their lists in the PROC
    // statement); with two or more, the first one's variable count and
    // NOTSORTED, the only ones used.
    std::int32_t byStatementCount;
    std::int32_t firstByVariableCount;
    std::uint8_t firstByNotsorted;
    std::int32_t byInCovariates;
    void* byReader;
    void* byValues;

    // 5. Statement request lists, in statement order
    ContrastRequest* contrasts;
    HazardRatioRequest* hazardRatios;
    TestRequest* tests;
    std::int32_t testOptionsPresent;

    // 6. Strata and ID
    StrataVariable* strataVariables;
    StratumRecord* strata;
    std::int32_t strataVariableCount;
    std::int32_t* strataCutVariables;
    std::int32_t strataCutVariableCount;
    std::int32_t strataTreeCode;
    std::int32_t strataCodeWidth;
    std::int32_t strataValueWidth;
    std::int32_t* strataVariableNumbers;
    void* strataValueArea;
    std::int32_t idVariableCount;
    IdVariable* idVariables;
    std::int32_t idWidth;

    // 7. FREQ, WEIGHT and OFFSET
    std::int32_t freqPresent;
    std::int32_t freqVariable;
    const VariableDescriptor* freqDescriptor;
    std::uint8_t freqNoTruncate;
    std::int32_t weightPresent;
    std::int32_t weightVariable;
    const VariableDescriptor* weightDescriptor;
    std::int32_t weightNormalize;
    std::int32_t offsetPresent;

    // 8. OUTPUT and BASELINE
    DataSet* outputOut;
    void* outputWriter;
    SeqFile* outputUtility;
    std::int32_t outputOrder;  // 1 = ORDER=DATA
    CurveMethod outputMethod;
    std::uint8_t outputGroups[9];  // statistic groups the output pass computes
    DataSet* covariatesData;
    void* covariatesReader;
    DataSet* baselineOut;
    void* baselineWriter;
    std::int32_t baselineXbetaSet;
    std::int32_t baselineCifSet;
    std::int32_t baselineMcfSet;
    std::int32_t baselineSurvivalSet;
    std::int32_t baselineCumHazSet;
    void* covariateValues;
    std::int32_t noMean;
    std::int32_t strataId;
    double baselineAlpha;
    CurveMethod baselineMethod;
    LimitTransform baselineClType;
    std::int32_t normalSample;
    std::int64_t baselineSeed;
    std::int32_t normalIsOne;
    void* referenceValues;
    void* groupValue;
    char* idValue;
    const VariableDescriptor* groupVariable;
    const VariableDescriptor* idVariable;
    DirectAdjustRequest* directAdjust;

    // 9. Analysis requests
    void* explainedVariation;
    KaplanMeierRecord* kaplanMeier;
    ZphOptions* zphOptions;
    void* competingRiskSimulation;
    ResponseForm responseForm;

    // 10. Model description
    std::int32_t censorGiven;
    std::int32_t censoringValueCount;
    double* censoringValues;
    std::int16_t competingRisks;
    std::int16_t causeSpecific;
    CensorCurve censorCurveMethod;
    double eventCode;
    void* competingEventList;
    std::int32_t parameterCount;
    ParameterName* parameterNames;
    ParameterName* groupParameterNames;
    std::int32_t parameterNameWidth;
    ParameterName* parameterLabels;
    ParameterName* groupParameterLabels;
    std::int32_t parameterLabelWidth;
    std::uint8_t programStatements;
    std::uint8_t timeDependent;
    double* timeVariableCell;
    // The programming statements' binding to the data (made once per step):
    // one value cell per CLASS variable, in CLASS order (the address of the
    // value: a double, or the first byte of a text); the CLASS variables
    // read from the data set; the program's inputs from the data set.
    void** classValueCells;
    DataClassVariables* dataClassVariables;
    std::int32_t programInputCount;  // numeric inputs, then the data set's CLASS variables
    std::int32_t programCharCount;
    std::int32_t programCharWords;   // character bytes in whole 8-byte words
    std::int32_t* programInputNumbers;
    double** programNumericCells;
    char** programCharCells;
    std::int16_t* programCharLengths;
    // The model variables' value cells with programming statements, in the
    // ModelSpec's variable order, and per variable 1 when the program does
    // not assign it (its value passes through from the data set) and 1 when
    // the program retains it (a run starts from its kept value, not from
    // missing).
    std::int32_t modelVariableCount;
    double** modelVariableCells;
    std::uint8_t* modelVariablePassThrough;
    std::uint8_t* modelVariableRetained;

    // 11. Estimation arrays of the BY group (per-group pool)
    double* beta;  // 3p: current and two work copies
    std::int64_t scoreOffset;  // P: index of the score in a DerivativeBlock
    std::int64_t derivativeBytes;  // 8P: bytes of its information part
    double nullLogLik;
    double logLik;
    double* derivatives;  // the DerivativeBlock at beta
    LogLikValueFn logLikValueFn;
    std::int32_t estimatedParameterCount;
    std::int32_t* freeParameterPositions;
    double* crossProductCopy;
    double* parameterWorkA;
    double* sweepWork;
    std::uint8_t* parameterFlags;
    Type1Record* type1Record;
    double* covariance;        // packed model-based covariance of the final fit
    double* robustCovariance;  // packed sandwich covariance
    double* riskSetSums;
    double observationsRead;
    double frequenciesRead;

    // 12. PROC options
    std::int32_t noPrint;
    std::int32_t covout;
    std::int32_t simple;
    SummaryLevel summaryLevel;
    std::int32_t multipass;
    std::int32_t strataMissing;
    std::int32_t covarianceOptions;  // 0x02 = COVS
    std::int32_t atRisk;
    std::int32_t notInCore;
    std::int32_t fast;
    std::int32_t cifEstimator;
    std::uint32_t plotRequests;
    std::int32_t printPlotData;
    double alpha;
    double timeRangeMin;
    double timeRangeMax;
    void* inest;  // INEST=: the data set, then its read list
    double* inestValues;  // the group's p start values: from INEST= or from MODEL INITIAL=
    double* modelInitial;  // MODEL INITIAL=: one value per parameter of the step, or null
    double* stdDevs;
    double* maxima;
    double* minima;
    std::int32_t classLevelTotal;
    double* levelFrequencies;
    double* levelWeights;
    GraphicsState graphicsState;
    std::int32_t scoreFileDefaultPage;
    std::int32_t scoreFileClass;
    UtilityFile* scoreRowFile;  // the risk-set mean file (COVS, EV, ZPH), opened per BY group
    RobustCovariance* robust;   // the robust covariance stage under COVS (inference/robust_covariance.h)

    // 13. MODEL options
    std::int32_t noFit;
    std::int32_t itPrint;
    std::int32_t printCovb;
    std::int32_t printCorrb;
    std::int32_t riskLimits;
    std::int32_t details;
    std::int32_t sequential;
    std::int32_t stopRes;
    std::int32_t convergenceCriteria;
    std::int32_t ridging;
    std::int32_t maxHalvings;
    Ties ties;
    std::int32_t noLogScale;
    std::int32_t firth;
    Hierarchy hierarchy;
    std::int32_t type1;
    std::int32_t type3Tests;  // bit value 8: the default Wald table
    std::int32_t noDesignPrint;
    std::uint8_t printAll;  // PROC PRINTALL: the CLASS level tables at any size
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
    std::int32_t maxIterGiven;
    std::int32_t bestCount;
    // 2E lists: entry i the effects that effect i contains (in the model
    // before it enters), entry E + i those that contain it (out before it
    // leaves).
    HierarchyList* hierarchyLists;

    // 14. Fit status, pools and scratch files
    std::int32_t convergenceStatus;
    HostPool* procPool;
    HostPool* groupPool;
    HostPool* auxPool;
    std::int32_t type3NoteCount;
    std::int32_t jointNoteCount;  // tables of joint tests in the step (the log note comes once)
    IterationHistory* iterationHistory;
    SeqFile* utilityFiles[7];  // the third is the summary file, the sixth the risk-set file
    double* parameterWorkB;
    double* parameterWorkC;
    double* rowBuffer;
    std::int32_t rowDoubles;
    std::int32_t covariateDoubles;
    std::int32_t rowTailDoubles;
    std::int32_t rowTimeIndex;
    std::int32_t rowTimeCount;
    std::int32_t rowExtraCount;
    std::int64_t rowFileBytes;
    std::int64_t rowBufferBytes;
    double groupTotal;
    double groupEventTotal;
    double eventMissingCount;
    double* rowValues;
    char* strataText;
    PrefitPattern* groupWork;  // the group's pre-fit estimability pattern (tvgt3m)
    char* effectStatus;  // per effect: '0' forced in, '1' starting, '2' candidate
    std::int32_t fixedEffectCount;

    // 15. Output rows and requests
    FitRow* fitRow;
    EstimateRow* estimateRow;
    StepRow* stepRow;
    ChiSquareTest globalScoreTest;  // the score test of a NOFIT step
    std::int32_t outputRequestCount;
    std::int32_t baselineRequestCount;
    StatisticRequest* outputRequests;
    StatisticRequest* baselineRequests;
    double* outputValues;
    double* statisticRow;  // the statistics of one OUTPUT or BASELINE row
    TimeList* timeList;
    double* outestRow;
    void* scoreOut;

    // 16. Statement records
    AssessRecord* assess;
    BayesRecord* bayes;
    FrailtyRecord* frailty;

    // 17. The host compiler's workspace; its layout is the host's.
    CompilerWorkspace compilerWorkspace;

    // 18. Compiler status words; the second nonzero means the start failed.
    std::int32_t compilerStatus[3];

    // 19. Output system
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
    OutputObject* eventSummaryTable;
    OutputObject* simpleStatisticsTable;
    OutputObject* modelInfoTable;
    OutputObject* globalScoreTable;
    OutputObject* residualChiSqTable;
    OutputObject* convergenceStatusTable;
    OutputObject* effectsToRemoveTable;
    OutputObject* nobsTable;
    OutputObject* baselinePlotTable;
    OutputObject* referenceSetTable;
    OutputObject* riskSetInfoTable;

    // 20. Optimizer, likelihood slots and text work areas
    OptimizerState optimizerState;
    OptimizerBridge* optimizerBridge;
    StatementNode* nloptionsStatement;
    ParameterMap* parameterMap;
    LikelihoodFn likelihoodFn;
    LikelihoodFn frailtyLikelihoodFn;
    LikelihoodFn bayesFrailtyKernel;
    char shortText[32];
    char shortText2[32];
    char textBuffer[256];
    char labelBuffer[256];
    std::int32_t modelInfoValueWidth;
    std::int32_t modelInfoValueWidthMax;
    std::int32_t modelInfoLabelWidth;
    std::int32_t modelInfoLabelWidthMax;
    char* strataColumnName;
    char* idColumnName;
    char* idColumnLabel;
    BaselineIdKind baselineIdKind;

    // 21. External modules
    PostFitBridge* postFitBridge;
    PostFitData* postFitData;
    AuxiliaryBridge* auxiliaryBridge;
    CauseSpecificBridge* causeSpecificBridge;
    void* frailtyKit;
    void* frailtyLinearAlgebra;

    // 22. Risk sets and the partial-likelihood passes: the risk-set and
    // event-time files are utilityFiles[kObsFileSlot] and
    // utilityFiles[kEventFileSlot] (data/risk_rows.h).
    FitLikelihoodFn profileFitFn;
    char* paramStatus;    // 2p + 2: '1' estimated, '0' not
    char* paramSelect;    // 2p + 2: '0' always in, '1' in, '2' out
    double* offsetBeta;   // p + 1 with an offset
    double* savedDerivatives;
    double* freeMeanVector;  // p + 1
    double* meanVector;      // p + 1
    double* tiedEventSums;   // P + 2p + 1
    double* informationDerivative;
    double* derivativesWork;
    double* stratumBuffer;   // the largest stratum's risk-set rows, when it could be had
    std::int64_t stratumBufferBytes;
    std::uint8_t stratumInMemory;
    // While a fit holds the rows (hold_stratum_rows), the stratum that
    // stratumBuffer holds: its riskRowPosition and bytes (0 bytes: none).
    std::uint8_t stratumRowsHeld;
    double heldRowPosition;
    std::int64_t heldRowBytes;
    // The progress notes of the BY group's risk sets per event time and of
    // the passes over them.
    ProgressClock riskSetProgress;
    std::int64_t maxTiedEvents;  // the deepest tie group of the step
    double weightNormFactor;
    double exactTolerance;
    std::int64_t selectionCounter;
    std::uint8_t noCentering;  // the stratum covariate means are set to zero
    double* centredRow;  // one risk-set row, centred, for the MULTIPASS passes

    // 23. Tie work of TIES=EXACT and TIES=DISCRETE, sized from maxTiedEvents
    // D once the risk sets are built (allocate_tie_work)
    double* subsetSums;     // D (1 + p + P): ratio or subset slots, derivative rows, second-derivative blocks
    double* integralWork;   // EXACT, 6K, K = (D+1)(D+2)/2: the integrator's result and work
    double* tiedEventFreq;  // EXACT, D: the frequencies of one event time's event rows

    // 24. FIRTH: the fit driver raises nullModelPass around its evaluation at
    // zero; the fit routines then keep the unpenalised log likelihood here.
    std::int32_t nullModelPass;
    double nullLogLikUnpenalized;

    // 25. The fit of the BY group (the global score test of beta = 0 is
    // globalScoreTest; the covariance of the final fit points into
    // sweepWork).
    double* nullDerivatives;      // the bordered block and its reference diagonals at beta = 0
    double* sumsWork;             // p + 1: the work vector of the sweeps
    std::int32_t* estimableList;  // ascending indices of the estimable parameters
    std::int32_t estimableCount;
    std::int32_t covarianceRank;  // pivots swept in the final covariance
    FitEnd fitEnd;                // how the last fit ended
    std::int32_t stepNumber;      // the selection step, from 1
    char formatScratch[256];      // the reason text of ConvergenceStatus
    std::int32_t convergenceReason;  // the criterion bit (kConvergeAbsF ...) that ended a converged fit

    // 26. The data pass of a BY group: observations dropped for a missing
    // STRATA value, observations that the programming statements deleted
    // (a running count over the strata built), the ordinal of the stratum
    // being built, the largest event-time and row counts of a stratum.
    std::int64_t observationsMissingStrata;
    std::int64_t observationsDeleted;
    std::int32_t stratumNumber;
    std::int64_t maxEventTimes;
    std::int64_t largestStratumRows;

    // 27. Forward, backward and stepwise selection of the BY group: the
    // model's size, the steps taken, the group of the current step, the
    // per-effect Wald tests of the last removal step, the residual
    // chi-square, and the work areas of the steps' sweeps (group pool).
    std::int32_t effectsInModel;
    std::int32_t parametersInModel;
    SelectionStep* selectionSteps;
    SelectionStep* lastSelectionStep;
    std::int32_t modelPatternBytes;
    OutputObject* stepGroup;
    WaldResult* effectWaldTests;
    ChiSquareTest residualChiSquare;
    double* sweepMatrix;    // a derivative block copy
    double* stepSaveArea;   // a derivative block copy; doubled under STOPRES
    double* diagonalWork;   // p + 1
    char* parameterMask;    // p
    char nameBuffer[32];    // the summary row's entered effect
    char altNameBuffer[32];  // the summary row's removed effect
    std::int32_t effectLabelColumns;  // the summary and entry tables' label width
};

// The context lives in host memory and is cleared byte for byte.
static_assert(std::is_trivially_copyable_v<ProcContext> && std::is_trivially_destructible_v<ProcContext>);

// Raises the step's severity to code; never lowers it.
inline void raise_return_code(ProcContext* ctx, std::int32_t code) {
    ctx->returnCode = std::max(ctx->returnCode, code);
}

}  // namespace tavro
