/*
 * Settles how the fields of a CSV file are understood and words the log notes about it. The
 * header's first row gives the separator, and fields with one comma can be tried as decimal-comma
 * numbers. The findings of successive parts are merged in file order, because the first value met
 * is the one kept and later quoted. The merged findings then decide whether a column of numbers
 * must become text, and the notes are built from them together with the finished table's columns,
 * one findings entry per column.
 */
#include "platform/csv_conventions.h"

#include <algorithm>
#include <string>

#include "host/missing.h"
#include "host/whole_value.h"
#include "platform/formats.h"

namespace tavro::platform::csv_read {

namespace {

// A character below '0' gives a negative difference that wraps to a huge unsigned value, so one
// comparison checks both ends of the range.
bool is_digit(char c) { return static_cast<unsigned>(c - '0') < 10; }

// The words of a kind that words (bit k: kValueWords[k]) holds, in the order
// of kValueWords.
std::vector<const ValueWord*> words_met(std::uint32_t words, WordKind kind) {
    // With words = 129, bits 0 and 7 are set (NA and TRUE), so asking for Logical gives TRUE
    // alone. The pointers lead into the constant table and stay valid.
    std::vector<const ValueWord*> met;
    for (std::size_t k = 0; k < kValueWordCount; ++k) {
        if ((words >> k & 1U) != 0 && kValueWords[k].kind == kind) met.push_back(&kValueWords[k]);
    }
    return met;
}

// The texts of words, as a list.
std::string word_list(const std::vector<const ValueWord*>& words) {
    std::vector<std::string> texts;
    for (const ValueWord* w : words) texts.emplace_back(w->text);
    return and_list(texts);
}

// The rows of a text column that hold the text NA (written in quotes: a
// bare NA is read as a missing value).
std::int64_t not_available_texts(const Column& c, std::int64_t rows) {
    std::int64_t count = 0;
    // Blanks are stripped before comparing, so padding around a cell's NA does not hide it.
    for (std::int64_t row = 0; row < rows; ++row) count += strip_blanks(c.textAt(row)) == kNotAvailable ? 1 : 0;
    return count;
}

}  // namespace

char header_separator(std::string_view text) {
    bool quoted = false, tab = false, semicolon = false;
    for (const char c : text) {
        if (c == '"') {
            // A doubled quote inside a quoted name flips the state twice and so leaves it
            // unchanged.
            quoted = !quoted;
            continue;
        }
        // This comes before the line-end test, so a line break inside a quoted name does not end
        // the header row.
        if (quoted) continue;
        // A comma decides at once, while a tab or semicolon is only remembered, since a comma may
        // still follow: a;b,c gives a comma.
        if (c == ',') return ',';
        if (c == '\n') break;
        if (c == '\t') tab = true;
        if (c == ';') semicolon = true;
    }
    return tab ? '\t' : semicolon ? ';' : ',';
}

// For "58,765" the comma is at index 2, the copy becomes "58.765" and that is parsed. The value is
// written only when the result is Read.
CommaNumber read_comma_number(std::string_view f, double* value) {
    const std::size_t comma = f.find(',');
    if (comma == std::string_view::npos || f.find(',', comma + 1) != std::string_view::npos ||
        f.find('.') != std::string_view::npos)
        return CommaNumber::No;
    // A digit beside the comma: "," alone or ",A" (".A", a special missing
    // value) are no numbers.
    if (!(comma > 0 && is_digit(f[comma - 1])) && !(comma + 1 < f.size() && is_digit(f[comma + 1]))) return CommaNumber::No;
    // The field with a point, on the stack unless it is long.
    char shortCopy[64];
    // Declared outside the branch because copy may point into it until the function returns.
    std::string longCopy;
    char* copy = shortCopy;
    if (f.size() > sizeof shortCopy) {
        longCopy.resize(f.size());
        copy = longCopy.data();
    }
    std::copy(f.begin(), f.end(), copy);
    copy[comma] = '.';
    const std::string_view point(copy, f.size());
    double v = 0;
    if (parse_number(point, &v) && !is_missing(v)) {
        *value = v;
        return CommaNumber::Read;
    }
    return number_too_large(point) ? CommaNumber::TooLarge : CommaNumber::No;
}

// Must be called in file order, since meet() ignores a value once one is kept. The lastRow and
// last used by takeBack are not merged.
void NumericFindings::merge(const NumericFindings& later, std::int64_t lineShift) {
    for (std::size_t k = 0; k < kFindingCount; ++k) count[k] += later.count[k];
    words |= later.words;
    for (auto [mine, theirs] : {std::pair{&firstLogical, &later.firstLogical}, std::pair{&firstComma, &later.firstComma},
                                std::pair{&firstPoint, &later.firstPoint}}) {
        if (theirs->line != 0) mine->meet(theirs->line + lineShift, theirs->column, theirs->text);
    }
}

const FirstValue* file_decimal_comma(const std::vector<NumericFindings>& findings, const std::vector<bool>& numeric) {
    for (std::size_t i = 0; i < findings.size(); ++i) {
        if (numeric[i] && findings[i].of(Finding::DecimalComma) > 0) return &findings[i].firstComma;
    }
    return nullptr;
}

// TRUE, 5 and NA have two values present against one logical word, so the column is mixed; TRUE,
// FALSE and NA have two against two and stay numeric.
const FirstValue* two_kinds_value(const NumericFindings& f, const Column::Numbers& values, bool decimalCommas) {
    // Logical words are read as 1 and 0 and other words as missing: a value
    // present beyond the logical ones is a number.
    if (f.of(Finding::Logical) > 0 &&
        std::count_if(values.begin(), values.end(), [](double v) { return !is_missing(v); }) > f.of(Finding::Logical))
        return &f.firstLogical;
    if (decimalCommas && f.firstPoint.line != 0) return &f.firstPoint;
    return nullptr;
}

std::string values_text(std::int64_t n) { return std::to_string(n) + (n == 1 ? " value" : " values"); }

std::string and_list(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t k = 0; k < items.size(); ++k) {
        // Three items take ", " before the second and " and " before the third; two items take
        // only " and ".
        if (k > 0) text += k + 1 == items.size() ? " and " : ", ";
        text += items[k];
    }
    return text;
}

std::string decimal_comma_note(const std::string& path, const Table& table, const std::vector<NumericFindings>& findings) {
    std::vector<std::string> names;
    std::vector<bool> numeric(table.columns.size());
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        // Judged by the finished table, so a column that ended as text is left out even if its
        // findings count decimal commas.
        numeric[i] = !table.columns[i].character;
        if (numeric[i] && findings[i].of(Finding::DecimalComma) > 0) names.push_back(table.columns[i].name);
    }
    const FirstValue* first = file_decimal_comma(findings, numeric);
    if (first == nullptr) return {};
    double value = 0;
    // The finding keeps only the field's text, so the number is read from it again for the note.
    read_comma_number(first->text, &value);
    return "Numbers with a decimal comma are read in " + and_list(names) + " of " + path + ", as R's read.csv2 reads them (" +
           first->text + " on line " + std::to_string(first->line) + " reads as " + exact_number_text(value) + ").";
}

// Wording and total come from different sources: the distinct spellings met choose singular or
// plural, the counts give the values. Three cells of TRUE read as "is read as the number 1 (3
// values)".
void numeric_word_notes(const std::string& path, const Column& c, const NumericFindings& f, std::vector<std::string>* notes) {
    if (f.of(Finding::Logical) > 0) {
        // Each word with its own number, in one order: the words met need
        // not be a true one and then a false one.
        const std::vector<const ValueWord*> words = words_met(f.words, WordKind::Logical);
        std::vector<std::string> numbers;
        // Same order as the word list, so the two lists pair up, and equal numbers are repeated:
        // TRUE and True give "1 and 1".
        for (const ValueWord* w : words) numbers.push_back(exact_number_text(w->number));
        const bool one = words.size() == 1;
        notes->push_back(std::string(one ? "The logical value " : "The logical values ") + word_list(words) + " of " + c.name +
                         " in " + path + (one ? " is read as the number " : " are read as the numbers ") + and_list(numbers) +
                         " (" + values_text(f.of(Finding::Logical)) + ").");
    }
    if (const std::vector<const ValueWord*> words = words_met(f.words, WordKind::Missing); f.of(Finding::Missing) > 0) {
        const bool one = words.size() == 1;
        notes->push_back(word_list(words) + " in the numeric variable " + c.name + " of " + path +
                         (one ? " is read as a missing value (" : " are read as missing values (") +
                         values_text(f.of(Finding::Missing)) + ").");
    }
    if (f.of(Finding::Infinite) > 0) {
        notes->push_back("The numeric variable " + c.name + " of " + path + " holds infinite values (" +
                         word_list(words_met(f.words, WordKind::Infinite)) + ", " + values_text(f.of(Finding::Infinite)) +
                         "); they are read as missing values.");
    }
}

// The bare NAs come in as a count because they are kept as empty texts and cannot be told apart in
// the column afterwards; the quoted ones are counted by scanning its rows.
void text_na_notes(const std::string& path, const Column& c, std::int64_t rows, std::int64_t missing, std::vector<std::string>* notes) {
    if (missing > 0) {
        notes->push_back(std::string(kNotAvailable) + " in the character variable " + c.name + " of " + path +
                         " is read as a missing value (" + values_text(missing) + ").");
    }
    if (const std::int64_t texts = not_available_texts(c, rows); texts > 0) {
        notes->push_back("The character variable " + c.name + " of " + path + " holds the text " + std::string(kNotAvailable) +
                         " in quotes (" + values_text(texts) + "); it is read as a value, not as a missing value.");
    }
}

}  // namespace tavro::platform::csv_read
