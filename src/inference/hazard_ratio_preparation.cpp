// The HAZARDRATIO requests resolved against the step's model, once per step
// before the first BY group.
#include <cctype>
#include <cstring>
#include <vector>

#include "common/constructed_effect.h"
#include "common/current_step.h"
#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/requests.h"
#include "util/node_access.h"
#include "generated/grammar_slots.h"
#include "host/message_sets.h"
#include "host/messages.h"
#include "host/services.h"
#include "host/status.h"
#include "inference/hazard_ratios.h"
#include "inference/table_cells.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

namespace hs = slot::hazardratio;

// These codes say how an AT variable's values were given: kCodeNumbers is a list of numbers, and
// the negative codes are forms that only CLASS variables accept. hazard_ratios.cpp declares the
// three negative ones again with the same values for build_settings, so both sets must change
// together.
constexpr std::int32_t kCodeNumbers = 0;
constexpr std::int32_t kCodeLevels = -1;
constexpr std::int32_t kCodeAll = -2;
constexpr std::int32_t kCodeRef = -3;

// A null name, descriptor or descriptor name matches nothing, so callers can pass entries that are
// not filled in.
bool same_name(const char* a, const VariableDescriptor* v) {
    return a != nullptr && v != nullptr && v->name != nullptr &&
           names_match(a, std::strlen(a), v->name, static_cast<std::size_t>(v->nameLength));
}

// The reference of a model variable named name: i + 1 for continuous
// variable i, -(j + 1) for CLASS variable j that the model uses, 0 for
// none (a CLASS variable that no effect uses included).
std::int32_t variable_reference(const ProcContext* ctx, const ModelSpec* spec, const char* name) {
    // Continuous variables are searched first, so a name held by both lists resolves as
    // continuous.
    for (std::int32_t i = 0; i < spec->variableCount; ++i)
        if (same_name(name, spec->variables[i].variable)) return i + 1;
    for (std::int32_t j = 0; j < spec->classVarCount; ++j) {
        if (!same_name(name, spec->classVars[j].variable)) continue;
        const bool used = ctx->design.classVariableUsed != nullptr && ctx->design.classVariableUsed[j] != 0;
        // The shift by one keeps index 0 apart from the "none" value: CLASS variable 0 gives -1
        // and CLASS variable 2 gives -3. A null classVariableUsed array counts every CLASS
        // variable as unused.
        return used ? -(j + 1) : 0;
    }
    return 0;
}

bool names_constructed_effect(const ModelSpec* spec, const char* name) {
    for (std::int32_t c = 0; c < spec->constructedCount; ++c) {
        const ConstructedEffect& e = spec->constructedEffects[c];
        if (e.name != nullptr && names_match(name, std::strlen(name), e.name, static_cast<std::size_t>(e.nameLength)))
            return true;
    }
    return false;
}

// A message whose arguments are a name's length and text.
void log_name(Message message, const char* name) {
    xpmlog(message, {MsgArg(static_cast<int>(std::strlen(name))), MsgArg(name)});
}

// Ends the step after logging. Callers rely on it not returning: they go on to use the reference
// they have just checked, with no else branch.
[[noreturn]] void refuse(ProcContext* ctx, Message message, const char* name) {
    log_name(message, name);
    raise_return_code(ctx, kExitFatalUser);
    stop_after_purging(ctx, kExitFatalUser);
}

// Whether continuous variable i occurs more than once in some effect of the
// model (x*x, or through a constructed effect that counts it twice): then
// an AT value of the variable of interest is the base of its ratios.
bool enters_more_than_linearly(const ModelSpec* spec, std::int32_t i) {
    for (std::int32_t e = 0; e < spec->effectCount; ++e) {
        const ModelEffect& m = spec->effects[e];
        std::int32_t count = 0;
        // x*x lists position i twice and counts 2. The count restarts with each effect, so x and
        // x*z as separate effects count 1 each and x is still linear.
        for (std::int32_t k = 0; k < m.contCompCount; ++k) count += m.contComps[k] == i ? 1 : 0;
        for (std::int32_t k = 0; k < m.constructedCompCount; ++k) {
            const ConstructedEffect& c = spec->constructedEffects[m.constructedComps[k]];
            // One occurrence in a constructed effect other than a collection counts 2, which
            // already exceeds the limit. A collection counts 1, so x inside it is linear unless
            // the effect holds x again.
            const std::int32_t each = c.effectType == ConstructedType::Collection ? 1 : 2;
            for (std::int32_t v = 0; v < c.contCount; ++v) count += c.contPositions[v] == i ? each : 0;
        }
        if (count > 1) return true;
    }
    return false;
}

void note_at_is_variable(const HazardRatioRequest* r, const char* name) {
    if (r->label != nullptr) {
        xpmlog(msg::kHazardRatioAtIsVariableLabelled,
               {MsgArg(static_cast<int>(std::strlen(name))), MsgArg(name), MsgArg(r->label)});
    } else {
        log_name(msg::kHazardRatioAtIsVariable, name);
    }
}

// Fills atRefs, which build_settings later reads without checking the kind of value again. A
// continuous variable must come with numbers and a CLASS variable with one of the negative codes;
// every other pairing stops the step here.
void resolve_at_variables(ProcContext* ctx, const ModelSpec* spec, HazardRatioRequest* r) {
    const std::int32_t n = r->atVariableCount;
    if (n <= 0) return;
    r->atRefs = pool_new<std::int32_t>(ctx->host.procPool, n);
    for (std::int32_t k = 0; k < n; ++k) {
        const char* name = r->atNames != nullptr && r->atNames[k] != nullptr ? r->atNames[k] : "";
        const std::int32_t code = r->atCodes != nullptr ? r->atCodes[k] : kCodeNumbers;
        const std::int32_t ref = variable_reference(ctx, spec, name);
        if (ref > 0) {
            if (code == kCodeLevels) refuse(ctx, msg::kHazardRatioAtContinuousLevels, name);
            if (code == kCodeAll) refuse(ctx, msg::kHazardRatioAtContinuousAll, name);
            if (code == kCodeRef) refuse(ctx, msg::kHazardRatioAtContinuousRef, name);
        } else if (ref < 0) {
            if (code == kCodeNumbers) refuse(ctx, msg::kHazardRatioAtClassNumbers, name);
        } else {
            refuse(ctx, msg::kHazardRatioAtNotModelVariable, name);
        }
        r->atRefs[k] = ref;
        // The AT variable is the variable of interest itself. The note is logged when its AT value
        // cannot change the ratios: a CLASS variable has its level set anew for each row, and for
        // a linear x the base cancels, since (x + u)z - xz = uz. With x*x the base matters, so
        // nothing is logged.
        if (ref != r->variableRef) continue;
        if (ref < 0 || !enters_more_than_linearly(spec, ref - 1)) note_at_is_variable(r, name);
    }
}

void prepare(ProcContext* ctx, const ModelSpec* spec, HazardRatioRequest* r) {
    const StatementNode* node = r->node;
    char* const* names = node != nullptr ? slot_names(node, hs::kVariable) : nullptr;
    r->variableName = names != nullptr && names[0] != nullptr ? names[0] : "";
    r->atNames = node != nullptr ? slot_names(node, hs::kAtVariables) : nullptr;
    // The slot holds the codes as doubles; they are copied as integers into the procedure's pool.
    // A position beyond the slot's count gets 0, which is kCodeNumbers.
    if (r->atVariableCount > 0 && node != nullptr) {
        const double* codes = slot_numbers(node, hs::kAtCodes);
        r->atCodes = pool_new<std::int32_t>(ctx->host.procPool, r->atVariableCount);
        for (std::int32_t k = 0; k < r->atVariableCount; ++k)
            r->atCodes[k] = codes != nullptr && k < slot_count(node, hs::kAtCodes) ? static_cast<std::int32_t>(codes[k]) : 0;
    }
    // With a BAYES request present the profile-likelihood bit is removed, so hazard_ratios_of
    // never sets profileLimits for this request.
    if (ctx->requests.bayes != nullptr) r->limitTypes &= ~RiskLimits::Profile;
    const char* name = r->variableName;
    // Tested before the variable lookup. A constructed effect's name only raises the warning code
    // and marks the request as skipped, where an unknown name would stop the step. The early
    // return leaves variableRef and atRefs unresolved.
    if (names_constructed_effect(spec, name)) {
        if (r->label != nullptr) {
            xpmlog(msg::kHazardRatioConstructedLabelled,
                   {MsgArg(static_cast<int>(std::strlen(name))), MsgArg(name), MsgArg(r->label)});
        } else {
            log_name(msg::kHazardRatioConstructed, name);
        }
        raise_return_code(ctx, kExitWarning);
        r->skip = 1;
        return;
    }
    const std::int32_t ref = variable_reference(ctx, spec, name);
    if (ref == 0) refuse(ctx, msg::kHazardRatioNotModelVariable, name);
    // A continuous variable without units gets the single unit 1, so its ratio is for an increase
    // of one. Without this the loop over units in hazard_ratio_contrasts would give no rows.
    if (ref > 0 && r->unitCount == 0) {
        r->unitCount = 1;
        r->units = pool_new<double>(ctx->host.procPool, 1);
        r->units[0] = 1.0;
    }
    // Units given for a CLASS variable are only reported. They stay in the request, but the rows
    // of a CLASS variable never read them.
    if (ref < 0 && r->units != nullptr && r->unitCount > 0) log_name(msg::kHazardRatioUnitsForClass, name);
    // Must be set before the AT variables are resolved, because resolve_at_variables compares each
    // reference with it.
    r->variableRef = ref;
    resolve_at_variables(ctx, spec, r);
}

}  // namespace

// Without a model specification the requests stay unresolved. A refusal in one request ends the
// step, so the requests after it in the list are not examined.
void HazardRatioPreparation(ProcContext* ctx) {
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    if (spec == nullptr) return;
    for (HazardRatioRequest* r = ctx->requests.hazardRatios; r != nullptr; r = r->next) prepare(ctx, spec, r);
}

}  // namespace tavro
