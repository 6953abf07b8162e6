// The product-limit estimator and its entry-time form.
#include "data/kaplan_meier.h"

#include <cmath>
#include <vector>

#include "common/records.h"
#include "host/scratch_services.h"
#include "host/status.h"
#include "host/services.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

// Turns work rows, stored latest time first, into survival curve records in an output file. tvgkm
// picks one of the two estimators by the response form. Each first settles how many event times
// there are, since that number fixes the slot of every record, and then fills the slots so that
// time increases. estimate rewrites those records with the curve, and reverse_and_close may turn
// them round afterwards. The helpers share the files' read and write positions, so each seeks
// before its first access.
constexpr std::int64_t kRecordBytes = sizeof(KmEstimateRecord);

// One work row at a time from the input file.
struct RowReader {
    SeqFile* file;
    KmWorkLayout layout;
    std::int32_t eventCode;
    // Held in whole doubles, rounded up: a layout of 29 bytes gets 4 doubles, so a read of bytes()
    // bytes stays inside the buffer.
    std::vector<double> row;

    RowReader(SeqFile* f, const KmWorkLayout& l, std::int32_t code)
        : file(f), layout(l), eventCode(code), row(static_cast<std::size_t>((l.bytes() + 7) / 8)) {}

    void read() { xcread(file, row.data(), layout.bytes()); }
    double time() const { return row[KmWorkLayout::time]; }
    double entry() const { return row[KmWorkLayout::entry]; }
    double weight() const { return row[KmWorkLayout::frequency] * row[KmWorkLayout::weight]; }
    // Truncation makes a status of 1.5 match event code 1. A NaN status equals no code, so such a
    // row counts only toward the risk set.
    bool event() const { return std::trunc(row[KmWorkLayout::status]) == static_cast<double>(eventCode); }
};

double record_position(double start, std::int64_t slot) { return start + static_cast<double>(kRecordBytes * slot); }

void put_record(SeqFile* file, double position, const KmEstimateRecord& r) {
    xcpntd(file, position);
    xcwrite(file, &r, kRecordBytes);
}

KmEstimateRecord get_record(SeqFile* file, double position) {
    KmEstimateRecord r{};
    xcpntd(file, position);
    xcread(file, &r, kRecordBytes);
    return r;
}


// Rewrites the D records (increasing time) with the estimate at each time.
void estimate(const ProcContext* ctx, SeqFile* output, double start, std::int64_t count) {
    // Both forms accumulate from the smallest time, so this must run before any reversal. With (d,
    // n) = (1, 4) and then (1, 2), the product form gives 0.75 and 0.375, the hazard form
    // exp(-0.25) = 0.779 and exp(-0.75) = 0.472.
    const bool hazard = censoring_hazard_form(ctx);
    double survival = 1.0;
    double cumulative = 0.0;
    for (std::int64_t i = 0; i < count; ++i) {
        KmEstimateRecord r = get_record(output, record_position(start, i));
        const double ratio = r.events / r.atRisk;
        if (hazard) {
            cumulative += ratio;
            r.survival = std::exp(-cumulative);
        } else {
            survival *= 1.0 - ratio;
            r.survival = survival;
        }
        put_record(output, record_position(start, i), r);
    }
}

// Puts the D records in decreasing time and appends the time-0 record.
void reverse_and_close(SeqFile* output, double start, std::int64_t count, double atRisk) {
    // With 5 records, slots 0 and 4 and slots 1 and 3 trade places and slot 2 stays. Both records
    // of a pair are read before either is written. With a count of 0 only the closing record is
    // written, in slot 0.
    for (std::int64_t i = 0; i < count / 2; ++i) {
        const KmEstimateRecord low = get_record(output, record_position(start, i));
        const KmEstimateRecord high = get_record(output, record_position(start, count - 1 - i));
        put_record(output, record_position(start, i), high);
        put_record(output, record_position(start, count - 1 - i), low);
    }
    put_record(output, record_position(start, count), KmEstimateRecord{0.0, 0.0, atRisk, 1.0});
}

// The number of distinct event times of the rows (latest first).
std::int64_t count_event_times(RowReader& rows, double position, std::int64_t rowCount) {
    xcpntd(rows.file, position);
    std::int64_t count = 0;
    double t = 0.0, d = 0.0;
    for (std::int64_t i = 0; i < rowCount; ++i) {
        rows.read();
        // A drop in time closes the previous time's group, which counts only if it had event
        // weight. tabulate must use the same tests, here and after the loop, or its records would
        // miss the slots counted here.
        if (i > 0 && rows.time() < t && d > 0.0) {
            ++count;
            d = 0.0;
        }
        t = rows.time();
        if (rows.event()) d += rows.weight();
    }
    if (d != 0.0) ++count;
    return count;
}

// Writes (t, d, n) per event time from the last slot down; the total weight.
double tabulate(RowReader& rows, double position, std::int64_t rowCount, SeqFile* output, double start,
                std::int64_t count) {
    xcpntd(rows.file, position);
    // Times 9 (censored), 7 and 7 (events), 4 (censored) and 2 (event) with unit weights give a
    // count of 2: slot 1 gets (7, 2, 3), then slot 0 gets (2, 1, 5).
    std::int64_t slot = count - 1;
    double t = 0.0, d = 0.0, n = 0.0;
    for (std::int64_t i = 0; i < rowCount; ++i) {
        rows.read();
        // The record goes out before this row joins n, so n covers exactly the rows with time t or
        // later, ties and censored rows included.
        if (i > 0 && rows.time() < t && d > 0.0) {
            put_record(output, record_position(start, slot--), KmEstimateRecord{t, d, n, 0.0});
            d = 0.0;
        }
        n += rows.weight();
        t = rows.time();
        if (rows.event()) d += rows.weight();
    }
    if (d != 0.0) put_record(output, record_position(start, slot), KmEstimateRecord{t, d, n, 0.0});
    return n;
}

// Groups the event rows by time into the event file as (t, d) records,
// latest first; their number.
std::int64_t group_event_times(RowReader& rows, double position, std::int64_t rowCount, SeqFile* events) {
    // The scratch file is reused by each call, and kmEstimate2 reads its groups from position 0.
    xcpoint(events, kFileEmpty);
    xcpntd(rows.file, position);
    std::int64_t count = 0;
    // Tells whether group holds a time yet; its initial time of 0 could otherwise pass for a real
    // one.
    bool open = false;
    KmEstimateRecord group{};
    for (std::int64_t i = 0; i < rowCount; ++i) {
        rows.read();
        if (!rows.event()) continue;
        if (open && rows.time() == group.time) {
            group.events += rows.weight();
            continue;
        }
        if (open) {
            xcwrite(events, &group, kRecordBytes);
            ++count;
        }
        group = KmEstimateRecord{rows.time(), rows.weight(), 0.0, 0.0};
        open = true;
    }
    if (open && group.events > 0.0) {
        xcwrite(events, &group, kRecordBytes);
        ++count;
    }
    return count;
}

// The weight at risk at t: rows entered before t and not left before it.
double at_risk_with_entry(RowReader& rows, double position, std::int64_t rowCount, double t) {
    xcpntd(rows.file, position);
    double n = 0.0;
    for (std::int64_t i = 0; i < rowCount; ++i) {
        rows.read();
        // Rows come latest first, so no later row can reach t. For t = 5 and (entry, time) rows
        // (2, 9), (5, 8), (0, 5), (1, 4), the first and third count and the fourth ends the scan.
        if (rows.time() < t) break;
        if (rows.entry() < t) n += rows.weight();
    }
    return n;
}

}  // namespace

bool censoring_hazard_form(const ProcContext* ctx) {
    return (ctx->model.competingRisks && ctx->options.cifEstimator != CifEstimator::ProductLimit) ||
           ctx->model.censorCurveMethod == CensorCurve::Breslow;
}

KmWorkLayout km_work_layout(const ProcContext* ctx) {
    KmWorkLayout layout;
    layout.hasEntry = ctx->model.responseForm != ResponseForm::Time;
    // The extra bytes widen the row that RowReader steps over, so whatever writes the rows must
    // agree with this condition, or every row after the first is read from a wrong offset.
    if (ctx->model.competingRisks && has_any(ctx->options.covarianceOptions, CovarianceOptions::Aggregate)) layout.extraBytes = ctx->data.idWidth;
    return layout;
}

void tvgkm(ProcContext* ctx) {
    KaplanMeierRecord* km = ctx->requests.kaplanMeier;
    if (ctx->model.responseForm == ResponseForm::Time) {
        km->kmEstimator = &kmEstimate1;
        return;
    }
    if (open_utility_file(&km->kmEventFile) < 0) xexit(kExitFile, 0);
    // Installed only once the scratch file is open, because kmEstimate2 uses kmEventFile without a
    // check.
    km->kmEstimator = &kmEstimate2;
}

void kmEstimate1(ProcContext* ctx, SeqFile* input, SeqFile* output, std::int64_t rowCount, std::int32_t eventCode,
                 std::int32_t reverse, double inputPosition, double outputPosition, std::int64_t* resultCount) {
    RowReader rows(input, km_work_layout(ctx), eventCode);
    const std::int64_t count = count_event_times(rows, inputPosition, rowCount);
    *resultCount = count;
    const double total = tabulate(rows, inputPosition, rowCount, output, outputPosition, count);
    estimate(ctx, output, outputPosition, count);
    if (reverse == 1) reverse_and_close(output, outputPosition, count, total);
}

void kmEstimate2(ProcContext* ctx, SeqFile* input, SeqFile* output, std::int64_t rowCount, std::int32_t eventCode,
                 std::int32_t reverse, double inputPosition, double outputPosition, std::int64_t* resultCount) {
    RowReader rows(input, km_work_layout(ctx), eventCode);
    SeqFile* events = ctx->requests.kaplanMeier->kmEventFile;
    const std::int64_t count = group_event_times(rows, inputPosition, rowCount, events);
    *resultCount = count;
    double smallest = 0.0;
    for (std::int64_t k = 0; k < count; ++k) {
        KmEstimateRecord group = get_record(events, record_position(0.0, k));
        group.atRisk = at_risk_with_entry(rows, inputPosition, rowCount, group.time);
        // Groups arrive latest first: group 0 goes to the last slot and group count - 1 to slot 0,
        // which gives estimate its increasing order.
        put_record(output, record_position(outputPosition, count - 1 - k), group);
        // The last pass handles the smallest event time, so its n is what remains; with no event
        // times it stays 0.
        smallest = group.atRisk;
    }
    estimate(ctx, output, outputPosition, count);
    if (reverse == 1) reverse_and_close(output, outputPosition, count, smallest);
}

}  // namespace tavro
