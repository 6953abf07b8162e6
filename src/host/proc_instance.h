// The procedure instance record, which doubles as the host parser's parse
// record, and the effect parser's per-step state.
#pragma once

#include <cstdint>

#include "host/anchor.h"

namespace tavro {

struct StatementNode;
struct EffectRecord;
struct AvlNode;

// A numbered variable list of the parse result: data-set variable numbers
// (1-based, 0 for a name the data set does not have) and, where the list was
// made from names, the names. List 1 holds the analysis variables of the
// effect lists in order of first mention, list 2 the CLASS variables.
struct ParseVariableList {
    std::uint8_t type;   // 3 once the effect parser has appended to it
    std::uint8_t flags;  // 11 likewise
    std::int32_t count;
    std::int32_t capacity;
    std::int32_t* items;
    char** names;  // parallel to items; null when the list has no names
};
inline constexpr std::int32_t kParseListAnalysis = 1;
inline constexpr std::int32_t kParseListClass = 2;
inline constexpr std::int32_t kParseListCount = 4;  // lists 0 to 3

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
    // Kept by the host parser while it parses: the numbered variable lists
    // of the parse result, the node of the statement being parsed, the input
    // data set for variable look-ups, and the option slot of that statement
    // that receives its effect list (-1 none).
    ParseVariableList* variableLists;  // kParseListCount lists
    StatementNode* statement;
    DataSet* dataSet;
    std::int16_t optionSlot;
    std::uint8_t hostOwned[208];  // the parser's own fields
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
    std::int32_t itemStartCount;  // count of list listId when the list item began
    std::int32_t actionCode;      // the action being run
    // Operators of the list item: bar, numbered range, positional range,
    // numeric range, character range, prefix, _NUMERIC_, _CHARACTER_.
    std::int32_t operatorCounts[8];
    std::int32_t keepDefaultList;  // range ends stay in the default list
    // Optional replacements of the data-set look-up (the variable number, 0
    // when absent) and of the descriptor service.
    std::int32_t (*findVariable)(const char* name, std::int32_t length, std::int32_t* number);
    std::int32_t (*describeVariable)(std::int32_t number, const VariableDescriptor** descriptor);
    // Token positions in the statement being parsed, 0 none (position 0 is
    // the statement's word): the prefix of a ":" list item, and the factor
    // that follows the last "*".
    std::int32_t prefixToken;
    std::int32_t crossToken;
    std::int32_t treeMode;
    double ordinal;  // effects compared by the last chain search, plus 1
    // Tree mode: filed effect pointers, the effect tree, variable number to
    // position in lists 1 and 2, and single-factor terms of the item.
    AvlNode* filedIndex;
    AvlNode* effectTree;
    AvlNode* defaultIndex;
    AvlNode* classIndex;
    AvlNode* termIndex;
    HostPool* treePool;
    HostPool* termPool;
};

}  // namespace tavro
