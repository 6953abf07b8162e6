// Starting, filling and emitting printed tables.
#include "tables/table_printing.h"

#include <vector>

#include "host/output_keys.h"

namespace tavro {

namespace {

constexpr std::uint16_t kRowsEnded = 291;

// Borrows the key and type from counted_text_item, then sets pointer and length itself, so
// trailing blanks count and the text needs no NUL.
OutputAttr counted(std::uint16_t key, const char* text, std::int64_t length) {
    OutputAttr a = counted_text_item(key, "");
    a.pointer = const_cast<char*>(text);
    a.length = length;
    return a;
}

}  // namespace

void begin_table(ProcContext* ctx, OutputObject* data, const char* templatePath,
                 std::initializer_list<TemplateVariable> variables, bool hidden) {
    std::vector<OutputAttr> items;
    // Three fixed items, perhaps the hidden flag, and a name and value per variable: two variables
    // need at most 8.
    items.reserve(4 + 2 * variables.size());
    // Cleared first, so that a start which delivers no table does not leave the previous one here.
    ctx->report.currentTable = nullptr;
    items.push_back(object_cell_item(out::kFirstItem, &ctx->report.currentTable));
    items.push_back(object_item(out::kFirstItem, data));
    items.push_back(counted_text_item(out::kTemplate, templatePath));
    for (const TemplateVariable& v : variables) {
        items.push_back(counted_text_item(out::kVariableName, v.name));
        // Text wins when present; a null text sends the number, even when it is 0.
        items.push_back(v.text != nullptr ? counted(out::kValue, v.text, v.length) : int_item(out::kValue, v.number));
    }
    if (hidden) items.push_back(flag_item(out::kHidden, true));
    output_call(ctx->report.outputManager, out::kMakeTable, items.data(), static_cast<std::int32_t>(items.size()));
}

void add_table_row(OutputObject* data) { output_call(data, out::kAddRow); }

// The rows are ended on the data object before the manager emits currentTable, which must still be
// the table begun for this data.
void finish_table(ProcContext* ctx, OutputObject* data) {
    OutputAttr end[] = {int_item(kRowsEnded, 1)};
    output_call(data, out::kEndRows, end);
    OutputAttr close[] = {object_item(out::kFirstItem, ctx->report.currentTable)};
    output_call(ctx->report.outputManager, out::kEmitTable, close);
}

}  // namespace tavro
