// One parsed effect of an effect list (MODEL, RANDOM, CONTRAST, ASSESS VAR=),
// as the effect parser leaves it in the step's effect chain and in the
// option slot of the statement that named it.
#pragma once

#include <cstdint>

namespace tavro {

// Element codes of the factor lists: 0 and above a position in a parser
// variable list (list 1 for continuous factors, the CLASS list 2 for the
// others, or the factor list); kProgramVariableCode - i the i-th program
// variable (a name that is not a data-set variable); kEffectNameCode - t the
// t-th EFFECT-statement name.
inline constexpr std::int32_t kProgramVariableCode = -2;
inline constexpr std::int32_t kEffectNameCode = -10000000;

// Kinds of effect.
inline constexpr std::int32_t kEffectPlain = 0;
inline constexpr std::int32_t kEffectWithResponse = 1;  // named with a "_RESPONSE_" term
inline constexpr std::int32_t kEffectAllParameters = 2;  // named "ALL_PARM"
inline constexpr std::int32_t kEffectRepeatedFactor = 3;  // factors from the statement's factor names

// Width of a nested-by-value text.
inline constexpr std::int32_t kNestValueWidth = 16;

// A list of element codes with its capacity.
struct ElementList {
    std::int32_t count;
    std::int32_t capacity;
    std::int32_t* elements;  // canonical order: negative codes descending, then positions ascending
};

struct EffectRecord {
    EffectRecord* next;       // the next effect of the chain the record is in
    ElementList continuous;   // continuous factors
    ElementList crossed;      // crossed CLASS factors, EFFECT names, factor-list factors
    ElementList nesting;      // the variables in parentheses
    ElementList byValue;      // nested-by-value factors
    std::int32_t valueCount;
    std::int32_t valueCapacity;
    char* values;  // kNestValueWidth blank-padded bytes per byValue element
    // The element of the last nesting factor read; -1 after two values for
    // one nested-by-value factor; 4342 or 3765 under list id 2.
    std::int32_t mark;
    std::int32_t kind;
    char* name;  // the display name, NUL-terminated
    std::int32_t nameLength;
};

}  // namespace tavro
