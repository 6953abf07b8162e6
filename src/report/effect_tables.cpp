// The effect tests (ModelANOVA, EffectsToRemove), EffectsToEnter, Type1 and
// the model-building summary.
#include <algorithm>

#include "tables/table_definition.h"
#include "report/tables.h"

namespace tavro {

namespace {

// The entered and removed effect texts hold 32 characters.
constexpr std::int32_t kShortTextWidth = 32;

// An effect with two or more CLASS variables, or with one CLASS variable and
// a continuous one.
bool has_class_interaction(const ModelShape& model) {
    for (const EffectShape& e : model.effects) {
        // A*B has two class widths and counts, and A*x has one plus a continuous variable and
        // counts; A alone, or x*z with no CLASS variable, does not.
        const auto classes = e.classWidths.size();
        if (classes >= 2 || (classes == 1 && e.continuousCount >= 1)) return true;
    }
    return false;
}

}  // namespace

// Defines the columns of the effect test table and binds them to storage; it adds no rows. Mode 0
// makes ModelANOVA and any other mode makes EffectsToRemove. The columns keep addresses in row and
// in the context, so both must stay in place while the table is in use, and the caller fills them
// before adding each row.
void tvgpr3b(ProcContext* ctx, const ModelShape& model, std::int32_t mode, OutputObject** slot, EstimateRow* row,
             std::int32_t nameWidth, std::int32_t labelWidth, Type3Tests testKinds) {
    // With a RANDOM effect the column must also fit that effect's name: a width of 8 and a name of
    // 12 give 12.
    if (ctx->requests.frailty != nullptr) nameWidth = std::max(nameWidth, model.randomEffectNameLength);
    OutputObject* o = nullptr;
    if (mode == 0) {
        Message label = msg::label::kType3TestsTitle;
        // The title changes only under full-rank coding with a CLASS interaction in the model;
        // then effect selection decides which of the two other titles is used.
        if (!ctx->design.lessThanFullRank && has_class_interaction(model)) {
            label = ctx->model.selection != Selection::None ? msg::label::kType3Title : msg::label::kJointTestsTitle;
        }
        o = create_data_object(ctx->report.outputManager, slot, literal_text("ModelANOVA"), label_text(label), 1);
    } else {
        o = create_data_object(ctx->report.outputManager, slot, literal_text("EffectsToRemove"),
                               label_text(msg::label::kRemovalLabel), 0);
    }
    // Points both tests into the shared rowValues array, slots 0 to 2 for the likelihood ratio and
    // 3 to 5 for the score test. Other tables write to the same slots, so the values must be set
    // again before a row is added.
    row->lrTest = &ctx->report.rowValues[0];
    row->scoreTest = &ctx->report.rowValues[3];

    add_column(o, text_column("Effect", nameWidth, row->effectText));
    if (has_any(testKinds, Type3Tests::Lr)) {
        // Each test is stored as chi-square, p-value, DF but shown with the DF first, hence the
        // index order 2, 0, 1.
        add_column(o, number_column("LRDF", &row->lrTest[2]));
        add_column(o, number_column("LRChiSq", &row->lrTest[0]));
        add_column(o, number_column("ProbLRChiSq", &row->lrTest[1]));
    }
    if (has_any(testKinds, Type3Tests::Score)) {
        add_column(o, number_column("ScoreDF", &row->scoreTest[2]));
        add_column(o, number_column("ScoreChiSq", &row->scoreTest[0]));
        add_column(o, number_column("ProbScoreChiSq", &row->scoreTest[1]));
    }
    // Wald columns also appear when no test kind was asked for, so the table always has at least
    // one test. Asking for the score test alone leaves them out.
    const bool wald = is_empty(testKinds) || has_any(testKinds, Type3Tests::Wald | Type3Tests::DefaultWald);
    if (wald) {
        add_column(o, number_column("DF", &row->df));
        add_column(o, number_column("WaldChiSq", &row->chiSquare));
        add_column(o, number_column("ProbChiSq", &row->pValue));
        if (ctx->requests.frailty != nullptr) {
            // The row's estimate and stdErr fields stand in for the second DF and p-value here, so
            // the caller must put those values there.
            add_column(o, number_column("DF2", &row->estimate));
            add_column(o, number_column("ProbChiSq2", &row->stdErr));
        }
    }
    if (labelWidth > 0) add_column(o, text_column("Label", labelWidth, row->effectText));
    end_columns(o);
}

// Common layout for a table with one test per effect. The statistic argument only names the
// column; its value is read from row->chiSquare whatever the name.
void effect_test_table(OutputObject* manager, OutputObject** slot, const char* name, Message label,
                       const char* statistic, EstimateRow* row, std::int32_t nameWidth, std::int32_t labelWidth) {
    OutputObject* o = create_data_object(manager, slot, literal_text(name), label_text(label));
    add_column(o, text_column("Effect", nameWidth, row->effectText));
    add_column(o, number_column("DF", &row->df));
    add_column(o, number_column(statistic, &row->chiSquare));
    add_column(o, number_column("ProbChiSq", &row->pValue));
    // A label width of 0 leaves the column out.
    if (labelWidth > 0) add_column(o, text_column("Label", labelWidth, row->labelText));
    end_columns(o);
}

// The score chi-square for entry must be placed in row->chiSquare, as effect_test_table reads it
// from there.
void tvgpr3(OutputObject* manager, OutputObject** slot, EstimateRow* row, std::int32_t nameWidth, std::int32_t labelWidth) {
    effect_test_table(manager, slot, "EffectsToEnter", msg::label::kEntryLabel, "ScoreChiSq", row, nameWidth, labelWidth);
}

void tvgpr3c(OutputObject* manager, OutputObject** cell, EstimateRow* row, std::int32_t nameWidth) {
    OutputObject* o = create_data_object(manager, cell, literal_text("Type1"), label_text(msg::label::kType1Title));
    // The column is at least 20 wide: a name width of 8 gives 20, and 26 stays 26.
    add_column(o, text_column("Source", std::max(20, nameWidth), row->effectText));
    // Here the row's estimate field carries the -2 log likelihood, and chiSquare carries the
    // likelihood ratio statistic.
    add_column(o, number_column("Neg2LogLike", &row->estimate));
    add_column(o, number_column("DF", &row->df));
    add_column(o, number_column("LRChiSq", &row->chiSquare));
    add_column(o, number_column("ProbChiSq", &row->pValue));
    end_columns(o);
}

void tvgpr4(OutputObject* manager, OutputObject** slot, StepRow* row, Selection method, std::int32_t nameWidth,
            char* enteredText, char* removedText, std::int32_t labelWidth, char* labelText) {
    // Forward shows the entered effect and score chi-square, backward the removed effect and Wald
    // chi-square, and stepwise shows both pairs. The same two flags must guard the text and the
    // statistic columns, so that each effect has its test beside it.
    const bool entering = method == Selection::Forward || method == Selection::Stepwise;
    const bool removing = method == Selection::Backward || method == Selection::Stepwise;
    // The entered and removed texts are the 32-character short texts: longer
    // effect names are cut to them.
    const std::int32_t effectWidth = std::min(nameWidth, kShortTextWidth);
    OutputObject* o = create_data_object(manager, slot, literal_text("ModelBuildingSummary"),
                                         label_text(msg::label::kSelectionSummaryTitle));
    add_column(o, number_column("Step", &row->step, label_text(msg::label::kSelectionStep)));
    if (entering) add_column(o, text_column("EffectEntered", effectWidth, enteredText));
    if (removing) add_column(o, text_column("EffectRemoved", effectWidth, removedText));
    // The DF is bound as an integer column, unlike the number columns used for EstimateRow.
    add_column(o, integer_column("DF", &row->df, false));
    add_column(o, number_column("NumberInModel", &row->numberInModel, label_text(msg::label::kNumberIn)));
    if (entering) add_column(o, number_column("ScoreChiSq", &row->scoreChiSquare, label_text(msg::label::kScoreChiSquare)));
    if (removing) add_column(o, number_column("WaldChiSq", &row->waldChiSquare, label_text(msg::label::kWaldChiSquare)));
    // One p-value column serves both statistics, so in a stepwise summary the value must belong to
    // the test of that step.
    add_column(o, number_column("ProbChiSq", &row->pValue, label_text(msg::label::kSelectionPValue)));
    if (labelWidth > 0) add_column(o, text_column("Label", labelWidth, labelText));
    end_columns(o);
}

}  // namespace tavro
