// What the listing and the HTML page show of a table: its shown columns and
// the texts of their cells. A column under a Dw.p format shows its values
// with one count of decimals, so that its points line up; a label that only
// repeats the other texts of its row (the parameter and its CLASS values)
// shows empty (a label column that only repeats them is hidden by its
// template's styling).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/output_document.h"

namespace tavro::platform {

struct ShownColumn {
    std::size_t column = 0;          // index into the item's columns
    std::vector<std::string> texts;  // one a row
};

std::vector<ShownColumn> shown_columns(const RenderedItem& item);

// A table too wide for its room, split into panels of whole columns, as
// positions in `shown`: every panel begins with the leading text columns
// that name a row (a parameter and its CLASS value; all but the last column
// at most, and only the first when together they take more than half the
// room), then takes the next columns while they fit. widths[k] is what
// shown column k takes, gap what lies between two columns; a column wider
// than the room still gets a panel. One panel when everything fits.
std::vector<std::vector<std::size_t>> column_panels(const RenderedItem& item, const std::vector<ShownColumn>& shown,
                                                    const std::vector<int>& widths, int room, int gap);

// A column of labels (named Label), and whether the label of a row is empty
// or holds just the words (split at blanks and "*") of the other shown text
// cells of its row: "celltype large * karno" beside karno*celltype and
// large.
bool is_label_column(const RenderedColumn& column);
bool repeated_label(const RenderedItem& item, std::size_t row, std::size_t column);

// The characters of a UTF-8 text (bytes that do not continue a character):
// the width the text takes on a line.
std::size_t text_width(std::string_view text);

// The text cut to at most width characters, never within a character.
std::string_view cut_to_width(std::string_view text, std::size_t width);

}  // namespace tavro::platform
