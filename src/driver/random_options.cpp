// The RANDOM statement: the shared frailty's options and the clusters whose
// frailties a Bayesian analysis reports.
#include "host/missing.h"
#include "common/statement_records.h"
#include "host/status.h"
#include "driver/messages.h"
#include "driver/node_access.h"
#include "driver/program_binding.h"
#include "driver/reader_support.h"
#include "driver/statement_readers.h"
#include "generated/grammar_slots.h"
#include "host/services.h"
#include "util/host_helpers.h"

namespace tavro {

namespace rs = slot::random;
namespace rf = flag::random;

// The checks come first, and a rejected value ends the step, so the frailty record is filled from
// accepted values alone. The last argument of slot_number is the value used when the option is not
// given.
void read_random_options(ProcContext* ctx, const StatementNode* node) {
    FrailtyRecord* f = ctx->frailty;
    if (slot_count(node, rs::kEffects) > 1) {
        xpmlog(kProcMessageSet, msg::kRandomEffectCount);
        raise_return_code(ctx, kExitFatalUser);
        stop_after_purging(ctx, ctx->returnCode);
    }
    require_positive(ctx, node, rs::kPconv, "PCONV");
    require_positive(ctx, node, rs::kAbspconv, "ABSPCONV");
    require_positive(ctx, node, rs::kDistGaussNthreads, "NTHREADS");
    const double alpha = slot_number(node, rs::kAlpha, ctx->alpha);
    // The negated form also turns away a NaN, which would slip through a test for alpha <= 0 or
    // alpha >= 1.
    if (!(alpha > 0 && alpha < 1)) reject_option_value(ctx, "ALPHA", alpha, "between 0 and 1");

    f->clusterPrint = statement_flag(node, rf::kNoclprint) ? -2 : -1;
    f->method = code_of<FrailtyMethod>(slot_number(node, rs::kMethod, 0));
    f->distribution = code_of<FrailtyDistribution>(slot_number(node, rs::kDist, 0));
    f->solution = statement_flag(node, rf::kSolution) ? 1 : 0;
    f->testRandom = statement_flag(node, rf::kTestr) ? 1 : 0;
    f->alpha = alpha;
    f->pConv = slot_number(node, rs::kPconv, 1e-4);
    f->absPConv = slot_number(node, rs::kAbspconv, missing_value());
    f->initialVariance = slot_number(node, rs::kInitialvariance, missing_value());
    // A small given value is raised, so 0.00001 becomes 0.0001 with a message. An option that was
    // not given keeps the missing value and gets no message.
    if (slot_present(node, rs::kInitialvariance) && f->initialVariance < 1e-4) {
        xpmlog(kProcMessageSet, msg::kInitialVarianceSmall);
        f->initialVariance = 1e-4;
    }
    f->threadCount = static_cast<std::int32_t>(slot_number(node, rs::kDistGaussNthreads, 4));
}

// Turns the cluster numbers listed under SOLUTION into zero-based levels. With 5 clusters, the
// list 3 1 9 3 is sorted to 1 3 3 9 and stored as 0 and 2. Without a Bayesian analysis or a list
// nothing changes.
void select_solution_levels(ProcContext* ctx, const StatementNode* node, std::int32_t clusterCount) {
    FrailtyRecord* f = ctx->frailty;
    const std::int64_t n = slot_count(node, rs::kSolution);
    auto* values = const_cast<double*>(slot_numbers(node, rs::kSolution));
    if (ctx->bayes == nullptr || n == 0 || values == nullptr) return;
    // The loop needs ascending order for its early break and its duplicate test. The sort works in
    // place, so the statement's own list stays reordered.
    shell(values, static_cast<std::int32_t>(n));
    f->solutionLevels = pool_new<std::int32_t>(ctx->procPool, n);
    f->solutionLevelCount = 0;
    std::int64_t last = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        if (!(values[i] > 0)) continue;
        // Fractions are cut off: 2.7 selects cluster 2, and 0.5 becomes 0 and fails the test
        // against last.
        const auto k = static_cast<std::int64_t>(values[i]);
        if (k > clusterCount) break;
        if (k > last) {
            f->solutionLevels[f->solutionLevelCount++] = static_cast<std::int32_t>(k - 1);
            last = k;
        }
    }
    // When no listed number is a valid cluster, the solution is switched off altogether.
    if (f->solutionLevelCount == 0) f->solution = 0;
}

}  // namespace tavro
