#include "design/level_slices.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "design/data_access.h"
#include "design/range_slices.h"
#include "effects/level_threads.h"
#include "host/missing.h"
#include "host/services.h"
#include "linalg/dense/puddle_pool.h"

namespace tavro {

namespace {

// One level as a slice saw it: its formatted value, its weight in the slice
// and its representative (the stored value of a numeric variable, the
// stored text of a character one), kept as the serial pass keeps it.
struct SliceLevel {
    std::string key;
    double number = 0.0;
    std::string text;
    std::int64_t weight = 0;
    // Where pooled values are counted: the level's distinct stored values
    // (stored_value_bytes), once a second one is seen.
    std::unordered_set<std::string> values;
};

// A slice's levels per CLASS variable in the order it first saw them, found
// by formatted value, and its ranges.
struct SliceLevels {
    std::vector<std::vector<SliceLevel>> levels;
    std::vector<std::unordered_map<std::string, std::size_t>> index;
    std::vector<double> minimum, maximum;
};

struct LevelJob {
    LevelBlock* lb;
    const LevelWork* work;
    ModelSpec* model;
    VariableList* list;
    std::int64_t recordBytes;
    std::int64_t first;  // observation number of the group's first
    std::int64_t count;
    std::vector<SliceLevels> slices;
    std::atomic<bool> failed{false};
};

// One observation's values as the serial pass fetches them, in buffers of
// the slice's own, and a copy of the work record that reads them.
struct SliceValues {
    std::vector<double> continuous, numeric, minimum, maximum;
    std::vector<std::vector<char>> formatted, character;
    std::vector<char*> formattedCells;
    std::vector<RawText> characterCells;
    double frequency = 0.0;
    LevelWork view;

    SliceValues(const LevelWork& work, const ModelSpec& model)
        : continuous(static_cast<std::size_t>(model.variableCount)),
          numeric(static_cast<std::size_t>(work.numericCount)),
          minimum(static_cast<std::size_t>(model.variableCount), DBL_MAX),
          maximum(static_cast<std::size_t>(model.variableCount), -DBL_MAX),
          view(work) {
        for (std::int32_t i = 0; i < model.classVarCount; ++i) {
            const ClassVarRecord& v = model.classVars[i];
            formatted.emplace_back(static_cast<std::size_t>(v.levelNameWidth) + 1, ' ');
            if (is_character(v)) character.emplace_back(static_cast<std::size_t>(v.variable->length) + 1, ' ');
        }
        for (auto& f : formatted) formattedCells.push_back(f.data());
        for (auto& c : character) characterCells.push_back(RawText{c.data(), static_cast<std::int32_t>(c.size()) - 1});
        view.continuousValues = continuous.data();
        view.numericRaw = numeric.data();
        view.characterRaw = characterCells.data();
        view.formattedValues = formattedCells.data();
        view.minimum = minimum.data();
        view.maximum = maximum.data();
    }

    LevelValues cells() {
        return LevelValues{continuous.data(), formattedCells.data(), numeric.data(), characterCells.data(), &frequency};
    }
};

// A known level meets a stored value: one that differs from the level's
// representative joins its distinct values (made at the second value, with
// the representative in it).
void note_slice_value(const ClassVarRecord& v, SliceLevel& level, const void* raw) {
    double a = 0.0, b = 0.0;
    RawText held{level.text.data(), static_cast<std::int32_t>(level.text.size())};
    const std::string_view value = stored_value_bytes(v, raw, &a);
    const std::string_view representative = stored_value_bytes(v, is_character(v) ? static_cast<const void*>(&held) : &level.number, &b);
    if (level.values.empty()) {
        if (value == representative) return;
        level.values.emplace(representative);
    }
    level.values.emplace(value);
}

// Adds the fetched value of CLASS variable i to the slice's levels, as
// add_value adds it to a level set.
void add_slice_value(SliceLevels& out, const SliceValues& values, const ClassVarRecord& v, std::int32_t i,
                     const void* raw, std::int64_t weight) {
    std::string key(values.formattedCells[static_cast<std::size_t>(i)], static_cast<std::size_t>(v.levelNameWidth));
    auto& index = out.index[static_cast<std::size_t>(i)];
    auto& levels = out.levels[static_cast<std::size_t>(i)];
    const auto [at, added] = index.try_emplace(std::move(key), levels.size());
    if (added) {
        SliceLevel level{at->first, 0.0, {}, weight, {}};
        if (is_character(v)) {
            const auto* t = static_cast<const RawText*>(raw);
            level.text.assign(t->buffer, static_cast<std::size_t>(t->length));
        } else {
            level.number = *static_cast<const double*>(raw);
        }
        levels.push_back(std::move(level));
        return;
    }
    SliceLevel& held = levels[at->second];
    held.weight += weight;
    if (counts_pooled_values(v)) note_slice_value(v, held, raw);
    if (is_character(v)) {
        const auto* t = static_cast<const RawText*>(raw);
        if (std::memcmp(t->buffer, held.text.data(), static_cast<std::size_t>(t->length)) < 0)
            held.text.assign(t->buffer, static_cast<std::size_t>(t->length));
    } else {
        keep_representative(&held.number, *static_cast<const double*>(raw));
    }
}

// The observations of slice k, each taken as zlevad1 takes one.
void level_slice(void* data, std::int32_t k) {
    auto& job = *static_cast<LevelJob*>(data);
    const ModelSpec& model = *job.model;
    SliceLevels& out = job.slices[static_cast<std::size_t>(k)];
    out.levels.resize(static_cast<std::size_t>(model.classVarCount));
    out.index.resize(static_cast<std::size_t>(model.classVarCount));
    SliceValues values(*job.work, model);
    const LevelValues cells = values.cells();
    std::vector<char> record(static_cast<std::size_t>(job.recordBytes));
    const bool keepIncomplete = (model.flags2 & kSpecKeepIncomplete) != 0;
    const std::int64_t from = k * kRangeSliceRows, to = std::min(job.count, from + kRangeSliceRows);
    for (std::int64_t r = from; r < to; ++r) {
        if (read_observation_at(job.list, job.first + r, record.data(), nullptr, 0) != 0) {
            job.failed.store(true, std::memory_order_relaxed);
            return;
        }
        level_values_of(job.lb, record.data(), cells);
        if (!observation_complete(&values.view, &model) && !keepIncomplete) continue;
        const std::int64_t weight = model.freqVarCopy != nullptr ? frequency_weight(values.frequency) : 1;
        std::int32_t numeric = 0, character = 0;
        for (std::int32_t i = 0; i < model.classVarCount; ++i) {
            const ClassVarRecord& v = model.classVars[i];
            const void* raw;
            bool present;
            if (is_character(v)) {
                const RawText& t = values.characterCells[static_cast<std::size_t>(character++)];
                raw = &t;
                present = !blank_text(t.buffer, t.length);
            } else {
                raw = &values.numeric[static_cast<std::size_t>(numeric)];
                present = !is_missing(values.numeric[static_cast<std::size_t>(numeric++)]);
            }
            if (job.work->collect[i] == 0) continue;
            if (present || takes_missing_value(v, model)) add_slice_value(out, values, v, i, raw, weight);
        }
        track_ranges(&values.view, &model);
    }
    out.minimum = values.minimum;
    out.maximum = values.maximum;
}

// The slices' levels and ranges into the work record, slice after slice.
void merge_slices(LevelJob& job, LevelWork* work, ModelSpec* model) {
    LevelNode* spare = nullptr;
    for (SliceLevels& s : job.slices) {
        for (std::int32_t i = 0; i < model->classVarCount; ++i) {
            const bool character = is_character(model->classVars[i]);
            for (SliceLevel& level : s.levels[static_cast<std::size_t>(i)]) {
                RawText text{level.text.data(), static_cast<std::int32_t>(level.text.size())};
                const void* raw = character ? static_cast<const void*>(&text) : &level.number;
                add_level(work, model, i, level.key.data(), raw, level.weight, &spare);
                // The level's other values, of no weight: none is below the
                // representative, which they leave as it is.
                for (const std::string& value : level.values) {
                    double number = 0.0;
                    std::string copy = value;
                    RawText other{copy.data(), static_cast<std::int32_t>(copy.size())};
                    if (!character) std::memcpy(&number, value.data(), sizeof number);
                    add_level(work, model, i, level.key.data(), character ? static_cast<const void*>(&other) : &number, 0, &spare);
                }
            }
        }
        for (std::int32_t v = 0; v < model->variableCount; ++v) {
            const auto u = static_cast<std::size_t>(v);
            if (s.minimum[u] < work->minimum[v]) work->minimum[v] = s.minimum[u];
            if (s.maximum[u] > work->maximum[v]) work->maximum[v] = s.maximum[u];
        }
    }
}

}  // namespace

bool collect_levels_in_slices(LevelBlock* lb, LevelWork* work, ModelSpec* model) {
    if (model->classVarCount < 1 || work->filter != nullptr || (model->flags & kSpecAcrossBy) != 0 ||
        lb->dataSet == nullptr || (model->freqVarCopy != nullptr && lb->freqRecord == nullptr))
        return false;
    std::int64_t first = 0;
    const std::int64_t count = group_observations(lb->dataSet->dataSet, &first);
    if (count < kRangeSlicesLeast) return false;
    LevelJob job{lb, work, model, nullptr, 0, first, count, {}};
    job.list = values_list(lb, true, &job.recordBytes);
    if (job.list == nullptr) return false;
    for (std::int32_t i = 0; i < model->classVarCount; ++i) warn_truncation(&model->classVars[i]);
    const auto slices = static_cast<std::int32_t>((count + kRangeSliceRows - 1) / kRangeSliceRows);
    job.slices.resize(static_cast<std::size_t>(slices));
    if (!run_jobs_threaded(slices, &level_slice, &job, pass_threads()))
        for (std::int32_t k = 0; k < slices && !job.failed.load(); ++k) level_slice(&job, k);
    if (job.failed.load()) return false;
    merge_slices(job, work, model);
    work->serial = 1;
    lb->charMode = 1;
    return true;
}

}  // namespace tavro
