// The printed-table definitions: each makes its data object once per step,
// binds its columns to the procedure's storage and stores the object in its
// slot. Printers later fill the storage and render the object against its
// template (Stat.Tavro.<name>).
//
// The definitions that read the model (its effects, CLASS variables and
// response variables) take a ModelShape: the facts of the model they need,
// which the set-up gathers from the model record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/output_rows.h"
#include "common/proc_context.h"
#include "host/data_set.h"
#include "host/messages.h"

namespace tavro {

// One model effect as the tables see it.
struct EffectShape {
    std::string name{};
    std::vector<std::int32_t> constructedWidths{};  // display width of each constructed component
    std::vector<std::int32_t> classWidths{};        // each CLASS variable: its coded-column-name width when it
                                                    // has coded names, else its formatted width
    std::vector<std::int32_t> nestedWidths{};       // each nested CLASS variable: its formatted width
    std::int32_t continuousCount = 0;             // continuous variables of the effect
};

// One CLASS variable of the model.
struct ClassVariableShape {
    std::string name;
    std::vector<std::string> levels;  // formatted level values, trailing blanks removed
    ClassCoding coding = ClassCoding::Reference;
};

struct ModelShape {
    std::vector<EffectShape> effects;
    std::vector<ClassVariableShape> classVariables;  // in CLASS order; classVariableUsed marks the used ones
    bool fullRank = true;                            // full-rank CLASS coding
    std::int32_t effectNameLimit = 20;               // the effect-name length limit (NAMELEN=)
    // Response and other variables (null when absent).
    const VariableDescriptor* time = nullptr;
    const VariableDescriptor* time2 = nullptr;  // start or entry time
    const VariableDescriptor* censor = nullptr;
    const VariableDescriptor* freq = nullptr;
    const VariableDescriptor* weight = nullptr;
    const VariableDescriptor* offset = nullptr;
    std::int32_t randomEffectNameLength = 0;  // first effect of the RANDOM statement
    FrailtyDistribution frailtyDistribution = FrailtyDistribution::LogNormal;
    // Bayesian analysis.
    bool splineBaseline = false;
    bool piecewiseBaseline = false;
    bool randomWalkSampling = false;
    // The auxiliary module's result record, when it has one.
    bool auxiliaryResult = false;
    std::int32_t auxiliaryLabelWidth = 0;
    std::int32_t auxiliaryValueWidth = 0;
};

// What the baseline plot object identifies the curves by.
struct BaselinePlotShape {
    bool covariatesGiven = false;  // a COVARIATES= data set
    // Direct adjustment: the group variable (null without one); the buffer
    // made for its values is stored in the cell when given.
    bool directAdjust = false;
    const VariableDescriptor* groupVariable = nullptr;
    void** groupBufferCell = nullptr;
    const double* currentGroupValue = nullptr;  // the covariates' "_GROUP_" with OVERLAY=BYGROUP
    // ID variable of the BASELINE statement.
    const VariableDescriptor* idVariable = nullptr;
    std::int32_t idDisplayWidth = 0;
    const char* idValue = nullptr;
    // Model variables.
    std::vector<const VariableDescriptor*> continuousVariables;
    std::vector<const double*> continuousValues;
    bool offsetPresent = false;
    std::vector<const VariableDescriptor*> usedClassVariables;  // in CLASS order
    std::vector<std::int32_t> classDisplayWidths;               // of every CLASS variable, in CLASS order
    std::int32_t firstUsedClassIndex = -1;                      // its position among all CLASS variables
    const char* classValues = nullptr;  // the covariate sets' CLASS values at those widths; null: the design's buffer
};

// ---------------------------------------------------------------- model checks

// The ZPH test object, stored in the cell.
void zph_test_table(ProcContext* ctx, OutputObject** cell);
// The explained-variation object, stored in the request's first field.
void pevTable(ProcContext* ctx);

// ---------------------------------------------------------------- fit statistics

// Builds the FitStatistics table (fit criteria without and with covariates).
void tvgpr1a(OutputObject* manager, OutputObject** slot, FitRow* row, const void* frailty);
// Builds the GlobalTests table (likelihood ratio, score and Wald tests of beta = 0).
void tvgpr1b(OutputObject* manager, OutputObject** slot, FitRow* row, bool sandwich, bool frailty);
// Builds a one-row chi-square test table under the caller's name (GlobalScore, ResidualChiSq).
void tvgcst(OutputObject* manager, OutputObject** slot, void* name, void* label, ChiSquareTest* test);

// ---------------------------------------------------------------- estimates

// Builds the ParameterEstimates table.
void tvgpr2(ProcContext* ctx, const ModelShape& model);

// ---------------------------------------------------------------- effect tests and selection

// Builds the ModelANOVA table of effect tests (mode 0), or EffectsToRemove during selection.
// Test kinds: bit 1 LR, bit 2 SCORE, bit 4 WALD, bit 8 the default Wald table.
void tvgpr3b(ProcContext* ctx, const ModelShape& model, std::int32_t mode, OutputObject** slot, EstimateRow* row,
             std::int32_t nameWidth, std::int32_t labelWidth, Type3Tests testKinds);
// A table of one test per effect on the estimate row: Effect, DF, the
// statistic's column, ProbChiSq and, with a label width, Label.
void effect_test_table(OutputObject* manager, OutputObject** slot, const char* name, Message label,
                       const char* statistic, EstimateRow* row, std::int32_t nameWidth, std::int32_t labelWidth);
// Builds the EffectsToEnter table of the effects' score tests during selection.
void tvgpr3(OutputObject* manager, OutputObject** slot, EstimateRow* row, std::int32_t nameWidth, std::int32_t labelWidth);
// Builds the Type1 table of sequential likelihood-ratio tests.
void tvgpr3c(OutputObject* manager, OutputObject** cell, EstimateRow* row, std::int32_t nameWidth);
// Builds the ModelBuildingSummary table of a selection's steps.
void tvgpr4(OutputObject* manager, OutputObject** slot, StepRow* row, Selection method, std::int32_t nameWidth,
            char* enteredText, char* removedText, std::int32_t labelWidth, char* labelText);
// The selection tables of FORWARD, BACKWARD and STEPWISE (unless NOPRINT):
// EffectsToEnter and EffectsToRemove under DETAILS, ResidualChiSq and the
// summary of the steps; sets the width of their label columns.
void define_selection_tables(ProcContext* ctx);
// The report of a selection as it runs (ctx->report.selection): its groups,
// notes, candidates' tables, residual chi-square, each step's tables and
// the summary of the steps.
const SelectionReport* selection_report();
// The output of SELECTION=SCORE (the bestSubsets call of
// selection_report()): the renderer hint, the notes of the parameters that
// are not estimable and of the storing tolerance, then the BestSubsets table
// of a finished search. Returns 0, or 1 when the table's scratch memory
// cannot be had.
std::int32_t report_best_subsets(ProcContext* ctx, const ScoreSelectionResult& result);

// ---------------------------------------------------------------- TEST statements

// Builds the TestStmts table of the TEST statements' results.
void tvgpr5(OutputObject* manager, OutputObject** slot, EstimateRow* row, std::int32_t optionsPresent,
            std::int32_t bothCovariances, std::int32_t labelWidth);
// Builds the TestAverage table (the average effect of a TEST statement).
void tvgpr5b(OutputObject* manager, OutputObject** slot, EstimateRow* row, std::int32_t optionsPresent,
             std::int32_t bothCovariances, std::int32_t labelWidth);

// ---------------------------------------------------------------- summaries

// Builds the CensoredSummary table (FailureSummary under competing risks).
void tvgpr6(ProcContext* ctx, OutputObject** slot, char* strataText, double* rowValues);
// Builds the RiskSetInfo table.
void tvgpr13(ProcContext* ctx);

// ---------------------------------------------------------------- model information

// Builds the ModelInfo table.
void tvgpr8(ProcContext* ctx, const ModelShape& model, OutputObject* manager, OutputObject** slot, char* description,
            char* value, char* label);
// Builds the NObs table of observations read and used.
void tvgpr8b(OutputObject* manager, OutputObject** slot, double* rowValues);
// Builds the SimpleStatistics table (N, mean, standard deviation and range of each variable).
void tvgpr7(OutputObject* manager, OutputObject** slot, std::int32_t strataCount, double* rowValues, char* nameText,
            std::int32_t nameWidth, char* labelText, std::int32_t labelWidth);
// Builds the ConvergenceStatus table.
void tvgpr9(OutputObject* manager, OutputObject** slot, char* reasonText, std::int32_t* status);

// ---------------------------------------------------------------- CLASS levels

// Builds the ClassLevelInfo table.
void tvgpr10(ProcContext* ctx, const ModelShape& model);

// The levels layout of ClassLevelInfo lists the levels of a variable of at
// most kListedLevels levels (any number under PROC PRINTALL); the Values
// of a larger one say that they are not listed.
inline constexpr std::int64_t kListedLevels = 1000;
bool levels_listed(std::int64_t levels, const ClassLevelRecord* rec);
// Builds the ClassLevelFreq table.
void tvgpr11(ProcContext* ctx);

// ---------------------------------------------------------------- baseline plots

// Builds the BaseplotPhantom table that the baseline plots are drawn from.
void tvgpr12(ProcContext* ctx, const ModelShape& model, const BaselinePlotShape& plot);

}  // namespace tavro
