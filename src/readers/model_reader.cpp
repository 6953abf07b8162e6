// The MODEL statement: the response variables, the CLASS options applied to
// the levelized model, the option fields and the work arrays that the model's
// size decides.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "common/model_spec.h"
#include "data/model_copy.h"
#include "design/design_setup.h"
#include "effects/effect_parser.h"
#include "effects/level_names.h"
#include "effects/model_effects.h"
#include "host/proc_instance.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "host/status.h"
#include "common/current_step.h"
#include "util/node_access.h"
#include "readers/reader_support.h"
#include "design/data_access.h"
#include "readers/statement_readers.h"
#include "readers/variable_checks.h"
#include "generated/grammar_slots.h"
#include "host/services.h"
#include "util/host_helpers.h"
#include "util/strings.h"

namespace tavro {

namespace ms = slot::model;
namespace ps = slot::proc;

namespace {

// Whether the programming statements assign a variable of this name.
bool program_assigns(ProcContext* ctx, const char* name, std::int32_t length) {
    if (ctx->program.programStatements == StatementRuns::None) return false;
    const ProgramSymbol* s = cmpsyms(&ctx->host.compilerWorkspace, name, length);
    return s != nullptr && (s->flags & kSymbolAssigned) != 0;
}

// The descriptor of the first variable of a slot. A response variable must
// be a numeric variable of the input data set (role: what it is in the
// response, for the message).
const VariableDescriptor* response_variable(ProcContext* ctx, const StatementNode* node, int slot, const char* role) {
    const std::int32_t* numbers = slot_variables(node, slot);
    char* const* names = slot_names(node, slot);
    const std::int32_t number = numbers != nullptr && slot_count(node, slot) > 0 ? numbers[0] : 0;
    const VariableDescriptor* d = nullptr;
    if (number < 1 || xvname(ctx->options.inputData, number, &d) != 0 || d == nullptr) {
        const char* name = names != nullptr ? names[0] : "";
        const auto length = static_cast<std::int32_t>(std::strlen(name));
        if (program_assigns(ctx, name, length)) {
            xpmlog(msg::kResponseVariableFromProgram, {MsgArg(length), MsgArg(name), MsgArg(role)});
        } else {
            xpmlog(msg::kResponseVariableNotFound, {MsgArg(length), MsgArg(name)});
            note_nearest_name(ctx, name, length, false);
        }
        refuse_step(ctx, kExitSetup);
    }
    require_numeric(ctx, d, "MODEL", role);
    return d;
}

// Every model variable is a variable of the input data set or one that the
// programming statements assign; any other name (a misspelling, or RUN
// when the semicolon before it is missing) ends the step.
void require_model_variables(ProcContext* ctx, const ModelSpec* spec) {
    for (std::int32_t i = 0; i < spec->variableCount; ++i) {
        const VariableDescriptor* d = spec->variables[i].variable;
        if (d == nullptr || d->number >= 1) continue;
        if (program_assigns(ctx, d->name, d->nameLength)) continue;
        const Message message = ctx->program.programStatements != StatementRuns::None ? msg::kModelVariableNotMade : msg::kResponseVariableNotFound;
        xpmlog(message, {MsgArg(static_cast<std::int32_t>(d->nameLength)), MsgArg(d->name, d->nameLength)});
        note_nearest_name(ctx, d->name, d->nameLength, true);
        note_r_factor_call(d->name, d->nameLength);
        refuse_step(ctx, kExitSetup);
    }
}

// Effects whose names NAMELEN= cuts to one text print (and go to the data
// sets and --json) under that one name: a warning for each such effect,
// naming it whole with the first effect of that name, and the limit.
void warn_cut_effect_names(const ModelSpec* spec) {
    std::unordered_map<std::string, std::string> whole;  // an effect's name as shown -> the first one's whole name
    for (std::int32_t i = 0; i < spec->effectCount; ++i) {
        const ModelEffect& e = spec->effects[i];
        if (e.name == nullptr) continue;
        std::string name = effect_full_name(spec, &e);
        if (name.empty()) continue;
        const auto [at, added] = whole.try_emplace(e.name, name);
        if (added || at->second == name) continue;
        xpmlog(msg::kEffectNamesCut, {MsgArg(at->second.c_str()), MsgArg(name.c_str()), MsgArg(e.name),
                                      MsgArg(spec->effectNameLength)});
    }
}

// Whether a variable is one of the model's variables.
bool is_model_variable(const ModelSpec* spec, const VariableDescriptor* d) {
    for (std::int32_t i = 0; i < spec->variableCount; ++i) {
        const VariableDescriptor* v = spec->variables[i].variable;
        if (v != nullptr && v->number == d->number) return true;
    }
    return false;
}

// The (CLASS index, value) pairs of a per-variable CLASS option: indices in
// one slot, values in another.
template <class Apply>
void for_each_variable_option(const StatementNode* proc, int indexSlot, int valueSlot, const ModelSpec* spec,
                              Apply apply) {
    const std::int64_t n = std::min(slot_count(proc, indexSlot), slot_count(proc, valueSlot));
    const double* indices = slot_numbers(proc, indexSlot);
    const double* values = slot_numbers(proc, valueSlot);
    if (indices == nullptr || values == nullptr) return;
    for (std::int64_t i = 0; i < n; ++i) {
        const auto index = static_cast<std::int32_t>(indices[i]) - 1;
        if (index >= 0 && index < spec->classVarCount) apply(spec->classVars[index], values[i]);
    }
}

// The global values of a CLASS option, in order.
template <class Apply>
void for_each_global_value(const StatementNode* proc, int k, Apply apply) {
    const double* values = slot_numbers(proc, k);
    for (std::int64_t i = 0; values != nullptr && i < slot_count(proc, k); ++i) apply(values[i]);
}

// ORDER= as the grammar stores it: 0 FORMATTED, -1 DATA, -2 FREQ,
// -3 INTERNAL.
LevelOrder order_of(double code) {
    if (code == -1) return LevelOrder::Data;
    if (code == -2) return LevelOrder::Freq;
    if (code == -3) return LevelOrder::Internal;
    return LevelOrder::Formatted;
}

// PARAM= of one variable, stored as the negated code; GLM applies only
// globally.
bool per_variable_coding(double code) {
    return code != -code_value(ClassCoding::Glm) && code <= 0 && code >= -code_value(ClassCoding::OrthBathtub);
}

// The widest effect name, counting the two characters that the multiple
// hierarchies add to the names of effects they treat as containing others.
std::int32_t effect_name_width(const ProcContext* ctx, const ModelSpec* spec) {
    std::int32_t width = 0;
    for (std::int32_t i = 0; i < spec->effectCount; ++i) {
        const ModelEffect& e = spec->effects[i];
        auto length = static_cast<std::int32_t>(e.name != nullptr ? std::strlen(e.name) : 0);
        const std::int32_t classes = e.classCompCount;
        const std::int32_t variables = classes + e.contCompCount;
        if ((ctx->model.hierarchy == Hierarchy::MultipleClass && (classes >= 2 || (classes == 1 && e.contCompCount >= 1))) ||
            (ctx->model.hierarchy == Hierarchy::Multiple && variables >= 2)) {
            length += 2;
        }
        width = std::max(width, length);
    }
    return width;
}

// The response variables: the failure time, the start or entry time, the
// censoring variable and its values, and the offset, in that order in one
// array of variable records; EVENTCODE= between the censoring values and
// the offset.
void read_response(ProcContext* ctx, const StatementNode* model, ModelSpec* spec) {
    const bool start = slot_count(model, ms::kResponseStart) > 0;
    const bool entry = slot_count(model, ms::kEntrytime) > 0;
    const bool censor = slot_count(model, ms::kCensorVariable) > 0;
    const bool offset = slot_count(model, ms::kOffset) > 0;
    ctx->model.responseForm = start ? ResponseForm::CountingProcess : (entry ? ResponseForm::EntryTime : ResponseForm::Time);
    const bool twoTimes = ctx->model.responseForm != ResponseForm::Time;
    const int records = 1 + twoTimes + censor + offset;
    auto* response = pool_new<ClassVarRecord>(ctx->host.procPool, records);
    ctx->levelBlock.responseVariables = response;
    ctx->levelBlock.timeVariableCount = twoTimes ? 2 : 1;
    int next = 0;
    response[next++].variable = response_variable(ctx, model, ms::kResponseTime, "the failure time");
    if (ctx->model.responseForm == ResponseForm::CountingProcess) {
        response[next++].variable = response_variable(ctx, model, ms::kResponseStart, "the start time");
        if (entry) xpmlog(msg::kEntryTimeWithStart);
    } else if (ctx->model.responseForm == ResponseForm::EntryTime) {
        response[next++].variable = response_variable(ctx, model, ms::kEntrytime, "the entry time");
    }

    if (censor) {
        ctx->model.censorGiven = true;
        ClassVarRecord& r = response[next++];
        r.variable = response_variable(ctx, model, ms::kCensorVariable, "the censoring variable");
        ctx->levelBlock.censorVariable = &r;
        if (is_model_variable(spec, r.variable)) {
            xpmlog(msg::kCensorInModel, {MsgArg(r.variable->nameLength), MsgArg(r.variable->name, r.variable->nameLength)});
            raise_return_code(ctx, kExitWarning);
        }
        ctx->model.censoringValueCount = static_cast<std::int32_t>(slot_count(model, ms::kCensorValues));
        ctx->model.censoringValues = const_cast<double*>(slot_numbers(model, ms::kCensorValues));
    }

    // EVENTCODE=: the event of interest cannot also be a censoring value.
    if (slot_present(model, ms::kEventcode)) {
        const double code = slot_number(model, ms::kEventcode, 0);
        for (std::int32_t i = 0; i < ctx->model.censoringValueCount; ++i) {
            if (ctx->model.censoringValues[i] == code) {
                refuse_step(ctx, kExitFatalUser, msg::kEventCodeCensored);
            }
        }
        ctx->model.eventCode = code;
        ctx->model.causeSpecific = slot_number(model, ms::kEventcodeMethod, 0) == 1;
        ctx->model.censorCurveMethod =
            slot_number(model, ms::kEventcodeFg, 0) == 1 ? CensorCurve::Breslow : CensorCurve::ProductLimit;
    }

    if (offset) {
        ClassVarRecord& r = response[next++];
        r.variable = response_variable(ctx, model, ms::kOffset, "the offset");
        ctx->levelBlock.offsetVariable = &r;
        if (is_model_variable(spec, r.variable)) {
            refuse_step(ctx, kExitFatalUser, msg::kOffsetInModel,
                        {MsgArg(r.variable->nameLength), MsgArg(r.variable->name, r.variable->nameLength)});
        }
        ctx->model.offsetPresent = true;
    }
}

// The work arrays that the model's size decides, the selection start and
// the effect names.
void allocate_model_work(ProcContext* ctx, const ModelSpec* spec, std::int32_t effectCount, std::int32_t p) {
    HostPool* pool = ctx->host.procPool;
    ctx->model.effectStatus = pool_new<char>(pool, std::max(effectCount, 1));
    if (ctx->model.type1) {
        auto* type1 = pool_new<Type1Record>(pool);
        if (p > 0) type1->parameterMarks = pool_new<std::uint8_t>(pool, p);
        ctx->report.type1Record = type1;
    }
    auto* effectNames = effectCount > 0 ? pool_new<ParameterName>(pool, effectCount) : nullptr;
    ctx->design.effectNames = effectNames;

    // The selection methods start from the forced and starting effects,
    // within the hierarchy of the effects.
    set_up_selection(ctx, effectCount);
    if (ctx->model.itPrint && !ctx->options.noPrint) ctx->report.iterationHistory = pool_new<IterationHistory>(pool);

    // Effect names.
    for (std::int32_t i = 0; i < effectCount; ++i) {
        const char* name = spec->effects[i].name;
        effectNames[i].text = name;
        effectNames[i].length = name != nullptr ? static_cast<std::int64_t>(std::strlen(name)) : 0;
    }
    ctx->design.effectNameWidth = effect_name_width(ctx, spec);
}

// Labels that the programming statements give their variables reach the
// model variables that the program makes (those without a data-set
// variable number), so that parameter labels show them.
void copy_program_labels(ProcContext* ctx, ModelSpec* spec) {
    const ProgramSymbol* symbols = cmplstv(&ctx->host.compilerWorkspace);
    for (std::int32_t i = 0; i < spec->variableCount; ++i) {
        // The program's variables have descriptors of their own, made by the
        // name lookup; the label is theirs to carry.
        auto* d = const_cast<VariableDescriptor*>(spec->variables[i].variable);
        if (d == nullptr || d->number >= 1) continue;
        for (const ProgramSymbol* s = symbols; s != nullptr; s = s->next) {
            if (s->attributes == nullptr || s->nameLength != d->nameLength) continue;
            if (wzbcup(s->name, d->name, d->nameLength) != 0) continue;
            d->label = s->attributes->label;
            d->labelLength = s->attributes->labelLength;
            break;
        }
    }
}

// The design code reads the data through the step's BY-group readers.
void register_by_readers(ProcContext* ctx) {
    void* const loader = current_task()->loaderHandle;
    if (vir2g_typed(static_cast<DesignInitFn>(&ByGetInit), &ctx->levelBlock.byInitCallback, loader, v_global_pidb_anchor) != 0 ||
        vir2g_typed(static_cast<DesignNextFn>(&ByGetNext), &ctx->levelBlock.byNextCallback, loader, v_global_pidb_anchor) != 0) {
        refuse_step(ctx, kExitSetup, msg::kCallbackNotRegistered);
    }
}

}  // namespace

namespace {

// The design set-up of the whole input; a set-up that fails ends the step.
void set_up_design(ProcContext* ctx, ModelSpec* spec) {
    const std::int32_t status = levelize_data_variables(ctx, spec);
    if (status == kDesignReady) {
        // With BY groups each group's levels are warned of as it is read.
        if (ctx->options.byVariableCount == 0) warn_pooled_levels(spec);
        note_default_references(spec);
        return;
    }
    if (status == kDesignNoData) xpmlog(msg::kDesignNoData);
    refuse_step(ctx, kExitNotUsable);
}

// The level names of the constructed effects, the level table of every
// design column and the parameter names and labels, named as a model
// without intercept; under full rank each effect's level table becomes its
// full-rank table.
void name_parameters(ProcContext* ctx, ModelSpec* spec) {
    LevelBlock* lb = &ctx->levelBlock;
    spec->flags = static_cast<std::uint8_t>(spec->flags | kSpecNoIntercept);
    zlevEftVarLevNames(lb, 0, nullptr);
    zlevLevelsAll(lb, 0, nullptr);
    if ((spec->flags & kSpecFullRank) != 0) {
        for (std::int32_t e = 0; e < spec->effectCount; ++e) spec->effects[e].levelTable = spec->effects[e].fullRankLevels;
    }
    zlevParmName(lb, 0, nullptr);
    spec->flags = static_cast<std::uint8_t>(spec->flags & ~kSpecNoIntercept);
}

// The p parameter names, then the p labels, in one block; their widths.
void copy_parameter_names(ProcContext* ctx, const ModelSpec* spec) {
    const std::int32_t p = spec->columnCount;
    ctx->design.parameterCount = p;
    ctx->design.parameterNameWidth = ctx->design.parameterLabelWidth = 0;
    if (p > 0) {
        ctx->design.parameterNames = pool_new<ParameterName>(ctx->host.procPool, 2 * static_cast<std::int64_t>(p));
        ctx->design.parameterLabels = ctx->design.parameterNames + p;
        for (std::int32_t i = 0; i < p; ++i) {
            const char* name = spec->columnNames != nullptr ? spec->columnNames[i] : nullptr;
            const char* label = spec->columnLabels != nullptr ? spec->columnLabels[i] : nullptr;
            ctx->design.parameterNames[i].text = name;
            ctx->design.parameterNames[i].length = name != nullptr ? static_cast<std::int64_t>(std::strlen(name)) : 0;
            ctx->design.parameterLabels[i].text = label;
            ctx->design.parameterLabels[i].length = label != nullptr ? static_cast<std::int64_t>(std::strlen(label)) : 0;
            ctx->design.parameterNameWidth = std::max(ctx->design.parameterNameWidth, static_cast<std::int32_t>(ctx->design.parameterNames[i].length));
            ctx->design.parameterLabelWidth = std::max(ctx->design.parameterLabelWidth, static_cast<std::int32_t>(ctx->design.parameterLabels[i].length));
        }
    }
    ctx->design.groupParameterNames = ctx->design.parameterNames;
    ctx->design.groupParameterLabels = ctx->design.parameterLabels;
}

}  // namespace

void apply_global_coding(ModelSpec* spec, const StatementNode* proc) {
    spec->coding = ClassCoding::Reference;
    for_each_global_value(proc, ps::kClassParam, [&](double v) {
        if (v == -code_value(ClassCoding::Glm)) {
            spec->coding = ClassCoding::Effect;
            spec->flags = static_cast<std::uint8_t>(spec->flags & ~kSpecFullRank);
        } else if (per_variable_coding(v)) {
            spec->coding = code_of<ClassCoding>(-v);
        }
    });
}

void apply_class_options(ModelSpec* spec, const StatementNode* proc) {
    ClassVarRecord* vars = spec->classVars;
    const std::int32_t count = spec->classVarCount;
    auto each = [&](auto apply) {
        for (std::int32_t i = 0; i < count; ++i) apply(vars[i]);
    };

    // PARAM=: the last global value wins; GLM clears the full-rank flag. A
    // variable not yet coded (read as EFFECT) takes the global coding.
    apply_global_coding(spec, proc);
    each([&](ClassVarRecord& v) {
        if (v.coding == ClassCoding::Effect) v.coding = spec->coding;
    });
    for_each_variable_option(proc, ps::kClassParamIndices, ps::kClassParamValues, spec,
                             [](ClassVarRecord& v, double code) {
                                 if (per_variable_coding(code)) v.coding = code_of<ClassCoding>(-code);
                             });

    // ORDER=.
    spec->orderCode = LevelOrder::Formatted;
    for_each_global_value(proc, ps::kClassOrder, [&](double v) { spec->orderCode = order_of(v); });
    each([&](ClassVarRecord& v) { v.orderCode = spec->orderCode; });
    for_each_variable_option(proc, ps::kClassOrderIndices, ps::kClassOrderValues, spec,
                             [](ClassVarRecord& v, double code) { v.orderCode = order_of(code); });

    // REF=: quoted levels are taken in order from the statement's texts.
    if (spec->reference == ReferenceLevel::Unset) spec->reference = ReferenceLevel::Last;
    bool referenceGiven = false;
    for_each_global_value(proc, ps::kClassRef, [&](double v) {
        spec->reference = code_of<ReferenceLevel>(v);
        referenceGiven = true;
    });
    each([&](ClassVarRecord& v) {
        v.reference = spec->reference;
        v.referenceGiven = referenceGiven ? 1 : 0;
    });
    char* const* texts = nullptr;
    std::int64_t textCount = 0;
    if (const OptionSlot* s = statement_slot(proc, ps::kClassRefLevels); s != nullptr && s->listKind == kListTexts) {
        texts = static_cast<char* const*>(s->list);
        textCount = s->value.count;
    }
    std::int64_t nextText = 0;
    for_each_variable_option(proc, ps::kClassRefIndices, ps::kClassRefValues, spec, [&](ClassVarRecord& v, double code) {
        v.reference = code_of<ReferenceLevel>(code);
        v.referenceGiven = 1;
        if (v.reference != ReferenceLevel::Quoted || nextText >= textCount) return;
        char* text = texts[nextText++];
        std::int32_t length = 0, start = 0;
        wzstjls(text, wzstlen(text), 'L', &length, &start);
        v.referenceText = text;
    });
    each([](ClassVarRecord& v) {
        if (v.coding == ClassCoding::Ordinal) v.reference = ReferenceLevel::First;
    });

    // DESCENDING.
    if (slot_number(proc, ps::kClassDescending, 0) != 0) spec->descending = 1;
    each([&](ClassVarRecord& v) { v.descending = spec->descending; });
    for_each_variable_option(proc, ps::kClassDescendingIndices, ps::kClassDescendingValues, spec,
                             [](ClassVarRecord& v, double) { v.descending = 1; });

    // CPREFIX= and LPREFIX=.
    spec->cprefix = static_cast<std::int32_t>(slot_number(proc, ps::kClassCprefix, -1));
    spec->lprefix = static_cast<std::int32_t>(slot_number(proc, ps::kClassLprefix, -1));
    each([&](ClassVarRecord& v) {
        v.cprefix = spec->cprefix;
        v.lprefix = spec->lprefix;
    });
    for_each_variable_option(proc, ps::kClassCprefixIndices, ps::kClassCprefixValues, spec,
                             [](ClassVarRecord& v, double n) { v.cprefix = static_cast<std::int32_t>(n); });
    for_each_variable_option(proc, ps::kClassLprefixIndices, ps::kClassLprefixValues, spec,
                             [](ClassVarRecord& v, double n) { v.lprefix = static_cast<std::int32_t>(n); });

    // MISSING, which the polynomial codings cannot use.
    if (slot_number(proc, ps::kClassMissing, 0) != 0) spec->missingLevels = 1;
    each([&](ClassVarRecord& v) { v.missingLevels = spec->missingLevels; });
    for_each_variable_option(proc, ps::kClassMissingIndices, ps::kClassMissingValues, spec,
                             [](ClassVarRecord& v, double n) {
                                 if (n != 0) v.missingLevels = 1;
                             });
    bool dropped = false;
    each([&](ClassVarRecord& v) {
        if (v.missingLevels != 0 && (v.coding == ClassCoding::Polynomial || v.coding == ClassCoding::OrthPolynomial)) {
            v.missingLevels = 0;
            dropped = true;
        }
    });
    if (dropped) xpmlog(msg::kMissingWithPolynomial);
}

namespace {

// INITIAL=: one start value for each of the step's p parameters, in the
// order of their names; every BY group takes those of its own parameters
// (the data pass). INEST= takes precedence. A count other than p ends the
// step (the parser takes only numbers).
void read_initial_option(ProcContext* ctx, const StatementNode* model, std::int32_t p) {
    const std::int64_t count = slot_count(model, ms::kInitial);
    if (count == 0) return;
    if (ctx->options.inest != nullptr) {
        xpmlog(msg::kInitialWithInest);
        return;
    }
    if (count != p) {
        refuse_step(ctx, kExitFatalUser, msg::kInitialCount, {MsgArg(static_cast<std::int32_t>(count)), MsgArg(p)});
    }
    const double* values = slot_numbers(model, ms::kInitial);
    ctx->model.modelInitial = pool_new<double>(ctx->host.procPool, p);
    std::copy_n(values, p, ctx->model.modelInitial);
    ctx->data.inestValues = pool_new<double>(ctx->host.procPool, p);
}

}  // namespace

void tvggmod(ProcContext* ctx, const StatementNode* model) {
    ModelSpec* spec = ctx->levelBlock.masterModelSpec;

    // GLM coding.
    ctx->design.lessThanFullRank = (spec->flags & kSpecFullRank) == 0;

    // The model's effects from the MODEL statement's effect list.
    const std::int32_t fullRank = (spec->flags & kSpecFullRank) != 0 ? 1 : 0;
    if (zlevmod(spec, ctx->options.inputData, kParseListAnalysis, kParseListClass, model, ms::kEffects, 1, fullRank) != 0) {
        refuse_step(ctx, kExitFatalUser);
    }
    require_model_variables(ctx, spec);
    if (ctx->program.programStatements != StatementRuns::None) copy_program_labels(ctx, spec);
    spec->flags = static_cast<std::uint8_t>(spec->flags & ~kSpecNoIntercept);
    const std::int32_t effectCount = spec->effectCount;
    if (effectCount == 0) xpmlog(msg::kNoEffects);

    // The CLASS statement's options, kept in the PROC statement.
    const StatementNode* proc = current_instance()->statements;
    if (proc != nullptr) apply_class_options(spec, proc);

    read_response(ctx, model, spec);
    // With BY variables every group starts from a saved copy.
    if (ctx->options.byVariableCount != 0) tvgcpm(ctx->host.procPool, spec, spec + 1);
    spec->flags = static_cast<std::uint8_t>(spec->flags | kSpecNoNames | kSpecNoStandardize |
                                            (ctx->options.byVariableCount != 0 ? kSpecAcrossBy : 0));
    set_up_design(ctx, spec);

    // The shared frailty.
    if (ctx->requests.frailty != nullptr) tvgfrit(ctx, ctx->requests.frailty->node);

    spec->flags = static_cast<std::uint8_t>(spec->flags & ~kSpecAcrossBy);
    register_by_readers(ctx);

    // Parameter names and labels: the first p records name the parameters,
    // the next p label them.
    name_parameters(ctx, spec);
    copy_parameter_names(ctx, spec);
    warn_cut_effect_names(spec);
    const std::int32_t p = spec->columnCount;

    read_model_options(ctx, model, effectCount, p);
    allocate_model_work(ctx, spec, effectCount, p);
    read_initial_option(ctx, model, p);
}

}  // namespace tavro
