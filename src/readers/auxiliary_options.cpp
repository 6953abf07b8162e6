/*
 * Turns the PROC statement's CONCORDANCE, ROCOPTIONS and ROC-type PLOTS options into one
 * AuxiliaryOptions record. auxiliary_request tells which analysis was asked for and changes
 * nothing; read_auxiliary_options fills the record from the statement's flags and slots, whether
 * or not anything was asked. The record and its ROC model come from ctx->host.procPool. The seeds
 * are validated last, so a bad one ends the step after the other fields are filled.
 */
#include "readers/auxiliary_options.h"

#include "generated/grammar_slots.h"
#include "host/messages.h"
#include "host/services.h"
#include "host/status.h"
#include "readers/reader_support.h"
#include "readers/seed_option.h"
#include "util/host_helpers.h"
#include "util/node_access.h"

namespace tavro {

namespace pf = flag::proc;
namespace ps = slot::proc;

namespace {

// SEED= values of the auxiliary analyses must stay below this.
constexpr std::int64_t kSeedLimit = 2147483399;

// These lists cover the ROCOPTIONS slots and flags that read_auxiliary_options and roc_model read.
// An option added there but not here would not, on its own, count as a request.
bool rocoptions_given(const StatementNode* proc) {
    for (int k : {ps::kRocoptionsMethod, ps::kRocoptionsOutroc, ps::kRocoptionsOutauc, ps::kRocoptionsMethodUnoSeed,
                  ps::kRocoptionsMethodUnoIter, ps::kRocoptionsMethodUnoAlpha, ps::kRocoptionsMethodNneSpan,
                  ps::kRocoptionsAt})
        if (slot_present(proc, k)) return true;
    for (int f : {pf::kRocoptionsAuc, pf::kRocoptionsAucdiff, pf::kRocoptionsIauc, pf::kRocoptionsMethodUnoCl,
                  pf::kRocoptionsMethodUnoTestuno, pf::kRocoptionsMethodNneAsym})
        if (statement_flag(proc, f)) return true;
    return false;
}

// With graphics not on, a PLOTS= request for these graphs does not count. This matches
// read_auxiliary_options, which sets plotBits under the same condition.
bool roc_plots(const ProcContext* ctx, const StatementNode* proc) {
    return ctx->options.graphicsState == GraphicsState::On &&
           (statement_flag(proc, pf::kPlotsRoc) || statement_flag(proc, pf::kPlotsAuc) || statement_flag(proc, pf::kPlotsAucdiff));
}

// The ROC model: its label and the AT= time list (none under NOFIT but
// for an AT= list alone).
RocModelRecord* roc_model(ProcContext* ctx, const StatementNode* proc, const StatementNode* model) {
    // Under NOFIT with an AT= list the record carries the times, and its label is not set here.
    // Otherwise the MODEL statement's label is used, or "Model" when there is no statement or no
    // label.
    const bool at = slot_present(proc, ps::kRocoptionsAt);
    if (ctx->model.noFit && !at) return nullptr;
    auto* r = pool_new<RocModelRecord>(ctx->host.procPool, 1, 0x3006);
    if (!ctx->model.noFit) {
        const char* label = model != nullptr ? slot_text(model, slot::model::kRoclabel) : nullptr;
        r->label = label != nullptr ? label : "Model";
    }
    if (at) {
        r->timeCount = static_cast<std::int32_t>(slot_count(proc, ps::kRocoptionsAt));
        // The pointer from slot_numbers is stored as it is; the times are not copied here.
        r->times = slot_numbers(proc, ps::kRocoptionsAt);
    }
    return r;
}

// SEED= values that the analyses cannot take end the step: a number that is
// not whole as written, or one outside 0 .. kSeedLimit - 1 (SPAN= is above
// 0 by the PROC statement's range check).
void check_auxiliary_values(ProcContext* ctx, const StatementNode* proc) {
    // One check serves both seeds. A fraction is reported under the option's name, while a
    // negative or too large seed has a message of its own. The largest seed accepted is
    // 2147483398, and the message for a larger one quotes the exclusive limit, 2147483399.
    const auto check = [ctx, proc](int slot, const char* option, Message negative, Message tooLarge) {
        const SeedStatus status = slot_seed(proc, slot, 0, kSeedLimit - 1).status;
        if (status == SeedStatus::Whole) return;
        if (status == SeedStatus::Fraction) xpmlog(msg::kAuxiliarySeedFraction, {MsgArg(option)});
        else if (status == SeedStatus::Below) xpmlog(negative);
        else xpmlog(tooLarge, {MsgArg(kSeedLimit)});
        refuse_step(ctx, kExitRefused);
    };
    check(ps::kConcordanceUnoSeed, "CONCORDANCE=UNO", msg::kUnoSeedNegative, msg::kUnoSeedTooLarge);
    check(ps::kRocoptionsMethodUnoSeed, "ROCOPTIONS(METHOD=IPCW)", msg::kIpcwSeedNegative, msg::kIpcwSeedTooLarge);
}

}  // namespace

// The order of the tests is the priority: a statement with both CONCORDANCE and ROCOPTIONS is
// reported as Concordance. A null proc asks for nothing.
AuxiliaryRequest auxiliary_request(const ProcContext* ctx, const StatementNode* proc) {
    if (proc == nullptr) return AuxiliaryRequest::None;
    if (statement_flag(proc, pf::kConcordance)) return AuxiliaryRequest::Concordance;
    if (rocoptions_given(proc)) return AuxiliaryRequest::RocOptions;
    if (roc_plots(ctx, proc)) return AuxiliaryRequest::RocPlots;
    return AuxiliaryRequest::None;
}

// None also falls through to the graph text, so callers should test for it first.
const char* auxiliary_request_text(AuxiliaryRequest request) {
    if (request == AuxiliaryRequest::Concordance) return "The CONCORDANCE analysis";
    if (request == AuxiliaryRequest::RocOptions) return "The ROCOPTIONS analysis";
    return "The PLOTS=ROC, AUC or AUCDIFF graph";
}

AuxiliaryOptions* read_auxiliary_options(ProcContext* ctx, const StatementNode* proc, const StatementNode* model) {
    auto* o = pool_new<AuxiliaryOptions>(ctx->host.procPool, 1, 0x3006);
    if (ctx->options.graphicsState == GraphicsState::On) {
        // The bits add up: PLOTS= with ROC and AUCDIFF gives 1 + 4 = 5.
        if (statement_flag(proc, pf::kPlotsRoc)) o->plotBits |= 1;
        if (statement_flag(proc, pf::kPlotsAuc)) o->plotBits |= 2;
        if (statement_flag(proc, pf::kPlotsAucdiff)) o->plotBits |= 4;
        if (statement_flag(proc, pf::kPlotsRocTicks)) o->plotBits |= 8;
        if (slot_number(proc, ps::kPlotsOverlay, 0) == 4) o->overlayIndividual = 1;
    }
    // A TAU= that was not given is stored as -1.
    o->tau = slot_number(proc, ps::kTau, -1.0);
    // 2 means CONCORDANCE with the UNO keyword and 1 means CONCORDANCE without it; the field is
    // not set when CONCORDANCE is absent.
    if (statement_flag(proc, pf::kConcordance)) o->concordance = statement_flag(proc, pf::kConcordanceUno) ? 2 : 1;
    o->unoSeed = slot_seed(proc, ps::kConcordanceUnoSeed, 0, kSeedLimit - 1).seed;
    o->unoIterations = static_cast<std::int32_t>(slot_number(proc, ps::kConcordanceUnoIter, 0));
    // One field serves both the UNO and the HARRELL form of the standard-error option.
    o->standardErrors = statement_flag(proc, pf::kConcordanceUnoSe) || statement_flag(proc, pf::kConcordanceHarrellSe) ? 1 : 0;
    o->unoDifference = statement_flag(proc, pf::kConcordanceUnoDiff) ? 1 : 0;
    // Without an ALPHA= of its own, the analysis takes the procedure's alpha; ipcwAlpha below does
    // the same.
    o->unoAlpha = slot_number(proc, ps::kConcordanceUnoAlpha, ctx->options.alpha);
    o->testUno = statement_flag(proc, pf::kConcordanceUnoTestuno) ? 1 : 0;
    o->outRoc = slot_data_set(proc, ps::kRocoptionsOutroc);
    o->outAuc = slot_data_set(proc, ps::kRocoptionsOutauc);
    o->auc = statement_flag(proc, pf::kRocoptionsAuc) ? 1 : 0;
    o->aucDifference = statement_flag(proc, pf::kRocoptionsAucdiff) ? 1 : 0;
    o->integratedAuc = statement_flag(proc, pf::kRocoptionsIauc) ? 1 : 0;
    o->ipcwLimits = statement_flag(proc, pf::kRocoptionsMethodUnoCl) ? 1 : 0;
    o->nneAsymmetric = statement_flag(proc, pf::kRocoptionsMethodNneAsym) ? 1 : 0;
    o->rocMethod = static_cast<std::int32_t>(slot_number(proc, ps::kRocoptionsMethod, 4));
    o->ipcwSeed = slot_seed(proc, ps::kRocoptionsMethodUnoSeed, 0, kSeedLimit - 1).seed;
    o->ipcwIterations = static_cast<std::int32_t>(slot_number(proc, ps::kRocoptionsMethodUnoIter, 0));
    o->ipcwAlpha = slot_number(proc, ps::kRocoptionsMethodUnoAlpha, ctx->options.alpha);
    o->nneSpan = slot_number(proc, ps::kRocoptionsMethodNneSpan, 0);
    o->ipcwTestUno = statement_flag(proc, pf::kRocoptionsMethodUnoTestuno) ? 1 : 0;
    o->model = roc_model(ctx, proc, model);
    // The seeds above were stored without looking at their status. This call is what keeps a
    // fractional or out-of-range seed from reaching the analyses, so it must stay ahead of the
    // return.
    check_auxiliary_values(ctx, proc);
    return o;
}

}  // namespace tavro
