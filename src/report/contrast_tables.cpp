// The ContrastCoeff, ContrastTest and ContrastEstimate tables of one pass,
// built from its computed rows.
#include "report/inference_tables.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/model_spec.h"
#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "common/requests.h"
#include "tables/table_definition.h"
#include "tables/table_printing.h"
#include "host/message_sets.h"
#include "host/messages.h"
#include "host/services.h"
#include "inference/contrasts.h"
#include "inference/table_cells.h"

namespace tavro {

namespace {

// Either of these bits brings in the Wald columns.
constexpr std::int32_t kTestWaldBits = kContrastWaldTest | kContrastNoTestOption;
constexpr std::int32_t kTypeWidth = 4;

// Prints the coefficients transposed: one table row per model parameter and one column per row of
// the contrast.
void print_coefficients(ProcContext* ctx, const ContrastCoefficients& c) {
    const std::int32_t p = ctx->design.parameterCount;
    // Starts at 1 so that the text column has a width even without parameters or with empty names.
    std::size_t width = 1;
    for (std::int32_t j = 0; j < p; ++j) width = std::max(width, parameter_name_of(ctx, j).size());
    std::vector<char> parameter(width, ' ');
    // Sized before the columns are bound and not resized afterwards, because each column keeps the
    // address of its element.
    std::vector<double> values(static_cast<std::size_t>(std::max(c.rows, 1)), 0.0);
    OutputObject* data = nullptr;
    create_data_object(ctx->report.outputManager, &data, literal_text("ContrastCoeff"),
                       kvtmsgs(msg::kContrastCoefficientsLabel, {MsgArg(c.label.c_str())}));
    add_column(data, text_column("Parameter", static_cast<std::int32_t>(width), parameter.data()));
    for (std::int32_t i = 0; i < c.rows; ++i) {
        ColumnSpec col = number_column("", &values[static_cast<std::size_t>(i)]);
        col.name = kvttxts("Row%i", -1, {MsgArg(i + 1)});
        col.label = kvtmsgs(msg::kContrastRowLabel, {MsgArg(i + 1)});
        col.generic = literal_text("GenericRow");
        add_column(data, col);
    }
    end_columns(data);
    // A named local, so the text that the template variable points to lives until the table is
    // finished.
    const std::string header = "Coefficients of Contrast " + c.label;
    begin_table(ctx, data, "Stat.Tavro.ContrastCoeff",
                {TemplateVariable{.name = "ContrastLabel", .text = c.label.c_str(), .length = static_cast<std::int64_t>(c.label.size())},
                 TemplateVariable{.name = "Header", .text = header.c_str(), .length = static_cast<std::int64_t>(header.size())}});
    for (std::int32_t j = 0; j < p; ++j) {
        fill_text(parameter, parameter_name_of(ctx, j));
        // L is stored row by row with p values each: for p = 3, the second contrast row (i = 1)
        // and third parameter (j = 2) read L[1 * 3 + 2] = L[5].
        for (std::int32_t i = 0; i < c.rows; ++i) values[static_cast<std::size_t>(i)] = c.L[static_cast<std::size_t>(i * p + j)];
        add_table_row(data);
    }
    finish_table(ctx, data);
}

// newTests decides first, whatever the other flags say. robust matters only when both is set; it
// then picks the CovS template over the CovM one.
const char* test_template(const ContrastPass& pass) {
    if (pass.newTests) return "Stat.Tavro.NewContrastTest";
    if (!pass.both) return "Stat.Tavro.ContrastTest";
    return pass.robust ? "Stat.Tavro.ContrastCovSTest" : "Stat.Tavro.ContrastCovMTest";
}

// The same choice as for the tests, but newTests plays no part.
const char* estimate_template(const ContrastPass& pass) {
    if (!pass.both) return "Stat.Tavro.ContrastEstimate";
    return pass.robust ? "Stat.Tavro.ContrastCovSEstimate" : "Stat.Tavro.ContrastCovMEstimate";
}

// The columns are bound to the fields of cells and to the label buffer, and the rows pass through
// these one at a time. A test's three columns appear only if its bit is in testSet.
void print_tests(ProcContext* ctx, const ContrastPass& pass, std::size_t width) {
    ContrastTestRow cells;
    std::vector<char> label(width, ' ');
    OutputObject* data = nullptr;
    create_data_object(ctx->report.outputManager, &data, literal_text("ContrastTest"), label_text(msg::label::kContrastTestTitle), 1);
    add_column(data, text_column("Contrast", static_cast<std::int32_t>(width), label.data()));
    if ((pass.testSet & kContrastLrTest) != 0) {
        add_column(data, number_column("LRDF", &cells.lrDf));
        add_column(data, number_column("LRChiSq", &cells.lrChiSq));
        add_column(data, number_column("ProbLRChiSq", &cells.lrP));
    }
    if ((pass.testSet & kContrastScoreTest) != 0) {
        add_column(data, number_column("ScoreDF", &cells.scoreDf));
        add_column(data, number_column("ScoreChiSq", &cells.scoreChiSq));
        add_column(data, number_column("ProbScoreChiSq", &cells.scoreP));
    }
    if ((pass.testSet & kTestWaldBits) != 0) {
        add_column(data, integer_column("DF", &cells.df, true));
        add_column(data, number_column("WaldChiSq", &cells.waldChiSq));
        add_column(data, number_column("ProbChiSq", &cells.waldP));
    }
    end_columns(data);
    begin_table(ctx, data, test_template(pass));
    for (const ContrastTestRow& row : pass.tests) {
        // Assignment overwrites the fields in place, so the bound addresses stay valid. The label
        // goes separately into its fixed-width buffer, which is what the Contrast column reads.
        cells = row;
        fill_text(label, row.label);
        add_table_row(data);
    }
    finish_table(ctx, data);
}

// Uses the same row binding as print_tests, with a second text buffer for the type.
void print_estimates(ProcContext* ctx, const ContrastPass& pass, std::size_t width) {
    ContrastEstimateRow cells;
    std::vector<char> label(width, ' ');
    std::vector<char> type(kTypeWidth, ' ');
    OutputObject* data = nullptr;
    create_data_object(ctx->report.outputManager, &data, literal_text("ContrastEstimate"), label_text(msg::label::kContrastEstimateTitle), 1);
    add_column(data, text_column("Contrast", static_cast<std::int32_t>(width), label.data()));
    add_column(data, text_column("Type", kTypeWidth, type.data()));
    add_column(data, integer_column("Row", &cells.row, false));
    add_column(data, number_column("Estimate", &cells.estimate));
    add_column(data, number_column("StdErr", &cells.stdErr));
    add_column(data, number_column("Alpha", &cells.alpha));
    add_column(data, number_column("LowerLimit", &cells.lower));
    add_column(data, number_column("UpperLimit", &cells.upper));
    add_column(data, number_column("WaldChiSq", &cells.waldChiSq));
    add_column(data, number_column("ProbChiSq", &cells.waldP));
    end_columns(data);
    // The template receives the row count up front, before a row has been added.
    begin_table(ctx, data, estimate_template(pass),
                {TemplateVariable{.name = "NRows", .number = static_cast<std::int64_t>(pass.estimates.size())}});
    for (const ContrastEstimateRow& row : pass.estimates) {
        cells = row;
        fill_text(label, row.label);
        fill_text(type, row.type);
        add_table_row(data);
    }
    finish_table(ctx, data);
}

}  // namespace

// The label width comes from the tests alone, is at least 1 and also serves the estimates table.
// Coefficient tables come first, one per contrast. The test table is printed even when the pass
// has no test rows, while the estimates table is skipped when empty.
void print_contrast_pass(ProcContext* ctx, const ContrastPass& pass) {
    std::size_t width = 1;
    for (const ContrastTestRow& t : pass.tests) width = std::max(width, t.label.size());
    for (const ContrastCoefficients& c : pass.coefficients) print_coefficients(ctx, c);
    print_tests(ctx, pass, width);
    if (!pass.estimates.empty()) print_estimates(ctx, pass, width);
}

// Computes the passes from the fit and prints them in the order in which contrast_passes returns
// them; with no passes nothing is printed.
void tvgctr(ProcContext* ctx, const CoxFit& fit) {
    for (const ContrastPass& pass : contrast_passes(ctx, fit)) print_contrast_pass(ctx, pass);
}

}  // namespace tavro
