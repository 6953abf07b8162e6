// Type 3 Wald tests under full-rank CLASS codings: for each effect of the
// fitted model, the test that its own design columns have zero
// coefficients.
#include "inference/type3_wald.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/model_spec.h"
#include "common/proc_context.h"
#include "driver/table_printing.h"
#include "host/message_sets.h"
#include "host/missing.h"
#include "host/output_keys.h"
#include "host/services.h"
#include "host/packed.h"
#include "prob/gamma.h"
#include "util/output_items.h"

namespace tavro {

namespace {

constexpr std::int32_t kJointTestsNote = 854;  // set 405 (log) and set 0 (title)
constexpr std::int32_t kEffectTextWidth = 256;

// Two or more CLASS variables, or one with a continuous variable: a test of
// the effect's own columns is then not a Type 3 test of the effect.
bool joint_effect(const ModelEffect& e) {
    return e.classCompCount >= 2 || (e.classCompCount == 1 && e.contCompCount >= 1);
}

bool in_fitted_model(const ProcContext* ctx, std::int32_t e) {
    return ctx->effectStatus == nullptr || ctx->effectStatus[e] < '2';
}

const char* template_path(bool joint, std::int32_t robust, std::int32_t both) {
    if (joint) return both == 0 ? "Stat.Tavro.JointWald" : (robust != 0 ? "Stat.Tavro.JointCovS" : "Stat.Tavro.JointCovM");
    return both == 0 ? "Stat.Tavro.Type3Analysis"
                     : (robust != 0 ? "Stat.Tavro.Type3CovSAnalysis" : "Stat.Tavro.Type3CovMAnalysis");
}

// The title under a table of joint tests, and the log note once per step.
void joint_title(ProcContext* ctx) {
    OutputAttr title[] = {int_item(out::kPlacement, -1), int_item(out::kFootnoteAlignment, 'l'),
                          text_handle_item(out::kText, kvtmsg(0, kJointTestsNote))};
    output_call(ctx->outputManager, out::kTitle, title);
    if (++ctx->jointNoteCount == 1) xpmlog(kProcMessageSet, kJointTestsNote);
}

}  // namespace

bool default_type3_wald(const ProcContext* ctx) {
    if ((ctx->type3Tests & kType3DefaultWald) == 0) return false;
    return ctx->classVariableUsed != nullptr || ctx->constructedEffectUsed != nullptr;
}

// Inputs: V (packed lower triangle of order p), beta, paramStatus ('1'
// estimated), effectStatus, SINGULAR=. Work: the bordered matrix
//     [ V   . ]
//     [ b'  0 ]
// of order p + 1 and its pivot characters. Sweeping the estimable pivots of
// effect e leaves -b_e' V_ee^- b_e in the corner: the Wald chi-square with
// the swept pivots as its degrees of freedom. An effect with no pivot swept
// keeps its row with DF 0 and missing statistics.
void NonGlmType3(ProcContext* ctx, const double* V, std::int32_t robust, std::int32_t both) {
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    OutputObject* table = ctx->modelAnovaTable;
    if (spec == nullptr || table == nullptr) return;
    const std::int32_t p = ctx->parameterCount;
    bool joint = false;
    for (std::int32_t e = 0; e < spec->effectCount; ++e) joint = joint || (in_fitted_model(ctx, e) && joint_effect(spec->effects[e]));
    begin_table(ctx, table, template_path(joint, robust, both));

    const std::int64_t packedV = packed_size(p);
    std::vector<double> bordered(static_cast<std::size_t>(packed_size(static_cast<std::int64_t>(p) + 1)));
    std::vector<double> work(static_cast<std::size_t>(p) + 1);
    std::vector<char> pivots(static_cast<std::size_t>(p) + 1);
    EstimateRow* row = ctx->estimateRow;
    for (std::int32_t e = 0; e < spec->effectCount; ++e) {
        if (!in_fitted_model(ctx, e)) continue;
        const ModelEffect& m = spec->effects[e];
        std::copy(V, V + packedV, bordered.begin());
        std::copy(ctx->beta, ctx->beta + p, bordered.begin() + packedV);
        bordered[static_cast<std::size_t>(packedV + p)] = 0.0;
        std::fill(pivots.begin(), pivots.end(), '0');
        std::int32_t d = 0;
        const std::int32_t end = std::min(m.firstColumn + m.columnCount, p);
        for (std::int32_t i = std::max(m.firstColumn, 0); i < end; ++i) {
            if (ctx->paramStatus[i] != '1') continue;
            zsweep(bordered.data(), i, p + 1, pivots.data(), work.data(), V[packed_index(i, i)] * ctx->singular);
            if (pivots[static_cast<std::size_t>(i)] == '1') ++d;
        }
        row->df = d;
        row->chiSquare = d > 0 ? -bordered[static_cast<std::size_t>(packedV + p)] : missing_value();
        row->pValue = d > 0 ? zpgx2(row->chiSquare, d) : missing_value();
        std::memset(row->effectText, ' ', kEffectTextWidth);
        if (m.name != nullptr)
            std::memcpy(row->effectText, m.name, std::min<std::size_t>(std::strlen(m.name), kEffectTextWidth));
        add_table_row(table);
    }
    finish_table(ctx, table);
    if (joint) joint_title(ctx);
}

}  // namespace tavro
