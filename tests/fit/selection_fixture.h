// A BY group of the lung data (complete cases) ready for a selection run:
// nine effects over eleven design columns (ph_ecog and age*ph_ecog are
// CLASS effects of two columns), the hierarchy lists of the effects on
// every variable or on the CLASS variables only, the fit and selection
// tables defined, printing and DETAILS on.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "report/tables.h"
#include "fit/fit_defaults.h"
#include "fit/fit_driver.h"
#include "host/services.h"
#include "likelihood/fixed_covariates.h"
#include "likelihood/risk_file_fixture.h"
#include "support/module_fixture.h"
#include "util/host_helpers.h"

namespace tavro::testing_support {

class SelectionTest : public ModuleTest {
protected:
    static constexpr int kEffects = 9;
    static constexpr const char* kNames[kEffects] = {"age",      "sex",     "ph_ecog", "ph_karno",   "pat_karno",
                                                     "meal_cal", "wt_loss", "age*sex", "age*ph_ecog"};

    void SetUp() override {
        openOutputStep();
        ctx->host.groupPool = ctx->host.procPool;
        const testing::ReferenceTable data("lung_selection.csv", "fit");
        const std::vector<std::string> columns = {"age",      "sex",     "ecog0",   "ecog1",     "ph_karno", "pat_karno",
                                                  "meal_cal", "wt_loss", "age_sex", "age_ecog0", "age_ecog1"};
        testing::LoadRiskFile(ctx, testing::BuildRiskRows(data, columns, {}), {}, true, strata);
        testing::SetFitDefaults(ctx);
        ctx->model.gconv = 1e-12;
        for (std::size_t i = 0; i < data.size(); ++i) ctx->data.groupEventTotal += data(i, "status");
        const int first[kEffects] = {0, 1, 2, 4, 5, 6, 7, 8, 9};
        const int width[kEffects] = {1, 1, 2, 1, 1, 1, 1, 1, 2};
        for (int i = 0; i < kEffects; ++i) {
            names[i] = ParameterName{0, static_cast<std::int64_t>(std::strlen(kNames[i])), kNames[i]};
            effects[i] = ModelEffect{};
            effects[i].name = kNames[i];
            effects[i].firstColumn = first[i];
            effects[i].columnCount = width[i];
        }
        for (std::size_t j = 0; j < columns.size(); ++j)
            parameterNames[j] = ParameterName{0, static_cast<std::int64_t>(columns[j].size()), columnNames[j]};
        for (std::size_t j = 0; j < columns.size(); ++j) std::snprintf(columnNames[j], sizeof columnNames[j], "%s", columns[j].c_str());
        spec.effectCount = kEffects;
        spec.effects = effects;
        spec.columnCount = 11;
        spec.flags = kSpecFullRank;
        spec.classVarCount = 1;  // ph_ecog
        ctx->levelBlock.modelSpec = &spec;
        ctx->design.parameterNames = parameterNames;
        ctx->design.effectNames = names;
        ctx->design.effectNameWidth = 11;
        ctx->model.effectStatus = status;
        ctx->model.details = true;
        ctx->model.slEntry = ctx->model.slStay = 0.05;
        ctx->model.hierarchy = Hierarchy::Single;
        testing::DefineFitTables(ctx, &fitRow, std::vector<const char*>(std::begin(kNames), std::end(kNames)));
    }

    // Containment on every variable (age*sex holds age and sex, age*ph_ecog
    // age and ph_ecog) or on the CLASS variables (age*ph_ecog holds ph_ecog).
    void SetHierarchy(bool classOnly) {
        lists.assign(2 * kEffects, HierarchyList{0, nullptr});
        holds = classOnly ? std::vector<std::vector<std::int32_t>>{{}, {}, {}, {}, {}, {}, {}, {}, {2}}
                          : std::vector<std::vector<std::int32_t>>{{}, {}, {}, {}, {}, {}, {}, {0, 1}, {0, 2}};
        heldBy.assign(kEffects, {});
        for (int e = 0; e < kEffects; ++e)
            for (std::int32_t k : holds[e]) heldBy[k].push_back(e);
        for (int e = 0; e < kEffects; ++e) {
            lists[e] = HierarchyList{static_cast<std::int32_t>(holds[e].size()), holds[e].data()};
            lists[kEffects + e] = HierarchyList{static_cast<std::int32_t>(heldBy[e].size()), heldBy[e].data()};
        }
        ctx->model.hierarchyLists = lists.data();
    }

    // The options a MODEL statement leaves for the method, then the status
    // the data pass gives the effects and their columns.
    void Select(Selection method) {
        ctx->model.selection = method;
        ctx->model.startCount = method == Selection::Backward ? kEffects : 0;
        ctx->model.stopCount = method == Selection::Backward ? 0 : kEffects;
        ctx->model.maxStep = 2 * kEffects;
    }
    void SetStatus() {
        SetHierarchy(ctx->model.hierarchy == Hierarchy::SingleClass || ctx->model.hierarchy == Hierarchy::MultipleClass);
        const int in = std::min(kEffects, std::max(ctx->model.includeCount, ctx->model.startCount));
        for (int e = 0; e < kEffects; ++e) {
            status[e] = e < ctx->model.includeCount ? '0' : (e < in ? '1' : '2');
            std::fill_n(ctx->likelihood.paramSelect + effects[e].firstColumn, effects[e].columnCount, status[e]);
        }
        define_selection_tables(ctx);
        // The selection's own output, without the tables of each step's fit
        // (the driver's report prints those).
        report = *selection_report();
        report.stepTables = [](ProcContext*, CoxFit&, bool, FitReport) {};
        ctx->report.selection = &report;
    }

    // The tables of the output, in order, groups opened.
    std::vector<nlohmann::json> Tables() const {
        std::vector<nlohmann::json> out;
        Collect(json(), out);
        return out;
    }
    static void Collect(const nlohmann::json& node, std::vector<nlohmann::json>& out) {
        if (!node.contains("items")) return;
        for (const nlohmann::json& j : node["items"]) {
            if (j.contains("columns")) out.push_back(j);
            else Collect(j, out);
        }
    }

    std::vector<StratumRecord> strata;
    ParameterName names[kEffects]{};
    ParameterName parameterNames[11]{};
    char columnNames[11][16]{};
    ModelEffect effects[kEffects]{};
    char status[kEffects + 1]{};
    ModelSpec spec{};
    FitRow fitRow{};
    SelectionReport report{};
    std::vector<HierarchyList> lists;
    std::vector<std::vector<std::int32_t>> holds, heldBy;
};

}  // namespace tavro::testing_support
