// FitStatistics, GlobalTests and the chi-square test tables (GlobalScore,
// ResidualChiSq).
#include "tables/table_definition.h"
#include "report/tables.h"

namespace tavro {

// The frailty pointer is only tested for null, never read. A frailty fit has one value per
// statistic, so its single Value column is bound to withCovariates; otherwise each criterion shows
// the fit without and with covariates side by side.
void tvgpr1a(OutputObject* manager, OutputObject** slot, FitRow* row, const void* frailty) {
    OutputObject* o = create_data_object(manager, slot, literal_text("FitStatistics"),
                                         label_text(msg::label::kFitStatisticsTitle));
    if (frailty != nullptr) {
        add_column(o, text_column("Description", 22, row->criterion));
        add_column(o, number_column("Value", &row->withCovariates));
    } else {
        add_column(o, text_column("Criterion", 8, row->criterion, label_text(msg::label::kCriterion)));
        add_column(o, number_column("WithoutCovariates", &row->withoutCovariates, label_text(msg::label::kWithoutCovariates)));
        add_column(o, number_column("WithCovariates", &row->withCovariates, label_text(msg::label::kWithCovariates)));
    }
    end_columns(o);
}

// Under a sandwich the test names are longer, such as those telling model-based from sandwich Wald
// tests, hence 19 characters instead of 16. A frailty fit can have fractional degrees of freedom,
// so its column reads dfReal rather than the integer df.
void tvgpr1b(OutputObject* manager, OutputObject** slot, FitRow* row, bool sandwich, bool frailty) {
    OutputObject* o = create_data_object(manager, slot, literal_text("GlobalTests"), label_text(msg::label::kGlobalTestsTitle));
    add_column(o, text_column("Test", sandwich ? 19 : 16, row->criterion, label_text(msg::label::kTest)));
    add_column(o, number_column("ChiSq", &row->test.chiSquare, label_text(msg::label::kGlobalChiSquare)));
    if (frailty) add_column(o, number_column("DF2", &row->test.dfReal));
    else add_column(o, integer_column("DF", &row->test.df, true, label_text(msg::label::kGlobalDf)));
    add_column(o, number_column("ProbChiSq", &row->test.pValue, label_text(msg::label::kGlobalPValue)));
    end_columns(o);
}

// Name and label come from the caller, so one layout serves several tables. The columns hold the
// address of test, which must therefore outlive the table and be filled before a row is added.
void tvgcst(OutputObject* manager, OutputObject** slot, void* name, void* label, ChiSquareTest* test) {
    OutputObject* o = create_data_object(manager, slot, name, label);
    add_column(o, number_column("ChiSq", &test->chiSquare, label_text(msg::label::kResidualChiSquare)));
    add_column(o, integer_column("DF", &test->df, true, label_text(msg::label::kResidualDf)));
    add_column(o, number_column("ProbChiSq", &test->pValue, label_text(msg::label::kResidualPValue)));
    end_columns(o);
}

}  // namespace tavro
