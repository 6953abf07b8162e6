// The procedure instance record, which doubles as the host parser's parse
// record, and the effect parser's per-step state.
#pragma once

#include <cstdint>

#include "host/anchor.h"

namespace tavro {

struct StatementNode;
struct EffectRecord;

// A snapshot of the MODEL statement's name list: a count and an array of
// text addresses.
struct NameList {
    std::int32_t count;
    char** names;
};

struct ProcInstance {
    StatementNode* statements;  // parsed statements in source order, PROC first
    std::int16_t parseStatus;   // nonzero when the parse failed
    // The MODEL statement's effect parser state; after the statement phase the
    // analysis set-up keeps its strata link here.
    void* effectParseState;
    std::int64_t logLineSize;
    std::int64_t printLineSize;
    std::uint8_t printSettings[8];
    std::int64_t messageLineSize;
    CompilerWorkspace* compilerWorkspace;
    NameList* modelNameList;
    std::uint8_t debugSyntax;
    std::uint8_t debugSemantic;
    EffectActionFn effectListRoutine;
    std::uint8_t hostOwned[256];  // the parser's own fields
};
static_assert(sizeof(ProcInstance) <= 400, "the instance record is a 400-byte block");
inline constexpr std::int64_t kProcInstanceBytes = 400;

struct EffectParseState {
    std::int32_t nameLimit;  // PROC NAMELEN= or 20, taken as 16 bits: the widest effect name
    std::int32_t listId;     // 1: the parser list that receives new analysis variables
    std::int32_t chainMode;  // 0 new effects chained, 1 new effects with factors refused, 2 filed only
    std::int32_t classOnly;  // continuous effects refused unless an EFFECT statement exists
    EffectRecord* current;   // the effect under construction, or the one found or chained last
    EffectRecord* barHead;   // the bar chain of the list item
    EffectRecord** barTail;  // the link cell to fill next: the head's address while empty
    EffectRecord* chainHead;  // the step's distinct effects, in first-named order
    EffectRecord** chainTail;
    std::int32_t allowNewNames;  // names that are not data-set variables become program variables
    NameList newNames;           // those names; restored from the snapshot
    std::int32_t effectNamesReady;
    std::int32_t effectNameCount;  // the EFFECT statements before MODEL
    char** effectNames;
    std::int32_t orderLimit;  // the "@" limit of the list item, 0 none
    std::int32_t factorList;  // the parser list whose names replace the data set, 0 none
    // The remaining fields belong to the effect parser.
};

}  // namespace tavro
