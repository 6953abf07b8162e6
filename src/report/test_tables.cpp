// The TEST statement tables: TestStmts and TestAverage.
#include "tables/table_definition.h"
#include "report/tables.h"

namespace tavro {

namespace {

// The Label column exists only without options, when one table lists all statements. With options
// each statement has its own table, and its name reaches the template as the TestLabel variable
// instead.
void label_and_covariance(OutputObject* o, EstimateRow* row, std::int32_t optionsPresent, std::int32_t bothCovariances,
                          std::int32_t labelWidth) {
    if (optionsPresent == 0) add_column(o, text_column("Label", labelWidth, row->effectText, label_text(msg::label::kTestLabel)));
    // The width of 11 must match the unterminated text that fill_row_name copies into covType.
    if (bothCovariances != 0) add_column(o, text_column("CovType", 11, row->covType, label_text(msg::label::kCovariance)));
}

}  // namespace

// Columns are bound to fields of the caller's row, not to values, so the row must outlive the
// table and be refilled before each added row.
void tvgpr5(OutputObject* manager, OutputObject** slot, EstimateRow* row, std::int32_t optionsPresent,
            std::int32_t bothCovariances, std::int32_t labelWidth) {
    const Message title = optionsPresent != 0 ? msg::label::kLinearHypothesesOptionsTitle : msg::label::kLinearHypothesesTitle;
    OutputObject* o = create_data_object(manager, slot, literal_text("TestStmts"), label_text(title));
    add_column(o, text_column("Status", 1, &row->status));
    label_and_covariance(o, row, optionsPresent, bothCovariances, labelWidth);
    add_column(o, number_column("WaldChiSq", &row->chiSquare, label_text(msg::label::kTestWaldChiSquare)));
    add_column(o, number_column("DF", &row->df, label_text(msg::label::kTestDf)));
    add_column(o, number_column("ProbChiSq", &row->pValue, label_text(msg::label::kTestPValue)));
    end_columns(o);
}

// Uses the same row as TestStmts, so the two tables cannot hold their values at the same time.
void tvgpr5b(OutputObject* manager, OutputObject** slot, EstimateRow* row, std::int32_t optionsPresent,
             std::int32_t bothCovariances, std::int32_t labelWidth) {
    OutputObject* o = create_data_object(manager, slot, literal_text("TestAverage"),
                                         label_text(msg::label::kAverageEffectForTest));
    label_and_covariance(o, row, optionsPresent, bothCovariances, labelWidth);
    add_column(o, number_column("Estimate", &row->estimate));
    add_column(o, number_column("StdErr", &row->stdErr));
    // The row has no z field of its own; print_average puts the z value into chiSquare and its
    // p-value into pValue to suit these bindings.
    add_column(o, number_column("zScore", &row->chiSquare));
    add_column(o, number_column("Probz", &row->pValue));
    end_columns(o);
}

}  // namespace tavro
