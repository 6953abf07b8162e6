// The Type 3 tables of a fit: the Wald tables (Type3Analysis and its
// model-based and sandwich forms, or the joint tests' tables) and the table
// of the named tests (Type3, or JointTest), printed from the records that
// inference/type3_wald computes.
#include "report/fit_report.h"

#include <algorithm>
#include <cstring>

#include "common/model_spec.h"
#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "tables/table_printing.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/output_keys.h"
#include "host/services.h"
#include "inference/type3_wald.h"
#include "prob/gamma.h"
#include "util/output_items.h"

namespace tavro {

namespace {

constexpr std::int32_t kEffectTextWidth = 256;

const char* template_path(bool joint, std::int32_t robust, std::int32_t both) {
    if (joint) return both == 0 ? "Stat.Tavro.JointWald" : (robust != 0 ? "Stat.Tavro.JointCovS" : "Stat.Tavro.JointCovM");
    return both == 0 ? "Stat.Tavro.Type3Analysis"
                     : (robust != 0 ? "Stat.Tavro.Type3CovSAnalysis" : "Stat.Tavro.Type3CovMAnalysis");
}

// Ends a table of joint tests under its own title, the second title line
// (the first stays the procedure's), which goes again after the table; the
// log note once per step.
void finish_joint_table(ProcContext* ctx, OutputObject* table) {
    OutputAttr title[] = {int_item(out::kPlacement, -1), int_item(out::kTitleLine, 2),
                          int_item(out::kFootnoteAlignment, 'l'), text_handle_item(out::kText,
                                                                                   kvtmsg(msg::label::kJointTestsNote))};
    output_call(ctx->report.outputManager, out::kTitle, title);
    finish_table(ctx, table);
    OutputAttr clear[] = {OutputAttr{}, int_item(out::kClearTitles, 2)};
    output_call(ctx->report.outputManager, out::kTitle, clear);
    if (++ctx->report.jointNoteCount == 1) xpmlog(msg::kJointTestsNote);
}

// The effect's name, blank-padded, into the effect text of the row.
void copy_effect_name(ProcContext* ctx, const ModelEffect& m) {
    char* text = ctx->report.estimateRow->effectText;
    std::memset(text, ' ', kEffectTextWidth);
    if (m.name != nullptr) std::memcpy(text, m.name, std::min<std::size_t>(std::strlen(m.name), kEffectTextWidth));
}

// The Wald columns of a row: DF and, when DF > 0, the chi-square and its
// upper-tail probability (missing otherwise).
void put_wald(EstimateRow* out, const Type3Row& row) {
    const bool tested = row.waldDf > 0;
    out->df = row.waldDf;
    out->chiSquare = tested ? row.waldChiSquare : missing_value();
    out->pValue = tested ? zpgx2(row.waldChiSquare, static_cast<std::int64_t>(row.waldDf)) : missing_value();
}

// A table of Wald tests under path, or jointPath when the tests are joint
// tests.
void print_wald(ProcContext* ctx, const Type3Analysis& a, const char* path, const char* jointPath) {
    OutputObject* table = ctx->report.modelAnovaTable;
    begin_table(ctx, table, a.joint ? jointPath : path);
    for (const Type3Row& row : a.rows) {
        put_wald(ctx->report.estimateRow, row);
        copy_effect_name(ctx, *row.effect);
        add_table_row(table);
    }
    if (a.joint) finish_joint_table(ctx, table);
    else finish_table(ctx, table);
}

void wald_type3(ProcContext* ctx, const CoxFit& fit, const double* V, std::int32_t robust, std::int32_t both) {
    if (ctx->report.modelAnovaTable == nullptr) return;
    const bool glm = ctx->design.lessThanFullRank;
    const Type3Analysis a = glm ? GlmType3(ctx, fit, V) : NonGlmType3(ctx, fit, V);
    if (!a.made) return;
    print_wald(ctx, a, template_path(false, robust, both), template_path(true, robust, both));
}

// A triple into the row's three bound doubles: chi-square, p-value, DF.
void put_triple(const TestTriple& t, double* cells) {
    cells[0] = t.chiSquare;
    cells[1] = t.pValue;
    cells[2] = t.df;
}

// The table of the named tests: "Stat.Tavro.Type3", or
// "Stat.Tavro.JointTest" (with its title line and note) when some effect is
// a joint effect.
void print_named_tests(ProcContext* ctx, const Type3Analysis& a) {
    OutputObject* table = ctx->report.modelAnovaTable;
    if (table == nullptr) return;
    begin_table(ctx, table, a.joint ? "Stat.Tavro.JointTest" : "Stat.Tavro.Type3");
    EstimateRow* out = ctx->report.estimateRow;
    for (const Type3Row& row : a.rows) {
        copy_effect_name(ctx, *row.effect);
        put_wald(out, row);
        put_triple(row.lr, out->lrTest);
        put_triple(row.score, out->scoreTest);
        add_table_row(table);
    }
    if (a.joint) finish_joint_table(ctx, table);
    else finish_table(ctx, table);
}

}  // namespace

void print_wald_type3(ProcContext* ctx, const CoxFit& fit, const double* V) { wald_type3(ctx, fit, V, 0, 0); }

void robust_type3(ProcContext* ctx, const CoxFit& fit, std::int32_t both) {
    const Type3Tests tests = ctx->model.type3Tests;
    if (is_empty(tests)) return;
    if (has_any(tests, Type3Tests::DefaultWald) && ctx->design.classVariableUsed == nullptr && ctx->design.constructedEffectUsed == nullptr)
        return;
    wald_type3(ctx, fit, fit.robustCovariance, 1, both);
}

void model_based_type3(ProcContext* ctx, const CoxFit& fit, std::int32_t both) {
    const Type3Tests tests = ctx->model.type3Tests;
    if (is_empty(tests)) return;
    const bool glm = ctx->design.lessThanFullRank;
    if (has_any(tests, Type3Tests::DefaultWald)) {
        if (ctx->design.classVariableUsed == nullptr && ctx->design.constructedEffectUsed == nullptr) return;
    } else if (both == 0) {
        print_named_tests(ctx, glm && !ctx->model.firth ? GlmType3LRT(ctx, fit) : NonGlmType3LRT(ctx, fit));
        return;
    }
    wald_type3(ctx, fit, fit.covariance, 0, both);
}

}  // namespace tavro
