#include "driver/program_binding.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "common/model_spec.h"

#include "host/status.h"
#include "readers/variable_checks.h"
#include "host/services.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

// Names compare by length and then without regard to case.
bool same_name(const char* a, std::int32_t aLength, const char* b, std::int32_t bLength) {
    return aLength == bLength && strncasecmp(a, b, static_cast<std::size_t>(aLength)) == 0;
}

// The program's symbol of a CLASS variable's name, or null.
const ProgramSymbol* class_symbol(const ProgramSymbol* list, const ClassVariableRef& c) {
    for (const ProgramSymbol* s = list; s != nullptr; s = s->next)
        if (same_name(s->name, s->nameLength, c.name, c.nameLength)) return s;
    return nullptr;
}

// Where a symbol's value lives: its double, or its text.
ClassValueCell value_cell(const ProgramSymbol* s) {
    if (s->type == 'n') return {static_cast<double*>(s->storage), nullptr};
    return {nullptr, static_cast<ProgramCharStorage*>(s->storage)->text};
}

bool bound(const ClassValueCell& c) { return c.number != nullptr || c.text != nullptr; }

std::int32_t char_length(const ProgramSymbol* s) { return static_cast<ProgramCharStorage*>(s->storage)->length; }

// Ends the step (message 972, exit 3000) at the first program variable of
// the response that a statement assigns, naming the statement's line.
void refuse_response_assignments(const ProgramSymbol* list, const ProgramBindingInput& input) {
    const std::pair<std::int32_t, const char*> roles[] = {{input.timeVariableNumber, "failure-time"},
                                                          {input.startVariableNumber, "start-time"},
                                                          {input.censorVariableNumber, "censoring"}};
    for (const ProgramSymbol* s = list; s != nullptr; s = s->next) {
        if (s->variableNumber == 0 || (s->flags & kSymbolAssigned) == 0) continue;
        for (const auto& [number, role] : roles) {
            if (number != s->variableNumber) continue;
            xpmlog(msg::kProgramAssignsResponse,
                   {MsgArg(s->assignedLine), MsgArg(s->nameLength), MsgArg(s->name, s->nameLength), MsgArg(role)});
            xexit(kExitRefused, 0);
        }
    }
}

}  // namespace

std::int32_t tvggds(ProcContext* ctx, ProgramSymbol* list, const ProgramBindingInput& input) {
    CompilerWorkspace* workspace = &ctx->host.compilerWorkspace;

    // 1. A program may not compute the FREQ, WEIGHT or CLASS words; the first
    // of them that the program has decides.
    for (const char* word : {"freq", "weight", "class"}) {
        const auto n = static_cast<std::int32_t>(std::strlen(word));
        const ProgramSymbol* s = cmpsyms(workspace, word, n);
        if (s == nullptr) continue;
        if ((s->flags & kSymbolAssigned) != 0) {
            xpmlog(msg::kProgramAssignsStatementWord,
                   {MsgArg(s->nameLength), MsgArg(s->name, s->nameLength), MsgArg(s->nameLength),
                    MsgArg(s->name, s->nameLength)});
            xexit(kExitRefused, 0);
        }
        break;
    }

    // A program may not assign a variable of the response: the data pass
    // reads the response from the data set, and stores the time at which
    // the covariates are evaluated in the failure-time variable itself.
    refuse_response_assignments(list, input);

    // 2. Each CLASS variable takes its value from the program when the program
    // assigns it, else from the data set.
    const std::int32_t classCount = input.classCount;
    if (classCount > 0) ctx->program.classValueCells = pool_new<ClassValueCell>(ctx->host.procPool, classCount);
    std::int32_t fromData = 0;
    for (std::int32_t i = 0; i < classCount; ++i) {
        const ClassVariableRef& c = input.classVariables[i];
        const ProgramSymbol* match = class_symbol(list, c);
        if (match != nullptr && (match->flags & kSymbolAssigned) != 0) {
            ctx->program.classValueCells[i] = value_cell(match);
            continue;
        }
        if (c.number < 1) {
            xpmlog(msg::kClassVariableNotFound, {MsgArg(c.nameLength), MsgArg(c.name, c.nameLength)});
            note_nearest_name(ctx, c.name, c.nameLength, true);
            cmppurg(workspace);
            xexit(kExitSetup, 0);
        }
        ++fromData;
    }

    // 3. The CLASS variables read from the data set, with their cells.
    if (fromData > 0) {
        auto* data = pool_new<DataClassVariables>(ctx->host.procPool);
        data->count = fromData;
        data->descriptors = pool_new<const VariableDescriptor*>(ctx->host.procPool, fromData);
        data->cells = pool_new<double*>(ctx->host.procPool, fromData);
        std::int32_t j = 0;
        for (std::int32_t i = 0; i < classCount; ++i) {
            if (bound(ctx->program.classValueCells[i])) continue;
            const ClassVariableRef& c = input.classVariables[i];
            const std::int32_t bytes =
                c.descriptor != nullptr && c.descriptor->type == kVariableCharacter ? std::max(8, c.descriptor->length) : 8;
            data->descriptors[j] = c.descriptor;
            data->cells[j] = pool_new<double>(ctx->host.procPool, (bytes + 7) / 8);
            ctx->program.classValueCells[i] = {data->cells[j], nullptr};
            ++j;
        }
        ctx->program.dataClassVariables = data;
    }

    // 4. The program's variables from the data set: the failure time makes
    // the covariates time-dependent; the others are inputs.
    std::int32_t numericCount = 0;
    std::int32_t charCount = 0;
    std::int32_t charBytes = 0;
    const ProgramSymbol* timeSymbol = nullptr;
    for (const ProgramSymbol* s = list; s != nullptr; s = s->next) {
        if (s->variableNumber == 0) continue;
        if (s->variableNumber == input.timeVariableNumber) {
            ctx->program.timeDependent = true;
            ctx->program.timeVariableCell = static_cast<double*>(s->storage);
            timeSymbol = s;
        } else if (s->type == 'n') {
            ++numericCount;
        } else {
            ++charCount;
            charBytes += char_length(s);
        }
    }

    // The statements run again at every event time when they use the
    // failure time, and a deletion there cannot be honoured: one that can
    // depend on the time, or on what a run keeps for the next, is refused.
    if (timeSymbol != nullptr && cmpdeld(workspace, timeSymbol) != 0) {
        xpmlog(msg::kTimeDependentDeletion,
               {MsgArg(timeSymbol->nameLength), MsgArg(timeSymbol->name, timeSymbol->nameLength)});
        xexit(kExitRefused, 0);
    }

    // 5. The input arrays: numeric inputs, then the data set's CLASS
    // variables, then the character inputs.
    ctx->program.programInputCount = numericCount + fromData;
    ctx->program.programCharCount = charCount;
    ctx->program.programCharWords = (charBytes + 7) / 8;
    const std::int32_t total = numericCount + fromData + charCount;
    ctx->program.programInputNumbers = pool_new<std::int32_t>(ctx->host.procPool, std::max(total, 1), 0x2000);
    ctx->program.programNumericCells = pool_new<double*>(ctx->host.procPool, std::max(numericCount + fromData, 1), 0x2000);
    ctx->program.programCharCells = pool_new<char*>(ctx->host.procPool, std::max(charCount, 1), 0x2000);
    ctx->program.programCharLengths = pool_new<std::int16_t>(ctx->host.procPool, std::max(charCount, 1), 0x2000);
    std::int32_t k = 0;
    std::int32_t n = 0;
    for (const ProgramSymbol* s = list; s != nullptr; s = s->next) {
        if (s->variableNumber == 0 || s->variableNumber == input.timeVariableNumber || s->type != 'n') continue;
        ctx->program.programInputNumbers[k++] = s->variableNumber;
        ctx->program.programNumericCells[n++] = static_cast<double*>(s->storage);
    }
    for (std::int32_t i = 0, j = 0; i < classCount && j < fromData; ++i) {
        const ClassVariableRef& c = input.classVariables[i];
        if (ctx->program.dataClassVariables == nullptr || ctx->program.classValueCells[i].number != ctx->program.dataClassVariables->cells[j]) continue;
        ctx->program.programInputNumbers[k++] = c.number;
        ctx->program.programNumericCells[n++] = ctx->program.classValueCells[i].number;
        ++j;
    }
    std::int32_t m = 0;
    for (const ProgramSymbol* s = list; s != nullptr; s = s->next) {
        if (s->variableNumber == 0 || s->variableNumber == input.timeVariableNumber || s->type == 'n') continue;
        ctx->program.programInputNumbers[k++] = s->variableNumber;
        ctx->program.programCharCells[m] = static_cast<ProgramCharStorage*>(s->storage)->text;
        ctx->program.programCharLengths[m] = static_cast<std::int16_t>(char_length(s));
        ++m;
    }
    return 0;
}

namespace {

// The numeric inputs grown by the data-set model variables that the
// program does not use: their numbers and cells go after the numeric and
// CLASS inputs, before the character inputs.
void append_numeric_inputs(ProcContext* ctx, const std::vector<std::int32_t>& numbers,
                           const std::vector<double*>& cells) {
    const std::int32_t before = ctx->program.programInputCount;
    const std::int32_t added = static_cast<std::int32_t>(numbers.size());
    const std::int32_t total = before + added + ctx->program.programCharCount;
    auto* inputNumbers = pool_new<std::int32_t>(ctx->host.procPool, std::max(total, 1), 0x2000);
    auto* numericCells = pool_new<double*>(ctx->host.procPool, std::max(before + added, 1), 0x2000);
    std::copy_n(ctx->program.programInputNumbers, before, inputNumbers);
    std::copy(numbers.begin(), numbers.end(), inputNumbers + before);
    std::copy_n(ctx->program.programInputNumbers + before, ctx->program.programCharCount, inputNumbers + before + added);
    std::copy_n(ctx->program.programNumericCells, before, numericCells);
    std::copy(cells.begin(), cells.end(), numericCells + before);
    ctx->program.programInputNumbers = inputNumbers;
    ctx->program.programNumericCells = numericCells;
    ctx->program.programInputCount = before + added;
}

}  // namespace

void bind_model_variables(ProcContext* ctx, const ModelSpec* spec) {
    const std::int32_t count = spec != nullptr ? spec->variableCount : 0;
    ctx->program.modelVariableCount = count;
    ctx->program.modelVariableCells = pool_new<double*>(ctx->host.procPool, std::max(count, 1));
    ctx->program.modelVariablePassThrough = pool_new<std::uint8_t>(ctx->host.procPool, std::max(count, 1));
    ctx->program.modelVariableRetained = pool_new<std::uint8_t>(ctx->host.procPool, std::max(count, 1));
    std::vector<std::int32_t> numbers;
    std::vector<double*> cells;
    for (std::int32_t i = 0; i < count; ++i) {
        const VariableDescriptor* d = spec->variables[i].variable;
        if (d == nullptr) continue;
        const ProgramSymbol* s = cmpsyms(&ctx->host.compilerWorkspace, d->name, d->nameLength);
        if (s != nullptr && s->type == 'n') {
            ctx->program.modelVariableCells[i] = static_cast<double*>(s->storage);
            ctx->program.modelVariablePassThrough[i] = (s->flags & kSymbolAssigned) == 0 ? 1 : 0;
            ctx->program.modelVariableRetained[i] = (s->flags & kSymbolRetained) != 0 ? 1 : 0;
            continue;
        }
        ctx->program.modelVariablePassThrough[i] = 1;
        ctx->program.modelVariableCells[i] = pool_new<double>(ctx->host.procPool);
        if (d->number < 1) continue;
        numbers.push_back(d->number);
        cells.push_back(ctx->program.modelVariableCells[i]);
    }
    if (!numbers.empty()) append_numeric_inputs(ctx, numbers, cells);
}

char* zfname3(void* descriptor) { return static_cast<char*>(descriptor) + 128; }

void refuse_program_class_variables(const ProgramSymbol* list, const ProgramBindingInput& input) {
    for (std::int32_t i = 0; i < input.classCount; ++i) {
        const ProgramSymbol* s = class_symbol(list, input.classVariables[i]);
        if (s == nullptr || (s->flags & kSymbolAssigned) == 0) continue;
        xpmlog(msg::kProgramAssignsClassVariable, {MsgArg(s->assignedLine), MsgArg(s->nameLength), MsgArg(s->name, s->nameLength)});
        xexit(kExitRefused, 0);
    }
}

}  // namespace tavro
