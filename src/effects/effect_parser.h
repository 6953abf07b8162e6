// The effect parser: the grammar actions that build EffectRecords from the
// effect lists of MODEL, RANDOM, CONTRAST and ASSESS, the step's chain of
// distinct effects, the lookups and element lists behind them, and the
// effects' display names.
//
// After the host parse: the step's distinct effects are the chain from the
// EffectParseState's chainHead (first-named order); each statement's
// effects are in its effect slot (listKind kListEffects: value.count
// EffectRecord pointers in list); list 1 of the instance's variableLists
// holds the continuous factors' variables, list 2 the CLASS variables; the
// program variables are the state's newNames and the EFFECT-statement names
// its effectNames.
#pragma once

#include <cstdint>

#include "common/effect_record.h"
#include "host/grammar.h"
#include "host/proc_instance.h"
#include "host/status.h"
#include "util/avl_tree.h"

namespace tavro {

// Effect-list action codes of the grammar.
enum class EffectAction : std::uint16_t {
    BeginEffect = 0,
    CrossFactor = 1,
    NestFactor = 2,
    NestValue = 3,
    EndEffect = 4,
    EndBarTerm = 5,
    EndListItem = 6,
    SetChainMode = 7,
    SetClassOnly = 8,
    AssignKind = 9,
    CountOperator = 10,
    CheckListStatement = 11,
    SetOrderLimit = 12,
    SetFactorList = 13,
    CheckEffectStatement = 14,
    NoAction = 15,
    TreeModeOn = 16,
    TreeModeOff = 17,
};

// Operator counters of the list item (CountOperator's argument).
inline constexpr int kOpBar = 0;
inline constexpr int kOpNumberedRange = 1;
inline constexpr int kOpPositionalRange = 2;
inline constexpr int kOpNumericRange = 3;
inline constexpr int kOpCharacterRange = 4;
inline constexpr int kOpPrefix = 5;
inline constexpr int kOpAllNumeric = 6;
inline constexpr int kOpAllCharacter = 7;

// Chain modes.
inline constexpr std::int32_t kChainNew = 0;      // new effects are chained
inline constexpr std::int32_t kChainRefuse = 1;   // a new effect with factors is refused
inline constexpr std::int32_t kChainFileOnly = 2;  // effects are looked up and filed, not chained

// Roles of InsertElemInList and FindListElem.
inline constexpr std::int32_t kRoleContinuous = 1;
inline constexpr std::int32_t kRoleCrossed = 2;
inline constexpr std::int32_t kRoleNesting = 3;
inline constexpr std::int32_t kRoleByValue = 4;
inline constexpr std::int32_t kRoleProgramVariable = 5;  // continuous, repeats allowed
inline constexpr std::int32_t kRoleEffectName = 6;       // crossed, repeats allowed

// Marks under list id 2.
// The MODEL option slot whose effects list 2 marks.
inline constexpr std::int32_t kMarkedModelSlot = 4;
inline constexpr std::int32_t kMarkListTwoModel = 4342;
inline constexpr std::int32_t kMarkListTwoCrossed = 3765;

// ---- the grammar action routine and its installation

// The grammar action routine: callbackArgs is the host's EffectCall.
// Failures write a message of msg::effect and set the instance's parseStatus.
std::int32_t zeffect(void* callbackArgs);
// Installs zeffect as the instance's action routine unless one is; 0.
std::int32_t zefprsf(ProcInstance* instance);
// Initialises a state (when not null) and installs zeffect; the state.
EffectParseState* zefprss(std::int32_t nameLimit, std::int32_t listId, EffectParseState* state);
// A new state from the parse pool, initialised, made the instance's.
EffectParseState* zefprsi(std::int32_t nameLimit, std::int32_t listId);

// The text of a name literal ('a b'n) without its quotes and the n; any
// other text as it is.
const char* name_literal_text(const char* text, std::int32_t length, std::int32_t* outLength);

// ---- the parse in progress (reached through the current task)

ProcInstance* effect_instance();
EffectParseState* effect_state();
// Marks the parse failed with the status (2000 unless said otherwise).
void fail_parse(std::int16_t status = kExitFatalUser);
// The parse result's list n, or null.
ParseVariableList* parse_list(std::int32_t n);
// The statement word of the statement being parsed, without blanks.
const char* statement_name(std::int32_t* length);
bool statement_begins(const char* prefix);

// ---- factor lookup and element lists

std::int32_t FindVarNum(const EffectCall* token, const char* name, std::int32_t length, std::int32_t* effectNameFlag);
// After a message that a name of an effect is no variable: when the name is
// R's factor (as in factor(celltype)), a note that a CLASS statement makes a
// variable a factor here.
void note_r_factor_call(const char* name, std::int32_t length);
std::int32_t FindListElem(std::int32_t number, std::int32_t newList, std::int32_t* element, std::int32_t effectNameFlag);
void InsertElemInList(std::int32_t element, EffectRecord* effect, std::int32_t role, const char* value);
std::int32_t RepeatedFactor(const EffectCall* token);
std::int32_t GetSimpleEff(const EffectRecord* term, const char** name, std::int32_t* length, std::int32_t* number,
                          std::int32_t* element);
void TruncDfltList(const EffectRecord* term, std::int32_t element, std::int32_t number);
// Unlinks an effect record from its chain and frees it with its element lists.
void zeffre(EffectRecord* effect, EffectRecord** linkCell);

// A new cleared record from the parser pool, with a name buffer when asked.
EffectRecord* new_effect_record(bool withName);
// The descriptor of a data-set variable (describeVariable or xvname).
const VariableDescriptor* describe_variable(std::int32_t number);
// The name of program variable code, or of EFFECT name code.
const char* program_variable_name(std::int32_t code);
const char* effect_statement_name(std::int32_t code);

// ---- the step chain

// A chain's cells: its head, its tail cell, its ordinal, and its effect tree
// (searched instead of the chain in tree mode).
struct EffectChainCells {
    EffectRecord** head;
    EffectRecord*** tail;
    double* ordinal;
    AvlNode** tree;
};

// Chain mode of the expansion list of one list item: no refusal, always
// appended.
inline constexpr std::int32_t kChainExpansion = -1;

std::int32_t EqualEffects(const EffectRecord* a, const EffectRecord* b, bool contrast);
std::int32_t AddEffToChain(EffectRecord** effectCell, const EffectChainCells& chain, EffectRecord** resultCell,
                           std::int32_t chainMode);
std::int32_t AddEffect(EffectRecord* record, std::int32_t code);
std::int32_t AddBarEffects();
void AddEffToList(StatementNode* statement, std::int32_t slot, EffectRecord* effect);

// ---- tree mode: balanced trees in place of the linear searches

// A node of an effect tree: ordered by EqualEffects.
struct EffectTreeNode {
    AvlNode node;
    EffectRecord* effect;
};
// The node holding an effect equal to the probe's, or null.
EffectTreeNode* zeff_find_ef(AvlNode* root, const EffectRecord* probe, bool contrast);
// Inserts the node; the node that holds an equal effect (the given one when
// it was new).
EffectTreeNode* zeff_add_ef(AvlNode** treeCell, EffectTreeNode* node, bool contrast);
// A new effect-tree node from the tree pool.
EffectTreeNode* new_tree_node(EffectRecord* effect);
// The position of a variable in list 1 or 2 through its index (built at
// first use), -1 absent; and a new entry.
std::int32_t indexed_position(std::int32_t listNumber, std::int32_t number);
void index_position(std::int32_t listNumber, std::int32_t number, std::int32_t position);
// Records a single-factor term of the list item (EndBarTerm).
void index_term(const EffectRecord* term);
// Removes the terms' variables from element on from the default index.
void forget_indexed_terms(std::int32_t element);
// Whether the effect was filed since tree mode began; records it.
bool filed_in_tree(EffectRecord* effect);
void record_filed(EffectRecord* effect);

// ---- names and trace

void FillEffName(EffectRecord* effect);
std::int32_t MaxCharWidth();
void PrintEffect(const EffectRecord* effect);

}  // namespace tavro
