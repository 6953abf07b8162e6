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
    std::int32_t maxNameLength;  // PROC NAMELEN= or 20, taken as 16 bits
    std::int32_t one;            // 1
    std::int32_t zeroA;
    std::int32_t zeroB;
    EffectRecord* currentEffect;
    EffectRecord* firstChainHead;
    EffectRecord** firstChainTail;  // address of the head while empty
    EffectRecord* secondChainHead;
    EffectRecord** secondChainTail;
    std::int32_t one2;  // 1
    NameList names;     // filled by the effect parser; restored from the snapshot
    std::int32_t counters[4];
    // The remaining fields belong to the effect parser.
};

}  // namespace tavro
