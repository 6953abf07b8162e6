/*
 * Collects the distinct levels of every CLASS variable, with frequencies and a representative
 * stored value, and the range of each continuous variable. zlevini comes first: it settles the
 * level widths and builds the work record whose buffers the rest share. zlevadd then either hands
 * the data to threads or loops over the observations, where zlevad1 fetches the values into those
 * buffers, filters them and adds them to one tree per variable, keyed by the formatted text. Data
 * access goes through the record's init, next and values pointers. Afterwards zlevllm turns a
 * range into midpoint and half-width.
 */
#include "effects/level_work.h"

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cstring>

#include "util/host_helpers.h"
#include "effects/level_threads.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/status.h"

namespace tavro {

namespace {

constexpr std::int32_t kDefaultLevelWidth = 16;
constexpr std::int64_t kWorkPoolBlock = 1024;
constexpr std::int32_t kWorkPoolFlags = 4102;
constexpr std::int32_t kZeroFilled = 0x3006;
constexpr std::int32_t kAttachFormats = 70;
// Weights above 2^63 do not fit a count.
constexpr double kLargestWeight = 9223372036854775808.0;

// A zero-filled array of the work record's pool; an exhausted pool ends the
// step, as levels collected with values left out would be wrong.
template <class T>
T* work_array(LevelWork* work, std::int64_t count) {
    // Null here means there was nothing to allocate, as in a model without CLASS variables; it is
    // not a failure.
    if (count < 1) return nullptr;
    T* block = pool_new<T>(work->pool, count, kZeroFilled);
    if (block == nullptr) {
        xmemmsg(count * static_cast<std::int64_t>(sizeof(T)));
        xexit(kExitMemory, 0);
    }
    return block;
}

bool has_format(const VariableDescriptor* d) { return d != nullptr && d->format[0] != '\0'; }

// The width a variable's values have before they are cut: the attached
// format's width, or the variable's length without one.
std::int32_t natural_width(const VariableDescriptor* d) {
    if (d == nullptr) return 0;
    return has_format(d) ? d->formatWidth : d->length;
}

DataSet* source_data_set(const LevelWork* work) { return static_cast<DataSet*>(work->source); }

// Binds the direct reader's list: the continuous values, then per CLASS
// variable its formatted value (serial path only) and its stored value, then
// the frequency.
bool bind_reader(LevelWork* work, const ModelSpec* model) {
    DataSet* ds = source_data_set(work);
    // False means the list could not be bound, and GetVals then reports that no values were read.
    if (ds == nullptr) return false;
    VariableList* list = nullptr;
    // Sized for the most that can be bound: one entry per continuous variable, two per CLASS
    // variable and one for the frequency.
    if (xvgeti(ds, model->variableCount + 2 * model->classVarCount + 1, &list) != 0) return false;
    std::int64_t offset = 0;
    const auto bind = [&](const VariableDescriptor* d, std::int32_t width, std::int32_t kind) {
        // A variable without a positive number is not bound, but its space is still counted, so
        // later offsets do not shift.
        if (d != nullptr && d->number > 0) xvgetd(list, d->number, kTargetOffset, offset, width, kind);
        // Rounds up to a multiple of 8, which keeps the doubles aligned: width 13 takes 16 bytes,
        // width 8 takes 8.
        offset += (width + 7) / 8 * 8;
    };
    for (std::int32_t i = 0; i < model->variableCount; ++i) bind(model->variables[i].variable, 8, kBindRaw);
    for (std::int32_t i = 0; i < model->classVarCount; ++i) {
        const ClassVarRecord& v = model->classVars[i];
        if (work->serial != 0) bind(v.variable, v.levelNameWidth, kBindFormatted);
        bind(v.variable, is_character(v) ? v.variable->length : 8, kBindRaw);
    }
    if (model->freqVarCopy != nullptr) bind(model->freqVarCopy->variable, 8, kBindRaw);
    xvgete(list);
    // The old list is dealt with only after the new one is complete, so a failed xvgeti leaves the
    // reader as it was.
    if (work->reader.list != nullptr) xvgett(work->reader.list);
    work->reader.list = list;
    // The spare 8 bytes keep the size above zero even when nothing is bound, as work_array would
    // return null for it.
    work->reader.record = work_array<char>(work, offset + 8);
    // Remembers the layout in use; GetVals rebinds when serial no longer agrees with it.
    work->reader.formatted = work->serial;
    return work->reader.record != nullptr;
}

// Copies the reader's record into the work record's value buffers.
void copy_reader_record(LevelWork* work, ModelSpec* model) {
    // Has to walk in the same order and with the same rounding as bind_reader. A change to one
    // without the other would shift every later value.
    const char* p = work->reader.record;
    for (std::int32_t i = 0; i < model->variableCount; ++i, p += 8) std::memcpy(&work->continuousValues[i], p, 8);
    std::int32_t numeric = 0, character = 0;
    for (std::int32_t i = 0; i < model->classVarCount; ++i) {
        const ClassVarRecord& v = model->classVars[i];
        if (work->serial != 0) {
            std::memcpy(work->formattedValues[i], p, static_cast<std::size_t>(v.levelNameWidth));
            p += (v.levelNameWidth + 7) / 8 * 8;
        }
        if (is_character(v)) {
            RawText& t = work->characterRaw[character++];
            std::memcpy(t.buffer, p, static_cast<std::size_t>(t.length));
            p += (t.length + 7) / 8 * 8;
        } else {
            std::memcpy(&work->numericRaw[numeric++], p, 8);
            p += 8;
        }
    }
    if (model->freqVarCopy != nullptr) std::memcpy(&model->freqValue, p, 8);
}

// Allocates the per-variable buffers of a new work record.
void allocate_buffers(LevelWork* work, const ModelSpec* model) {
    const std::int32_t nc = model->classVarCount;
    work->levelCounts = work_array<std::int32_t>(work, nc);
    work->levelSets = work_array<TreeRecord*>(work, nc);
    work->collect = work_array<std::int32_t>(work, nc);
    work->formattedValues = work_array<char*>(work, nc);
    work->minimum = work_array<double>(work, model->variableCount);
    work->maximum = work_array<double>(work, model->variableCount);
    work->continuousValues = work_array<double>(work, model->variableCount);
    for (std::int32_t i = 0; i < model->variableCount; ++i) {
        // Reversed extremes let the first value replace both. A minimum still at DBL_MAX also
        // tells zlevllm that no value was seen.
        work->minimum[i] = DBL_MAX;
        work->maximum[i] = -DBL_MAX;
    }
    for (std::int32_t i = 0; i < nc; ++i) {
        const ClassVarRecord& v = model->classVars[i];
        work->collect[i] = 1;
        work->formattedValues[i] = work_array<char>(work, v.levelNameWidth + 1);
        // Counted in this first pass because the per-type arrays below are sized from it.
        if (is_character(v)) ++work->characterCount;
        else ++work->numericCount;
    }
    work->numericIndex = work_array<std::int32_t>(work, work->numericCount);
    work->characterIndex = work_array<std::int32_t>(work, work->characterCount);
    work->numericRaw = work_array<double>(work, work->numericCount);
    work->characterRaw = work_array<RawText>(work, work->characterCount);
    // Maps each per-type slot back to its CLASS variable. For character, numeric, character the
    // numeric index is 1 and the character index is 0, 2.
    std::int32_t numeric = 0, character = 0;
    for (std::int32_t i = 0; i < nc; ++i) {
        const ClassVarRecord& v = model->classVars[i];
        if (is_character(v)) {
            RawText& t = work->characterRaw[character];
            t.length = v.variable->length;
            t.buffer = work_array<char>(work, t.length + 1);
            work->characterIndex[character++] = i;
        } else {
            work->numericIndex[numeric++] = i;
        }
    }
}

// Adds a stored value to a level's set of distinct values; true when it
// was not there yet. The node of a value found there is kept as the spare
// for the next one, so that the pool grows by the distinct values only.
bool add_stored_value(LevelWork* work, LevelNode* level, std::string_view bytes) {
    const auto length = static_cast<std::int32_t>(bytes.size());
    const auto size = static_cast<std::int32_t>(offsetof(StoredValueNode, bytes)) + std::max(length, 8);
    StoredValueNode* node = work->spareValue;
    // A spare that is too short for this value is replaced; a longer one will do, since the length
    // goes to the tree separately.
    if (node == nullptr || work->spareValueSize < size) {
        node = reinterpret_cast<StoredValueNode*>(work_array<char>(work, size));
        work->spareValueSize = size;
    }
    std::memcpy(node->bytes, bytes.data(), bytes.size());
    // The tree returns the node holding the value, so getting our own back means the value was
    // new.
    const bool added =
        ztrebdf(&level->values, &node->header, length, static_cast<std::int32_t>(offsetof(StoredValueNode, bytes)), nullptr) == &node->header;
    work->spareValue = added ? nullptr : node;
    return added;
}

// A known level of a variable whose pooled values are counted meets a
// stored value: one that differs from the level's representative is added
// to the level's distinct values (made at the second value, with the
// representative in it), and a value new there counts as pooled. The
// representative is still the one before this value.
void note_stored_value(LevelWork* work, ClassVarRecord& v, LevelNode* level, const void* raw) {
    // Two scratch doubles are needed because each numeric view points into its own; with one, both
    // views would show the same value.
    double a = 0.0, b = 0.0;
    // Wraps the level's text so that both values go through stored_value_bytes and compare alike.
    const RawText held{level->text, level->rawLength};
    const std::string_view value = stored_value_bytes(v, raw, &a);
    const std::string_view representative = stored_value_bytes(v, is_character(v) ? static_cast<const void*>(&held) : &level->number, &b);
    if (level->values == nullptr) {
        if (value == representative) return;
        add_stored_value(work, level, representative);
    }
    // A level's first value is not counted: after 0.98, 1.02, 1.02 in one level, pooledValues has
    // risen by 1.
    if (add_stored_value(work, level, value)) ++v.pooledValues;
}

// Takes the current value of CLASS variable i into its level set (step 4 of
// adding an observation), using the spare node when there is one.
void add_value(LevelWork* work, ModelSpec* model, std::int32_t i, const void* raw, std::int64_t weight,
               LevelNode** spareCell) {
    ClassVarRecord& v = model->classVars[i];
    LevelNode* node = *spareCell;
    // One node is allocated ahead and used as the search key; it is kept for the next value if the
    // level already exists.
    if (node == nullptr) node = reinterpret_cast<LevelNode*>(work_array<char>(work, work->nodeSize));
    std::memcpy(node->key, work->formattedValues[i], static_cast<std::size_t>(v.levelNameWidth));
    auto* held = reinterpret_cast<LevelNode*>(ztrebdf(&work->levelSets[i], &node->header, v.levelNameWidth, work->keyOffset, nullptr));
    if (held == node) {
        *spareCell = nullptr;
        node->frequency = weight;
        // Numbers the levels by first appearance, from 0, and counts them at the same time.
        node->firstObservation = work->levelCounts[i]++;
        if (is_character(v)) {
            const auto* t = static_cast<const RawText*>(raw);
            // The text is copied because the raw buffer is overwritten by the next observation.
            node->text = work_array<char>(work, t->length + 1);
            std::memcpy(node->text, t->buffer, static_cast<std::size_t>(t->length));
            node->rawLength = t->length;
        } else {
            node->number = *static_cast<const double*>(raw);
        }
        return;
    }
    *spareCell = node;
    held->frequency += weight;
    // Must run before the representative is updated below, since it compares the new value with
    // the previous one.
    if (counts_pooled_values(v)) note_stored_value(work, v, held, raw);
    if (is_character(v)) {
        const auto* t = static_cast<const RawText*>(raw);
        // The smallest text by byte order becomes the representative, so the result does not
        // depend on the order of the data.
        if (held->text != nullptr && std::memcmp(t->buffer, held->text, static_cast<std::size_t>(t->length)) < 0)
            std::memcpy(held->text, t->buffer, static_cast<std::size_t>(t->length));
    } else {
        keep_representative(&held->number, *static_cast<const double*>(raw));
    }
}

}  // namespace

// A missing value takes over and then stays; otherwise the smaller wins. Held 3 becomes 2 on
// seeing 2, then missing on a missing value, and a later 1 changes nothing.
void keep_representative(double* held, double x) {
    if (is_missing(x)) *held = x;
    else if (!is_missing(*held) && x < *held) *held = x;
}

bool frequency_order(LevelOrder code) {
    return code == LevelOrder::Freq || code == LevelOrder::FreqFormatted || code == LevelOrder::FreqData ||
           code == LevelOrder::FreqInternal;
}

bool known_order(LevelOrder code) {
    return code == LevelOrder::Formatted || code == LevelOrder::Data || code == LevelOrder::Internal ||
           frequency_order(code);
}

// Width 0 asks for the default of 16 and -1 for the variable's natural width; any other width is
// taken as given.
std::int32_t resolved_format_width(const ClassVarRecord& v) {
    if (v.levelNameWidth == 0) return kDefaultLevelWidth;
    if (v.levelNameWidth == -1) return natural_width(v.variable);
    return v.levelNameWidth;
}

bool counts_pooled_values(const ClassVarRecord& v) {
    // For a numeric variable with a format, several stored values sharing one level is expected,
    // so those are left out.
    return v.variable != nullptr && (is_character(v) || !has_format(v.variable));
}

// The view points into raw's buffer or into scratch and is valid only as long as they stay
// unchanged.
std::string_view stored_value_bytes(const ClassVarRecord& v, const void* raw, double* scratch) {
    if (is_character(v)) {
        const auto* t = static_cast<const RawText*>(raw);
        return {t->buffer, static_cast<std::size_t>(t->length)};
    }
    std::memcpy(scratch, raw, sizeof(double));
    // The sets compare bytes, and the two zeros differ in their sign bit.
    if (*scratch == 0.0) *scratch = 0.0;  // -0 is 0
    return {reinterpret_cast<const char*>(scratch), sizeof(double)};
}

// Serves as the missing test for character values; a text of length 0 counts as blank too.
bool blank_text(const char* text, std::int32_t length) {
    for (std::int32_t k = 0; k < length; ++k) {
        if (text[k] != ' ') return false;
    }
    return true;
}

std::int64_t frequency_weight(double value) {
    // Missing values and those below 1 weigh nothing; the cast drops fractions, so 2.9 counts as 2
    // and 0.5 as 0.
    if (is_missing(value) || value < 1 || value > kLargestWeight) return 0;
    return static_cast<std::int64_t>(value);
}

bool takes_missing_value(const ClassVarRecord& v, const ModelSpec& model) {
    // When incomplete observations are kept, a missing value must not become a level by itself;
    // the variable also has to ask for missing levels.
    return v.skipMissing == 0 && ((model.flags2 & kSpecKeepIncomplete) == 0 || v.missingLevels != 0);
}

void warn_truncation(ClassVarRecord* v) {
    if (v->truncationWarned != 0 || v->variable == nullptr) return;
    // Needs the width settled by zlevini: an unresolved 0 or -1 would look like a truncation.
    if (v->levelNameWidth >= natural_width(v->variable)) return;
    xpmlog(!v->truncationMessage.empty() ? v->truncationMessage : msg::level::kTruncatedLevels,
           {MsgArg(static_cast<std::int64_t>(v->variable->nameLength)), MsgArg(v->variable->name),
            MsgArg(static_cast<std::int64_t>(v->levelNameWidth))});
    v->truncationWarned = 1;
}

LevelWork* zlevini(DataSet* dataSet, ModelSpec* model) {
    HostPool* pool = xmpoolc(0, kWorkPoolBlock, kWorkPoolFlags);
    if (pool == nullptr) return nullptr;
    auto* work = pool_new<LevelWork>(pool, 1, kZeroFilled);
    if (work == nullptr) {
        // Nothing else holds the pool yet, so it is released here when the record cannot be made.
        xmpoold(pool);
        return nullptr;
    }
    work->pool = pool;
    std::int32_t total = 0, widest = 0;
    for (std::int32_t i = 0; i < model->classVarCount; ++i) {
        ClassVarRecord& v = model->classVars[i];
        v.levelNameWidth = resolved_format_width(v);
        v.pooledValues = 0;
        if (v.reference == ReferenceLevel::Unset) v.reference = ReferenceLevel::Last;
        // Each name starts where the previous one ends: widths 16, 8, 4 give offsets 0, 16, 24 and
        // a total of 28.
        v.levelNameOffset = total;
        total += v.levelNameWidth;
        if (v.levelNameWidth > widest) widest = v.levelNameWidth;
    }
    model->totalLevelNameWidth = total;
    model->maxLevelNameWidth = widest;
    work->keyOffset = static_cast<std::int32_t>(offsetof(LevelNode, key));
    // One size, fitting the widest key, is used for all variables, so that a spare node left by
    // one can serve another.
    work->nodeSize = (work->keyOffset + widest + 7 + 7) / 8 * 8;
    if (work->nodeSize < static_cast<std::int32_t>(sizeof(LevelNode))) work->nodeSize = sizeof(LevelNode);
    // Has to follow the loop above, as the buffers are sized from the resolved widths.
    allocate_buffers(work, model);
    work->source = dataSet;
    work->init = &GetInit;
    work->next = &GetNext;
    work->values = &GetVals;
    return work;
}

// Attaches the formats of the CLASS variables that come from the data set, then goes back to the
// start of the group. Returns 0 on success.
std::int32_t GetInit(LevelWork* work, ModelSpec* model) {
    DataSet* ds = source_data_set(work);
    for (std::int32_t i = 0; i < model->classVarCount; ++i) {
        const VariableDescriptor* d = model->classVars[i].variable;
        if (d != nullptr && d->number > 0) xffile(ds, kAttachFormats, &d->number, 1);
    }
    return xbyrwnd(ds, kRewindGroup) != 0 ? 1 : 0;
}

std::int32_t GetNext(LevelWork* work, ModelSpec*) { return next_group_observation(source_data_set(work)); }

// Binds the reader on first use and again whenever the serial setting changes. Returns 1 with the
// buffers filled, or 0 with their earlier contents left in place.
std::int32_t GetVals(LevelWork* work, ModelSpec* model) {
    if (work->reader.list == nullptr || work->reader.formatted != work->serial) {
        if (!bind_reader(work, model)) return 0;
    }
    if (xyvget(work->reader.list, work->reader.record) != 0) return 0;
    copy_reader_record(work, model);
    return 1;
}

std::int32_t fetch_level_values(LevelWork* work, ModelSpec* model) {
    for (std::int32_t i = 0; i < model->classVarCount; ++i) {
        if (model->classVars[i].truncationWarned == 0) warn_truncation(&model->classVars[i]);
    }
    // A record without its own values function reads through GetVals.
    return work->values != nullptr ? work->values(work, model) : GetVals(work, model);
}

bool observation_complete(const LevelWork* work, const ModelSpec* model) {
    std::int32_t numeric = 0, character = 0;
    for (std::int32_t i = 0; i < model->classVarCount; ++i) {
        const ClassVarRecord& v = model->classVars[i];
        // A missing value spoils the observation only for variables with neither flag set; either
        // flag means the variable handles missing values itself.
        const bool flagsClear = v.missingLevels == 0 && v.skipMissing == 0;
        if (is_character(v)) {
            const RawText& t = work->characterRaw[character++];
            if (flagsClear && blank_text(t.buffer, t.length)) return false;
        } else {
            const double x = work->numericRaw[numeric++];
            if (flagsClear && is_missing(x)) return false;
        }
    }
    for (std::int32_t i = 0; i < model->variableCount; ++i) {
        // Continuous variables have no such flags, so one missing value is enough.
        if (is_missing(work->continuousValues[i])) return false;
    }
    return true;
}

void track_ranges(LevelWork* work, const ModelSpec* model) {
    for (std::int32_t i = 0; i < model->variableCount; ++i) {
        const double x = work->continuousValues[i];
        if (is_missing(x)) continue;
        // Two separate tests, because the first value has to set both ends.
        if (x < work->minimum[i]) work->minimum[i] = x;
        if (x > work->maximum[i]) work->maximum[i] = x;
    }
}

// Returns 1 when the observation was used and 0 when the filter or a missing value dropped it. The
// order matters: the filter can look at the values just fetched, and no level or range is touched
// before both tests have passed.
std::int32_t zlevad1(void*, LevelWork* work, ModelSpec* model, LevelNode**, LevelNode** spareCell) {
    fetch_level_values(work, model);
    if (work->filter != nullptr && work->filter(work) == 0) return 0;
    if (!observation_complete(work, model) && (model->flags2 & kSpecKeepIncomplete) == 0) return 0;
    const std::int64_t weight = model->freqVarCopy != nullptr ? frequency_weight(model->freqValue) : 1;
    std::int32_t numeric = 0, character = 0;
    for (std::int32_t i = 0; i < model->classVarCount; ++i) {
        const ClassVarRecord& v = model->classVars[i];
        const void* raw;
        bool present;
        if (is_character(v)) {
            const RawText& t = work->characterRaw[character++];
            // add_value expects a RawText pointer for character variables and a pointer to a
            // double for numeric ones.
            raw = &t;
            present = !blank_text(t.buffer, t.length);
        } else {
            raw = &work->numericRaw[numeric];
            present = !is_missing(work->numericRaw[numeric++]);
        }
        // Comes after the slot counters have moved on; skipping earlier would give the following
        // variables the wrong raw values.
        if (work->collect[i] == 0) continue;
        if (present || takes_missing_value(v, *model)) add_value(work, model, i, raw, weight, spareCell);
    }
    track_ranges(work, model);
    return 1;
}

// For a caller that already has the formatted key: it goes into the buffer add_value reads. key
// must hold levelNameWidth bytes.
void add_level(LevelWork* work, ModelSpec* model, std::int32_t i, const char* key, const void* raw, std::int64_t weight,
               LevelNode** spareCell) {
    std::memcpy(work->formattedValues[i], key, static_cast<std::size_t>(model->classVars[i].levelNameWidth));
    add_value(work, model, i, raw, weight, spareCell);
}

void zlevadd(DataSet* dataSet, LevelWork* work, ModelSpec* model) {
    if (work->threads != nullptr && work->threads->workerCount > 0) {
        // A false return means the threads did not do the work, and the serial loop below takes
        // over.
        if (collect_levels_threaded(dataSet, work, model)) return;
    }
    // Set before any values are read, since bind_reader includes the formatted values only in
    // serial mode.
    work->serial = 1;
    if (work->init(work, model) != 0) return;
    LevelNode* last = nullptr;
    // Lives across the whole loop, so repeated levels cost no new node.
    LevelNode* spare = nullptr;
    while (work->next(work, model) != 0) zlevad1(nullptr, work, model, &last, &spare);
}

// Gives the midpoint and half-width of variable i. Minimum 2 and maximum 10 give 6 and 4 and
// return 2; a constant variable has half-width 0 and returns 1; one without values returns 0 and
// leaves result unset.
std::int32_t zlevllm(void*, LevelWork* work, void*, std::int32_t i, double result[2]) {
    if (work->minimum[i] == DBL_MAX) return 0;
    result[0] = (work->maximum[i] + work->minimum[i]) * 0.5;
    result[1] = (work->maximum[i] - work->minimum[i]) * 0.5;
    return result[1] == 0 ? 1 : 2;
}

}  // namespace tavro
