// What the posterior tables share: the selection bits of the BAYES
// statement's STATISTICS= and DIAGNOSTICS=, the labels of the sampled
// parameters and the percentile columns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavro {

struct ProcContext;
struct OutputObject;
struct PercentileSummary;
struct BayesRecord;
struct BayesRun;

// BayesRecord::summaries.
inline constexpr std::int32_t kSummarySummary = 1;
inline constexpr std::int32_t kSummaryInterval = 2;
inline constexpr std::int32_t kSummaryCorr = 4;
inline constexpr std::int32_t kSummaryCov = 8;
inline constexpr std::int32_t kSummaryBrief = 16;
// BayesRecord::diagnostics.
inline constexpr std::int32_t kDiagnosticAutocorr = 1;
inline constexpr std::int32_t kDiagnosticGelman = 2;
inline constexpr std::int32_t kDiagnosticGeweke = 4;
inline constexpr std::int32_t kDiagnosticRaftery = 8;
inline constexpr std::int32_t kDiagnosticHeidelberger = 16;
inline constexpr std::int32_t kDiagnosticEss = 32;
inline constexpr std::int32_t kDiagnosticMcse = 64;

// Which table the labels are for: the covariance and correlation matrices
// name the piecewise baseline's parameters as the sample does (hazards or
// log hazards), the plot sample always as log hazards.
enum class SampleLabels { Matrix, Plot };

// The labels of the K = sampledTotal sampled parameters in sample order:
// the baseline parameters of a piecewise model by their interval numbers,
// then the sample's own names (the coefficients, "Tau" when Zellner's g is
// sampled; every name for the spline baseline).
std::vector<std::string> sample_labels(const ProcContext* ctx, const BayesRun& run, SampleLabels kind);

// Which of the K sampled parameters cannot be negative, in sample order:
// the piecewise baseline's hazards (not its log hazards), Tau of Zellner's
// prior and the frailty variance Theta, each the last of its sample.
std::vector<bool> nonnegative_parameters(const ProcContext* ctx, const BayesRun& run);

}  // namespace tavro

namespace tavro {

// The percentage of a level (a fraction) without superfluous digits: 2.5
// for 0.025.
std::string percent_text(double level);
// The name of a percentile column: "P" and the percentage, its "." made
// "_" ("P2_5", "P50").
std::string percentile_column_name(double level);
// One column a percentile level of the request's percentiles, named as
// above, labelled with the percentage and bound to its value.
void add_percentile_columns(OutputObject* data, const PercentileSummary* percentiles);

}  // namespace tavro
