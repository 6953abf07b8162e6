// The output of the score selection: the notes of the parameters that are
// not estimable, the note of the search's storing tolerance, and the
// BestSubsets table: the forced set alone (when some but not all candidates
// are forced), then the kept models size by size, best first, each with its
// size, its score chi-square and its parameter names.
#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "common/proc_context.h"
#include "common/selection_step.h"
#include "host/messages.h"
#include "host/output_keys.h"
#include "host/services.h"
#include "report/linear_dependence.h"
#include "report/tables.h"
#include "tables/table_definition.h"
#include "util/output_items.h"

namespace tavro {

namespace {

constexpr char kNewSize = '1';
constexpr std::uint16_t kTitleRule = 580;

// The storage the columns are bound to.
struct BestSubsetsRow {
    char control = ' ';
    std::int32_t count = 0;
    double score = 0.0;
    std::string names;  // the text column, of a fixed width
};

// The width of the names column: every candidate's name and a blank.
std::int32_t names_width(const ScoreSelectionResult& r) {
    std::size_t width = 0;
    for (const std::string& name : r.candidateNames) width += name.size() + 1;
    return static_cast<std::int32_t>(std::max<std::size_t>(width, 1));
}

// Fills the names column with the names, one blank apart.
void fill_names(const std::vector<std::string>& names, BestSubsetsRow& row) {
    std::fill(row.names.begin(), row.names.end(), ' ');
    std::size_t at = 0;
    for (const std::string& name : names) {
        if (at + name.size() > row.names.size()) break;
        row.names.replace(at, name.size(), name);
        at += name.size() + 1;
    }
}

void create_title(OutputObject* manager) {
    OutputObject* title = nullptr;
    OutputAttr items[] = {counted_text_item(out::kDomain, "template"), counted_text_item(out::kName, "title"),
                          object_cell_item(out::kResultCell, &title),  int_item(out::kPlacement, -1),
                          int_item(kTitleRule, '-'),                   int_item(out::kFootnoteLine, 0)};
    output_call(manager, out::kCreateChild, items);
}

OutputObject* define_columns(OutputObject* manager, BestSubsetsRow& row) {
    OutputObject* data = create_data_object(manager, nullptr, literal_text("BestSubsets"), label_text(msg::label::kTableLabel));
    add_column(data, char_column("control_var", &row.control));
    add_column(data, integer_column("NumberInModel", &row.count, false, label_text(msg::label::kNumberInModelLabel)));
    add_column(data, number_column("ScoreChiSq", &row.score, label_text(msg::label::kScoreLabel)));
    add_column(data, text_column("VariablesInModel", static_cast<std::int32_t>(row.names.size()), row.names.data(),
                                 label_text(msg::label::kVariablesLabel)));
    end_columns(data);
    return data;
}

void add_rows(const ScoreSelectionResult& r, OutputObject* data, BestSubsetsRow& row) {
    std::int32_t previous = r.startSize;
    for (const BestSubsetModel& m : r.models) {
        row.control = m.size != previous ? kNewSize : ' ';
        previous = m.size;
        row.count = m.size;
        row.score = m.scoreChiSquare;
        fill_names(m.names, row);
        output_call(data, out::kAddRow);
    }
}

void footnote(ProcContext* ctx, std::uint16_t lineKey, void* text) {
    OutputAttr items[] = {int_item(lineKey, 1), int_item(out::kFootnoteAlignment, 'l'), text_handle_item(out::kText, text)};
    output_call(ctx->report.outputManager, out::kFootnote, items);
}

std::int32_t best_subsets_table(ProcContext* ctx, const ScoreSelectionResult& r) {
    BestSubsetsRow row;
    try {
        row.names.assign(static_cast<std::size_t>(names_width(r)), ' ');
    } catch (const std::bad_alloc&) {
        xmemmsg(names_width(r));
        return 1;
    }
    OutputObject* manager = ctx->report.outputManager;
    create_title(manager);
    OutputObject* data = define_columns(manager, row);
    OutputObject* table = nullptr;
    OutputAttr make[] = {object_cell_item(out::kFirstItem, &table), object_item(out::kFirstItem, data),
                         counted_text_item(out::kTemplate, "stat.Tavro.BestSubsets")};
    output_call(manager, out::kMakeTable, make);
    add_rows(r, data, row);
    output_call(data, out::kEndRows);
    OutputAttr emit[] = {object_item(out::kFirstItem, table), text_handle_item(out::kTableNote,
                                                                               kvtmsg(msg::label::kNotAllOrdered))};
    output_call(manager, out::kEmitTable, emit, r.notAllOrdered ? 2 : 1);
    return 0;
}

}  // namespace

std::int32_t report_best_subsets(ProcContext* ctx, const ScoreSelectionResult& r) {
    output_call(ctx->report.outputManager, out::kRendererHint);
    if (r.dependentParameters) {
        footnote(ctx, out::kFootnoteLine, kvtmsg(msg::label::kDependentParameters));
        tvgplc(ctx->report.outputManager, r.parameterCount, r.parameterStatus, r.swept, r.parameterNames);
    }
    if (r.toleranceNote) footnote(ctx, out::kFootnoteFirstLine, kvtmsgs(msg::search::kToleranceNote, {MsgArg(r.storeTolerance)}));
    return r.searched ? best_subsets_table(ctx, r) : 0;
}

}  // namespace tavro
