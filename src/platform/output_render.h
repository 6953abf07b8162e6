// The three renderers of the output document: a fixed-width listing, one
// self-contained HTML page with graphs as inline SVG, and JSON.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/output_document.h"

namespace tavro::platform {

// The listing of one item at the line size; wide tables wrap by columns.
// Hidden items give nothing.
std::string render_listing_item(const RenderedItem& item, int lineSize);
std::string render_listing(const OutputDocument& doc, int lineSize);

// What a renderer has shown above its items so far: the title lines and
// the serial of the BY group whose BY line was shown last (0: none).
struct ShownHeadings {
    std::string title;
    std::int64_t byGroup = 0;
};
// Which headings go above a shown item, given what was shown (updated): the
// title lines when they change; the BY line before the first item of a
// BY group and again under a title shown anew.
struct Headings {
    bool title = false;
    bool byLine = false;
};
Headings next_headings(const RenderedItem& item, ShownHeadings* shown);
// The listing's lines for those headings: each title line centred; the BY line
// ("name=value ...") centred in dashes.
std::string render_listing_headings(const RenderedItem& item, int lineSize, ShownHeadings* shown);

// The run that the JSON rendering names: the program file as the command
// was given it, and the time the run began (ISO 8601 with the offset from
// UTC).
struct RunInfo {
    std::string program;
    std::string time;
};
// The time as RunInfo writes it.
std::string run_time_text(std::time_t when);

// The run and every item as JSON: tables with name, template path, group
// path, columns with labels and rows of typed values (missing values as
// null).
std::string render_json(const OutputDocument& doc, const RunInfo& run = {});

// One HTML page: titles, tables, footnotes and graphs.
std::string render_html(const OutputDocument& doc);

// A graph item drawn by its template, as an SVG element.
std::string render_svg(const RenderedItem& graph, const OutputDocument& doc);

// The text shown for a cell of a column.
std::string cell_text(const Cell& cell, const RenderedColumn& column);


}  // namespace tavro::platform
