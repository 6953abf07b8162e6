// The records of the sibling modules that the procedure loads by name. A
// module fills its method table during its entry call; slot 0 of every table
// terminates the module. A call through a slot is made only when the record,
// its table and the slot are all present.
#pragma once

#include <cstdint>

#include "host/data_set.h"
#include "host/output_object.h"

namespace tavro {

// A module's method table: routine pointers by slot number.
struct BridgeMethodTable {
    std::int32_t slotCount;
    void* const* slots;
};

// The slot's routine, or null when the table or the slot is absent.
inline void* bridge_slot(const BridgeMethodTable* table, int slot) {
    if (table == nullptr || table->slots == nullptr || slot < 0 || slot >= table->slotCount) return nullptr;
    return table->slots[slot];
}

// Written by the procedure into the identity block that a module supplies.
struct BridgeIdentity {
    OutputObject* outputManager;
    char area[32];  // "Stat"
    std::int32_t areaLength;
    char procedure[32];  // "Tavro" or "TAVRO"
    std::int32_t procedureLength;
};

// The module entry that the loader fetches: (record, scratch word) -> 0 on
// success.
using BridgeEntryFn = std::int32_t (*)(void* record, std::int64_t* scratch);
// Slot 0 of the post-fit, auxiliary and cause-specific modules.
using BridgeTerminateFn = std::int64_t (*)(void* record, std::int64_t zero);
// Slot 0 of the optimizer module.
using OptimizerTerminateFn = std::int64_t (*)(void* record);

struct LevelBlock;
struct ProcContext;
struct EffectParseState;
struct PostFitState;
struct CovarianceTypeText;

// The iterator over the posterior draws that a Bayesian hand-over gives the
// post-fit module: (context, call number, out) -> 1 when a draw was written
// to out, 0 when the draws are exhausted; a call number of 0 or less starts
// over.
using FeedParmsFn = std::int32_t (*)(ProcContext* ctx, std::int32_t call, double* out);

// Bit of PostFitBridge::flags: the estimates of a BY group have been handed
// over.
inline constexpr std::uint64_t kPostFitEstimatesHanded = 0x80;

struct PostFitBridge {
    std::int32_t returnCode;  // the module's; the procedure raises its own to it after every hand-over
    double bayesAlpha;        // Bayesian hand-over: the smallest ALPHA= of the BAYES summaries
    void* moduleHandle;
    std::int16_t loaded;               // 1 after loading
    std::int16_t handOverMarks[3];     // 1 at every hand-over, once the covariances are cleaned
    std::int16_t covarianceKindMarks[2];  // 1 at every hand-over, once the covariance kind is known
    std::int16_t modelInstalled;       // 1 after the model call (slot 10) of a hand-over
    std::int16_t graphicsOff;
    std::int16_t noPrint;
    std::int16_t selectionSteps;       // SELECTION= FORWARD, BACKWARD or STEPWISE
    std::int16_t plotsNone;            // PROC PLOTS=NONE
    std::uint64_t flags;               // kPostFitEstimatesHanded
    const BridgeMethodTable* methodTable;
    PostFitState* state;
    BridgeIdentity* identityBlock;
    CovarianceTypeText* covarianceTypeText;
};

// The fit statistics that the post-fit module reads (written only when its
// state asks for them). Other fits write logLik, aic and sbc; a frailty fit
// logLik alone; a Bayesian fit dic and pD.
struct PostFitFitStatistics {
    double observationsUsed;
    double observationsRead;
    double logLik;
    double aic;
    double dic;
    double sbc;  // missing when the event total is not above 2^-53
    double frequenciesRead;  // with FREQ
    double frequencyTotal;   // with FREQ
    double pD;
};

// The module's own state: the fields the procedure writes or reads.
struct PostFitState {
    bool wantsStatistics;  // the fit statistics are written and slot 9 is called
    PostFitFitStatistics* fitStatistics;
    LevelBlock* levelBlock;  // written at loading: the module reaches modelSpec through it
    FeedParmsFn feedParms;   // written at a Bayesian hand-over
    ProcContext* context;    // written at a Bayesian hand-over, for feedParms
    const void* bayesReference;  // the Bayesian analysis's leading reference, when it has one
};

// The covariance-type texts (module-owned) that the procedure fills when it
// hands over both covariances: the first buffer holds the kind of the
// covariance being handed, the second its description.
struct CovarianceTypeText {
    char* first;
    std::int32_t firstLength;
    std::int16_t firstSet;
    std::int16_t secondSet;
    char name[8];  // "CovType"
    char* second;
    std::int32_t secondWidth;
};

// The kinds of array that the hand-over's descriptor call (slot 2) carries.
enum class DescriptorKind : std::int32_t { HermiteMatrix = 9, Percentiles = 20 };

// An array handed through slot 2; it lives only for the call.
struct DataDescriptor {
    DescriptorKind kind;
    std::int64_t count;
    std::int64_t elementSize;  // 8
    std::int16_t one;          // 1
    const double* first;
};

// The kinds of array that the hand-over's array call (slot 5) carries.
enum class PostFitArray : std::int32_t {
    Coefficients = 3,
    Covariance = 6,
    CrossProducts = 7,
    EffectMeans = 13,
    WeightedInputMeans = 14,
    InputMeans = 15,
};

// The codes of slot 3.
inline constexpr std::int32_t kPostFitGroupDone = 4;
inline constexpr std::int32_t kPostFitCovarianceTypeChanged = 14;

// The post-fit module's method-table slots.
inline constexpr int kPostFitTerminateSlot = 0;
inline constexpr int kPostFitSetUpSlot = 1;
inline constexpr int kPostFitDescriptorSlot = 2;
inline constexpr int kPostFitCodeSlot = 3;
inline constexpr int kPostFitRunSlot = 4;
inline constexpr int kPostFitArraySlot = 5;
inline constexpr int kPostFitPassSlot = 6;
inline constexpr int kPostFitResetSlot = 8;
inline constexpr int kPostFitStatisticsSlot = 9;
inline constexpr int kPostFitModelSlot = 10;
inline constexpr int kPostFitBothCovariancesSlot = 14;
inline constexpr int kPostFitSelectionSlot = 16;

struct ModelSpec;
using PostFitSetUpFn = std::int64_t (*)(PostFitBridge* record, std::int32_t minusOne, const char* procedure);
using PostFitDescriptorFn = std::int64_t (*)(PostFitBridge* record, const DataDescriptor* descriptor);
using PostFitCodeFn = std::int64_t (*)(PostFitBridge* record, std::int32_t code);
using PostFitRunFn = std::int64_t (*)(PostFitBridge* record, std::int32_t zero);
using PostFitArrayFn = std::int64_t (*)(PostFitBridge* record, PostFitArray kind, const double* array, std::int32_t zero);
using PostFitPassFn = std::int64_t (*)(PostFitBridge* record, std::int32_t code);
using PostFitRecordFn = std::int64_t (*)(PostFitBridge* record);
using PostFitModelFn = std::int64_t (*)(PostFitBridge* record, std::int32_t a, std::int32_t b, std::int32_t c);
using PostFitSelectionFn = std::int64_t (*)(PostFitBridge* record, ModelSpec* spec);

// The model of the ROC analyses: its label (ROCLABEL=, else "Model") and
// the time list (ROCOPTIONS AT=).
struct RocModelRecord {
    const char* label;
    std::int32_t timeCount;
    const double* times;
};

// The PROC statement's options of the auxiliary analyses, built before the
// module is loaded. Fields whose option is absent stay zero.
struct AuxiliaryOptions {
    std::int32_t plotBits;        // with graphics on: 1 ROC, 2 AUC, 4 AUCDIFF, 8 ROC(TICKS)
    std::int16_t overlayIndividual;
    double tau;                   // TAU=; -1 when absent
    std::int32_t concordance;     // 0 none, 1 Harrell, 2 Uno
    std::int64_t unoSeed;
    std::int32_t unoIterations;
    std::int16_t standardErrors;  // SE
    std::int16_t unoDifference;   // UNO(DIFF)
    double unoAlpha;              // ALPHA when absent
    std::int16_t testUno;
    DataSet* outRoc;
    DataSet* outAuc;
    std::int16_t auc, aucDifference, integratedAuc;
    std::int16_t ipcwLimits;      // METHOD=IPCW with CL
    std::int16_t nneAsymmetric;   // METHOD=NNE with ASYM
    std::int32_t rocMethod;       // 1 CD, 2 IPCW, 3 KM, 4 NNE (the default)
    std::int64_t ipcwSeed;
    std::int32_t ipcwIterations;
    double ipcwAlpha;             // ALPHA when absent
    double nneSpan;
    std::int16_t ipcwTestUno;
    RocModelRecord* model;
};

// The auxiliary module's data block: the fields the procedure writes.
struct AuxiliaryDataBlock {
    const double* beta;
    const double* covariance;
    DataSet* inputData;
    LevelBlock* levelBlock;
    ProcContext* context;
    std::int32_t ties;
    std::int16_t noFit;
};

// One ROC submodel of the auxiliary module's list: the model effects it
// takes, which the procedure fits (tvgfroc); the out fields are written
// after a successful fit, except failed and empty.
struct RocSubmodel {
    RocSubmodel* next;
    std::int32_t effectCount;
    const std::int32_t* effects;  // model effect indexes
    double* estimates;            // out: the r estimates of the free parameters
    double* covariance;           // out: their packed covariance
    std::int32_t failed;          // out: 1 when the fit failed, 0 after a fit
    std::int32_t empty;           // out: 1 when the submodel has no free parameter
    char* pivots;                 // out: p characters, '1' for a free parameter of the submodel
    std::int32_t columns;         // out: p
    const char* label;
};

// The auxiliary module's model-information line.
struct ModelInfoLine {
    char value[32];
    char label[256];
    std::int32_t valueWidth;
    std::int32_t labelWidth;
};

struct AuxiliaryBridge {
    std::int16_t byVariableCount;
    std::int16_t noPrint;
    void* moduleHandle;
    std::int32_t returnCode;  // the module's
    std::int32_t freqVariable;
    AuxiliaryDataBlock* dataBlock;
    const BridgeMethodTable* methodTable;
    RocSubmodel* rocSubmodels;
    AuxiliaryOptions* options;
    BridgeIdentity* identityBlock;
    EffectParseState* effectParseState;
    ModelInfoLine* modelInfoLine;
};

// The auxiliary module's method-table slots.
inline constexpr int kAuxiliaryTerminateSlot = 0;
inline constexpr int kAuxiliaryStatementsSlot = 5;
inline constexpr int kAuxiliaryAfterFitSlot = 6;
inline constexpr int kAuxiliaryFinishSlot = 7;
inline constexpr int kAuxiliaryResetSlot = 8;
struct StatementNode;
using AuxiliaryStatementsFn = std::int64_t (*)(AuxiliaryBridge* record, const StatementNode* chain);
using AuxiliaryAfterFitFn = std::int64_t (*)(AuxiliaryBridge* record, ModelSpec* spec);
using AuxiliaryFinishFn = std::int64_t (*)(AuxiliaryBridge* record, std::int32_t zero);
using AuxiliaryResetFn = std::int64_t (*)(AuxiliaryBridge* record);

// The cause-specific module's data block and options block: the fields the
// procedure writes.
struct CauseSpecificDataBlock {
    DataSet* inputData;
    double modelAlpha;
};
struct CauseSpecificOptions {
    double maxIter;
    double absFconv;  // each criterion only when given and positive
    double gconv;
    double fconv;
    std::int16_t criteriaGiven;
    double singular;
};

struct CauseSpecificBridge {
    std::int16_t noPrint;
    std::int32_t returnCode;  // the module's, of the last BY group
    void* moduleHandle;
    std::int32_t freqVariable;
    CauseSpecificDataBlock* dataBlock;
    const BridgeMethodTable* methodTable;
    CauseSpecificOptions* optionsBlock;
    BridgeIdentity* identityBlock;
    double eventCode;
};

// The cause-specific module's method-table slots.
inline constexpr int kCauseSpecificTerminateSlot = 0;
inline constexpr int kCauseSpecificStartSlot = 2;
inline constexpr int kCauseSpecificGroupSlot = 3;
using CauseSpecificFn = std::int64_t (*)(CauseSpecificBridge* record);

struct OptimizerCallbacks;
struct OptimizerPrintRecord;
struct OptimizerProblem;
struct OptimizerRunState;
struct MsgArg;

// The optimizer's records are in common/optimizer_bridge.h. The procedure
// writes `log` (the host's log service) before the module's entry.
struct OptimizerBridge {
    OptimizerCallbacks* callbacks;
    OptimizerPrintRecord* printRecord;
    OptimizerProblem* problem;
    void* moduleHandle;
    OptimizerRunState* result;
    const BridgeMethodTable* methodTable;
    void (*log)(const char* format, const MsgArg* args, std::int32_t count);
    void* moduleState;  // the module's own
};

}  // namespace tavro
