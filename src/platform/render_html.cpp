// The HTML page: one self-contained document with the procedure title, a
// heading of "name=value" pairs above each BY group's first item, the group
// path (within the BY group) where it changes, further title lines in plain
// text, each item's title, the table, footnotes and graphs drawn as inline
// SVG.
#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/output_render.h"
#include "platform/shown_table.h"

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
.path { text-align: center; color: #555; font-size: 0.9em; margin: 2.5em 0 0; padding-top: 0.4em; border-top: 1px solid #ddd; }
p.subtitle { text-align: center; font-size: 0.9em; max-width: 50em; margin: 1.5em auto 0; }
table.t { border-collapse: collapse; margin: 0 auto; font-size: 0.9em; }
table.t + table.t { margin-top: 1em; }
table.t th, table.t td { padding: 0.2em 0.7em; border: 1px solid #bbb; }
table.t th { background: #eef1f6; font-weight: 600; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
td.l { text-align: left; }
td.c { text-align: center; }
p.note { text-align: center; font-size: 0.85em; }
figure { text-align: center; margin: 1.5em auto; }
hr.step { border: 0; border-top: 2px solid #8a93a6; margin: 3em 0 0; }
)";

const char* align_class(Align a) {
    switch (a) {
    case Align::Left: return "l";
    case Align::Right: return "n";
    case Align::Center: return "c";
    }
    return "n";
}

// The header row of the spanning headers over a panel's columns (positions
// in shown): each over the panel's columns it spans.
void span_row(const RenderedItem& item, const std::vector<ShownColumn>& shown, const std::vector<std::size_t>& panel,
              std::string& out) {
    if (item.spans.empty()) return;
    const auto spanning = [&](std::size_t j) {
        return std::find_if(item.spans.begin(), item.spans.end(), [&](const RenderedItem::Span& s) { return s.first <= j && j <= s.last; });
    };
    out += "<tr>";
    for (std::size_t p = 0; p < panel.size();) {
        const auto span = spanning(shown[panel[p]].column);
        if (span == item.spans.end()) {
            out += "<th></th>";
            ++p;
            continue;
        }
        std::size_t width = 0;
        while (p + width < panel.size() && spanning(shown[panel[p + width]].column) == span) ++width;
        out += "<th colspan=\"" + std::to_string(width) + "\">" + escaped(span->label) + "</th>";
        p += width;
    }
    out += "</tr>";
}

bool blank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

// Whether a shown column has a header with more than blanks.
bool has_headers(const RenderedItem& item, const std::vector<ShownColumn>& shown) {
    return !item.spans.empty() ||
           std::any_of(shown.begin(), shown.end(), [&](const ShownColumn& s) { return !blank(item.columns[s.column].header); });
}

// The row of the columns' headers. Text columns without a header after a
// text column (the CLASS values beside a parameter) come under the header
// of the column before them, which spans them.
void header_row(const RenderedItem& item, const std::vector<ShownColumn>& shown, std::string& out) {
    const auto text = [&](std::size_t k) { return item.columns[shown[k].column].kind == RenderedColumn::Kind::Text; };
    out += "<tr>";
    for (std::size_t k = 0; k < shown.size();) {
        std::size_t span = 1;
        if (item.spans.empty() && text(k)) {
            while (k + span < shown.size() && text(k + span) && blank(item.columns[shown[k + span].column].header)) ++span;
        }
        out += (span > 1 ? "<th colspan=\"" + std::to_string(span) + "\">" : std::string("<th>")) +
               escaped(item.columns[shown[k].column].header) + "</th>";
        k += span;
    }
    out += "</tr>";
}

// The room across the page for a table and what a column takes, in tenths
// of a character of the table's font. Measured in a browser, a table as
// narrow as its texts allow takes 7.9 pixels a character of its widest
// words and 25 pixels a column (0.7em of padding either side, a border),
// so a column takes its text and 3.2 characters; 140 characters (1,100
// pixels) fit a window 1,200 pixels wide.
constexpr int kPageRoom = 1400;
constexpr int kCharacter = 10;
constexpr int kCellPadding = 32;

// The narrowest a shown column can be drawn: its longest word, in the
// header or a cell (the browser breaks texts at blanks).
int narrowest(const RenderedItem& item, const ShownColumn& s) {
    std::size_t widest = 0;
    const auto words = [&](const std::string& text) {
        for (std::size_t from = 0, to; from < text.size(); from = to + 1) {
            to = std::min(text.find(' ', from), text.size());
            widest = std::max(widest, text_width(std::string_view(text).substr(from, to - from)));
        }
    };
    words(item.columns[s.column].header);
    for (const std::string& t : s.texts) words(t);
    return static_cast<int>(widest);
}

// The table; one wider than the page, however narrowly its texts are broken
// (a column per level of a CLASS variable), is split into panels of whole
// columns as the listing splits it, one table each.
void table_html(const RenderedItem& item, std::string& out) {
    const std::vector<ShownColumn> all = shown_columns(item);
    std::vector<int> widths;
    for (const ShownColumn& s : all) widths.push_back(kCharacter * narrowest(item, s) + kCellPadding);
    // Tables whose columns have no headers (a list of descriptions and
    // values) show no empty header row.
    const bool headers = item.kind != RenderedItem::Kind::Factoid && has_headers(item, all);
    for (const std::vector<std::size_t>& panel : column_panels(item, all, widths, kPageRoom, 0)) {
        std::vector<ShownColumn> shown;
        for (std::size_t k : panel) shown.push_back(all[k]);
        out += "<table class=\"t\">";
        if (headers) {
            out += "<thead>";
            span_row(item, all, panel, out);
            header_row(item, shown, out);
            out += "</thead>";
        }
        out += "<tbody>\n";
        for (std::size_t i = 0; i < item.rows.size(); ++i) {
            out += "<tr>";
            for (const ShownColumn& s : shown) {
                out += std::string("<td class=\"") + align_class(item.columns[s.column].align) + "\">" + escaped(s.texts[i]) + "</td>";
            }
            out += "</tr>\n";
        }
        out += "</tbody></table>\n";
    }
}

// The procedure title (the first title line) and the lines below it.
struct TitleLines {
    std::string first;
    std::string rest;  // '\n' between them
};

TitleLines split_title(const std::string& title) {
    const std::size_t end = title.find('\n');
    if (end == std::string::npos) return {title, {}};
    return {title.substr(0, end), title.substr(end + 1)};
}

// The item's group path within its BY group (whose heading is the BY
// line), its labels joined by " / ".
std::string group_path(const RenderedItem& item) {
    const std::size_t inner = item.byGroup.number > 0 ? 1 : 0;
    std::string path;
    for (std::size_t g = inner; g < item.groupLabels.size(); ++g) path += (path.empty() ? "" : " / ") + item.groupLabels[g];
    return path;
}

}  // namespace

std::string render_html(const OutputDocument& doc) {
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>TAVRO output</title><style>";
    out += kStyle;
    out += "</style></head><body>\n";
    // The procedure title heads the page anew only when it changes; the
    // title lines below it (a note such as the one on joint tests) show in
    // plain text above the items they come with. A group path heads the
    // items of its group, shown where it changes.
    // A step's output after another's begins under a divider, headed by its
    // own title.
    std::string shownFirst, shownRest, shownPath;
    std::int64_t shownBy = 0, shownStep = -1;
    for (const RenderedItem& item : doc.items) {
        if (item.hidden) continue;
        if (item.step != shownStep) {
            if (shownStep >= 0) out += "<hr class=\"step\">\n";
            shownStep = item.step;
            shownFirst.clear();
            shownRest.clear();
        }
        const TitleLines title = split_title(item.procTitle);
        const bool newTitle = !title.first.empty() && title.first != shownFirst;
        if (newTitle) {
            out += "<h1>" + escaped(title.first) + "</h1>\n";
            shownFirst = title.first;
            shownBy = 0;
            shownPath.clear();
        }
        if (item.byGroup.serial != shownBy) {
            if (item.byGroup.serial != 0) out += "<h2 class=\"by\">" + escaped(item.byGroup.label()) + "</h2>\n";
            shownBy = item.byGroup.serial;
            shownPath.clear();
        }
        const std::string path = group_path(item);
        if (path != shownPath) {
            if (!path.empty()) out += "<div class=\"path\">" + escaped(path) + "</div>\n";
            shownPath = path;
        }
        if (title.rest != shownRest) {
            if (!title.rest.empty()) out += "<p class=\"subtitle\">" + title_lines(title.rest) + "</p>\n";
            shownRest = title.rest;
        }
        if (item.kind == RenderedItem::Kind::Note) {
            out += "<p class=\"note\">" + escaped(item.text) + "</p>\n";
            continue;
        }
        out += "<section data-name=\"" + escaped(item.name) + "\">\n";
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
