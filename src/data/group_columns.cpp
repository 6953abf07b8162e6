// Matching a BY group's design columns to the step's parameters.
#include <algorithm>
#include <cstring>

#include "common/constructed_effect.h"
#include "common/records.h"
#include "data/group_model.h"
#include "host/messages.h"
#include "host/services.h"
#include "host/status.h"
#include "util/host_helpers.h"

namespace tavro {

// Columns are rows of columnLevels, columnLevelWidth entries each: with width 3, component 1 of
// column 2 is entry 7. The returned text points into the model's own storage and is not terminated
// by this function, so use it only with its length.
LevelText component_text(const ModelSpec* model, const ModelEffect& e, std::int32_t j, std::int32_t c) {
    const std::int32_t level = e.columnLevels[static_cast<std::int64_t>(j) * e.columnLevelWidth + c];
    if (c < e.constructedCompCount) {
        // Effects without level labels (splines, polynomials) give no text.
        const ConstructedEffect& ce = model->constructedEffects[e.constructedComps[c]];
        if (ce.labels == nullptr || ce.labelLengths == nullptr || level < 0 || level >= ce.columnCount) return {nullptr, 0};
        return {ce.labels[level], ce.labelLengths[level]};
    }
    const ClassVarRecord& v = model->classVars[e.classComps[c - e.constructedCompCount]];
    return {v.levels[level], v.levelNameWidth};
}

namespace {

// The component count comes from the group's effect, so both effects must have the same components
// in the same order. Two empty texts agree, which lets components without labels pass; memcmp is
// then skipped because the pointer may be null.
bool columns_agree(const ModelSpec* master, const ModelEffect& me, std::int32_t mj, const ModelSpec* group,
                   const ModelEffect& ge, std::int32_t gj) {
    const std::int32_t components = ge.constructedCompCount + ge.classCompCount;
    for (std::int32_t c = 0; c < components; ++c) {
        const LevelText a = component_text(master, me, mj, c);
        const LevelText b = component_text(group, ge, gj, c);
        if (a.length != b.length) return false;
        if (a.length > 0 && std::memcmp(a.text, b.text, static_cast<std::size_t>(a.length)) != 0) return false;
    }
    return true;
}

// The matches of one effect whose column counts differ.
std::int32_t match_by_levels(const ModelSpec* master, const ModelEffect& me, const ModelSpec* group,
                             const ModelEffect& ge, std::int32_t* map) {
    if (me.columnLevels == nullptr || ge.columnLevels == nullptr) return 0;
    std::int32_t matched = 0;
    std::int32_t m = 0;
    // m carries over between group columns, so the shared levels must stand in the same order in
    // both models. With master levels A B C, a group with A C maps to offsets 0 and 2; a group in
    // the order C A matches C at 2, then runs off the end looking for A and stops with one match.
    for (std::int32_t gj = 0; gj < ge.columnCount; ++gj) {
        while (m < me.columnCount && !columns_agree(master, me, m, group, ge, gj)) ++m;
        if (m == me.columnCount) break;  // past the last master column: no later column matches
        map[matched++] = me.firstColumn + m;
    }
    return matched;
}

// Looks only at CLASS variables that take part in an effect; one that is declared but unused
// doesn't count.
bool data_ordered(const ModelSpec* model) {
    for (std::int32_t e = 0; e < model->effectCount; ++e) {
        const ModelEffect& effect = model->effects[e];
        for (std::int32_t c = 0; c < effect.classCompCount; ++c)
            if (model->classVars[effect.classComps[c]].orderCode == LevelOrder::Data) return true;
    }
    return false;
}

}  // namespace

// Matches are packed without gaps, so once a group column goes unmatched, map[i] no longer belongs
// to group column i.
std::int32_t match_group_columns(const ModelSpec* master, const ModelSpec* group, std::int32_t* map) {
    std::int32_t matched = 0;
    const std::int32_t effects = std::min(master->effectCount, group->effectCount);
    for (std::int32_t e = 0; e < effects; ++e) {
        const ModelEffect& me = master->effects[e];
        const ModelEffect& ge = group->effects[e];
        if (me.columnCount == ge.columnCount) {
            // Equal counts are taken as the same columns, without comparing any texts.
            for (std::int32_t j = 0; j < ge.columnCount; ++j) map[matched++] = me.firstColumn + j;
        } else {
            matched += match_by_levels(master, me, group, ge, map + matched);
        }
    }
    return matched;
}

std::int32_t group_parameter_lists(ProcContext* ctx, const ModelSpec* master, const ModelSpec* group) {
    if (group->columnCount == master->columnCount) {
        ctx->design.groupParameterNames = ctx->design.parameterNames;
        ctx->design.groupParameterLabels = ctx->design.parameterLabels;
        return 0;
    }
    // Scratch space only, sized for the case where every group column matches; the max keeps the
    // request from being zero.
    auto* map = pool_new<std::int32_t>(ctx->host.auxPool, std::max(1, group->columnCount));
    if (map == nullptr) xexit(kExitMemory, 0);
    const std::int32_t matched = match_group_columns(master, group, map);
    std::int32_t result = 0;
    // Unmatched columns alone do not reject the group: without ORDER=DATA the lists simply hold
    // the matched ones. On rejection the group lists in ctx are left as they were.
    if (matched < group->columnCount && data_ordered(group)) {
        xpmlog(msg::kColumnsUnmatched);
        raise_return_code(ctx, kExitWarning);
        result = 1;
    } else {
        // Names fill the first half and labels the second: with 3 matches, names are entries 0 to
        // 2 and labels 3 to 5.
        auto* lists = pool_new<ParameterName>(ctx->host.groupPool, std::max(1, 2 * matched));
        if (lists == nullptr) xexit(kExitMemory, 0);
        for (std::int32_t i = 0; i < matched; ++i) {
            lists[i] = ctx->design.parameterNames[map[i]];
            lists[matched + i] = ctx->design.parameterLabels[map[i]];
        }
        ctx->design.groupParameterNames = lists;
        ctx->design.groupParameterLabels = lists + matched;
    }
    vmfree_handler(ctx->host.auxPool, map, -1, 4);
    return result;
}

}  // namespace tavro
