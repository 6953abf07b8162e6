// Walking the fields of CSV text: the scan for field stops and the cursor
// over fields, quoted fields and line ends. Shared by the header's read and
// the chunks' parsers.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/decimal_field.h"

namespace tavro::platform::csv_read {

constexpr char kNotClosed[] = "a quoted field is not closed";


enum class FieldRead : std::uint8_t { Read, Unclosed, StrayAfterQuote };

// The bytes a scan for field stops looks at, and the bytes that must be
// readable past its start (a number at its end reads on).
constexpr std::size_t kStopScan = 64;
constexpr std::size_t kStopScanReach = kStopScan + kDecimalFieldReach;

// Bit k set when byte k of the kStopScan at p ends an unquoted field (the
// separator, a line end) or may open a quoted one (a quote).
inline std::uint64_t field_stops(const char* p, char separator) {
#if defined(__SSE2__)
    const __m128i sep = _mm_set1_epi8(separator), lineEnd = _mm_set1_epi8('\n'), quote = _mm_set1_epi8('"');
    std::uint64_t bits = 0;
    for (std::size_t k = 0; k < kStopScan; k += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, sep), _mm_cmpeq_epi8(b, lineEnd)), _mm_cmpeq_epi8(b, quote));
        bits |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(hit))} << k;
    }
    return bits;
#else
    std::uint64_t bits = 0;
    for (std::size_t k = 0; k < kStopScan; ++k) bits |= std::uint64_t{p[k] == separator || p[k] == '\n' || p[k] == '"'} << k;
    return bits;
#endif
}

// Walks the fields of a CSV text: fields separated by the separator (a
// comma, else what the header shows), quoted fields with doubled quotes,
// CRLF or LF line ends, and a UTF-8 byte-order mark at the start of a file.
// Lines count from 1 where the cursor starts; columns count bytes from the
// start of a line.
class CsvCursor {
public:
    CsvCursor() = default;
    // At the start of a file.
    CsvCursor(std::string_view text, char separator) : text_(text), separator_(separator) {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    }
    // At pos, the start of a line of text.
    CsvCursor(std::string_view text, std::size_t pos, char separator)
        : text_(text), separator_(separator), pos_(pos), lineStart_(pos) {}

    struct Mark {
        std::size_t pos, lineStart;
        int line;
    };
    Mark mark() const { return {pos_, lineStart_, line_}; }
    void restore(const Mark& m) {
        pos_ = m.pos;
        lineStart_ = m.lineStart;
        line_ = m.line;
    }
    // The same place in a longer copy of the text.
    void rebind(std::string_view text) { text_ = text; }

    bool atEnd() const { return pos_ >= text_.size(); }
    // Whether the last field that field() read was quoted: a quoted NA is
    // the text NA, a bare one a missing value.
    bool quoted() const { return quoted_; }
    std::size_t position() const { return pos_; }
    int line() const { return line_; }
    int column() const { return static_cast<int>(pos_ - lineStart_) + 1; }

    // Reads one field into out (unquoted, in text or in scratch); sets
    // endOfRecord when the field ended its line, and quoted() to whether it
    // was quoted. On a failure the cursor stays at the field's start (its
    // line count may have moved on).
    FieldRead field(std::string_view* out, std::string* scratch, bool* endOfRecord) {
        const char* p = text_.data() + pos_;
        const char* end = text_.data() + text_.size();
        quoted_ = p < end && *p == '"';
        if (quoted_) {
            const FieldRead quoted = quotedField(&p, end, scratch);
            if (quoted != FieldRead::Read) return quoted;
            *out = *scratch;
        } else {
            const char* q = p;
            while (q < end && *q != separator_ && *q != '\n') ++q;
            const char* e = q;
            if (e > p && e[-1] == '\r') --e;
            *out = std::string_view(p, static_cast<std::size_t>(e - p));
            p = q;
        }
        if (p >= end) {
            *endOfRecord = true;
            pos_ = text_.size();
        } else if (*p == '\n') {
            *endOfRecord = true;
            ++line_;
            pos_ = static_cast<std::size_t>(p + 1 - text_.data());
            lineStart_ = pos_;
        } else {
            *endOfRecord = false;
            pos_ = static_cast<std::size_t>(p + 1 - text_.data());
        }
        return FieldRead::Read;
    }

    // Reads an unquoted field that is a plain decimal (read_short_decimal)
    // in one pass, with the value parse_number gives the field; false, the
    // cursor unmoved, when the field is anything else (or runs to the end
    // of the text), for field() to read.
    bool shortNumber(double* value, bool* endOfRecord) {
        const char* const data = text_.data();
        const char* const end = data + text_.size();
        const char* p = data + pos_;
        if (p == end || (static_cast<unsigned>(*p - '0') >= 10 && *p != '-')) return false;
        const char* q = read_short_decimal(p, end, value);
        if (q == nullptr) return false;
        if (q < end && *q == '\r') ++q;  // field() drops one CR before a separator
        if (q == end || (*q != separator_ && *q != '\n')) return false;
        pos_ = static_cast<std::size_t>(q + 1 - data);
        *endOfRecord = *q == '\n';
        if (*endOfRecord) {
            ++line_;
            lineStart_ = pos_;
        }
        return true;
    }

    // Moves to pos, the start of a line, past the given count of whole
    // lines read by a caller.
    void passLines(std::size_t pos, int lines) {
        pos_ = lineStart_ = pos;
        line_ += lines;
    }

    // Skips lines that hold nothing at all.
    void skipBlankLines() {
        while (pos_ < text_.size() && (text_[pos_] == '\n' || (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n'))) {
            pos_ += text_[pos_] == '\r' ? 2 : 1;
            ++line_;
            lineStart_ = pos_;
        }
    }

private:
    // The quoted field at *p into scratch; *p moves past the closing quote
    // and a CR after it.
    FieldRead quotedField(const char** at, const char* end, std::string* scratch) {
        const char* p = *at + 1;
        scratch->clear();
        for (;;) {
            const char* q = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
            if (q == nullptr) return FieldRead::Unclosed;
            for (const char* c = p; c < q; ++c) {
                if (*c == '\n') {
                    ++line_;
                    lineStart_ = static_cast<std::size_t>(c + 1 - text_.data());
                }
            }
            scratch->append(p, q);
            if (q + 1 < end && q[1] == '"') {
                scratch->push_back('"');
                p = q + 2;
                continue;
            }
            p = q + 1;
            break;
        }
        // After the closing quote only a separator or a line end may come.
        if (p < end && *p == '\r') ++p;
        if (p < end && *p != separator_ && *p != '\n') return FieldRead::StrayAfterQuote;
        *at = p;
        return FieldRead::Read;
    }

    std::string_view text_;
    char separator_ = ',';
    std::size_t pos_ = 0;
    std::size_t lineStart_ = 0;
    int line_ = 1;
    bool quoted_ = false;
};
}  // namespace tavro::platform::csv_read
