// The HTML page: one self-contained document with the procedure titles, a
// heading of "name=value" pairs above each BY group's first item, the group
// path of each item (within its BY group), its title, the table, footnotes
// and graphs drawn as inline SVG.
#include <algorithm>

#include "platform/output_render.h"

namespace tavro::platform {

namespace {

std::string escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c; break;
        }
    }
    return out;
}

// The title lines, escaped, with line breaks between them.
std::string title_lines(const std::string& title) {
    std::string out;
    for (std::size_t from = 0, to; from <= title.size(); from = to + 1) {
        to = std::min(title.find('\n', from), title.size());
        out += (from == 0 ? "" : "<br>") + escaped(title.substr(from, to - from));
    }
    return out;
}

constexpr const char* kStyle = R"(
body { font-family: "DejaVu Sans", Arial, sans-serif; margin: 2em; color: #111; }
h1 { font-size: 1.25em; text-align: center; margin-top: 2em; }
h2 { font-size: 1.05em; text-align: center; margin: 1.5em 0 0.5em; }
h2.by { font-weight: normal; border-bottom: 1px solid #bbb; }
.path { text-align: center; color: #666; font-size: 0.8em; }
table.t { border-collapse: collapse; margin: 0 auto; font-size: 0.9em; }
table.t th, table.t td { padding: 0.2em 0.7em; border: 1px solid #bbb; }
table.t th { background: #eef1f6; font-weight: 600; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
td.l { text-align: left; }
td.c { text-align: center; }
p.note { text-align: center; font-size: 0.85em; }
figure { text-align: center; margin: 1.5em auto; }
)";

const char* align_class(Align a) {
    switch (a) {
    case Align::Left: return "l";
    case Align::Right: return "n";
    case Align::Center: return "c";
    }
    return "n";
}

// The header row of the spanning headers: each over its shown columns.
void span_row(const RenderedItem& item, std::string& out) {
    if (item.spans.empty()) return;
    out += "<tr>";
    for (std::size_t j = 0; j < item.columns.size(); ++j) {
        const auto span = std::find_if(item.spans.begin(), item.spans.end(), [&](const RenderedItem::Span& s) { return s.first == j; });
        if (span == item.spans.end()) {
            if (!item.columns[j].hidden) out += "<th></th>";
            continue;
        }
        std::size_t shown = 0;
        for (std::size_t k = span->first; k <= span->last && k < item.columns.size(); ++k) shown += item.columns[k].hidden ? 0 : 1;
        if (shown > 0) out += "<th colspan=\"" + std::to_string(shown) + "\">" + escaped(span->label) + "</th>";
        j = span->last;
    }
    out += "</tr>";
}

// Whether a shown column has a header with more than blanks.
bool has_headers(const RenderedItem& item) {
    return !item.spans.empty() || std::any_of(item.columns.begin(), item.columns.end(), [](const RenderedColumn& c) {
               return !c.hidden && c.header.find_first_not_of(' ') != std::string::npos;
           });
}

void table_html(const RenderedItem& item, std::string& out) {
    out += "<table class=\"t\">";
    // Tables whose columns have no headers (a list of descriptions and
    // values) show no empty header row.
    if (item.kind != RenderedItem::Kind::Factoid && has_headers(item)) {
        out += "<thead>";
        span_row(item, out);
        out += "<tr>";
        for (const RenderedColumn& c : item.columns) {
            if (!c.hidden) out += "<th>" + escaped(c.header) + "</th>";
        }
        out += "</tr></thead>";
    }
    out += "<tbody>\n";
    for (const std::vector<Cell>& row : item.rows) {
        out += "<tr>";
        for (std::size_t j = 0; j < item.columns.size(); ++j) {
            const RenderedColumn& c = item.columns[j];
            if (c.hidden) continue;
            const std::string text = j < row.size() ? cell_text(row[j], c) : ".";
            out += std::string("<td class=\"") + align_class(c.align) + "\">" + escaped(text) + "</td>";
        }
        out += "</tr>\n";
    }
    out += "</tbody></table>\n";
}

}  // namespace

std::string render_html(const OutputDocument& doc) {
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>TAVRO output</title><style>";
    out += kStyle;
    out += "</style></head><body>\n";
    ShownHeadings shown;
    for (const RenderedItem& item : doc.items) {
        if (item.hidden) continue;
        const Headings h = next_headings(item, &shown);
        if (h.title) out += "<h1>" + title_lines(item.procTitle) + "</h1>\n";
        if (h.byLine) out += "<h2 class=\"by\">" + escaped(item.byGroup.label()) + "</h2>\n";
        if (item.kind == RenderedItem::Kind::Note) {
            out += "<p class=\"note\">" + escaped(item.text) + "</p>\n";
            continue;
        }
        out += "<section data-name=\"" + escaped(item.name) + "\">\n";
        // The BY group, the outermost, has its heading already.
        const std::size_t inner = item.byGroup.number > 0 ? 1 : 0;
        if (item.groupLabels.size() > inner) {
            std::string path;
            for (std::size_t g = inner; g < item.groupLabels.size(); ++g)
                path += (path.empty() ? "" : " / ") + item.groupLabels[g];
            out += "<div class=\"path\">" + escaped(path) + "</div>\n";
        }
        if (item.kind == RenderedItem::Kind::Graph) {
            out += "<figure>" + render_svg(item, doc) + "</figure>\n";
        } else {
            if (!item.title.empty()) out += "<h2>" + escaped(item.title) + "</h2>\n";
            table_html(item, out);
        }
        out += "</section>\n";
    }
    out += "</body></html>\n";
    return out;
}

}  // namespace tavro::platform
