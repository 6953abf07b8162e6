/*
 * Checks numeric options against fixed limits and the two model sizes of a selection against each
 * other. The PROC and MODEL functions each walk a constant table and hand its rows to
 * require_in_range, so a new limit needs only a new row. The size check works on the values
 * already stored in the model record and therefore has to run after the selection options are
 * read. It brings every method it checks to a single comparison, and a failed check ends the step.
 */
#include "readers/option_ranges.h"

#include <algorithm>
#include <limits>

#include "host/messages.h"
#include "readers/reader_support.h"
#include "generated/grammar_slots.h"
#include "host/services.h"
#include "host/status.h"

namespace tavro {

namespace {

namespace ps = slot::proc;
namespace ms = slot::model;

// As an upper limit this leaves an option unbounded above, because no finite double exceeds it.
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Integer options are stored as int32.
constexpr double kLargestInteger = 2147483647.0;

// The ranges; ALPHA=, SLENTRY= and SLSTAY= lie from 0 to 1 by the grammar,
// PLCONV= is checked where the profile-likelihood limits need it.
constexpr OptionRange kProcRanges[] = {
    {ps::kTau, "TAU", 0.0, kInfinity, true, false},
    {ps::kConcordanceUnoIter, "ITER", 1.0, kLargestInteger, false, false},
    {ps::kRocoptionsMethodUnoIter, "ITER", 1.0, kLargestInteger, false, false},
    {ps::kRocoptionsMethodNneSpan, "SPAN", 0.0, kInfinity, true, false},
};

constexpr OptionRange kModelRanges[] = {
    {ms::kBest, "BEST", 1.0, kLargestInteger, false, false},
    {ms::kInclude, "INCLUDE", 0.0, kLargestInteger, false, false},
    {ms::kMaxstep, "MAXSTEP", 1.0, kLargestInteger, false, false},
    {ms::kStart, "START", 0.0, kLargestInteger, false, false},
    {ms::kStop, "STOP", 0.0, kLargestInteger, false, false},
    {ms::kHalfmax, "HALFMAX", 0.0, kLargestInteger, false, false},
    {ms::kMaxiter, "MAXITER", 0.0, kLargestInteger, false, false},
    {ms::kSingular, "SINGULAR", 0.0, 1.0, true, true},
    {ms::kAbsfconv, "ABSFCONV", 0.0, kInfinity, true, false},
    {ms::kGconv, "GCONV", 0.0, kInfinity, true, false},
    {ms::kFconv, "FCONV", 0.0, kInfinity, true, false},
    {ms::kXconv, "XCONV", 0.0, kInfinity, true, false},
    {ms::kRidgeinit, "RIDGEINIT", 0.0, kInfinity, false, false},
};

}  // namespace

void require_proc_option_ranges(ProcContext* ctx, const StatementNode* node) {
    for (const OptionRange& r : kProcRanges) require_in_range(ctx, node, "PROC", r);
}

void require_model_option_ranges(ProcContext* ctx, const StatementNode* node) {
    for (const OptionRange& r : kModelRanges) require_in_range(ctx, node, "MODEL", r);
}

void require_selection_sizes(ProcContext* ctx) {
    std::int32_t start = ctx->model.startCount, stop = ctx->model.stopCount;
    const char* relation = "above";
    switch (ctx->model.selection) {
    case Selection::Forward: break;
    case Selection::Score:
        // A size of 0 counts as 1 here. With START=1 and a stop of 0, the comparison is 1 against
        // 1 and passes; without the adjustment it would be refused.
        start = std::max(start, 1);
        stop = std::max(stop, 1);
        break;
    case Selection::Backward:
        // Backward elimination runs from the larger size down, so the swap lets the same test
        // serve it: START=2 and STOP=4 become 4 and 2, which fails.
        std::swap(start, stop);
        relation = "below";
        break;
    case Selection::None:
    case Selection::Stepwise: return;
    }
    // Equal sizes pass for every method that gets here.
    if (start <= stop) return;
    // Undoes the swap so that the message shows the sizes as given, in the example 2 below 4.
    if (ctx->model.selection == Selection::Backward) std::swap(start, stop);
    refuse_step(ctx, kExitFatalUser, msg::kSelectionSizesOutOfOrder,
                {MsgArg(start), MsgArg(relation), MsgArg(stop), MsgArg(selection_name(ctx->model.selection))});
}

}  // namespace tavro
