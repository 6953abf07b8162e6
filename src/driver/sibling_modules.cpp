/*
 * Loads the post-fit, auxiliary and cause-specific modules and hands them the step's data, model
 * and options through bridge records kept in ctx->host. The first load comes when the statements
 * have been read, the post-fit one at the analysis set-up; resets follow at the start of a group
 * and the auxiliary work after a fit, while a cause-specific step takes its own loop over the
 * groups. Module functions are fetched from numbered slots of a method table and called when the
 * slot yields one. An unsuitable analysis goes on without the auxiliary module, but ends the step
 * under the cause-specific one.
 */
#include "common/cox_fit.h"
#include "driver/sibling_modules.h"


#include "common/bridge_loading.h"
#include "common/current_step.h"
#include "common/model_spec.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "data/by_group_text.h"
#include "driver/driver.h"
#include "readers/auxiliary_options.h"
#include "report/roc_submodel_tables.h"
#include "util/node_access.h"
#include "host/proc_instance.h"
#include "host/services.h"
#include "host/status.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

void load_failed_note(const char* name) {
    xpslog("%*zFailed to load %s bridge.", {log_level(MessageSeverity::Note), MsgArg(name)});
}

// The cast is unchecked: Fn must be the exact signature that the module has in that slot. Callers
// test the result and skip the call when it is null.
template <class Fn, class Table>
Fn slot_of(const Table* table, int slot) {
    return reinterpret_cast<Fn>(bridge_slot(table, slot));
}

// Null outside a procedure instance, which makes the loops over the chain run zero times.
const StatementNode* statement_chain() {
    const ProcInstance* instance = current_instance();
    return instance != nullptr ? instance->statements : nullptr;
}

// ------------------------------------------------------------ auxiliary

// The first condition of the analysis that rules the auxiliary analyses
// out, logged; false when there is none.
bool auxiliary_refused(const ProcContext* ctx) {
    const auto statement = [](const char* name) { xpmlog(msg::kAuxiliaryWithStatement, {MsgArg(name)}); };
    const auto option = [](const char* name, const char* where) {
        xpmlog(msg::kAuxiliaryWithOption, {MsgArg(name), MsgArg(where)});
    };
    // The chain stops at its first match, so an analysis with both BAYES and WEIGHT is told about
    // BAYES alone. The order of the tests is therefore the order of precedence of the messages.
    if (ctx->requests.bayes != nullptr) statement("BAYES");
    else if (ctx->requests.frailty != nullptr) statement("RANDOM");
    else if (ctx->requests.weightPresent) statement("WEIGHT");
    else if (has_any(ctx->options.covarianceOptions, CovarianceOptions::Sandwich)) option("COVS", "PROC TAVRO");
    else if (ctx->model.competingRisks) option("EVENTCODE", "MODEL");
    else if (ctx->model.responseForm == ResponseForm::CountingProcess) xpmlog(msg::kAuxiliaryCountingProcess);
    else if (ctx->model.responseForm == ResponseForm::EntryTime) option("ENTRYTIME=", "MODEL");
    else if (ctx->model.selection == Selection::Score) option("SELECTION=SCORE", "MODEL");
    else if (ctx->requests.freqPresent && ctx->requests.freqNoTruncate) option("NOTRUNCATE", "FREQ");
    else if (ctx->requests.strataVariableCount != 0) statement("STRATA");
    else if (ctx->program.programStatements != StatementRuns::None) xpmlog(msg::kAuxiliaryProgram);
    else return false;
    return true;
}

// The chain starts with the PROC statement.
void load_auxiliary_module(ProcContext* ctx, const StatementNode* chain) {
    const AuxiliaryRequest request = auxiliary_request(ctx, chain);
    // The request is tested before the refusals, so a step that asks for no auxiliary analysis
    // gets no message about one.
    if (request == AuxiliaryRequest::None || auxiliary_refused(ctx)) return;
    AuxiliaryOptions* options = read_auxiliary_options(ctx, chain, first_with(chain, "MODEL"));
    auto* bridge = pool_new<AuxiliaryBridge>(ctx->host.procPool, 1, 0x3006);
    // The record is stored before the load is tried and stays there when the load fails.
    // note_roc_statements uses that to tell a module that could not be loaded from one that was
    // never set up.
    ctx->host.auxiliaryBridge = bridge;
    bridge->options = options;
    if (!load_bridge(&bridge->moduleHandle, bridge, kAuxiliaryModule)) {
        load_failed_note(kAuxiliaryModule);
        xpmlog(msg::kAuxiliaryNotRun, {MsgArg(auxiliary_request_text(request)), MsgArg(kAuxiliaryModule)});
        return;
    }
    write_identity(bridge->identityBlock, ctx->report.outputManager, "TAVRO");
    // The ROC submodels are fitted on the optimizer module, which the set-up
    // loads for a parameter map.
    if (ctx->likelihood.parameterMap == nullptr) ctx->likelihood.parameterMap = pool_new<ParameterMap>(ctx->host.procPool, 1, 0x3006);
    // The data block may be absent even after a successful load, so it is tested before it is
    // filled.
    if (bridge->dataBlock != nullptr) {
        bridge->dataBlock->context = ctx;
        bridge->dataBlock->inputData = ctx->options.inputData;
    }
    bridge->effectParseState = ctx->design.effectParseState;
    bridge->noPrint = ctx->options.noPrint ? 1 : 0;
    // The module reads the statement chain itself here, after its identity, data block, effect
    // parser state and print setting have been filled in.
    if (auto statements = slot_of<AuxiliaryStatementsFn>(bridge->methodTable, kAuxiliaryStatementsSlot))
        statements(bridge, chain);
    bridge->byVariableCount = static_cast<std::int16_t>(ctx->options.byVariableCount);
}

// ROC statements are run by the auxiliary module alone.
void note_roc_statements(const ProcContext* ctx, const StatementNode* chain) {
    const AuxiliaryBridge* aux = ctx->host.auxiliaryBridge;
    // A method table means that the module was loaded and takes the ROC statements, so there is
    // nothing to report.
    if (aux != nullptr && aux->methodTable != nullptr) return;
    const char* why = aux != nullptr ? "the module of the concordance and ROC analyses (tilvocam) is not installed"
                                     : "only PROC CONCORDANCE, ROCOPTIONS or PLOTS=ROC ask for the ROC analyses";
    for (const StatementNode* n = chain; n != nullptr; n = n->next)
        if (begins(word_of(n), "ROC")) xpmlog(msg::kRocStatementNotRun, {MsgArg(why)});
}

// ------------------------------------------------------------ cause-specific

void refuse_cause_specific(Message m, std::initializer_list<MsgArg> args) {
    // Does not return: the step ends with the refusal message as its reason.
    xpmlog(m, args);
    xexit(kExitRefused, 0);
}

// Plain ifs are enough here, unlike in auxiliary_refused, because a refusal ends the step at once.
// The first condition that holds is the one reported.
void check_cause_specific(const ProcContext* ctx) {
    const auto statement = [](const char* name) { refuse_cause_specific(msg::causeSpecific::kCauseSpecificWithStatement, {MsgArg(name)}); };
    const auto option = [](const char* name, const char* where) {
        refuse_cause_specific(msg::causeSpecific::kCauseSpecificWithOption, {MsgArg(name), MsgArg(where)});
    };
    if (ctx->requests.bayes != nullptr) statement("BAYES");
    if (ctx->requests.frailty != nullptr) statement("RANDOM");
    if (ctx->requests.weightPresent) statement("WEIGHT");
    if (has_any(ctx->options.covarianceOptions, CovarianceOptions::Sandwich)) option("COVS", "PROC TAVRO");
    if (ctx->model.responseForm == ResponseForm::EntryTime) option("ENTRYTIME=", "MODEL");
    if (ctx->model.selection == Selection::Score) option("SELECTION=SCORE", "MODEL");
    if (ctx->requests.freqPresent && ctx->requests.freqNoTruncate) option("NOTRUNCATE", "FREQ");
    if (ctx->requests.strataVariableCount != 0) statement("STRATA");
    if (ctx->program.programStatements != StatementRuns::None)
        refuse_cause_specific(msg::causeSpecific::kCauseSpecificProgram, {});
}

// A criterion is copied when it is above zero; otherwise the value already in the module's block
// stands. With just a positive GCONV, for example, gconv and criteriaGiven are set while absFconv
// and fconv keep what they had. The iteration limit and the singularity value are copied whether
// or not criteria were given.
void cause_specific_options(const ProcContext* ctx, CauseSpecificOptions* o) {
    if (o == nullptr) return;
    if (!is_empty(ctx->model.convergenceCriteria)) {
        if (ctx->model.absFconv > 0) o->absFconv = ctx->model.absFconv;
        if (ctx->model.gconv > 0) o->gconv = ctx->model.gconv;
        if (ctx->model.fconv > 0) o->fconv = ctx->model.fconv;
        o->criteriaGiven = 1;
    }
    o->maxIter = static_cast<double>(ctx->model.maxIter);
    o->singular = ctx->model.singular;
}

void load_cause_specific_module(ProcContext* ctx) {
    if (!ctx->model.causeSpecific) return;
    // The analysis is checked before the bridge is made, so a refused step never tries to load the
    // module.
    check_cause_specific(ctx);
    auto* bridge = pool_new<CauseSpecificBridge>(ctx->host.procPool, 1, 0x3006);
    ctx->host.causeSpecificBridge = bridge;
    if (!load_bridge(&bridge->moduleHandle, bridge, kCauseSpecificModule)) {
        // The module runs the whole step: without it there is nothing to
        // fit, and the step ends with the way to fit each cause instead.
        load_failed_note(kCauseSpecificModule);
        xpmlog(msg::kCauseSpecificRefused);
        raise_return_code(ctx, kExitFatalUser);
        xexit(ctx->returnCode, 0);
    }
    write_identity(bridge->identityBlock, ctx->report.outputManager, "TAVRO");
    if (bridge->dataBlock != nullptr) bridge->dataBlock->inputData = ctx->options.inputData;
    bridge->noPrint = ctx->options.noPrint ? 1 : 0;
    bridge->eventCode = ctx->model.eventCode;
    if (ctx->requests.freqPresent) bridge->freqVariable = ctx->requests.freqVariable;
    if (bridge->dataBlock != nullptr) bridge->dataBlock->modelAlpha = ctx->model.modelAlpha;
    // The options go in after the start call. The options pointer is read only then, and values
    // that the start call leaves in the block give way to the user's.
    if (auto start = slot_of<CauseSpecificFn>(bridge->methodTable, kCauseSpecificStartSlot)) start(bridge);
    cause_specific_options(ctx, bridge->optionsBlock);
}

// ------------------------------------------------------------ post-fit

// The graphics setting that the module is told: on when PLOTS= turned
// graphics on, off under PLOTS=NONE, else the output system's.
bool graphics_on(const ProcContext* ctx) {
    // An explicit On wins over PLOTS=NONE because it is tested first. Without either, any state
    // but Off counts as on.
    if (ctx->options.graphicsState == GraphicsState::On) return true;
    if (ctx->options.plotRequests == PlotRequests::PlotsNone) return false;
    return ctx->options.graphicsState != GraphicsState::Off;
}

// CODE is included here, since without the module it is not run either; noZepBridge leaves it out.
void note_post_fit_statements_not_run() {
    for (const StatementNode* n = statement_chain(); n != nullptr; n = n->next) {
        const std::string_view name = post_fit_statement_name(word_of(n), true);
        if (!name.empty()) xpmlog(msg::kPostFitStatementNotRun, {MsgArg(name.data()), MsgArg(kPostFitModule)});
    }
}

}  // namespace

// Words are matched by their beginnings, and no prefix in the list is the start of another, so the
// order of the tests does not matter. The views returned for a match refer to string literals,
// which is why callers may pass data() on as a C string.
std::string_view post_fit_statement_name(std::string_view word, bool withCode) {
    if (begins(word, "LSMEAN")) return "LSMEANS";
    if (begins(word, "LSMESTIMATE")) return "LSMESTIMATE";
    if (begins(word, "ESTIMATE")) return "ESTIMATE";
    if (begins(word, "SLICE")) return "SLICE";
    if (begins(word, "ITEMSTORE") || begins(word, "STORE")) return "STORE";
    if (withCode && begins(word, "CODE")) return "CODE";
    return {};
}

// The ROC notes depend on the auxiliary bridge that the first call sets or leaves null. The
// cause-specific load comes last because it can end the step, and the notes are then already in
// the log.
void load_statement_modules(ProcContext* ctx, const StatementNode* chain) {
    load_auxiliary_module(ctx, chain);
    note_roc_statements(ctx, chain);
    load_cause_specific_module(ctx);
}

// Clearing the pointer after the release is what tells later code that there is no post-fit
// module: reset_modules_for_group, for one, tests it before touching the record.
void noZepBridge(ProcContext* ctx, PostFitDrop reason) {
    const Message m = reason == PostFitDrop::NoModel ? msg::kPostFitNoModel : msg::kPostFitSplineBaseline;
    for (const StatementNode* n = statement_chain(); n != nullptr; n = n->next) {
        const std::string_view name = post_fit_statement_name(word_of(n), false);
        if (!name.empty()) xpmlog(m, {MsgArg(name.data())});
    }
    vmfree_handler(ctx->host.procPool, ctx->host.postFitBridge, -1, 4);
    ctx->host.postFitBridge = nullptr;
}

void prepare_post_fit_module(ProcContext* ctx) {
    PostFitBridge* bridge = ctx->host.postFitBridge;
    if (bridge == nullptr) return;
    // The missing model is tested before the spline baseline, so an analysis with both reasons
    // reports the first. Both returns leave the bridge pointer null.
    if (ctx->model.noFit || ctx->model.selection == Selection::Score) return noZepBridge(ctx, PostFitDrop::NoModel);
    if (ctx->requests.bayes != nullptr && ctx->requests.bayes->splineBaseline != 0)
        return noZepBridge(ctx, PostFitDrop::SplineBaseline);
    // Unlike a dropped record, one whose load failed stays in place with loaded unset. The step
    // goes on, and its return code is raised to a warning.
    if (!load_bridge(&bridge->moduleHandle, bridge, kPostFitModule)) {
        load_failed_note(kPostFitModule);
        note_post_fit_statements_not_run();
        raise_return_code(ctx, kExitWarning);
        return;
    }
    write_identity(bridge->identityBlock, ctx->report.outputManager, "Tavro");
    // The module gets the address of the step's own level block, not a copy, so changes made on
    // either side are seen by the other.
    if (bridge->state != nullptr) bridge->state->levelBlock = &ctx->levelBlock;
    const bool graphics = graphics_on(ctx);
    bridge->loaded = 1;
    bridge->plotsNone = ctx->options.plotRequests == PlotRequests::PlotsNone ? 1 : 0;
    bridge->graphicsOff = graphics ? 0 : 1;
    bridge->noPrint = ctx->options.noPrint ? 1 : 0;
    if (auto setUp = slot_of<PostFitSetUpFn>(bridge->methodTable, kPostFitSetUpSlot)) setUp(bridge, -1, "PROC TAVRO");
    bridge->selectionSteps = selects_by_steps(ctx->model.selection) ? 1 : 0;
    // The calls below serve BY processing with stepwise selection whose statistics the module
    // wants; otherwise the set-up is complete at this point.
    if (ctx->options.byVariableCount == 0 || !selects_by_steps(ctx->model.selection) || bridge->state == nullptr ||
        !bridge->state->wantsStatistics)
        return;
    // The module may install its own form of the model during these calls.
    ModelSpec* saved = ctx->levelBlock.modelSpec;
    // The selection call takes the model from the shared level block, so it sees whatever the
    // model call has just installed there.
    if (auto model = slot_of<PostFitModelFn>(bridge->methodTable, kPostFitModelSlot)) model(bridge, 0, 0, 1);
    if (auto selection = slot_of<PostFitSelectionFn>(bridge->methodTable, kPostFitSelectionSlot))
        selection(bridge, bridge->state->levelBlock->modelSpec);
    // Without this, the step would go on with the model that the module installed.
    ctx->levelBlock.modelSpec = saved;
}

void reset_modules_for_group(ProcContext* ctx) {
    if (PostFitBridge* b = ctx->host.postFitBridge)
        if (auto reset = slot_of<PostFitRecordFn>(b->methodTable, kPostFitResetSlot)) reset(b);
    if (AuxiliaryBridge* a = ctx->host.auxiliaryBridge)
        if (auto reset = slot_of<AuxiliaryResetFn>(a->methodTable, kAuxiliaryResetSlot)) reset(a);
}

// Hands the fit to the auxiliary module in a fixed order: the model, the ROC submodels, the data
// block, then the finishing call. The return code is taken over last, when the module has done its
// work.
void run_auxiliary_after_fit(ProcContext* ctx, const CoxFit& fit) {
    AuxiliaryBridge* a = ctx->host.auxiliaryBridge;
    if (a == nullptr) return;
    if (auto afterFit = slot_of<AuxiliaryAfterFitFn>(a->methodTable, kAuxiliaryAfterFitSlot))
        afterFit(a, ctx->levelBlock.modelSpec);
    std::int32_t number = 0;
    // The list is read after the module has seen the model. Submodels are numbered from 1 in list
    // order.
    for (RocSubmodel* m = a->rocSubmodels; m != nullptr; m = m->next) tvgfroc(ctx, fit, m, ++number);
    if (AuxiliaryDataBlock* d = a->dataBlock) {
        d->levelBlock = &ctx->levelBlock;
        d->beta = fit.beta;
        d->covariance = fit.covariance;
        d->ties = static_cast<std::int32_t>(ctx->model.ties);
        // The flag is set but not cleared here, so it carries over from one call to the next.
        if (ctx->model.noFit) d->noFit = 1;
    }
    if (ctx->requests.freqPresent) a->freqVariable = ctx->requests.freqVariable;
    if (auto finish = slot_of<AuxiliaryFinishFn>(a->methodTable, kAuxiliaryFinishSlot)) finish(a, 0);
    raise_return_code(ctx, a->returnCode);
}

// Needs the bridge that load_cause_specific_module sets up, and uses it without a null test. That
// holds for a step with causeSpecific set, because a failed load has already ended it.
void run_cause_specific(ProcContext* ctx) {
    CauseSpecificBridge* bridge = ctx->host.causeSpecificBridge;
    xbyrwnd(ctx->options.inputData, kRewindData);
    while (xbynext(ctx->options.inputData) >= 1) {
        // Lives for one pass of the loop, so its destructor runs at the end of each group, after
        // the module's return code has been taken over.
        const GroupMessageNotes notes(ctx);
        if (auto group = slot_of<CauseSpecificFn>(bridge->methodTable, kCauseSpecificGroupSlot)) group(bridge);
        raise_return_code(ctx, bridge->returnCode);
    }
    xexit(ctx->returnCode, kExitAfterLastGroup);
}

}  // namespace tavro
