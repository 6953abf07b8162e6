/*
 * Gives each sampled parameter of a posterior draw its label and a flag for whether it is bounded
 * below by 0. Both results are indexed by sampled position, so entry i describes value 1 + i of a
 * draw's row, after Iteration. Without a spline baseline the piecewise hazards take the first
 * places, counted by group_piece_count.
 */
#include "bayes/posterior/posterior_tables.h"

#include <algorithm>

#include "bayes/bayes_run.h"
#include "bayes/priors/zellner_prior.h"
#include "common/name_block.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "data/piecewise_data.h"
#include "host/messages.h"
#include "host/services.h"

namespace tavro {

namespace {

// The label buffer of a piecewise parameter: its name is at most 9 bytes.
constexpr std::int32_t kPieceLabelBytes = 32;

std::string trimmed(const char* text, std::size_t length) {
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\0')) --length;
    return std::string(text, length);
}

}  // namespace

std::vector<std::string> sample_labels(const ProcContext* ctx, const BayesRun& run, SampleLabels kind) {
    const BayesRecord* b = ctx->requests.bayes;
    const std::int32_t K = run.sampledTotal;
    // With a spline baseline H is 0, so every label comes from the parameter names.
    const std::int32_t H = b->splineBaseline != 0 ? 0 : group_piece_count(ctx);
    const Message piece = kind == SampleLabels::Plot || b->logHazardScale != 0 ? msg::kLogHazardParameterName
                                                                                 : msg::kHazardParameterName;
    std::vector<std::string> labels;
    labels.reserve(static_cast<std::size_t>(K));
    for (std::int32_t i = 0; i < K; ++i) {
        if (i < H) {
            char text[kPieceLabelBytes] = {};
            const std::int32_t n = xpmstr(text, kPieceLabelBytes, piece, {MsgArg(i + 1)});
            // The clamp keeps trimmed inside the buffer whatever length xpmstr returns.
            labels.push_back(trimmed(text, static_cast<std::size_t>(std::clamp(n, 0, kPieceLabelBytes))));
        } else if (run.sampledNames != nullptr) {
            // Indexed by the full sampled position, hazards included.
            const ParameterName& p = run.sampledNames[i];
            labels.push_back(trimmed(p.text, static_cast<std::size_t>(p.length)));
        } else {
            // Indexed past the hazards: with H = 3, i = 4 asks for name 1.
            const ParameterName p = parameter_name(ctx, i - H);
            labels.push_back(trimmed(p.text, static_cast<std::size_t>(p.length)));
        }
    }
    return labels;
}

std::vector<bool> nonnegative_parameters(const ProcContext* ctx, const BayesRun& run) {
    const BayesRecord* b = ctx->requests.bayes;
    const std::int32_t K = run.sampledTotal;
    std::vector<bool> out(static_cast<std::size_t>(std::max(K, 0)), false);
    // An empty vector must leave here, because back() below needs an element.
    if (K == 0 || b->splineBaseline != 0) return out;
    // The frailty parameter or the sampled tau sits last in the draw.
    if (ctx->requests.frailty != nullptr || tau_sampled(*b)) out.back() = true;
    // Log hazards can be negative, so hazards are flagged only on their own scale.
    if (b->logHazardScale == 0)
        for (std::int32_t i = 0; i < std::min(group_piece_count(ctx), K); ++i) out[static_cast<std::size_t>(i)] = true;
    return out;
}

}  // namespace tavro
