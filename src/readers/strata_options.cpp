// The STRATA, FREQ and WEIGHT statement readers, and the reader dispatch.
#include <algorithm>
#include <cstring>

#include "common/model_spec.h"
#include "host/status.h"
#include "readers/reader_support.h"
#include "util/node_access.h"
#include "util/sort_doubles.h"
#include "readers/statement_readers.h"
#include "readers/variable_checks.h"
#include "generated/grammar_slots.h"
#include "host/services.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

namespace ss = slot::strata;
namespace sf = flag::strata;

std::int32_t round_up8(std::int32_t n) { return (n + 7) / 8 * 8; }

// The code of a number compared as a number holds its value while the
// strata are formed, then its label: eight characters, or the shortest text
// that gives the value back (up to 24 characters) where two values' eight
// characters are alike.
constexpr std::int16_t kNumberCodeWidth = 24;

const VariableDescriptor* describe(ProcContext* ctx, std::int32_t number) {
    const VariableDescriptor* d = nullptr;
    xvname(ctx->options.inputData, number, &d);
    return d;
}

// The variable of a FREQ or WEIGHT statement (the first of its variable
// slot): its number, its descriptor and a variable record for the design
// code. Returns whether the statement's one flag (NOTRUNCATE, NORMALIZE) is
// set.
struct CaseVariable {
    std::int32_t number;
    const VariableDescriptor* descriptor;
    ClassVarRecord* record;
    bool flag;
};

CaseVariable read_case_variable(ProcContext* ctx, const StatementNode* node, int variableSlot, int flag) {
    const std::int32_t* numbers = slot_variables(node, variableSlot);
    CaseVariable v{};
    v.number = numbers != nullptr && slot_count(node, variableSlot) > 0 ? numbers[0] : 0;
    v.descriptor = describe(ctx, v.number);
    v.record = pool_new<ClassVarRecord>(ctx->host.procPool);
    v.record->variable = v.descriptor;
    v.flag = statement_flag(node, flag);
    return v;
}

// A ZPH request in the RANK transform cannot use frequencies or weights.
void drop_rank_zph(ProcContext* ctx, Message message) {
    if (ctx->requests.zphOptions == nullptr || ctx->requests.zphOptions->transform != ZphTransform::Rank) return;
    xpmlog(message);
    vmfree_handler(ctx->host.procPool, ctx->requests.zphOptions, -1, 4);
    ctx->requests.zphOptions = nullptr;
}

}  // namespace

// Every variable of a STRATA, FREQ, WEIGHT, BY or ID statement must be one
// of the input data set's: the rows read these variables from the data, so
// a name that the programming statements compute would be read as nothing
// (a STRATA variable would leave the fit unstratified). A FREQ or WEIGHT
// variable (role given) must also be numeric.
void require_statement_variables(ProcContext* ctx, const StatementNode* node, int variableSlot, const char* statement,
                                 const char* role) {
    const std::int64_t n = slot_count(node, variableSlot);
    const std::int32_t* numbers = slot_variables(node, variableSlot);
    char* const* names = slot_names(node, variableSlot);
    for (std::int64_t i = 0; i < n; ++i) {
        if (numbers != nullptr && numbers[i] >= 1) {
            if (role != nullptr) require_numeric(ctx, describe(ctx, numbers[i]), statement, role);
            continue;
        }
        const char* name = names != nullptr && names[i] != nullptr ? names[i] : "";
        const auto length = static_cast<std::int32_t>(std::strlen(name));
        if (cmpsyms(&ctx->host.compilerWorkspace, name, length) != nullptr) {
            xpmlog(msg::kProgramVariableInStatement, {MsgArg(length), MsgArg(name, length), MsgArg(statement)});
        } else {
            const char* data = ctx->options.inputData != nullptr ? dataset_name(ctx->options.inputData) : nullptr;
            xpmlog(msg::kStatementVariableNotInData,
                   {MsgArg(length), MsgArg(name, length), MsgArg(statement), MsgArg(data != nullptr ? data : "")});
            note_nearest_name(ctx, name, length, false);
        }
        refuse_step(ctx, kExitSetup);
    }
}

void read_strata_statement(ProcContext* ctx, const StatementNode* node) {
    ctx->options.strataMissing = statement_flag(node, sf::kMissing);
    require_statement_variables(ctx, node, ss::kVariables, "STRATA", nullptr);
    ctx->requests.strataVariableCount = static_cast<std::int32_t>(slot_count(node, ss::kVariables));
    const std::int32_t n = ctx->requests.strataVariableCount;
    if (n > 0) {
        ctx->requests.strataVariableNumbers = const_cast<std::int32_t*>(slot_variables(node, ss::kVariables));
        if (xffile(ctx->options.inputData, 70, ctx->requests.strataVariableNumbers, n) >= 1) {
            refuse_step(ctx, kExitSetup, msg::kFormatsNotAttached);
        }
        ctx->requests.strataVariables = pool_new<StrataVariable>(ctx->host.procPool, n);
        std::int32_t valueSum = 0;
        for (std::int32_t i = 0; i < n; ++i) {
            StrataVariable& v = ctx->requests.strataVariables[i];
            const VariableDescriptor* d = describe(ctx, ctx->requests.strataVariableNumbers[i]);
            v.variable = d;
            if (d == nullptr) continue;
            v.nameLength = d->nameLength;
            v.name = d->name;
            v.type = d->type;
            v.formatted = d->format[0] != '\0' ? 1 : 0;
            const bool formatted = v.formatted != 0 || d->type == kVariableCharacter;
            v.codeKind = formatted ? StrataCodeKind::Formatted : StrataCodeKind::RawNumber;
            v.codeWidth = formatted ? static_cast<std::int16_t>(round_up8(d->formatWidth)) : kNumberCodeWidth;
            v.valueLength = static_cast<std::int16_t>(d->type == kVariableCharacter ? d->length : 8);
            valueSum += v.valueLength;
        }
        ctx->requests.strataValueWidth = round_up8(valueSum);

        // Cut points: pairs (1-based variable position, end of its numbers).
        const std::int64_t pairCount = slot_count(node, ss::kCutPairs) / 2;
        if (pairCount > 0) {
            const double* pairs = slot_numbers(node, ss::kCutPairs);
            auto* cuts = const_cast<double*>(slot_numbers(node, ss::kCutPoints));
            ctx->requests.strataCutVariables = pool_new<std::int32_t>(ctx->host.procPool, pairCount);
            std::int64_t previous = 0;
            for (std::int64_t k = 0; k < pairCount; ++k) {
                const auto position = static_cast<std::int32_t>(pairs[2 * k]) - 1;
                const auto end = static_cast<std::int64_t>(pairs[2 * k + 1]);
                StrataVariable& v = ctx->requests.strataVariables[position];
                if (v.type != kVariableCharacter) {
                    v.codeWidth = 8;
                    v.codeKind = StrataCodeKind::CutPoints;
                    ctx->requests.strataCutVariables[ctx->requests.strataCutVariableCount++] = position;
                    if (end == previous) {
                        refuse_step(ctx, kExitSetup, msg::kStrataNoCutPoints);
                    }
                    v.cutCount = static_cast<std::int16_t>(end - previous);
                    v.cutPoints = cuts + previous;
                    shell(v.cutPoints, v.cutCount);
                }
                previous = end;
            }
        }
    }
    std::int32_t offset = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        ctx->requests.strataVariables[i].codeOffset = static_cast<std::int16_t>(offset);
        offset += ctx->requests.strataVariables[i].codeWidth;
    }
    ctx->requests.strataCodeWidth = offset;
    for (std::int32_t i = 0; i < n; ++i) {
        ctx->requests.strataVariables[i].valueOffset = static_cast<std::int16_t>(offset);
        offset += ctx->requests.strataVariables[i].valueLength;
    }
}

void read_freq_statement(ProcContext* ctx, const StatementNode* node) {
    const CaseVariable v = read_case_variable(ctx, node, slot::freq::kVariable, flag::freq::kNotruncate);
    ctx->requests.freqPresent = true;
    ctx->requests.freqVariable = v.number;
    ctx->requests.freqDescriptor = v.descriptor;
    ctx->levelBlock.freqRecord = v.record;
    ctx->requests.freqNoTruncate = v.flag;
    if (ctx->requests.freqNoTruncate) drop_rank_zph(ctx, msg::kZphRankWithFreq);
}

void read_weight_statement(ProcContext* ctx, const StatementNode* node) {
    const CaseVariable v = read_case_variable(ctx, node, slot::weight::kVariable, flag::weight::kNormalize);
    ctx->requests.weightPresent = true;
    ctx->requests.weightVariable = v.number;
    ctx->requests.weightDescriptor = v.descriptor;
    ctx->levelBlock.weightRecord = v.record;
    ctx->requests.weightNormalize = v.flag;
    drop_rank_zph(ctx, msg::kZphRankWithWeight);
}

void tvggpar(ProcContext* ctx, const StatementNode* node, int kind) {
    switch (kind) {
    case kReadProc: read_proc_statement(ctx, node); break;
    case kReadStrata: read_strata_statement(ctx, node); break;
    case kReadFreq: read_freq_statement(ctx, node); break;
    case kReadWeight: read_weight_statement(ctx, node); break;
    case kReadTest: read_test_statement(ctx, node); break;
    case kReadContrast: read_contrast_statement(ctx, node); break;
    case kReadHazardRatio: read_hazard_ratio_statement(ctx, node); break;
    case kReadAssess: read_assess_statement(ctx, node); break;
    case kReadBayes: read_bayes_statement(ctx, node); break;
    default: break;  // the readers of the other kinds come with their statements
    }
}

}  // namespace tavro
