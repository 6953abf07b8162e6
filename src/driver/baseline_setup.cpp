// The step set-up of the BASELINE statement: the reader of the COVARIATES=
// data set (every model variable bound to the covariate-set cells) and the
// variables of BASELINE OUT=, each bound to the cell the stage fills.
#include "driver/baseline_setup.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "bayes/bayes_run.h"
#include "common/baseline_record.h"
#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "common/strata_key.h"
#include "common/current_step.h"
#include "report/tables.h"
#include "tables/table_definition.h"
#include "generated/grammar_slots.h"
#include "host/messages.h"
#include "host/services.h"
#include "host/status.h"
#include "output/baseline_curves.h"
#include "output/baseline_stage.h"
#include "output/output_definitions.h"
#include "readers/variable_checks.h"
#include "util/host_helpers.h"
#include "util/strings.h"

namespace tavro {

namespace {

namespace bs = slot::baseline;
namespace bc = baseline_cell;

// Size of the stack buffer in which define_statistic formats a label before pool_copy moves the
// text to the pool.
constexpr std::int32_t kLabelCapacity = 256;
constexpr std::int64_t kCumIntMark = 100;  // a name length past it marks the CUMINT form

// Ends the step with message m on the model variable v; found, when given,
// is the COVARIATES= variable of that name, whose line that made it
// character the log then names.
[[noreturn]] void end_step(ProcContext* ctx, Message m, const VariableDescriptor* v, const VariableDescriptor* found = nullptr) {
    // Both the name and its length are handed to the message, so a data set without a name is
    // reported as an empty text of length 0 and no null pointer reaches the format.
    const char* data = dataset_name(ctx->output.covariatesData);
    const std::int32_t dataLength = data != nullptr ? static_cast<std::int32_t>(std::strlen(data)) : 0;
    xpmlog(m, {MsgArg(static_cast<int>(v->nameLength)), MsgArg(v->name, v->nameLength), MsgArg(static_cast<int>(dataLength)),
               MsgArg(data != nullptr ? data : "", dataLength)});
    note_text_line(found);
    // The return code is raised before the exit because xexit is given ctx->returnCode; in the
    // other order the step would end with the code it had before this error.
    raise_return_code(ctx, kExitFatalUser);
    xexit(ctx->returnCode, 0);
}

// The variable of COVARIATES= named like v, or null.
const VariableDescriptor* covariate_variable(DataSet* covariates, const VariableDescriptor* v) {
    // Variable numbers start at 1, so a number below 1 counts as not found even when the lookup
    // itself reports success. A failing xvname also gives null, and callers therefore have one
    // test for a variable they cannot use.
    std::int32_t number = 0;
    if (xvfind(covariates, v->name, v->nameLength, &number) != 0 || number < 1) return nullptr;
    const VariableDescriptor* d = nullptr;
    return xvname(covariates, number, &d) == 0 ? d : nullptr;
}

// Hands the reader the address of target, not a value, so the cell has to be allocated before this
// call and must stay where it is while the reader is in use. That is why the callers pass cells
// from the procedure's pool. Numbers are bound raw with width 8, while CLASS values and the ROWID=
// variable are bound as formatted text of a given display width.
void bind(ProcContext* ctx, VariableList* list, std::int32_t number, void* target, std::int32_t width, std::int32_t kind) {
    if (xvgetd(list, number, kTargetAddress, reinterpret_cast<std::intptr_t>(target), width, kind) != 0)
        stop_after_purging(ctx, kExitSetup);
}

// The statistic's cell, default name and label (CUMINT form: the cumulative
// intensity's names and labels).
struct BaselineStatistic {
    // Index into ctx->output.statisticRow; define_statistic adds it to the start of the row to get
    // the address that is bound.
    std::int32_t cell;
    const char* name;
    Message label;
    bool level;  // the label takes the confidence level
};

// The cumint flag changes the result for the four cumulative hazard codes alone, and there it
// swaps names and labels but keeps the cell, so the code that fills the row need not know which
// form was asked for. The CIF family uses four consecutive cells from bc::kCif on. The default
// branch takes the upper cumulative hazard limit and also catches any code without a case, so a
// new statistic needs a case of its own or it will appear as that limit.
BaselineStatistic statistic_of(std::int32_t code, bool cumint) {
    switch (code) {
    case bs::kXbeta: return {bc::kXbeta, "XBETA", msg::kXbetaLabel, false};
    case bs::kStdxbeta: return {bc::kStdXbeta, "STDXBETA", msg::kStdXbetaLabel, false};
    case bs::kAtrisk: return {bc::kAtRisk, "ATRISK", msg::kAtRiskLabel, false};
    case bs::kSurvival: return {bc::kSurvival, "Survival", msg::kSurvivalLabel, false};
    case bs::kStderr: return {bc::kStdErr, "StdErrSurvival", msg::kStdErrSurvivalLabel, false};
    case bs::kLower: return {bc::kLower, "LowerSurvival", msg::kLowerSurvivalLabel, false};
    case bs::kUpper: return {bc::kUpper, "UpperSurvival", msg::kUpperSurvivalLabel, false};
    case bs::kLogsurv: return {bc::kLogSurv, "LOGSURV", msg::kLogSurvLabel, false};
    case bs::kLoglogs: return {bc::kLogLogs, "LOGLOGS", msg::kLogLogsLabel, false};
    case bs::kMcf: return {bc::kMcf, "CMF", msg::kMcfLabel, false};
    case bs::kStdmcf: return {bc::kStdMcf, "StdErrCMF", msg::kStdErrMcfLabel, false};
    case bs::kLowermcf: return {bc::kLowerMcf, "LowerCMF", msg::kLowerMcfLabel, true};
    case bs::kUppermcf: return {bc::kUpperMcf, "UpperCMF", msg::kUpperMcfLabel, true};
    case bs::kCif: return {bc::kCif, "CIF", msg::kCifLabel, false};
    case bs::kStdcif: return {bc::kCif + 1, "StdErrCIF", msg::kStdErrCifLabel, false};
    case bs::kLowercif: return {bc::kCif + 2, "LowerCIF", msg::kLowerCifLabel, true};
    case bs::kUppercif: return {bc::kCif + 3, "UpperCIF", msg::kUpperCifLabel, true};
    case bs::kLowerhpd: return {bc::kLowerHpd, "LowerHPDSurvival", msg::kLowerHpdSurvivalLabel, true};
    case bs::kUpperhpd: return {bc::kUpperHpd, "UpperHPDSurvival", msg::kUpperHpdSurvivalLabel, true};
    case bs::kLowerhpdcumhaz: return {bc::kLowerHpdCumHaz, "LowerHPDCumHaz", msg::kLowerHpdCumHazLabel, true};
    case bs::kUpperhpdcumhaz: return {bc::kUpperHpdCumHaz, "UpperHPDCumHaz", msg::kUpperHpdCumHazLabel, true};
    case bs::kCumhaz: return cumint ? BaselineStatistic{bc::kCumHaz, "CumInt", msg::kCumIntLabel, false}
                                    : BaselineStatistic{bc::kCumHaz, "CumHaz", msg::kCumHazLabel, false};
    case bs::kStdcumhaz: return cumint ? BaselineStatistic{bc::kStdCumHaz, "StdErrCumInt", msg::kStdErrCumIntLabel, false}
                                       : BaselineStatistic{bc::kStdCumHaz, "StdErrCumHaz", msg::kStdErrCumHazLabel, false};
    case bs::kLowercumhaz: return cumint ? BaselineStatistic{bc::kLowerCumHaz, "LowerCumInt", msg::kLowerCumIntLabel, true}
                                         : BaselineStatistic{bc::kLowerCumHaz, "LowerCumHaz", msg::kLowerCumHazLabel, true};
    default: return cumint ? BaselineStatistic{bc::kUpperCumHaz, "UpperCumInt", msg::kUpperCumIntLabel, true}
                           : BaselineStatistic{bc::kUpperCumHaz, "UpperCumHaz", msg::kUpperCumHazLabel, true};
    }
}

// Labels are built in a local array of define_statistic, which is gone when that function returns,
// so the descriptor must point at a pool copy instead.
const char* pool_copy(ProcContext* ctx, const char* text, std::int32_t n) {
    char* out = pool_new<char>(ctx->host.procPool, n + 1);
    std::memcpy(out, text, static_cast<std::size_t>(n));
    return out;
}

// The descriptor may be a local of the caller, but target must outlive the call, since its address
// is what gets registered. A refused definition ends the step at once, so callers need no status
// check.
void define(VariableList* list, const VariableDescriptor& d, void* target) {
    std::int32_t renamed = 0;
    if (xvputd(list, &d, kTargetAddress, reinterpret_cast<std::intptr_t>(target), &renamed) != 0) xexit(kExitMemory, 0);
}

// A variable defined like v (its type, length, label and format) at target.
void define_like(VariableList* list, const VariableDescriptor* v, void* target) {
    // The copy lets the variable be defined without touching the descriptor of the input data. The
    // target must suit the type of v: a double for a numeric variable, a character buffer of at
    // least the variable's length otherwise.
    VariableDescriptor d = *v;
    define(list, d, target);
}

void define_statistic(ProcContext* ctx, VariableList* list, const StatisticRequest& r) {
    // Just the first name of the request is read here.
    const StatisticName& name = r.names[0];
    // The CUMINT form travels inside the name length as an added 100. A length of 106 means a
    // CUMINT request with a name of 6 characters, and exactly 100 means a CUMINT request without a
    // name, which falls to the default such as CumInt. A plain length of 6 stays a CUMHAZ request.
    const bool cumint = name.length >= kCumIntMark;
    const std::int64_t length = cumint ? name.length - kCumIntMark : name.length;
    const BaselineStatistic s = statistic_of(r.code, cumint);
    VariableDescriptor d;
    xvnamei(&d);
    // _ALL_ asks for the family under its default names.
    const bool all = length == 5 && name.text != nullptr && wzbcup(name.text, "_all_", 5) == 0;
    // A user's name is taken when there is text of positive length that is not _ALL_; in the
    // remaining cases the default name of statistic_of stands, and its length is measured from the
    // literal.
    const bool named = length > 0 && name.text != nullptr && !all;
    d.name = named ? name.text : s.name;
    d.nameLength = static_cast<std::int16_t>(named ? length : static_cast<std::int64_t>(std::strlen(s.name)));
    d.type = kVariableNumeric;
    d.length = 8;
    char label[kLabelCapacity];
    // Labels that mention the confidence level get it as a percentage: with baselineAlpha 0.05 the
    // argument is 100 * (1 - 0.05) = 95.
    std::int32_t n = s.level ? xpmstr(label, kLabelCapacity, s.label, {MsgArg(100.0 * (1.0 - ctx->output.baselineAlpha))})
                             : xpmstr(label, kLabelCapacity, s.label);
    // A negative result cannot serve as a length for pool_copy, so the length is then measured
    // from the text in the buffer.
    if (n < 0) n = static_cast<std::int32_t>(std::strlen(label));
    d.label = pool_copy(ctx, label, n);
    d.labelLength = n;
    // The variable is bound to its cell in the shared statistic row, so prepare_baseline must have
    // allocated statisticRow before tvgoutb gets here.
    define_statistic_variable(ctx->output.baselineOut, list, d, reinterpret_cast<std::intptr_t>(ctx->output.statisticRow + s.cell),
                              "BASELINE");
}

bool is_strata_or_response(const ProcContext* ctx, const char* name, std::int32_t length) {
    // The lengths are compared first, so a name that merely begins like another, such as AGE and
    // AGE2, does not match. A record without a variable matches nothing.
    auto same = [&](const VariableDescriptor* v) {
        return v != nullptr && v->nameLength == length && wzstcmn(v->name, length, name, length) == 0;
    };
    // tvgoutb defines the STRATA variables and the first response variable itself, bound to the
    // cells of the curve. Taking variables of the same names from COVARIATES= would put those
    // names in the list a second time.
    const LevelBlock& lb = ctx->levelBlock;
    for (std::int32_t k = 0; k < lb.timeVariableCount; ++k)
        if (lb.responseVariables != nullptr && same(lb.responseVariables[k].variable)) return true;
    for (std::int32_t k = 0; k < ctx->requests.strataVariableCount; ++k)
        if (same(ctx->requests.strataVariables[k].variable)) return true;
    return false;
}

// A numeric variable of the given name, without a label.
void define_number(VariableList* list, const char* name, double* target) {
    // The descriptor keeps the pointer to the name, not a copy; the callers here pass string
    // literals, which last for the whole run.
    VariableDescriptor d;
    xvnamei(&d);
    d.name = name;
    d.nameLength = static_cast<std::int16_t>(std::strlen(name));
    d.type = kVariableNumeric;
    d.length = 8;
    define(list, d, target);
}

// A variable like v named with '2' after its name, or in place of its last
// character when the name has the longest length allowed.
void define_twin(ProcContext* ctx, VariableList* list, const VariableDescriptor* v, void* target) {
    const std::int32_t limit = ctx->options.maxNameLength > 0 ? ctx->options.maxNameLength : 32;
    // With a limit of 32, DOSE gives length 5 and becomes DOSE2. A name of 32 characters gives
    // min(33, 32) = 32, so 31 characters are copied and the '2' takes the last place.
    const std::int32_t length = std::min<std::int32_t>(v->nameLength + 1, limit);
    char* name = pool_new<char>(ctx->host.procPool, length + 1);
    std::memcpy(name, v->name, static_cast<std::size_t>(length - 1));
    name[length - 1] = '2';
    // Type, length, label and format stay those of v, so the twin can be filled and shown in the
    // same way as the first variable.
    VariableDescriptor d = *v;
    d.name = name;
    d.nameLength = static_cast<std::int16_t>(length);
    define(list, d, target);
}

// Without COVARIATES=: the model's variables bound to the reference setting.
void define_reference_variables(ProcContext* ctx, VariableList* list, BaselineRecord* b) {
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    for (std::int32_t j = 0; j < spec->variableCount; ++j)
        if (spec->variables[j].variable != nullptr) define_like(list, spec->variables[j].variable, &b->referenceNumbers[j]);
    for (std::int32_t i = 0; i < spec->classVarCount; ++i) {
        const VariableDescriptor* v = spec->classVars[i].variable;
        // A CLASS variable that the design does not use is left out. A null classVariableUsed
        // means that there is no such record, and then no variable is dropped for that reason.
        if (v == nullptr || (ctx->design.classVariableUsed != nullptr && ctx->design.classVariableUsed[i] == 0)) continue;
        if (v->type == kVariableNumeric) define_like(list, v, &b->referenceClassNumbers[i]);
        else define_like(list, v, b->referenceClassTexts[i]);
    }
    // The offset has no slot among the model's variables, so its value sits in the cell just after
    // them, at index variableCount. allocate_reference makes the array one longer for this.
    const ClassVarRecord* offset = ctx->levelBlock.offsetVariable;
    if (ctx->model.offsetPresent && offset != nullptr && offset->variable != nullptr)
        define_like(list, offset->variable, &b->referenceNumbers[spec->variableCount]);
}

// With COVARIATES=: its variables, less the response and STRATA variables.
void define_covariate_variables(ProcContext* ctx, VariableList* list) {
    DataSet* covariates = ctx->output.covariatesData;
    const std::int32_t count = dataset_variable_count(covariates);
    // The numbers are gathered first so that one call can copy the definitions in the order of the
    // data set, without the variables that were left out.
    std::vector<std::int32_t> numbers;
    for (std::int32_t k = 1; k <= count; ++k) {
        const VariableDescriptor* d = nullptr;
        if (xvname(covariates, k, &d) != 0 || d == nullptr) continue;
        if (is_strata_or_response(ctx, d->name, d->nameLength)) {
            // The user is told of the omission, since a variable present in COVARIATES= will not
            // come from there in OUT=.
            xpmlog(msg::kCovariateLeftOut, {MsgArg(static_cast<int>(d->nameLength)), MsgArg(d->name, d->nameLength)});
            continue;
        }
        numbers.push_back(k);
    }
    // An empty selection is skipped, because data() of an empty vector may be null and there is
    // nothing to define.
    if (!numbers.empty()) xvputcv(list, covariates, numbers.data(), static_cast<std::int32_t>(numbers.size()), nullptr);
}

// The reference setting's cells and text buffers.
void allocate_reference(ProcContext* ctx, BaselineRecord* b) {
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    // The extra cell at the end is for the offset. Each CLASS variable gets a place in both arrays
    // below, whatever its type, so that the index i of classVars serves for numbers and texts
    // alike. The lower bound of 1 avoids a request for zero elements in a model without CLASS
    // variables.
    b->referenceNumbers = pool_new<double>(ctx->host.procPool, spec->variableCount + 1);
    b->referenceClassNumbers = pool_new<double>(ctx->host.procPool, std::max(spec->classVarCount, 1));
    b->referenceClassTexts = pool_new<char*>(ctx->host.procPool, std::max(spec->classVarCount, 1));
    for (std::int32_t i = 0; i < spec->classVarCount; ++i) {
        const VariableDescriptor* v = spec->classVars[i].variable;
        // Character variables alone need a text buffer, sized by the stored length of the variable
        // and not by its display width, because define_like binds the raw value here.
        if (v != nullptr && v->type != kVariableNumeric) b->referenceClassTexts[i] = pool_new<char>(ctx->host.procPool, v->length + 1);
    }
}

// The option text of the first request of codes first .. last.
const char* first_option(const ProcContext* ctx, std::int32_t first, std::int32_t last) {
    // The names follow the numeric order of the request codes: six from kSurvival to kLoglogs,
    // then four from kMcf on. The indexing at the end relies on this order, so a code added within
    // either range needs its name at the same place.
    static const char* const kNames[] = {"SURVIVAL=", "STDERR=", "LOWER=", "UPPER=", "LOGSURV=", "LOGLOGS=",
                                         "MCF=", "STDMCF=", "LOWERMCF=", "UPPERMCF="};
    // last + 1 stands for nothing found. The search keeps the smallest code in the range, not the
    // one written first: if LOWER= precedes SURVIVAL= in the statement, the result is still
    // SURVIVAL=.
    std::int32_t best = last + 1;
    for (std::int32_t i = 0; i < ctx->output.baselineRequestCount; ++i) {
        const std::int32_t code = ctx->output.baselineRequests[i].code;
        if (code >= first && code <= last) best = std::min(best, code);
    }
    if (best > last) return "";
    // For example, the code kMcf + 2 gives index 6 + 2 = 8, which is LOWERMCF=.
    return best >= bs::kMcf ? kNames[6 + best - bs::kMcf] : kNames[best - bs::kSurvival];
}

// The mean cumulative function stands alone in its statement and needs the
// subjects of COVS(AGGREGATE) with ID; under COVS the product-limit
// estimator gives way to Breslow's.
void check_mean_cumulative_function(ProcContext* ctx, BaselineRecord* b) {
    const bool covs = has_any(ctx->options.covarianceOptions, CovarianceOptions::Sandwich);
    if (b->mcf) {
        const char* option = first_option(ctx, bs::kMcf, bs::kUppermcf);
        auto fail = [&](Message m, const char* text) {
            xpmlog(m, {MsgArg(text)});
            stop_after_purging(ctx, kExitFatalUser);
        };
        if (b->survival) fail(msg::kMcfWithSurvivalOptions, first_option(ctx, bs::kSurvival, bs::kLoglogs));
        if (ctx->options.idVariableCount == 0) fail(msg::kMcfWithoutId, option);
        // A model without parameters is exempt from the demand for COVS(AGGREGATE), but the ID
        // variable is still required by the test before.
        if (ctx->design.parameterCount > 0 && !(covs && has_any(ctx->options.covarianceOptions, CovarianceOptions::Aggregate)))
            fail(msg::kMcfWithoutAggregate, option);
    }
    // The method is changed whenever COVS meets the product-limit estimator, while the notes
    // depend on which family was requested, so one, both or neither may be written. The change has
    // to be made before the curves are computed, because it is stored in the request itself.
    if (covs && ctx->output.baselineMethod == CurveMethod::ProductLimit) {
        if (b->survival) xpmlog(msg::kProductLimitWithCovs);
        if (b->mcf) xpmlog(msg::kProductLimitWithMcf);
        ctx->output.baselineMethod = CurveMethod::Breslow;
    }
}

}  // namespace

void GetCovariatesVars(ProcContext* ctx) {
    DataSet* covariates = ctx->output.covariatesData;
    BaselineRecord* b = ctx->output.baseline;
    if (covariates == nullptr || b == nullptr) return;
    // Binds the model's variables to cells that will hold one covariate set. The numbers go to
    // covariateValues in the order of the model's variables, with the offset last, and the
    // formatted CLASS values go side by side into classValues. Without COVARIATES= or without a
    // baseline record nothing is allocated, and prepare_baseline then falls back on the reference
    // cells.
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    const std::int32_t n = spec->variableCount;
    ctx->output.covariateValues = pool_new<double>(ctx->host.procPool, n + 1);
    // The CLASS values share one buffer of fixed-width fields. Widths of 3, 5 and 2 give 10 bytes,
    // with the fields at offsets 0, 3 and 8. Unused variables are counted too, which keeps the
    // offsets the same for code that walks all CLASS variables.
    b->classValueBytes = 0;
    for (std::int32_t i = 0; i < spec->classVarCount; ++i) b->classValueBytes += spec->classVars[i].levelNameWidth;
    b->classValues = pool_new<char>(ctx->host.procPool, std::max(b->classValueBytes, 1));
    VariableList* list = nullptr;
    if (xvgeti(covariates, n + 2 + spec->classVarCount, &list) != 0 || list == nullptr) stop_after_purging(ctx, kExitSetup);
    ctx->output.covariatesReader = list;
    // ROWID= names the sets in the graphs by the variable's formatted value.
    if (const VariableDescriptor* id = ctx->output.idVariable; id != nullptr && ctx->output.idValue != nullptr)
        bind(ctx, list, id->number, ctx->output.idValue, std::max(id->formatWidth, id->length), kBindFormatted);
    // A model variable has to exist in COVARIATES= and be numeric there. The absence test comes
    // first because the type test reads the descriptor, and end_step does not return.
    auto numeric = [&](const VariableDescriptor* v, double* cell) {
        const VariableDescriptor* d = covariate_variable(covariates, v);
        if (d == nullptr) end_step(ctx, msg::kCovariateNotInData, v);
        if (d->type != kVariableNumeric) end_step(ctx, msg::kCovariateNotNumeric, v, d);
        bind(ctx, list, d->number, cell, 8, kBindRaw);
    };
    // A model variable without a descriptor is not bound, but its cell keeps its place, so the
    // index j means the same variable here and in the model.
    for (std::int32_t j = 0; j < n; ++j)
        if (spec->variables[j].variable != nullptr) numeric(spec->variables[j].variable, &ctx->output.covariateValues[j]);
    const ClassVarRecord* offset = ctx->levelBlock.offsetVariable;
    if (ctx->model.offsetPresent && offset != nullptr && offset->variable != nullptr) numeric(offset->variable, &ctx->output.covariateValues[n]);
    std::int32_t place = 0;
    for (std::int32_t i = 0; i < spec->classVarCount; ++i) {
        const ClassVarRecord& c = spec->classVars[i];
        const DirectAdjustRequest* adjust = ctx->output.directAdjust;
        // The CLASS variable that DIRADJ groups by is not looked for in COVARIATES=, so that data
        // set may lack it. Its field in classValues is still reserved.
        const bool group = adjust != nullptr && adjust->hasGroup != 0 && adjust->groupClassVariable == i;
        const bool used = !group && (ctx->design.classVariableUsed == nullptr || ctx->design.classVariableUsed[i] != 0);
        if (used && c.variable != nullptr) {
            const VariableDescriptor* d = covariate_variable(covariates, c.variable);
            if (d == nullptr) end_step(ctx, msg::kCovariateNotInData, c.variable);
            const std::int32_t number = d->number;
            xffile(covariates, 70, &number, 1);
            // The values are read as formatted text and have to agree with the formatted level
            // names of the model. A different type or format could turn the same value into
            // another text, so both must match the CLASS variable, the format name character for
            // character.
            if (d->type != c.variable->type) end_step(ctx, msg::kCovariateClassType, c.variable);
            if (std::strcmp(d->format, c.variable->format) != 0) end_step(ctx, msg::kCovariateClassFormat, c.variable);
            bind(ctx, list, d->number, b->classValues + place, c.levelNameWidth, kBindFormatted);
        }
        // The place moves on for skipped variables as well, in step with the sum in
        // classValueBytes. Moving this into the block above would shift the later fields away from
        // the widths that prepare_baseline passes on.
        place += c.levelNameWidth;
    }
    // The plot-grouping variable of OVERLAY=BYGROUP (the reader has found
    // it numeric in COVARIATES=); it may be a model variable too.
    if (const VariableDescriptor* group = ctx->output.groupVariable) {
        ctx->output.groupValue = pool_new<double>(ctx->host.procPool, 1);
        bind(ctx, list, group->number, ctx->output.groupValue, 8, kBindRaw);
    }
    // The list is ended after the last bind; a new variable has to be bound before this point.
    if (xvgete(list) != 0) stop_after_purging(ctx, kExitSetup);
}

std::int32_t tvgoutb(ProcContext* ctx) {
    // Returns 0 when there is no OUT= to define or when the list is complete, and 1 when the
    // writer could not be opened. Failures while variables are being defined or when the list is
    // ended leave through xexit instead.
    if (ctx->output.baselineOut == nullptr || ctx->output.baseline == nullptr) return 0;
    BaselineRecord* b = ctx->output.baseline;
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    const bool covariates = ctx->output.covariatesData != nullptr;
    // The 3 makes room for the time variable, _Event_ and the DIRADJ group variable. Without
    // COVARIATES= the last term counts the model's variables, the CLASS variables and one offset;
    // with it, all variables of that data set are counted, including those left out later. Any
    // variable added below has to be counted here.
    std::int32_t capacity = ctx->options.byVariableCount + ctx->requests.strataVariableCount + ctx->output.baselineRequestCount + 3 +
                            (covariates ? dataset_variable_count(ctx->output.covariatesData) : spec->variableCount + spec->classVarCount + 1);
    VariableList* list = nullptr;
    if (xvputi(ctx->output.baselineOut, capacity, 32, &list) != 0 || list == nullptr) return 1;
    ctx->output.baselineWriter = list;
    // BY variables that are found in COVARIATES= are not taken from the input data, because
    // define_covariate_variables brings them along when there is no DIRADJ.
    if (ctx->options.byVariableCount > 0 && (!covariates || ctx->output.byInCovariates == kByListNone))
        xvputcv(list, ctx->options.inputData, ctx->options.byVariables, ctx->options.byVariableCount, nullptr);
    const DirectAdjustRequest* adjust = ctx->output.directAdjust;
    if (adjust == nullptr) {
        if (covariates) define_covariate_variables(ctx, list);
        else define_reference_variables(ctx, list, b);
    }
    for (std::int32_t k = 0; k < ctx->requests.strataVariableCount; ++k) {
        // The key buffer holds the values of the STRATA variables packed one after another, and
        // each variable is bound to its own offset, so writing one key sets all of them.
        const StrataVariable& s = ctx->requests.strataVariables[k];
        if (s.variable != nullptr) define_like(list, s.variable, b->strataKey + s.valueOffset);
    }
    if (adjust != nullptr && adjust->hasGroup != 0) {
        const VariableDescriptor* v = spec->classVars[adjust->groupClassVariable].variable;
        // OUT= reads the group from the first slot alone, so the level of the current curve has to
        // be placed there before a row is written. The second slot is used in OUTDIFF= for the
        // other level of a pair.
        GroupValueSlot& slot = adjust->groupValues[0];
        if (v->type == kVariableNumeric) define_like(list, v, &slot.value.number);
        else define_like(list, v, slot.value.text);
    }
    if (ctx->output.timeList != nullptr && ctx->output.timeList->displayEvent != 0)
        define_number(list, "_Event_", &ctx->output.timeList->eventValue);
    define_like(list, ctx->levelBlock.responseVariables[0].variable, ctx->output.statisticRow + bc::kTime);
    // The statistics follow in the order of the requests, which therefore sets their order in the
    // data set.
    for (std::int32_t i = 0; i < ctx->output.baselineRequestCount; ++i) define_statistic(ctx, list, ctx->output.baselineRequests[i]);
    if (xvpute(list) != 0) xexit(kExitMemory, 0);
    return 0;
}

void tvgoubs(ProcContext* ctx) {
    const BayesRecord* bayes = ctx->requests.bayes;
    BaselineRecord* b = ctx->output.baseline;
    if (bayes == nullptr || bayes->outSample == nullptr || b == nullptr) return;
    // bayesSetup is dereferenced without a test, so it must exist by now; prepare_group_output
    // runs the Bayesian set-up ahead of prepare_baseline.
    BayesSetup& setup = *ctx->bayesSetup;
    b->sampleRow = pool_new<double>(ctx->host.procPool, kSampleCells);
    VariableList* list = nullptr;
    // The 6 covers _Stratum_, _Vector_, the time, Iteration, CumulativeHazard and Survival, which
    // is the most that can be defined besides the BY variables.
    if (xvputi(bayes->outSample, ctx->options.byVariableCount + 6, 32, &list) != 0 || list == nullptr) xexit(kExitMemory, 0);
    if (ctx->options.byVariableCount > 0)
        xvputcv(list, ctx->options.inputData, ctx->options.byVariables, ctx->options.byVariableCount, nullptr);
    if (ctx->requests.strataVariableCount > 0) define_number(list, "_Stratum_", &b->sampleRow[kSampleStratum]);
    if (ctx->output.covariatesData != nullptr) define_number(list, "_Vector_", &b->sampleRow[kSampleSetNumber]);
    // The time is bound to the statistic row and not to sampleRow, so a row of draws needs its
    // time set in ctx->output.statisticRow.
    define_like(list, ctx->levelBlock.responseVariables[0].variable, ctx->output.statisticRow + bc::kTime);
    define_number(list, "Iteration", &b->sampleRow[kSampleIteration]);
    // Neither family asked for: both, or the data set would hold no draw.
    const bool both = !b->survival && !b->cumHaz;
    if (b->cumHaz || both) define_number(list, "CumulativeHazard", &b->sampleRow[kSampleCumHaz]);
    if (b->survival || both) define_number(list, "Survival", &b->sampleRow[kSampleSurvival]);
    if (xvpute(list) != 0) xexit(kExitMemory, 0);
    setup.outSampleWriter = list;
}

void tvgoutd(ProcContext* ctx) {
    DirectAdjustRequest* adjust = ctx->output.directAdjust;
    if (adjust == nullptr || adjust->outDiff == nullptr) return;
    adjust->diffRow = pool_new<double>(ctx->host.procPool, kDiffCells);
    const std::int32_t strata = ctx->requests.strataVariableCount;
    VariableList* list = nullptr;
    // At most strata + 5 variables follow the BY variables: the STRATA variables, the two levels
    // of the group, the time, SurvDiff and StdErr. If the writer cannot be opened, outDiffWriter
    // is not set here.
    if (xvputi(adjust->outDiff, ctx->options.byVariableCount + 5 + strata + 2, 32, &list) != 0 || list == nullptr) return;
    if (ctx->options.byVariableCount > 0)
        xvputcv(list, ctx->options.inputData, ctx->options.byVariables, ctx->options.byVariableCount, nullptr);
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    BaselineRecord* b = ctx->output.baseline;
    // The pair that is compared can be described in three ways. With one STRATA variable and no
    // group, its two values are shown; with no group and any other number of STRATA variables, two
    // stratum numbers are; with a group, the STRATA variables tell where the comparison is made
    // and the two group levels tell what is compared.
    if (adjust->hasGroup == 0 && strata == 1) {
        const StrataVariable& s = ctx->requests.strataVariables[0];
        // One buffer holds both values: for a valueLength of 8, the first stratum's value takes
        // bytes 0 to 7 and the second's bytes 8 to 15.
        auto* pair = pool_new<char>(ctx->host.procPool, 2 * s.valueLength);
        adjust->stratumPairValues = pair;
        define_like(list, s.variable, pair);
        define_twin(ctx, list, s.variable, pair + s.valueLength);
    } else if (adjust->hasGroup == 0) {
        define_number(list, "Stratum1", &adjust->diffRow[kDiffStratum1]);
        define_number(list, "Stratum2", &adjust->diffRow[kDiffStratum2]);
    } else {
        for (std::int32_t k = 0; k < strata; ++k) {
            const StrataVariable& s = ctx->requests.strataVariables[k];
            if (s.variable != nullptr) define_like(list, s.variable, b->strataKey + s.valueOffset);
        }
        const VariableDescriptor* v = spec->classVars[adjust->groupClassVariable].variable;
        for (int cell = 0; cell < 2; ++cell) {
            GroupValueSlot& slot = adjust->groupValues[cell];
            void* target = v->type == kVariableNumeric ? static_cast<void*>(&slot.value.number) : static_cast<void*>(slot.value.text);
            // The first level keeps the variable's name and the second gets the twin name, since
            // two variables of one data set cannot share a name.
            if (cell == 0) define_like(list, v, target);
            else define_twin(ctx, list, v, target);
        }
    }
    define_like(list, ctx->levelBlock.responseVariables[0].variable, &adjust->diffRow[kDiffTime]);
    define_number(list, "SurvDiff", &adjust->diffRow[kDiffSurvival]);
    define_number(list, "StdErr", &adjust->diffRow[kDiffStdErr]);
    if (xvpute(list) != 0) xexit(kExitMemory, 0);
    // The writer is stored after the list has been completed, so a non-null outDiffWriter set here
    // stands for a finished definition.
    adjust->outDiffWriter = list;
}

namespace {

// The ReferenceSet table's data object (graphs without COVARIATES= and
// DIRADJ): the STRATA variables' codes, then the model's CLASS variables
// and its continuous variables, bound to the reference setting's cells;
// the stage adds a row per stratum.
void SetReferenceTable(ProcContext* ctx, const BaselineRecord* b) {
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    OutputObject* o = create_data_object(ctx->report.outputManager, &ctx->report.referenceSetTable, literal_text("ReferenceSet"),
                                         literal_text("Reference Set of Covariates for Plotting"));
    add_strata_columns(o, ctx, ctx->report.strataText);
    for (std::int32_t i = 0; i < spec->classVarCount; ++i) {
        const VariableDescriptor* v = spec->classVars[i].variable;
        // The same test as in define_reference_variables, so the table and OUT= show the same
        // CLASS variables. Change both together.
        if (v == nullptr || (ctx->design.classVariableUsed != nullptr && ctx->design.classVariableUsed[i] == 0)) continue;
        ColumnSpec c;
        c.descriptor = v;
        // The columns hold addresses of the reference cells, so the cells may be filled after the
        // table is defined, but they must be in place before a row is added.
        c.storage = v->type == kVariableNumeric ? static_cast<const void*>(&b->referenceClassNumbers[i]) : b->referenceClassTexts[i];
        add_column(o, c);
    }
    for (std::int32_t j = 0; j < spec->variableCount; ++j) {
        ColumnSpec c;
        c.descriptor = spec->variables[j].variable;
        c.storage = &b->referenceNumbers[j];
        add_column(o, c);
    }
    end_columns(o);
}

// With time-dependent covariates a covariate set has no one curve (its
// covariates change over time): BASELINE OUT= and the graphs are dropped,
// each with a warning, and the rest of the step runs. True when dropped.
bool drop_time_dependent_curves(ProcContext* ctx) {
    if (!ctx->program.timeDependent) return false;
    if (ctx->output.baselineOut != nullptr) {
        xpmlog(msg::kBaselineTimeDependent);
        raise_return_code(ctx, kExitWarning);  // the request is dropped
    }
    const PlotRequests plots = ctx->options.plotRequests;
    if (asks_for_plots(plots)) {
        const std::pair<PlotRequests, const char*> curves[] = {
            {PlotRequests::Survival, "SURVIVAL"}, {PlotRequests::CumHaz, "CUMHAZ"}, {PlotRequests::Mcf, "MCF"}, {PlotRequests::Cif, "CIF"}};
        // The warning names one curve, the first in the order of the array and not in the order of
        // the request: CUMHAZ together with CIF is reported as CUMHAZ.
        const auto named = std::find_if(std::begin(curves), std::end(curves), [&](const auto& c) { return has_any(plots, c.first); });
        xpmlog(msg::kPlotsTimeDependent, {MsgArg(named != std::end(curves) ? named->second : "SURVIVAL")});
        raise_return_code(ctx, kExitWarning);  // the request is dropped
        // All plot requests are cleared, not just the four curves listed, so options such as the
        // overlay go with them.
        ctx->options.plotRequests = PlotRequests::Empty;
    }
    ctx->output.baselineOut = nullptr;
    ctx->output.directAdjust = nullptr;
    return true;
}

// OVERLAY=BYGROUP groups covariate sets by a variable of COVARIATES=:
// without that data set (and outside DIRADJ, whose levels it groups) there
// is nothing to group, and the step ends.
void check_group_overlay(ProcContext* ctx) {
    if (ctx->output.covariatesData != nullptr || ctx->output.directAdjust != nullptr) return;
    if (!has_any(ctx->options.plotRequests, PlotRequests::OverlayByGroup)) return;
    xpmlog(msg::kGroupOverlayWithoutCovariates, {MsgArg("BYGROUP")});
    raise_return_code(ctx, kExitFatalUser);
    xexit(ctx->returnCode, 0);
}

}  // namespace

void prepare_baseline(ProcContext* ctx, const ModelShape& model) {
    // The overlay check comes before the dropping of curves, because that step clears the plot
    // requests and the check would then find nothing to refuse.
    check_group_overlay(ctx);
    if (drop_time_dependent_curves(ctx)) return;
    const PlotRequests plots = ctx->options.plotRequests;
    const bool graphs = has_any(plots, PlotRequests::Survival | PlotRequests::CumHaz | PlotRequests::Mcf | PlotRequests::Cif);
    const bool outSample = ctx->requests.bayes != nullptr && ctx->requests.bayes->outSample != nullptr;
    // With neither OUT=, curves nor OUTSAMPLE-type draws wanted, ctx->output.baseline is not set
    // here and no cells are allocated.
    if (ctx->output.baselineOut == nullptr && !graphs && !outSample) return;
    auto* b = pool_new<BaselineRecord>(ctx->host.procPool);
    ctx->output.baseline = b;
    // The row, the strata key and the reference cells have to exist before the definitions below,
    // which register their addresses.
    ctx->output.statisticRow = pool_new<double>(ctx->host.procPool, bc::kCount);
    b->strataKey = pool_new<char>(ctx->host.procPool, std::max(strata_key_bytes(ctx), 1));
    allocate_reference(ctx, b);
    for (std::int32_t i = 0; i < ctx->output.baselineRequestCount; ++i) {
        const std::int32_t code = ctx->output.baselineRequests[i].code;
        // Families are recognised by ranges of codes, so the codes from kSurvival to kLoglogs, and
        // likewise in the other families, have to stay together. The HPD limits lie apart and are
        // tested one by one.
        b->survival = b->survival || (code >= bs::kSurvival && code <= bs::kLoglogs) || code == bs::kLowerhpd || code == bs::kUpperhpd;
        b->cumHaz = b->cumHaz || (code >= bs::kCumhaz && code <= bs::kUppercumhaz) || code == bs::kLowerhpdcumhaz ||
                    code == bs::kUpperhpdcumhaz;
        b->mcf = b->mcf || (code >= bs::kMcf && code <= bs::kUppermcf);
        // The CIF itself does not set this flag; its standard error or a limit does.
        b->cifVariance = b->cifVariance || (code >= bs::kStdcif && code <= bs::kUppercif);
    }
    // The checks run before the plot requests are merged into the flags, so they judge the
    // statement's own options, which are also the ones that first_option can name in a message.
    check_mean_cumulative_function(ctx, b);
    b->survival = b->survival || (graphs && has_any(plots, PlotRequests::Survival));
    b->cumHaz = b->cumHaz || (graphs && has_any(plots, PlotRequests::CumHaz));
    b->mcf = b->mcf || (graphs && has_any(plots, PlotRequests::Mcf));
    tvgoutb(ctx);
    tvgoutd(ctx);
    tvgoubs(ctx);
    // Has to come before the plot shape is built, since it allocates covariateValues, classValues
    // and groupValue, whose addresses are passed on below.
    GetCovariatesVars(ctx);
    if (!graphs) {
        // The posterior curves show their reference setting whenever OUT=
        // holds them, graphs or not.
        if (ctx->requests.bayes != nullptr && ctx->output.baselineOut != nullptr && ctx->output.covariatesData == nullptr &&
            ctx->output.directAdjust == nullptr)
            SetReferenceTable(ctx, b);
        return;
    }
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    BaselinePlotShape shape;
    shape.covariatesGiven = ctx->output.covariatesData != nullptr;
    shape.idVariable = ctx->output.idVariable;
    if (shape.idVariable != nullptr) {
        // The same width as in the bind of the ROWID= variable in GetCovariatesVars; the two have
        // to agree for the text to be read back whole.
        shape.idDisplayWidth = std::max(shape.idVariable->formatWidth, shape.idVariable->length);
        shape.idValue = ctx->output.idValue;
    }
    for (std::int32_t j = 0; j < spec->variableCount; ++j) {
        shape.continuousVariables.push_back(spec->variables[j].variable);
        // covariateValues is tested to choose the source: the cells filled from COVARIATES= if
        // they were allocated, the reference setting otherwise.
        shape.continuousValues.push_back(ctx->output.covariateValues != nullptr ? &ctx->output.covariateValues[j] : &b->referenceNumbers[j]);
    }
    shape.offsetPresent = ctx->model.offsetPresent;
    for (std::int32_t i = 0; i < spec->classVarCount; ++i) {
        // The width is recorded before unused variables are skipped, because their fields still
        // take up room in classValues. With widths 3, 5 and 2 and the first variable unused, the
        // first used value starts at offset 3.
        shape.classDisplayWidths.push_back(spec->classVars[i].levelNameWidth);
        if (ctx->design.classVariableUsed != nullptr && ctx->design.classVariableUsed[i] == 0) continue;
        if (shape.firstUsedClassIndex < 0) shape.firstUsedClassIndex = i;
        shape.usedClassVariables.push_back(spec->classVars[i].variable);
    }
    shape.classValues = b->classValues;
    shape.currentGroupValue = ctx->output.groupValue;
    if (DirectAdjustRequest* adjust = ctx->output.directAdjust) {
        shape.directAdjust = true;
        if (adjust->hasGroup != 0) {
            shape.groupVariable = spec->classVars[adjust->groupClassVariable].variable;
            shape.groupBufferCell = &adjust->groupFormatted;
        }
    }
    tvgpr12(ctx, model, shape);
    if (ctx->output.covariatesData == nullptr && ctx->output.directAdjust == nullptr) SetReferenceTable(ctx, b);
}

}  // namespace tavro
