/*
 * Decides from the make-up of one model effect whether its parameters give hazard ratios and by
 * which formula. hazard_rule first sorts the effect by shape: a lone constructed effect, a
 * continuous variable nested in one CLASS variable, a lone continuous variable or a lone CLASS
 * variable; other shapes get None. It then asks used_elsewhere whether another listed effect holds
 * the same variable, because a ratio read from one parameter would then depend on that other
 * effect. Nothing is stored between calls.
 */
#include "inference/hazard_rule.h"

#include "common/constructed_effect.h"
#include "common/model_spec.h"

namespace tavro {

namespace {

bool holds(const std::int32_t* list, std::int32_t n, std::int32_t v) {
    for (std::int32_t i = 0; i < n; ++i)
        if (list[i] == v) return true;
    return false;
}

// What an effect can hold of another: a continuous variable, a CLASS
// variable or a constructed effect.
enum class Component { Continuous, Class, Constructed };

// Whether another listed effect holds the component v.
bool used_elsewhere(const ModelSpec* spec, const char* effectStatus, std::int32_t effect, std::int32_t v, Component kind) {
    for (std::int32_t e = 0; e < spec->effectCount; ++e) {
        // The effect is skipped because it would find its own variable. Unlisted effects are
        // skipped too, so X keeps its ratio while X*A is out of the model.
        if (e == effect || !effect_listed(effectStatus, e)) continue;
        const ModelEffect& o = spec->effects[e];
        // The kind must go with v: the same number indexes classVars in one list and
        // constructedEffects in another.
        const bool holding = kind == Component::Class         ? holds(o.classComps, o.classCompCount, v)
                             : kind == Component::Continuous  ? holds(o.contComps, o.contCompCount, v)
                                                              : holds(o.constructedComps, o.constructedCompCount, v);
        if (holding) return true;
    }
    return false;
}

HazardRule plain_unless(bool usedElsewhere) { return usedElsewhere ? HazardRule::None : HazardRule::Plain; }

}  // namespace

bool effect_listed(const char* effectStatus, std::int32_t e) {
    return effectStatus == nullptr || effectStatus[e] == '0' || effectStatus[e] == '1';
}

HazardRule hazard_rule(const ModelSpec* spec, const char* effectStatus, std::int32_t effect) {
    const ModelEffect& e = spec->effects[effect];
    const auto used = [&](std::int32_t v, Component kind) { return used_elsewhere(spec, effectStatus, effect, v, kind); };
    // A constructed effect alone: a MULTIMEMBER effect's columns are plain
    // indicators (or weights) of its levels.
    if (e.constructedCompCount != 0) {
        if (e.constructedCompCount != 1 || e.contCompCount != 0 || e.classCompCount != 0) return HazardRule::None;
        const std::int32_t c = e.constructedComps[0];
        if (spec->constructedEffects == nullptr || spec->constructedEffects[c].effectType != ConstructedType::Multimember)
            return HazardRule::None;
        return plain_unless(used(c, Component::Constructed));
    }
    // X(A): the slope of X within each level of A.
    if (e.nestedCount != 0) {
        // Nesting is handled before the lone continuous case below, whose test does not look at
        // nestedCount.
        if (e.contCompCount != 1 || e.crossedCount != 0 || e.nestedCount != 1) return HazardRule::None;
        return plain_unless(used(e.contComps[0], Component::Continuous) || used(e.nestedComps[0], Component::Class));
    }
    if (e.contCompCount == 1 && e.classCompCount == 0) return plain_unless(used(e.contComps[0], Component::Continuous));
    if (e.contCompCount != 0 || e.classCompCount != 1) return HazardRule::None;
    if (used(e.classComps[0], Component::Class)) return HazardRule::None;
    // This must precede the look at the variable's own coding, which does not count under GLM
    // coding.
    if (glm_coded(spec)) return HazardRule::Plain;
    const ClassCoding coding = spec->classVars[e.classComps[0]].coding;
    if (coding == ClassCoding::Effect) return HazardRule::EffectContrast;
    return coding == ClassCoding::Reference ? HazardRule::Plain : HazardRule::None;
}

}  // namespace tavro
