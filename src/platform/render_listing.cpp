// The fixed-width listing: titles centred on the line, BY lines centred in
// dashes, column headers wrapped to the column widths, and tables wider than
// the line split into panels of whole columns (the leading text columns are
// repeated in each).
#include <algorithm>
#include <sstream>

#include "host/whole_value.h"
#include "platform/output_render.h"
#include "platform/shown_table.h"

namespace tavro::platform {

namespace {

// Widths count characters, not bytes: a UTF-8 text (Adéno) takes as many
// places as it has characters.
int width_of(std::string_view text) { return static_cast<int>(text_width(text)); }

// Pads on the left only, so no trailing blanks are written; a text wider than the width comes back
// whole, with no padding. Five characters in a width of 20 get (20 - 5) / 2 = 7 blanks.
std::string centred(const std::string& text, int width) {
    const int pad = std::max(0, (width - width_of(text)) / 2);
    return std::string(static_cast<std::size_t>(pad), ' ') + text;
}

// The text, set off by blanks, centred in dashes over the width; cut to
// the width when it is longer.
std::string dashed(const std::string& text, std::size_t width) {
    std::string t = " " + text + " ";
    // Cutting comes before the subtractions below: they are unsigned, so a text wider than the
    // width would make them wrap round. The odd dash goes to the right: "Age" in a width of 10
    // becomes "-- Age ---".
    t = std::string(cut_to_width(t, width));
    const std::size_t shown = text_width(t);
    const std::size_t left = (width - shown) / 2;
    return std::string(left, '-') + t + std::string(width - left - shown, '-');
}

// Fits a text to its column by padding it to the width or cutting what is too wide, so that the
// columns after it stay in line. When centring leaves an odd number of blanks, the extra one goes
// to the right.
std::string aligned(const std::string& text, int width, Align align) {
    const int room = width - width_of(text);
    if (room <= 0) return std::string(cut_to_width(text, static_cast<std::size_t>(std::max(0, width))));
    switch (align) {
    case Align::Left: return text + std::string(static_cast<std::size_t>(room), ' ');
    case Align::Right: return std::string(static_cast<std::size_t>(room), ' ') + text;
    case Align::Center: {
        const int left = room / 2;
        return std::string(static_cast<std::size_t>(left), ' ') + text + std::string(static_cast<std::size_t>(room - left), ' ');
    }
    }
    return text;
}

// Splits a header into lines of at most width characters at blanks.
std::vector<std::string> wrap(const std::string& text, int width) {
    std::vector<std::string> lines;
    std::istringstream words(text);
    std::string word, line;
    while (words >> word) {
        // The 1 is the blank that would join the word to the line. A word wider than the width is
        // not broken but stands on a line of its own, which aligned() cuts later.
        if (!line.empty() && width_of(line) + 1 + width_of(word) > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// A shown column ready to print: its index in item.columns, its width in characters and its
// header, already wrapped to that width. Panels refer to columns by their position in the vector
// of these, not by the index held here.
struct Laid {
    std::size_t column;
    int width;
    std::vector<std::string> header;
};

// The line of spanning headers over the panel's columns (laid positions),
// each label centred in dashes over its columns; empty when no span has a
// column in the panel.
std::string span_line(const RenderedItem& item, const std::vector<Laid>& laid, const std::vector<std::size_t>& panel,
                      int indent) {
    std::string l;
    for (const RenderedItem::Span& s : item.spans) {
        // The label runs from character from up to, but not including, to; x is where the current
        // column starts. With an indent of 4 and spanned columns 6 and 8 wide, from is 4, to
        // becomes 10 and then 12 + 8 = 20, so the bar is 16 wide. The step of 2 has to match the
        // gap that table_text writes between columns.
        int from = -1, to = -1, x = indent;
        for (std::size_t k : panel) {
            const std::size_t j = laid[k].column;
            if (j >= s.first && j <= s.last) {
                if (from < 0) from = x;
                to = x + laid[k].width;
            }
            x += laid[k].width + 2;
        }
        if (from < 0) continue;
        const std::string bar = dashed(s.label, static_cast<std::size_t>(to - from));
        // The line has to reach the label's place before replace(), which throws when its start
        // lies past the end of the string.
        if (l.size() < static_cast<std::size_t>(to)) l.resize(static_cast<std::size_t>(to), ' ');
        l.replace(static_cast<std::size_t>(from), bar.size(), bar);
    }
    while (!l.empty() && l.back() == ' ') l.pop_back();
    return l.empty() ? l : l + "\n";
}

// Measures every shown column over all its rows first, then splits the columns into panels and
// prints each panel with all the rows. A column therefore keeps the same width in whichever panel
// it appears.
std::string table_text(const RenderedItem& item, int lineSize, bool headers) {
    const std::vector<ShownColumn> shown = shown_columns(item);
    std::vector<std::vector<std::string>> cells(item.rows.size());
    std::vector<Laid> laid;
    for (const ShownColumn& s : shown) {
        const std::size_t j = s.column;
        const RenderedColumn& c = item.columns[j];
        int width = 1;
        for (std::size_t i = 0; i < item.rows.size(); ++i) {
            cells[i].push_back(s.texts[i]);
            width = std::max(width, width_of(s.texts[i]));
        }
        const std::string header = headers ? std::string(strip_blanks(c.header)) : std::string();
        int longestWord = 0;
        std::istringstream words(header);
        for (std::string w; words >> w;) longestWord = std::max(longestWord, width_of(w));
        // A header may widen its column to 10 characters, or to the widest cell if that is more;
        // beyond that it wraps, though its longest word still counts in full. With cells 4 wide,
        // "Standard Error" gives max(4, 8, min(14, 10)) = 10 and takes two lines.
        width = std::max({width, longestWord, std::min(width_of(header), std::max(width, 10))});
        // No column may be wider than the line; cells that no longer fit are cut by aligned().
        width = std::min(width, std::max(1, lineSize));
        laid.push_back({j, width, wrap(header, width)});
    }
    if (laid.empty()) return {};

    // Panels of whole columns; the leading text columns (what names a row,
    // such as a parameter and its CLASS value) are repeated in every panel.
    std::vector<int> widths;
    // One width for each shown column, in the same order, so the positions in the panels index
    // shown, laid and the cells of a row alike. The last argument below, 2, is the gap between
    // columns.
    for (const Laid& l : laid) widths.push_back(l.width);
    const std::vector<std::vector<std::size_t>> panels = column_panels(item, shown, widths, lineSize, 2);

    std::string out;
    for (std::size_t p = 0; p < panels.size(); ++p) {
        const std::vector<std::size_t>& panel = panels[p];
        int total = 0;
        std::size_t headerLines = 0;
        for (std::size_t k : panel) {
            // Widths are at least 1, so a total of 0 marks the first column, which has no gap
            // before it.
            total += laid[k].width + (total == 0 ? 0 : 2);
            headerLines = std::max(headerLines, laid[k].header.size());
        }
        const int indent = std::max(0, (lineSize - total) / 2);
        const std::string margin(static_cast<std::size_t>(indent), ' ');
        // Writes one line of the panel; cellOf gets a position in laid and has to return text
        // already padded to that column's width, or the columns after it shift.
        auto line = [&](auto cellOf) {
            std::string l = margin;
            bool first = true;
            for (std::size_t k : panel) {
                if (!first) l += "  ";
                first = false;
                l += cellOf(k);
            }
            while (!l.empty() && l.back() == ' ') l.pop_back();
            out += l + "\n";
        };
        if (headers) out += span_line(item, laid, panel, indent);
        for (std::size_t h = 0; h < headerLines; ++h) {
            line([&](std::size_t k) {
                // Headers sit on the lowest lines, aligned like the column.
                const std::size_t skip = headerLines - laid[k].header.size();
                // With two header lines, a column whose header has one line has skip 1: blank at h
                // = 0, its text at h = 1.
                const std::string text = h >= skip ? laid[k].header[h - skip] : std::string();
                return aligned(text, laid[k].width, item.columns[laid[k].column].align);
            });
        }
        // When no column has a header text, headerLines is 0 and the rule of dashes is left out
        // too.
        if (headerLines > 0) line([&](std::size_t k) { return std::string(static_cast<std::size_t>(laid[k].width), '-'); });
        for (std::size_t i = 0; i < item.rows.size(); ++i) {
            line([&](std::size_t k) { return aligned(cells[i][k], laid[k].width, item.columns[laid[k].column].align); });
        }
        if (p + 1 < panels.size()) out += "\n";
    }
    return out;
}

}  // namespace

// Numbers leave the switch because their text depends on the column: in a text column they are
// written by exact_number_text, elsewhere by the column's format. The format's padding blanks are
// stripped, since widths are measured from the text and aligned() pads it again.
std::string cell_text(const Cell& cell, const RenderedColumn& column) {
    switch (cell.kind) {
    case Cell::Kind::Missing: return column.blankMissing ? "" : ".";
    case Cell::Kind::Integer: return std::to_string(cell.integer);
    case Cell::Kind::Text: return cell.text;
    case Cell::Kind::Number: break;
    }
    if (column.kind == RenderedColumn::Kind::Text) return exact_number_text(cell.number);
    return std::string(strip_blanks(format_number(cell.number, column.format)));
}

// A note returns its text alone, without the blank line that opens the other kinds. Factoids are
// laid out without column headers.
std::string render_listing_item(const RenderedItem& item, int lineSize) {
    if (item.hidden) return {};
    lineSize = std::max(lineSize, 20);
    std::string out = "\n";
    switch (item.kind) {
    case RenderedItem::Kind::Note: return item.text + "\n";
    case RenderedItem::Kind::Graph:
        out += centred(item.title.empty() ? item.name : item.title, lineSize) + "\n";
        out += centred("[graph " + item.name + ": see the HTML output]", lineSize) + "\n";
        return out;
    default: break;
    }
    if (!item.title.empty()) out += centred(item.title, lineSize) + "\n\n";
    out += table_text(item, lineSize, item.kind != RenderedItem::Kind::Factoid);
    return out;
}

std::string render_listing(const OutputDocument& doc, int lineSize) {
    std::string out;
    // Kept across the whole loop, so that a heading is printed only where it changes. Hidden items
    // are skipped before it is touched and so do not use up a heading.
    ShownHeadings shown;
    for (const RenderedItem& item : doc.items) {
        if (item.hidden) continue;
        out += render_listing_headings(item, lineSize, &shown);
        out += render_listing_item(item, lineSize);
    }
    return out;
}

// Decides which headings are due before the item and records them as shown, so it is to be called
// once per item, in order. A new title resets the BY group to 0: if the title changes while the
// serial stays 3, the BY line is printed again beneath it. An item without a title leaves the last
// one in force.
Headings next_headings(const RenderedItem& item, ShownHeadings* shown) {
    Headings h;
    if (!item.procTitle.empty() && item.procTitle != shown->title) {
        shown->title = item.procTitle;
        shown->byGroup = 0;
        h.title = true;
    }
    if (item.byGroup.serial != shown->byGroup) {
        shown->byGroup = item.byGroup.serial;
        h.byLine = item.byGroup.serial != 0;
    }
    return h;
}

std::string render_listing_headings(const RenderedItem& item, int lineSize, ShownHeadings* shown) {
    lineSize = std::max(lineSize, 20);
    const Headings h = next_headings(item, shown);
    std::string out;
    if (h.title) {
        out += "\n";
        std::istringstream lines(item.procTitle);
        // Each line of the title is centred by itself.
        for (std::string line; std::getline(lines, line);) out += centred(line, lineSize) + "\n";
    }
    if (h.byLine) {
        out += '\n';
        out += dashed(item.byGroup.label(), static_cast<std::size_t>(lineSize));
        out += '\n';
    }
    return out;
}

}  // namespace tavro::platform
