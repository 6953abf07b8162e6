// The BestSubsets table of the score selection: the forced set alone (when
// some but not all candidates are forced), then the kept models size by
// size, best first, each with its size, its score chi-square (1 - residual,
// as stored) and its parameter names.
#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "common/proc_context.h"
#include "tables/table_definition.h"
#include "fit/score_selection.h"
#include "fit/subset_search.h"
#include "host/output_keys.h"
#include "host/services.h"
#include "util/output_items.h"

namespace tavro {

namespace {

// Value of the control column on a row that opens a new model size; other rows carry a blank.
constexpr char kNewSize = '1';
constexpr std::uint16_t kTitleRule = 580;

// The storage the columns are bound to.
struct BestSubsetsRow {
    char control = ' ';
    std::int32_t count = 0;
    double score = 0.0;
    // The column is bound to this string's buffer, so after define_columns its length must not
    // change; fill_names overwrites it in place.
    std::string names;  // the text column, of a fixed width
};

// The names lie end to end in fields of nameWidth characters, padded with blanks and not
// terminated: at width 32, position 3 starts at offset 96. An all-blank field gives an empty
// string.
std::string trimmed_name(const SubsetSearch& s, std::int32_t position) {
    const char* name = s.callerNames + static_cast<std::ptrdiff_t>(position) * s.nameWidth;
    std::int32_t length = s.nameWidth;
    while (length > 0 && name[length - 1] == ' ') --length;
    return std::string(name, static_cast<std::size_t>(length));
}

// The width of the names column: every candidate's name and a blank.
std::int32_t names_width(const SubsetSearch& s) {
    std::size_t width = 0;
    for (std::int32_t j = 0; j < s.candidateCount; ++j) width += trimmed_name(s, s.positions[static_cast<std::size_t>(j)]).size() + 1;
    // Names of 3 and 6 characters give 4 + 7 = 11. The minimum of 1 keeps the column from having
    // no width when there are no candidates.
    return static_cast<std::int32_t>(std::max<std::size_t>(width, 1));
}

// Fills the names column with the names of the positions, one blank apart.
void fill_names(const SubsetSearch& s, const std::vector<std::int32_t>& positions, BestSubsetsRow& row) {
    // Wipes the previous row's names, which may have been longer.
    std::fill(row.names.begin(), row.names.end(), ' ');
    std::size_t at = 0;
    for (std::int32_t x : positions) {
        const std::string name = trimmed_name(s, x);
        // The column has room for all candidates together, so a set of distinct candidates fits;
        // otherwise the list ends at the last whole name.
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

// The columns hold the addresses of row's fields, so row must stay in place until the last row has
// been added.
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

// The forced set alone: its accepted candidates, their count and score.
bool forced_row(const SubsetSearch& s, BestSubsetsRow& row) {
    if (s.forcedCount <= 0 || s.forcedCount >= s.candidateCount) return false;
    std::vector<std::int32_t> accepted;
    // The forced candidates are the first forcedCount entries of positions, and forcedAccepted
    // runs parallel to them. Those not accepted are left out of the count and the names.
    for (std::int32_t j = 0; j < s.forcedCount; ++j)
        if (s.forcedAccepted[static_cast<std::size_t>(j)] != 0) accepted.push_back(s.positions[static_cast<std::size_t>(j)]);
    if (accepted.empty()) return false;
    row.count = static_cast<std::int32_t>(accepted.size());
    row.score = 1.0 - s.forcedResidual;
    fill_names(s, accepted, row);
    return true;
}

void add_rows(const SubsetSearch& s, OutputObject* data, BestSubsetsRow& row) {
    // Starting from startSize means that a first row of just that size is not marked as new. With
    // startSize 1, the models of size 1 stay unmarked, the first of size 2 gets '1' and the second
    // of size 2 a blank.
    std::int32_t previous = s.startSize;
    if (forced_row(s, row)) {
        row.control = row.count != previous ? kNewSize : ' ';
        previous = row.count;
        output_call(data, out::kAddRow);
    }
    // Each kept model's code takes this many words in bestCodes.
    const std::size_t W = static_cast<std::size_t>(s.words);
    for (std::int32_t size = 1; size <= s.candidateCount; ++size) {
        for (std::int32_t k = 0; k < s.bestCount; ++k) {
            // Each size owns bestCount consecutive slots: with bestCount 3, the second model of
            // size 2 is in slot 3 + 1 = 4, and with two words per code its code starts at word 8.
            const std::size_t slot = static_cast<std::size_t>(size - 1) * static_cast<std::size_t>(s.bestCount) + static_cast<std::size_t>(k);
            // A slot holds a model only if its residual is below fillFactor. The negated test also
            // passes over a NaN.
            if (!(s.bestValues[slot] < s.fillFactor)) continue;
            const std::vector<std::int32_t> members = decode_subset(s, &s.bestCodes[slot * W]);
            row.control = size != previous ? kNewSize : ' ';
            previous = size;
            row.count = size;
            row.score = 1.0 - s.bestValues[slot];
            fill_names(s, members, row);
            output_call(data, out::kAddRow);
        }
    }
}

}  // namespace

// Returns 1 if the names column cannot be allocated, before anything has been sent to the output,
// else 0. The order is fixed: columns, table, rows, end of rows, and only then the table is
// emitted.
std::int32_t tvgrsqp(ProcContext* ctx, const SubsetSearch& search, std::int32_t /*nameWidth*/) {
    BestSubsetsRow row;
    try {
        // Sized once, before define_columns takes the buffer's address and length.
        row.names.assign(static_cast<std::size_t>(names_width(search)), ' ');
    } catch (const std::bad_alloc&) {
        xmemmsg(names_width(search));
        return 1;
    }
    OutputObject* manager = ctx->report.outputManager;
    create_title(manager);
    OutputObject* data = define_columns(manager, row);
    OutputObject* table = nullptr;
    OutputAttr make[] = {object_cell_item(out::kFirstItem, &table), object_item(out::kFirstItem, data),
                         counted_text_item(out::kTemplate, "stat.Tavro.BestSubsets")};
    output_call(manager, out::kMakeTable, make);
    add_rows(search, data, row);
    output_call(data, out::kEndRows);
    OutputAttr emit[] = {object_item(out::kFirstItem, table), text_handle_item(out::kTableNote,
                                                                               kvtmsg(msg::label::kNotAllOrdered))};
    // The note is the last item, so a count of 1 leaves it out; it is sent only when fewer
    // candidates were ordered than were offered.
    output_call(manager, out::kEmitTable, emit, search.orderedCount < search.candidateCount ? 2 : 1);
    return 0;
}

}  // namespace tavro
