/*
 * Builds the registry of table and graph templates and styles a rendered item from it. The
 * registry is filled once, when it is first asked for, and is keyed by template path without
 * regard to case. Styling looks up the item's path, settles the title, then walks the item's own
 * columns to give each a header, an alignment, a format and its visibility. Two passes over the
 * whole item follow and depend on those results. An item whose path has no template is still
 * styled, from its labels and from defaults chosen by column name.
 */
#include "platform/output_templates.h"

#include <cctype>
#include <initializer_list>
#include <utility>

#include "platform/shown_table.h"

namespace tavro::platform {

namespace {

// -2 log L and the criteria made from it print in full (to 0.001) wherever
// they appear: the fit statistics and the Type 1 table.
constexpr const char* kLogLikelihoodFormat = "12.3";
// Shared by the parameter columns of the iteration history and the variance column of the frailty
// history, so both show estimates alike.
constexpr const char* kHistoryEstimateFormat = "BEST12.";

// One column line of a template: name, header, format ("" default), hidden.
struct Col {
    // The key in the template's columns. Styling compares it, case included, with a column's name
    // and then with its generic name.
    const char* name;
    // An empty header leaves the choice to the column's label, the common headers or its name. A
    // single blank is not empty, so " " gives a column that is headed by nothing visible.
    const char* header;
    // An empty format means default_column_format decides by the column's name. Text columns take
    // no format, so one given for them has no effect.
    const char* format = "";
    // A hidden column stays in the item with its values; it is just marked as not shown.
    bool hidden = false;
};

// Makes a template from column lines. The list says how columns look, not which ones a table has:
// styling goes through the item's columns, so a listed column that the item lacks does no harm,
// one that is not listed still appears, and the order here does not set the order shown. An empty
// title lets the item supply its own.
TableTemplate table(const char* title, std::initializer_list<Col> cols) {
    TableTemplate t;
    t.title = title;
    for (const Col& c : cols) {
        ColumnTemplate ct;
        ct.header = c.header;
        ct.format = c.format;
        ct.hidden = c.hidden;
        // Assignment by name: if a list names a column twice, the later line wins.
        t.columns[c.name] = ct;
    }
    return t;
}

// The vertical range of a step graph: fixed from 0 to 1, fitted to the
// curves and bands but within 0 to 1, or fitted.
enum class StepRange { Probability, FittedProbability, Fitted };

// Makes the template of a curve over Time with lower and upper limit columns. The arguments y,
// lower and upper are column names, while yLabel is text for the axis.
TableTemplate step_graph(const char* title, const char* y, const char* lower, const char* upper, const char* yLabel,
                         StepRange range) {
    TableTemplate t;
    t.title = title;
    t.graph.kind = GraphTemplate::Kind::StepCurve;
    t.graph.x = "Time";
    t.graph.y = y;
    t.graph.lower = lower;
    t.graph.upper = upper;
    t.graph.groups = {"_Stratum_", "_GROUP_", "_Vector_", "_ObsNum_"};
    t.graph.xLabel = "Time";
    t.graph.yLabel = yLabel;
    // Fitted enters neither branch, so the limits keep their defaults. It is the choice for
    // quantities that may pass 1, such as a cumulative hazard of 2.3, which a probability axis
    // would cut off.
    if (range == StepRange::Probability) {
        t.graph.yMin = 0.0;
        t.graph.yMax = 1.0;
    } else if (range == StepRange::FittedProbability) {
        // Just the cap is set. A curve that stays low, say below 0.08, is not forced onto a full
        // axis from 0 to 1, and yet the range cannot be fitted beyond 1.
        t.graph.yCap = 1.0;
    }
    return t;
}

// A residual graph: its title and how svg_graph.cpp draws it.
TableTemplate residual_graph(const char* title, GraphTemplate graph) {
    TableTemplate t;
    t.title = title;
    t.graph = std::move(graph);
    return t;
}

// The paths of the residual processes: y against x (or observedX), the
// simulated ones in the "Sim" columns.
GraphTemplate path_graph(GraphTemplate::Kind kind, const char* x, const char* observedX, const char* y, const char* xLabel,
                         const char* yLabel, const char* xLabelVariable) {
    GraphTemplate g;
    g.kind = kind;
    g.x = x;
    g.observedX = observedX;
    g.y = y;
    g.pathColumn = g.pathPrefix = "Sim";
    g.xLabel = xLabel;
    g.yLabel = yLabel;
    // Callers give either a fixed xLabel or this variable's name and leave the other empty: the
    // martingale residual graphs pass "Var", as their x axis is a different covariate from graph
    // to graph, and the score process passes the fixed label "Time".
    g.xLabelVariable = xLabelVariable;
    return g;
}

// A convergence-diagnostic graph of a posterior sample: the kinds drawn
// for each parameter, in a row, or one kind for parameters in a grid.
TableTemplate chain_graph(const char* title, std::vector<ChainPlot> kinds, bool grid) {
    TableTemplate t;
    t.title = title;
    t.graph.kind = GraphTemplate::Kind::ChainDiagnostics;
    t.graph.chainPlots = std::move(kinds);
    // False sets the listed kinds side by side for one parameter; true sets a single kind out for
    // several parameters. The callers that pass true therefore list one kind.
    t.graph.chainGrid = grid;
    return t;
}

// The trace, autocorrelation and density graphs of BAYES PLOTS=; their
// titles are the graphs' own labels.
void add_chain_templates(TemplateRegistry& r) {
    using P = ChainPlot;
    // The empty title matters: styling uses a template's title for a graph that has none, and
    // falls back on the item's label when the template's is empty too.
    r.add("Stat.Tavro.Graphics.Trace", chain_graph("", {P::Trace}, false));
    r.add("Stat.Tavro.Graphics.Autocorr", chain_graph("", {P::Autocorr}, false));
    r.add("Stat.Tavro.Graphics.Density", chain_graph("", {P::Density}, false));
    r.add("Stat.Tavro.Graphics.TraceAutocorrDensity", chain_graph("", {P::Trace, P::Autocorr, P::Density}, false));
    r.add("Stat.Tavro.Graphics.TraceAutocorr", chain_graph("", {P::Trace, P::Autocorr}, false));
    r.add("Stat.Tavro.Graphics.TraceDensity", chain_graph("", {P::Trace, P::Density}, false));
    r.add("Stat.Tavro.Graphics.AutocorrDensity", chain_graph("", {P::Autocorr, P::Density}, false));
    // Unlike the autocorrelation and density panels below, the trace panel is not a grid, so its
    // template has the same content as that of the single trace graph.
    r.add("Stat.Tavro.Graphics.TracePanel", chain_graph("", {P::Trace}, false));
    r.add("Stat.Tavro.Graphics.AutoCorrPanel", chain_graph("", {P::Autocorr}, true));
    r.add("Stat.Tavro.Graphics.DensityPanel", chain_graph("", {P::Density}, true));
}

// Headers of columns that no template names and that carry no label.
const std::map<std::string, std::string, std::less<>>& common_headers() {
    // Built at the first call and then shared. The lookup is case-sensitive: "pValue" is found
    // here and "pvalue" is not.
    static const std::map<std::string, std::string, std::less<>> headers = {
        {"Estimate", "Parameter Estimate"},
        {"StdErr", "Standard Error"},
        {"ChiSq", "Chi-Square"},
        {"ProbChiSq", "Pr > ChiSq"},
        {"HazardRatio", "Hazard Ratio"},
        {"StdErrRatio", "StdErr Ratio"},
        {"WaldChiSq", "Wald Chi-Square"},
        {"ScoreChiSq", "Score Chi-Square"},
        {"LRChiSq", "LR Chi-Square"},
        {"ProbLRChiSq", "Pr > LR ChiSq"},
        {"ScoreDF", "Score DF"},
        {"LRDF", "LR DF"},
        {"ProbScoreChiSq", "Pr > Score ChiSq"},
        {"ProbChiSq2", "Pr > ChiSq (adj. DF)"},
        {"DF2", "Adj. DF"},
        {"zScore", "z Score"},
        {"Probz", "Pr > |z|"},
        {"Probt", "Pr > |t|"},
        {"tValue", "t Value"},
        {"pValue", "Pr > ChiSq"},
        {"Neg2LogLike", "-2 Log Likelihood"},
        {"NumberInModel", "Number In"},
        {"PctCens", "Percent Censored"},
        {"Atrisk", "At Risk"},
        {"Stratum", "Stratum"},
        {"StratumNumber", "Stratum"},
        {"EventMissing", "Event Missing"},
    };
    return headers;
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char holds for bytes above 127 where char is signed.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A text shorter than the prefix is compared whole and so does not match; substr from position 0
// cannot throw, even on an empty text.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The DETAILS tables of the constructed effects; their titles are the
// captions the tables pass ("Header").
void add_constructed_effect_templates(TemplateRegistry& r) {
    // One hidden column line, reused by the spline knot, B-spline and lag tables so that Control
    // is kept out of sight in the same way in each.
    const Col control{"Control", "", "", true};
    // With the empty title, the table is headed by its "Header" variable, or failing that by the
    // title or label it came with.
    r.add("Stat.KROVEST.LevelInfo", table("", {{"Levels", "Levels"}, {"Values", "Values"}}));
    // Variable is listed for its format alone: the empty header lets the column's own label stand,
    // while BEST8. replaces the default D10.4.
    r.add("Stat.KROVEST.SplineKnots", table("", {{"KnotNumber", "Knot Number"}, {"Scale", "Scale"},
                                                 {"ScaleKnotNumber", "Knot Number in Scale"}, {"Boundary", "Boundary"},
                                                 {"Variable", "", "BEST8."}, control}));
    r.add("Stat.KROVEST.BSplineDetails",
          table("", {{"Variable", "Variable"}, {"Column", "Column"}, {"Scale", "Scale"}, {"ScaleColumn", "Column in Scale"},
                     {"Left", "Support Left", "BEST8."}, {"Right", "Support Right", "BEST8."},
                     {"SupportingKnots", "Support Knots"}, {"StartKnot", "", "", true}, {"endKnot", "", "", true}, control}));
    r.add("Stat.KROVEST.TPFSplineDetails", table("", {{"Variable", "Variable"}, {"Column", "Column"}, {"Power", "Power"},
                                                      {"BreakKnot", "Break Knot", "BEST8."}}));
    r.add("Stat.KROVEST.PolynomialScaling",
          table("", {{"Variable", "Variable"}, {"Minimum", "Minimum", "BEST8."}, {"Maximum", "Maximum", "BEST8."},
                     {"nObs", "Number of Observations", "BEST10."}, {"SumFreqs", "Sum of Frequencies", "BEST10."},
                     {"SumWeights", "Sum of Weights", "BEST10."}, {"Sum", "Sum", "BEST10."}, {"SumSq", "Sum of Squares", "BEST10."},
                     {"Center", "Center", "BEST8."}, {"Scale", "Scale", "BEST8."}}));
    TableTemplate lag = table("", {{"ConstructedEffect", "Effect"}, control, {"Role", "Role"}, {"Subject", "", "BEST8."},
                                   {"Period", "", "BEST8."}, {"WithinNumVar", "", "BEST8."}, {"PeriodNumVar", "", "BEST8."}});
    // Names the table variable whose text heads the spans, not the text itself. add_spans looks it
    // up in the item, and a table that does not pass PeriodVarLabel gets no spanning header.
    lag.spanLabel = "PeriodVarLabel";
    r.add("Stat.KROVEST.LagDesignLevels", lag);
    // Both lag design paths share one template, so a change to lag must be made before the first
    // of these two calls to reach both.
    r.add("Stat.KROVEST.LagDesign", lag);
    // Nothing is fixed for this table or for LagInfo: title, headers and formats all come from the
    // item and the defaults.
    r.add("Stat.KROVEST.PolynomialDetails", table("", {}));
    r.add("Stat.KROVEST.LagInfo", table("", {}));
}

// The spanning headers of the item: a column that begins a span, headed by
// the template's span label variable.
void add_spans(RenderedItem& item, const TableTemplate* t) {
    // A spanning header needs a template, a span label in it and that variable in the item.
    // Without any one of them the item's spans are left as they are.
    if (t == nullptr || t->spanLabel.empty()) return;
    const auto label = item.dynamics.find(t->spanLabel);
    if (label == item.dynamics.end()) return;
    for (std::size_t j = 0; j < item.columns.size(); ++j) {
        // A column begins a span exactly when it names the span's last column; the others are
        // passed over.
        if (item.columns[j].spanEnd.empty()) continue;
        const int last = item.column(item.columns[j].spanEnd);
        // The comparison is made on signed integers, so a negative index fails it; converted to
        // std::size_t it would become huge and pass. An end to the left of the start is dropped
        // too. Column 3 whose span ends at column 5 gives the span 3 to 5, and a column that names
        // itself gives a span of one.
        if (last >= static_cast<int>(j)) item.spans.push_back({j, static_cast<std::size_t>(last), label->second});
    }
}

// Hides a column of labels that only repeat the other texts of their rows
// (a parameter's label made of its name and CLASS values).
void hide_repeated_labels(RenderedItem& item) {
    for (std::size_t j = 0; j < item.columns.size(); ++j) {
        RenderedColumn& c = item.columns[j];
        // A column already hidden needs no check, and is left out so that the assignment below
        // cannot show it again.
        if (c.hidden || !is_label_column(c)) continue;
        bool repeated = true;
        // Stops at the first row whose label says something of its own, which keeps the column.
        // With no rows nothing contradicts the starting value, so the label column of an empty
        // table is hidden.
        for (std::size_t i = 0; i < item.rows.size() && repeated; ++i) repeated = repeated_label(item, i, j);
        c.hidden = repeated;
    }
}

}  // namespace

// DF2 is not counted here, although default_column_format gives it the same format. It holds
// adjusted degrees of freedom, which need not be whole, and several templates print it with two
// decimals.
bool is_degrees_of_freedom_column(std::string_view name) { return name == "DF" || name == "LRDF" || name == "ScoreDF"; }

// Names are matched exactly except for the prefixes NObs and SumFreqs, which take in NObsRead and
// SumFreqsUsed. Case counts: the nObs of the polynomial scaling table does not match and gets its
// format from its template.
bool is_count_column(std::string_view name) {
    return name == "Total" || name == "Event" || name == "Censored" || name == "Compete" || name == "Freq" || name == "N" ||
           starts_with(name, "NObs") || starts_with(name, "SumFreqs") || name == "Atrisk" || name == "Levels" ||
           name == "Step" || name == "NumberInModel" || name == "Pattern" || name == "Stratum" ||
           name == "StratumNumber" || name == "EventMissing";
}

// Chooses a numeric column's format by name when neither the table nor its template gives a usable
// one. For example, ProbChiSq takes PVALUE6.4, LRDF takes BEST6., WaldChiSq takes 10.4 and
// NObsRead takes BEST10., while StdErr meets no test and keeps D10.4.
FormatSpec default_column_format(std::string_view name) {
    const char* text = "D10.4";
    if (starts_with(name, "Prob") || name == "pValue") text = "PVALUE6.4";
    else if (is_degrees_of_freedom_column(name) || name == "DF2") text = "BEST6.";
    else if (name == "PctCens") text = "8.2";
    else if (name == "ChiSq" || name == "WaldChiSq" || name == "ScoreChiSq" || name == "LRChiSq" || name == "zScore" ||
             name == "tValue")
        text = "10.4";
    else if (is_count_column(name) || name == "Weight" || starts_with(name, "_"))
        text = "BEST10.";
    FormatSpec f;
    parse_format(text, &f);
    return f;
}

// The key is stored in lower case to match the lookup in find. Adding a path again, even in
// another case, replaces the earlier template.
void TemplateRegistry::add(std::string path, TableTemplate t) { templates_[lower(path)] = std::move(t); }

// Returns null when the path has no template. The pointer leads into the registry's own storage,
// so it must not be used after the registry is gone.
const TableTemplate* TemplateRegistry::find(std::string_view path) const {
    auto it = templates_.find(lower(path));
    return it == templates_.end() ? nullptr : &it->second;
}

// Fills in the item in place. The order matters: a column's header, format and hidden flag are
// settled one column at a time, and the passes at the end look at all columns together.
void TemplateRegistry::style(RenderedItem& item) const {
    const TableTemplate* t = find(item.templatePath);
    // The order of preference depends on the kind. A graph or other non-table keeps a title it
    // already has, then takes the template's, then its label. A table takes the template's title
    // first, then its "Header" variable, and keeps its own title or label only when both are
    // lacking.
    if (item.kind != RenderedItem::Kind::Table) {
        if (item.title.empty()) item.title = t != nullptr && !t->title.empty() ? t->title : item.label;
    } else if (t != nullptr && !t->title.empty()) item.title = t->title;
    else if (auto h = item.dynamics.find("Header"); h != item.dynamics.end()) item.title = h->second;
    else if (item.title.empty()) item.title = item.label;
    // The tables of one TEST statement name it.
    if (auto l = item.dynamics.find("TestLabel"); item.kind == RenderedItem::Kind::Table && l != item.dynamics.end())
        item.title += ": " + l->second;
    // The lookup tries the column's own name before its generic one, so a template can treat one
    // column of a family specially. The design columns of the class level table, for instance, are
    // all covered by the single line "designvar".
    for (RenderedColumn& c : item.columns) {
        const ColumnTemplate* ct = nullptr;
        if (t != nullptr) {
            auto it = t->columns.find(c.name);
            if (it == t->columns.end() && !c.generic.empty()) it = t->columns.find(c.generic);
            if (it != t->columns.end()) ct = &it->second;
        }
        // The first non-empty source wins: template, label, common headers, bare name. A StdErr
        // column without the first two is headed "Standard Error", and one that is unknown
        // everywhere shows its name.
        if (ct != nullptr && !ct->header.empty()) c.header = ct->header;
        else if (!c.label.empty()) c.header = c.label;
        else if (auto h = common_headers().find(c.name); h != common_headers().end()) c.header = h->second;
        else c.header = c.name;
        c.align = c.kind == RenderedColumn::Kind::Text ? Align::Left : Align::Right;
        // The template's alignment counts only when it is marked as given; otherwise the field's
        // mere default would override the choice made from the column's kind.
        if (ct != nullptr && ct->alignGiven) c.align = ct->align;
        if (c.kind != RenderedColumn::Kind::Text) {
            FormatSpec f;
            // The design values take the format the table passes ("designfmt").
            auto design = item.dynamics.find("designfmt");
            // Each source is used only if its text parses, so an unreadable format passed by the
            // table falls through to the template's and then to the default. The table's design
            // format thus takes precedence over the template's BEST6.
            if (c.generic == "designvar" && design != item.dynamics.end() && parse_format(design->second, &f)) c.format = f;
            else if (ct != nullptr && !ct->format.empty() && parse_format(ct->format, &f)) c.format = f;
            else c.format = default_column_format(c.name);
        }
        // This assigns rather than adds, so a hidden flag set before styling does not survive. A
        // column called control_var is hidden in every table, whatever its template.
        c.hidden = (ct != nullptr && ct->hidden) || c.name == "control_var";
        c.blankMissing = ct != nullptr && ct->blankMissing;
        if (t != nullptr) {
            // Prefixes can only hide further columns. With the prefix "nValue", a column nValue1
            // is hidden although the template has no line for it.
            for (const std::string& p : t->hiddenPrefixes) c.hidden = c.hidden || starts_with(c.name, p);
        }
    }
    // Must follow the loop, since it skips columns by the hidden flags that the loop has just set.
    hide_repeated_labels(item);
    add_spans(item, t);
}

// The registry that callers share. A function-local static is initialised once even when several
// threads arrive together, and it is const afterwards, so lookups need no lock.
const TemplateRegistry& TemplateRegistry::standard() {
    static const TemplateRegistry registry = [] {
        TemplateRegistry r;
        const auto chi_square = [](const char* title) {
            return table(title, {{"ChiSq", "Chi-Square"}, {"DF", "DF"}, {"ProbChiSq", "Pr > ChiSq"}});
        };
        // Serves two layouts, one with Criterion and the two covariate columns and one with
        // Description and Value. Lines for the layout that a table does not use are simply not
        // looked up.
        r.add("Stat.Tavro.FitStatistics",
              table("Model Fit Statistics", {{"Criterion", "Criterion"},
                                             {"WithoutCovariates", "Without Covariates", kLogLikelihoodFormat},
                                             {"WithCovariates", "With Covariates", kLogLikelihoodFormat},
                                             {"Description", "Description"},
                                             {"Value", "Value", kLogLikelihoodFormat}}));
        // DF2 takes the same header as DF but keeps two decimals, so adjusted degrees of freedom
        // of 3.274 show as 3.27.
        r.add("Stat.Tavro.GlobalTests",
              table("Testing Global Null Hypothesis: BETA=0",
                    {{"Test", "Test"}, {"ChiSq", "Chi-Square"}, {"DF", "DF"}, {"DF2", "DF", "8.2"},
                     {"ProbChiSq", "Pr > ChiSq"}}));
        // The shared frailty fit: the variance search, its marginal log
        // likelihood, the variance, the Wald tests with their adjusted
        // degrees of freedom and the clusters' frailties.
        r.add("Stat.Tavro.IterHistoryR",
              table("Iteration History of the Frailty Variance", {{"Iteration", "Iteration"}, {"Subiter", "Evaluations"},
                                                                  {"Objective", "Objective", kLogLikelihoodFormat},
                                                                  {"CovParm1", "Variance", kHistoryEstimateFormat}}));
        r.add("Stat.Tavro.FitStatisticsR",
              table("Fit Statistics", {{"Description", "Description"}, {"Value", "Value", kLogLikelihoodFormat}}));
        r.add("Stat.Tavro.GlobalTestsR",
              table("Testing Global Null Hypothesis: BETA=0",
                    {{"Test", "Test"}, {"ChiSq", "Chi-Square"}, {"DF2", "Adjusted DF", "8.2"}, {"ProbChiSq", "Pr > ChiSq"}}));
        r.add("Stat.Tavro.CovParms", table("Covariance Parameter Estimates",
                                           {{"CovParm", "Cov Parm"}, {"Estimate", "Estimate"}, {"StdErr", "Standard Error"}}));
        // ProbChiSq2 has no format of its own and needs none: its name begins with "Prob", which
        // gives it the p-value format.
        r.add("Stat.Tavro.Type3AnalysisR",
              table("Type 3 Tests", {{"Effect", "Effect"}, {"DF", "DF"}, {"WaldChiSq", "Wald Chi-Square"},
                                     {"ProbChiSq", "Pr > ChiSq"}, {"DF2", "Adjusted DF", "8.2"},
                                     {"ProbChiSq2", "Adjusted Pr > ChiSq"}}));
        r.add("Stat.Tavro.SolutionR",
              table("Solution for Random Effects", {{"Effect", "Effect"}, {"Estimate", "Estimate"}, {"StdErr", "Standard Error"},
                                                    {"zValue", "z Value"}, {"Probz", "Pr > |z|"}}));
        r.add("Stat.Tavro.GlobalScore", chi_square("Global Score Chi-Square"));
        r.add("Stat.Tavro.ResidualChiSq", chi_square("Residual Chi-Square Test"));
        // The blank header of GenericClassValue stops the fallback to a label or name. The hazard
        // ratio columns are not listed here, so the loop below creates their entries, with header
        // and format left to the fallbacks and just the empty cell for missing values set.
        TableTemplate estimates =
            table("Analysis of Maximum Likelihood Estimates",
                  {{"Parameter", "Parameter"}, {"GenericClassValue", " "}, {"DF", "DF"}, {"Label", "Label"}});
        // A hazard ratio that is not given (an interaction, an effect that
        // shares a variable with another) shows as an empty cell.
        for (const char* name : {"HazardRatio", "HRLowerCL", "HRUpperCL"}) estimates.columns[name].blankMissing = true;
        r.add("Stat.Tavro.ParameterEstimates", estimates);
        r.add("Stat.Tavro.ParmEst1", estimates);
        r.add("Stat.Tavro.ParmEst2", estimates);
        // The title is the table's Header: the statement's label and the
        // variable's name or label.
        const TableTemplate contrastTests =
            table("Contrast Test Results", {{"Contrast", "Contrast"}, {"DF", "DF"}, {"WaldChiSq", "Wald Chi-Square"},
                                            {"ProbChiSq", "Pr > ChiSq"}, {"LRDF", "LR DF"}, {"LRChiSq", "LR Chi-Square"},
                                            {"ProbLRChiSq", "Pr > LR ChiSq"}, {"ScoreDF", "Score DF"},
                                            {"ScoreChiSq", "Score Chi-Square"}, {"ProbScoreChiSq", "Pr > Score ChiSq"}});
        for (const char* name : {"ContrastTest", "ContrastCovMTest", "ContrastCovSTest", "NewContrastTest"})
            r.add(std::string("Stat.Tavro.") + name, contrastTests);
        const TableTemplate contrastEstimates =
            table("Contrast Estimation and Testing Results by Row",
                  {{"Contrast", "Contrast"}, {"Type", "Type"}, {"Row", "Row"}, {"StdErr", "Standard Error"},
                   {"LowerLimit", "Lower Limit"}, {"UpperLimit", "Upper Limit"}, {"WaldChiSq", "Wald Chi-Square"},
                   {"ProbChiSq", "Pr > ChiSq"}});
        for (const char* name : {"ContrastEstimate", "ContrastCovMEstimate", "ContrastCovSEstimate"})
            r.add(std::string("Stat.Tavro.") + name, contrastEstimates);
        r.add("Stat.Tavro.ContrastCoeff", table("", {{"Parameter", "Parameter"}}));
        // Convergence diagnostics: Geweke's z is two-sided normal, and the
        // Gelman-Rubin factors are shown to four decimals (a bound of
        // 1.00004 is not 1).
        r.add("Stat.Tavro.Geweke", table("", {{"zScore", "z"}, {"pValue", "Pr > |z|"}}));
        r.add("Stat.Tavro.Gelman", table("", {{"Estimate", "Estimate", "10.4"}, {"UpperBound", "", "10.4"}}));
        r.add("Stat.Tavro.HazardRatios",
              table("", {{"Label", "Label"}, {"Description", "Description"}, {"HazardRatio", "Point Estimate"}}));
        const TableTemplate anova = table("Type 3 Tests", {{"Effect", "Effect"}, {"DF", "DF"}, {"Label", "Label"}});
        for (const char* name : {"Type3Analysis", "Type3CovMAnalysis", "Type3CovSAnalysis", "Type3"})
            r.add(std::string("Stat.Tavro.") + name, anova);
        // A copy that differs in its title alone, so a column changed in the type 3 template
        // carries over to the joint tests.
        TableTemplate joint = anova;
        joint.title = "Joint Tests";
        for (const char* name : {"JointWald", "JointCovM", "JointCovS", "JointTest"}) r.add(std::string("Stat.Tavro.") + name, joint);
        r.add("Stat.Tavro.EffectsToEnter", table("Analysis of Effects Eligible for Entry", {{"Effect", "Effect"}}));
        r.add("Stat.Tavro.EffectsToRemove", table("Analysis of Effects Eligible for Removal", {{"Effect", "Effect"}}));
        // The empty header leaves Neg2LogLike to its label or to "-2 Log Likelihood" from the
        // common headers; the line is there for the format.
        r.add("Stat.Tavro.Type1", table("Type 1 Analysis", {{"Source", "Source"}, {"Neg2LogLike", "", kLogLikelihoodFormat}}));
        // The history shows the log likelihood as the fit statistics do and
        // the estimates to enough digits to see them settle.
        r.add("Stat.Tavro.IterHistory", table("Iteration History", {{"LogLikelihood", "Log Likelihood", kLogLikelihoodFormat},
                                                                    {"GenericXvar", "", kHistoryEstimateFormat}}));
        const TableTemplate summary =
            table("Summary of Selection", {{"Step", "Step"}, {"EffectEntered", "Effect Entered"},
                                           {"EffectRemoved", "Effect Removed"}, {"DF", "DF"}});
        for (const char* name : {"ForwardSummary", "BackwardSummary", "StepwiseSummary"})
            r.add(std::string("Stat.Tavro.") + name, summary);
        const TableTemplate tests = table("Linear Hypotheses Testing Results",
                                          {{"Status", ""}, {"Label", "Label"}, {"CovType", "Covariance"}});
        for (const char* name : {"TestStmts", "TestStmts1", "TestStmts2"}) r.add(std::string("Stat.Tavro.") + name, tests);
        const TableTemplate average = table("Average Effect", {{"Label", "Label"}, {"CovType", "Covariance"}});
        for (const char* name : {"TestAverage", "TestAverageCovM", "TestAverageCovS"})
            r.add(std::string("Stat.Tavro.") + name, average);
        // Styling appends the statement's label: a table that passes the TestLabel "A" is titled
        // "Wald Test: A".
        const TableTemplate oneTest =
            table("Wald Test", {{"Status", ""}, {"Label", "Label"}, {"CovType", "Covariance"}});
        for (const char* name : {"OneTestStmt", "OneTestStmt1", "OneTestStmt2"}) r.add(std::string("Stat.Tavro.") + name, oneTest);
        const TableTemplate coefficients = table("Coefficients of the Linear Hypotheses",
                                                 {{"Parameter", "Parameter"}, {"CovType", "Covariance"}});
        for (const char* name : {"TestCoeff", "TestCoeffCovM", "TestCoeffCovS"})
            r.add(std::string("Stat.Tavro.") + name, coefficients);
        TableTemplate events = table("Summary of the Number of Event and Censored Values",
                                           {{"Pattern", "Pattern"}, {"Freq", "Frequency"}});
        // The total row's Stratum cell holds a value that is no stratum's
        // number and shows as an empty cell.
        events.columns["Stratum"].blankMissing = true;
        r.add("Stat.Tavro.CensoredSummary", events);
        // Copied after the Stratum setting above, which the failure table needs as well; a copy
        // made earlier would lack it.
        TableTemplate failures = events;
        failures.title = "Summary of Failure Outcomes";
        // Replaces the whole entry for Compete. Its format stays empty, and as Compete is a count
        // column it prints with BEST10.
        failures.columns["Compete"] = ColumnTemplate{"Competing Event", "", Align::Right, false, false};
        r.add("Stat.Tavro.FailureSummary", failures);
        r.add("Stat.Tavro.RiskSetInfo", table("Risk Set Information", {{"GenericTime", "", "BEST10."}}));
        // The piecewise model's intervals: their bounds are times, shown
        // with their digits as the risk sets' times are (a cut at 1095.5
        // is not 1096), each column alike.
        r.add("Stat.Tavro.Interval", table("", {{"LowerTime", "", "BEST10."}, {"UpperTime", "", "BEST10."}}));
        TableTemplate info = table("Model Information", {{"Description", " "}, {"cValue", " "}, {"Label", " "}});
        info.hiddenPrefixes = {"nValue"};  // the values show as text in cValue
        r.add("Stat.Tavro.ModelInfo", info);
        // The two frequency sums are hidden but remain in the table's columns, each with a header
        // in case it is shown.
        r.add("Stat.Tavro.NObs", table("", {{"NObsRead", "Number of Observations Read"},
                                            {"NObsUsed", "Number of Observations Used"},
                                            {"SumFreqsRead", "Sum of Frequencies Read", "", true},
                                            {"SumFreqsUsed", "Sum of Frequencies Used", "", true}}));
        // Only the text of Reason is shown, under a blank header; the Status value beside it is
        // kept in the item.
        r.add("Stat.Tavro.ConvergenceStatus",
              table("Convergence Status", {{"Reason", " "}, {"Status", "Status", "", true}}));
        r.add("Stat.Tavro.SimpleStatistics", table("Simple Statistics", {{"Variable", "Variable"}}));
        // A variable of fewer design columns than the widest has no value
        // in the others: empty cells.
        TableTemplate levels = table("Class Level Information", {{"Class", "Class"}, {"designvar", "", "BEST6."},
                                                                 {"Levels", "Levels"}, {"Values", "Values"}});
        // Changes one flag of the entry that table() made for the design columns; their BEST6.
        // format stays.
        levels.columns["designvar"].blankMissing = true;
        r.add("Stat.Tavro.ClassLevelInfo", levels);
        r.add("Stat.Tavro.ClassLevelFreq", table("Class Level Frequencies", {{"Class", "Class"}}));
        r.add("Stat.Tavro.zphTest", table("Tests of Proportional Hazards", {{"Predictor", "Predictor"}}));
        r.add("Stat.Tavro.FunctionalFormSupTest",
              table("Supremum Test for Functional Form", {{"MaxAbsValue", "Maximum Absolute Value"}, {"pvalue", "Pr > MaxAbsVal"}}));
        r.add("Stat.Tavro.ProportionalHazardsSupTest", table("Supremum Test for Proportional Hazards Assumption",
                                                             {{"MaxAbsValue", "Maximum Absolute Value"}, {"pvalue", "Pr > MaxAbsVal"}}));
        // This template and those after it up to the first graph fix the title alone, so their
        // columns are headed and formatted by the fallbacks.
        r.add("Stat.Tavro.Phantom", table("Cumulative Martingale Residuals", {}));
        r.add("Stat.Tavro.zphPhantom", table("Scaled Schoenfeld Residuals", {}));
        r.add("Stat.Tavro.ProportionalHazards", table("Standardized Score Process", {}));
        r.add("Stat.Tavro.ExplainedVariation", table("Predictive Inaccuracy and Explained Variation", {}));
        r.add("Stat.Tavro.BaselinePhantom", table("Phantom Data for Baseline Survival", {}));
        r.add("Stat.Tavro.ReferenceSet", table("Reference Set of Covariates for Plotting", {}));
        r.add("Stat.Tavro.Graphics.Survival",
              step_graph("Survival Function", "Survival", "LowerSurvival", "UpperSurvival", "Survival Probability", StepRange::Probability));
        r.add("Stat.Tavro.Graphics.CumHaz",
              step_graph("Cumulative Hazard Function", "Cumhaz", "LowerCumhaz", "UpperCumhaz", "Cumulative Hazard", StepRange::Fitted));
        r.add("Stat.Tavro.Graphics.MCF",
              step_graph("Mean Cumulative Function", "MCF", "LowerMCF", "UpperMCF", "Mean Cumulative Function", StepRange::Fitted));
        using Kind = GraphTemplate::Kind;
        // Sets the kind and the y label and leaves the rest of the graph template at its defaults.
        GraphTemplate scatter;
        scatter.kind = Kind::ResidualScatter;
        scatter.yLabel = "Beta(t)";
        r.add("Stat.Tavro.Graphics.zphPlot", residual_graph("Scaled Schoenfeld Residuals", scatter));
        r.add("Stat.Tavro.Graphics.CResidual",
              residual_graph("Cumulative Martingale Residuals", path_graph(Kind::SimulatedPaths, "Xvalue", "", "RResid", "",
                                                                           "Cumulative Martingale Residual", "Var")));
        r.add("Stat.Tavro.Graphics.CResidualPanel",
              residual_graph("Cumulative Martingale Residuals", path_graph(Kind::PathPanel, "Xvalue", "", "RResid", "",
                                                                           "Cumulative Martingale Residual", "Var")));
        // The observed path has its own x column, Time0, apart from the Time of the simulated
        // ones; the martingale graphs above pass an empty name there.
        r.add("Stat.Tavro.Graphics.ScoreProcess",
              residual_graph("Standardized Score Process", path_graph(Kind::SimulatedPaths, "Time", "Time0", "Score", "Time",
                                                                      "Standardized Score Process", "")));
        r.add("Stat.Tavro.Graphics.CIF",
              step_graph("Cumulative Incidence Function", "CIF", "LowerCIF", "UpperCIF", "Cumulative Incidence", StepRange::FittedProbability));
        add_constructed_effect_templates(r);
        add_chain_templates(r);
        return r;
    }();
    return registry;
}

}  // namespace tavro::platform
