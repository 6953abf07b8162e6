// One observation read for the design: its values, CLASS levels, standardized
// continuous values, effect weights and levels, and the status word that
// tells what is missing; the completeness check of constructed components.
#include <cstring>

#include "design/data_access.h"
#include "design/design_callbacks.h"
#include "design/design_row.h"
#include "design/lag_design.h"
#include "effects/level_lists.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/status.h"
#include "util/host_helpers.h"
#include "util/strings.h"

namespace tavro {

namespace {

namespace os = obs_status;

constexpr std::int32_t kZeroFilled = 0x3006;

// The cells hold the characters '0' and '1', not the bytes 0 and 1, so they are filled by hand
// even though the pool request exists already, and readers must compare with '1'. An empty model
// list still gets one cell, which keeps the pointer non-null.
char* mask_array(HostPool* pool, std::int32_t n) {
    char* a = pool_new<char>(pool, n > 0 ? n : 1, kZeroFilled);
    if (a == nullptr) xexit(kExitMemory, 0);
    std::memset(a, '0', static_cast<std::size_t>(n > 0 ? n : 1));
    return a;
}

// Marks a constructed component and the variables it uses.
void mark_constructed(UsageMask* m, const ModelSpec* model, std::int32_t c) {
    const ConstructedEffect& ce = model->constructedEffects[c];
    m->constructed[c] = '1';
    for (std::int32_t k = 0; k < ce.classCount; ++k) m->classes[ce.classPositions[k]] = '1';
    for (std::int32_t k = 0; k < ce.contCount; ++k) m->continuous[ce.contPositions[k]] = '1';
    // Only a lag component with a lag specification brings in more CLASS variables than its own
    // lists name; the others are finished here.
    if (ce.effectType != ConstructedType::Lag || ce.lagSpec == nullptr) return;
    const LagSpec* lag = ce.lagSpec;
    for (std::int32_t k = 0; k < lag->withinCount; ++k) m->classes[lag->withinVars[k]] = '1';
    if (lag->periodVar != 0) m->classes[lag->periodVar] = '1';
}

// The model's usage mask: every effect, its continuous and CLASS
// components, its constructed components with their variables, and every
// CLASS variable that is also a response.
UsageMask* build_usage_mask(LevelBlock* lb) {
    ModelSpec* model = lb->modelSpec;
    HostPool* pool = lb->dataSet->pool;
    // The mask is allocated from the data set's pool and kept in model->usageMask by
    // resolve_levels, so it is built once and must not be released by the reader.
    auto* m = pool_new<UsageMask>(pool, 1, kZeroFilled);
    if (m == nullptr) xexit(kExitMemory, 0);
    m->built = '0';
    m->effects = mask_array(pool, model->effectCount);
    m->constructed = mask_array(pool, model->constructedCount);
    m->continuous = mask_array(pool, model->variableCount);
    m->classes = mask_array(pool, model->classVarCount);
    for (std::int32_t e = 0; e < model->effectCount; ++e) {
        const ModelEffect& effect = model->effects[e];
        m->effects[e] = '1';
        for (std::int32_t k = 0; k < effect.contCompCount; ++k) m->continuous[effect.contComps[k]] = '1';
        for (std::int32_t k = 0; k < effect.classCompCount; ++k) m->classes[effect.classComps[k]] = '1';
        for (std::int32_t k = 0; k < effect.constructedCompCount; ++k) mark_constructed(m, model, effect.constructedComps[k]);
    }
    for (std::int32_t k = 0; k < lb->timeVariableCount && lb->responseOnClass != nullptr; ++k) {
        // Each entry of responseOnClass points into levelIndices, so the pointer difference is the
        // CLASS position: an entry equal to levelIndices + 3 marks classes[3]. Null entries are
        // responses that have no CLASS variable.
        if (lb->responseOnClass[k] != nullptr) m->classes[lb->responseOnClass[k] - lb->levelIndices] = '1';
    }
    return m;
}

// Compares addresses, not level values: the cell belongs to a response when some responseOnClass
// entry points at that very element of levelIndices.
bool is_response_level(const LevelBlock* lb, const std::int32_t* cell) {
    for (std::int32_t k = 0; k < lb->timeVariableCount && lb->responseOnClass != nullptr; ++k) {
        if (lb->responseOnClass[k] == cell) return true;
    }
    return false;
}

// The level of every CLASS variable; true when an unseen level of a
// variable that the full-rank model uses was met.
bool resolve_levels(LevelBlock* lb, std::uint32_t* status) {
    ModelSpec* model = lb->modelSpec;
    const bool fullRank = (model->flags & kSpecFullRank) != 0;
    bool unseenUsed = false;
    for (std::int32_t i = 0; i < model->classVarCount; ++i) {
        ClassVarRecord* v = &model->classVars[i];
        if (v->variable == nullptr) {
            // A CLASS record without a variable gets level -1 but sets no status bit, so by itself
            // it does not make the observation incomplete here.
            lb->levelIndices[i] = -1;
            continue;
        }
        lb->levelIndices[i] = zlevlwh(lb->dataSet, v, lb->classText[i]);
        if (lb->levelIndices[i] >= 0) continue;
        // A negative level of a response variable counts as a missing response and does not set
        // kUnseenLevel; for other variables it is a gap in the design.
        if (is_response_level(lb, &lb->levelIndices[i])) *status |= os::kResponseMissing;
        else *status |= os::kDesignMissing | os::kUnseenLevel;
        if (!fullRank) continue;
        // The mask is needed only to judge an unseen level under full rank, so it is built at the
        // first such level and reused for later observations.
        if (model->usageMask == nullptr) model->usageMask = build_usage_mask(lb);
        if (model->usageMask->classes[i] == '1') unseenUsed = true;
    }
    return unseenUsed;
}

// Standardized continuous values.
void standardize(LevelBlock* lb, std::uint32_t* status) {
    const ModelSpec* model = lb->modelSpec;
    const bool keep = (model->flags & kSpecNoStandardize) != 0;
    for (std::int32_t i = 0; i < model->variableCount; ++i) {
        const ClassVarRecord& v = model->variables[i];
        if (v.variable == nullptr) continue;
        // A reference, so the raw value is overwritten in place. Whatever needs unscaled values
        // must run before this function, and running it twice on one observation would scale
        // twice.
        double& x = lb->contValues[i];
        if (is_missing(x)) {
            *status |= os::kDesignMissing | os::kContinuousMissing;
        } else if (!keep) {
            // With centre 50 and half-range 20, a value of 60 becomes 0.5. A constant variable has
            // half-range 0 and gives 0 instead of a division by zero.
            x = v.halfRange > 0 ? (x - v.centre) / v.halfRange : 0.0;
        }
    }
}

// A weight of 0 is usable only when zeroValid is set; missing and negative values are unusable
// either way.
bool weight_unusable(double w, bool zeroValid) { return is_missing(w) || (zeroValid ? w < 0 : w <= 0); }

// The auxiliary values, the responses, weight and frequency.
void check_case_values(LevelBlock* lb, const double* responses, const double* weight, const double* frequency,
                       std::uint32_t* status) {
    const bool zeroValid = (lb->modelSpec->flags2 & kSpecZeroWeightValid) != 0;
    if (lb->designAuxVar != nullptr && is_missing(lb->designAuxVar->value)) *status |= os::kDesignMissing;
    if ((lb->censorVariable != nullptr && is_missing(lb->censorVariable->value)) ||
        (lb->responseAuxVar != nullptr && is_missing(lb->responseAuxVar->value)) ||
        (responses != nullptr && wzmisn(responses, lb->timeVariableCount) != 0))
        *status |= os::kResponseMissing;
    // The cell is examined only when the block has a weight record; without one its content has no
    // influence on the status. The frequency follows the same rule.
    if (weight != nullptr && lb->weightRecord != nullptr && weight_unusable(*weight, zeroValid)) *status |= os::kWeightUnusable;
    if (frequency != nullptr && lb->freqRecord != nullptr && weight_unusable(*frequency, zeroValid))
        *status |= os::kWeightUnusable;
}

// Every effect's weight (the product of its continuous
// components) and, unless full rank, its level in its level table.
void effect_weights_and_levels(LevelBlock* lb, std::uint32_t* status) {
    ModelSpec* model = lb->modelSpec;
    const bool fullRank = (model->flags & kSpecFullRank) != 0;
    for (std::int32_t e = 0; e < model->effectCount; ++e) {
        const ModelEffect& effect = model->effects[e];
        // The result is ignored; the call is made for what it leaves behind, namely the status
        // bits and each component's emptyForObservation and memberWeightSum. It returns at once if
        // kEffectMissing is already set.
        if (effect.constructedCompCount > 0) zlevCheckEftEXMISS(status, lb, model, e);
        // Starting from 1 gives an effect without continuous components the weight 1; components
        // of 0.5 and -0.4 give -0.2.
        double w = 1.0;
        for (std::int32_t k = 0; k < effect.contCompCount; ++k) {
            const std::int32_t c = effect.contComps[k];
            if (model->variables[c].variable == nullptr) continue;
            if (is_missing(lb->contValues[c])) {
                w = missing_value();
                *status |= os::kEffectMissing;
                break;
            }
            w *= lb->contValues[c];
        }
        EffectState* state = model->effectState != nullptr ? &model->effectState[e] : nullptr;
        if (state != nullptr) state->weight = w;
        // Under full rank the state's level is left as it was, so only its weight is current after
        // this loop.
        if (fullRank) continue;
        const std::int32_t level = effect.columnCount > 0 ? zlevwel(&effect, lb->levelIndices) : -1;
        if (state != nullptr) state->level = level;
        // Valid rows are 0 to levelCount - 1, so with 4 levels a result of 4 marks the effect
        // missing. The -1 of an effect without columns passes this test.
        if (level >= effect.levelCount) *status |= os::kDesignMissing | os::kEffectMissing;
    }
}

bool present(double x) { return !is_missing(x); }

// A MULTIMEMBER component: present members need present weights; no member
// present is an empty effect under NOEFFECT and a failure otherwise; with
// STDIZE the present members' weights must sum to a present nonzero value.
bool multimember_complete(LevelBlock* lb, ConstructedEffect* ce, std::uint32_t* status) {
    const bool weighted = ce->contCount > 0;
    bool any = false;
    double sum = 0;
    for (std::int32_t k = 0; k < ce->classCount; ++k) {
        // An absent member is skipped before its weight is read, so a missing weight does no harm
        // there.
        if (lb->levelIndices[ce->classPositions[k]] < 0) continue;
        any = true;
        if (!weighted) continue;
        // A member beyond the end of the weight list is treated as having a missing weight, which
        // fails the component if that member is present.
        const double w = k < ce->contCount ? lb->contValues[ce->contPositions[k]] : missing_value();
        if (!present(w)) return false;
        sum += w;
    }
    if (!any) {
        if (ce->noEffect == 0) return false;
        ce->emptyForObservation = 1;
        *status |= os::kNoEffectEmpty;
        return true;
    }
    // Without weight variables the stored sum is 0. Weights 0.5 and -0.5 also sum to 0, which
    // fails under STDIZE but is accepted otherwise.
    ce->memberWeightSum = sum;
    return !(ce->stdize != 0 && weighted && (!present(sum) || sum == 0));
}

// True for a component with no continuous variables, since there is nothing to be missing.
bool continuous_present(const LevelBlock* lb, const ConstructedEffect* ce) {
    for (std::int32_t k = 0; k < ce->contCount; ++k) {
        if (!present(lb->contValues[ce->contPositions[k]])) return false;
    }
    return true;
}

bool component_complete(LevelBlock* lb, const ModelSpec* model, ConstructedEffect* ce, std::uint32_t* status) {
    switch (ce->effectType) {
    case ConstructedType::Multimember: return multimember_complete(lb, ce, status);
    case ConstructedType::Collection:
        for (std::int32_t k = 0; k < ce->classCount; ++k) {
            if (lb->levelIndices[ce->classPositions[k]] == -1) return false;
        }
        return continuous_present(lb, ce);
    case ConstructedType::Spline:
    case ConstructedType::Polynomial: return continuous_present(lb, ce);
    // Relies on currentLevel as lag_levels stored it for this observation, so lag_levels must have
    // run first.
    case ConstructedType::Lag: return model->lagPresent == 0 || ce->lagSpec == nullptr || ce->lagSpec->currentLevel != -1;
    default: return true;
    }
}

}  // namespace

// Stores each lag component's level for component_complete to test later; a level of -1 marks the
// design missing at once.
void lag_levels(LevelBlock* lb, std::uint32_t* status) {
    ModelSpec* model = lb->modelSpec;
    for (std::int32_t c = 0; c < model->constructedCount; ++c) {
        ConstructedEffect& ce = model->constructedEffects[c];
        if (ce.effectType != ConstructedType::Lag || ce.lagSpec == nullptr) continue;
        ce.lagSpec->currentLevel = lag_current_level(lb, ce.lagSpec);
        if (ce.lagSpec->currentLevel == -1) *status |= os::kDesignMissing;
    }
}

// Stops at the first incomplete effect. CLASS variables that no effect uses are not looked at, so
// their unseen levels cannot make the result false. A failing constructed component also leaves
// its bits in the status.
bool effects_complete(LevelBlock* lb, std::uint32_t* status) {
    ModelSpec* model = lb->modelSpec;
    for (std::int32_t e = 0; e < model->effectCount; ++e) {
        const ModelEffect& effect = model->effects[e];
        if (effect.constructedCompCount > 0 && zlevCheckEftEXMISS(status, lb, model, e) == 0) return false;
        for (std::int32_t k = 0; k < effect.classCompCount; ++k) {
            if (lb->levelIndices[effect.classComps[k]] == -1) return false;
        }
    }
    return true;
}

// Returns 1 when all constructed components of the effect are complete, else 0. Because
// kEffectMissing ends the check immediately, a failure in one effect also stops the checks of
// later effects on the same status word.
std::int32_t zlevCheckEftEXMISS(std::uint32_t* status, LevelBlock* lb, ModelSpec* model, std::int32_t e) {
    if ((*status & os::kEffectMissing) != 0) return 0;
    const ModelEffect& effect = model->effects[e];
    for (std::int32_t k = 0; k < effect.constructedCompCount; ++k) {
        ConstructedEffect* ce = &model->constructedEffects[effect.constructedComps[k]];
        // Cleared for each observation, since only an empty MULTIMEMBER component sets it again.
        ce->emptyForObservation = 0;
        if (!component_complete(lb, model, ce, status)) {
            *status |= os::kDesignMissing | os::kEffectMissing;
            return 0;
        }
    }
    return 1;
}

// Inputs: the block's values callback, value buffers and level lists; the
// caller's response, weight and frequency cells (each may be null).
// Outputs: contValues (standardized unless noStandardize: (x - centre) /
// halfRange, 0 when the half-range is 0), levelIndices, the effects'
// weights and levels in effectState, and the status bits of data_access.h.
std::uint32_t zlevrgd(LevelBlock* lb, double* responses, double* weight, double* frequency) {
    ModelSpec* model = lb->modelSpec;
    if (lb->valuesFn == nullptr) install_values_callback(lb);
    lb->valuesFn(lb, "zcywf", lb->contValues, lb->classText, responses, weight, frequency);
    std::uint32_t status = 0;
    bool unseenUsed = resolve_levels(lb, &status);
    if (model->lagPresent != 0) lag_levels(lb, &status);
    // An unseen level may not matter after all: a MULTIMEMBER component with levels 2 and -1 is
    // complete through its first member. If every effect is complete, the design bit is withdrawn
    // while kUnseenLevel stays. This must precede standardize, whose own kDesignMissing for a
    // missing continuous value would otherwise be cleared too.
    if ((status & os::kDesignMissing) != 0 && model->constructedCount > 0 && effects_complete(lb, &status)) {
        status &= ~os::kDesignMissing;
        unseenUsed = false;
    }
    standardize(lb, &status);
    check_case_values(lb, responses, weight, frequency, &status);
    effect_weights_and_levels(lb, &status);
    // Set last on purpose of order: with this bit already present, zlevCheckEftEXMISS would return
    // early and leave the components' per-observation fields from the previous observation.
    if (unseenUsed) status |= os::kEffectMissing;
    return status;
}

}  // namespace tavro
