// The BASELINE graphs: the curves grouped by the overlay mode, each group
// as a hidden table of the plot data object, and a graph of each requested
// function drawn from it.
#include "output/baseline_plots.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/proc_context.h"
#include "common/baseline_record.h"
#include "common/model_spec.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "common/strata_key.h"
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

// Row: a graph per covariate set (its strata overlaid); Stratum: per
// stratum (the sets, or DIRADJ's levels, overlaid); Individual: per curve;
// Strata: DIRADJ's strata overlaid, a graph per level.
enum class Overlay { Row, Stratum, Individual, Strata };

Overlay overlay_of(const ProcContext* ctx) {
    const PlotRequests plots = ctx->options.plotRequests;
    if (const DirectAdjustRequest* adjust = ctx->output.directAdjust) {
        if (has_any(plots, PlotRequests::OverlayIndividual)) return Overlay::Individual;
        if (has_any(plots, PlotRequests::OverlayByGroup)) return Overlay::Strata;
        if (has_any(plots, PlotRequests::OverlayByStratum) || adjust->hasGroup != 0) return Overlay::Stratum;
        return Overlay::Strata;
    }
    if (ctx->output.covariatesData == nullptr || has_any(plots, PlotRequests::OverlayByRow)) return Overlay::Row;
    if (has_any(plots, PlotRequests::OverlayByStratum)) return Overlay::Stratum;
    return Overlay::Individual;
}

// "At sex=1" for one or two STRATA variables, "At Stratum 3" for more.
std::string stratum_label(const ProcContext* ctx, const PlotCurve& c) {
    const std::int32_t n = ctx->requests.strataVariableCount;
    if (n == 0 || c.record == nullptr) return "";
    if (n > 2) return "At Stratum " + std::to_string(c.stratum);
    std::string label = "At";
    for (std::int32_t k = 0; k < n; ++k) {
        const StrataVariable& v = ctx->requests.strataVariables[k];
        label += ' ';
        label.append(v.name, static_cast<std::size_t>(v.nameLength));
        label += '=';
        const char* key = c.record->stratumText;
        if (v.codeKind == StrataCodeKind::Formatted) {
            const char* text = key + v.codeOffset;
            label += std::string(text, static_cast<std::size_t>(wzstrip(text, v.codeWidth)));
        } else if (v.type == kVariableCharacter) {
            const char* text = key + v.valueOffset;
            label += std::string(text, static_cast<std::size_t>(wzstrip(text, v.valueLength)));
        } else {
            double x;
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
    if (adjust == nullptr || adjust->hasGroup == 0 || c.level < 0) return "";
    const ClassVarRecord& v = ctx->levelBlock.modelSpec->classVars[adjust->groupClassVariable];
    const char* text = v.levels[c.level];
    return std::string(v.variable->name, static_cast<std::size_t>(v.variable->nameLength)) + "=" +
           std::string(text, static_cast<std::size_t>(wzstrip(text, v.levelNameWidth)));
}

std::string set_label(const ProcContext* ctx, const PlotCurve& c) {
    if (ctx->output.directAdjust != nullptr) return level_label(ctx, c);
    if (c.set == 0) return "Reference Setting";
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "Covariate Set %g", c.observation);
    return buffer;
}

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
    }

    // One table of the curves and its graphs; what the titles name.
    void draw(const std::vector<const PlotCurve*>& curves, Overlay overlay) {
        if (curves.empty() || data_ == nullptr) return;
        OutputObject* table = nullptr;
        OutputAttr make[] = {object_cell_item(out::kFirstItem, &table), object_item(out::kFirstItem, data_),
                             counted_text_item(out::kTemplate, "Stat.Tavro.BaselinePhantom"), flag_item(out::kHidden, true)};
        output_call(ctx_->report.outputManager, out::kMakeTable, make);
        for (const PlotCurve* c : curves) add_rows(*c);
        OutputAttr end[] = {int_item(kEndRowsFlag, 1)};
        output_call(data_, out::kEndRows, end);
        OutputAttr close[] = {object_item(out::kFirstItem, table)};
        output_call(ctx_->report.outputManager, out::kEmitTable, close);

        const PlotCurve& first = *curves.front();
        std::string subtitle;
        const char* groupIndex = nullptr;
        const char* group = nullptr;
        switch (overlay) {
        case Overlay::Row:
            subtitle = first.set == 0 ? "" : "For " + set_label(ctx_, first);
            groupIndex = ctx_->requests.strataVariableCount > 0 ? "_Stratum_" : nullptr;
            group = ctx_->output.strataColumnName;
            break;
        case Overlay::Stratum:
            subtitle = stratum_label(ctx_, first);
            groupIndex = direct_ ? "_GROUP_" : "_Vector_";
            group = ctx_->output.idColumnName;
            break;
        case Overlay::Individual: {
            const std::string stratum = stratum_label(ctx_, first), set = set_label(ctx_, first);
            subtitle = set.empty() ? stratum : "For " + set + (stratum.empty() ? "" : ", " + stratum);
            break;
        }
        case Overlay::Strata:
            subtitle = level_label(ctx_, first);
            groupIndex = ctx_->requests.strataVariableCount > 0 ? "_Stratum_" : nullptr;
            group = ctx_->output.strataColumnName;
            break;
        }
        const bool several = curves.size() > 1;
        const char* survivalTitle = direct_ ? (several ? "Direct Adjusted Survival Functions" : "Direct Adjusted Survival Function")
                                            : (several ? "Survival Functions" : "Survival Function");
        if (survival_)
            graph(table, "SurvivalPlot", survivalTitle, "Survival Plot", "Stat.Tavro.Graphics.Survival", subtitle, groupIndex, group);
        if (cumHaz_)
            graph(table, "CumHazPlot", several ? "Cumulative Hazard Functions" : "Cumulative Hazard Function",
                  "Cumulative Hazard Plot", "Stat.Tavro.Graphics.CumHaz", subtitle, groupIndex, group);
        if (mcf_)
            graph(table, "MCFPlot", several ? "Mean Cumulative Functions" : "Mean Cumulative Function", "Mean Cumulative Function Plot",
                  "Stat.Tavro.Graphics.MCF", subtitle, groupIndex, group);
        if (cif_)
            graph(table, "CIFPlot", several ? "Cumulative Incidence Functions" : "Cumulative Incidence Function",
                  "Cumulative Incidence Plot", "Stat.Tavro.Graphics.CIF", subtitle, groupIndex, group);
    }

private:
    void add_rows(const PlotCurve& c) {
        double* index = ctx_->report.rowValues;
        index[0] = c.stratum;
        index[1] = c.set;
        index[2] = c.observation;
        if (c.record != nullptr && c.record->stratumText != nullptr && strata_key_bytes(ctx_) > 0)
            std::memcpy(ctx_->report.strataText, c.record->stratumText, static_cast<std::size_t>(strata_key_bytes(ctx_)));
        if (direct_ && c.level >= 0) group_value(c.level);
        restore_set_values(c);
        for (std::size_t k = 0; k * bc::kCount < c.rows.size(); ++k) {
            std::copy_n(c.rows.data() + k * bc::kCount, bc::kCount, ctx_->output.statisticRow);
            output_call(data_, out::kAddRow);
        }
    }

    void restore_set_values(const PlotCurve& c) {
        const BaselineRecord* b = ctx_->output.baseline;
        if (!c.idText.empty() && ctx_->output.idValue != nullptr) std::memcpy(ctx_->output.idValue, c.idText.data(), c.idText.size());
        if (!c.covariates.empty() && ctx_->output.covariateValues != nullptr)
            std::copy(c.covariates.begin(), c.covariates.end(), ctx_->output.covariateValues);
        if (!c.classText.empty() && b != nullptr && b->classValues != nullptr) std::memcpy(b->classValues, c.classText.data(), c.classText.size());
    }

    // The plot data's GROUP= column takes the level's value.
    void group_value(std::int32_t level) {
        const DirectAdjustRequest* adjust = ctx_->output.directAdjust;
        auto* buffer = static_cast<char*>(adjust->groupFormatted);
        const ClassVarRecord& v = ctx_->levelBlock.modelSpec->classVars[adjust->groupClassVariable];
        if (buffer == nullptr || v.representatives == nullptr) return;
        const LevelValue& value = v.representatives[level];
        if (v.variable->type == kVariableNumeric) {
            std::memcpy(buffer, &value.number, sizeof value.number);
            return;
        }
        const auto length = static_cast<std::size_t>(v.variable->length);
        std::memset(buffer, ' ', length);
        if (value.text != nullptr) std::memcpy(buffer, value.text, std::min(length, static_cast<std::size_t>(value.length)));
    }

    void graph(OutputObject* table, const char* name, const char* title, const char* description, const char* templatePath,
               const std::string& subtitle, const char* groupIndex, const char* group) {
        std::vector<GraphVariable> variables;
        if (cl_) variables.push_back({"plotCL", "1"});
        // PLOTS TIMERANGE=: a bound of 0 is not given.
        if (ctx_->options.timeRangeMin != 0.0) variables.push_back(number_variable("XVIEWMIN", ctx_->options.timeRangeMin));
        if (ctx_->options.timeRangeMax != 0.0) variables.push_back(number_variable("XVIEWMAX", ctx_->options.timeRangeMax));
        if (!subtitle.empty()) variables.push_back({"title2", subtitle});
        if (groupIndex != nullptr) variables.push_back({"groupIndex", groupIndex});
        if (group != nullptr) variables.push_back({"group", group});
        request_graph(ctx_, table, name, title, description, templatePath, variables);
    }

    ProcContext* ctx_;
    OutputObject* data_;
    bool survival_ = false, cumHaz_ = false, mcf_ = false, cif_ = false, cl_ = false, direct_ = false;
};

}  // namespace

bool baseline_graphs_wanted(const ProcContext* ctx) { return ctx->report.baselinePlotTable != nullptr; }

void keep_set_values(const ProcContext* ctx, PlotCurve& curve) {
    const VariableDescriptor* id = ctx->output.idVariable;
    if (id != nullptr && ctx->output.idValue != nullptr)
        curve.idText.assign(ctx->output.idValue, static_cast<std::size_t>(std::max(id->formatWidth, id->length)));
    if (ctx->output.covariateValues != nullptr && ctx->levelBlock.modelSpec != nullptr)
        curve.covariates.assign(ctx->output.covariateValues, ctx->output.covariateValues + ctx->levelBlock.modelSpec->variableCount + 1);
    const BaselineRecord* b = ctx->output.baseline;
    if (b != nullptr && b->classValues != nullptr) curve.classText.assign(b->classValues, static_cast<std::size_t>(b->classValueBytes));
}

void draw_baseline_graphs(ProcContext* ctx, const std::vector<PlotCurve>& curves) {
    if (!baseline_graphs_wanted(ctx) || curves.empty()) return;
    GraphDrawer drawer(ctx);
    const Overlay overlay = overlay_of(ctx);
    switch (overlay) {
    case Overlay::Row: {
        // A graph per covariate set (one for all the reference settings).
        std::vector<const PlotCurve*> group;
        for (const PlotCurve& c : curves) {
            if (!group.empty() && group.front()->set != c.set) {
                drawer.draw(group, overlay);
                group.clear();
            }
            group.push_back(&c);
        }
        drawer.draw(group, overlay);
        break;
    }
    case Overlay::Stratum: {
        std::vector<std::int32_t> strata;
        for (const PlotCurve& c : curves)
            if (std::find(strata.begin(), strata.end(), c.stratum) == strata.end()) strata.push_back(c.stratum);
        std::sort(strata.begin(), strata.end());
        for (std::int32_t s : strata) {
            std::vector<const PlotCurve*> group;
            for (const PlotCurve& c : curves)
                if (c.stratum == s) group.push_back(&c);
            drawer.draw(group, overlay);
        }
        break;
    }
    case Overlay::Individual:
        for (const PlotCurve& c : curves) drawer.draw({&c}, overlay);
        break;
    case Overlay::Strata: {
        // A graph per level (one without GROUP=), the strata overlaid.
        std::int32_t levels = 0;
        for (const PlotCurve& c : curves) levels = std::max(levels, c.level + 1);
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

ReferenceSetRows::ReferenceSetRows(ProcContext* ctx) : ctx_(ctx) {
    OutputObject* data = ctx->report.referenceSetTable;
    if (data == nullptr) return;
    OutputAttr make[] = {object_cell_item(out::kFirstItem, &table_), object_item(out::kFirstItem, data),
                         counted_text_item(out::kTemplate, "Stat.Tavro.ReferenceSet")};
    output_call(ctx->report.outputManager, out::kMakeTable, make);
}

void ReferenceSetRows::add(const StratumRecord* stratum) {
    if (table_ == nullptr) return;
    if (stratum->stratumText != nullptr && strata_key_bytes(ctx_) > 0)
        std::memcpy(ctx_->report.strataText, stratum->stratumText, static_cast<std::size_t>(strata_key_bytes(ctx_)));
    output_call(ctx_->report.referenceSetTable, out::kAddRow);
}

void ReferenceSetRows::emit() {
    if (table_ == nullptr) return;
    OutputAttr end[] = {int_item(kEndRowsFlag, 1)};
    output_call(ctx_->report.referenceSetTable, out::kEndRows, end);
    OutputAttr close[] = {object_item(out::kFirstItem, table_)};
    output_call(ctx_->report.outputManager, out::kEmitTable, close);
    table_ = nullptr;
}

}  // namespace tavro
