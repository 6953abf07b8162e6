/*
 * Turns the cells of a rendered table into shown texts and splits tables too wide for their room.
 * shown_columns drops hidden columns, formats the rest through column_texts and blanks repeated
 * labels. column_panels then works on positions in that result, with widths its caller supplies.
 * The text helpers measure by UTF-8 character, not byte.
 */
#include "platform/shown_table.h"

#include <algorithm>
#include <sstream>

#include "platform/output_render.h"

namespace tavro::platform {

namespace {

constexpr char kLabelColumn[] = "Label";

// Such bytes have the top bits 10: in C3 A9, one character, A9 & C0 gives 80 but C3 & C0 gives C0.
bool continues_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The words of a text, split at blanks and at "*", sorted.
std::vector<std::string> words(const std::string& text) {
    std::string spaced = text;
    std::replace(spaced.begin(), spaced.end(), '*', ' ');
    std::istringstream in(spaced);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    // Sorted so that comparing two lists ignores word order; duplicates stay, so "a*a" does not
    // equal "a".
    std::sort(out.begin(), out.end());
    return out;
}

// The texts of a column: a Dw.p number column lined up on its points,
// others cell by cell.
std::vector<std::string> column_texts(const RenderedItem& item, std::size_t j) {
    const RenderedColumn& c = item.columns[j];
    std::vector<std::string> texts(item.rows.size());
    if (c.kind == RenderedColumn::Kind::Number && c.format.kind == FormatSpec::Kind::Digits) {
        std::vector<double> values;
        // at[k] is the row that values[k] came from: with number, text, number it holds 0 and 2,
        // which puts the lined-up texts back in their rows.
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < item.rows.size(); ++i) {
            if (j < item.rows[i].size() && item.rows[i][j].kind == Cell::Kind::Number) {
                values.push_back(item.rows[i][j].number);
                at.push_back(i);
            }
        }
        const std::vector<std::string> lined = format_digits_column(values, c.format);
        for (std::size_t k = 0; k < at.size(); ++k) texts[at[k]] = lined[k];
        for (std::size_t i = 0; i < item.rows.size(); ++i) {
            // A row too short to reach this column shows ".", as in the cell-by-cell path below.
            if (j >= item.rows[i].size()) texts[i].assign(1, '.');
            else if (item.rows[i][j].kind != Cell::Kind::Number) texts[i] = cell_text(item.rows[i][j], c);
        }
        return texts;
    }
    for (std::size_t i = 0; i < item.rows.size(); ++i) texts[i] = j < item.rows[i].size() ? cell_text(item.rows[i][j], c) : ".";
    return texts;
}

// The text of a cell as its row holds it (texts as they are).
std::string raw_text(const RenderedItem& item, std::size_t row, std::size_t column) {
    const std::vector<Cell>& cells = item.rows[row];
    return column < cells.size() && cells[column].kind == Cell::Kind::Text ? cells[column].text : std::string();
}

}  // namespace

bool repeated_label(const RenderedItem& item, std::size_t row, std::size_t column) {
    const std::string label = raw_text(item, row, column);
    // Tested first, since a blank label beside non-blank texts would fail the word comparison
    // below.
    if (label.find_first_not_of(' ') == std::string::npos) return true;
    std::string others;
    for (std::size_t j = 0; j < item.columns.size(); ++j) {
        if (j != column && !item.columns[j].hidden && item.columns[j].kind == RenderedColumn::Kind::Text) {
            // The blank keeps the last word of one cell from joining the first of the next.
            others += ' ';
            others += raw_text(item, row, j);
        }
    }
    return words(label) == words(others);
}

bool is_label_column(const RenderedColumn& column) {
    return column.name == kLabelColumn && column.kind == RenderedColumn::Kind::Text;
}

std::vector<ShownColumn> shown_columns(const RenderedItem& item) {
    std::vector<ShownColumn> shown;
    for (std::size_t j = 0; j < item.columns.size(); ++j) {
        if (item.columns[j].hidden) continue;
        shown.push_back({j, column_texts(item, j)});
        if (!is_label_column(item.columns[j])) continue;
        for (std::size_t i = 0; i < item.rows.size(); ++i) {
            // repeated_label reads the item's own cells, not these texts, so clearing one label
            // cannot change the outcome for another.
            if (repeated_label(item, i, j)) shown.back().texts[i].clear();
        }
    }
    return shown;
}

namespace {

// How many leading columns every panel repeats (see column_panels).
std::size_t key_columns(const RenderedItem& item, const std::vector<ShownColumn>& shown, const std::vector<int>& widths, int room,
                        int gap) {
    std::size_t keys = 0;
    int width = 0;
    // Stopping before the last column leaves one to follow the keys, and an empty table never
    // indexes shown.
    while (keys + 1 < shown.size() && item.columns[shown[keys].column].kind == RenderedColumn::Kind::Text) {
        width += widths[keys] + (keys == 0 ? 0 : gap);
        ++keys;
    }
    // With room 100, gap 2 and key widths 30 and 25, width is 57, above 50, so only the first
    // column repeats. A single key stays however wide it is.
    return keys > 1 && width > room / 2 ? 1 : keys;
}

}  // namespace

std::vector<std::vector<std::size_t>> column_panels(const RenderedItem& item, const std::vector<ShownColumn>& shown,
                                                    const std::vector<int>& widths, int room, int gap) {
    const std::size_t keys = key_columns(item, shown, widths, room, gap);
    std::vector<std::vector<std::size_t>> panels;
    std::vector<std::size_t> current;
    int used = 0;
    for (std::size_t k = 0; k < shown.size(); ++k) {
        const int need = widths[k] + (current.empty() ? 0 : gap);
        // Requiring more than the keys in current gives every panel closed here a column of its
        // own, even one wider than the room. With widths 10, 20, 20, 20, gap 2, room 55 and one
        // key, used reaches 54; the fourth column would make 76, so the panels are {0, 1, 2} and
        // {0, 3}.
        if (current.size() > keys && used + need > room) {
            panels.push_back(current);
            current.clear();
            used = 0;
            for (std::size_t key = 0; key < keys; ++key) {
                used += widths[key] + (current.empty() ? 0 : gap);
                current.push_back(key);
            }
        }
        // The gap is worked out anew because a break without keys leaves current empty.
        used += widths[k] + (current.empty() ? 0 : gap);
        current.push_back(k);
    }
    // Also yields one empty panel when no column is shown.
    panels.push_back(current);
    return panels;
}

std::size_t text_width(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !continues_character(c); }));
}

std::string_view cut_to_width(std::string_view text, std::size_t width) {
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (continues_character(text[at])) continue;
        // Tested at the start of the next character, so the last one kept retains its continuation
        // bytes.
        if (characters == width) return text.substr(0, at);
        ++characters;
    }
    return text;
}

}  // namespace tavro::platform
