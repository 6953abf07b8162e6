// The options of the OUTPUT and BASELINE statements, then their statistic
// request lists.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "host/status.h"
#include "readers/reader_support.h"
#include "readers/seed_option.h"
#include "util/node_access.h"
#include "util/sort_doubles.h"
#include "readers/statement_readers.h"
#include "generated/grammar_slots.h"
#include "host/scratch_services.h"
#include "host/services.h"
#include "util/host_helpers.h"
#include "util/strings.h"

namespace tavro {
namespace {

namespace os = slot::output;
namespace bs = slot::baseline;
namespace bf = flag::baseline;

// Null stands for an option that was not given or has no names, and callers branch on that instead
// of checking the count themselves.
const char* first_name(const StatementNode* node, int k) {
    char* const* names = slot_names(node, k);
    return slot_count(node, k) > 0 && names != nullptr ? names[0] : nullptr;
}

// The descriptor of a variable of a data set, or null when it has none.
const VariableDescriptor* find_variable(DataSet* ds, const char* name) {
    std::int32_t number = 0;
    if (ds == nullptr || name == nullptr) return nullptr;
    // A nonzero return and a number below 1 both count as not found, so number is used only after
    // a successful lookup.
    if (xvfind(ds, name, static_cast<std::int32_t>(std::strlen(name)), &number) != 0 || number < 1) return nullptr;
    const VariableDescriptor* d = nullptr;
    return xvname(ds, number, &d) == 0 ? d : nullptr;
}

// Equal ignoring case and trailing blanks.
bool same_name(const char* a, std::string_view b) {
    // The second length comes from the view, so a descriptor's name can be compared by its stored
    // length without relying on a terminator.
    return wzstcmn(a, static_cast<std::int32_t>(std::strlen(a)), b.data(), static_cast<std::int32_t>(b.size())) == 0;
}

// The survival estimator after the adjustments that every statement shares;
// keeps the requested value in requested.
CurveMethod method_option(ProcContext* ctx, const StatementNode* node, int slot, const char* statement,
                          CurveMethod* requested) {
    // An absent METHOD= reads as Breslow, and a stored Unset code is brought to the same value, so
    // callers never see Unset.
    auto method = code_of<CurveMethod>(slot_number(node, slot, code_value(CurveMethod::Breslow)));
    if (method == CurveMethod::Unset) method = CurveMethod::Breslow;
    if (ctx->model.competingRisks && method != CurveMethod::Breslow) {
        xpmlog(msg::kIgnoredWithEventCode, {MsgArg("METHOD="), MsgArg(statement)});
    }
    // This fallback comes before the value is kept in requested, so the caller sees Breslow both
    // as the result and as the request.
    if (ctx->requests.freqNoTruncate && method == CurveMethod::Fleming) {
        xpmlog(msg::kFlemingWithNoTruncate, {MsgArg(statement)});
        method = CurveMethod::Breslow;
    }
    *requested = method;
    return method;
}

// Two methods leave this function. outputMethod is the one to compute with and drops from
// product-limit to Breslow when breslow_only holds, while requested still says product-limit;
// tvgout1 passes the latter to build_statistic_requests.
void read_output(ProcContext* ctx, const StatementNode* node, CurveMethod* requested) {
    const CurveMethod method = method_option(ctx, node, os::kMethod, "OUTPUT", requested);
    ctx->output.outputMethod = method == CurveMethod::ProductLimit && breslow_only(ctx) ? CurveMethod::Breslow : method;

    // Only an ORDER= that was given with code 0 draws the message. It raises the return code to a
    // warning and the step goes on.
    if (slot_present(node, os::kOrder) && slot_number(node, os::kOrder, 1.0) == 0.0) {
        xpmlog(msg::kOrderSorted);
        raise_return_code(ctx, kExitWarning);
    }
}

// The message needs the name as an argument and is logged first; refuse_step then ends the step.
// Callers can rely on this not returning and need no path after it.
[[noreturn]] void row_id_not_found(ProcContext* ctx, const char* id) {
    xpmlog(msg::kIdNotFound, {MsgArg(id)});
    refuse_step(ctx, kExitFatalUser);
}

// Plot grouping and ID= of the COVARIATES= data set.
void covariate_sets(ProcContext* ctx, const StatementNode* node) {
    // The caller guarantees that COVARIATES= was given, that plots were requested and that there
    // is no direct adjustment. The overlay is settled first, then the row labels.
    auto* covariates = ctx->output.covariatesData;
    const char* group = first_name(node, bs::kGroup);
    const PlotRequests overlay = ctx->options.plotRequests;
    const VariableDescriptor* grouping = nullptr;
    if (has_any(overlay, PlotRequests::OverlayByGroup)) {
        // An explicit overlay by group must have its variable: the one GROUP= names, or _GROUP_ by
        // default. If it is not in the data set the step ends, with a message that depends on
        // whether GROUP= was given.
        grouping = find_variable(covariates, group != nullptr ? group : "_GROUP_");
        if (grouping == nullptr) refuse_step(ctx, kExitFatalUser, group != nullptr ? msg::kPlotGroupNotFound : msg::kNoGroupVariable);
    } else if (has_any(overlay, (PlotRequests::OverlayNoValue | PlotRequests::OverlayNotGiven))) {
        // Here the overlay was left open, so the data set decides. A GROUP= variable comes first
        // and must exist; next comes _GROUP_, whose absence is no error. The remaining overlays
        // skip both branches, and GROUP= is then not looked up.
        if (group != nullptr) {
            grouping = find_variable(covariates, group);
            if (grouping == nullptr) refuse_step(ctx, kExitFatalUser, msg::kPlotGroupNotFound);
            ctx->options.plotRequests |= PlotRequests::OverlayByGroup;
        } else if ((grouping = find_variable(covariates, "_GROUP_")) != nullptr) {
            ctx->options.plotRequests |= PlotRequests::OverlayByGroup;
        } else {
            // With no grouping variable, OVERLAY without a value means by stratum and no OVERLAY
            // at all means individual plots. The choice is added with |=, so the bit that recorded
            // how the option was given stays set.
            ctx->options.plotRequests |= has_any(overlay, PlotRequests::OverlayNoValue) ? PlotRequests::OverlayByStratum : PlotRequests::OverlayIndividual;
        }
    }
    if (grouping != nullptr) {
        // The type is checked before the descriptor is stored, so groupVariable is set here only
        // to a numeric variable.
        if (grouping->type != kVariableNumeric) refuse_step(ctx, kExitFatalUser, msg::kGroupNotNumeric);
        ctx->output.groupVariable = const_cast<VariableDescriptor*>(grouping);
    }

    if (const char* id = first_name(node, bs::kId)) {
        if (const VariableDescriptor* d = find_variable(covariates, id)) {
            // xffile takes an array of variable numbers and a count, so the single number is
            // passed as an array of one.
            const std::int32_t number = d->number;
            xffile(covariates, 70, &number, 1);
            ctx->output.idVariable = const_cast<VariableDescriptor*>(d);
            // The buffer has to hold the wider of the formatted and the stored value, plus one
            // byte. A variable of length 8 with format width 12 gets 13 bytes.
            const std::int32_t width = std::max(d->formatWidth, d->length);
            ctx->output.idValue = static_cast<char*>(vmalcp_handler(ctx->host.procPool, static_cast<std::size_t>(width) + 1, 0x3006));
            ctx->output.baselineIdKind = BaselineIdKind::Variable;
        } else if (same_name(id, "_OBS_")) {
            // The lookup comes first, so a real variable called _OBS_ in the data set wins over
            // the observation number.
            ctx->output.baselineIdKind = BaselineIdKind::ObservationNumber;
        } else {
            row_id_not_found(ctx, id);
        }
    }
}

// ROWID= names a variable of COVARIATES= (or is _OBS_) whether or not a
// graph takes its labels from it.
void check_row_id(ProcContext* ctx, const StatementNode* node) {
    // Runs for every BASELINE statement, also when covariate_sets was skipped. Without COVARIATES=
    // a name only draws a message, because there is nothing to look it up in; a name missing from
    // an existing data set ends the step.
    const char* id = first_name(node, bs::kId);
    if (id == nullptr || same_name(id, "_OBS_")) return;
    if (ctx->output.covariatesData == nullptr) xpmlog(msg::kRowIdWithoutCovariates, {MsgArg(id)});
    else if (find_variable(ctx->output.covariatesData, id) == nullptr) row_id_not_found(ctx, id);
}

// Called only with at least one time. The list does not copy the numbers: times points at the
// array that slot_numbers returned, which is sorted and reduced in place, so that array must live
// as long as the list.
TimeList* time_list(ProcContext* ctx, const StatementNode* node) {
    const std::int64_t n = slot_count(node, bs::kTimelist);
    auto* values = const_cast<double*>(slot_numbers(node, bs::kTimelist));
    auto* list = static_cast<TimeList*>(vmalcp_handler(ctx->host.procPool, sizeof(TimeList), 0x3006));
    // Fields that are not assigned below start at zero.
    std::memset(static_cast<void*>(list), 0, sizeof(TimeList));
    // Ascending, then the distinct values.
    shell(values, static_cast<std::int32_t>(n));
    // The sort has to come first so that equal times lie together. The times 5, 2, 5, 1 become 1,
    // 2, 5, 5, and the count is 3.
    list->count = n > 0 ? dunique(values, static_cast<std::int32_t>(n)) : 0;
    list->times = values;
    // DISPLAYEVENT has no effect in a Bayesian analysis, and no message says so here.
    list->displayEvent = statement_flag(node, bf::kDisplayevent) && ctx->requests.bayes == nullptr ? 1 : 0;
    return list;
}

// Fills the record that directAdjust already points to; the caller checks that it exists. The
// group variable must pass three tests in turn: it is in the input data set, it is a class
// variable of the model, and it takes part in an effect. Failing one ends the step.
void direct_adjustment(ProcContext* ctx, const StatementNode* node) {
    DirectAdjustRequest* adjust = ctx->output.directAdjust;
    if (ctx->requests.bayes != nullptr) {
        xpmlog(msg::kIgnoredWithBayes, {MsgArg("DIRADJ")});
        return;
    }
    adjust->outDiff = slot_data_set(node, bs::kDiradjOutdiff);
    // OUTDIFF= needs the OUT= data set. Clearing the pointer also settles the later steps, which
    // then make one value slot instead of two and skip the last check.
    if (adjust->outDiff != nullptr && ctx->output.baselineOut == nullptr) {
        xpmlog(msg::kOutDiffWithoutOut);
        adjust->outDiff = nullptr;
    }
    // Without a model record the column count is 0 and the work area still gets its fixed part: 16
    // * (0 + 5) = 80 bytes, against 128 bytes for 3 columns.
    const std::int32_t p = ctx->levelBlock.modelSpec != nullptr ? ctx->levelBlock.modelSpec->columnCount : 0;
    adjust->adjustWork = vmalcp_handler(ctx->host.procPool, 16 * (static_cast<std::size_t>(p) + 5), 0x3006);

    // Indexes start at 0, so -1 marks "not found", and the tests below look for a negative value.
    adjust->groupEffect = -1;
    adjust->groupClassVariable = -1;
    if (const char* group = first_name(node, bs::kDiradjVar)) {
        const VariableDescriptor* d = find_variable(ctx->options.inputData, group);
        if (d == nullptr) refuse_step(ctx, kExitFatalUser, msg::kAdjustGroupNotFound);
        const ModelSpec* spec = ctx->levelBlock.modelSpec;
        // With no model record the loop does not run and the index stays -1. The refusal that
        // follows is what keeps the effect loop from using a null spec.
        for (std::int32_t i = 0; spec != nullptr && i < spec->classVarCount; ++i) {
            const VariableDescriptor* v = spec->classVars[i].variable;
            if (v != nullptr && v->name != nullptr && same_name(group, std::string_view(v->name, static_cast<std::size_t>(v->nameLength)))) {
                adjust->groupClassVariable = i;
                break;
            }
        }
        if (adjust->groupClassVariable < 0) {
            xpmlog(msg::kAdjustGroupNotClass);
            ctx->output.directAdjust = nullptr;
            refuse_step(ctx, kExitFatalUser);
        }
        // The inner break leaves only the inner loop, so the outer condition also tests
        // groupEffect. The first effect that contains the variable wins: for the effects Age, Trt,
        // Trt*Sex and the group Trt, the result is 1.
        for (std::int32_t i = 0; i < spec->effectCount && adjust->groupEffect < 0; ++i) {
            const ModelEffect& e = spec->effects[i];
            for (std::int32_t k = 0; k < e.classCompCount; ++k) {
                if (e.classComps[k] == adjust->groupClassVariable) {
                    adjust->groupEffect = i;
                    break;
                }
            }
        }
        if (adjust->groupEffect < 0) {
            xpmlog(msg::kAdjustGroupNotInEffect);
            ctx->output.directAdjust = nullptr;
            refuse_step(ctx, kExitFatalUser);
        }
        adjust->hasGroup = 1;
        // A group variable that the programming statements assign is read
        // from the program: its place among the assigned variables of its type.
        if (ctx->program.programStatements != StatementRuns::None) {
            const char type = d->type == kVariableNumeric ? 'n' : 'c';
            // Only assigned symbols of the group's own type are counted. If the program assigns
            // numeric X, character C and numeric G in that order, G gets position 1, since C is
            // passed over.
            std::int32_t position = 0;
            for (const ProgramSymbol* sym = cmplstv(&ctx->host.compilerWorkspace); sym != nullptr; sym = sym->next) {
                if ((sym->flags & kSymbolAssigned) == 0 || sym->type != type) continue;
                if (same_name(group, std::string_view(sym->name, static_cast<std::size_t>(sym->nameLength)))) {
                    // The pair holds the zero-based position and then the type, 1 for numeric and
                    // 2 for character. When the program does not assign the group variable,
                    // nothing is stored here.
                    adjust->programGroup = pool_new<std::int32_t>(ctx->host.procPool, 2);
                    adjust->programGroup[0] = position;
                    adjust->programGroup[1] = type == 'n' ? 1 : 2;
                    break;
                }
                ++position;
            }
        }
        // Differences involve two group values at a time, so OUTDIFF= needs a second slot.
        const int slots = adjust->outDiff != nullptr ? 2 : 1;
        adjust->groupValues = static_cast<GroupValueSlot*>(
            vmalcp_handler(ctx->host.procPool, sizeof(GroupValueSlot) * static_cast<std::size_t>(slots), 0x3006));
        for (int k = 0; k < slots; ++k) {
            GroupValueSlot& g = adjust->groupValues[k];
            // Each slot starts as the number 0 with length 0. For a character group the value
            // becomes a buffer one byte longer than the variable, and a nonzero length then tells
            // the two kinds apart.
            g.value.number = 0.0;
            g.length = 0;
            if (d->type != kVariableNumeric) {
                g.value.text = static_cast<char*>(vmalcp_handler(ctx->host.procPool, static_cast<std::size_t>(d->length) + 1, 0x3006));
                g.length = d->length;
            }
        }
    }
    // A difference needs something to compare, either a group variable or strata. This can be
    // tested only now, after the group has been read and OUTDIFF= possibly dropped.
    if (adjust->outDiff != nullptr && adjust->hasGroup == 0 && ctx->requests.strataVariableCount == 0) {
        refuse_step(ctx, kExitFatalUser, msg::kOutDiffWithoutGroup);
    }
}

// Expects directAdjust and baselineOut to be settled beforehand, as both steer what is read here.
// COVARIATES= is stored before the ROWID= check that searches it.
void read_baseline(ProcContext* ctx, const StatementNode* node, CurveMethod* requested) {
    const bool bayes = ctx->requests.bayes != nullptr;
    if (bayes) writable_bayes_options(ctx)->outSample = slot_data_set(node, bs::kOutsample);

    ctx->output.covariatesData = slot_data_set(node, bs::kCovariates);
    if (ctx->output.covariatesData != nullptr) {
        // GROUP= matters only for plots without direct adjustment. ID= is still verified in the
        // other cases by check_row_id below.
        if (!is_empty(ctx->options.plotRequests) && ctx->output.directAdjust == nullptr) covariate_sets(ctx, node);
        if (ctx->options.byVariableCount > 0) {
            ctx->output.byInCovariates = xbylist(ctx->output.covariatesData, ctx->options.inputData);
            // A data set that carries only part of the BY variables cannot be matched to the BY
            // groups and ends the step. One that carries none is accepted with a message.
            if (ctx->output.byInCovariates == kByListSome) refuse_step(ctx, kExitFatalUser);
            if (ctx->output.byInCovariates == kByListNone) xpmlog(msg::kCovariatesWithoutBy);
        }
    }
    check_row_id(ctx, node);
    if (slot_count(node, bs::kTimelist) > 0) ctx->output.timeList = time_list(ctx, node);

    ctx->output.strataId = statement_flag(node, bf::kStrataidOn);
    // ALPHA= of the PROC statement is the default, so that statement must have been read before
    // this one.
    ctx->output.baselineAlpha = slot_number(node, bs::kAlpha, ctx->options.alpha);
    floor_alpha(&ctx->output.baselineAlpha, "BASELINE");

    CurveMethod method = method_option(ctx, node, bs::kMethod, "BASELINE", requested);
    if (bayes && method != CurveMethod::Breslow) {
        xpmlog(msg::kMethodWithBayes, {MsgArg(method == CurveMethod::ProductLimit ? "PL" : "EFRON")});
        method = CurveMethod::Breslow;
    }
    // Here the request itself changes to Breslow. In the breslow_only case below, only
    // baselineMethod changes and requested keeps product-limit.
    if (ctx->output.directAdjust != nullptr && method == CurveMethod::ProductLimit) {
        xpmlog(msg::kProductLimitWithDirAdj);
        method = CurveMethod::Breslow;
    }
    *requested = method;
    const bool breslow = ctx->output.directAdjust == nullptr && method == CurveMethod::ProductLimit && breslow_only(ctx);
    ctx->output.baselineMethod = breslow ? CurveMethod::Breslow : method;

    ctx->output.baselineClType = LimitTransform::Log;
    if (const char* type = slot_text(node, bs::kCltype)) {
        // The cast to unsigned char is needed because toupper is undefined for negative character
        // values.
        const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(type[0])));
        // LINEAR is compared as a whole word because LOG and LOGLOG share its first letter. Thus
        // "linear" gives Linear and "log" gives Log, and whatever matches neither test, such as
        // "loglog", ends as LogLog.
        if (first == 'N' || first == 'D' || first == 'P' || first == 'I' || same_name(type, "LINEAR")) {
            ctx->output.baselineClType = LimitTransform::Linear;
        } else {
            ctx->output.baselineClType = same_name(type, "LOG") ? LimitTransform::Log : LimitTransform::LogLog;
        }
    }
    ctx->output.normalSample = static_cast<std::int32_t>(slot_number(node, bs::kNormalsample, 100.0));
    // The curves' standard errors are exact, not drawn: SEED= is checked
    // and then not used.
    statement_seed(ctx, node, bs::kSeed);

    if (ctx->output.directAdjust != nullptr) direct_adjustment(ctx, node);
}

}  // namespace

// Every kind other than kReadOutput is taken as BASELINE, and kind is normalized so that
// build_statistic_requests gets one of two values. The options are read first because the requests
// depend on the method as adjusted there.
std::int32_t tvgout1(ProcContext* ctx, const StatementNode* node, int kind, StatisticRequest** head) {
    CurveMethod requested = CurveMethod::Breslow;
    if (kind == kReadOutput) {
        read_output(ctx, node, &requested);
    } else {
        kind = kReadBaseline;
        read_baseline(ctx, node, &requested);
    }
    return build_statistic_requests(ctx, node, kind, requested, head);
}

}  // namespace tavro
