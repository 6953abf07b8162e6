// The OUTPUT statistics of a BY group in three steps: the score-residual
// routines of the robust covariance write each observation's score
// residual, Schoenfeld residual and expected count into its row; one pass
// over each stratum's observation rows forms the linear predictor, its
// standard error, the stratum's survival curves and numbers at risk and
// the direction of its LMAX; then the observations are finished in the
// group's order, a slice at a time, each row's residuals, influence
// statistics and survival with its per-parameter cells in the step's
// columns, and each slice is put to OUT= (written out, when OUT= is
// streamed) as soon as its rows are done.
#include "output/observation_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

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

namespace tavro {

namespace {

using S = OutputStatistic;
using F = StatisticFamily;

constexpr double kSmallestNormal = 2.225073858507202e-308;
constexpr double kTinyRisk = 1.491668147e-154;
constexpr double kCholeskyTolerance = 1e-12;  // times the row's diagonal of V
constexpr double kLeastEigenvalue = 1e-30;
// Rows are shared among the workers in slices of at least kRowsPerSlice
// rows, at most kSlicesPerThread slices a thread: fewer than twice
// kRowsPerSlice rows are taken on the calling thread.
constexpr std::size_t kRowsPerSlice = 2048;
constexpr std::size_t kSlicesPerThread = 4;
// A kept row's influence flag: g formed (LMAX is written), and g formed
// with no value missing (added into A when its frequency times weight is
// usable).
constexpr std::uint8_t kHasG = 1;
constexpr std::uint8_t kCompleteG = 3;
// The bytes of a cache line, and its doubles: work that slices on several
// workers write is kept that far apart.
constexpr std::size_t kLineBytes = 64;
constexpr std::size_t kLineDoubles = kLineBytes / sizeof(double);
// The rows of a tile: a slice's rows are finished that many rows at a time,
// their records gathered first.
constexpr std::size_t kTileRows = 256;
// The rows ahead of the one worked on whose cells of the work block are
// asked for from memory, where rows meet the block at random.
constexpr std::size_t kPrefetchRows = 8;
// The bytes of the influence rows g formed at once (see influence()).
constexpr std::size_t kInfluenceTileBytes = std::size_t{4} << 20;

// Asks for the cache lines of cells[0 .. count - 1] from memory (nothing
// when cells is null).
void prefetch_cells(const double* cells, std::int32_t count) {
    if (cells == nullptr) return;
    for (std::int32_t j = 0; j < count; j += static_cast<std::int32_t>(kLineDoubles)) __builtin_prefetch(cells + j);
    __builtin_prefetch(cells + count - 1);
}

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
// their records at random: its number, its XBETA and STDXBETA, its exit
// time, risk score and event, and its stratum's place among the group's
// strata that were read (GroupStatistics::strata_).
struct Kept {
    double seq = 0;
    double eta = 0;
    double stdXbeta = 0;
    double exit = 0;
    double e = 1;
    bool event = false;
    std::int32_t stratum = 0;
};

// A row that the fit did not use but whose design was built: its number,
// XBETA and STDXBETA, its stratum, and whether its survival is defined (it
// has a time), with its risk score and time.
struct Unused {
    double seq = 0;
    double eta = 0;
    double stdXbeta = 0;
    std::int32_t stratum = 0;
    bool survival = false;
    CurveObservation curve;
};

// The rows of one stratum as its read gives them: the kept rows' curve
// observations, their Kept records and their frequencies times weights
// (fw[i] that of kept[i], apart from the records: only the sums of LMAX
// read it, and they read every row's on each worker), and the unused rows.
// The curve observations are kept only for the statistics that take the
// stratum's curves (curvesKept), the frequencies times weights only for
// the influence statistics (fwKept): at 10^6 rows they are 56 MB of new
// memory.
struct StratumWork {
    std::vector<CurveObservation> curves;
    std::vector<Kept> kept;
    std::vector<double> fw;
    std::vector<Unused> unused;
    bool curvesKept = true;
    bool fwKept = true;

    // Room for rows kept rows, new room first touched on the workers
    // (threads of them): the rows are then copied in on one thread.
    void reserve(std::size_t rows, std::int32_t threads) {
        if (curvesKept) reserve_touched(curves, rows, threads);
        reserve_touched(kept, rows, threads);
        if (fwKept) reserve_touched(fw, rows, threads);
    }
    // A kept row: its record, with its curve observation and f w where kept.
    void add_kept(const Kept& record, const CurveObservation& curve) {
        if (curvesKept) curves.push_back(curve);
        kept.push_back(record);
        if (fwKept) fw.push_back(curve.f * curve.w);
    }
    void clear() {
        curves.clear();
        kept.clear();
        fw.clear();
        unused.clear();
    }
    // A later part's rows joined after these, the part left empty.
    void append(StratumWork& part) {
        move_onto(curves, part.curves);
        move_onto(kept, part.kept);
        move_onto(fw, part.fw);
        move_onto(unused, part.unused);
    }

private:
    template <class T>
    static void reserve_touched(std::vector<T>& v, std::size_t rows, std::int32_t threads) {
        if (rows <= v.capacity()) return;
        v.reserve(rows);
        touch_room_on_workers(v, threads);
    }
    template <class T>
    static void move_onto(std::vector<T>& into, std::vector<T>& from) {
        into.insert(into.end(), from.begin(), from.end());
        from.clear();
    }
};

// What the rows of a stratum take from it when they are finished: its
// curves, the distinct exits and the sums of f from each on (the censored
// rows' numbers at risk), whether it has no events, and LMAX's direction:
// A's leading eigenvector over the root of its eigenvalue (lmax false when
// the decomposition failed or the eigenvalue is 0).
struct StratumResults {
    StratumCurves curves;
    std::vector<double> exits, suffix;
    bool eventless = false;
    bool lmax = false;
    std::vector<double> u;
};

// Where observation k of the group stands (GroupStatistics::where_): the
// place of its Kept record among the group's, that of its Unused record
// (tagged), or none (the fit did not read it, or its design could not be
// built).
constexpr std::uint64_t kUnusedTag = std::uint64_t{1} << 62;
constexpr std::uint64_t kNowhere = ~std::uint64_t{0};

// The OUTPUT statistics of a BY group, in three stages: the residual run
// (each observation's score residual, Schoenfeld residual and expected
// count, in a row of the work block at its number); then each stratum's
// rows read, its curves and, for LMAX, its matrix A and the direction
// from it; then every observation finished in the group's order, a slice
// of observations at a time into the slices of OUT= (StatisticSlices),
// each slice put when its rows are done. Every row's statistics are then
// whole before it is put, and a stream writes a slice out while the
// others are made.
class GroupStatistics {
public:
    GroupStatistics(ProcContext* ctx, const CoxFit& fit, StatisticSlices& out, ProductLimitNotes& notes)
        : ctx_(ctx), fit_(fit), out_(out), notes_(notes), req_(output_request(ctx)), p_(ctx->design.parameterCount),
          rows_(std::min<std::int64_t>(out.rows(), static_cast<std::int64_t>(ctx->data.observationsRead))),
          cov_(prepared_covariance(ctx, fit)), layout_(residual_layout(req_, p_)), map_(group_step_columns(ctx, out.cells().P)), reader_(ctx, fit.beta),
          y_(static_cast<std::size_t>(std::max(p_, 1))), zeros_(static_cast<std::size_t>(std::max(p_, 1)), 0.0) {
        bind_cells();
    }

    void residuals() {
        if (!residualRun()) return;
        if (ctx_->data.scoreRowFile == nullptr || ctx_->data.scoreRowFile->handle == nullptr) return;
        const auto width = static_cast<std::size_t>(layout_.width);
        const std::size_t n = blockRows();
        make_block(n * width);
        double* block = block_.get();
        run_row_slices_of(n, pass_threads(), [&](std::size_t first, std::size_t last) {
            std::fill(block + first * width, block + last * width, missing_value());
        });
        ObservationCells cells;
        cells.rows = block;
        cells.width = static_cast<std::int64_t>(width);
        cells.score = layout_.score;
        cells.schoenfeld = layout_.schoenfeld;
        cells.expected = layout_.expected;
        ResidualTarget target;
        target.beta = fit_.beta;
        target.cells = &cells;
        score_residual_run(ctx_, target);
        residualsRun_ = true;
    }

    void strata() {
        const auto rows = static_cast<std::size_t>(std::max<std::int64_t>(rows_, 0));
        where_.reserve(rows);
        touch_room_on_workers(where_, pass_threads());
        where_.assign(rows, kNowhere);
        kept_.reserve(rows);
        touch_room_on_workers(kept_, pass_threads());
        StratumWork w = stratum_work();
        for_each_stratum_rows(ctx_, [&](const StratumRecord* s, std::int32_t number, double position) {
            reader_.open(s, position);
            stratum(s, number, !has_mean_rows(s), w);
        });
    }

    // Every slice of OUT= filled and put, on the workers when threads are
    // on: each row's cells are its own, so the slices give what one pass
    // over the rows gives, on any number of threads.
    void finish() {
        const std::int64_t slices = out_.slices();
        run_jobs(static_cast<std::int32_t>(slices), &finish_slice, this, pass_threads());
    }

private:
    // A slice opened is always put, even when its rows' work fails (the
    // failure then ends the step, and OUT= is let go): a stream's later
    // slices wait for its room.
    static void finish_slice(void* data, std::int32_t k) {
        auto& g = *static_cast<GroupStatistics*>(data);
        StatisticSlice slice;
        g.out_.open(k, slice);
        try {
            g.finish_rows(slice);
        } catch (...) {
            g.out_.put(k, slice);
            throw;
        }
        g.out_.put(k, slice);
    }

    // Whether the residual run is wanted: a statistic formed from its cells
    // is asked for.
    bool residualRun() const {
        return req_.wants(F::Residuals) || req_.wants(F::Scores) || req_.wants(F::WeightedSchoenfeld) ||
               req_.wants(F::Influence);
    }

    // The cells this group writes, as the group numbers its parameters,
    // each the cell of OUT= it goes to (-1: none): the cells of the
    // statistics asked for. In a BY group with fewer parameters than the
    // step, the group's parameter k of each per-parameter family writes
    // the step's cell map_[k] of the family; a parameter that selection
    // left out writes none, so that its cells in OUT= stay missing.
    void bind_cells() {
        target_.assign(static_cast<std::size_t>(out_.cells().width()), -1);
        for (const OutputStatisticRow& statistic : kOutputStatistics) {
            if (statistic.fits == StatisticFits::FineGrayOnly || !req_.wants(statistic.family)) continue;
            const std::int32_t j = cell(statistic.statistic);
            if (statistic.perParameter()) {
                for (std::int32_t k = 0; k < p_; ++k)
                    if (!out_of_model(ctx_, k)) target_[static_cast<std::size_t>(j + k)] = j + map_[static_cast<std::size_t>(k)];
            } else {
                target_[static_cast<std::size_t>(j)] = j;
            }
        }
    }

    // The first cell of statistic s.
    std::int32_t cell(S s) const { return out_.cells().first(s); }

    // A slice's storage of cell j as the group numbers it (null when OUT=
    // has no variable for it): row r that of the slice's row r.
    double* column(const StatisticSlice& slice, std::int32_t j) const {
        const std::int32_t t = target_[static_cast<std::size_t>(j)];
        return t < 0 ? nullptr : slice.cells[static_cast<std::size_t>(t)];
    }
    static void put(double* column, std::int64_t r, double v) {
        if (column != nullptr) column[r] = v;
    }
    // Row r of a per-parameter statistic's p cells: v[j] into the j-th.
    void put_parameters(const std::vector<double*>& columns, S statistic, std::int64_t r, const double* v) const {
        for (std::int32_t j = 0; j < p_; ++j) put(columns[static_cast<std::size_t>(cell(statistic) + j)], r, v[j]);
    }
    static std::int64_t row(double seq) { return static_cast<std::int64_t>(seq) - 1; }

    // Where an observation's cells of the residual run lie in its row of
    // the work block (-1: not formed, as no statistic asked for takes
    // them): its score residual (p cells: RESSCO= and the influence
    // statistics), its Schoenfeld residual (p: RESSCH= and WTRESSCH=) and
    // its expected count (1: RESMART= and RESDEV=); width: the row's cells.
    // RESMART= alone at ten covariates takes 1 cell a row of the 21 of
    // every statistic.
    struct ResidualLayout {
        std::int32_t score = -1, schoenfeld = -1, expected = -1, width = 0;
    };

    static ResidualLayout residual_layout(const OutputRequest& req, std::int32_t p) {
        ResidualLayout l;
        const auto add = [&l](std::int32_t& at, std::int32_t cells) {
            at = l.width;
            l.width += cells;
        };
        if (req.wants(F::Scores) || req.wants(F::Influence)) add(l.score, p);
        if (req.wants(F::Scores) || req.wants(F::WeightedSchoenfeld)) add(l.schoenfeld, p);
        if (req.wants(F::Residuals)) add(l.expected, 1);
        return l;
    }

    // The work block's rows: one per observation of the group (the
    // residual run places observation k at row k - 1).
    std::size_t blockRows() const {
        return static_cast<std::size_t>(std::max<double>(static_cast<double>(rows_), ctx_->data.observationsRead));
    }

    // The work block, made once for the residual run, which writes its
    // cells at random rows (the rows come by stratum and time): in rows of
    // the block an observation's cells share a cache line or two, and the
    // rows' finishing reads them in order. Its pages are first touched in
    // slices on the workers, as the caller fills them with missing values.
    void make_block(std::size_t doubles) {
        block_.reset(new double[std::max<std::size_t>(doubles, 1)]);
        advise_huge_pages(block_.get(), doubles * sizeof(double));
    }

    // An observation's cells of the residual run (null when it did not run).
    const double* block_row(std::int64_t k) const {
        return residualsRun_ ? block_.get() + static_cast<std::size_t>(k) * static_cast<std::size_t>(layout_.width) : nullptr;
    }

    // The Schoenfeld residual's cells in an observation's row b of the work
    // block (null when b is, or the run did not form them).
    const double* schoenfeld_cells(const double* b) const {
        return b != nullptr && layout_.schoenfeld >= 0 ? b + layout_.schoenfeld : nullptr;
    }

    // eventless: the stratum has no events, so the residual run passed it
    // over.
    // The stratum's kept rows join the group's (w.kept holds those of the
    // strata before it while the stratum is read, its own from base on).
    void stratum(const StratumRecord* s, std::int32_t number, bool eventless, StratumWork& w) {
        const std::size_t base = kept_.size();
        w.clear();
        w.kept = std::move(kept_);
        const auto rows = static_cast<std::size_t>(std::max<double>(0.0, static_cast<double>(s->rowsRead)));
        w.reserve(rows, pass_threads());
        w.kept.reserve(base + rows);
        if (!read_in_slices(w, s->rowsRead)) {
            FittedRow r;
            while (reader_.next(r)) observation(r, w, y_.data());
        }
        kept_ = std::move(w.kept);
        w.kept = {};
        const auto place = static_cast<std::int32_t>(strata_.size());
        for (std::size_t i = base; i < kept_.size(); ++i) {
            kept_[i].stratum = place;
            where_[static_cast<std::size_t>(row(kept_[i].seq))] = i;
        }
        for (Unused& u : w.unused) {
            u.stratum = place;
            where_[static_cast<std::size_t>(row(u.seq))] = kUnusedTag | unused_.size();
            unused_.push_back(u);
        }
        StratumResults& results = strata_.emplace_back();
        results.eventless = eventless && residualsRun_;
        set_up(w, results);
        notes_.add(number, results.curves.capped, results.curves.zeroEarly, results.curves.zeroBeforeLast);
        if (req_.wants(F::Influence) && p_ > 0) influence(w, base, results);
    }

    // The stratum's rows in slices on the workers when the reader can take
    // them so (row_slices.h): each slice's rows into a work of its own,
    // joined to w in row order, so that w is what reading the rows one by
    // one gives.
    bool read_in_slices(StratumWork& w, std::int64_t stratumRows) {
        const std::int64_t rows = std::max<std::int64_t>(stratumRows, 1);
        const std::int64_t slices = std::min<std::int64_t>(kSlicesPerBatch, (rows + kSliceRows - 1) / kSliceRows);
        std::vector<SlicePart> parts(static_cast<std::size_t>(slices));
        for (SlicePart& part : parts) {
            part.w = stratum_work();
            part.w.reserve(static_cast<std::size_t>(std::min(rows, kSliceRows)), 1);
        }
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

    // An empty stratum's work that keeps what the statistics asked for take.
    StratumWork stratum_work() const {
        StratumWork w;
        w.curvesKept = req_.wants(F::Survival) || req_.wants(F::AtRisk);
        w.fwKept = req_.wants(F::Influence);
        return w;
    }

    // XBETA and STDXBETA of any row whose design can be built, kept in its
    // record until it is finished; the curve observation of a row that the
    // fit used. y: p doubles of work space.
    void observation(const FittedRow& r, StratumWork& w, double* y) const {
        if (!(r.seq >= 1.0 && r.seq <= static_cast<double>(rows_))) return;
        if (!r.designBuilt) return;
        double stdXbeta = 0.0;
        if (req_.wants(F::StdXbeta)) {
            covariance_times(r.x, y);
            double v = 0.0;
            for (std::int32_t a = 0; a < p_; ++a) v += r.x[a] * y[a];
            stdXbeta = v > 0.0 ? std::sqrt(v) : 0.0;
        }
        if (!r.used) {
            Unused u;
            u.seq = r.seq;
            u.eta = r.eta;
            u.stdXbeta = stdXbeta;
            if (req_.wants(F::Survival) && !is_missing(r.time) && r.time >= 0.0) {
                u.survival = true;
                u.curve.exit = r.time;
                u.curve.e = r.risk;
            }
            w.unused.push_back(u);
            return;
        }
        w.add_kept(Kept{r.seq, r.eta, stdXbeta, r.curve.exit, r.curve.e, r.curve.event, 0}, r.curve);
    }

    // The stratum's curves and the censored rows' numbers at risk, side by
    // side (each of its own results); the curves take far longer.
    enum class SetUpJob : std::int32_t { Curves, CensoredCounts, Count };
    struct StratumSetUp {
        const GroupStatistics* self;
        const StratumWork* w;
        StratumResults* results;
    };

    void set_up(const StratumWork& w, StratumResults& results) const {
        StratumSetUp set{this, &w, &results};
        run_jobs(static_cast<std::int32_t>(SetUpJob::Count), &stratum_set_up, &set, pass_threads());
    }

    static void stratum_set_up(void* data, std::int32_t job) {
        auto& set = *static_cast<StratumSetUp*>(data);
        const GroupStatistics& g = *set.self;
        switch (static_cast<SetUpJob>(job)) {
        case SetUpJob::Curves: {
            // Breslow's hazard is always formed; another only for SURVIVAL=.
            const CurveMethod method = g.req_.wants(F::Survival) ? g.ctx_->output.outputMethod : CurveMethod::Breslow;
            if (g.req_.wants(F::Survival) || g.req_.wants(F::AtRisk)) set.results->curves = stratum_curves(set.w->curves, method);
            break;
        }
        case SetUpJob::CensoredCounts:
            if (g.req_.wants(F::AtRisk) && g.reader_.plan().obs.timeCount == 1)
                g.censored_counts(*set.w, set.results->exits, set.results->suffix);
            break;
        case SetUpJob::Count: break;
        }
    }

    // The stratum's kept rows' score residuals U as the rows' finishing
    // takes them: the residual run's (0 in a stratum without events, which
    // the run passed over); null when the run did not run or did not form
    // them.
    const double* score_of(std::int64_t k, const StratumResults& s) const {
        if (!residualsRun_ || layout_.score < 0) return nullptr;
        return s.eventless ? zeros_.data() : block_row(k) + layout_.score;
    }

    // A tile's rows (g, has and fw those of its first row) added into the
    // rows of A from firstRow[k] to firstRow[k + 1] - 1 by job k.
    struct InfluenceSums {
        double* A;
        const double* g;
        const std::uint8_t* has;
        const double* fw;
        std::size_t rows;
        std::int32_t p;
        std::vector<std::int32_t> firstRow;
    };

    // The influence work of a stratum whose kept rows start at base among
    // the group's: with plain or entry times, g = L'U of each kept row whose
    // score residuals U have none missing, its flag (has: g formed;
    // complete: with no value missing), then A = sum f w g g' and LMAX's
    // direction from it. The rows' g are formed a tile of rows at a time
    // (in slices on the workers), and the tile's rows added into A before
    // the next tile's are formed: g is not kept for every row (the rows'
    // finishing forms it again, the same way), and a tile's g is read from
    // the cache by every worker that adds it.
    void influence(const StratumWork& w, std::size_t base, StratumResults& results) {
        if (!formed_for(S::Lmax, ctx_->model.responseForm)) return;
        const auto p = static_cast<std::size_t>(p_);
        has_.resize(kept_.size(), 0);
        const std::size_t rows = kept_.size() - base;
        const std::size_t tileRows = std::max(kRowsPerSlice, kInfluenceTileBytes / (p * sizeof(double)));
        // g is read only where has is set: a tile's storage is not cleared.
        UnsetVector<double> g(std::max<std::size_t>(std::min(rows, tileRows) * p, 1));
        std::vector<double> A(static_cast<std::size_t>(packed_size(p_)), 0.0);
        InfluenceSums sums = influence_sums(A);
        for (std::size_t from = 0; from < rows; from += tileRows) {
            const std::size_t n = std::min(tileRows, rows - from);
            const std::size_t first = base + from;
            run_row_slices_of(n, pass_threads(), [&](std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i) {
                    // The rows' U lie at random in the work block: the
                    // one kPrefetchRows on is asked for meanwhile.
                    if (i + kPrefetchRows < end) prefetch_cells(score_of(row(kept_[first + i + kPrefetchRows].seq), results), p_);
                    const double* U = score_of(row(kept_[first + i].seq), results);
                    if (U == nullptr || any_missing(U, p_)) continue;
                    double* gi = g.data() + i * p;
                    influence_g(U, gi);
                    has_[first + i] = any_missing(gi, p_) ? kHasG : kCompleteG;
                }
            });
            sums.g = g.data();
            sums.has = has_.data() + first;
            sums.fw = w.fw.data() + from;
            sums.rows = n;
            run_jobs(static_cast<std::int32_t>(sums.firstRow.size() - 1), &influence_block, &sums, pass_threads());
        }
        std::vector<double> values(p), u(p), work(9 * p);
        const std::int32_t status = zeigen2(p_, A.data(), values.data(), 1, u.data(), work.data());
        if ((status != 0 && status > kEigenBisected) || !(values[0] > kLeastEigenvalue)) return;
        for (double& v : u) v /= std::sqrt(values[0]);
        results.u = std::move(u);
        results.lmax = true;
    }

    // g = L'U, the influence row of a row's score residuals U.
    void influence_g(const double* U, double* g) const { mult1(cov_.L.data(), U, p_, g); }

    // The sums A = sum f w g g' over the stratum's kept rows whose g has
    // no value missing and whose f w is usable (neither missing nor 0), in
    // the stratum's order. Each element of A is its own sum, so the rows of
    // packed A are shared among the workers, each adding every kept row of a
    // tile into its rows of A as zscp does: the sums, and so their rounding,
    // are the same on any number of threads and any tiles.
    InfluenceSums influence_sums(std::vector<double>& A) const {
        InfluenceSums job{A.data(), nullptr, nullptr, nullptr, 0, p_, {}};
        const std::int32_t parts = std::max(1, std::min(pass_threads(), p_));
        // Rows of A cut where the elements before them pass k/parts of all.
        const std::int64_t elements = packed_size(p_);
        job.firstRow.push_back(0);
        for (std::int32_t r = 0, k = 1; r < p_ && k < parts; ++r)
            if (packed_size(r + 1) * parts >= elements * k) job.firstRow.push_back(r + 1), ++k;
        job.firstRow.push_back(p_);
        return job;
    }

    static void influence_block(void* data, std::int32_t k) {
        const auto& job = *static_cast<const InfluenceSums*>(data);
        const auto p = static_cast<std::size_t>(job.p);
        const std::int32_t first = job.firstRow[static_cast<std::size_t>(k)];
        const std::int32_t last = job.firstRow[static_cast<std::size_t>(k) + 1];
        // The job's rows of A are summed in a copy of its own and put back at
        // the end: the jobs' rows of A share cache lines, and writing them
        // in place from every job at every row passed those lines from core
        // to core (the same additions either way).
        const std::int64_t begin = packed_size(first), end = packed_size(last);
        std::vector<double> own(job.A + begin, job.A + end);
        for (std::size_t i = 0; i < job.rows; ++i) {
            if (job.has[i] != kCompleteG) continue;
            const double a = job.fw[i];
            if (!(a == a && a != 0.0)) continue;
            const double* g = job.g + i * p;
            for (std::int32_t r = first; r < last; ++r) {
                if (g[r] == 0.0) continue;
                double* Ar = own.data() + (packed_size(r) - begin);
                const double ag = a * g[r];
                if (r + 1 >= kAxpyInPlaceBlasFrom) hzvaxpy(Ar, Ar, g, r + 1, ag);
                else
                    for (std::int32_t j = 0; j <= r; ++j) Ar[j] = Ar[j] + ag * g[j];
            }
        }
        std::copy(own.begin(), own.end(), job.A + begin);
    }

    // The slice's rows finished, a tile at a time: what a tile's kept rows
    // take from their records is gathered first (the records lie in the
    // strata's order, at random for rows taken in observation order:
    // loaded one after another with nothing else between them, their
    // misses of the cache overlap), then each row's cells are formed.
    void finish_rows(const StatisticSlice& slice) const {
        std::vector<double*> columns(static_cast<std::size_t>(out_.cells().width()));
        for (std::size_t j = 0; j < columns.size(); ++j) columns[j] = column(slice, static_cast<std::int32_t>(j));
        const auto p = static_cast<std::size_t>(std::max(p_, 1));
        std::vector<double> y(p), Dr(p);
        std::vector<std::uint64_t> where(kTileRows);
        std::vector<Kept> kept(kTileRows);
        const std::int64_t end = std::min(slice.rows, rows_ - slice.first);
        for (std::int64_t from = 0; from < end; from += static_cast<std::int64_t>(kTileRows)) {
            const std::int64_t to = std::min(end, from + static_cast<std::int64_t>(kTileRows));
            for (std::int64_t r = from; r < to; ++r) {
                const std::uint64_t e = where_[static_cast<std::size_t>(slice.first + r)];
                where[static_cast<std::size_t>(r - from)] = e;
                if (e < kUnusedTag) kept[static_cast<std::size_t>(r - from)] = kept_[e];
            }
            for (std::int64_t r = from; r < to; ++r) {
                const std::uint64_t e = where[static_cast<std::size_t>(r - from)];
                const std::int64_t k = slice.first + r;
                if (e == kNowhere) not_read_row(columns, r, k);
                else if (e >= kUnusedTag) unused_row(columns, r, unused_[e & ~kUnusedTag]);
                else kept_row(columns, r, kept[static_cast<std::size_t>(r - from)], e, y.data(), Dr.data());
            }
        }
    }

    // A row that no stratum's read gave a usable design: the residual
    // run's cells as it left them (its expected count in RESMART's).
    void not_read_row(const std::vector<double*>& columns, std::int64_t r, std::int64_t k) const {
        const double* b = block_row(k);
        if (b == nullptr) return;
        if (layout_.score >= 0) put_parameters(columns, S::ResSco, r, b + layout_.score);
        if (const double* schoenfeld = schoenfeld_cells(b)) put_parameters(columns, S::ResSch, r, schoenfeld);
        if (req_.wants(F::Residuals)) put(columns[static_cast<std::size_t>(cell(S::ResMart))], r, b[layout_.expected]);
    }

    // A row that the fit did not use (a missing or invalid status, weight,
    // frequency or entry time, or a missing value of an effect that
    // selection left out) has no residuals, influence or number at risk:
    // it has XBETA and STDXBETA, and the survival at its own time when it
    // has one (the fitted curve's, as for a new subject).
    void unused_row(const std::vector<double*>& columns, std::int64_t r, const Unused& u) const {
        put(columns[static_cast<std::size_t>(cell(S::Xbeta))], r, u.eta);
        if (req_.wants(F::StdXbeta)) put(columns[static_cast<std::size_t>(cell(S::StdXbeta))], r, u.stdXbeta);
        if (!u.survival) return;
        const StratumCurves& curves = strata_[static_cast<std::size_t>(u.stratum)].curves;
        survival(columns, r, curves, u.curve, last_time_at_or_before(curves.time, u.curve.exit));
    }

    // A kept row (its record's place e among the group's): XBETA,
    // STDXBETA, the residual run's cells, RESMART and RESDEV, WTRESSCH,
    // the survival (its logarithms only where OUT= has them), the number at
    // risk, DFBETA, LD and LMAX. y, Dr: p doubles of work space each.
    void kept_row(const std::vector<double*>& columns, std::int64_t r, const Kept& kept, std::uint64_t e, double* y,
                  double* Dr) const {
        const StratumResults& s = strata_[static_cast<std::size_t>(kept.stratum)];
        const std::int64_t k = row(kept.seq);
        const double* b = block_row(k);
        const double* U = score_of(k, s);
        put(columns[static_cast<std::size_t>(cell(S::Xbeta))], r, kept.eta);
        if (req_.wants(F::StdXbeta)) put(columns[static_cast<std::size_t>(cell(S::StdXbeta))], r, kept.stdXbeta);
        const double* schoenfeld = schoenfeld_cells(b);
        if (U != nullptr) put_parameters(columns, S::ResSco, r, U);
        if (schoenfeld != nullptr) put_parameters(columns, S::ResSch, r, schoenfeld);
        if (req_.wants(F::Residuals) && b != nullptr)
            martingale(columns, r, kept.event, s.eventless ? 0.0 : b[layout_.expected]);
        if (req_.wants(F::WeightedSchoenfeld) && schoenfeld != nullptr) weighted_schoenfeld(columns, r, schoenfeld, Dr, y);
        CurveObservation o;
        o.exit = kept.exit;
        o.e = kept.e;
        o.event = kept.event;
        // The last curve time at or before the row's exit, found once for
        // its survival and its number at risk.
        const std::int64_t j = req_.wants(F::Survival) || (req_.wants(F::AtRisk) && o.event)
                                   ? last_time_at_or_before(s.curves.time, o.exit)
                                   : -1;
        if (req_.wants(F::Survival)) survival(columns, r, s.curves, o, j);
        if (req_.wants(F::AtRisk)) at_risk(columns, r, s, o, j);
        if (req_.wants(F::Influence) && p_ > 0 && U != nullptr) influence_row(columns, r, U, e, s, y, Dr);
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
    // or entry times also LD = U'VU = g'g, and LMAX = g'u when the
    // stratum's direction u is known (g = L'U formed as the stratum's
    // influence work formed it). y, g: p doubles of work space each.
    void influence_row(const std::vector<double*>& columns, std::int64_t r, const double* U, std::uint64_t e,
                       const StratumResults& s, double* y, double* g) const {
        if (any_missing(U, p_)) return;
        covariance_times(U, y);
        put_parameters(columns, S::Dfbeta, r, y);
        if (!formed_for(S::Ld, ctx_->model.responseForm)) return;
        const auto p = static_cast<std::size_t>(p_);
        influence_g(U, g);
        double ld = 0.0;
        for (std::size_t j = 0; j < p; ++j) ld += g[j] * g[j];
        put(columns[static_cast<std::size_t>(cell(S::Ld))], r, ld);
        if (!s.lmax || has_[e] == 0) return;
        double l = 0.0;
        for (std::size_t j = 0; j < p; ++j) l += g[j] * s.u[j];
        put(columns[static_cast<std::size_t>(cell(S::Lmax))], r, l);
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
    void martingale(const std::vector<double*>& columns, std::int64_t r, bool event, double expected) const {
        if (is_missing(expected)) return;
        double* resMart = columns[static_cast<std::size_t>(cell(S::ResMart))];
        double* resDev = columns[static_cast<std::size_t>(cell(S::ResDev))];
        const double delta = event ? 1.0 : 0.0;
        if (expected <= kSmallestNormal) {
            if (expected < 0.0) return;
            put(resMart, r, delta);
            if (!event && formed_for(S::ResDev, ctx_->model.responseForm)) put(resDev, r, 0.0);
            return;
        }
        const double M = delta - expected;
        put(resMart, r, M);
        if (!formed_for(S::ResDev, ctx_->model.responseForm) || !(delta - M > kTinyRisk)) return;
        const double Q = delta * std::log(delta - M) + M;
        const double dev = Q >= 0.0 ? 0.0 : std::sqrt(-2.0 * Q);
        put(resDev, r, M < 0.0 ? -dev : dev);
    }

    // WTRESSCH = V (D r), r the row's Schoenfeld residuals and D the
    // group's events; Dr and y: p doubles of work space each.
    void weighted_schoenfeld(const std::vector<double*>& columns, std::int64_t row, const double* r, double* Dr,
                             double* y) const {
        if (p_ == 0 || is_missing(r[0])) return;
        for (std::int32_t j = 0; j < p_; ++j) Dr[j] = r[j] * ctx_->data.groupEventTotal;
        covariance_times(Dr, y);
        put_parameters(columns, S::WtResSch, row, y);
    }

    // j: the last of the curves' times at or before o's exit (-1: none).
    void survival(const std::vector<double*>& columns, std::int64_t r, const StratumCurves& curves,
                  const CurveObservation& o, std::int64_t j) const {
        double H = 0.0;
        if (j >= 0) {
            const auto at = static_cast<std::size_t>(j);
            switch (ctx_->output.outputMethod) {
            case CurveMethod::ProductLimit: H = curves.productLimit[at]; break;
            case CurveMethod::Fleming: H = curves.fleming[at]; break;
            default: H = curves.breslow[at]; break;
            }
        }
        double* survival = columns[static_cast<std::size_t>(cell(S::Survival))];
        if (H == kZeroSurvival && ctx_->output.outputMethod == CurveMethod::ProductLimit) {
            put(survival, r, 0.0);
            return;
        }
        const double G = o.e * H;
        double* logSurv = columns[static_cast<std::size_t>(cell(S::LogSurv))];
        double* logLogs = columns[static_cast<std::size_t>(cell(S::LogLogs))];
        if (G > kSmallestNormal) {
            put(logSurv, r, -G);
            if (logLogs != nullptr) logLogs[r] = std::isfinite(std::log(G)) ? std::log(G) : missing_value();
            put(survival, r, std::exp(-G));
        } else if (G >= 0.0) {
            put(survival, r, 1.0);
            put(logSurv, r, 0.0);
        } else {
            put(survival, r, 0.0);
        }
    }

    // An event: the number at risk at its time; a censored observation
    // without an entry time: the observations at risk at its time (exit at
    // or after it); with an entry time: missing. j: the last of the
    // curves' times at or before o's exit (-1: none).
    void at_risk(const std::vector<double*>& columns, std::int64_t r, const StratumResults& s, const CurveObservation& o,
                 std::int64_t j) const {
        double* atRisk = columns[static_cast<std::size_t>(cell(S::AtRisk))];
        if (o.event) {
            if (j >= 0 && s.curves.time[static_cast<std::size_t>(j)] == o.exit)
                put(atRisk, r, s.curves.atRisk[static_cast<std::size_t>(j)]);
        } else if (reader_.plan().obs.timeCount == 1) {
            put(atRisk, r, censored_at_risk(s.exits, s.suffix, o.exit));
        }
    }

    ProcContext* ctx_;
    const CoxFit& fit_;
    StatisticSlices& out_;
    ProductLimitNotes& notes_;
    OutputRequest req_;
    std::int32_t p_;
    std::int64_t rows_;
    Covariance cov_;
    ResidualLayout layout_;
    std::vector<std::int32_t> map_;
    StratumRowReader reader_;
    std::vector<std::int32_t> target_;
    std::vector<double> y_;
    bool residualsRun_ = false;
    std::unique_ptr<double[]> block_;
    // The group's rows: where each observation stands (kept, unused or
    // nowhere), the kept and unused rows' records of every stratum one
    // stratum after another, each kept row's influence flag, and each
    // stratum's results, in the order the strata were read.
    std::vector<std::uint64_t> where_;
    std::vector<Kept> kept_;
    std::vector<Unused> unused_;
    std::vector<std::uint8_t> has_;
    std::vector<StratumResults> strata_;
    std::vector<double> zeros_;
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

ProductLimitNotes tvgtres(ProcContext* ctx, const CoxFit& fit, std::int32_t fitStatus, StatisticSlices& out) {
    ProductLimitNotes notes;
    // The information matrix singular at the estimates (fewer pivots swept
    // than parameters estimable at 0) leaves the fit unusable, as for the
    // Wald test.
    const bool usable =
        fitStatus == 0 && fit.covariance != nullptr && fit.covarianceRank >= fit.globalScoreTest.df;
    if (!usable || ctx->model.selection == Selection::Score) {
        // Every statistic missing: a stream's slices go as they are lent.
        StatisticSlice slice;
        for (std::int64_t k = 0; out.streamed() && k < out.slices(); ++k) {
            out.open(k, slice);
            out.put(k, slice);
        }
        return notes;
    }
    // The stage's batches, several to a stratum, share one pool of workers.
    KeptWorkers kept;
    GroupStatistics group(ctx, fit, out, notes);
    group.residuals();
    group.strata();
    group.finish();
    return notes;
}

}  // namespace tavro
