// The BASELINE graphs: the curves grouped by the overlay mode, each group
// as a hidden table of the plot data object, and a graph of each requested
// function drawn from it.
#include "output/baseline_plots.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/proc_context.h"
#include "common/baseline_record.h"
#include "common/model_spec.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "common/strata_key.h"
#include "host/missing.h"
#include "host/output_keys.h"
#include "host/services.h"
#include "output/baseline_curves.h"
#include "tables/graph_request.h"
#include "util/output_items.h"
#include "util/strings.h"

namespace tavro {

namespace {

namespace bc = baseline_cell;

constexpr std::int32_t kEndRowsFlag = 300;
// Sets whose group values differ by less than this share a graph.
constexpr double kGroupTolerance = 0.1;
// An ordinary number is used because a NaN would fail both the equality test and the tolerance
// test. This one equals itself, sorts before other group values and lies far outside the tolerance
// of them.
constexpr double kMissingGroup = -DBL_MAX;

// Row: a graph per covariate set (its strata overlaid); Stratum: per
// stratum (the sets, or DIRADJ's levels, overlaid); Group: per stratum and
// group value (the sets of the value overlaid); Individual: per curve;
// Strata: DIRADJ's strata overlaid, a graph per level.
enum class Overlay { Row, Stratum, Group, Individual, Strata };

// The tests run in order of precedence, so when several overlay flags are set the first one tested
// decides. Direct adjustment has its own order and never yields Row or Group.
Overlay overlay_of(const ProcContext* ctx) {
    const PlotRequests plots = ctx->options.plotRequests;
    if (const DirectAdjustRequest* adjust = ctx->output.directAdjust) {
        if (has_any(plots, PlotRequests::OverlayIndividual)) return Overlay::Individual;
        if (has_any(plots, PlotRequests::OverlayByGroup)) return Overlay::Strata;
        // A GROUP= variable makes Stratum the default, so the levels share a graph; without one
        // there is a single curve per stratum and the strata are overlaid.
        if (has_any(plots, PlotRequests::OverlayByStratum) || adjust->hasGroup != 0) return Overlay::Stratum;
        return Overlay::Strata;
    }
    // Without a COVARIATES= data set the strata are overlaid whatever the other flags say.
    if (ctx->output.covariatesData == nullptr || has_any(plots, PlotRequests::OverlayByRow)) return Overlay::Row;
    if (has_any(plots, PlotRequests::OverlayByStratum)) return Overlay::Stratum;
    // Grouping needs a group value; without one the request falls through to a graph per curve.
    if (has_any(plots, PlotRequests::OverlayByGroup) && ctx->output.groupValue != nullptr) return Overlay::Group;
    return Overlay::Individual;
}

std::string number_text(double v) {
    char buffer[32];
    // Twelve significant digits hide the rounding noise of a double: 60 prints as "60" and 0.1 as
    // "0.1".
    std::snprintf(buffer, sizeof buffer, "%.12g", v);
    return buffer;
}

// The name is taken by its length and not as a terminated string.
std::string name_of(const VariableDescriptor* v) { return std::string(v->name, static_cast<std::size_t>(v->nameLength)); }

// "age=60 sex=1 celltype=large": each continuous model variable, the
// offset, then each CLASS variable that the sets give, a label of at most
// kSetLabelWidth characters (a longer one ends in "...").
std::string values_label(const ProcContext* ctx, const PlotCurve& c) {
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    std::string label;
    auto add = [&](const std::string& name, const std::string& value) { label += (label.empty() ? "" : " ") + name + "=" + value; };
    const auto n = static_cast<std::size_t>(spec->variableCount);
    // The second bound covers a curve whose covariates were not kept; its label then simply omits
    // them.
    for (std::size_t j = 0; j < n && j < c.covariates.size(); ++j)
        if (const VariableDescriptor* v = spec->variables[j].variable) add(name_of(v), number_text(c.covariates[j]));
    // The offset's value follows the model variables, at index n of the kept covariates.
    const ClassVarRecord* offset = ctx->levelBlock.offsetVariable;
    if (ctx->model.offsetPresent && offset != nullptr && offset->variable != nullptr && n < c.covariates.size())
        add(name_of(offset->variable), number_text(c.covariates[n]));
    // classText is a row of fixed-width fields, one per CLASS variable in model order, and place
    // is the start of the current one.
    std::size_t place = 0;
    for (std::int32_t i = 0; i < spec->classVarCount; ++i) {
        const ClassVarRecord& v = spec->classVars[i];
        const auto width = static_cast<std::size_t>(v.levelNameWidth);
        // A null classVariableUsed means that no variable is excluded.
        const bool given = ctx->design.classVariableUsed == nullptr || ctx->design.classVariableUsed[i] != 0;
        if (given && v.variable != nullptr && place + width <= c.classText.size()) {
            const std::string text = c.classText.substr(place, width);
            // Blanks are trimmed on both sides; a field of blanks only is shown as ".", as a
            // missing value.
            const auto first = text.find_first_not_of(' '), last = text.find_last_not_of(' ');
            add(name_of(v.variable), first == std::string::npos ? std::string(".") : text.substr(first, last - first + 1));
        }
        // The place moves on for a skipped variable as well; otherwise the later variables would
        // read the wrong fields. With widths 8 and 5 the second field starts at 8 whether or not
        // the first was shown.
        place += width;
    }
    const auto room = static_cast<std::size_t>(kSetLabelWidth);
    // The three dots count towards the width, so a cut label is exactly kSetLabelWidth characters
    // long.
    if (label.size() > room) label = label.substr(0, room - 3) + "...";
    return label;
}

// "At sex=1" for one or two STRATA variables, "At Stratum 3" for more.
std::string stratum_label(const ProcContext* ctx, const PlotCurve& c) {
    // An empty result tells for_label to leave the stratum out of the title.
    const std::int32_t n = ctx->requests.strataVariableCount;
    if (n == 0 || c.record == nullptr) return "";
    if (n > 2) return "At Stratum " + std::to_string(c.stratum);
    std::string label = "At";
    for (std::int32_t k = 0; k < n; ++k) {
        const StrataVariable& v = ctx->requests.strataVariables[k];
        label += ' ';
        label.append(v.name, static_cast<std::size_t>(v.nameLength));
        label += '=';
        // The key holds a variable's parts at the offsets in its StrataVariable: the formatted
        // text at codeOffset and the raw value at valueOffset.
        const char* key = c.record->stratumText;
        if (v.codeKind == StrataCodeKind::Formatted) {
            const char* text = key + v.codeOffset;
            // wzstrip supplies the length to keep of the fixed-width text, which need not be
            // terminated.
            label += std::string(text, static_cast<std::size_t>(wzstrip(text, v.codeWidth)));
        } else if (v.type == kVariableCharacter) {
            const char* text = key + v.valueOffset;
            label += std::string(text, static_cast<std::size_t>(wzstrip(text, v.valueLength)));
        } else {
            double x;
            // The number is copied out by bytes, since its place in the key need not be aligned
            // for a double.
            std::memcpy(&x, key + v.valueOffset, 8);
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%g", x);
            label += buffer;
        }
    }
    return label;
}

// "celltype=adeno" for DIRADJ's GROUP= level.
std::string level_label(const ProcContext* ctx, const PlotCurve& c) {
    const DirectAdjustRequest* adjust = ctx->output.directAdjust;
    // A negative level marks a curve without a GROUP= level. It must be caught here, before it is
    // used as an index into the levels.
    if (adjust == nullptr || adjust->hasGroup == 0 || c.level < 0) return "";
    const ClassVarRecord& v = ctx->levelBlock.modelSpec->classVars[adjust->groupClassVariable];
    const char* text = v.levels[c.level];
    return std::string(v.variable->name, static_cast<std::size_t>(v.variable->nameLength)) + "=" +
           std::string(text, static_cast<std::size_t>(wzstrip(text, v.levelNameWidth)));
}

std::string set_label(const ProcContext* ctx, const PlotCurve& c) {
    // Under direct adjustment a curve is told apart by its level, so the set number and the kept
    // label are not consulted.
    if (ctx->output.directAdjust != nullptr) return level_label(ctx, c);
    if (c.set == 0) return "Reference Setting";
    return c.label;
}

// "Group=2" (the name of the GROUP= variable, "Group" for _GROUP_) for a
// group value; a missing one shows as ".".
std::string group_label(const ProcContext* ctx, double g) {
    const VariableDescriptor* v = ctx->output.groupVariable;
    std::string name = v != nullptr ? name_of(v) : "Group";
    // The automatic variable's name would read badly in a title, so it is replaced by "Group".
    if (wzstcmn(name.data(), static_cast<std::int32_t>(name.size()), "_GROUP_", 7) == 0) name = "Group";
    return name + "=" + (g == kMissingGroup ? std::string(".") : number_text(g));
}

// "For X" joined with the stratum's label when there is one.
std::string for_label(const std::string& what, const std::string& stratum) {
    // With nothing to name, the stratum's label stands alone: "At sex=1" rather than "For , At
    // sex=1".
    if (what.empty()) return stratum;
    return "For " + what + (stratum.empty() ? "" : ", " + stratum);
}

// Draws one group of curves per call of draw: the rows go into one hidden table, and every
// requested function is then graphed from that table. The options are read once, in the
// constructor, so they hold for all the groups. The rows pass through the buffers of the
// procedure's context, which are overwritten on the way.
class GraphDrawer {
public:
    explicit GraphDrawer(ProcContext* ctx) : ctx_(ctx), data_(ctx->report.baselinePlotTable) {
        const PlotRequests plots = ctx->options.plotRequests;
        survival_ = has_any(plots, PlotRequests::Survival);
        cumHaz_ = has_any(plots, PlotRequests::CumHaz);
        mcf_ = has_any(plots, PlotRequests::Mcf);
        cif_ = has_any(plots, PlotRequests::Cif);
        cl_ = has_any(plots, PlotRequests::Cl);
        direct_ = ctx->output.directAdjust != nullptr;
        const BayesRecord* bayes = ctx->requests.bayes;
        // Either kind of Bayesian baseline gives a curve that is continuous between its points.
        joined_ = bayes != nullptr && (bayes->piecesAsked != 0 || bayes->splineBaseline != 0);
    }

    // One table of the curves and its graphs; what the titles name (the
    // group value under Overlay::Group).
    void draw(const std::vector<const PlotCurve*>& curves, Overlay overlay, double groupValue = 0) {
        // An empty group makes no table, so callers may pass one; curves.front() below depends on
        // this test.
        if (curves.empty() || data_ == nullptr) return;
        OutputObject* table = nullptr;
        // The order matters: the table is made first, then it takes the rows, the rows are ended
        // and the table is emitted. The graphs come last because they draw on the table.
        OutputAttr make[] = {object_cell_item(out::kFirstItem, &table), object_item(out::kFirstItem, data_),
                             counted_text_item(out::kTemplate, "Stat.Tavro.BaselinePhantom"), flag_item(out::kHidden, true)};
        output_call(ctx_->report.outputManager, out::kMakeTable, make);
        // The curves of the group follow one another in the same table; the index columns keep
        // them apart when they are drawn.
        for (const PlotCurve* c : curves) add_rows(*c);
        OutputAttr end[] = {int_item(kEndRowsFlag, 1)};
        output_call(data_, out::kEndRows, end);
        OutputAttr close[] = {object_item(out::kFirstItem, table)};
        output_call(ctx_->report.outputManager, out::kEmitTable, close);

        // The first curve can speak for the group in the titles, as the callers group by the very
        // set, stratum or level that the title names.
        const PlotCurve& first = *curves.front();
        Legend legend;
        std::string subtitle;
        switch (overlay) {
        case Overlay::Row:
            subtitle = first.set == 0 ? "" : "For " + set_label(ctx_, first);
            // Without STRATA variables there is no stratum column to split by, so the legend stays
            // empty.
            if (ctx_->requests.strataVariableCount > 0) legend = {"_Stratum_", ctx_->output.strataColumnName, ctx_->output.strataColumnName};
            break;
        case Overlay::Stratum:
            subtitle = stratum_label(ctx_, first);
            // The levels of direct adjustment are split by _GROUP_ and take the column's own
            // header; covariate sets are split by _Vector_ and use the id column's label.
            legend = {direct_ ? "_GROUP_" : "_Vector_", ctx_->output.idColumnName, direct_ ? nullptr : ctx_->output.idColumnLabel};
            break;
        case Overlay::Group:
            subtitle = for_label(group_label(ctx_, groupValue), stratum_label(ctx_, first));
            legend = {"_Vector_", ctx_->output.idColumnName, ctx_->output.idColumnLabel};
            break;
        case Overlay::Individual:
            subtitle = for_label(set_label(ctx_, first), stratum_label(ctx_, first));
            break;
        case Overlay::Strata:
            subtitle = level_label(ctx_, first);
            if (ctx_->requests.strataVariableCount > 0) legend = {"_Stratum_", ctx_->output.strataColumnName, nullptr};
            break;
        }
        // The number of curves, not the overlay mode, decides between singular and plural titles.
        const bool several = curves.size() > 1;
        const char* survivalTitle = direct_ ? (several ? "Direct Adjusted Survival Functions" : "Direct Adjusted Survival Function")
                                            : (several ? "Survival Functions" : "Survival Function");
        if (survival_)
            graph(table, "SurvivalPlot", survivalTitle, "Survival Plot", "Stat.Tavro.Graphics.Survival", subtitle, legend);
        if (cumHaz_)
            graph(table, "CumHazPlot", several ? "Cumulative Hazard Functions" : "Cumulative Hazard Function",
                  "Cumulative Hazard Plot", "Stat.Tavro.Graphics.CumHaz", subtitle, legend);
        if (mcf_)
            graph(table, "MCFPlot", several ? "Mean Cumulative Functions" : "Mean Cumulative Function", "Mean Cumulative Function Plot",
                  "Stat.Tavro.Graphics.MCF", subtitle, legend);
        if (cif_)
            graph(table, "CIFPlot", several ? "Cumulative Incidence Functions" : "Cumulative Incidence Function",
                  "Cumulative Incidence Plot", "Stat.Tavro.Graphics.CIF", subtitle, legend);
    }

private:
    // The columns that split the curves and name them in the legend: the
    // index column, the column whose values the legend shows and the name
    // it shows them under (null: the column's header).
    struct Legend {
        const char* index = nullptr;
        const char* column = nullptr;
        const char* name = nullptr;
    };

    void add_rows(const PlotCurve& c) {
        // These three cells identify the curve and stay the same for its rows, so they are set
        // once before the loop.
        double* index = ctx_->report.rowValues;
        index[0] = c.stratum;
        index[1] = c.set;
        index[2] = c.observation;
        // Without STRATA variables the key has no bytes and the buffer is left as it is.
        if (c.record != nullptr && c.record->stratumText != nullptr && strata_key_bytes(ctx_) > 0)
            std::memcpy(ctx_->report.strataText, c.record->stratumText, static_cast<std::size_t>(strata_key_bytes(ctx_)));
        if (direct_ && c.level >= 0) group_value(c.level);
        // The set's values must be back in the shared buffers before the first row is added;
        // otherwise the rows would carry those of whichever set was there last.
        restore_set_values(c);
        // rows holds kCount cells per row, so the bound is tested in cells: 66 cells give k = 0, 1
        // and 2.
        for (std::size_t k = 0; k * bc::kCount < c.rows.size(); ++k) {
            std::copy_n(c.rows.data() + k * bc::kCount, bc::kCount, ctx_->output.statisticRow);
            // The call passes no values: a row is made from what the shared buffers hold at that
            // moment, so each row must be copied in before its own call.
            output_call(data_, out::kAddRow);
        }
    }

    void restore_set_values(const PlotCurve& c) {
        const BaselineRecord* b = ctx_->output.baseline;
        // This is the reverse of keep_set_values. The sizes are those of the kept copies, which
        // were taken from the same buffers, and an empty copy leaves its buffer alone.
        if (!c.idText.empty() && ctx_->output.idValue != nullptr) std::memcpy(ctx_->output.idValue, c.idText.data(), c.idText.size());
        if (!c.covariates.empty() && ctx_->output.covariateValues != nullptr)
            std::copy(c.covariates.begin(), c.covariates.end(), ctx_->output.covariateValues);
        if (!c.classText.empty() && b != nullptr && b->classValues != nullptr) std::memcpy(b->classValues, c.classText.data(), c.classText.size());
        if (ctx_->output.groupValue != nullptr) *ctx_->output.groupValue = c.group;
        if (char* label = ctx_->output.setLabel) {
            // The label buffer has a fixed width and no terminator, so blanks fill it first and
            // wipe the rest of a longer earlier label.
            std::memset(label, ' ', kSetLabelWidth);
            std::memcpy(label, c.label.data(), std::min(c.label.size(), static_cast<std::size_t>(kSetLabelWidth)));
        }
    }

    // The plot data's GROUP= column takes the level's value.
    void group_value(std::int32_t level) {
        const DirectAdjustRequest* adjust = ctx_->output.directAdjust;
        auto* buffer = static_cast<char*>(adjust->groupFormatted);
        const ClassVarRecord& v = ctx_->levelBlock.modelSpec->classVars[adjust->groupClassVariable];
        // Without a buffer or the levels' raw values there is nothing to set, and the column keeps
        // what it had.
        if (buffer == nullptr || v.representatives == nullptr) return;
        const LevelValue& value = v.representatives[level];
        // A numeric level is stored as the bytes of its double, a character one as text padded
        // with blanks to the variable's length.
        if (v.variable->type == kVariableNumeric) {
            std::memcpy(buffer, &value.number, sizeof value.number);
            return;
        }
        const auto length = static_cast<std::size_t>(v.variable->length);
        std::memset(buffer, ' ', length);
        // The copy stops at the shorter of the two lengths, so a long value cannot run past the
        // buffer; a level without text stays blank.
        if (value.text != nullptr) std::memcpy(buffer, value.text, std::min(length, static_cast<std::size_t>(value.length)));
    }

    void graph(OutputObject* table, const char* name, const char* title, const char* description, const char* templatePath,
               const std::string& subtitle, const Legend& legend) {
        // The template receives only the variables that apply; one that is left out is not passed
        // as an empty value.
        std::vector<GraphVariable> variables;
        if (cl_) variables.push_back({"plotCL", "1"});
        // A piecewise-exponential or spline baseline gives continuous curves:
        // the points are joined by straight lines, not steps.
        if (joined_) variables.push_back({"joined", "1"});
        // PLOTS TIMERANGE=: a bound of 0 is not given.
        if (ctx_->options.timeRangeMin != 0.0) variables.push_back(number_variable("XVIEWMIN", ctx_->options.timeRangeMin));
        if (ctx_->options.timeRangeMax != 0.0) variables.push_back(number_variable("XVIEWMAX", ctx_->options.timeRangeMax));
        // An individual curve without strata or a label can still have a title, but the reference
        // setting under Overlay::Row has none.
        if (!subtitle.empty()) variables.push_back({"title2", subtitle});
        if (legend.index != nullptr) variables.push_back({"groupIndex", legend.index});
        if (legend.column != nullptr) variables.push_back({"group", legend.column});
        // A legend column without a name leaves the naming to the column's header.
        if (legend.column != nullptr && legend.name != nullptr) variables.push_back({"groupName", legend.name});
        request_graph(ctx_, table, name, title, description, templatePath, variables);
    }

    ProcContext* ctx_;
    OutputObject* data_;
    bool survival_ = false, cumHaz_ = false, mcf_ = false, cif_ = false, cl_ = false, direct_ = false, joined_ = false;
};

// The strata of the curves, ascending.
std::vector<std::int32_t> strata_of(const std::vector<PlotCurve>& curves) {
    // The strata are collected from the curves themselves, so a stratum without a curve gets no
    // graph, and the curves may come in any order.
    std::vector<std::int32_t> strata;
    for (const PlotCurve& c : curves)
        if (std::find(strata.begin(), strata.end(), c.stratum) == strata.end()) strata.push_back(c.stratum);
    std::sort(strata.begin(), strata.end());
    return strata;
}

}  // namespace

bool baseline_graphs_wanted(const ProcContext* ctx) { return ctx->report.baselinePlotTable != nullptr; }

// Copies the set's values out of the shared buffers, which the next set overwrites, so it must run
// while the set is still the current one. add_rows later puts them back. The label is formed last
// because it is built from the copies made here.
void keep_set_values(const ProcContext* ctx, PlotCurve& curve) {
    const VariableDescriptor* id = ctx->output.idVariable;
    // The wider of format width and length is taken, so neither the formatted text nor the raw
    // value is cut.
    if (id != nullptr && ctx->output.idValue != nullptr)
        curve.idText.assign(ctx->output.idValue, static_cast<std::size_t>(std::max(id->formatWidth, id->length)));
    // One value more than the model variables is kept: the last is the offset's, which
    // values_label reads at index variableCount.
    if (ctx->output.covariateValues != nullptr && ctx->levelBlock.modelSpec != nullptr)
        curve.covariates.assign(ctx->output.covariateValues, ctx->output.covariateValues + ctx->levelBlock.modelSpec->variableCount + 1);
    const BaselineRecord* b = ctx->output.baseline;
    if (b != nullptr && b->classValues != nullptr) curve.classText.assign(b->classValues, static_cast<std::size_t>(b->classValueBytes));
    if (ctx->output.groupValue != nullptr) curve.group = *ctx->output.groupValue;
    // An id variable's text comes first, then the observation number, for example "Covariate Set
    // 3", and otherwise the list of the covariate values. A blank id gives an empty label.
    if (id != nullptr) {
        const auto first = curve.idText.find_first_not_of(' '), last = curve.idText.find_last_not_of(' ');
        curve.label = first == std::string::npos ? std::string() : curve.idText.substr(first, last - first + 1);
    } else if (ctx->output.baselineIdKind == BaselineIdKind::ObservationNumber && ctx->output.setLabel == nullptr) {
        curve.label = "Covariate Set " + number_text(curve.observation);  // ROWID=_OBS_
    } else {
        curve.label = values_label(ctx, curve);
    }
}

// Replaces a missing value in the shared cell itself, not just in the result. A later
// keep_set_values therefore stores the same number, and the curve matches the group value returned
// here. Without a group variable the result is 0.
double current_group_value(const ProcContext* ctx) {
    double* g = ctx->output.groupValue;
    if (g == nullptr) return 0;
    if (is_missing(*g)) *g = kMissingGroup;
    return *g;
}

// Splits the curves into groups by the overlay mode and draws one after the other. The groups hold
// pointers into curves, so the vector must stay unchanged until the drawing is done.
void draw_baseline_graphs(ProcContext* ctx, const std::vector<PlotCurve>& curves, const std::vector<double>& groupValues) {
    if (!baseline_graphs_wanted(ctx) || curves.empty()) return;
    GraphDrawer drawer(ctx);
    const Overlay overlay = overlay_of(ctx);
    switch (overlay) {
    case Overlay::Row: {
        // A graph per covariate set (one for all the reference settings).
        std::vector<const PlotCurve*> group;
        for (const PlotCurve& c : curves) {
            // A change of set number closes the group, so the curves of a set must be adjacent.
            // Sets 1 1 2 2 give two graphs; 1 2 1 2 would give four.
            if (!group.empty() && group.front()->set != c.set) {
                drawer.draw(group, overlay);
                group.clear();
            }
            group.push_back(&c);
        }
        // The loop closes a group only when another set begins, so the last one is drawn here. It
        // has at least one curve because empty input returned above.
        drawer.draw(group, overlay);
        break;
    }
    case Overlay::Stratum: {
        // Within a stratum the curves keep their order in the input, so the first of them names
        // the title.
        for (std::int32_t s : strata_of(curves)) {
            std::vector<const PlotCurve*> group;
            for (const PlotCurve& c : curves)
                if (c.stratum == s) group.push_back(&c);
            drawer.draw(group, overlay);
        }
        break;
    }
    case Overlay::Group: {
        // Per stratum, a graph per distinct group value: the sets whose
        // value lies within the tolerance of it (so two close values give
        // two graphs of the same sets).
        std::vector<double> values = groupValues;
        std::sort(values.begin(), values.end());
        // unique drops only equal neighbours, hence the sort. Values that are merely close both
        // remain: 1, 1.05 and 2 give a graph for 1 and one for 1.05, each with the sets of both,
        // and a third for 2.
        values.erase(std::unique(values.begin(), values.end()), values.end());
        for (std::int32_t s : strata_of(curves)) {
            for (double g : values) {
                std::vector<const PlotCurve*> group;
                for (const PlotCurve& c : curves)
                    if (c.stratum == s && std::fabs(c.group - g) < kGroupTolerance) group.push_back(&c);
                // A value that does not occur in this stratum gives an empty group, for which draw
                // does nothing.
                drawer.draw(group, overlay, g);
            }
        }
        break;
    }
    case Overlay::Individual:
        for (const PlotCurve& c : curves) drawer.draw({&c}, overlay);
        break;
    case Overlay::Strata: {
        // A graph per level (one without GROUP=), the strata overlaid.
        std::int32_t levels = 0;
        // Levels count from 0 and a curve without one has -1, so the result is the number of
        // levels, or 0 when no curve has any.
        for (const PlotCurve& c : curves) levels = std::max(levels, c.level + 1);
        // With three levels g runs over 0, 1 and 2. With none it takes the single value -1, which
        // matches the curves without a level and gives one graph.
        for (std::int32_t g = levels > 0 ? 0 : -1; g < std::max(levels, 0); ++g) {
            std::vector<const PlotCurve*> group;
            for (const PlotCurve& c : curves)
                if (c.level == g) group.push_back(&c);
            drawer.draw(group, overlay);
        }
        break;
    }
    }
}

// Makes the table of the reference set at once; add then gives it a row per stratum and emit
// closes it. Without a data object table_ stays null, and the other two methods do nothing, so
// callers need no test of their own.
ReferenceSetRows::ReferenceSetRows(ProcContext* ctx) : ctx_(ctx) {
    OutputObject* data = ctx->report.referenceSetTable;
    if (data == nullptr) return;
    OutputAttr make[] = {object_cell_item(out::kFirstItem, &table_), object_item(out::kFirstItem, data),
                         counted_text_item(out::kTemplate, "Stat.Tavro.ReferenceSet")};
    output_call(ctx->report.outputManager, out::kMakeTable, make);
}

void ReferenceSetRows::add(const StratumRecord* stratum) {
    if (table_ == nullptr) return;
    // The stratum's key goes into the shared buffer before the row is added, since the call below
    // passes no values.
    if (stratum->stratumText != nullptr && strata_key_bytes(ctx_) > 0)
        std::memcpy(ctx_->report.strataText, stratum->stratumText, static_cast<std::size_t>(strata_key_bytes(ctx_)));
    output_call(ctx_->report.referenceSetTable, out::kAddRow);
}

// The rows are ended before the table is handed over, in the same order as for the plot tables.
void ReferenceSetRows::emit() {
    if (table_ == nullptr) return;
    OutputAttr end[] = {int_item(kEndRowsFlag, 1)};
    output_call(ctx_->report.referenceSetTable, out::kEndRows, end);
    OutputAttr close[] = {object_item(out::kFirstItem, table_)};
    output_call(ctx_->report.outputManager, out::kEmitTable, close);
    // With the pointer cleared a second emit or a late add has no effect.
    table_ = nullptr;
}

}  // namespace tavro
