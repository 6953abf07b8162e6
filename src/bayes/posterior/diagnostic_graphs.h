// The convergence-diagnostic graphs of a posterior sample: trace,
// autocorrelation and density graphs of the sampled parameters, drawn by
// the graph templates over the plot sample (the first chain's draws, one
// column "Y<i>" per sampled parameter). BAYES PLOTS= chooses the kinds and
// whether they come one graph per parameter and kind (UNPACK) or in panels
// of several parameters, and whether kinds are drawn together or apart
// (GROUPBY=).
//
// The graphs are planned first (groups, graphs, template variables: plain
// records that say everything the output system is handed) and then
// emitted; the plan is what the tests read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tables/graph_request.h"

namespace tavro {

struct ProcContext;
struct ParameterName;
struct BayesRecord;
struct BayesRun;
struct PosteriorDraws;

// The request bits of BAYES PLOTS= (BayesRecord::plots).
namespace plot_bits {
inline constexpr std::int32_t kUnpack = 0x01;    // one graph per parameter and kind
inline constexpr std::int32_t kByType = 0x02;    // each kind in a pass of its own
inline constexpr std::int32_t kTrace = 0x04;
inline constexpr std::int32_t kAutocorr = 0x08;
inline constexpr std::int32_t kDensity = 0x10;
inline constexpr std::int32_t kSmooth = 0x20;    // a smooth through the trace
inline constexpr std::int32_t kFringe = 0x40;    // the draws as a fringe under the density
}  // namespace plot_bits

// One sampled parameter as the graphs name it: its label (the template's
// "_YLABEL"), the shorter copy that titles use (the label cut to the label
// buffer's capacity; the label itself where there is no buffer), and
// whether it is left out (not estimable: no graph and no panel slot).
struct DiagnosticParameter {
    std::string label;
    std::string titleLabel;
    bool skipped = false;
};

// What the plan reads: the request bits, the largest lag of the
// autocorrelation graphs and the sampled parameters in sample order
// (parameter i is the plot sample's column "Y<i>").
struct DiagnosticSample {
    std::int32_t requests = 0;
    std::int32_t maxLags = 0;
    std::vector<DiagnosticParameter> parameters;
};

// One graph: name, second label (description), label, template, and its
// template variables: the slot pairs first, then the further list.
struct DiagnosticGraph {
    std::string name, description, label, templatePath;
    std::vector<GraphVariable> variables;
    std::vector<GraphVariable> further;
};

// How a group opens: an ordinary group, the autocorrelation panels' group
// (which names its path "Panel"), or the subgroup of one parameter.
enum class GroupStyle { Plain, Panel, Parameter };

// A group of graphs; an unpacked group of several kinds holds a subgroup
// per parameter in place of graphs.
struct DiagnosticGroup {
    std::string name, label;
    GroupStyle style = GroupStyle::Plain;
    std::vector<DiagnosticGraph> graphs;
    std::vector<DiagnosticGroup> subgroups;
};

// The groups to draw, in order; none when no kind is requested.
std::vector<DiagnosticGroup> plan_diagnostic_graphs(const DiagnosticSample& sample);

// The plan as indented text: a line per group, graph and variable.
std::string describe_diagnostic_graphs(const std::vector<DiagnosticGroup>& groups);

// The parameters of the Cox and piecewise models' sample (BayesRecord's
// plots, plotLags and logHazardScale), the group's run (sampledTotal) and
// its intervals (pieces, 0 for the Cox model): the leading pieces
// parameters are the piecewise hazards, labelled by number, the others
// named by names[i - pieces];
// a parameter that the draws leave out has no graphs; titles use the label
// cut to the host's longest name, at most 32 characters.
DiagnosticSample cox_diagnostic_sample(const BayesRecord& b, const BayesRun& run, std::int32_t pieces, const PosteriorDraws& draws,
                                       const ParameterName* names, std::int32_t maxNameLength);

// The parameters of the spline-baseline sample: every one, named by
// names[i] at its full length.
DiagnosticSample spline_diagnostic_sample(const BayesRecord& b, const BayesRun& run, const ParameterName* names);

// Draws the graphs of the Cox and piecewise models' sample
// (cox_diagnostic_sample) over the plot sample table that FirstChainOnly
// made of the draws; nothing unless plots are requested.
void tvgbplo(ProcContext* ctx, const BayesRun& run, OutputObject* plotSample, const PosteriorDraws& draws, const ParameterName* names);

// Draws the graphs of the spline-baseline sample (spline_diagnostic_sample)
// the same way.
void tvgbplo2(ProcContext* ctx, const BayesRun& run, OutputObject* plotSample, const ParameterName* names);

}  // namespace tavro
