// SEED= options: the seed the statement wrote, taken from the number's text
// so that a fraction or a digit beyond a double's is never rounded away.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/statement_node.h"

namespace tavro {

struct ProcContext;

// What a SEED= value is: a whole number within the range asked, a number
// with a fractional part, or a whole number below or above the range.
enum class SeedStatus { Whole, Fraction, Below, Above };

struct SeedValue {
    SeedStatus status = SeedStatus::Whole;
    std::int64_t seed = 0;  // the seed when status is Whole
};

// The number that text writes (an optional sign, digits with an optional
// point, an optional exponent: a number as the statement parser reads it)
// against the whole numbers from lowest to highest (within 10^18 of 0):
// Whole with its value, Fraction when its exact value is not a whole number
// ("1.5", "1.00000000000000001"), else Below or Above. The comparison is
// made on the digits, exactly: 9007199254740993 is above 9007199254740992
// although a double holds both as 2^53.
SeedValue whole_number(std::string_view text, std::int64_t lowest, std::int64_t highest);

// SEED= in slot k of node against lowest .. highest: from the number's
// text, or from its value where the slot keeps no text (a whole value
// within the range); absent gives Whole with the seed fallback.
SeedValue slot_seed(const StatementNode* node, int k, std::int64_t lowest, std::int64_t highest, std::int64_t fallback = 0);

// The seeds of BAYES, BASELINE and ASSESS: whole numbers of a double's exact
// range, of either sign (a larger one would not convert to the 64-bit seed).
inline constexpr std::int64_t kLargestSeed = std::int64_t{1} << 53;

// SEED= in slot k of node as those statements take it: the seed (0 when
// absent). A value that is not a whole number within kLargestSeed refuses
// the statement (kExitFatalUser) after error 815, which gives the value as
// written and the bound.
std::int64_t statement_seed(ProcContext* ctx, const StatementNode* node, int k);

}  // namespace tavro
