// The design block's data callbacks: the observation readers, the values
// callback over the two variable-access lists, the level collection's
// wrappers, and the fit services' readers.
#include "design/data_access.h"

#include <cstdarg>
#include <cstring>

#include "design/design_callbacks.h"
#include "effects/level_work.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/status.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

// Feeds the design code and the level collection with observation values through host read lists
// that fill one record per observation. walk_record describes the record layout: bind_list uses it
// to size the record and bind offsets, copy_out uses it to decode, so both must see the same
// model, weight count and mode. GetVals binds a list when it is missing, reads the record and
// copies out what the letters ask for. Lists and records stay in the block's data set holder
// between calls, while the Lev functions go through the callbacks held in the block.
constexpr std::int32_t kZeroFilled = 0x3006;
constexpr std::int32_t kFunctionFirst = 1;
constexpr std::int32_t kFunctionNext = 11;

// The status bits that make an observation unusable for the fit services.
constexpr std::uint32_t kUnusable = obs_status::kWeightUnusable | obs_status::kDesignMissing |
                                    obs_status::kResponseMissing | obs_status::kEffectMissing;

// Rounds up to a multiple of eight, so every slot starts where a double may start: 8 stays 8, 9
// and 13 become 16.
std::int64_t round8(std::int64_t n) { return (n + 7) / 8 * 8; }

DataSet* holder_data_set(const LevelBlock* lb) {
    return lb != nullptr && lb->dataSet != nullptr ? lb->dataSet->dataSet : nullptr;
}

const VariableDescriptor* descriptor_of(const ClassVarRecord* entry) { return entry != nullptr ? entry->variable : nullptr; }

// A slot that fails this test still takes up its bytes in the record; it is only left out of the
// binding.
bool bindable(const VariableDescriptor* d) { return d != nullptr && d->number > 0; }

// The slots of a values record, in record order.
enum class Slot { Continuous, DesignAux, Response, ResponseAux, Censor, Formatted, Weight, Frequency, Stored };

// One slot: what it holds, the position within its kind, the variable it
// binds (null: an unbound slot), its offset and width and the binding kind.
struct SlotInfo {
    Slot kind;
    std::int32_t index;
    ClassVarRecord* variable;
    std::int64_t offset;
    std::int32_t width;
    std::int32_t bindKind;
};

// Walks the record layout of the mode (character mode adds the formatted
// CLASS values), calling visit for every slot; returns the record size.
// Layout: continuous values, the design-auxiliary slot, the responses, the
// response-auxiliary and censoring slots, (formatted values), the weights
// (one unbound slot without weights), the frequency, the stored CLASS values.
template <class Visit>
std::int64_t walk_record(LevelBlock* lb, bool charMode, Visit visit) {
    // Example in numeric mode with two continuous variables, one response, no auxiliary or
    // censoring variable, no weights and one character CLASS variable of length 10: continuous at
    // 0 and 8, response at 16, the unbound weight slot at 24, frequency at 32, stored value at 40
    // with width 10, size 56. A formatted value of width 12 in character mode goes in at 24 and
    // moves the last three to 40, 48 and 56, size 72.
    const ModelSpec* model = lb->modelSpec;
    std::int64_t offset = 0;
    auto slot = [&](Slot kind, std::int32_t index, ClassVarRecord* v, std::int32_t width, std::int32_t bindKind) {
        visit(SlotInfo{kind, index, v, offset, width, bindKind});
        offset += round8(width);
    };
    for (std::int32_t i = 0; i < model->variableCount; ++i) slot(Slot::Continuous, i, &model->variables[i], 8, kBindRaw);
    if (lb->designAuxVar != nullptr) slot(Slot::DesignAux, 0, lb->designAuxVar, 8, kBindRaw);
    for (std::int32_t i = 0; i < lb->timeVariableCount; ++i) {
        ClassVarRecord* r = &lb->responseVariables[i];
        const VariableDescriptor* d = r->variable;
        // A response that is not numeric keeps its slot but loses its variable, so it is not
        // bound, and the offsets and response positions after it do not shift.
        slot(Slot::Response, i, d != nullptr && d->type == kVariableNumeric ? r : nullptr, 8, kBindRaw);
    }
    if (lb->responseAuxVar != nullptr) slot(Slot::ResponseAux, 0, lb->responseAuxVar, 8, kBindRaw);
    if (lb->censorVariable != nullptr) slot(Slot::Censor, 0, lb->censorVariable, 8, kBindRaw);
    if (charMode) {
        for (std::int32_t i = 0; i < model->classVarCount; ++i) {
            ClassVarRecord* v = &model->classVars[i];
            // The index stays the position in the model's CLASS list even when entries without a
            // variable are skipped, so the caller's formatted array is indexed by that position.
            if (v->variable != nullptr) slot(Slot::Formatted, i, v, v->levelNameWidth, kBindFormatted);
        }
    }
    if (lb->weightCount == 0) slot(Slot::Weight, 0, nullptr, 8, kBindRaw);
    for (std::int32_t i = 0; i < lb->weightCount; ++i) slot(Slot::Weight, i, &lb->weightRecord[i], 8, kBindRaw);
    slot(Slot::Frequency, 0, lb->freqRecord, 8, kBindRaw);
    for (std::int32_t i = 0; i < model->classVarCount; ++i) {
        ClassVarRecord* v = &model->classVars[i];
        slot(Slot::Stored, i, v, is_character(*v) ? v->variable->length : 8, kBindRaw);
    }
    return offset;
}

VariableList*& list_of(DataSetHolder* h, bool charMode) { return charMode ? h->charList : h->numList; }
char*& record_of(DataSetHolder* h, bool charMode) { return charMode ? h->charRecord : h->numRecord; }

// Binds the list of one mode: the record from the step pool, every slot that
// has a variable, the truncation warning before a formatted value (and, in
// the numeric mode, before a numeric stored CLASS value) is bound.
bool bind_list(LevelBlock* lb, bool charMode) {
    DataSetHolder* h = lb->dataSet;
    // A first walk with an empty visitor only measures; the second walk below binds at the same
    // offsets.
    const std::int64_t size = walk_record(lb, charMode, [](const SlotInfo&) {});
    // A reference into the holder, so the new allocation replaces the freed pointer there too.
    char*& record = record_of(h, charMode);
    if (record != nullptr) vmfree_handler(host().taskPool, record, -1, 4);
    // The eight bytes beyond the layout are also counted in the size that values_list reports, so
    // the two must change together.
    record = pool_new<char>(host().taskPool, size + 8, kZeroFilled);
    if (record == nullptr) {
        xmemmsg(size + 8);
        xexit(kExitMemory, 0);
    }
    VariableList* list = nullptr;
    // Each slot of nonzero width takes at least eight bytes, so size / 8 is never below the number
    // of such slots.
    if (xvgeti(h->dataSet, static_cast<std::int32_t>(size / 8 + 1), &list) != 0) return false;
    walk_record(lb, charMode, [&](const SlotInfo& s) {
        const VariableDescriptor* d = descriptor_of(s.variable);
        if (!bindable(d)) return;
        const bool numericClass = s.kind == Slot::Stored && !is_character(*s.variable);
        // In character mode a numeric CLASS variable has already had its warning at its formatted
        // slot, so the stored slot does not repeat it.
        if (s.kind == Slot::Formatted || (!charMode && numericClass)) warn_truncation(s.variable);
        xvgetd(list, d->number, kTargetOffset, static_cast<std::intptr_t>(s.offset), s.width, s.bindKind);
    });
    xvgete(list);
    // The list is stored only once it is complete. A null cell means not bound, so after a failure
    // above the next request tries again.
    list_of(h, charMode) = list;
    return true;
}

double read_double(const char* p) {
    // Copying the bytes reads the double out of a character buffer without an aliasing or
    // alignment assumption.
    double x;
    std::memcpy(&x, p, 8);
    return x;
}

// The caller's buffers of one values call, by letter.
struct ValueBuffers {
    double* continuous = nullptr;
    double* responses = nullptr;
    double* weight = nullptr;
    double* frequency = nullptr;
    char** formatted = nullptr;
    double* numericStored = nullptr;
    RawText* characterStored = nullptr;
    bool auxiliary = true;  // the auxiliary and censoring slots set their records' values
};

// Copies the record out in record order into the buffers that were asked for.
void copy_out(LevelBlock* lb, bool charMode, const char* record, const ValueBuffers& b) {
    double weightSum = 0;
    bool weightMissing = false;
    // Stored values are numbered separately by type: CLASS variables that are character, numeric,
    // character land in characterStored 0, numericStored 0 and characterStored 1.
    std::int32_t numeric = 0, character = 0;
    walk_record(lb, charMode, [&](const SlotInfo& s) {
        const char* p = record + s.offset;
        switch (s.kind) {
        case Slot::Continuous:
            if (b.continuous != nullptr) b.continuous[s.index] = read_double(p);
            break;
        case Slot::DesignAux:
        case Slot::ResponseAux:
        case Slot::Censor:
            // This writes into the shared variable records, which is why level_values_of turns it
            // off.
            if (b.auxiliary) s.variable->value = read_double(p);
            break;
        case Slot::Response:
            if (b.responses != nullptr) b.responses[s.index] = read_double(p);
            break;
        case Slot::Formatted:
            // Exactly the slot's width is copied and no terminator is added, so the caller's
            // buffer must hold levelNameWidth bytes.
            if (b.formatted != nullptr) std::memcpy(b.formatted[s.index], p, static_cast<std::size_t>(s.width));
            break;
        case Slot::Weight:
            // The placeholder slot of a model without weights has no variable and adds nothing.
            if (s.variable == nullptr) break;
            weightMissing = weightMissing || is_missing(read_double(p));
            weightSum += read_double(p);
            break;
        case Slot::Frequency:
            if (b.frequency != nullptr && lb->freqRecord != nullptr) *b.frequency = read_double(p);
            break;
        case Slot::Stored:
            if (is_character(*s.variable)) {
                if (b.characterStored != nullptr) std::memcpy(b.characterStored[character].buffer, p, static_cast<std::size_t>(s.width));
                // The counter advances even when the buffer was not asked for, as does the numeric
                // one, so positions depend on the model alone.
                ++character;
            } else {
                // A variable the list could not bind has no value.
                if (b.numericStored != nullptr)
                    b.numericStored[numeric] = bindable(descriptor_of(s.variable)) ? read_double(p) : missing_value();
                ++numeric;
            }
            break;
        }
    });
    // Weights 2 and 4 give 3; a single missing weight makes the result missing instead of
    // averaging the others. Without weight variables the caller's cell keeps its value.
    if (b.weight != nullptr && lb->weightCount > 0) *b.weight = weightMissing ? missing_value() : weightSum / lb->weightCount;
}

LevelBlock* block_of(const LevelWork* work) { return static_cast<LevelBlock*>(work->source); }

// Installs the callback on first use. GetVals takes one pointer per letter, so the trailing null
// arguments of a shorter letter string are not fetched.
std::int32_t call_values(LevelBlock* lb, const char* letters, void* a, void* b = nullptr, void* c = nullptr,
                         void* d = nullptr) {
    if (lb->valuesFn == nullptr) install_values_callback(lb);
    return lb->valuesFn(lb, letters, a, b, c, d);
}

}  // namespace

void observation_unreadable(DataSet* ds) {
    const char* name = ds != nullptr ? dataset_name(ds) : nullptr;
    xpmlog(msg::kObservationNotReadable,
           {MsgArg(static_cast<long long>(ds != nullptr ? xonote(ds) : 0)), MsgArg(name != nullptr ? name : "?")});
    xexit(kExitDataProblem, 0);
}

std::int32_t GetInit(LevelBlock* lb) { return xbyrwnd(holder_data_set(lb), kRewindGroup) != 0 ? 1 : 0; }

std::int32_t GetNext(LevelBlock* lb) { return next_group_observation(holder_data_set(lb)); }

std::int32_t ByGetInit(LevelBlock* block) { return GetInit(block); }

std::int32_t ByGetNext(LevelBlock* block) { return GetNext(block); }

// The host positions at the first observation by reading it, so the rewind
// only marks the holder and the next read asks for the first observation.
std::int32_t GetInitAcrossBy(LevelBlock* lb) {
    // The mark is consumed by GetNextAcrossBy, so the rewind has no effect on the host until that
    // call.
    if (lb->dataSet != nullptr) lb->dataSet->readFromStart = 1;
    return 0;
}

std::int32_t GetNextAcrossBy(LevelBlock* lb) {
    DataSet* ds = holder_data_set(lb);
    if (ds == nullptr) return 0;
    ObservationRequest request{};
    request.dataSet = ds;
    // A data set was found, so the holder exists here. The mark is cleared before the read, so one
    // rewind gives one first-observation request and later calls ask for the next.
    request.functionCode = lb->dataSet->readFromStart != 0 ? kFunctionFirst : kFunctionNext;
    lb->dataSet->readFromStart = 0;
    xoget(&request);
    return request.result != 0 ? 1 : 0;
}

// The pointers must follow the letters' order exactly. An unknown letter fetches no argument, so a
// pointer passed for it would be taken by the next known letter. The auxiliary and censoring
// values are refreshed on every call, whatever the letters.
std::int32_t GetVals(LevelBlock* lb, const char* letters, ...) {
    bool charMode = lb->charMode != 0;
    ValueBuffers b;
    va_list args;
    va_start(args, letters);
    for (const char* l = letters; *l != '\0'; ++l) {
        switch (*l) {
        case 'z': b.continuous = va_arg(args, double*); break;
        case 'y': b.responses = va_arg(args, double*); break;
        case 'w': b.weight = va_arg(args, double*); break;
        case 'f': b.frequency = va_arg(args, double*); break;
        case 'c':
            b.formatted = va_arg(args, char**);
            // Formatted values exist only in the character layout, so this letter overrides the
            // block's own mode for the call.
            charMode = true;
            break;
        case 'u': b.numericStored = va_arg(args, double*); break;
        case 'b': b.characterStored = va_arg(args, RawText*); break;
        default: break;
        }
    }
    va_end(args);
    // The weight count shapes the record layout, so it is settled before any walk: zero without a
    // weight record, otherwise at least one.
    if (lb->weightRecord == nullptr) lb->weightCount = 0;
    else if (lb->weightCount < 1) lb->weightCount = 1;
    DataSetHolder* h = lb->dataSet;
    if (list_of(h, charMode) == nullptr && !bind_list(lb, charMode)) observation_unreadable(h->dataSet);
    if (h->numList == nullptr) bind_list(lb, false);
    char* record = record_of(h, charMode);
    if (xyvget(list_of(h, charMode), record) != 0) observation_unreadable(h->dataSet);
    copy_out(lb, charMode, record, b);
    return 1;
}

// Decodes with the character layout, so the record must have been filled through the character
// list. Responses and weight stay null in the buffers and are skipped. The layout is worked out
// again from the block and model, which must not change between binding and decoding.
void level_values_of(LevelBlock* lb, const char* record, const LevelValues& out) {
    ValueBuffers b;
    b.continuous = out.continuous;
    b.formatted = out.formatted;
    b.numericStored = out.numericStored;
    b.characterStored = out.characterStored;
    b.frequency = out.frequency;
    b.auxiliary = false;
    copy_out(lb, true, record, b);
}

// Shares the holder's list with GetVals, so whichever runs first does the binding. On failure
// recordBytes is left unset.
VariableList* values_list(LevelBlock* lb, bool charMode, std::int64_t* recordBytes) {
    DataSetHolder* h = lb->dataSet;
    if (list_of(h, charMode) == nullptr && !bind_list(lb, charMode)) return nullptr;
    *recordBytes = walk_record(lb, charMode, [](const SlotInfo&) {}) + 8;
    return list_of(h, charMode);
}

void install_values_callback(LevelBlock* lb) {
    // Must start null, because register_design_routine returns at once when the cell is already
    // filled.
    DesignValuesFn handle = nullptr;
    register_design_routine(static_cast<DesignValuesFn>(&GetVals), &handle);
    lb->valuesFn = handle;
}

std::int32_t LevGetInit(LevelWork* work, ModelSpec*) {
    LevelBlock* lb = block_of(work);
    // LevGetVals chooses its letters by this mode, so the collection has to be initialized before
    // values are fetched.
    lb->charMode = work->serial;
    return design_init(lb);
}

std::int32_t LevGetNext(LevelWork* work, ModelSpec*) { return design_next(block_of(work)); }

std::int32_t LevGetVals(LevelWork* work, ModelSpec* model) {
    LevelBlock* lb = block_of(work);
    const std::int32_t status =
        lb->charMode != 0
            ? call_values(lb, "zcub", work->continuousValues, work->formattedValues, work->numericRaw, work->characterRaw)
            : call_values(lb, "zub", work->continuousValues, work->numericRaw, work->characterRaw);
    // The frequency takes a second call of the callback, into the model's own cell, and only when
    // the model has a frequency variable. A zero status from the first call is returned before
    // that; otherwise the second call decides, reduced to 1 or 0.
    if (model->freqVarCopy == nullptr) return status;
    if (status == 0) return 0;
    return call_values(lb, "f", &model->freqValue) != 0 ? 1 : 0;
}

std::int32_t LevFilter(LevelWork* work) {
    LevelBlock* lb = block_of(work);
    return lb->levelIndexFn(work->collect, lb->modelSpec);
}

void FindYonClass(LevelBlock* lb) {
    const ModelSpec* model = lb->modelSpec;
    for (std::int32_t k = 0; k < lb->timeVariableCount; ++k) {
        const VariableDescriptor* y = lb->responseVariables[k].variable;
        lb->responseOnClass[k] = nullptr;
        // A response without a descriptor skips the search and keeps the null set above. Matching
        // goes by variable number, and the first CLASS variable that fits wins.
        for (std::int32_t i = 0; y != nullptr && i < model->classVarCount; ++i) {
            const VariableDescriptor* d = model->classVars[i].variable;
            if (d != nullptr && d->number == y->number) {
                // The address of the cell is kept, not its content, so the level index read
                // through it is the current one.
                lb->responseOnClass[k] = &lb->levelIndices[i];
                break;
            }
        }
    }
}

// A status of 0x0A (unseen level with design missing) shares bit 0x02 with the mask and gives 0. A
// status of 0x40 alone is outside the mask and gives 1.
std::int32_t FitGetY(LevelBlock* lb, double* responses) {
    return (zlevrgd(lb, responses, nullptr, nullptr) & kUnusable) == 0 ? 1 : 0;
}

// Applies the same mask as FitGetY, so a missing response also gives 0 here although only the
// weight is asked for.
std::int32_t FitGetW(LevelBlock* lb, double* weight) {
    return (zlevrgd(lb, nullptr, weight, nullptr) & kUnusable) == 0 ? 1 : 0;
}

}  // namespace tavro
