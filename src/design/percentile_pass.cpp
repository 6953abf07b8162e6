#include "design/percentile_pass.h"

#include <cmath>

#include "design/usable_observations.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/status.h"
#include "util/balanced_tree.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

constexpr double kPositionTolerance = 1.110223024625157e-13;

// A record of the sorted files: the value and, with a frequency variable,
// its floored frequency.
struct ValueRecord {
    double value;
    double frequency;
};

std::int64_t record_bytes(bool withFrequency) { return withFrequency ? 16 : 8; }

// Ends the step after a failed utility-file or sort call: the host's text
// of the status, every file closed.
[[noreturn]] void file_failure(PercentileSortWork* work, std::int32_t status) {
    work->status = status;
    xprrlog(0, static_cast<std::uint32_t>(status));
    release_percentile_files(work);
    xexit(kExitFile, 0);
}

void check(PercentileSortWork* work, std::int32_t status) {
    if (status < 0) file_failure(work, status);
}

// Marks the variables of the statements whose splines take percentile
// knots and numbers them in variable order; the slot count.
std::int32_t mark_slots(const ModelSpec* model, PercentileSortWork* work) {
    work->varSlot = pool_new<std::int32_t>(host().taskPool, std::max(model->variableCount, 1), 0x3006);
    for (std::int32_t v = 0; v < model->variableCount; ++v) work->varSlot[v] = -1;
    for (std::int32_t r = 0; r < model->constructedCount; ++r) {
        const ConstructedEffect& e = model->constructedEffects[r];
        if (e.effectType != ConstructedType::Spline || e.firstOfStatement == 0 ||
            e.splineSpec->knotMethod != KnotMethod::Percentiles) {
            continue;
        }
        for (std::int32_t i = 0; i < e.statementVarCount; ++i) work->varSlot[e.contPositions[i]] = 0;
    }
    std::int32_t slots = 0;
    for (std::int32_t v = 0; v < model->variableCount; ++v) {
        if (work->varSlot[v] == 0) ++slots;
    }
    if (slots == 0) return 0;
    work->slotVar = pool_new<std::int32_t>(host().taskPool, slots, 0x3006);
    std::int32_t k = 0;
    for (std::int32_t v = 0; v < model->variableCount; ++v) {
        if (work->varSlot[v] != 0) continue;
        work->slotVar[k] = v;
        work->varSlot[v] = k++;
    }
    return slots;
}

// Reads every observation and appends each slot's value (and the floored
// frequency) to its raw file.
void write_values(LevelBlock* lb, PercentileSortWork* work) {
    const bool withFrequency = lb->freqRecord != nullptr;
    for_each_usable_observation(lb, [&](double frequency, double) {
        if (withFrequency) work->freqTotal += frequency;
        work->obsTotal += 1.0;
        for (std::int32_t k = 0; k < work->slotCount; ++k) {
            const ValueRecord rec{lb->contValues[work->slotVar[k]], frequency};
            check(work, xcwrite(work->rawFiles[k], &rec, record_bytes(withFrequency)));
        }
    });
}

// Sorts one slot's raw file by value into its sorted file.
void sort_slot(PercentileSortWork* work, std::int32_t k, std::int64_t recordLength) {
    check(work, xcpoint(work->rawFiles[k], kFileRewind));
    check(work, xcpoint(work->sortedFiles[k], kFileRewind));
    SortInput input{work->rawFiles[k], recordLength, static_cast<std::int64_t>(work->obsTotal), nullptr};
    SortKey key{0, 8, kSortKeyDouble, kSortAscending, 0};
    SortRequest request{};
    request.init = &zsorxci;
    request.finish = &zsorxct;
    request.parameters.input = &input;
    request.parameters.output = work->sortedFiles[k];
    request.parameters.keyCount = 1;
    request.parameters.keys = &key;
    request.parameters.routines[kSortGetSlot] = reinterpret_cast<void*>(&zxcget);
    request.parameters.routines[kSortPutSlot] = reinterpret_cast<void*>(&zxcput);
    request.parameters.routines[kSortReturnSlot] = reinterpret_cast<void*>(&zxcrtn);
    check(work, zsort(&request));
}

// The value at 1-based rank i of the sorted file without frequencies.
double value_at(PercentileSortWork* work, SeqFile* file, double rank) {
    double value = 0.0;
    check(work, xcpntd(file, 8.0 * (rank - 1.0)));
    check(work, xcread(file, &value, 8));
    return value;
}

// The percentile knots without frequencies: x(j+1), or the mean of x(j)
// and x(j+1) when p N is the whole number j (quantile type 2).
void direct_knots(PercentileSortWork* work, SeqFile* file, const SplineSpec* s, std::int32_t count, double* knots) {
    const double n = work->obsTotal;
    for (std::int32_t i = 1; i <= count; ++i) {
        const double p = s->percentileForm == PercentileForm::Count ? static_cast<double>(i) / (count + 1) : s->percentiles[i - 1] / 100.0;
        const double pos = p * n;
        const double j = std::floor(pos + kPositionTolerance);
        const bool exact = std::fabs(pos - j) <= kPositionTolerance;
        if (j - 1.0 < 0.0) {
            knots[i - 1] = value_at(work, file, 1.0);
        } else if (j >= n) {
            knots[i - 1] = value_at(work, file, n);
        } else {
            const double lower = value_at(work, file, j);
            double upper = 0.0;
            check(work, xcread(file, &upper, 8));
            knots[i - 1] = exact ? (lower + upper) / 2.0 : upper;
        }
    }
}

// The percentile knots with frequencies, in one forward scan: the record
// that holds rank j + 1 of the values repeated by their frequencies gives
// x(j+1); x(j) is the previous record's value when the records before
// hold exactly j, else the same.
void frequency_knots(PercentileSortWork* work, SeqFile* file, const SplineSpec* s, std::int32_t count, double* knots) {
    const double n = work->freqTotal;
    double sum = 0.0;
    double before = 0.0;
    double current = 0.0;
    double previous = 0.0;
    bool started = false;
    bool havePrevious = false;
    for (std::int32_t i = 1; i <= count; ++i) {
        const double p = s->percentileForm == PercentileForm::Count ? static_cast<double>(i) / (count + 1) : s->percentiles[i - 1] / 100.0;
        const double pos = p * n;
        const double j = std::floor(pos + kPositionTolerance);
        const bool exact = std::fabs(pos - j) <= kPositionTolerance;
        ValueRecord rec{};
        while ((!started || sum <= j) && xcread(file, &rec, 16) >= 0) {
            if (started) {
                previous = current;
                havePrevious = true;
            }
            current = rec.value;
            before = sum;
            sum += rec.frequency;
            started = true;
        }
        knots[i - 1] = exact && havePrevious && before == j ? (previous + current) / 2.0 : current;
    }
}

}  // namespace

std::int32_t percentile_pass(LevelBlock* lb, PercentileSortWork* work) {
    work->slotCount = mark_slots(lb->modelSpec, work);
    if (work->slotCount == 0) return kPercentilesReady;
    work->rawFiles = pool_new<SeqFile*>(host().taskPool, work->slotCount, 0x3006);
    work->sortedFiles = pool_new<SeqFile*>(host().taskPool, work->slotCount, 0x3006);
    for (std::int32_t k = 0; k < work->slotCount; ++k) {
        check(work, xcopen(&work->rawFiles[k], nullptr));
        check(work, xcopen(&work->sortedFiles[k], nullptr));
    }
    write_values(lb, work);
    if (work->obsTotal == 0.0) return kPercentilesNoData;
    const std::int64_t length = record_bytes(lb->freqRecord != nullptr);
    for (std::int32_t k = 0; k < work->slotCount; ++k) sort_slot(work, k, length);
    return kPercentilesReady;
}

void release_percentile_files(PercentileSortWork* work) {
    for (std::int32_t k = 0; k < work->slotCount; ++k) {
        if (work->rawFiles != nullptr && work->rawFiles[k] != nullptr) xcclose(work->rawFiles[k], 1);
        if (work->sortedFiles != nullptr && work->sortedFiles[k] != nullptr) xcclose(work->sortedFiles[k], 1);
        if (work->rawFiles != nullptr) work->rawFiles[k] = nullptr;
        if (work->sortedFiles != nullptr) work->sortedFiles[k] = nullptr;
    }
}

void percentile_knots(PercentileSortWork* work, std::int32_t slot, const SplineSpec* spline, std::int32_t count,
                      double* knots) {
    SeqFile* file = work->sortedFiles[slot];
    check(work, xcpoint(file, kFileRewind));
    if (work->freqTotal != 0.0) frequency_knots(work, file, spline, count, knots);
    else direct_knots(work, file, spline, count, knots);
}

}  // namespace tavro
