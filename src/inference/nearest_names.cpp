/*
 * Logs up to three names close to one that matched nothing, then one real example of a CLASS
 * parameter name. note_nearest_names gathers the candidates in model order, ranks them by
 * name_distance and joins the best. The example is searched for separately, so it can appear even
 * when there were no candidates. The context is only read; the log messages are the whole result.
 */
#include "inference/nearest_names.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/model_spec.h"
#include "common/name_block.h"
#include "common/proc_context.h"
#include "host/messages.h"
#include "host/name_distance.h"
#include "host/services.h"
#include "util/strings.h"

namespace tavro {

namespace {

constexpr std::size_t kNearestShown = 3;  // names a note offers

// The length comes from wzstrip, so the text need not end in a null character.
std::string parameter_text(const ParameterName& n) {
    return std::string(n.text, static_cast<std::size_t>(wzstrip(n.text, static_cast<std::int32_t>(n.length))));
}

// Sizes are compared first because std::equal takes no end for b and would read past a shorter
// one. The casts are needed since tolower is undefined for negative char values.
bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The names a statement of the kind can take, in model order.
std::vector<std::string> candidates(const ProcContext* ctx, const ParameterName* names, std::int32_t p, NamedKind kind) {
    std::vector<std::string> out;
    if (kind == NamedKind::Parameter) {
        for (std::int32_t j = 0; j < p; ++j) out.push_back(parameter_text(names[j]));
        return out;
    }
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    for (std::int32_t e = 0; spec != nullptr && e < spec->effectCount; ++e) {
        // An effect with a code above '1' is not offered; with a null effectStatus every named
        // effect is.
        if (ctx->model.effectStatus != nullptr && ctx->model.effectStatus[e] > '1') continue;
        if (spec->effects[e].name != nullptr) out.emplace_back(spec->effects[e].name);
    }
    return out;
}

// The first parameter of a CLASS variable of the model, as an example of
// how such names are made: true with its name, the variable's and the
// level's.
bool class_parameter_example(const ProcContext* ctx, const ParameterName* names, std::int32_t p, std::string* parameter,
                             std::string* variable, std::string* level) {
    // The variables come from the master spec but the names from the caller, so a variable or
    // level without a parameter among those names matches nothing and the search moves on. With
    // levels A and B of Trt and only TrtB among the names, the example is TrtB.
    const ModelSpec* spec = ctx->levelBlock.masterModelSpec;
    for (std::int32_t i = 0; spec != nullptr && i < spec->classVarCount; ++i) {
        const ClassVarRecord& v = spec->classVars[i];
        if (v.variable == nullptr || v.levels == nullptr) continue;
        const std::string var(v.variable->name, static_cast<std::size_t>(v.variable->nameLength));
        for (std::int32_t k = 0; k < v.levelCount; ++k) {
            const std::string text(v.levels[k], static_cast<std::size_t>(wzstrip(v.levels[k], v.levelNameWidth)));
            for (std::int32_t j = 0; j < p; ++j) {
                if (!same_name(parameter_text(names[j]), var + text)) continue;
                *parameter = parameter_text(names[j]);
                *variable = var;
                *level = text;
                return true;
            }
        }
    }
    return false;
}

}  // namespace

void note_nearest_names(const ProcContext* ctx, const char* name, const ParameterName* names, std::int32_t p,
                        NamedKind kind) {
    const auto length = static_cast<std::int32_t>(std::strlen(name));
    const std::vector<std::string> all = candidates(ctx, names, p, kind);
    std::vector<std::pair<std::int32_t, std::size_t>> byDistance;  // (distance, position)
    for (std::size_t j = 0; j < all.size(); ++j)
        byDistance.emplace_back(name_distance(name, length, all[j].data(), static_cast<std::int32_t>(all[j].size())), j);
    // Only distances are compared, and the stable sort keeps model order on ties: distances 2, 1,
    // 2, 1 at positions 0 to 3 rank as 1, 3, 0, 2, and the first three are shown.
    std::stable_sort(byDistance.begin(), byDistance.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string nearest;
    for (std::size_t k = 0; k < byDistance.size() && k < kNearestShown; ++k) nearest += (k > 0 ? ", " : "") + all[byDistance[k].second];
    const bool parameters = kind == NamedKind::Parameter;
    if (!nearest.empty())
        xpmlog(parameters ? msg::kNearestParameters : msg::kNearestEffects, {MsgArg(name), MsgArg(nearest.c_str())});
    std::string parameter, variable, level;
    // A model with no matching CLASS parameter ends here, as there is nothing to illustrate the
    // naming with.
    if (!class_parameter_example(ctx, names, p, &parameter, &variable, &level)) return;
    // Each text is preceded by its length, in the order parameter, variable, level.
    xpmlog(parameters ? msg::kClassParameterNames : msg::kContrastClassEffects,
           {MsgArg(static_cast<int>(parameter.size())), MsgArg(parameter.c_str()), MsgArg(static_cast<int>(variable.size())),
            MsgArg(variable.c_str()), MsgArg(static_cast<int>(level.size())), MsgArg(level.c_str())});
}

}  // namespace tavro
