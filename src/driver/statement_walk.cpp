// The statement phase: pools, output manager, end-of-task registration, the
// host parse of the step's statements and the per-statement check.
#include <cstring>
#include <string_view>
#include <vector>

#include "host/output_keys.h"
#include "common/bridges.h"
#include "common/current_step.h"
#include "common/proc_context.h"
#include "host/proc_instance.h"
#include "host/statement_node.h"
#include "common/statement_records.h"
#include "util/node_access.h"
#include "driver/program_binding.h"
#include "readers/statement_readers.h"
#include "readers/variable_checks.h"
#include "host/status.h"
#include "driver/driver.h"
#include "driver/grammar/ttavrog.h"
#include "readers/reader_support.h"
#include "driver/sibling_modules.h"
#include "effects/effect_parser.h"
#include "generated/grammar_slots.h"
#include "inference/test_statements.h"
#include "host/services.h"
#include "util/host_helpers.h"
#include "util/output_items.h"
#include "util/strings.h"

namespace tavro {

namespace {

// Creates the output manager under the root and gives it its title.
void open_output_manager(ProcContext* ctx) {
    // The root must exist before the manager can be created under it. The create call delivers the
    // manager's handle through the result cell, and the title call then needs that handle.
    xobinit(&ctx->report.outputRoot, 0);
    OutputAttr create[] = {counted_text_item(out::kDomain, "kvt"), counted_text_item(out::kObjectClass, "manager"),
                           object_cell_item(out::kResultCell, &ctx->report.outputManager), int_item(out::kMessageSet, kProcMessageSet)};
    output_call(ctx->report.outputRoot, out::kCreateChild, create);
    OutputAttr title[] = {flag_item(out::kProcedureTitle, true), int_item(out::kPlacement, -1),
                          text_handle_item(out::kText, kvtmsg(msg::label::kProcedureTitle))};
    output_call(ctx->report.outputManager, out::kTitle, title);
}

// Makes the effect parser's state at the first MODEL statement.
EffectParseState* make_effect_parse_state(ProcInstance* instance) {
    // The state lives in the parse pool, because it is made in the middle of the host's parse, by
    // bcheck.
    auto* state = static_cast<EffectParseState*>(vmalcp_handler(host().parsePool, sizeof(EffectParseState), 0x3006));
    std::int32_t nameLength = 20;
    const StatementNode* proc = instance->statements;
    const OptionSlot* namelen = proc != nullptr ? statement_slot(proc, slot::proc::kNamelen) : nullptr;
    // NAMELEN= on the PROC statement replaces the default of 20. It can be read already, since the
    // PROC statement comes before MODEL in the chain.
    if (namelen != nullptr && namelen->present != 0) nameLength = static_cast<std::int32_t>(namelen->value.number);
    state->nameLimit = static_cast<std::int16_t>(nameLength);
    state->listId = 1;
    state->chainMode = 0;
    state->classOnly = 0;
    state->current = nullptr;
    state->barHead = nullptr;
    // An empty list has its tail pointing at its own head, so the first append needs no special
    // case. The state therefore contains its own address and must not be copied or moved as plain
    // bytes.
    state->barTail = &state->barHead;
    state->chainHead = nullptr;
    state->chainTail = &state->chainHead;
    state->allowNewNames = 1;
    return state;
}

// The snapshot of the MODEL statement's name list, in the parse pool.
NameList* snapshot_names(const EffectParseState* state) {
    // A deep copy: the array and the strings are both new, so nothing that later parsing does to
    // the parser's live list can change the snapshot. tvginit puts it back when the parse is over.
    HostPool* pool = host().parsePool;
    auto* list = static_cast<NameList*>(vmalcp_handler(pool, sizeof(NameList), 0x3006));
    list->count = state->newNames.count;
    if (list->count > 0) {
        list->names = static_cast<char**>(
            vmalcp_handler(pool, static_cast<std::uint64_t>(list->count) * sizeof(char*), 0x3004));
        for (std::int32_t i = 0; i < list->count; ++i) {
            const std::int32_t n = wzstlen(state->newNames.names[i]);
            list->names[i] = static_cast<char*>(vmalcp_handler(pool, static_cast<std::uint64_t>(n) + 1, 0x3006));
            std::memcpy(list->names[i], state->newNames.names[i], static_cast<std::size_t>(n));
        }
    }
    return list;
}

// The pre-scans: EVENTCODE=, BAYES, BASELINE DIRADJ, RANDOM and the post-fit
// statements, each at its first statement.
void prescan(ProcContext* ctx, const StatementNode* chain) {
    // EVENTCODE= comes first because the BAYES, DIRADJ and RANDOM scans below test competingRisks.
    // BAYES comes before BASELINE for the same reason: DIRADJ is ignored when a Bayes record
    // exists.
    if (const StatementNode* model = first_with(chain, "MODEL")) {
        if (slot_present(model, slot::model::kEventcode)) ctx->model.competingRisks = true;
    }
    if (const StatementNode* bayes = first_with(chain, "BAYES")) {
        if (ctx->model.competingRisks) {
            xpmlog(msg::kRefusedWithEventCode, {MsgArg("BAYES")});
            xexit(kExitFatalUser, 0);
        }
        // The record is made now and filled later, when the walk reaches the statement. Its mere
        // presence tells the readers of other statements that the analysis is Bayesian.
        auto* record = pool_new<BayesRecord>(ctx->host.procPool);
        record->node = bayes;
        ctx->requests.bayes = record;
    }
    if (const StatementNode* baseline = first_with(chain, "BASELINE")) {
        if (statement_flag(baseline, flag::baseline::kDiradj)) {
            if (ctx->requests.bayes != nullptr) {
                xpmlog(msg::kDirAdjWithBayes);
            } else if (ctx->model.competingRisks) {
                xpmlog(msg::kIgnoredWithEventCode, {MsgArg("DIRADJ"), MsgArg("BASELINE")});
            } else {
                ctx->output.directAdjust = pool_new<DirectAdjustRequest>(ctx->host.procPool);
                ctx->output.directAdjust->baselineStatement = baseline;
            }
        }
    }
    // As with BAYES, the record's existence is the signal: OUTPUT, BASELINE and ASSESS are dropped
    // when it is set, wherever RANDOM stands in the step.
    if (const StatementNode* random = first_with(chain, "RANDOM")) {
        if (ctx->model.competingRisks) {
            xpmlog(msg::kRefusedWithEventCode, {MsgArg("RANDOM")});
            xexit(kExitFatalUser, 0);
        }
        ctx->requests.frailty = pool_new<FrailtyRecord>(ctx->host.procPool);
        ctx->requests.frailty->node = random;
    }
    // One record serves all post-fit statements, so the search ends at the first. CODE counts as
    // one of them here.
    for (const StatementNode* n = chain; n != nullptr; n = n->next) {
        if (!post_fit_statement_name(word_of(n), true).empty()) {
            ctx->host.postFitBridge = pool_new<PostFitBridge>(ctx->host.procPool);
            break;
        }
    }
}

}  // namespace

namespace {

// A statement kind that the walk counts: how often it came, and the first.
struct Counted {
    const char* name;
    int count;
    const StatementNode* first;

    // Counts n; true when it is the first of its kind.
    bool add(const StatementNode* n) {
        // The old count decides: the first call finds 0, stores n and returns true with the count
        // at 1. A second call raises it to 2, returns false and leaves first alone.
        if (count++ == 0) first = n;
        return count == 1;
    }
};

// The names given here are the ones that the message about repeated statements prints.
struct WalkCounts {
    Counted model{"MODEL", 0, nullptr}, strata{"STRATA", 0, nullptr}, freq{"FREQ", 0, nullptr},
        weight{"WEIGHT", 0, nullptr}, output{"OUTPUT", 0, nullptr}, baseline{"BASELINE", 0, nullptr},
        bayes{"BAYES", 0, nullptr};
};

// OUTPUT and BASELINE keep their OUT= data sets here; their requests are
// read once the model is known. BAYES and RANDOM analyses drop them.
void count_output_statement(ProcContext* ctx, const StatementNode* n, std::string_view w, WalkCounts& c) {
    // A dropped statement is not counted, so its first pointer stays null, walk_statements does
    // not read it later, and it gets no message about repeats. BASELINE, unlike OUTPUT, is kept
    // under BAYES.
    if (w == "OUTPUT") {
        if (ctx->requests.bayes != nullptr) {
            xpmlog(msg::kIgnoredWithBayesStatement, {MsgArg("OUTPUT")});
        } else if (ctx->requests.frailty != nullptr) {
            xpmlog(msg::kIgnoredStatementWithRandom, {MsgArg("OUTPUT")});
        } else if (c.output.add(n)) {
            ctx->output.outputOut = slot_data_set(n, slot::output::kOut);
        }
    } else if (ctx->requests.frailty != nullptr) {
        xpmlog(msg::kIgnoredStatementWithRandom, {MsgArg("BASELINE")});
    } else if (c.baseline.add(n)) {
        ctx->output.baselineOut = slot_data_set(n, slot::baseline::kOut);
    }
}

// Reads one statement of the chain by its word, or counts it for later.
void dispatch_statement(ProcContext* ctx, const StatementNode* n, WalkCounts& c) {
    // Some words must match exactly and others by their beginning. A word that fits no branch,
    // such as ROC, passes without a message and is left to other code that scans the chain.
    const std::string_view w = word_of(n);
    if (w == "TAVRO") {
        tvggpar(ctx, n, kReadProc);
    } else if (w == "FREQ") {
        if (c.freq.add(n)) tvggpar(ctx, n, kReadFreq);
    } else if (w == "WEIGHT") {
        if (c.weight.add(n)) tvggpar(ctx, n, kReadWeight);
    } else if (w == "MODEL") {
        // MODEL and STRATA are just counted here, because their readers need the resolved program;
        // walk_statements reads the first of each afterwards.
        c.model.add(n);
    } else if (begins(w, "HAZARDRAT")) {
        // Not counted: these statements may be repeated, and each one is read.
        tvggpar(ctx, n, kReadHazardRatio);
    } else if (w == "CONTRAST" || w == "TEST") {
        const char* name = w == "TEST" ? "TEST" : "CONTRAST";
        if (ctx->requests.bayes != nullptr) xpmlog(msg::kIgnoredWithBayesStatement, {MsgArg(name)});
        else tvggpar(ctx, n, w == "TEST" ? kReadTest : kReadContrast);
    } else if (begins(w, "STRAT")) {
        c.strata.add(n);
    } else if (w == "OUTPUT" || w == "BASELINE") {
        count_output_statement(ctx, n, w, c);
    } else if (begins(w, "ASSESS") || begins(w, "CUMULATIVERESIDUALS") || w == "CRESID") {
        // When several reasons apply, one message is given: event codes come before BAYES, and
        // BAYES before RANDOM.
        if (ctx->model.competingRisks) xpmlog(msg::kAssessWithEventCode, {MsgArg("ASSESS")});
        else if (ctx->requests.bayes != nullptr) xpmlog(msg::kIgnoredWithBayesStatement, {MsgArg("ASSESS")});
        else if (ctx->requests.frailty != nullptr) xpmlog(msg::kIgnoredStatementWithRandom, {MsgArg("ASSESS")});
        else tvggpar(ctx, n, kReadAssess);
    } else if (begins(w, "BAYES")) {
        if (c.bayes.add(n)) tvggpar(ctx, n, kReadBayes);
    } else if (w.substr(0, 8) == "NLOPTION") {
        // The pointer is overwritten each time, so the last such statement is the one used. substr
        // also accepts words shorter than eight characters.
        ctx->requests.nloptionsStatement = const_cast<StatementNode*>(n);
    }
}

// The programming statements: resolved against the input data and checked;
// a step with errors in them ends.
void resolve_programming_statements(ProcContext* ctx) {
    CompilerWorkspace* workspace = &ctx->host.compilerWorkspace;
    // Names are resolved against the input data first, so that the check below works on resolved
    // statements.
    cmprslv(ctx->options.inputData, workspace);
    // A nonzero answer stands for programming statements in the step. It sets programStatements,
    // on which bind_class_variables later chooses its path.
    if (cmpinfo(115, workspace) != 0) {
        ctx->program.programStatements = StatementRuns::Once;
        std::int32_t errors = 0, refused = 0;
        cmpchck(1, &errors, &refused, workspace);
        if (errors != 0 || refused != 0) {
            cmppurg(workspace);
            xexit(kExitSetup, 0);
        }
    }
    // Fetched with or without programming statements, once any errors have ended the step.
    cmppdv(&ctx->program.programDataVector, workspace);
}

// The CLASS variables, from the program or the data set: with programming
// statements they are bound to the program's variables and the program is
// generated; without, each must be a variable of the data set.
void bind_class_variables(ProcContext* ctx, const StatementNode* chain, const StatementNode* model) {
    CompilerWorkspace* workspace = &ctx->host.compilerWorkspace;
    const StatementNode* proc = first_with(chain, "TAVRO");
    // Without a PROC statement the count is 0, so the null arrays are never indexed.
    const std::int64_t classCount = proc != nullptr ? slot_count(proc, slot::proc::kClass) : 0;
    const std::int32_t* classNumbers = proc != nullptr ? slot_variables(proc, slot::proc::kClass) : nullptr;
    char* const* classNames = proc != nullptr ? slot_names(proc, slot::proc::kClass) : nullptr;
    if (ctx->program.programStatements != StatementRuns::None) {
        // The binding input below points into this vector, which must stay alive and keep its size
        // until the calls that use it are done.
        std::vector<ClassVariableRef> refs(static_cast<std::size_t>(classCount));
        for (std::int64_t i = 0; i < classCount; ++i) {
            ClassVariableRef& r = refs[static_cast<std::size_t>(i)];
            r.name = classNames[i];
            r.nameLength = static_cast<std::int16_t>(std::strlen(classNames[i]));
            r.number = classNumbers[i];
            // A positive number denotes a variable of the input data, whose descriptor is looked
            // up. Other names are left without one, as they may come from the program.
            if (r.number > 0) xvname(ctx->options.inputData, r.number, &r.descriptor);
        }
        ProgramBindingInput input{refs.data(), static_cast<std::int32_t>(classCount), 0};
        if (model != nullptr) {
            // Gives 0 for a role that the MODEL statement does not fill, such as the start
            // variable when there is just a response time.
            auto first = [model](int k) { return slot_count(model, k) > 0 ? slot_variables(model, k)[0] : 0; };
            input.timeVariableNumber = first(slot::model::kResponseTime);
            input.startVariableNumber = first(slot::model::kResponseStart);
            input.censorVariableNumber = first(slot::model::kCensorVariable);
        }
        tvggds(ctx, cmplstv(workspace), input);
        refuse_program_class_variables(cmplstv(workspace), input);
        const LevelBlock& lb = ctx->levelBlock;
        // The master model is preferred when there is one; otherwise the current model is bound.
        // Binding comes before cmpgen, so the program is generated with the variables already
        // attached.
        bind_model_variables(ctx, lb.masterModelSpec != nullptr ? lb.masterModelSpec : lb.modelSpec);
        cmpgen(workspace);
        cmpexi(1, 0, 1, workspace);
        return;
    }
    for (std::int64_t i = 0; i < classCount; ++i) {
        // Numbers start at 1, so a smaller one means that the data set has no such variable. The
        // first one found ends the step.
        if (classNumbers[i] >= 1) continue;
        const auto length = static_cast<std::int32_t>(std::strlen(classNames[i]));
        xpmlog(msg::kClassVariableNotFound, {MsgArg(length), MsgArg(classNames[i])});
        note_nearest_name(ctx, classNames[i], length, false);
        cmppurg(workspace);
        xexit(kExitSetup, 0);
    }
}

}  // namespace

// Works in passes, because the order in which the user wrote the statements must not matter. The
// prescan makes the records that others depend on, the loop reads what it can and counts the rest,
// and the remaining readers run once the program is resolved. Requests that need the model come
// last.
void walk_statements(ProcContext* ctx, const StatementNode* chain) {
    prescan(ctx, chain);
    WalkCounts c;
    for (const StatementNode* n = chain; n != nullptr; n = n->next) {
        // Programming statements are skipped, since the compiler workspace deals with them as a
        // whole.
        if (n->programStatement == 0) dispatch_statement(ctx, n, c);
    }
    // Must come before the STRATA and MODEL readers, which need the resolved program, and before
    // bind_class_variables, which tests programStatements.
    resolve_programming_statements(ctx);
    // FREQ and WEIGHT read numeric variables of the data set.
    if (c.freq.first != nullptr) require_statement_variables(ctx, c.freq.first, slot::freq::kVariable, "FREQ", "the frequency");
    if (c.weight.first != nullptr)
        require_statement_variables(ctx, c.weight.first, slot::weight::kVariable, "WEIGHT", "the weight");

    // Readers that need the compiled program.
    if (c.strata.first != nullptr) tvggpar(ctx, c.strata.first, kReadStrata);
    // STRATA is read just before this. The first MODEL statement is the one used; further ones are
    // merely reported below.
    if (c.model.first != nullptr) tvggmod(ctx, c.model.first);

    // A WEIGHT statement with the DISCRETE or EXACT likelihood.
    if (ctx->requests.weightPresent && (ctx->model.ties == Ties::Discrete || ctx->model.ties == Ties::Exact)) {
        // This test has to wait for the MODEL reader, because ties is an option of that statement
        // while WEIGHT was read in the loop.
        xpmlog(msg::kWeightWithTies, {MsgArg(ties_name(ctx->model.ties))});
        stop_after_purging(ctx, kExitFatalUser);
    }

    // Follows the MODEL reader, because the binding uses the model specification it leaves in the
    // level block.
    bind_class_variables(ctx, chain, c.model.first);

    // An ASSESS request the model cannot support is dropped.
    check_assess_plausibility(ctx);

    // The OUTPUT and BASELINE statements and their statistic requests.
    if (c.output.first != nullptr && ctx->requests.bayes == nullptr && ctx->requests.frailty == nullptr) {
        // The request list comes back through the last argument and its length as the return
        // value; the two belong together.
        ctx->output.outputRequestCount = tvgout1(ctx, c.output.first, kReadOutput, &ctx->output.outputRequests);
    }
    if (c.baseline.first != nullptr && ctx->requests.frailty == nullptr && !ctx->model.causeSpecific) {
        ctx->output.baselineRequestCount = tvgout1(ctx, c.baseline.first, kReadBaseline, &ctx->output.baselineRequests);
    }

    // Repeated statements: only the first is used.
    for (const Counted* k : {&c.model, &c.strata, &c.freq, &c.weight, &c.output, &c.baseline, &c.bayes}) {
        // The count includes the first statement, so two MODEL statements are reported as 2. Kinds
        // that may be repeated, such as CONTRAST or HAZARDRATIO, are not in the list.
        if (k->count >= 2) {
            const auto length = static_cast<std::int32_t>(std::strlen(k->name));
            xpmlog(msg::kRepeatedStatement, {MsgArg(k->count), MsgArg(length), MsgArg(k->name)});
        }
    }
    // BY is counted by bcheck during the parse and not by the walk, so it needs its own test. The
    // 2 is the length of the word BY.
    if (ctx->options.byStatementCount >= 2) {
        xpmlog(msg::kRepeatedStatement, {MsgArg(ctx->options.byStatementCount), MsgArg(2), MsgArg("BY")});
    }

    // A ROC statement asks for the default Type 3 table.
    if (first_with(chain, "ROC") != nullptr && is_empty(ctx->model.type3Tests)) ctx->model.type3Tests = Type3Tests::DefaultWald;

    // The TEST statements against the model's parameters.
    if (ctx->requests.tests != nullptr) tvgtest(ctx);

    // The auxiliary and cause-specific modules.
    load_statement_modules(ctx, chain);
}

namespace {

// A BY statement begins. The parser adds every BY statement's variables to
// the PROC statement's list; when the second begins, the list holds the
// first one's alone, which is kept (the statement walk reports the repeat).
void count_by_statement(ProcContext* ctx, const StatementNode* proc) {
    // Lets just the second BY through: the first finds no repeat, and a third must not overwrite
    // what was saved. With BY a b; followed by BY c; the list holds a and b at this moment, so the
    // saved count is 2.
    if (++ctx->options.byStatementCount != 2 || proc == nullptr) return;
    ctx->options.firstByVariableCount = static_cast<std::int32_t>(slot_count(proc, slot::proc::kBy));
    ctx->options.firstByNotsorted = statement_flag(proc, flag::proc::kByNotsorted);
}

}  // namespace

// The parser calls this as a statement begins, with the statement's first word as the token. It
// enforces the order of statements around MODEL and sets up the effect parser. Returning 0 lets
// the parse go on; a refused statement ends the step from inside the parse.
std::int32_t bcheck(void* callbackArgs) {
    void* anchor = xtanch(callbackArgs);
    std::int32_t length = 0;
    const char* token = xtoknam(anchor, &length);
    if (token == nullptr) return 0;
    const std::string_view word(token, static_cast<std::size_t>(length));
    ProcInstance* instance = current_instance();

    if (begins(word, "EFFECTPLOT")) {
        xpmlog(msg::kEffectPlotRefused);
        xexit(kExitRefused, 0);
    }
    // Has to run now, before the parser adds this statement's variables to the list.
    if (word == "BY") count_by_statement(current_context(), instance->statements);

    // A parser state exists once a MODEL statement has begun, so this branch sees the statements
    // after it.
    if (instance->effectParseState != nullptr) {
        // Taken at the first statement after MODEL, when the names of that MODEL statement are
        // complete. The null test keeps later statements from replacing it.
        if (instance->modelNameList == nullptr) {
            instance->modelNameList = snapshot_names(static_cast<EffectParseState*>(instance->effectParseState));
        }
        if (begins(word, "CLASS")) {
            xpmlog(msg::kClassAfterModel);
            cmppurg(&current_context()->host.compilerWorkspace);
            xexit(kExitFatalUser, 0);
        }
    } else {
        // Without a PROC statement in the chain no state is made, and tvginit then ends the step.
        if (begins(word, "MODEL") && instance->statements != nullptr) {
            instance->effectParseState = make_effect_parse_state(instance);
        }
        // These statements need a model that has already been given. LS is short on purpose of
        // matching both LSMEANS and LSMESTIMATE, and a MODEL word matches none of the prefixes.
        for (std::string_view follower : {"ASSESS", "CONTRAST", "ESTIMATE", "LS", "SLICE", "RANDOM"}) {
            if (begins(word, follower)) {
                xpmlog(msg::kStatementBeforeModel, {MsgArg(token, length)});
                xexit(kExitFatalUser, 0);
            }
        }
    }
    return 0;
}

// Sets up the step in an order that matters: pools, output manager, exit routine and context,
// compiler, parse, then the walk over the statements. The pools come first because later records
// are allocated from them.
void tvginit(ProcContext* ctx) {
    ctx->host.procPool = xmpoolc(0, 1024, 4098);
    ctx->host.auxPool = xmpoolc(0, 1024, 4100);

    open_output_manager(ctx);

    // The exit routine and the context are in place before the parse, during which bcheck can
    // already end the step.
    xytexit(&tavroEndofTask);
    current_task()->procedure.context = ctx;

    ProcInstance* instance = current_instance();
    host().compiler.cmpinit(nullptr, &ctx->host.compilerWorkspace, &ctx->host.compilerStatus[1], &ctx->host.compilerStatus[2],
                            &ctx->host.compilerStatus[0]);
    // A failed set-up of the workspace stops the step before anything is parsed into it.
    if (ctx->host.compilerStatus[1] != 0) {
        stop_after_purging(ctx, kExitMemory);
    }
    // The workspace keeps the grammar descriptor for the step.
    GrammarDescriptor* grammar = ttavrog();
    ctx->host.compilerWorkspace.grammar = grammar;
    instance->compilerWorkspace = &ctx->host.compilerWorkspace;

    unsigned char work[128] = {};
    zefprsf(instance);
    // bcheck runs inside this call, so the parser state and the name snapshot are filled in on the
    // instance when it returns.
    cmppars(grammar, instance, instance->effectListRoutine, &bcheck, work, &ctx->host.compilerWorkspace);
    // A failure can show in the compiler's status, in the parse status or as an empty statement
    // chain, so all three are tested.
    if (ctx->host.compilerStatus[1] != 0 || instance->parseStatus != 0 || instance->statements == nullptr) {
        stop_after_purging(ctx, kExitSetup);
    }
    // The state is made when a MODEL statement begins, so null here means that the step had none.
    if (instance->effectParseState == nullptr) {
        xpmlog(msg::kNoModelStatement);
        stop_after_purging(ctx, kExitSetup);
    }
    ctx->design.effectParseState = static_cast<EffectParseState*>(instance->effectParseState);
    // Restores the names as they stood when MODEL ended. If no statement followed MODEL there is
    // no snapshot, and the live list is kept as it is.
    if (instance->modelNameList != nullptr) ctx->design.effectParseState->newNames = *instance->modelNameList;

    walk_statements(ctx, instance->statements);
}

}  // namespace tavro
