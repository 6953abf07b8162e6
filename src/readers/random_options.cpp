// The RANDOM statement: the shared frailty's options and the clusters whose
// frailties a Bayesian analysis reports.
#include "common/model_spec.h"
#include "design/design_setup.h"
#include "effects/model_effects.h"
#include "host/missing.h"
#include "common/statement_records.h"
#include "host/status.h"
#include "util/node_access.h"
#include "util/sort_doubles.h"
#include "readers/reader_support.h"
#include "readers/statement_readers.h"
#include "generated/grammar_slots.h"
#include "host/services.h"
#include "util/host_helpers.h"

namespace tavro {

namespace rs = slot::random;
namespace rf = flag::random;

namespace {

// The variables that the RANDOM statement's effects name, all effects
// together (the effects themselves when the slot holds no parsed effects).
std::int64_t random_variable_count(const StatementNode* node) {
    const OptionSlot* s = statement_slot(node, rs::kEffects);
    if (s == nullptr || s->listKind != kListEffects || s->list == nullptr) return slot_count(node, rs::kEffects);
    const auto* effects = static_cast<const EffectRecord* const*>(s->list);
    std::int64_t n = 0;
    for (std::int64_t i = 0; i < s->value.count; ++i) {
        // One effect can add more than 1: an effect with two variables in its crossed list counts
        // 2, so read_random_options refuses it although the list holds a single effect.
        n += effects[i]->continuous.count + effects[i]->crossed.count + effects[i]->nesting.count;
    }
    return n;
}

[[noreturn]] void stop_random(ProcContext* ctx, Message message, std::initializer_list<MsgArg> args = {}) {
    refuse_step(ctx, kExitFatalUser, message, args);
}

// The CLASS variable S of the random effect must not be a component of a
// model effect, nor a CLASS variable of a constructed effect it uses.
void check_random_variable_unused(ProcContext* ctx, const ModelSpec* master, std::int32_t s) {
    for (std::int32_t i = 0; i < master->effectCount; ++i) {
        const ModelEffect& e = master->effects[i];
        bool uses = false;
        for (std::int32_t j = 0; j < e.classCompCount && !uses; ++j) uses = e.classComps[j] == s;
        // A constructed effect hides its CLASS variables from classComps, so they are looked up
        // through the master's constructedEffects table, which may be null.
        for (std::int32_t j = 0; j < e.constructedCompCount && !uses && master->constructedEffects != nullptr; ++j) {
            const ConstructedEffect& c = master->constructedEffects[e.constructedComps[j]];
            // classPositions, classComps and s all index the master's classVars, which is why
            // plain integers can be compared.
            for (std::int32_t k = 0; k < c.classCount && !uses; ++k) uses = c.classPositions[k] == s;
        }
        if (!uses) continue;
        const VariableDescriptor* d = master->classVars[s].variable;
        stop_random(ctx, msg::kRandomEffectInModel, {MsgArg(d->nameLength), MsgArg(d->name, d->nameLength)});
    }
}

}  // namespace

void read_random_options(ProcContext* ctx, const StatementNode* node) {
    FrailtyRecord* f = ctx->requests.frailty;
    // A count of 0 passes here; tvgfrit refuses it later, when the model turns out to have no
    // effect.
    if (random_variable_count(node) > 1) {
        refuse_step(ctx, kExitFatalUser, msg::kRandomEffectCount);
    }
    require_positive(ctx, node, rs::kPconv, "PCONV", "RANDOM");
    require_positive(ctx, node, rs::kAbspconv, "ABSPCONV", "RANDOM");
    require_positive(ctx, node, rs::kDistGaussNthreads, "NTHREADS", "RANDOM");
    const double alpha = slot_number(node, rs::kAlpha, ctx->options.alpha);
    // The test is negated so that a NaN, which fails both comparisons, is refused too. It also
    // covers the step's alpha when the statement gives none.
    if (!(alpha > 0 && alpha < 1)) reject_option_value(ctx, "ALPHA", alpha, "RANDOM", "above 0 and below 1");

    f->clusterPrint = statement_flag(node, rf::kNoclprint) ? -2 : -1;
    f->method = code_of<FrailtyMethod>(slot_number(node, rs::kMethod, 0));
    f->distribution = code_of<FrailtyDistribution>(slot_number(node, rs::kDist, 0));
    f->solution = statement_flag(node, rf::kSolution) ? 1 : 0;
    f->testRandom = statement_flag(node, rf::kTestr) ? 1 : 0;
    f->alpha = alpha;
    f->pConv = slot_number(node, rs::kPconv, 1e-4);
    f->absPConv = slot_number(node, rs::kAbspconv, missing_value());
    f->initialVariance = slot_number(node, rs::kInitialvariance, missing_value());
    // The presence test keeps the missing default out of the floor. A given 0.00001 or a negative
    // value becomes 0.0001 with a message, and the step goes on.
    if (slot_present(node, rs::kInitialvariance) && f->initialVariance < 1e-4) {
        xpmlog(msg::kInitialVarianceSmall);
        f->initialVariance = 1e-4;
    }
    f->threadCount = static_cast<std::int32_t>(slot_number(node, rs::kDistGaussNthreads, 4));
}

void select_solution_levels(ProcContext* ctx, const StatementNode* node, std::int32_t clusterCount) {
    FrailtyRecord* f = ctx->requests.frailty;
    const std::int64_t n = slot_count(node, rs::kSolution);
    // const is cast away because shell reorders the numbers in the array that slot_numbers
    // returns.
    auto* values = const_cast<double*>(slot_numbers(node, rs::kSolution));
    // Leaving here keeps f->solution as read_random_options set it, so that function must run
    // first.
    if (ctx->requests.bayes == nullptr || n == 0 || values == nullptr) return;
    // Ascending order is what lets the loop stop at the first number beyond clusterCount and find
    // duplicates by looking at the last one kept. With 5 clusters, the numbers 3, 1, 3, 2.7, 9
    // sort to 1, 2.7, 3, 3, 9 and leave the levels 0, 1, 2.
    shell(values, static_cast<std::int32_t>(n));
    // n is an upper bound: dropped numbers leave the end of the array unused, and
    // solutionLevelCount tells how many entries count.
    f->solutionLevels = pool_new<std::int32_t>(ctx->host.procPool, n);
    f->solutionLevelCount = 0;
    std::int64_t last = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        if (!(values[i] > 0)) continue;
        const auto k = static_cast<std::int64_t>(values[i]);
        if (k > clusterCount) break;
        // last starts at 0, so a value such as 0.5, which truncates to 0, is dropped here along
        // with repeats.
        if (k > last) {
            // Clusters are numbered from 1 in the statement and from 0 in the record.
            f->solutionLevels[f->solutionLevelCount++] = static_cast<std::int32_t>(k - 1);
            last = k;
        }
    }
    // When no number names an existing cluster, the solution is switched off instead of being left
    // on with an empty list.
    if (f->solutionLevelCount == 0) f->solution = 0;
}

std::int32_t tvgfrit(ProcContext* ctx, const StatementNode* node) {
    read_random_options(ctx, node);
    ModelSpec* master = ctx->levelBlock.masterModelSpec;
    const bool byGroups = ctx->options.byVariableCount != 0;
    // With BY variables there are two specs: random[0] is the one levelized and random[1] keeps a
    // second copy.
    auto* random = pool_new<ModelSpec>(ctx->host.procPool, byGroups ? 2 : 1);
    ModelSpec* place = byGroups ? random + 1 : random;
    // Sharing the master's CLASS variables gives a variable the same index in both models; the
    // check against the model effects and the one-cluster message rely on it.
    place->classVarCount = master->classVarCount;
    place->classVars = master->classVars;
    place->variableCount = master->variableCount;
    place->variables = master->variables;
    place->truncateLength = master->truncateLength;
    zlevmod(place, ctx->options.inputData, -1, -1, node, rs::kEffects, 1, 1);
    if (byGroups) *random = *place;
    // Without full-rank coding no level gives up its column, so columnCount can serve below as the
    // number of clusters.
    random->flags = static_cast<std::uint8_t>(random->flags & ~kSpecFullRank);
    if (ctx->requests.bayes == nullptr) random->flags |= kSpecNoNames;
    ctx->requests.frailty->randomModelSpec = random;

    const ModelEffect* effect = random->effectCount > 0 ? &random->effects[0] : nullptr;
    // Looking at the first effect is enough, since read_random_options has already held the
    // statement to one variable.
    if (effect == nullptr || effect->contCompCount != 0 || effect->classCompCount != 1 || effect->constructedCompCount != 0) {
        stop_random(ctx, msg::kRandomEffectNotClass);
    }
    check_random_variable_unused(ctx, master, effect->classComps[0]);

    // One design column per cluster.
    ctx->levelBlock.modelSpec = random;
    // zlevrgi works on the spec that levelBlock points at, so modelSpec has to be the random model
    // during this call.
    const std::int32_t status = zlevrgi(&ctx->levelBlock);
    // Copying back brings the second spec the levelization results and the flag changes, which
    // were made on random[0] alone.
    if (byGroups) *place = *random;
    // The cluster count exists only after zlevrgi has run, so this cannot move up beside the other
    // options.
    select_solution_levels(ctx, node, random->columnCount);
    if (random->columnCount == 1) {
        const VariableDescriptor* d = master->classVars[effect->classComps[0]].variable;
        refuse_step(ctx, kExitNotUsable, msg::kRandomEffectOneCluster, {MsgArg(d->nameLength), MsgArg(d->name, d->nameLength)});
    }
    // Later users of levelBlock expect the master; the refusal above can skip this because it does
    // not return.
    ctx->levelBlock.modelSpec = master;
    return status;
}

}  // namespace tavro
