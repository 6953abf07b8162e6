// The risk-set mean file: its four writers over the risk-set rows of the
// data pass, and the page walk that writers and readers share.
#include "inference/risk_set_means.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/proc_context.h"
#include "common/records.h"
#include "data/risk_rows.h"
#include "host/scratch_services.h"
#include "host/services.h"
#include "host/status.h"
#include "inference/risk_exp.h"
#include "likelihood/pass_kernels.h"
#include "likelihood/risk_set_pass.h"
#include "likelihood/selectors.h"

namespace tavro {

namespace {

constexpr double kTinySum = 1.491668147e-154;
constexpr double kInverseOfTiny = 6.703903961555868e153;

// One stratum's pages as a writer fills them. Rows come latest time first,
// so they fill the pages backwards: the first row goes to the last slot of
// the last page, and when a page is full it is written back and the page
// before it mapped. Only one page is mapped at a time.
struct PageFill {
    UtilityFile* file = nullptr;
    std::int64_t first = 0;  // the stratum's first page
    std::int64_t page = 0;   // the page mapped
    std::int64_t slot = -1;  // the next slot to fill
    double* data = nullptr;
};

double* map_page(UtilityFile* file, std::int64_t page, std::int32_t mode) {
    void* cell = nullptr;
    check_page_status(xcbgetp(file->handle, page, mode, &cell));
    return static_cast<double*>(cell);
}

// The D pages of T rows from pageBase + 1 on: the file takes the first D - 1
// at once (each mapped new and released), then the last is mapped; the
// file's stratumPages and lastPageRows are set.
void begin_pages(PageFill& f, UtilityFile* file, std::int64_t pageBase, std::int64_t rows) {
    const std::int64_t D = stratum_page_count(file, rows);
    const std::int64_t last = rows - (D - 1) * file->rowsPerPage;
    file->stratumPages = D;
    file->lastPageRows = last;
    for (std::int64_t k = 1; k < D; ++k) {
        map_page(file, pageBase + k, kPageNew);
        xcbmlok(file->handle, pageBase + k);
    }
    f.file = file;
    f.first = pageBase + 1;
    f.page = pageBase + D;
    f.data = map_page(file, f.page, kPageNew);
    f.slot = last - 1;
}

void put_row(PageFill& f, const double* row) {
    const std::int64_t width = f.file->rowDoubles;
    if (f.slot < 0) {
        if (f.page <= f.first) return;  // more rows than the stratum has event times
        check_page_status(xcbwrtp(f.file->handle, f.page));
        f.data = map_page(f.file, --f.page, kPageNew);
        f.slot = f.file->rowsPerPage - 1;
    }
    std::memcpy(f.data + f.slot * width, row, sizeof(double) * static_cast<std::size_t>(width));
    --f.slot;
}

void end_pages(PageFill& f) { check_page_status(xcbwrtp(f.file->handle, f.page)); }

}  // namespace

// The running sums of one stratum's writer.
struct RiskMeanSink {
    RiskMeanLayout layout;
    bool freshPerTime = false;   // the risk set of every event time is built afresh
    std::vector<double> times;   // the stratum's event times, latest first
    std::size_t closed = 0;
    std::vector<double> hi;      // S1 then S0
    std::vector<double> tied;    // the failures' S1 then S0
    double failures = 0.0;       // d
    double failureCount = 0.0;   // their frequency count
    std::vector<double> row;
    PageFill pages;

    explicit RiskMeanSink(const RiskMeanLayout& l)
        : layout(l),
          hi(static_cast<std::size_t>(l.p) + 1, 0.0),
          tied(hi.size(), 0.0),
          row(static_cast<std::size_t>(l.width()), 0.0) {}
};

namespace {

// The terms of the pass framework: add a row at risk, close an event time
// (the means are never swept, so no row leaves the sums).
struct MeanTerms {
    static void add(const PassSpec& s, PassState& /*state*/, const double* row, bool event, bool /*leaves*/) {
        RiskMeanSink& k = *s.meanSink;
        const std::int32_t p = k.layout.p;
        const double f = pass::row_freq(s.layout, row);
        const double c = f * pass::row_weight(s, row);
        const double* x = pass::row_covariates(s, row);
        const double e = c * risk_exp(pass::linear_predictor(s, row, x));
        double* __restrict hi = k.hi.data();
        for (std::int32_t i = 0; i < p; ++i) hi[i] += e * x[i];
        hi[p] += e;
        if (!event) return;
        k.failures += c;
        k.failureCount += f;
        double* __restrict tied = k.tied.data();
        for (std::int32_t i = 0; i < p; ++i) tied[i] += e * x[i];
        tied[p] += e;
    }

    static void close(const PassSpec& s, PassState& /*state*/) {
        RiskMeanSink& k = *s.meanSink;
        const RiskMeanLayout& L = k.layout;
        const std::int32_t p = L.p;
        double* row = k.row.data();
        row[L.kTime] = k.closed < k.times.size() ? k.times[k.closed] : 0.0;
        ++k.closed;
        row[L.kFailures] = k.failures;
        const double S0 = k.hi[p];
        if (L.efron) {
            row[L.kRisk] = S0;
            std::copy(k.hi.begin(), k.hi.begin() + p, row + L.kSums);
            row[L.tiedCount()] = k.failureCount;
            row[L.tiedRisk()] = k.tied[p];
            std::copy(k.tied.begin(), k.tied.begin() + p, row + L.tiedSums());
        } else {
            // A sum that is not a number stays one (a linear predictor that
            // is not a number), so that the residuals report it.
            const double inverse = S0 >= kTinySum ? 1.0 / S0 : (S0 != S0 ? S0 : kInverseOfTiny);
            row[L.kRisk] = inverse;
            for (std::int32_t i = 0; i < p; ++i) row[L.kSums + i] = k.hi[i] * inverse;
        }
        put_row(k.pages, row);
        k.failures = k.failureCount = 0.0;
        std::fill(k.tied.begin(), k.tied.end(), 0.0);
        if (!k.freshPerTime) return;
        std::fill(k.hi.begin(), k.hi.end(), 0.0);
    }
};

// The ordinary layout, read by event-time record: rows are only added; the
// record closes the time.
void mean_rows(const PassSpec& spec, PassState& state, const double* rows, std::int64_t count) {
    for (std::int64_t r = 0; r < count; ++r) {
        const double* row = rows + r * spec.layout.width;
        MeanTerms::add(spec, state, row, row_status(row[spec.layout.tieCode]) == RowStatus::Event, false);
    }
}

void mean_block(const PassSpec& spec, PassState& state, const double* rows, std::int64_t count, std::int64_t first,
                std::int64_t candidatesFrom) {
    pass::block_rows<MeanTerms>(spec, state, rows, count, first, candidatesFrom);
}

void mean_close(const PassSpec& spec, PassState& state) { MeanTerms::close(spec, state); }

// The stratum's event times from its event-time records, latest first.
std::vector<double> event_times(ProcContext* ctx, const StratumRecord* s) {
    std::vector<double> times(static_cast<std::size_t>(s->eventTimeCount));
    SeqFile* file = ctx->data.utilityFiles[kEventFileSlot];
    xcpntd(file, s->eventTimePosition);
    for (double& t : times) {
        EventTimeRecord r{};
        xcread(file, &r, sizeof r);
        t = r.time;
    }
    return times;
}

// One writer: the stratum's risk sets at beta as the likelihood passes read them,
// into a sink that writes a row at every event time.
std::int32_t write_stratum(ProcContext* ctx, const double* beta, const StratumRecord* s, UtilityFile* file, std::int64_t pageBase,
                           bool perEventTime, bool efron) {
    RiskMeanLayout layout = risk_mean_layout(ctx);
    layout.efron = efron;
    RiskMeanSink sink(layout);
    sink.freshPerTime = perEventTime;
    sink.times = event_times(ctx, s);
    begin_pages(sink.pages, file, pageBase, s->eventTimeCount);
    PassSpec spec = context_pass_spec(ctx, beta, PassMode::Value);
    spec.meanSink = &sink;
    PassMethod method;
    method.rows = &mean_rows;
    method.block = &mean_block;
    method.close = &mean_close;
    method.perEventTime = perEventTime;
    method.byRecord = !perEventTime;
    stratum_pass(ctx, spec, method, s);
    end_pages(sink.pages);
    return 0;
}

}  // namespace

RiskMeanLayout risk_mean_layout(const ProcContext* ctx) {
    return RiskMeanLayout{ctx->design.parameterCount, ctx->model.ties == Ties::Efron, ctx->requests.zphOptions != nullptr};
}

bool has_mean_rows(const StratumRecord* s) { return s->skipped == 0 && s->eventTotal != 0.0; }

std::int64_t stratum_page_count(const UtilityFile* file, std::int64_t rows) {
    return (rows + file->rowsPerPage - 1) / file->rowsPerPage;
}

std::int32_t zbarBresl(ProcContext* ctx, const double* beta, const StratumRecord* s, UtilityFile* file, std::int64_t pageBase) {
    return write_stratum(ctx, beta, s, file, pageBase, false, false);
}

std::int32_t zbarEfron(ProcContext* ctx, const double* beta, const StratumRecord* s, UtilityFile* file, std::int64_t pageBase) {
    return write_stratum(ctx, beta, s, file, pageBase, false, true);
}

std::int32_t tzbaBresl(ProcContext* ctx, const double* beta, const StratumRecord* s, UtilityFile* file, std::int64_t pageBase) {
    return write_stratum(ctx, beta, s, file, pageBase, true, false);
}

std::int32_t tzbaEfron(ProcContext* ctx, const double* beta, const StratumRecord* s, UtilityFile* file, std::int64_t pageBase) {
    return write_stratum(ctx, beta, s, file, pageBase, true, true);
}

std::int32_t tvgsuff(ProcContext* ctx, const double* beta, UtilityFile* file) {
    xcbtrnc(file->handle, 0);
    const bool timeDependent = per_event_time(ctx);
    const bool efron = ctx->model.ties == Ties::Efron;
    std::int64_t pageBase = 0;
    for (const StratumRecord* s = ctx->data.strata; s != nullptr; s = s->next) {
        if (!has_mean_rows(s)) continue;
        if (timeDependent) efron ? tzbaEfron(ctx, beta, s, file, pageBase) : tzbaBresl(ctx, beta, s, file, pageBase);
        else efron ? zbarEfron(ctx, beta, s, file, pageBase) : zbarBresl(ctx, beta, s, file, pageBase);
        pageBase += stratum_page_count(file, s->eventTimeCount);
    }
    return 0;
}

void read_mean_page(UtilityFile* file, std::int64_t pageBase, std::int64_t k, std::int64_t rows, double* out) {
    const std::int64_t page = pageBase + 1 + k;
    const double* data = map_page(file, page, kPageRead);
    std::memcpy(out, data, sizeof(double) * static_cast<std::size_t>(rows * file->rowDoubles));
    xcbmlok(file->handle, page);
}

void check_page_status(std::int32_t status) {
    if (status != 0) xprrlog(0, static_cast<std::uint32_t>(status));
    if (status < 0) xexit(kExitFile, 0);
}

}  // namespace tavro
