// The trace, autocorrelation and density graphs of a posterior sample:
// the plan of groups and graphs from the PLOTS= bits, and its emission
// through the output system over the plot sample.
#include "bayes/posterior/diagnostic_graphs.h"

#include <algorithm>
#include <array>

#include "bayes/bayes_run.h"
#include "bayes/posterior/posterior_tables.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "data/piecewise_data.h"
#include "mcmc/posterior_draws.h"
#include "host/messages.h"
#include "host/output_keys.h"
#include "host/services.h"
#include "util/output_items.h"

namespace tavro {

namespace {

// The label buffer that titles copy a parameter's label into.
constexpr std::int32_t kLabelBufferBytes = 32;
// The terminating NUL is counted in this size, so message_text returns at most 255 characters.
constexpr std::int32_t kMessageBytes = 256;
// The height the single-parameter layouts ask of their template.
constexpr std::int32_t kSingleHeight = 360;
// These two are how many slot variables a template is passed, whatever number is filled. They must
// be no smaller than the slots panel_shape can give: 3 for the panels with traces or two kinds, 6
// for the autocorrelation and density panels.
constexpr std::int32_t kThreeSlotPanel = 3;
constexpr std::int32_t kSixSlotPanel = 6;

// The order is relied on: kKinds, the flag arrays {t, a, d} and the k == 0, 1, 2 tests in
// plan_diagnostic_graphs are matched by position.
enum class Kind { Trace, Autocorr, Density };
constexpr std::array<Kind, 3> kKinds{Kind::Trace, Kind::Autocorr, Kind::Density};

// The length that xpmstr returns is clamped before use, so a negative result gives an empty string
// and an overlong one is cut to the buffer.
std::string message_text(Message m, std::initializer_list<MsgArg> args = {}) {
    char text[kMessageBytes] = {};
    const std::int32_t n = xpmstr(text, kMessageBytes, m, args);
    return std::string(text, static_cast<std::size_t>(std::clamp(n, 0, kMessageBytes - 1)));
}

GraphVariable text_variable(const char* name, std::string value) { return {name, std::move(value)}; }
GraphVariable integer_variable(const char* name, std::int64_t value) { return {name, std::to_string(value)}; }
// The plot sample's column of parameter index, "Y<index>" (appended in turn:
// "Y" + std::to_string(index) inlines a copy that GCC 12 takes for an
// overlapping one, -Wrestrict).
std::string sample_column(std::size_t index) {
    std::string column = "Y";
    column += std::to_string(index);
    return column;
}
// The index is the zero-based position in the sample with left-out parameters counted, so the
// fourth parameter is "Y3" whether or not an earlier one is skipped.
GraphVariable column_variable(const char* name, std::size_t index) { return {name, sample_column(index)}; }

bool requested(std::int32_t bits, std::int32_t bit) { return (bits & bit) != 0; }

// The unpacked graphs of one kind: name, second label when the call draws
// several kinds, the label's message and the template.
struct KindGraph {
    const char* name;
    Message several;
    Message label;
    const char* templatePath;
};

// Density leaves the switch by break and is answered by the final return, which also gives the
// function a value on each path.
KindGraph kind_graph(Kind k) {
    switch (k) {
    case Kind::Trace: return {"TracePlot", msg::label::kTraceKindLabel, msg::kTraceOfParameter, "Stat.Tavro.Graphics.Trace"};
    case Kind::Autocorr:
        return {"AutocorrPlot", msg::label::kAutocorrKindLabel, msg::kAutocorrOfParameter, "Stat.Tavro.Graphics.Autocorr"};
    case Kind::Density: break;
    }
    return {"DensityPlot", msg::label::kDensityKindLabel, msg::kDensityOfParameter, "Stat.Tavro.Graphics.Density"};
}

// The group of an unpacked call, by the kinds it draws.
struct UnpackedGroup {
    const char* name;
    Message label;
};

// The widest combination is tested first, since t && a also holds when all three flags are set.
// The last return serves density alone; callers pass at least one flag.
UnpackedGroup unpacked_group(bool t, bool a, bool d) {
    if (t && a && d) return {"TADPlot", msg::label::kTadGraphsGroup};
    if (t && a) return {"TAPlot", msg::label::kTaGraphsGroup};
    if (t && d) return {"TDPlot", msg::label::kTdGraphsGroup};
    if (a && d) return {"ADPlot", msg::label::kAdGraphsGroup};
    if (t) return {"TracePlot", msg::label::kTraceGraphsGroup};
    if (a) return {"AutocorrPlot", msg::label::kAutocorrGraphsGroup};
    return {"DensityPlot", msg::label::kDensityGraphsGroup};
}

// The one graph per parameter of all three kinds together.
DiagnosticGroup tad_panels(const DiagnosticSample& s) {
    // Built once and copied into each parameter's graph, as these settings do not depend on the
    // parameter.
    std::vector<GraphVariable> further{integer_variable("MaxLags", s.maxLags)};
    if (requested(s.requests, plot_bits::kSmooth)) further.push_back(text_variable("X_for_Smooth", "Iteration"));
    if (requested(s.requests, plot_bits::kFringe)) further.push_back(integer_variable("plotFringe", 1));
    DiagnosticGroup g{"TADPanel", message_text(msg::label::kTadGraphsGroup), GroupStyle::Plain, {}, {}};
    for (std::size_t i = 0; i < s.parameters.size(); ++i) {
        const DiagnosticParameter& p = s.parameters[i];
        // A skipped parameter gets no graph, but i still advances, so the others keep their own
        // columns: with the second of three left out, the graphs read Y0 and Y2.
        if (p.skipped) continue;
        g.graphs.push_back({"TADPanel", p.titleLabel, message_text(msg::kDiagnosticsOfParameter, {MsgArg(p.titleLabel.c_str())}),
                            "Stat.Tavro.Graphics.TraceAutocorrDensity",
                            {column_variable("_YVAR", i), text_variable("_YLABEL", p.label)},
                            further});
    }
    return g;
}

// One graph per parameter and kind, the kinds whose flags are set; with
// several kinds a subgroup per parameter holds its graphs.
DiagnosticGroup individual_plots(const DiagnosticSample& s, bool t, bool a, bool d) {
    // The list depends on the kinds drawn by the whole call, not on the single graph: when traces
    // and autocorrelations are drawn together, the trace graphs carry MaxLags as well.
    std::vector<GraphVariable> further;
    if (d && requested(s.requests, plot_bits::kFringe)) further.push_back(integer_variable("plotFringe", 1));
    if (a) further.push_back(integer_variable("MaxLags", s.maxLags));
    if (t && requested(s.requests, plot_bits::kSmooth)) further.push_back(text_variable("X_for_Smooth", "Iteration"));
    const UnpackedGroup ug = unpacked_group(t, a, d);
    DiagnosticGroup g{ug.name, message_text(ug.label), GroupStyle::Plain, {}, {}};
    // Decides both the nesting and the labels. With several kinds the subgroup already names the
    // parameter, so a graph is labelled by its kind; with one kind there is no subgroup and the
    // graph carries the parameter's label.
    const bool several = (t ? 1 : 0) + (a ? 1 : 0) + (d ? 1 : 0) > 1;
    const std::array<bool, 3> on{t, a, d};
    for (std::size_t i = 0; i < s.parameters.size(); ++i) {
        const DiagnosticParameter& p = s.parameters[i];
        if (p.skipped) continue;
        std::vector<DiagnosticGraph> graphs;
        for (std::size_t k = 0; k < kKinds.size(); ++k) {
            if (!on[k]) continue;
            const KindGraph kg = kind_graph(kKinds[k]);
            graphs.push_back({kg.name, several ? message_text(kg.several) : p.label,
                              message_text(kg.label, {MsgArg(p.titleLabel.c_str())}), kg.templatePath,
                              {column_variable("_YVAR", i), text_variable("_YLABEL", p.label)},
                              further});
        }
        // For two parameters, trace with density gives two subgroups of two graphs each, while
        // trace alone gives two graphs directly in the group.
        if (several) g.subgroups.push_back({p.label, p.label, GroupStyle::Parameter, std::move(graphs), {}});
        else for (DiagnosticGraph& graph : graphs) g.graphs.push_back(std::move(graph));
    }
    return g;
}

// The panel routines: what distinguishes them.
enum class Panel { TraceAutocorr, TraceDensity, AutocorrDensity, Trace, Autocorr, Density };

struct PanelShape {
    std::int32_t slots;  // k: parameters a graph shows, at most the template's slots
    // The grid of plots, which is not the same as the slots: a trace-density panel of 3 parameters
    // has 3 slots but 3 rows by 2 columns, because each parameter takes one row of two plots.
    std::int32_t rows, columns;
};

// The slots and the layout of a panel graph for n sampled parameters.
PanelShape panel_shape(Panel panel, std::size_t n) {
    // Two plots a row, with the number of rows chosen to avoid a nearly empty last panel. Up to 2
    // parameters take 1 row, 3, 4, 7 and 8 take 2 rows, and other counts take 3. Thus 7 is split
    // as 4 + 3 instead of 6 + 1, and 8 as 4 + 4.
    if (panel == Panel::Density) {
        const std::int32_t r = n <= 2 ? 1 : (n <= 4 || n == 7 || n == 8) ? 2 : 3;
        return {2 * r, r, 2};
    }
    // Follows the density rule except for a single parameter, which gets a grid of one cell
    // instead of a row of two.
    if (panel == Panel::Autocorr) {
        if (n == 1) return {1, 1, 1};
        if (n == 2) return {2, 1, 2};
        const std::int32_t r = n <= 4 || n == 7 || n == 8 ? 2 : 3;
        return {2 * r, r, 2};
    }
    // One parameter a row, at most 3 rows. Four parameters are split as 2 + 2 instead of 3 + 1;
    // larger counts go in threes, so 7 gives 3 + 3 + 1.
    const std::int32_t k = n == 1 ? 1 : (n == 2 || n == 4) ? 2 : 3;
    // Trace with autocorrelation is laid out in one column like the plain trace panel; only the
    // two combinations with density put a parameter's plots in two columns.
    const std::int32_t columns = panel == Panel::TraceAutocorr || panel == Panel::Trace ? 1 : 2;
    return {k, k, columns};
}

struct PanelSpec {
    const char* name;
    Message groupLabel;
    Message graphLabel;
    const char* templatePath;
    // Null for the two-kind panels, which keep their panel template and numbered slots even for
    // one parameter.
    const char* singleTemplate;  // the template when n = 1, or null
    std::int32_t slotCount;  // the template's slot variables
    // Set for the two combinations with density, the same ones that panel_shape lays out in two
    // columns when there are two kinds.
    bool plotsPerSlotTwo;  // "_NPLOTS" counts two plots a parameter
};

// The fixed texts and templates of a panel; what depends on the number of parameters comes from
// panel_shape and panel_further. As in kind_graph, density is answered after the switch.
PanelSpec panel_spec(Panel panel) {
    switch (panel) {
    case Panel::TraceAutocorr:
        return {"TAPanel", msg::label::kTaGraphsGroup, msg::kTraceAutocorrPanelLabel, "Stat.Tavro.Graphics.TraceAutocorr", nullptr,
                kThreeSlotPanel, false};
    case Panel::TraceDensity:
        return {"TDPanel", msg::label::kTdGraphsGroup, msg::kTraceDensityPanelLabel, "Stat.Tavro.Graphics.TraceDensity", nullptr,
                kThreeSlotPanel, true};
    case Panel::AutocorrDensity:
        return {"ADPanel", msg::label::kAdGraphsGroup, msg::kAutocorrDensityPanelLabel, "Stat.Tavro.Graphics.AutocorrDensity",
                nullptr, kThreeSlotPanel, true};
    case Panel::Trace:
        return {"TracePanel", msg::label::kTraceGraphsGroup, msg::kTracePanelLabel, "Stat.Tavro.Graphics.TracePanel",
                "Stat.Tavro.Graphics.Trace", kThreeSlotPanel, false};
    case Panel::Autocorr:
        return {"AutoCorrPanel", msg::label::kAutocorrGraphsGroup, msg::kAutocorrPanelLabel, "Stat.Tavro.Graphics.AutoCorrPanel",
                "Stat.Tavro.Graphics.AutoCorr", kSixSlotPanel, false};
    case Panel::Density: break;
    }
    return {"DensityPanel", msg::label::kDensityGraphsGroup, msg::kDensityPanelLabel, "Stat.Tavro.Graphics.DensityPanel",
            "Stat.Tavro.Graphics.Density", kSixSlotPanel, false};
}

// The further variables of a panel routine, in its order.
std::vector<GraphVariable> panel_further(Panel panel, const DiagnosticSample& s) {
    // Counts the left-out parameters too, as panels does when it asks for the shape, so height and
    // shape are chosen from the same number.
    const std::size_t n = s.parameters.size();
    const bool smooth = requested(s.requests, plot_bits::kSmooth), fringe = requested(s.requests, plot_bits::kFringe);
    std::vector<GraphVariable> v;
    // Each helper below appends at most one variable, so the order of the calls in the switch is
    // the order in the list.
    const auto maxLags = [&] { v.push_back(integer_variable("MaxLags", s.maxLags)); };
    const auto height = [&](bool when) {
        if (when) v.push_back(integer_variable("HeightVal", kSingleHeight));
    };
    const auto smoothing = [&] {
        if (smooth) v.push_back(text_variable("X_for_Smooth", "Iteration"));
    };
    const auto fringing = [&] {
        if (fringe) v.push_back(integer_variable("plotFringe", 1));
    };
    const auto shrink = [&] { v.push_back(integer_variable("_SHRINKFONTS", 1)); };
    switch (panel) {
    // The comma operator evaluates left to right, which fixes the order of the variables. The
    // height is asked for only when the sample is small: one parameter for the two-kind panels,
    // exactly two for autocorrelation, one or two for density, and never for the plain trace
    // panel.
    case Panel::TraceAutocorr: maxLags(), height(n == 1), smoothing(); break;
    case Panel::TraceDensity: fringing(), smoothing(), height(n == 1); break;
    case Panel::AutocorrDensity: fringing(), maxLags(), shrink(), height(n == 1); break;
    case Panel::Trace: smoothing(); break;
    case Panel::Autocorr: maxLags(), height(n == 2); break;
    case Panel::Density: shrink(), fringing(), height(n <= 2); break;
    }
    return v;
}

// Panels of up to k parameters each, filled in sample order past the
// parameters left out; a graph for every panel that got a parameter.
DiagnosticGroup panels(const DiagnosticSample& s, Panel panel) {
    const std::size_t n = s.parameters.size();
    // The shape is fixed from the full count and kept for all panels of the call. With 4 traces of
    // which one is left out, the panels have 2 slots and show 2 and 1 parameters, although 3
    // parameters alone would have shared one panel.
    const PanelShape shape = panel_shape(panel, n);
    const PanelSpec spec = panel_spec(panel);
    const std::vector<GraphVariable> further = panel_further(panel, s);
    // The one-kind panels name a single parameter's slot without a number.
    const bool unnumbered = n == 1 && spec.singleTemplate != nullptr;
    // Only the autocorrelation panels open a group in the Panel style, which emit_group turns into
    // a path of its own.
    DiagnosticGroup g{spec.name, message_text(spec.groupLabel), panel == Panel::Autocorr ? GroupStyle::Panel : GroupStyle::Plain, {},
                      {}};
    std::int32_t panelNumber = 0;
    // The loop has no step of its own: the slot loop moves next past the parameters it places or
    // skips. A pass either places at least one parameter or ends the loop, so it terminates.
    for (std::size_t next = 0; next < n;) {
        // Every slot variable of the template is passed; the first k slots
        // are filled.
        std::vector<std::string> columns(static_cast<std::size_t>(spec.slotCount)), labels(columns.size());
        std::int32_t filled = 0;
        for (std::size_t slot = 0; slot < static_cast<std::size_t>(shape.slots); ++slot) {
            while (next < n && s.parameters[next].skipped) ++next;
            // Once the sample runs out, the remaining slots keep their empty strings.
            if (next >= n) break;
            columns[slot] = sample_column(next);
            labels[slot] = s.parameters[next].label;
            ++filled;
            ++next;
        }
        // Reached when only left-out parameters remained. Leaving before the number is raised
        // means that no empty graph is made and the panel numbers run 1, 2, 3 without a gap.
        if (filled == 0) break;
        ++panelNumber;
        // Rows and columns describe the full grid even for a partly filled last panel; _NPLOTS
        // tells how much of it is used. A trace-density panel with 2 of 3 slots filled passes 3
        // rows, 2 columns and 4 plots.
        std::vector<GraphVariable> layout{integer_variable("_NROWS", shape.rows), integer_variable("_NCOLS", shape.columns),
                                          integer_variable("_NPLOTS", spec.plotsPerSlotTwo ? 2 * filled : filled)};
        std::vector<GraphVariable> slots;
        // Slots are numbered from 1 in the template. In the unnumbered case only the first loses
        // its number, so a trace of one parameter passes _YVAR, _YVAR2 and _YVAR3, the last two
        // empty.
        const auto slot_name = [&](const char* stem, std::size_t slot) {
            return unnumbered && slot == 0 ? std::string(stem) : stem + std::to_string(slot + 1);
        };
        // These loops run over slotCount, not over the filled slots, and put the whole _YVAR
        // series before the _YLABEL series.
        for (std::size_t slot = 0; slot < columns.size(); ++slot) slots.push_back({slot_name("_YVAR", slot), columns[slot]});
        for (std::size_t slot = 0; slot < labels.size(); ++slot) slots.push_back({slot_name("_YLABEL", slot), labels[slot]});
        DiagnosticGraph graph{spec.name, message_text(msg::kDiagnosticPanelNumber, {MsgArg(panelNumber)}),
                              message_text(spec.graphLabel, {MsgArg(panelNumber)}),
                              unnumbered ? spec.singleTemplate : spec.templatePath, {}, further};
        // Autocorrelation panels pass their slots before the layout and the others pass the layout
        // first; the contents are built the same way, only the order differs.
        const std::vector<GraphVariable>& first = panel == Panel::Autocorr ? slots : layout;
        const std::vector<GraphVariable>& second = panel == Panel::Autocorr ? layout : slots;
        graph.variables = first;
        graph.variables.insert(graph.variables.end(), second.begin(), second.end());
        g.graphs.push_back(std::move(graph));
    }
    return g;
}

// The single-kind panel of a kind.
Panel one_kind_panel(Kind k) {
    return k == Kind::Trace ? Panel::Trace : k == Kind::Autocorr ? Panel::Autocorr : Panel::Density;
}

// Writes a group and, two blanks deeper, what it holds, calling itself for subgroups. Subgroups
// come before graphs, as in emit_group, so the text shows the order of emission.
void describe(const DiagnosticGroup& g, const std::string& indent, std::string& out) {
    // Indexed by the numeric value of the style, so the texts must stay in the order of GroupStyle
    // and a new style needs an entry here.
    static const char* const kStyles[] = {"group", "panel group", "parameter group"};
    out += indent + kStyles[static_cast<int>(g.style)] + " " + g.name + " \"" + g.label + "\"\n";
    for (const DiagnosticGroup& sub : g.subgroups) describe(sub, indent + "  ", out);
    for (const DiagnosticGraph& graph : g.graphs) {
        out += indent + "  graph " + graph.name + " \"" + graph.label + "\" / \"" + graph.description + "\" " + graph.templatePath + "\n";
        for (const GraphVariable& v : graph.variables) out += indent + "    " + v.name + "=" + v.value + "\n";
        // The plus sign tells the further variables apart from the graph's own, which emit_graph
        // passes in a different way.
        for (const GraphVariable& v : graph.further) out += indent + "    + " + v.name + "=" + v.value + "\n";
    }
}

// ---------------------------------------------------------------- emission

void* text_of(const std::string& s) { return kvttxt(s.c_str(), static_cast<std::int64_t>(s.size())); }

void emit_graph(ProcContext* ctx, const DiagnosticGraph& graph, OutputObject* plotSample) {
    // This array and the further items are named locals, so they stay alive until output_call
    // returns, whatever the items keep of them.
    OutputObject* sources[1] = {plotSample};
    std::vector<OutputAttr> further = graph_variable_items(graph.further);
    std::vector<OutputAttr> items{text_handle_item(out::kName, text_of(graph.name)),
                                  text_handle_item(out::kDescription, text_of(graph.description)),
                                  text_handle_item(out::kLabel, text_of(graph.label)),
                                  counted_text_item(out::kTemplate, graph.templatePath.c_str()), graph_sources_item(sources, 1)};
    // The graph's own variables become items of the call itself, after the fixed ones, while the
    // further variables travel together in the single last item.
    const std::vector<OutputAttr> pairs = graph_variable_items(graph.variables);
    items.insert(items.end(), pairs.begin(), pairs.end());
    items.push_back(further_variables_item(further));
    output_call(ctx->report.outputManager, out::kGraph, items.data(), static_cast<std::int32_t>(items.size()));
}

// Opens the group, emits its subgroups and then its graphs, and closes it. The graphs are sent to
// the output manager and not to the group handle, which serves here only for the test after
// opening and for the close call.
void emit_group(ProcContext* ctx, const DiagnosticGroup& g, OutputObject* plotSample) {
    // Must start as null: the open call is handed this cell for its result, and a cell still null
    // afterwards is how the function learns that no group was opened. The group's whole content is
    // then left out.
    OutputObject* group = nullptr;
    std::vector<OutputAttr> items{text_handle_item(out::kName, text_of(g.name)), text_handle_item(out::kLabel, text_of(g.label))};
    // A group in the Parameter style gets neither the path nor the hint.
    if (g.style == GroupStyle::Panel) items.push_back(text_handle_item(out::kPath, kvttxt("Panel", -1)));
    else if (g.style == GroupStyle::Plain) items.push_back(flag_item(out::kRendererHint, true));
    items.push_back(object_cell_item(out::kResultCell, &group));
    output_call(ctx->report.outputManager, out::kOpenGroup, items.data(), static_cast<std::int32_t>(items.size()));
    if (group == nullptr) return;  // the benign status: nothing to close
    for (const DiagnosticGroup& sub : g.subgroups) emit_group(ctx, sub, plotSample);
    for (const DiagnosticGraph& graph : g.graphs) emit_graph(ctx, graph, plotSample);
    output_call(group, out::kClose);
}

// Plans and draws the graphs of the sample over the plot sample.
void draw(ProcContext* ctx, OutputObject* plotSample, const DiagnosticSample& sample) {
    // Without a plot sample the graphs have no data to refer to, so nothing is planned or opened.
    if (plotSample == nullptr) return;
    for (const DiagnosticGroup& g : plan_diagnostic_graphs(sample)) emit_group(ctx, g, plotSample);
}

// The name is counted, not NUL-terminated; a negative length is taken as empty, and trailing
// blanks are dropped so that they do not show in labels.
std::string name_text(const ParameterName& name) {
    std::string s(name.text, static_cast<std::size_t>(std::max<std::int64_t>(name.length, 0)));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace

// Turns the request bits into groups without calling the output system, so a plan can be described
// or emitted. For trace with density, no modifier gives one TDPanel group, kByType gives
// TracePanel and DensityPanel, kUnpack gives one TDPlot group with a subgroup per parameter, and
// both modifiers give separate TracePlot and DensityPlot groups.
std::vector<DiagnosticGroup> plan_diagnostic_graphs(const DiagnosticSample& s) {
    const std::int32_t r = s.requests;
    const bool t = requested(r, plot_bits::kTrace), a = requested(r, plot_bits::kAutocorr), d = requested(r, plot_bits::kDensity);
    // The modifiers alone draw nothing: without a kind the plan is empty.
    if (!t && !a && !d) return {};
    const bool unpack = requested(r, plot_bits::kUnpack), apart = requested(r, plot_bits::kByType);
    std::vector<DiagnosticGroup> groups;
    const std::array<bool, 3> on{t, a, d};
    if (unpack && apart) {
        // One call per kind with a single flag set, so these groups hold their graphs directly,
        // without subgroups.
        for (std::size_t k = 0; k < kKinds.size(); ++k)
            if (on[k]) groups.push_back(individual_plots(s, k == 0, k == 1, k == 2));
    } else if (unpack) {
        groups.push_back(individual_plots(s, t, a, d));
    } else if (apart || (t ? 1 : 0) + (a ? 1 : 0) + (d ? 1 : 0) == 1) {
        // A single kind comes here even without kByType, because the combined panels below need at
        // least two kinds.
        for (std::size_t k = 0; k < kKinds.size(); ++k)
            if (on[k]) groups.push_back(panels(s, one_kind_panel(kKinds[k])));
    } else if (t && a && d) {
        groups.push_back(tad_panels(s));
    } else {
        // Exactly two kinds are left at this point, so trace without autocorrelation must mean
        // trace with density, and no trace must mean autocorrelation with density.
        groups.push_back(panels(s, t && a ? Panel::TraceAutocorr : t ? Panel::TraceDensity : Panel::AutocorrDensity));
    }
    return groups;
}

std::string describe_diagnostic_graphs(const std::vector<DiagnosticGroup>& groups) {
    std::string out;
    for (const DiagnosticGroup& g : groups) describe(g, "", out);
    return out;
}

// The sample is laid out as the draws are: first the hazards of the pieces, then the coefficients.
// With 3 pieces, i = 2 is the third hazard and i = 3 takes names[0].
DiagnosticSample cox_diagnostic_sample(const BayesRecord& b, const BayesRun& run, std::int32_t pieces, const PosteriorDraws& draws,
                                       const ParameterName* names, std::int32_t maxNameLength) {
    DiagnosticSample s{b.plots, b.plotLags, {}};
    const std::int32_t H = pieces;
    // The name length is held between 0 and the label buffer's size, which also keeps the
    // conversion to an unsigned size valid.
    const auto capacity = static_cast<std::size_t>(std::clamp(maxNameLength, 0, kLabelBufferBytes));
    for (std::int32_t i = 0; i < run.sampledTotal; ++i) {
        DiagnosticParameter p;
        // A left-out parameter is marked and still added, since its position gives the column
        // number; dropping it would shift the later parameters onto the wrong columns.
        p.skipped = draw_left_out(draws, i);
        if (i < H) {
            const Message piece = b.logHazardScale != 0 ? msg::kLogHazardParameterName : msg::kHazardParameterName;
            // A hazard's label is itself cut to the capacity, whereas a coefficient keeps its full
            // name as label and only its title is cut.
            p.label = message_text(piece, {MsgArg(i + 1)}).substr(0, capacity);
            p.titleLabel = p.label;
        } else {
            p.label = name_text(names[i - H]);
            p.titleLabel = p.label.substr(0, capacity);
        }
        s.parameters.push_back(std::move(p));
    }
    return s;
}

// Here names covers the whole sample from index 0, as there are no hazards in front; titles are
// not shortened and no parameter is marked as left out.
DiagnosticSample spline_diagnostic_sample(const BayesRecord& b, const BayesRun& run, const ParameterName* names) {
    DiagnosticSample s{b.plots, b.plotLags, {}};
    for (std::int32_t i = 0; i < run.sampledTotal; ++i) {
        DiagnosticParameter p;
        p.label = name_text(names[i]);
        p.titleLabel = p.label;
        s.parameters.push_back(std::move(p));
    }
    return s;
}

void tvgbplo(ProcContext* ctx, const BayesRun& run, OutputObject* plotSample, const PosteriorDraws& draws, const ParameterName* names) {
    const BayesRecord* b = ctx->requests.bayes;
    // Checked before the sample is built, so an analysis without plots forms no labels.
    if (b == nullptr || b->plots == 0) return;
    draw(ctx, plotSample, cox_diagnostic_sample(*b, run, group_piece_count(ctx), draws, names, ctx->options.maxNameLength));
}

// Takes no draws, unlike tvgbplo, because the spline sample does not ask which parameters were
// left out.
void tvgbplo2(ProcContext* ctx, const BayesRun& run, OutputObject* plotSample, const ParameterName* names) {
    const BayesRecord* b = ctx->requests.bayes;
    if (b == nullptr || b->plots == 0) return;
    draw(ctx, plotSample, spline_diagnostic_sample(*b, run, names));
}

}  // namespace tavro
