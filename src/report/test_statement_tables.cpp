// The TEST statement tables: TestStmts (all statements in one table), and
// per statement with options its group of TestCoeff, the PRINT matrices,
// OneTestStmt and TestAverage.
#include "report/test_statement_tables.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/output_rows.h"
#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "tables/table_definition.h"
#include "tables/table_printing.h"
#include "common/name_block.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/output_keys.h"
#include "host/packed.h"
#include "host/services.h"
#include "report/inference_tables.h"
#include "util/output_items.h"

namespace tavro {

namespace {

// The row's effect text is blanked over this whole width and the statement's label copied into it;
// a longer label is cut here.
constexpr std::int32_t kEffectTextWidth = 256;
// Both texts of covariance_text are exactly this long ("Sandwich" carries three trailing blanks),
// so they are copied by width, without a terminator.
constexpr std::int32_t kCovTypeWidth = 11;
// The closing row of TestCoeff writes the eight letters of CONSTANT into the parameter text, so
// the text may not be narrower than this.
constexpr std::int32_t kMinimumParameterWidth = 8;
constexpr char kBorderRowLabel[] = "Lb+c";

const char* covariance_text(bool sandwich) { return sandwich ? "Sandwich   " : "Model-based"; }

// "One", "M" or "S" template of a table family.
std::string path(const char* one, const char* model, const char* sandwich, const TestPass& pass) {
    // The sandwich flag matters only when both covariances are reported. For TestStmts, a lone
    // pass takes the first name whatever its covariance, while a sandwich pass beside a
    // model-based one gives Stat.Tavro.TestStmts2.
    return std::string("Stat.Tavro.") + (!pass.both ? one : (pass.sandwich ? sandwich : model));
}

void footnote(ProcContext* ctx, void* text) {
    OutputAttr items[] = {int_item(out::kFootnoteLine, 1), int_item(out::kFootnoteAlignment, 'l'),
                          text_handle_item(out::kText, text)};
    output_call(ctx->report.outputManager, out::kFootnote, items);
}

// The row fields shared by every test table: status, covariance text and
// the statement's name.
void fill_row_name(ProcContext* ctx, const TestRequest& t, bool sandwich, char status) {
    // This row is the storage that the columns of TestStmts and TestAverage are bound to, so it
    // must be filled before add_table_row and is overwritten by the next statement.
    EstimateRow* row = ctx->report.estimateRow;
    row->status = status;
    std::memcpy(row->covType, covariance_text(sandwich), kCovTypeWidth);
    // Blanking first keeps the tail of a longer label from the preceding statement out of this
    // one.
    std::memset(row->effectText, ' ', kEffectTextWidth);
    std::memcpy(row->effectText, t.label, static_cast<std::size_t>(std::min<std::int64_t>(t.labelLength, kEffectTextWidth)));
}

// Status ' ' means that the test was made. With another status the chi-square and p-value become
// missing and DF becomes 0, whatever numbers the outcome holds.
void fill_test_row(ProcContext* ctx, const TestRequest& t, const TestOutcome& o, bool sandwich) {
    fill_row_name(ctx, t, sandwich, o.status);
    EstimateRow* row = ctx->report.estimateRow;
    row->chiSquare = o.status == ' ' ? o.chiSquare : missing_value();
    row->df = o.status == ' ' ? o.df : 0.0;
    // A made test with DF 0 still shows its chi-square, but has no p-value.
    row->pValue = o.status == ' ' && o.df > 0 ? o.pValue : missing_value();
}

TemplateVariable test_label(const TestRequest& t) { return TemplateVariable{"TestLabel", t.label, t.labelLength}; }

// One table of every statement (no statement has options).
void print_all_in_one(ProcContext* ctx, const TestPass& pass, const std::vector<const TestRequest*>& requests) {
    // The object comes from tvgpr5; without it there is nothing to print into, and the footnotes
    // are dropped too.
    OutputObject* table = ctx->report.testStmtsTable;
    if (table == nullptr) return;
    begin_table(ctx, table, path("TestStmts", "TestStmts1", "TestStmts2", pass).c_str());
    bool notEstimable = false, dependent = false;
    for (std::size_t s = 0; s < requests.size(); ++s) {
        // Outcomes are matched to requests by position, so each pass must hold them in the same
        // order and number.
        const TestOutcome& o = pass.outcomes[s];
        fill_test_row(ctx, *requests[s], o, pass.sandwich);
        add_table_row(table);
        notEstimable = notEstimable || o.status == '#';
        dependent = dependent || o.status == '*';
    }
    finish_table(ctx, table);
    // At most one footnote follows the table. If one statement has '#' and another '*', only the
    // not-estimable note appears.
    if (notEstimable) footnote(ctx, kvtmsg(msg::label::kTestNotEstimableNote));
    else if (dependent) footnote(ctx, kvtmsg(msg::label::kTestDependentRowsNote));
}

// The E table: per parameter its coefficient in each row (and its AVERAGE
// weight), then the constants.
void print_coefficients(ProcContext* ctx, const TestPass& pass, const TestRequest& t, const Hypothesis& h,
                        const TestOutcome& o) {
    // L holds the hypothesis by rows, r equations of p coefficients, whereas the table is turned:
    // one printed row per parameter, one column per equation.
    const std::int32_t p = h.columns, r = h.rows;
    const ParameterName* names = group_parameter_names(ctx);
    const bool average = t.average != 0;
    std::int32_t width = kMinimumParameterWidth;
    // The column is as wide as the longest name but at least 8: names of 5 and 12 characters give
    // 12, names of 5 and 7 give 8.
    for (std::int32_t j = 0; j < p; ++j) width = std::max(width, static_cast<std::int32_t>(names[j].length));
    std::string parameter(static_cast<std::size_t>(width), ' ');
    char covType[kCovTypeWidth];
    std::memcpy(covType, covariance_text(pass.sandwich), kCovTypeWidth);
    // One element per equation plus a last one for the average weight. The columns are bound to
    // the addresses of these elements, so the vector must not be resized once columns are added.
    std::vector<double> values(static_cast<std::size_t>(r) + 1);
    OutputObject* data = nullptr;
    OutputObject* o_ = create_data_object(ctx->report.outputManager, &data, literal_text("TestCoeff"), label_text(msg::label::kTestCoefficientsTitle));
    add_column(o_, text_column("Parameter", width, parameter.data()));
    // AVERAGE brings in the covariance column even when only one covariance is reported.
    if (average || pass.both) add_column(o_, text_column("CovType", kCovTypeWidth, covType, label_text(msg::label::kCovariance)));
    // Sized before the loop so that the strings, whose character pointers go to number_column, are
    // not moved by a growing vector.
    std::vector<std::string> columnNames(static_cast<std::size_t>(r));
    for (std::int32_t i = 0; i < r; ++i) {
        columnNames[static_cast<std::size_t>(i)] = "Row" + std::to_string(i + 1);
        add_column(o_, number_column(columnNames[static_cast<std::size_t>(i)].c_str(), &values[static_cast<std::size_t>(i)]));
    }
    if (average) add_column(o_, number_column("Average", &values[static_cast<std::size_t>(r)]));
    end_columns(o_);
    begin_table(ctx, o_, path("TestCoeff", "TestCoeffCovM", "TestCoeffCovS", pass).c_str(), {test_label(t)});
    // An outcome without weights leaves the Average cell missing in each row, the constants' row
    // included.
    const bool weights = !o.weights.empty();
    for (std::int32_t j = 0; j < p; ++j) {
        std::fill(parameter.begin(), parameter.end(), ' ');
        parameter.replace(0, static_cast<std::size_t>(names[j].length), names[j].text, static_cast<std::size_t>(names[j].length));
        // Picks column j of L, one value from each equation. With p = 3, the third parameter (j =
        // 2) of the second equation (i = 1) is L[1 * 3 + 2] = L[5].
        for (std::int32_t i = 0; i < r; ++i)
            values[static_cast<std::size_t>(i)] = h.L[static_cast<std::size_t>(i) * static_cast<std::size_t>(p) + static_cast<std::size_t>(j)];
        values[static_cast<std::size_t>(r)] = weights ? o.weights[static_cast<std::size_t>(j)] : missing_value();
        add_table_row(o_);
    }
    // The last row shows the constants c under the same equation columns. A constant has no share
    // in the average, so its weight is 0 when weights exist.
    std::fill(parameter.begin(), parameter.end(), ' ');
    parameter.replace(0, 8, "CONSTANT");
    for (std::int32_t i = 0; i < r; ++i) values[static_cast<std::size_t>(i)] = h.c[static_cast<std::size_t>(i)];
    values[static_cast<std::size_t>(r)] = weights ? 0.0 : missing_value();
    add_table_row(o_);
    // The table must be finished inside this function, because its columns point at the local
    // texts and values.
    finish_table(ctx, o_);
}

// A PRINT matrix: r + 1 rows (the equations, then L b + c) by r columns of
// the packed matrix of order r + 1.
void print_matrix(ProcContext* ctx, const char* name, Message label, Message heading, const std::vector<double>& M,
                  std::int32_t r) {
    // For r = 2 the row labels are "Equation 1", "Equation 2" and "Lb+c"; the columns take only
    // the first two, so the border is printed as a row and not repeated as a column.
    std::vector<std::string> labels;
    for (std::int32_t i = 0; i < r; ++i) labels.push_back(equation_label(i));
    labels.emplace_back(kBorderRowLabel);
    std::vector<const char*> rowNames, columnNames;
    // Pointers are taken only once the label list is complete, since adding another label could
    // move the strings.
    for (const std::string& s : labels) rowNames.push_back(s.c_str());
    columnNames.assign(rowNames.begin(), rowNames.begin() + r);
    // A text item serves as the shell for a pointer item: its pointer is redirected to the matrix
    // and its length set to 0. The row and column counts travel in items of their own.
    OutputAttr m = counted_text_item(out::kMatrix, "");
    m.pointer = const_cast<double*>(M.data());
    m.length = 0;
    auto names_item = [](std::uint16_t key, std::vector<const char*>& texts) {
        OutputAttr a = counted_text_item(key, "");
        a.pointer = texts.data();
        a.length = 0;
        return a;
    };
    OutputAttr items[] = {counted_text_item(out::kTemplate, "Stat.Tavro.Matrix"),
                          counted_text_item(out::kName, name),
                          text_handle_item(out::kLabel, label_text(label)),
                          m,
                          int_item(out::kMatrixRows, r + 1),
                          int_item(out::kMatrixColumns, r),
                          names_item(out::kRowLabels, rowNames),
                          names_item(out::kColumnLabels, columnNames),
                          text_handle_item(out::kCaption, label_text(heading))};
    output_call(ctx->report.outputManager, out::kMatrixTable, items);
}

// Prints the average effect through the shared row. The z value and its p-value go into the
// chi-square and p-value fields, because tvgpr5b binds its zScore and Probz columns there.
void print_average(ProcContext* ctx, const TestPass& pass, const TestRequest& t, const TestOutcome& o) {
    OutputObject* table = ctx->report.testAverageTable;
    if (table == nullptr) return;
    // TestAverage has no Status column, so a blank status is passed.
    fill_row_name(ctx, t, pass.sandwich, ' ');
    EstimateRow* row = ctx->report.estimateRow;
    row->estimate = o.estimate;
    row->stdErr = o.stdErr;
    row->chiSquare = o.z;
    row->pValue = o.zPValue;
    begin_table(ctx, table, path("TestAverage", "TestAverageCovM", "TestAverageCovS", pass).c_str(), {test_label(t)});
    add_table_row(table);
    finish_table(ctx, table);
}

// One statement's group: "Test<n>" or named by its label.
void print_grouped(ProcContext* ctx, const TestPass& pass, const TestRequest& t, const Hypothesis& h, const TestOutcome& o) {
    // The label is taken by its stored length. Without a written label the group is named by
    // number, for example "Test3" for testNumber 3.
    const std::string name = t.labelWritten != 0 ? std::string(t.label, static_cast<std::size_t>(t.labelLength))
                                                 : "Test" + std::to_string(t.testNumber);
    void* label = t.labelWritten != 0
                      ? kvtmsgs(msg::kTestGroupLabelled, {MsgArg(static_cast<int>(t.labelLength)), MsgArg(t.label)})
                      : kvtmsgs(msg::kTestGroupNumbered, {MsgArg(t.testNumber)});
    // The host stores the opened group here. It stays null when no group was opened, and then the
    // close at the end is skipped.
    OutputObject* group = nullptr;
    OutputAttr items[] = {text_handle_item(out::kName, kvttxt(name.c_str(), static_cast<std::int64_t>(name.size()))),
                          text_handle_item(out::kLabel, label), counted_text_item(out::kPath, "Label"),
                          object_cell_item(out::kResultCell, &group)};
    output_call(ctx->report.outputManager, out::kOpenGroup, items);
    if (t.showCoefficients != 0) print_coefficients(ctx, pass, t, h, o);
    // The matrix before the sweep is shown whenever a sweep was tried, the one after it only when
    // the test was made.
    if (o.swept) {
        footnote(ctx, t.labelWritten != 0 ? kvtmsgs(msg::kTestPrintFootnoteLabelled,
                                                    {MsgArg(static_cast<int>(t.labelLength)), MsgArg(t.label)})
                                          : kvtmsgs(msg::kTestPrintFootnoteNumbered, {MsgArg(t.testNumber)}));
        print_matrix(ctx, "TestPrint1", msg::label::kTestPrintBeforeLabel, msg::label::kTestPrintBeforeCaption, o.before, h.rows);
        if (o.status == ' ') print_matrix(ctx, "TestPrint2", msg::label::kTestPrintAfterLabel, msg::label::kTestPrintAfterCaption, o.after, h.rows);
    }
    if (OutputObject* table = ctx->report.testStmtsTable) {
        begin_table(ctx, table, path("OneTestStmt", "OneTestStmt1", "OneTestStmt2", pass).c_str(), {test_label(t)});
        fill_test_row(ctx, t, o, pass.sandwich);
        add_table_row(table);
        finish_table(ctx, table);
        if (o.status == '#') footnote(ctx, kvtmsg(msg::label::kTestNotEstimableNote));
        else if (o.status == '*') footnote(ctx, kvtmsg(msg::label::kTestDependentRowsNote));
    }
    // This comes after OneTestStmt because it overwrites the chi-square and p-value of the same
    // row.
    if (t.average != 0) print_average(ctx, pass, t, o);
    if (group != nullptr) output_call(group, out::kClose);
}

}  // namespace

// Pads the number on the left to two characters: i = 0 gives "Equation 1", i = 9 gives
// "Equation10". Longer numbers are not cut, so i = 99 gives "Equation100".
std::string equation_label(std::int32_t i) {
    std::string number = std::to_string(i + 1);
    if (number.size() < 2) number.insert(0, 2 - number.size(), ' ');
    return "Equation" + number;
}

void print_test_pass(ProcContext* ctx, const TestPass& pass, const std::vector<const TestRequest*>& requests,
                     const std::vector<Hypothesis>& hypotheses) {
    // The flag covers the whole step, so a single statement with options puts every statement into
    // a group of its own.
    if (!ctx->report.testOptionsPresent) {
        print_all_in_one(ctx, pass, requests);
        return;
    }
    // Requests, hypotheses and outcomes share one index, so all three must be in the same order.
    for (std::size_t s = 0; s < requests.size(); ++s) print_grouped(ctx, pass, *requests[s], hypotheses[s], pass.outcomes[s]);
}

// Computes nothing under NOPRINT or without TEST statements. Otherwise the results are computed
// once, and each pass reuses the same requests and hypotheses with its own outcomes.
void tvgtprt(ProcContext* ctx, const CoxFit& fit) {
    if (ctx->options.noPrint || ctx->requests.tests == nullptr) return;
    const TestStatementResults results = test_statement_results(ctx, fit);
    for (const TestPass& pass : results.passes) print_test_pass(ctx, pass, results.requests, results.hypotheses);
}

}  // namespace tavro
