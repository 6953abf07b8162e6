// The option readers of the statement phase.
#pragma once

#include <cstdint>

#include "common/proc_context.h"
#include "host/statement_node.h"
#include "host/data_set.h"

namespace tavro {

// tvggpar kinds.
inline constexpr int kReadProc = 1;
inline constexpr int kReadTest = 3;
inline constexpr int kReadStrata = 4;
inline constexpr int kReadContrast = 5;
inline constexpr int kReadFreq = 7;
inline constexpr int kReadWeight = 8;
inline constexpr int kReadAssess = 11;
inline constexpr int kReadBayes = 12;
inline constexpr int kReadHazardRatio = 13;
inline constexpr int kReadOutput = 9;
inline constexpr int kReadBaseline = 10;

// Reads one statement node into the context by kind.
void tvggpar(ProcContext* ctx, const StatementNode* node, int kind);

void read_proc_statement(ProcContext* ctx, const StatementNode* node);
void read_strata_statement(ProcContext* ctx, const StatementNode* node);
// Ends the step (exit 1012) when a variable of the statement's variable slot
// is not the input data set's (a variable that the programming statements
// make included), or, when role names what the variable is, not numeric.
void require_statement_variables(ProcContext* ctx, const StatementNode* node, int variableSlot, const char* statement,
                                 const char* role);
void read_freq_statement(ProcContext* ctx, const StatementNode* node);
void read_weight_statement(ProcContext* ctx, const StatementNode* node);
void read_test_statement(ProcContext* ctx, const StatementNode* node);
void read_contrast_statement(ProcContext* ctx, const StatementNode* node);
void read_hazard_ratio_statement(ProcContext* ctx, const StatementNode* node);
void read_assess_statement(ProcContext* ctx, const StatementNode* node);

// Drops the ASSESS request, with its message, when the model cannot be
// assessed: no effects, FREQ NOTRUNCATE, WEIGHT, time-dependent covariates,
// counting-process input or an entry time (the first that applies).
void check_assess_plausibility(ProcContext* ctx);

void read_bayes_statement(ProcContext* ctx, const StatementNode* node);

// The BAYES record for the statement readers to fill: the one the statement
// walk made (null without a BAYES statement). The context holds it const;
// the readers alone write through this.
inline BayesRecord* writable_bayes_options(ProcContext* ctx) { return const_cast<BayesRecord*>(ctx->requests.bayes); }

// Routes the output object of a name to a data set through the output manager.
void route_object(ProcContext* ctx, const char* name, const char* label, DataSet* dataSet);
// Gives the data set the label where it has none (its rows come from the
// procedure's own writer).
void label_data_set(ProcContext* ctx, DataSet* dataSet, const char* label);

struct ModelSpec;

// Reads the first MODEL statement: response variables, the CLASS options
// applied to the model, the options and the work arrays sized by the model.
void tvggmod(ProcContext* ctx, const StatementNode* model);

// The global PARAM= of the CLASS statement (kept in the PROC statement's
// node): the last value wins, REF by default; GLM clears the full-rank flag.
void apply_global_coding(ModelSpec* spec, const StatementNode* proc);

// Applies the CLASS statement's options, kept in the PROC statement's node,
// to the model and its CLASS variable records.
void apply_class_options(ModelSpec* spec, const StatementNode* proc);

// The MODEL statement's options, given the model's effect count E and
// parameter count p.
void read_model_options(ProcContext* ctx, const StatementNode* node, std::int32_t effectCount,
                        std::int32_t parameterCount);

// The start of the stepwise selection methods (FORWARD, BACKWARD,
// STEPWISE): the hierarchy lists of the model's effects, the status of
// each effect ('0' forced in, '1' starting, '2' candidate) and the check
// that the forced and starting effects need no candidate.
void set_up_selection(ProcContext* ctx, std::int32_t effectCount);

// The statistic request list of an OUTPUT (kReadOutput) or BASELINE
// (kReadBaseline) statement whose options are already in the context:
// stores the list (null when empty) in head and returns its length.
// requestedMethod is the statement's METHOD= value before the product-limit
// estimator is replaced.
std::int32_t build_statistic_requests(ProcContext* ctx, const StatementNode* node, int kind,
                                      CurveMethod requestedMethod, StatisticRequest** head);

// Reads an OUTPUT (kReadOutput) or BASELINE statement into the context and
// builds its statistic request list; returns the number of requests.
std::int32_t tvgout1(ProcContext* ctx, const StatementNode* node, int kind, StatisticRequest** head);

// The RANDOM statement's options into the step's FrailtyRecord.
void read_random_options(ProcContext* ctx, const StatementNode* node);

// Bayesian frailty: the clusters that SOLUTION(numbers) selects among
// clusterCount clusters.
void select_solution_levels(ProcContext* ctx, const StatementNode* node, std::int32_t clusterCount);

// The RANDOM statement after the master model is levelized: its options,
// the random-effect model (one CLASS variable that no model
// effect uses), and the SOLUTION clusters of a Bayesian analysis. Returns
// the levelization status of the random-effect model; modelSpec
// points at the master again.
std::int32_t tvgfrit(ProcContext* ctx, const StatementNode* node);

}  // namespace tavro
