// The per-BY-group model copy.
#include "data/group_model.h"

#include <algorithm>

#include "common/records.h"
#include "common/statement_records.h"
#include "data/model_copy.h"
#include "design/design_setup.h"
#include "data/coded_columns.h"
#include "effects/level_names.h"
#include "host/messages.h"
#include "host/services.h"
#include "host/status.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

constexpr std::uint8_t kGroupCopy = kSpecNoNames | kSpecNoStandardize;

// The frailty model over the group: refilled from its template, sharing the
// group model's CLASS and model variables; one column is no frailty.
std::int32_t frailty_model(ProcContext* ctx, ModelSpec* group) {
    FrailtyRecord* f = ctx->requests.frailty;
    ModelSpec* random = f->randomModelSpec;
    LevelBlock* lb = &ctx->levelBlock;
    lb->modelSpec = random;
    tvgcpm(ctx->host.groupPool, random + 1, random);
    random->classVarCount = group->classVarCount;
    random->classVars = group->classVars;
    random->variableCount = group->variableCount;
    random->variables = group->variables;
    std::int32_t status = zlevrgi(lb);
    if (status == 0 && random->columnCount == 1) {
        const ModelEffect& e = random->effects[0];
        const VariableDescriptor* v = random->classVars[e.classComps[0]].variable;
        xpmlog(msg::kRandomEffectOneCluster, {MsgArg(v->nameLength), MsgArg(v->name, v->nameLength)});
        status = 1;
    }
    if (status != 0) raise_return_code(ctx, kExitGroupUnfit);
    lb->modelSpec = group;
    return status;
}

}  // namespace

std::int32_t tvgbyi(ProcContext* ctx) {
    if (ctx->options.byVariableCount == 0) return 0;
    LevelBlock* lb = &ctx->levelBlock;
    if (lb->dataSet != nullptr) lb->dataSet->pool = ctx->host.groupPool;
    const ModelSpec* master = lb->masterModelSpec;
    auto* group = pool_new<ModelSpec>(ctx->host.groupPool);
    if (group == nullptr) xexit(kExitMemory, 0);
    tvgcpm(ctx->host.groupPool, master + 1, group);
    group->flags = static_cast<std::uint8_t>(group->flags | kGroupCopy);
    lb->modelSpec = group;

    std::int32_t status = levelize_data_variables(ctx, group);
    if (status != 0) {
        if (status == kDesignNoData) {
            xpmlog(msg::kDesignNoData);
        }
        raise_return_code(ctx, kExitGroupUnfit);
        return status;
    }
    // The warning gets the note naming the group from the group's
    // GroupMessageNotes.
    if (warn_pooled_levels(group)) raise_return_code(ctx, kExitWarning);
    zlevEftVarLevNames(lb, 0, nullptr);
    zlevLevelsAll(lb, 0, nullptr);
    // Under full rank every effect works on its full-rank level table, as
    // the step's model does.
    if ((group->flags & kSpecFullRank) != 0) {
        for (std::int32_t e = 0; e < group->effectCount; ++e) group->effects[e].levelTable = group->effects[e].fullRankLevels;
    }
    if (ctx->requests.frailty != nullptr && ctx->requests.frailty->randomModelSpec != nullptr) {
        status = frailty_model(ctx, group);
        if (status != 0) return status;
    }
    status = group_parameter_lists(ctx, master, group);
    if (status != 0) return status;
    tvgpcl(ctx, ctx->host.groupPool);
    return 0;
}

}  // namespace tavro
