#include "readers/seed_option.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>

#include "host/messages.h"
#include "host/services.h"
#include "host/status.h"
#include "readers/reader_support.h"

namespace tavro {

namespace {

// Whole numbers of more digits than this are beyond every range asked (an
// int64 holds 18 digits whatever they are).
constexpr std::int64_t kMostDigits = 18;
// An exponent is read up to this size: beyond it the value is beyond every
// range, or a fraction, either way.
constexpr std::int64_t kExponentCap = 10000;

bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

SeedValue in_range(std::int64_t value, std::int64_t lowest, std::int64_t highest) {
    if (value < lowest) return {SeedStatus::Below, 0};
    if (value > highest) return {SeedStatus::Above, 0};
    return {SeedStatus::Whole, value};
}

}  // namespace

// Work: digits, the significand's digits without the point, so that the
// value is digits x 10^exponent; its leading zeros are dropped and its
// trailing zeros moved into the exponent, after which the value is whole
// exactly when the exponent is not negative.
SeedValue whole_number(std::string_view text, std::int64_t lowest, std::int64_t highest) {
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    std::string digits;
    std::int64_t exponent = 0;
    bool point = false;
    for (; at < text.size(); ++at) {
        if (text[at] == '.' && !point) {
            point = true;
            continue;
        }
        if (!digit(text[at])) break;
        digits += text[at];
        if (point) --exponent;
    }
    if (digits.empty()) return {SeedStatus::Fraction, 0};  // no number is written
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        bool minus = false;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) minus = text[at++] == '-';
        std::int64_t e = 0;
        for (; at < text.size() && digit(text[at]); ++at) e = std::min(e * 10 + (text[at] - '0'), kExponentCap);
        exponent += minus ? -e : e;
    }
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return in_range(0, lowest, highest);
    digits.erase(0, first);
    while (digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    if (exponent < 0) return {SeedStatus::Fraction, 0};
    if (static_cast<std::int64_t>(digits.size()) + exponent > kMostDigits)
        return {negative ? SeedStatus::Below : SeedStatus::Above, 0};
    std::int64_t magnitude = 0;
    for (const char c : digits) magnitude = magnitude * 10 + (c - '0');
    for (std::int64_t k = 0; k < exponent; ++k) magnitude *= 10;
    return in_range(negative ? -magnitude : magnitude, lowest, highest);
}

SeedValue slot_seed(const StatementNode* node, int k, std::int64_t lowest, std::int64_t highest, std::int64_t fallback) {
    const OptionSlot* s = statement_slot(node, k);
    if (s == nullptr || s->present == 0 || s->valueKind != kValueNumber) return {SeedStatus::Whole, fallback};
    if (s->numberText != nullptr) return whole_number(s->numberText, lowest, highest);
    const double v = s->value.number;
    if (!(v == std::trunc(v))) return {SeedStatus::Fraction, 0};
    if (v < static_cast<double>(lowest)) return {SeedStatus::Below, 0};
    if (v > static_cast<double>(highest)) return {SeedStatus::Above, 0};
    return {SeedStatus::Whole, static_cast<std::int64_t>(v)};
}

std::int64_t statement_seed(ProcContext* ctx, const StatementNode* node, int k) {
    const SeedValue v = slot_seed(node, k, -kLargestSeed, kLargestSeed);
    if (v.status == SeedStatus::Whole) return v.seed;
    const OptionSlot* s = statement_slot(node, k);
    char shown[32];
    if (s->numberText == nullptr) std::snprintf(shown, sizeof shown, "%.17g", s->value.number);
    refuse_step(ctx, kExitFatalUser, msg::kSeedNotWhole,
                {MsgArg(s->numberText != nullptr ? s->numberText : shown), MsgArg(static_cast<long long>(kLargestSeed))});
}

}  // namespace tavro
