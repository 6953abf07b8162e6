#include "platform/csv_rows.h"

#include <algorithm>

#include "host/missing.h"
#include "platform/csv_conventions.h"

namespace tavro::platform {

namespace {

// Bytes of a number's cell at most: the shortest round-trip text of a
// double takes 24 ("-2.2250738585072014e-308"), a missing value 2; its
// writer may use the room beyond the text.
constexpr std::size_t kNumberBytes = kShortestNumberRoom;

// Whether a text cell is quoted. A leading byte-order mark is, or a reader
// would take it for the file's; so are tabs and semicolons, or a reader
// would take them for the separator of a header without commas; and the
// text NA, which a reader takes bare for a missing value.
bool needs_quotes(std::string_view text) {
    return text.find_first_of(",\"\r\n\t;") != std::string_view::npos || (!text.empty() && text.front() == ' ') ||
           text.substr(0, 3) == "\xEF\xBB\xBF" || text == csv_read::kNotAvailable;
}

// Puts a text cell at p, trailing blanks dropped, quoted (its quotes
// doubled) where needed; at most 2 * size + 2 bytes. Returns the end.
char* put_text(char* p, std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (!needs_quotes(text)) return std::copy(text.begin(), text.end(), p);
    *p++ = '"';
    for (char c : text) {
        if (c == '"') *p++ = '"';
        *p++ = c;
    }
    *p++ = '"';
    return p;
}

void append_text(std::string* out, std::string_view text) {
    const std::size_t at = out->size();
    out->resize(at + 2 * text.size() + 2);
    out->resize(static_cast<std::size_t>(put_text(out->data() + at, text) - out->data()));
}

// Puts a number's cell at p: the shortest text that reads back as the same
// double, an integer up to 2^53 with all its digits (from its decimal,
// found ahead by RowBlock::load; see shortest_number.h), a special
// missing value as ".A" ... ".Z" or "._" (as missing_text writes them);
// kNumberBytes of room. The ordinary missing value is an empty field, or
// "." when it is the only field (an empty line would be skipped). Returns
// the end.
char* put_number(char* p, double v, const ShortestDecimal& decimal, bool alone) {
    if (!is_missing(v)) return put_decimal(p, v, decimal);
    const std::uint8_t code = missing_code(v);
    if (code == kOrdinaryMissingCode && !alone) return p;
    *p++ = '.';
    if (code == '_' || (code >= 'A' && code <= 'Z')) *p++ = static_cast<char>(code);
    return p;
}

// Rows whose numbers are copied at once into a row block (RowBlock).
constexpr std::int64_t kBlockRows = 64;

}  // namespace

// The numbers of up to kBlockRows rows from first on, copied column by
// column (kBlockRows values a column), with the shortest decimal of each
// (ShortestDecimal; nothing for a missing value). A row reads one value
// from every column, and a wide table's columns are more streams at once
// than the cache follows; the copy reads each column's run in one stream.
// The decimals are found in a loop of their own, column by column, ahead
// of the rows' layout: the two loops, each short, overlap many values'
// work where one loop doing both did not.
//
// fewDecimals holds a flag a column: whether its values have been of few
// decimals so far (data read from a file mostly are). Such values are
// tried that way first (few_decimals_decimal), and the first that is not
// turns the flag off. The flags choose the route to a decimal, never the
// decimal: each slice sets them afresh.
struct CsvSlice::RowBlock {
    std::vector<double> values;
    std::vector<ShortestDecimal> decimals;
    std::vector<char> fewDecimals;
    std::int64_t first = 0;

    void load(std::span<const CsvColumn> columns, std::int64_t from, std::int64_t rows) {
        values.resize(columns.size() * kBlockRows);
        decimals.resize(values.size());
        first = from;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const CsvColumn& c = columns[i];
            if (c.character) continue;
            double* const run = values.data() + i * kBlockRows;
            if (c.numbers == nullptr) {
                std::fill_n(run, rows, missing_value());
                continue;
            }
            std::copy_n(c.numbers + from, rows, run);
            ShortestDecimal* const found = decimals.data() + i * kBlockRows;
            for (std::int64_t k = 0; k < rows; ++k) {
                if (is_missing(run[k])) continue;
                if (fewDecimals[i] != 0) {
                    if (few_decimals_decimal(run[k], found + k)) continue;
                    fewDecimals[i] = 0;
                }
                shortest_decimal(run[k], found + k);
            }
        }
    }
    std::size_t index(std::size_t column, std::int64_t row) const { return column * kBlockRows + static_cast<std::size_t>(row - first); }

    // Puts row r (loaded) at p with its end of line; a blank text alone is
    // written "" for the same reason as a missing number alone. Returns the
    // end.
    char* put_row(std::span<const CsvColumn> columns, std::int64_t r, char* p) const {
        const bool alone = columns.size() == 1;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) *p++ = ',';
            const CsvColumn& c = columns[i];
            if (c.character) {
                char* const at = p;
                if (c.text != nullptr)
                    p = put_text(p, std::string_view(c.text + r * c.length, static_cast<std::size_t>(c.length)));
                if (p == at && alone) {
                    *p++ = '"';
                    *p++ = '"';
                }
            } else {
                const std::size_t k = index(i, r);
                p = put_number(p, values[k], decimals[k], alone);
            }
        }
        *p++ = '\n';
        return p;
    }
};

std::string csv_header(const Table& table) {
    std::string header;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        if (i > 0) header.push_back(',');
        append_text(&header, table.columns[i].name);
    }
    header.push_back('\n');
    return header;
}

std::size_t csv_row_bound(const Table& table) {
    std::size_t bytes = 0;
    for (const Column& c : table.columns)
        bytes += (c.character ? 2 * static_cast<std::size_t>(c.length) + 2 : kNumberBytes) + 1;
    return std::max<std::size_t>(bytes, 3);
}

std::vector<CsvColumn> csv_columns(const Table& table, std::int64_t first) {
    std::vector<CsvColumn> columns(table.columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const Column& c = table.columns[i];
        columns[i].character = c.character;
        columns[i].length = c.length;
        if (c.character) columns[i].text = c.text.data() + first * c.length;
        else columns[i].numbers = c.numbers.data() + first;
    }
    return columns;
}

CsvSlice::CsvSlice() : block_(std::make_unique<RowBlock>()) {}
CsvSlice::~CsvSlice() = default;
CsvSlice::CsvSlice(CsvSlice&&) noexcept = default;
CsvSlice& CsvSlice::operator=(CsvSlice&&) noexcept = default;

void CsvSlice::fill(std::span<const CsvColumn> columns, std::int64_t rows, std::size_t rowBound) {
    const std::size_t need = static_cast<std::size_t>(rows) * rowBound;
    if (need > capacity_) {
        data_.reset(new char[need]);
        capacity_ = need;
    }
    // Each slice learns its columns afresh, so that its bytes cannot
    // depend on another slice's work (the flags choose the route to a
    // number's text, never the text).
    block_->fewDecimals.assign(columns.size(), 1);
    char* p = data_.get();
    for (std::int64_t r = 0; r < rows; ++r) {
        if (r % kBlockRows == 0) block_->load(columns, r, std::min(kBlockRows, rows - r));
        p = block_->put_row(columns, r, p);
    }
    size_ = static_cast<std::size_t>(p - data_.get());
}

}  // namespace tavro::platform
