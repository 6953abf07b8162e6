#include "platform/csv_chunks.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "host/missing.h"
#include "platform/csv_cursor.h"
#include "platform/decimal_field.h"
#include "platform/formats.h"

namespace tavro::platform::csv_read {

namespace {

constexpr std::size_t kGuessSlack = std::size_t{1} << 20;  // a guessed chunk's window may outgrow it by this

// The records record() reads alone after numericRecords() could read none.
constexpr std::int64_t kSlowRecords = 64;

std::string too_large(std::string_view value, const std::string& column) {
    return "the value " + std::string(value) + " of " + column + " is too large for a number";
}

std::string not_a_number(std::string_view value, const std::string& column) {
    return "the value '" + std::string(value) + "' of " + column + " is not a number";
}

// Parses the records that start in [begin, end) into a ChunkOutcome. With

// starts after the first line end at or past begin - 1.
class ChunkParser {
public:
    ChunkParser(const ReadPlan& plan, ParseBuffers* buffers, ChunkOutcome* outcome, bool exact, std::uint64_t begin,
                std::uint64_t end)
        : plan_(plan), work_(*buffers), out_(*outcome), exact_(exact), begin_(begin), end_(end) {}

    // Puts the numbers straight at the ends of the table's columns, which
    // hold every row before the chunk's, in place of the outcome's own.
    ChunkParser& into(std::vector<Column>* columns) {
        columns_ = columns;
        return *this;
    }
    // Makes room in the outcome's number columns for the rows that the
    // chunk is foretold to hold, so that they do not grow by copies.
    ChunkParser& expect(std::size_t rows) {
        expected_ = rows;
        return *this;
    }

    void run(const std::vector<Mode>& modes) {
        reset(modes);
        if (!seekStart() || !skipBlankLines()) return;
        out_.start = work_.window.base() + cursor_.position();
        out_.startLine = cursor_.line();
        while (inChunk()) {
            if (out_.rows >= slowUntil_ && allNumbers()) {
                if (numericRecords() == Step::Failed || !skipBlankLines()) return;
                if (!inChunk()) break;
            }
            const Step step = record();
            if (step == Step::Failed) return;
            if (step == Step::Cut) {
                if (!grow()) return;
                continue;
            }
            if (!skipBlankLines()) return;
        }
        out_.stop = work_.window.base() + cursor_.position();
        out_.stopLine = cursor_.line();
    }

private:
    enum class Step : std::uint8_t { Done, Cut, Failed };

    // Records left to read: the cursor is at a record that starts before
    // the chunk's end.
    bool inChunk() const { return work_.window.base() + cursor_.position() < end_ && !cursor_.atEnd(); }

    bool allNumbers() const {
        return std::all_of(out_.modes.begin(), out_.modes.end(), [](Mode m) { return m == Mode::Number; });
    }

    void reset(const std::vector<Mode>& modes) {
        const std::size_t n = modes.size();
        out_.modes = modes;
        out_.textFrom.assign(n, 0);
        out_.textFirst.assign(n, FirstValue{});
        out_.findings.assign(n, NumericFindings{});
        out_.inexact.assign(n, InexactIntegers{});
        out_.numbers.resize(n);
        out_.texts.resize(n);
        sinks_.resize(n);
        sinkBase_.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            out_.numbers[i].clear();
            if (columns_ == nullptr && modes[i] == Mode::Number) out_.numbers[i].reserve(expected_);
            out_.texts[i].keep(0);
            sinks_[i] = columns_ != nullptr ? &(*columns_)[i].numbers : &out_.numbers[i];
            sinkBase_[i] = sinks_[i]->size();
        }
        out_.rows = 0;
        out_.start = out_.stop = begin_;
        out_.abandoned = out_.changed = out_.failed = false;
    }

    // Reads the chunk's bytes, with a margin for its last record, and
    // places the cursor on its first line.
    bool seekStart() {
        Window& w = work_.window;
        const std::uint64_t from = exact_ || begin_ == 0 ? begin_ : begin_ - 1;
        const std::uint64_t margin = 4096 + (end_ - begin_) / 64;
        if (!w.load(*plan_.file, from, end_ + margin)) return changed();
        if (exact_) {
            cursor_ = CsvCursor(w.view(), 0, plan_.separator);
            return true;
        }
        std::size_t searched = 0;
        for (;;) {
            const char* data = w.view().data();
            const void* nl = std::memchr(data + searched, '\n', w.held() - searched);
            if (nl != nullptr) {
                cursor_ = CsvCursor(w.view(), static_cast<std::size_t>(static_cast<const char*>(nl) - data) + 1, plan_.separator);
                return true;
            }
            searched = w.held();
            if (w.reachesEnd()) {
                cursor_ = CsvCursor(w.view(), searched, plan_.separator);
                return true;
            }
            if (!grow()) return false;
        }
    }

    // Skips blank lines, growing the window until it shows what follows
    // them (a CR needs the byte after it).
    bool skipBlankLines() {
        for (;;) {
            cursor_.skipBlankLines();
            if (work_.window.reachesEnd() || work_.window.held() - cursor_.position() >= 2) return true;
            if (!grow()) return false;
        }
    }

    bool grow() {
        Window& w = work_.window;
        if (!exact_ && w.held() > 2 * (end_ - begin_) + kGuessSlack) {
            out_.abandoned = true;
            return false;
        }
        if (!w.grow(*plan_.file)) return changed();
        cursor_.rebind(w.view());
        return true;
    }

    bool changed() {
        out_.changed = true;
        return false;
    }

    Step fail(int line, int column, std::string what) {
        out_.failed = true;
        out_.errorLine = line;
        out_.errorColumn = column;
        out_.what = std::move(what);
        return Step::Failed;
    }

    // One record: every field of the row, checked against the header. Cut
    // when a field may run on past the window; the values read so far are
    // then taken back.
    Step record() {
        const CsvCursor::Mark mark = cursor_.mark();
        const int line = cursor_.line();
        const std::size_t n = out_.modes.size();
        bool end = false;
        for (std::size_t i = 0; i < n; ++i) {
            std::string_view f;
            double v;
            const int column = cursor_.column();
            const std::size_t fieldStart = cursor_.position();
            const bool number = out_.modes[i] == Mode::Number && cursor_.shortNumber(&v, &end);
            const FieldRead got = number ? FieldRead::Read : cursor_.field(&f, &work_.scratch, &end);
            if (!work_.window.reachesEnd() && (got == FieldRead::Unclosed || cursor_.position() == work_.window.held())) {
                takeBack();
                cursor_.restore(mark);
                return Step::Cut;
            }
            if (got != FieldRead::Read) return fail(cursor_.line(), cursor_.column(), kNotClosed);
            if (end && i + 1 < n) {
                return fail(line, column, "the row has " + std::to_string(i + 1) + " fields where the header has " + std::to_string(n));
            }
            if (!end && i + 1 == n) return fail(line, cursor_.column(), "the row has more fields than the header");
            if (number) {
                // The field, without the separator or line end after it.
                std::string_view read = work_.window.view().substr(fieldStart, cursor_.position() - fieldStart - 1);
                if (!read.empty() && read.back() == '\r') read.remove_suffix(1);
                keepPlain(i, v, read, line, column);
                continue;
            }
            switch (keep(i, f, line, column, cursor_.quoted())) {
            case Kept::Yes: break;
            case Kept::TooLarge: return fail(line, column, too_large(f, plan_.names[i]));
            case Kept::NotANumber: return fail(line, column, not_a_number(f, plan_.names[i]));
            }
        }
        ++out_.rows;
        return Step::Done;
    }

    // Reads records as record() reads them while every column reads
    // numbers, from the cursor on, a faster way: the stops of the fields
    // (separators, line ends, quotes) are found kStopScan bytes at a time,
    // and each field, its end known, is read apart from the others, so that
    // no field waits for the one before it to be parsed. It stops before a
    // record that it cannot take whole (one that opens with a line end or
    // holds a quote, a row of the wrong length, the window's end near) and
    // leaves that one to record(); and after a record that turned a column
    // to text. A record it stops in is taken back whole. When it stops
    // without reading a record, record() reads the next records alone for a
    // while. Failed with the error of a field that is not a number.
    Step numericRecords() {
        const std::string_view text = work_.window.view();
        const char* const data = text.data();
        const std::size_t size = text.size(), n = out_.modes.size();
        const std::uint64_t base = work_.window.base();
        const int line = cursor_.line();
        std::size_t pos = cursor_.position(), block = pos;
        if (size < kStopScanReach || block > size - kStopScanReach) return Step::Done;
        std::uint64_t stops = field_stops(data + block, plan_.separator);
        int records = 0;
        bool numeric = true;
        while (numeric && base + pos < end_ && data[pos] != '\n' && data[pos] != '\r') {
            const std::size_t recordStart = pos;
            bool whole = true;
            for (std::size_t i = 0; i < n && whole; ++i) {
                while (stops == 0 && whole) {
                    block += kStopScan;
                    whole = block <= size - kStopScanReach;
                    if (whole) stops = field_stops(data + block, plan_.separator);
                }
                if (!whole) break;
                const std::size_t stop = block + static_cast<std::size_t>(std::countr_zero(stops));
                stops &= stops - 1;
                // The last field ends the line, the others end at separators.
                if (data[stop] == '"' || (data[stop] == '\n') != (i + 1 == n)) {
                    whole = false;
                    break;
                }
                const std::size_t fieldEnd = stop > pos && data[stop - 1] == '\r' ? stop - 1 : stop;
                double v;
                const std::string_view f(data + pos, fieldEnd - pos);
                const int column = static_cast<int>(pos - recordStart) + 1;
                if (read_decimal_field(data + pos, data + fieldEnd, &v)) {
                    keepPlain(i, v, f, line + records, column);
                } else {
                    switch (keep(i, f, line + records, column, false)) {
                    case Kept::Yes: break;
                    case Kept::TooLarge: return fail(line + records, column, too_large(f, plan_.names[i]));
                    case Kept::NotANumber: return fail(line + records, column, not_a_number(f, plan_.names[i]));
                    }
                    numeric = numeric && out_.modes[i] == Mode::Number;
                }
                pos = stop + 1;
            }
            if (!whole) {
                takeBack();
                pos = recordStart;
                break;
            }
            ++out_.rows;
            ++records;
        }
        cursor_.passLines(pos, records);
        if (records == 0) slowUntil_ = out_.rows + kSlowRecords;
        return Step::Done;
    }

    enum class Kept : std::uint8_t { Yes, TooLarge, NotANumber };

    // Keeps field f of column i, of the record that begins on line, at
    // column of that line; quoted: whether the file quoted it. A numeric
    // column refuses a number too large for a double, and a text when the
    // schema fixes its type.
    Kept keep(std::size_t i, std::string_view f, int line, int column, bool quoted) {
        switch (out_.modes[i]) {
        case Mode::Number: {
            const Kept number = keepNumber(i, f, line, column);
            if (number != Kept::NotANumber || plan_.typed[i]) return number;
            // Not numeric after all: texts from this row on.
            out_.modes[i] = Mode::Text;
            out_.textFrom[i] = out_.rows;
            out_.textFirst[i] = FirstValue{line, column, std::string(f)};
            [[fallthrough]];
        }
        case Mode::Text: keepText(i, f, quoted); return Kept::Yes;
        case Mode::Skip: return Kept::Yes;
        }
        return Kept::Yes;
    }

    // Keeps field f of the numeric column i as a number: a plain number,
    // a word of kValueWords (a logical one only where no schema makes the
    // column numeric), or, in a file that may hold decimal commas, a number
    // with a decimal comma. NotANumber, nothing kept, for anything else.
    Kept keepNumber(std::size_t i, std::string_view f, int line, int column) {
        double v;
        if (parse_number(f, &v)) {
            if (f.size() >= kExactIntegerDigits && inexact_integer(f, v)) countInexact(i, f, v, line);
            keepPlain(i, v, f, line, column);
            return Kept::Yes;
        }
        NumericFindings& found = out_.findings[i];
        if (const int word = value_word(f); word >= 0) {
            const ValueWord& w = kValueWords[word];
            if (w.kind == WordKind::Logical && plan_.typed[i]) return Kept::NotANumber;
            sinks_[i]->push_back(w.kind == WordKind::Logical ? w.number : missing_value());
            found.words |= 1U << word;
            found.add(w.kind == WordKind::Missing    ? Finding::Missing
                      : w.kind == WordKind::Infinite ? Finding::Infinite
                                                     : Finding::Logical,
                      out_.rows);
            if (w.kind == WordKind::Logical) found.firstLogical.meet(line, column, f);
            return Kept::Yes;
        }
        if (plan_.decimalCommas) {
            switch (read_comma_number(f, &v)) {
            case CommaNumber::Read:
                sinks_[i]->push_back(v);
                found.add(Finding::DecimalComma, out_.rows);
                found.firstComma.meet(line, column, f);
                return Kept::Yes;
            case CommaNumber::TooLarge: return Kept::TooLarge;
            case CommaNumber::No: break;
            }
        }
        return number_too_large(f) ? Kept::TooLarge : Kept::NotANumber;
    }

    // Keeps field f of the text column i; a bare NA is a missing value.
    void keepText(std::size_t i, std::string_view f, bool quoted) {
        TextRun& run = out_.texts[i];
        if (!quoted && f == kNotAvailable) {
            run.missing.push_back(run.ends.size());
        } else {
            run.bytes.append(f);
        }
        run.ends.push_back(run.bytes.size());
    }

    // Keeps the number v of column i, which field f, at column of line,
    // reads as by the rules of a plain number; in a file that may hold
    // decimal commas, notes a decimal point in it (meetPoint). In line: a
    // call for every number costs the fast reading of records a tenth of
    // its time.
    [[gnu::always_inline]] void keepPlain(std::size_t i, double v, std::string_view f, int line, int column) {
        sinks_[i]->push_back(v);
        if (plan_.decimalCommas) meetPoint(i, v, f, line, column);
    }

    // Notes the first number of column i with a decimal point (v, field f
    // at column of line; a missing value's "." is none): once the file
    // proves to be written with decimal commas, that point is no decimal
    // mark, and the column is text (two_kinds_value).
    void meetPoint(std::size_t i, double v, std::string_view f, int line, int column) {
        FirstValue& point = out_.findings[i].firstPoint;
        if (point.line == 0 && !is_missing(v) && f.find('.') != std::string_view::npos) point.meet(line, column, f);
    }

    // Counts field f of column i, of the record that begins on line, as an
    // integer that its number v does not hold exactly.
    void countInexact(std::size_t i, std::string_view f, double v, int line) {
        InexactIntegers& x = out_.inexact[i];
        if (x.count++ == 0) {
            x.firstLine = line;
            x.firstText.assign(f);
            x.firstValue = v;
        }
        x.lastRow = out_.rows;
    }

    // Drops the values of the record in progress, and its counts: the record
    // is read again (after its window grows, or by record() where
    // numericRecords() stopped in it).
    void takeBack() {
        const auto rows = static_cast<std::size_t>(out_.rows);
        for (std::size_t i = 0; i < out_.modes.size(); ++i) {
            if (out_.modes[i] == Mode::Number) sinks_[i]->resize(sinkBase_[i] + rows);
            else if (out_.modes[i] == Mode::Text) out_.texts[i].keep(rows - static_cast<std::size_t>(out_.textFrom[i]));
            out_.findings[i].takeBack(out_.rows);
            if (InexactIntegers& x = out_.inexact[i]; x.lastRow == out_.rows) {
                x.lastRow = -1;
                if (--x.count == 0) x = InexactIntegers{};
            }
        }
    }

    const ReadPlan& plan_;
    ParseBuffers& work_;
    ChunkOutcome& out_;
    const bool exact_;
    const std::uint64_t begin_, end_;
    CsvCursor cursor_;
    std::int64_t slowUntil_ = 0;  // numericRecords() waits until this many rows are read
    std::vector<Column>* columns_ = nullptr;
    std::size_t expected_ = 0;  // the rows the chunk is foretold to hold
    std::vector<Column::Numbers*> sinks_;  // where each column's numbers go
    std::vector<std::size_t> sinkBase_;        // the numbers each held before the chunk
};

}  // namespace

void parse_chunk(const ReadPlan& plan, const std::vector<Mode>& modes, const ChunkBounds& bounds, ParseBuffers* buffers,
                 ChunkOutcome* outcome, const ChunkTarget& target) {
    ChunkParser parser(plan, buffers, outcome, bounds.exact, bounds.begin, bounds.end);
    if (target.columns != nullptr) parser.into(target.columns);
    else parser.expect(target.expectedRows);
    parser.run(modes);
}

}  // namespace tavro::platform::csv_read
