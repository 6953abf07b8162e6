// The OUTPUT statistics of a BY group in three steps: the score-residual
// routines of the robust covariance write each observation's score
// residual, Schoenfeld residual and expected count into its row; one pass
// over each stratum's observation rows forms the linear predictor, its
// standard error and the stratum's survival curves and numbers at risk;
// then each row's residuals, influence statistics and survival are
// finished, and its per-parameter cells are placed in the step's columns.
#include "output/observation_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <memory_resource>
#include <span>

#include "common/model_spec.h"
#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "data/builder_steps.h"
#include "data/risk_rows.h"
#include "data/stratum_walk.h"
#include "data/statement_rows.h"
#include "effects/level_threads.h"
#include "host/missing.h"
#include "host/packed.h"
#include "host/services.h"
#include "inference/risk_exp.h"
#include "inference/risk_set_means.h"
#include "inference/robust_covariance.h"
#include "inference/score_residuals.h"
#include "likelihood/chunked_pass.h"
#include "likelihood/risk_set_pass.h"
#include "linalg/dense/eigen.h"
#include "linalg/dense/packed_matrix.h"
#include "linalg/dense/puddle_pool.h"
#include "linalg/dense/vector_kernels.h"
#include "output/stratum_rows.h"
#include "output/survival_curves.h"
#include "host/huge_pages.h"
#include "util/placement.h"

namespace tavro {

namespace {

using S = OutputStatistic;
using F = StatisticFamily;

constexpr double kSmallestNormal = 2.225073858507202e-308;
constexpr double kTinyRisk = 1.491668147e-154;
constexpr double kCholeskyTolerance = 1e-12;  // times the row's diagonal of V
constexpr double kLeastEigenvalue = 1e-30;
constexpr std::uint64_t kIndexMask = 0xffffffffu;
// A stratum's rows are finished in slices of at least kRowsPerSlice rows,
// at most kSlicesPerThread slices a thread: a stratum of fewer than twice
// kRowsPerSlice rows is finished on the calling thread.
constexpr std::size_t kRowsPerSlice = 2048;
constexpr std::size_t kSlicesPerThread = 4;
// A stratum of at least 1/kShareForPlacing of its group's rows puts its rows
// in observation order through a table of the group's rows, not a sort.
constexpr std::int64_t kShareForPlacing = 8;
// Bytes of the work block beyond its rows: the alignment of the arrays
// carved from it.
constexpr std::size_t kBlockSlack = 4096;
// A kept row's influence flag: g formed (LMAX is written), and g formed
// with no value missing (added into A when its frequency times weight is
// usable).
constexpr std::uint8_t kHasG = 1;
constexpr std::uint8_t kCompleteG = 3;
// The bytes of a cache line, and its doubles: work that slices on several
// workers write is kept that far apart.
constexpr std::size_t kLineBytes = 64;
constexpr std::size_t kLineDoubles = kLineBytes / sizeof(double);
// The rows of a tile: the residual run's block is copied into its columns,
// and the rows are finished, that many rows at a time (some 40 KB of the
// block, or of the tile's cells, at p = 10).
constexpr std::size_t kTileRows = 256;


// Runs work(first, last) for the slices of rows [0, n) cut evenly, at least
// kRowsPerSlice rows and at most kSlicesPerThread a thread: on the workers
// when threads >= 2, else in order on the calling thread. The slices
// follow from n and the thread count; work must write only its rows' own
// results, which are then the same on any number of threads.
template <class Work>
void run_row_slices_of(std::size_t n, std::int32_t threads, const Work& work) {
    struct Job {
        const Work* work;
        std::size_t n, count;
    };
    const auto perThread = static_cast<std::size_t>(std::max(threads, 1)) * kSlicesPerThread;
    Job job{&work, n, std::max<std::size_t>(std::min(n / kRowsPerSlice, perThread), 1)};
    run_jobs(
        static_cast<std::int32_t>(job.count),
        [](void* data, std::int32_t k) {
            const auto& j = *static_cast<const Job*>(data);
            const auto s = static_cast<std::size_t>(k);
            (*j.work)(s * j.n / j.count, (s + 1) * j.n / j.count);
        },
        &job, threads);
}

}  // namespace

std::vector<std::int32_t> group_step_columns(const ProcContext* ctx, std::int32_t P) {
    const std::int32_t p = ctx->design.parameterCount;
    std::vector<std::int32_t> map(static_cast<std::size_t>(p));
    for (std::int32_t k = 0; k < p; ++k) map[static_cast<std::size_t>(k)] = k;
    if (p >= P || ctx->design.groupParameterNames == ctx->design.parameterNames || ctx->design.groupParameterNames == nullptr) return map;
    auto same = [](const ParameterName& a, const ParameterName& b) {
        return a.length == b.length && (a.length == 0 || std::memcmp(a.text, b.text, static_cast<std::size_t>(a.length)) == 0);
    };
    std::int32_t m = 0;
    for (std::int32_t k = 0; k < p; ++k) {
        while (m < P - 1 && !same(ctx->design.parameterNames[m], ctx->design.groupParameterNames[k])) ++m;
        map[static_cast<std::size_t>(k)] = m++;
    }
    return map;
}

namespace {

bool out_of_model(const ProcContext* ctx, std::int32_t k) {
    return ctx->likelihood.paramSelect != nullptr && ctx->likelihood.paramSelect[k] > '1';
}

}  // namespace

std::vector<double> estimated_covariance(const ProcContext* ctx, const CoxFit& fit) {
    const std::int32_t p = ctx->design.parameterCount;
    std::vector<double> V(fit.covariance, fit.covariance + packed_size(p));
    for (std::int32_t i = 0; i < p; ++i) {
        if (ctx->likelihood.paramStatus[i] != '0' && !out_of_model(ctx, i)) continue;
        for (std::int32_t j = 0; j < p; ++j) V[static_cast<std::size_t>(packed_index_sym(i, j))] = 0.0;
    }
    return V;
}

void packed_times(const std::vector<double>& V, const double* x, std::int32_t p, double* y) {
    for (std::int32_t i = 0; i < p; ++i) {
        double s = 0.0;
        for (std::int32_t j = 0; j < p; ++j) s += V[static_cast<std::size_t>(packed_index_sym(i, j))] * x[j];
        y[i] = s;
    }
}

namespace {

// The covariance, held square for the products of every row, and
// its Cholesky factor.
struct Covariance {
    std::vector<double> full, L;
};

Covariance prepared_covariance(const ProcContext* ctx, const CoxFit& fit) {
    const std::int32_t p = ctx->design.parameterCount;
    Covariance c;
    const std::vector<double> V = estimated_covariance(ctx, fit);
    c.full.resize(static_cast<std::size_t>(p) * static_cast<std::size_t>(p));
    zmmovsr(V.data(), c.full.data(), p);
    c.L = V;
    for (std::int32_t i = 0; i < p; ++i)
        zchol(i, c.L.data(), kCholeskyTolerance * V[static_cast<std::size_t>(packed_index(i, i))]);
    return c;
}

// The part of a usable observation that the rows' finishing takes, all in
// one record, as the rows are finished in observation order and so meet
// their records at random: its number, its XBETA and STDXBETA (written out
// then, in order), and its exit time, risk score and event.
struct Kept {
    double seq = 0;
    double eta = 0;
    double stdXbeta = 0;
    double exit = 0;
    double e = 1;
    bool event = false;
};

// A row that the fit did not use but whose survival is defined: its
// number, risk score and time.
struct Unused {
    double seq = 0;
    CurveObservation curve;
};

// The work of one stratum, its arrays from resource (the group's work
// block, see GroupStatistics) or the default one: the kept rows' curve
// observations, their Kept records and their frequencies times weights
// (fw[i] that of kept[i], apart from the records: only the sums of LMAX
// read it, and they read every row's on each worker), and the unused rows.
struct StratumWork {
    std::pmr::vector<CurveObservation> curves;
    std::pmr::vector<Kept> kept;
    std::pmr::vector<double> fw;
    std::pmr::vector<Unused> unused;
    StratumWork() = default;
    explicit StratumWork(std::pmr::memory_resource* resource)
        : curves(resource), kept(resource), fw(resource), unused(resource) {}

    // Room for rows kept rows.
    void reserve(std::size_t rows) {
        curves.reserve(rows);
        kept.reserve(rows);
        fw.reserve(rows);
    }
    // A later part's rows joined after these, the part left empty.
    void append(StratumWork& part) {
        move_onto(curves, part.curves);
        move_onto(kept, part.kept);
        move_onto(fw, part.fw);
        move_onto(unused, part.unused);
    }

private:
    template <class T, class A, class B>
    static void move_onto(std::vector<T, A>& into, std::vector<T, B>& from) {
        into.insert(into.end(), from.begin(), from.end());
        from.clear();
    }
};

class GroupStatistics {
public:
    GroupStatistics(ProcContext* ctx, const CoxFit& fit, StatisticColumns& out, ProductLimitNotes& notes)
        : ctx_(ctx), fit_(fit), out_(out), notes_(notes), req_(output_request(ctx)), p_(ctx->design.parameterCount),
          rows_(out.rows()), cov_(prepared_covariance(ctx, fit)), map_(group_step_columns(ctx, out.cells().P)), reader_(ctx, fit.beta),
          y_(static_cast<std::size_t>(std::max(p_, 1))) {
        bind_columns();
    }

    void residuals() {
        if (!residualRun()) return;
        if (ctx_->data.scoreRowFile == nullptr || ctx_->data.scoreRowFile->handle == nullptr) return;
        const auto width = static_cast<std::size_t>(residualWidth());
        const std::size_t n = blockRows();
        make_block(n * width);
        double* block = block_.get();
        const std::int32_t threads = pass_threads();
        run_row_slices_of(n, threads, [&](std::size_t first, std::size_t last) {
            std::fill(block + first * width, block + last * width, missing_value());
        });
        ObservationCells cells;
        cells.rows = block;
        cells.width = static_cast<std::int64_t>(width);
        cells.score = 0;
        cells.schoenfeld = p_;
        cells.expected = 2 * p_;
        ResidualTarget target;
        target.beta = fit_.beta;
        target.cells = &cells;
        score_residual_run(ctx_, target);
        residual_columns(threads);
        residualsRun_ = true;
    }

    void strata() {
        for_each_stratum_rows(ctx_, [this](const StratumRecord* s, std::int32_t number, double position) {
            reader_.open(s, position);
            stratum(s, number, !has_mean_rows(s));
        });
    }

private:
    // Whether the residual run is wanted: a statistic formed from its cells
    // is asked for.
    bool residualRun() const {
        return req_.wants(F::Residuals) || req_.wants(F::Scores) || req_.wants(F::WeightedSchoenfeld) ||
               req_.wants(F::Influence);
    }

    // The columns this group writes, by cell as the group numbers its
    // parameters: the cells of the statistics asked for (and of those they
    // are computed from). In a BY group with fewer parameters than the step,
    // the group's parameter k of each per-parameter family writes the step's
    // column map_[k]; a parameter that selection left out writes columns of
    // its own, so that its cells in OUT= stay missing.
    void bind_columns() {
        col_.assign(static_cast<std::size_t>(out_.cells().width()), nullptr);
        for (const OutputStatisticRow& statistic : kOutputStatistics) {
            if (statistic.fits == StatisticFits::FineGrayOnly || !needed(statistic.family)) continue;
            const std::int32_t j = cell(statistic.statistic);
            if (statistic.perParameter()) {
                for (std::int32_t k = 0; k < p_; ++k)
                    col_[static_cast<std::size_t>(j + k)] =
                        out_of_model(ctx_, k) ? out_.fresh() : out_.column(j + map_[static_cast<std::size_t>(k)]);
            } else if (!statistic.written || out_.bound(j)) {
                col_[static_cast<std::size_t>(j)] = out_.column(j);
            }
        }
    }

    // A family's cells are formed when it is asked for; the residual run's
    // (the score and Schoenfeld residuals) also when a statistic formed
    // from them is.
    bool needed(StatisticFamily f) const { return req_.wants(f) || (f == F::Scores && residualRun()); }

    // The first cell of statistic s.
    std::int32_t cell(S s) const { return out_.cells().first(s); }

    // Cell j of row k (the observation numbered k + 1); j must be bound.
    double& at(std::int32_t j, std::int64_t k) { return col_[static_cast<std::size_t>(j)][k]; }
    static std::int64_t row(double seq) { return static_cast<std::int64_t>(seq) - 1; }

    // The residual run's cells of an observation in the work block: its
    // score residual, its Schoenfeld residual, its expected count.
    std::int32_t residualWidth() const { return 2 * p_ + 1; }

    // The work block's rows: one per observation of the group (the
    // residual run places observation k at row k - 1).
    std::size_t blockRows() const {
        return static_cast<std::size_t>(std::max<double>(static_cast<double>(rows_), ctx_->data.observationsRead));
    }

    // The group's work block, made once: room for the residual run's rows
    // and, later, for the work arrays of any one stratum (a kept row's curve
    // observation, its Kept record, its frequency times weight and its g).
    // The residual run writes its cells at random rows (the rows come by
    // stratum and time): in rows of the block an observation's cells share
    // a cache line or two, where in the columns each would take one of its
    // own; residual_columns
    // then copies them in order. The strata's arrays reuse the pages that
    // the residual run has touched already. The pages are first touched in
    // slices on the workers (its first filled doubles by the caller).
    void make_block(std::size_t filled = 0) {
        if (block_ != nullptr) return;
        const std::size_t n = blockRows();
        const std::size_t residual = residualRun() ? static_cast<std::size_t>(residualWidth()) * sizeof(double) : 0;
        const std::size_t influence = req_.wants(F::Influence) ? static_cast<std::size_t>(p_) * sizeof(double) : 0;
        const std::size_t stratum = sizeof(CurveObservation) + sizeof(Kept) + sizeof(double) + influence;
        blockBytes_ = n * std::max(residual, stratum) + kBlockSlack;
        const std::size_t doubles = (blockBytes_ + sizeof(double) - 1) / sizeof(double);
        block_.reset(new double[doubles]);
        advise_huge_pages(block_.get(), blockBytes_);
        const std::size_t from = std::min(filled, doubles);
        threaded_clear(block_.get() + from, static_cast<std::int64_t>((doubles - from) * sizeof(double)), pass_threads());
    }

    // The residual run's cells from the block's rows into their columns,
    // in slices of rows; the expected count, which only RESMART and RESDEV
    // take, into RESMART's column until finish_rows replaces it.
    void residual_columns(std::int32_t threads) {
        const auto width = static_cast<std::size_t>(residualWidth());
        const auto p = static_cast<std::size_t>(p_);
        const double* block = block_.get();
        double* expected = col_[static_cast<std::size_t>(cell(S::ResMart))];
        run_row_slices_of(static_cast<std::size_t>(rows_), threads, [&](std::size_t first, std::size_t last) {
            // A tile of rows at a time, each column's part of it in turn: the
            // tile's rows stay in the cache while its columns are written,
            // where a column at a time over the slice would read the slice's
            // rows from memory once for every column.
            for (std::size_t from = first; from < last; from += kTileRows) {
                const std::size_t to = std::min(last, from + kTileRows);
                for (std::size_t j = 0; j < p; ++j) {
                    double* score = col_[static_cast<std::size_t>(cell(S::ResSco)) + j];
                    double* schoenfeld = col_[static_cast<std::size_t>(cell(S::ResSch)) + j];
                    for (std::size_t k = from; k < to; ++k) {
                        score[k] = block[k * width + j];
                        schoenfeld[k] = block[k * width + p + j];
                    }
                }
                if (expected != nullptr)
                    for (std::size_t k = from; k < to; ++k) expected[k] = block[k * width + 2 * p];
            }
        });
    }

    // eventless: the stratum has no events, so the residual run passed it
    // over.
    void stratum(const StratumRecord* s, std::int32_t number, bool eventless) {
        make_block();
        std::pmr::monotonic_buffer_resource arena(block_.get(), blockBytes_, std::pmr::new_delete_resource());
        StratumWork w(&arena);
        const auto rows = static_cast<std::size_t>(std::max<double>(0.0, static_cast<double>(s->rowsRead)));
        w.reserve(rows);
        if (!read_in_slices(w, s->rowsRead)) {
            FittedRow r;
            while (reader_.next(r)) observation(r, w, y_.data());
        }
        if (eventless && residualsRun_) eventless_residuals(w);
        finish_stratum(w, number, arena);
    }

    // The stratum's rows in slices on the workers when the reader can take
    // them so (row_slices.h): each slice's rows into a work of its own,
    // joined to w in row order, so that w is what reading the rows one by
    // one gives.
    bool read_in_slices(StratumWork& w, std::int64_t stratumRows) {
        const std::int64_t rows = std::max<std::int64_t>(stratumRows, 1);
        const std::int64_t slices = std::min<std::int64_t>(kSlicesPerBatch, (rows + kSliceRows - 1) / kSliceRows);
        std::vector<SlicePart> parts(static_cast<std::size_t>(slices));
        for (SlicePart& part : parts) part.w.reserve(static_cast<std::size_t>(std::min(rows, kSliceRows)));
        // Each slice's y apart from the others' by a cache line at least.
        const std::size_t stride = y_.size() + kLineDoubles;
        std::vector<double> ys(parts.size() * stride);
        return reader_.read_in_slices(
            [&](std::int32_t k, const FittedRow& r) {
                const auto at = static_cast<std::size_t>(k);
                observation(r, parts[at].w, ys.data() + at * stride);
            },
            [&](std::int32_t k) { w.append(parts[static_cast<std::size_t>(k)].w); });
    }

    // A slice's work, on a cache line of its own: the slices' rows are
    // added on several workers at once, and vectors' ends written side by
    // side would pass their line from core to core on every row.
    struct alignas(kLineBytes) SlicePart {
        StratumWork w;
    };

    // A stratum without events has no event-time terms: each row's
    // expected count and score residual are 0 (no risk is ever taken), so
    // RESMART, RESDEV, RESSCO, DFBETA and LD are 0, as in a stratum with
    // events for a row censored before its first event time.
    void eventless_residuals(const StratumWork& w) {
        for (const Kept& kept : w.kept) {
            const std::int64_t k = row(kept.seq);
            if (req_.wants(F::Residuals)) at(cell(S::ResMart), k) = 0.0;
            for (std::int32_t j = 0; j < p_; ++j) at(cell(S::ResSco) + j, k) = 0.0;
        }
    }

    // XBETA and STDXBETA of any row whose design can be built (a row that
    // the fit used keeps them in its Kept record until it is finished); the
    // curve observation of a row that the fit used. y: p doubles of work
    // space.
    void observation(const FittedRow& r, StratumWork& w, double* y) {
        if (!(r.seq >= 1.0 && r.seq <= static_cast<double>(rows_))) return;
        if (!r.designBuilt) return;
        const std::int64_t k = row(r.seq);
        double stdXbeta = 0.0;
        if (req_.wants(F::StdXbeta)) {
            covariance_times(r.x, y);
            double v = 0.0;
            for (std::int32_t a = 0; a < p_; ++a) v += r.x[a] * y[a];
            stdXbeta = v > 0.0 ? std::sqrt(v) : 0.0;
        }
        if (!r.used) {
            at(cell(S::Xbeta), k) = r.eta;
            if (req_.wants(F::StdXbeta)) at(cell(S::StdXbeta), k) = stdXbeta;
            clear_residual_cells(k);
            if (req_.wants(F::Survival) && !is_missing(r.time) && r.time >= 0.0) {
                Unused u;
                u.seq = r.seq;
                u.curve.exit = r.time;
                u.curve.e = r.risk;
                w.unused.push_back(u);
            }
            return;
        }
        w.curves.push_back(r.curve);
        w.kept.push_back(Kept{r.seq, r.eta, stdXbeta, r.curve.exit, r.curve.e, r.curve.event});
        w.fw.push_back(r.curve.f * r.curve.w);
    }

    // A row that the fit did not use (a missing or invalid status, weight,
    // frequency or entry time, or a missing value of an effect that
    // selection left out) has no residuals, influence or number at risk:
    // it keeps XBETA and STDXBETA, and the survival at its own time when it
    // has one (the fitted curve's, as for a new subject).
    void clear_residual_cells(std::int64_t k) {
        const auto xbeta = static_cast<std::size_t>(cell(S::Xbeta));
        const auto stdXbeta = static_cast<std::size_t>(cell(S::StdXbeta));
        for (std::size_t j = 0; j < col_.size(); ++j)
            if (col_[j] != nullptr && j != xbeta && j != stdXbeta) col_[j][k] = missing_value();
    }

    // Each kept row once: the residuals, survival and number at risk,
    // DFBETA and LD with the scaled score residuals g kept for LMAX, in
    // slices of rows on the workers when threads are on; then, in the
    // stratum's order, the survival of the unused rows and LMAX when the
    // stratum's eigenvector is known.
    void finish_stratum(StratumWork& w, std::int32_t number, std::pmr::memory_resource& arena) {
        StratumSetUp set{this, &w, {}, {}, {}, {}};
        const std::int32_t threads = pass_threads();
        run_jobs(static_cast<std::int32_t>(SetUpJob::Count), &stratum_set_up, &set, threads);
        const StratumCurves& curves = set.curves;
        const std::vector<double>& exits = set.exits;
        const std::vector<double>& suffix = set.suffix;
        const std::vector<std::uint64_t>& keys = set.keys;
        notes_.add(number, curves.capped, curves.zeroEarly, curves.zeroBeforeLast);
        Influence inf(p_, req_.wants(F::Influence) && p_ > 0, ctx_->model.responseForm != ResponseForm::CountingProcess,
                      w.kept.size(), arena);
        const FinishedRows job{&w, &curves, &exits, &suffix, &inf, &keys};
        run_row_slices_of(keys.size(), threads,
                          [&](std::size_t first, std::size_t last) { finish_rows(job, first, last); });
        if (req_.wants(F::Survival))
            for (const Unused& u : w.unused)
                survival(row(u.seq), curves, u.curve, last_time_at_or_before(curves.time, u.curve.exit));
        if (inf.wanted && inf.lmax) lmax(w, inf);
    }

    // What a stratum's rows' finishing reads, made by three jobs side by
    // side (each of its own results): the stratum's curves, the censored
    // rows' numbers at risk, and the kept rows' order. The curves and the
    // order take about as long as each other, and far longer than the
    // numbers at risk.
    enum class SetUpJob : std::int32_t { Curves, CensoredCounts, Order, Count };
    struct StratumSetUp {
        const GroupStatistics* self;
        const StratumWork* w;
        StratumCurves curves;
        std::vector<double> exits, suffix;
        std::vector<std::uint64_t> keys;
    };

    static void stratum_set_up(void* data, std::int32_t job) {
        auto& set = *static_cast<StratumSetUp*>(data);
        const GroupStatistics& g = *set.self;
        switch (static_cast<SetUpJob>(job)) {
        case SetUpJob::Curves: {
            // Breslow's hazard is always formed; another only for SURVIVAL=.
            const CurveMethod method = g.req_.wants(F::Survival) ? g.ctx_->output.outputMethod : CurveMethod::Breslow;
            if (g.req_.wants(F::Survival) || g.req_.wants(F::AtRisk)) set.curves = stratum_curves(set.w->curves, method);
            break;
        }
        case SetUpJob::CensoredCounts:
            if (g.req_.wants(F::AtRisk) && g.reader_.plan().obs.timeCount == 1) g.censored_counts(*set.w, set.exits, set.suffix);
            break;
        case SetUpJob::Order: set.keys = g.by_observation(set.w->kept); break;
        case SetUpJob::Count: break;
        }
    }

    // The kept rows in the order of their observation numbers, each as
    // (number - 1) * 2^32 + its place in kept: their cells, a column per
    // statistic, are then met in the order they are stored in, not at
    // random.
    // A stratum that holds a good share of the group's rows (the usual
    // case) has its places put by row number, without a sort.
    std::vector<std::uint64_t> by_observation(std::span<const Kept> kept) const {
        std::vector<std::uint64_t> keys;
        if (static_cast<std::int64_t>(kept.size()) * kShareForPlacing >= rows_ &&
            placed_by_number(kept.size(), static_cast<std::size_t>(rows_), [&](std::size_t i) { return row(kept[i].seq); }, keys))
            return keys;
        keys.resize(kept.size());
        for (std::size_t i = 0; i < kept.size(); ++i) keys[i] = (static_cast<std::uint64_t>(row(kept[i].seq)) << 32) | i;
        std::sort(keys.begin(), keys.end());
        return keys;
    }

    // The influence work of a stratum: g = L'U of each kept row (p per row,
    // lmax only; from the stratum's arena, read only where has is set) with
    // a flag of rows that have one, and A = sum f w g g'.
    struct Influence {
        bool wanted, lmax;
        double* g = nullptr;
        std::vector<double> A;
        std::vector<std::uint8_t> has;
        Influence(std::int32_t p, bool w, bool l, std::size_t rows, std::pmr::memory_resource& arena)
            : wanted(w), lmax(w && l) {
            if (!lmax) return;
            const std::size_t count = std::max<std::size_t>(rows * static_cast<std::size_t>(p), 1);
            g = static_cast<double*>(arena.allocate(count * sizeof(double), alignof(double)));
            A.assign(static_cast<std::size_t>(packed_size(p)), 0.0);
            has.assign(rows, 0);
        }
    };

    // A stratum's finishing, cut into slices of its rows in the order of
    // their observation numbers (keys): each row's cells, and its g, are its
    // own, so the slices run side by side and give what one pass over the
    // rows gives, on any number of threads.
    struct FinishedRows {
        const StratumWork* w;
        const StratumCurves* curves;
        const std::vector<double>* exits;
        const std::vector<double>* suffix;
        Influence* inf;
        const std::vector<std::uint64_t>* keys;
    };

    // Rows first .. last - 1 of the keys' order: RESMART and RESDEV,
    // WTRESSCH, the survival (its logarithms only where OUT= has them), the
    // number at risk, DFBETA and LD. The residual run's cells that these
    // are formed from are taken a tile of rows at a time (FinishTile).
    void finish_rows(const FinishedRows& job, std::size_t first, std::size_t last) {
        const auto p = static_cast<std::size_t>(p_);
        FinishTile tile(p);
        std::vector<double> y(std::max<std::size_t>(p, 1));
        for (std::size_t from = first; from < last; from += kTileRows) {
            const std::size_t to = std::min(last, from + kTileRows);
            tile.rows.clear();
            tile.kept.clear();
            for (std::size_t pos = from; pos < to; ++pos) {
                tile.rows.push_back(static_cast<std::int64_t>((*job.keys)[pos] >> 32));
                tile.kept.push_back(job.w->kept[static_cast<std::size_t>((*job.keys)[pos] & kIndexMask)]);
            }
            if (req_.wants(F::Residuals)) tile_cells(cell(S::ResMart), 1, tile.rows, tile.expected.data());
            if (req_.wants(F::WeightedSchoenfeld)) tile_cells(cell(S::ResSch), p_, tile.rows, tile.schoenfeld.data());
            if (job.inf->wanted) tile_cells(cell(S::ResSco), p_, tile.rows, tile.score.data());
            for (std::size_t pos = from; pos < to; ++pos) {
                const std::size_t t = pos - from;
                const auto i = static_cast<std::size_t>((*job.keys)[pos] & kIndexMask);
                const Kept& kept = tile.kept[t];
                CurveObservation o;
                o.exit = kept.exit;
                o.e = kept.e;
                o.event = kept.event;
                const std::int64_t k = tile.rows[t];
                at(cell(S::Xbeta), k) = kept.eta;
                if (req_.wants(F::StdXbeta)) at(cell(S::StdXbeta), k) = kept.stdXbeta;
                if (req_.wants(F::Residuals)) {
                    at(cell(S::ResMart), k) = missing_value();
                    martingale(k, kept.event, tile.expected[t]);
                }
                if (req_.wants(F::WeightedSchoenfeld)) weighted_schoenfeld(k, tile.schoenfeld.data() + t * p, tile.work.data(), y.data());
                // The last curve time at or before the row's exit, found once
                // for its survival and its number at risk.
                const std::int64_t j = req_.wants(F::Survival) || (req_.wants(F::AtRisk) && o.event)
                                           ? last_time_at_or_before(job.curves->time, o.exit)
                                           : -1;
                if (req_.wants(F::Survival)) survival(k, *job.curves, o, j);
                if (req_.wants(F::AtRisk)) at_risk(k, *job.curves, o, j, *job.exits, *job.suffix);
                if (job.inf->wanted) influence_row(k, i, *job.inf, tile.score.data() + t * p, y.data());
            }
        }
    }

    // What the finishing of a tile of rows reads, taken before the rows'
    // work: the rows' places in the columns (ascending), their Kept
    // records, and their cells of the residual run, a row's cells side by
    // side (its expected count, its Schoenfeld and its score residuals);
    // work, p doubles. The records lie in the stratum's order, at random
    // for rows taken in observation order: loaded one after another with
    // nothing else between them, their misses of the cache overlap. The
    // cells are taken a column at a time over the tile's rows, which lie
    // close together, rather than every column at each row: some twenty
    // columns read side by side, row by row, are more than the cache's
    // look-ahead follows.
    struct FinishTile {
        std::vector<std::int64_t> rows;
        std::vector<Kept> kept;
        std::vector<double> expected, schoenfeld, score, work;
        explicit FinishTile(std::size_t p)
            : expected(kTileRows), schoenfeld(kTileRows * p), score(kTileRows * p), work(std::max<std::size_t>(p, 1)) {
            rows.reserve(kTileRows);
            kept.reserve(kTileRows);
        }
    };

    // Cells base .. base + count - 1 of the given rows into v, a row's
    // count cells side by side.
    void tile_cells(std::int32_t base, std::int32_t count, const std::vector<std::int64_t>& rows, double* v) const {
        const auto n = static_cast<std::size_t>(count);
        for (std::size_t j = 0; j < n; ++j) {
            const double* column = col_[static_cast<std::size_t>(base) + j];
            for (std::size_t t = 0; t < rows.size(); ++t) v[t * n + j] = column[rows[t]];
        }
    }

    // y = V x, V the covariance held square.
    void covariance_times(const double* x, double* y) const {
        for (std::int32_t a = 0; a < p_; ++a) {
            const double* Va = cov_.full.data() + static_cast<std::size_t>(a) * static_cast<std::size_t>(p_);
            double s = 0.0;
            for (std::int32_t b = 0; b < p_; ++b) s += Va[b] * x[b];
            y[a] = s;
        }
    }

    // DFBETA = V U, U the row's score residuals (none missing); with plain
    // or entry times also LD = U'VU = g'g, g kept for A. y: p doubles of
    // work space.
    void influence_row(std::int64_t k, std::size_t i, Influence& inf, const double* U, double* y) {
        if (std::any_of(U, U + p_, is_missing)) return;
        covariance_times(U, y);
        for (std::int32_t j = 0; j < p_; ++j) at(cell(S::Dfbeta) + j, k) = y[j];
        if (!inf.lmax) return;
        double* g = inf.g + i * static_cast<std::size_t>(p_);
        mult1(cov_.L.data(), U, p_, g);
        double ld = 0.0;
        for (std::int32_t j = 0; j < p_; ++j) ld += g[j] * g[j];
        at(cell(S::Ld), k) = ld;
        inf.has[i] = std::none_of(g, g + p_, is_missing) ? kCompleteG : kHasG;
    }

    // LMAX, the stratum's leading eigenvector of the n x n matrix of the
    // g'g through the p x p A: g'u / sqrt(lambda), u A's leading
    // eigenvector; missing when the decomposition fails or lambda is 0.
    void lmax(const StratumWork& w, Influence& inf) {
        influence_sums(w, inf);
        std::vector<double> values(static_cast<std::size_t>(p_)), u(static_cast<std::size_t>(p_)),
            work(static_cast<std::size_t>(9 * p_));
        const std::int32_t status = zeigen2(p_, inf.A.data(), values.data(), 1, u.data(), work.data());
        if ((status != 0 && status > kEigenBisected) || !(values[0] > kLeastEigenvalue)) return;
        for (double& v : u) v /= std::sqrt(values[0]);
        const auto p = static_cast<std::size_t>(p_);
        const std::int32_t lmaxCell = cell(S::Lmax);
        run_row_slices_of(w.kept.size(), pass_threads(), [&](std::size_t first, std::size_t last) {
            for (std::size_t i = first; i < last; ++i) {
                if (inf.has[i] == 0) continue;
                const double* g = inf.g + i * p;
                double l = 0.0;
                for (std::size_t j = 0; j < p; ++j) l += g[j] * u[j];
                at(lmaxCell, row(w.kept[i].seq)) = l;
            }
        });
    }

    // A = sum f w g g' over the kept rows whose g has no value missing and
    // whose f w is usable (neither missing nor 0), in the stratum's order,
    // whatever the order the rows were finished in, so that LMAX does not depend on
    // it. Each element of A is its own sum, so the rows of packed A are
    // shared among the workers, each adding every kept row into its rows of
    // A as zscp does: the sums, and so their rounding, are the same on any
    // number of threads. Each worker takes all the rows in one job: a
    // meeting of the workers after every block of rows (to read g from the
    // cache) cost more than it saved.
    void influence_sums(const StratumWork& w, Influence& inf) const {
        InfluenceSums job{&w, &inf, p_, {}};
        const std::int32_t threads = pass_threads();
        const std::int32_t parts = std::max(1, std::min(threads, p_));
        // Rows of A cut where the elements before them pass k/parts of all.
        const std::int64_t elements = packed_size(p_);
        job.firstRow.push_back(0);
        for (std::int32_t r = 0, k = 1; r < p_ && k < parts; ++r)
            if (packed_size(r + 1) * parts >= elements * k) job.firstRow.push_back(r + 1), ++k;
        job.firstRow.push_back(p_);
        run_jobs(static_cast<std::int32_t>(job.firstRow.size() - 1), &influence_block, &job, threads);
    }

    // The kept rows added into the rows of A from firstRow[k] to
    // firstRow[k + 1] - 1 by job k.
    struct InfluenceSums {
        const StratumWork* w;
        Influence* inf;
        std::int32_t p;
        std::vector<std::int32_t> firstRow;
    };

    static void influence_block(void* data, std::int32_t k) {
        const auto& job = *static_cast<const InfluenceSums*>(data);
        const auto p = static_cast<std::size_t>(job.p);
        const std::int32_t first = job.firstRow[static_cast<std::size_t>(k)];
        const std::int32_t last = job.firstRow[static_cast<std::size_t>(k) + 1];
        double* A = job.inf->A.data();
        const std::uint8_t* has = job.inf->has.data();
        const std::size_t rows = job.inf->has.size();
        const double* fw = job.w->fw.data();
        for (std::size_t i = 0; i < rows; ++i) {
            if (has[i] != kCompleteG) continue;
            const double a = fw[i];
            if (!(a == a && a != 0.0)) continue;
            const double* g = job.inf->g + i * p;
            for (std::int32_t r = first; r < last; ++r) {
                if (g[r] == 0.0) continue;
                double* Ar = A + packed_size(r);
                const double ag = a * g[r];
                if (r + 1 >= kAxpyInPlaceBlasFrom) hzvaxpy(Ar, Ar, g, r + 1, ag);
                else
                    for (std::int32_t j = 0; j <= r; ++j) Ar[j] = Ar[j] + ag * g[j];
            }
        }
    }

    // The stratum's distinct exits ascending, and suffix[r] the sum of f
    // over the rows whose exit is at or after the r-th (one more entry, 0):
    // what censored_at_risk takes, with a place per distinct exit rather
    // than per row, so that the searches of rows with tied exits stay in the
    // cache. The sums run from the latest exit down, row by row, as they
    // would over every row. The rows come in the data pass's order, latest
    // exit first, so that the order is found in one pass: that order
    // reversed (a sort only when they do not).
    void censored_counts(const StratumWork& w, std::vector<double>& exits, std::vector<double>& suffix) const {
        const std::size_t n = w.curves.size();
        bool latestFirst = true;
        for (std::size_t i = 1; i < n && latestFirst; ++i) latestFirst = !(w.curves[i].exit > w.curves[i - 1].exit);
        std::vector<std::size_t> order;
        if (!latestFirst) {
            order.resize(n);
            for (std::size_t i = 0; i < n; ++i) order[i] = i;
            std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return w.curves[a].exit < w.curves[b].exit; });
        }
        auto row_at = [&](std::size_t i) -> const CurveObservation& { return w.curves[latestFirst ? n - 1 - i : order[i]]; };
        exits.clear();
        suffix.clear();
        double sum = 0.0;
        for (std::size_t i = n; i-- > 0;) {
            sum += row_at(i).f;
            if (i == 0 || row_at(i - 1).exit != row_at(i).exit) {
                exits.push_back(row_at(i).exit);
                suffix.push_back(sum);
            }
        }
        std::reverse(exits.begin(), exits.end());
        std::reverse(suffix.begin(), suffix.end());
        suffix.push_back(0.0);
    }

    // RESMART = delta - E; RESDEV = sign(M) sqrt(-2 (M + delta log(delta - M))), not under (start, stop]
    // input; an expected count of (nearly) 0 gives RESMART = delta, and
    // RESDEV = 0 for a censored row (delta log(delta - M) is then 0 log 0 =
    // 0) but none for an event (its log is infinite).
    void martingale(std::int64_t k, bool event, double expected) {
        if (!req_.wants(F::Residuals) || is_missing(expected)) return;
        const double delta = event ? 1.0 : 0.0;
        if (expected <= kSmallestNormal) {
            if (expected < 0.0) return;
            at(cell(S::ResMart), k) = delta;
            if (!event && ctx_->model.responseForm != ResponseForm::CountingProcess) at(cell(S::ResDev), k) = 0.0;
            return;
        }
        const double M = delta - expected;
        at(cell(S::ResMart), k) = M;
        if (ctx_->model.responseForm == ResponseForm::CountingProcess || !(delta - M > kTinyRisk)) return;
        const double Q = delta * std::log(delta - M) + M;
        const double dev = Q >= 0.0 ? 0.0 : std::sqrt(-2.0 * Q);
        at(cell(S::ResDev), k) = M < 0.0 ? -dev : dev;
    }

    // WTRESSCH = V (D r), r the row's Schoenfeld residuals and D the
    // group's events; Dr and y: p doubles of work space each.
    void weighted_schoenfeld(std::int64_t k, const double* r, double* Dr, double* y) {
        if (p_ == 0 || is_missing(r[0])) return;
        for (std::int32_t j = 0; j < p_; ++j) Dr[j] = r[j] * ctx_->data.groupEventTotal;
        covariance_times(Dr, y);
        for (std::int32_t j = 0; j < p_; ++j) at(cell(S::WtResSch) + j, k) = y[j];
    }

    // j: the last of the curves' times at or before o's exit (-1: none).
    void survival(std::int64_t k, const StratumCurves& curves, const CurveObservation& o, std::int64_t j) {
        double H = 0.0;
        if (j >= 0) {
            const auto at = static_cast<std::size_t>(j);
            switch (ctx_->output.outputMethod) {
            case CurveMethod::ProductLimit: H = curves.productLimit[at]; break;
            case CurveMethod::Fleming: H = curves.fleming[at]; break;
            default: H = curves.breslow[at]; break;
            }
        }
        if (H == kZeroSurvival && ctx_->output.outputMethod == CurveMethod::ProductLimit) {
            at(cell(S::Survival), k) = 0.0;
            return;
        }
        const double G = o.e * H;
        double* logSurv = col_[static_cast<std::size_t>(cell(S::LogSurv))];
        double* logLogs = col_[static_cast<std::size_t>(cell(S::LogLogs))];
        if (G > kSmallestNormal) {
            if (logSurv != nullptr) logSurv[k] = -G;
            if (logLogs != nullptr) logLogs[k] = std::isfinite(std::log(G)) ? std::log(G) : missing_value();
            at(cell(S::Survival), k) = std::exp(-G);
        } else if (G >= 0.0) {
            at(cell(S::Survival), k) = 1.0;
            if (logSurv != nullptr) logSurv[k] = 0.0;
        } else {
            at(cell(S::Survival), k) = 0.0;
        }
    }

    // An event: the number at risk at its time; a censored observation
    // without an entry time: the observations at risk at its time (exit at
    // or after it); with an entry time: missing. j: the last of the
    // curves' times at or before o's exit (-1: none).
    void at_risk(std::int64_t k, const StratumCurves& curves, const CurveObservation& o, std::int64_t j,
                 const std::vector<double>& exits, const std::vector<double>& suffix) {
        if (o.event) {
            if (j >= 0 && curves.time[static_cast<std::size_t>(j)] == o.exit)
                at(cell(S::AtRisk), k) = curves.atRisk[static_cast<std::size_t>(j)];
        } else if (reader_.plan().obs.timeCount == 1) {
            at(cell(S::AtRisk), k) = censored_at_risk(exits, suffix, o.exit);
        }
    }

    ProcContext* ctx_;
    const CoxFit& fit_;
    StatisticColumns& out_;
    ProductLimitNotes& notes_;
    OutputRequest req_;
    std::int32_t p_;
    std::int64_t rows_;
    Covariance cov_;
    std::vector<std::int32_t> map_;
    StratumRowReader reader_;
    std::vector<double*> col_;
    std::vector<double> y_;
    bool residualsRun_ = false;
    std::unique_ptr<double[]> block_;
    std::size_t blockBytes_ = 0;
};

}  // namespace

std::int32_t step_output_parameters(const ProcContext* ctx) {
    const ModelSpec* master = ctx->levelBlock.masterModelSpec;
    return std::max(master != nullptr ? master->columnCount : ctx->design.parameterCount, ctx->design.parameterCount);
}

OutputRequest output_request(const ProcContext* ctx) {
    OutputRequest r;
    for (std::int32_t i = 0; i < ctx->output.outputRequestCount; ++i) {
        const OutputStatisticRow* statistic = output_statistic_of_code(ctx->output.outputRequests[i].code);
        if (statistic != nullptr && statistic->fits != StatisticFits::FineGrayOnly) r.add(statistic->family);
    }
    return r;
}

void mult1(const double* L, const double* v, std::int32_t n, double* y) {
    std::fill(y, y + n, 0.0);
    for (std::int32_t i = 0; i < n; ++i)
        for (std::int32_t j = 0; j <= i; ++j) y[j] += L[packed_index(i, j)] * v[i];
}

ProductLimitNotes tvgtres(ProcContext* ctx, const CoxFit& fit, std::int32_t fitStatus, StatisticColumns& out) {
    ProductLimitNotes notes;
    // The information matrix singular at the estimates (fewer pivots swept
    // than parameters estimable at 0) leaves the fit unusable, as for the
    // Wald test.
    const bool usable =
        fitStatus == 0 && fit.covariance != nullptr && fit.covarianceRank >= fit.globalScoreTest.df;
    if (!usable || ctx->model.selection == Selection::Score) return notes;
    // The stage's batches, several to a stratum, share one pool of workers.
    KeptWorkers kept;
    GroupStatistics group(ctx, fit, out, notes);
    group.residuals();
    group.strata();
    return notes;
}

}  // namespace tavro
