// The model effects of a MODEL or RANDOM statement: the variable records of
// a model record, and one ModelEffect per term of the statement's
// effect list (several for a term over a split constructed effect), each
// named; and the matching of parsed effects against model effects.
#pragma once

#include <cstdint>
#include <string>

#include "common/effect_record.h"
#include "common/model_spec.h"
#include "host/anchor.h"
#include "host/data_set.h"
#include "host/statement_node.h"

namespace tavro {

// The name stored for an intercept written in any letter case.
inline constexpr const char* kInterceptName = "Intercept";

// Fills the model from one statement's effect list. allVarSlot and classVarSlot
// are the parse result's lists of the analysis and CLASS variables (-1 and
// -1: the model already shares another's variable records); effectSlot is
// the statement's option slot of its effects; noIntercept and fullRank
// become the model's flags. 0, or the nonzero status of the EFFECT
// statement processing.
std::int32_t zlevmod(ModelSpec* spec, DataSet* dataSet, std::int32_t allVarSlot, std::int32_t classVarSlot,
                     const StatementNode* statement, std::int32_t effectSlot, std::int32_t noIntercept,
                     std::int32_t fullRank);

// Builds the model effects from the statement's effect slot; a negative
// effectSlot only recomputes the all-CLASS lists of the existing effects.
// listedVarCount is the number of listed analysis variables. 0.
std::int32_t zlevmodef(ModelSpec* spec, DataSet* dataSet, const StatementNode* statement, std::int32_t effectSlot,
                       std::int32_t listedVarCount, std::int32_t noIntercept, std::int32_t fullRank);

// Fills one model effect from one parsed effect.
void zlevglm(ModelEffect* effect, const EffectRecord* parsed);

// Builds the name of a model effect from its components, cut to the
// model's effect-name limit (NAMELEN=).
void zlevMakeEffectName(const ModelSpec* spec, ModelEffect* effect);
// The name of a model effect from its components, whole: the variable
// names joined by '*', the nesting ones in parentheses.
std::string effect_full_name(const ModelSpec* spec, const ModelEffect* effect);

// 1 when b is present and a and b have equal factor lists, entry by entry.
std::int32_t zlevEqualGlmEfs(const EffectRecord* a, const EffectRecord* b);

// Finds the model effect that a parsed effect names: 1 when found, with its
// index and the number of model effects that match (expanded copies of one
// term); weights, when given, make an expanded copy with positive weight
// eligible.
std::int32_t zlevMatchGLMEfToEf(const EffectRecord* parsed, const ModelSpec* spec, const double* weights,
                                std::int32_t* index, std::int32_t* count);

// Fills one given model effect of the model from a parsed effect after the model
// set-up, with blocks from pool; no expansion, names or CLASS lists.
void zlevglmAddLater(ModelSpec* spec, ModelEffect* effect, const EffectRecord* parsed, HostPool* pool);

// Host callback: the descriptor of the next name of the MODEL statement's
// name list, as a numeric pseudo-variable with a negative number.
std::int32_t TVRGetNAMESTR(char** names, void* unused, VariableDescriptor** descriptorCell, std::int32_t* counter);

}  // namespace tavro
