// The JSON rendering: the run (the program's version, the program file and
// the time it ran) and every item with its kind, name, template path and
// group path (with the groups' labels when it has groups); the items of a BY
// group with its variables, values and formatted values; tables with their
// columns (name, label, header, type, width, format, hidden) and rows of
// typed values, missing values as null. Degrees of freedom, counts and
// columns of a w.0 format whose values are all whole numbers are written as
// integers.
#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/output_render.h"
#include "platform/output_templates.h"

namespace tavro::platform {

namespace {

using Json = nlohmann::ordered_json;

const char* kind_name(RenderedItem::Kind k) {
    switch (k) {
    case RenderedItem::Kind::Table: return "table";
    case RenderedItem::Kind::Factoid: return "factoid";
    case RenderedItem::Kind::Matrix: return "matrix";
    case RenderedItem::Kind::Graph: return "graph";
    case RenderedItem::Kind::Note: return "note";
    }
    return "table";
}

const char* column_type(RenderedColumn::Kind k) {
    switch (k) {
    case RenderedColumn::Kind::Number: return "number";
    case RenderedColumn::Kind::Integer: return "integer";
    case RenderedColumn::Kind::Text: return "text";
    }
    return "number";
}

constexpr double kLargestExactInteger = 9007199254740992.0;  // 2^53

// Whether the number column holds whole numbers: by its name or its w.0
// format, and every value it holds (a count under weights may not).
bool whole_number_column(const RenderedItem& item, std::size_t j) {
    const RenderedColumn& c = item.columns[j];
    if (c.kind != RenderedColumn::Kind::Number) return false;
    const bool wholeFormat = c.format.kind == FormatSpec::Kind::Fixed && c.format.decimals == 0;
    if (!wholeFormat && !is_count_column(c.name) && !is_degrees_of_freedom_column(c.name)) return false;
    for (const std::vector<Cell>& row : item.rows) {
        if (j >= row.size() || row[j].kind != Cell::Kind::Number) continue;
        const double v = row[j].number;
        if (std::trunc(v) != v || std::fabs(v) > kLargestExactInteger) return false;
    }
    return true;
}

Json value(const Cell& c, bool whole = false) {
    switch (c.kind) {
    case Cell::Kind::Missing: return nullptr;
    case Cell::Kind::Number: return whole ? Json(static_cast<std::int64_t>(c.number)) : Json(c.number);
    case Cell::Kind::Integer: return c.integer;
    case Cell::Kind::Text: return c.text;
    }
    return nullptr;
}

// The group path, the groups' labels beside it when there are groups, and
// the BY group's variables when the item belongs to one.
void put_groups(const RenderedItem& item, Json& j) {
    j["groupPath"] = item.groupPath;
    if (!item.groupLabels.empty()) j["groupLabels"] = item.groupLabels;
    if (item.byGroup.number == 0) return;
    Json by = Json::array();
    for (const ByValue& v : item.byGroup.values)
        by.push_back({{"name", v.name}, {"value", value(v.value)}, {"formatted", v.formatted}});
    j["byGroup"] = std::move(by);
}

}  // namespace

std::string run_time_text(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[40];
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) == 0) return {};
    // +0100 -> +01:00
    const std::string_view t(text);
    return std::string(t.substr(0, t.size() - 2)) + ':' + std::string(t.substr(t.size() - 2));
}

std::string render_json(const OutputDocument& doc, const RunInfo& run) {
    Json items = Json::array();
    for (std::size_t index = 0; index < doc.items.size(); ++index) {
        // A table kept by columns is written as the rows it holds.
        RenderedItem expanded;
        if (!doc.items[index].columnValues.empty()) {
            expanded = doc.items[index];
            expand_column_values(expanded);
        }
        const RenderedItem& item = doc.items[index].columnValues.empty() ? doc.items[index] : expanded;
        Json j;
        j["index"] = index;
        j["kind"] = kind_name(item.kind);
        if (item.kind == RenderedItem::Kind::Note) {
            j["text"] = item.text;
            put_groups(item, j);
            items.push_back(std::move(j));
            continue;
        }
        j["name"] = item.name;
        j["label"] = item.label;
        j["title"] = item.title;
        j["template"] = item.templatePath;
        put_groups(item, j);
        j["hidden"] = item.hidden;
        if (!item.dynamics.empty()) j["dynamics"] = item.dynamics;
        if (item.kind == RenderedItem::Kind::Graph) {
            j["description"] = item.description;
            j["sources"] = item.sources;
            items.push_back(std::move(j));
            continue;
        }
        std::vector<bool> whole(item.columns.size());
        for (std::size_t k = 0; k < item.columns.size(); ++k) whole[k] = whole_number_column(item, k);
        Json columns = Json::array();
        for (std::size_t k = 0; k < item.columns.size(); ++k) {
            const RenderedColumn& c = item.columns[k];
            Json col;
            col["name"] = c.name;
            col["label"] = c.label;
            col["header"] = c.header;
            col["type"] = whole[k] ? "integer" : column_type(c.kind);
            if (c.kind == RenderedColumn::Kind::Text) col["width"] = c.width;
            else if (c.kind == RenderedColumn::Kind::Number) col["format"] = c.format.name();
            if (!c.generic.empty()) col["generic"] = c.generic;
            col["hidden"] = c.hidden;
            if (c.blankMissing) col["blankMissing"] = true;
            columns.push_back(std::move(col));
        }
        j["columns"] = std::move(columns);
        if (!item.spans.empty()) {
            Json spans = Json::array();
            for (const RenderedItem::Span& s : item.spans)
                spans.push_back({{"first", item.columns[s.first].name}, {"last", item.columns[s.last].name}, {"label", s.label}});
            j["spans"] = std::move(spans);
        }
        Json rows = Json::array();
        for (const std::vector<Cell>& r : item.rows) {
            Json row = Json::array();
            for (std::size_t k = 0; k < r.size(); ++k) row.push_back(value(r[k], k < whole.size() && whole[k]));
            rows.push_back(std::move(row));
        }
        j["rows"] = std::move(rows);
        items.push_back(std::move(j));
    }
    Json root;
    root["producer"] = "tavro";
    root["version"] = TAVRO_VERSION;
    root["program"] = run.program;
    root["time"] = run.time;
    root["items"] = std::move(items);
    // Texts from the data or the program need not be UTF-8; bytes that are
    // not show as U+FFFD.
    return root.dump(1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace tavro::platform
