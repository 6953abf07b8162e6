// The ASSESS stage of a BY group: the group's own copy of the fitted
// observations from the residual pass, the risk sets of each stratum, the
// observed processes, the simulated paths on the worker pool, and the
// supremum-test and phantom tables.
#include "checks/assess.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <numeric>
#include <string>
#include <vector>

#include "checks/check_setup.h"
#include "checks/group_observations.h"
#include "common/model_spec.h"
#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/requests.h"
#include "effects/level_threads.h"
#include "util/node_access.h"
#include "generated/grammar_slots.h"
#include "tables/graph_request.h"
#include "tables/table_definition.h"
#include "tables/table_printing.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/packed.h"
#include "host/services.h"
#include "host/status.h"
#include "inference/table_cells.h"
#include "likelihood/chunked_pass.h"
#include "likelihood/risk_set_pass.h"
#include "output/observation_statistics.h"
#include "rng/random_stream.h"
#include "rng/variates.h"

namespace tavro {

namespace {

constexpr double kTinyRisk = 1.491668147e-154;
constexpr double kValueTolerance = 1e-12;
constexpr std::int64_t kMaxResample = 1000000;
constexpr std::int64_t kMaxPaths = 10000;
constexpr std::int32_t kPathsPerJob = 8;
constexpr double kProgressSeconds = 3.0;
constexpr std::int32_t kMinNameWidth = 8;
constexpr std::int64_t kPanelPaths = 8;
constexpr double kDrawnMultipliers = 1024;  // frequencies up to this draw their multipliers one by one

using Vec = std::vector<double>;

// One event time of a stratum: the risk set's S0, means and covariance
// (packed), the Breslow increment, and L and sum dL zbar through it.
struct RiskTime {
    double t = 0, S0 = 0, dL = 0, L = 0;
    Vec zbar, Vt, Zc;
};

// An event row: its observation, stratum time and pooled time, frequency
// (integer part), and z - zbar at its time.
struct EventRow {
    std::size_t row = 0;
    std::size_t time = 0;    // index into the group's stratum times
    std::size_t pooled = 0;  // index into the distinct times of all strata
    double f = 0;
    Vec d;
};

// One check under test: a covariate column (functional form) or a
// parameter (proportional hazards), with its observed process at the
// axis points and observed supremum.
struct CheckItem {
    bool functional = false;
    // A proportional-hazards process of one point (every event at one
    // time): nothing to test, p = 1; zero when that point is the score the
    // fit set to 0 (zero_score_process), whose computed value is rounding.
    bool onePoint = false, zero = false;
    std::int32_t column = 0;
    Vec axis, observed;
    double sup = 0;
    // Functional form: the rows in ascending value, the end (exclusive) of
    // each value's rows, and V D(x) per value (p each).
    std::vector<std::size_t> order, groupEnd;
    Vec b;
};

// The group's data for the checks.
struct AssessData {
    std::int32_t p = 0;
    std::vector<CheckObservation> rows;
    Vec z;                      // p per row, centred
    Vec r;                      // f exp(eta) per row
    std::vector<RiskTime> times;  // every stratum's, strata in list order, ascending within
    std::vector<std::size_t> stratumFirst;  // per stratum ordinal: first index into times (and one past the end)
    std::vector<std::ptrdiff_t> lastTime;   // per row: its stratum's last time <= T, -1 when none
    std::vector<EventRow> events;           // strata in list order, times ascending, rows in order
    double multipliers = 0;                 // sum f over the events
    Vec pooledTimes;
    Vec V;                      // packed covariance, not-estimated rows and columns 0
    Vec Icum;                   // per pooled time the packed sum of f Vt through it
};

double at(const Vec& packed, std::int32_t i, std::int32_t j) { return packed[static_cast<std::size_t>(packed_index_sym(i, j))]; }

// The risk sets of the stratum whose rows are idx, walked in descending time.
void stratum_risk_sets(AssessData& a, std::vector<std::size_t>& idx) {
    const auto p = static_cast<std::size_t>(a.p);
    std::sort(idx.begin(), idx.end(), [&](std::size_t x, std::size_t y) { return a.rows[x].exit > a.rows[y].exit; });
    double S0 = 0;
    Vec S1(p, 0.0), S2(p * (p + 1) / 2, 0.0);
    std::vector<RiskTime> desc;
    for (std::size_t k = 0; k < idx.size();) {
        const double t = a.rows[idx[k]].exit;
        double d = 0;
        for (; k < idx.size() && a.rows[idx[k]].exit == t; ++k) {
            const std::size_t l = idx[k];
            const double r = a.r[l];
            const double* z = a.z.data() + l * p;
            S0 += r;
            for (std::size_t i = 0; i < p; ++i) {
                S1[i] += r * z[i];
                for (std::size_t j = 0; j <= i; ++j) S2[i * (i + 1) / 2 + j] += r * z[i] * z[j];
            }
            if (a.rows[l].failure) d += std::floor(a.rows[l].fw);
        }
        if (d <= 0) continue;
        RiskTime rt;
        rt.t = t;
        rt.S0 = S0;
        const double inv = S0 < kTinyRisk ? 1.0 / kTinyRisk : 1.0 / S0;
        rt.dL = d * inv;
        rt.zbar.resize(p);
        for (std::size_t i = 0; i < p; ++i) rt.zbar[i] = S1[i] * inv;
        rt.Vt.resize(S2.size());
        for (std::size_t i = 0; i < p; ++i)
            for (std::size_t j = 0; j <= i; ++j) rt.Vt[i * (i + 1) / 2 + j] = S2[i * (i + 1) / 2 + j] * inv - rt.zbar[i] * rt.zbar[j];
        desc.push_back(std::move(rt));
    }
    double L = 0;
    Vec Zc(p, 0.0);
    for (auto it = desc.rbegin(); it != desc.rend(); ++it) {
        L += it->dL;
        for (std::size_t i = 0; i < p; ++i) Zc[i] += it->dL * it->zbar[i];
        it->L = L;
        it->Zc = Zc;
        a.times.push_back(std::move(*it));
    }
}

// The copy of the group's observations and everything the paths share.
AssessData assess_data(ProcContext* ctx, const CoxFit& fit) {
    AssessData a;
    GroupObservations g = group_observations(ctx, fit, CheckCells::ResidualsAndDesign);
    a.p = g.p;
    const auto p = static_cast<std::size_t>(a.p);
    a.rows = std::move(g.all);
    a.z = std::move(g.z);
    // Parameters that were not estimated take no part: their columns are 0
    // in this copy only.
    for (std::size_t j = 0; j < p; ++j)
        if (ctx->likelihood.paramStatus[j] != '1')
            for (std::size_t l = 0; l < a.rows.size(); ++l) a.z[l * p + j] = 0.0;
    a.r.resize(a.rows.size());
    std::int32_t strata = 0;
    for (std::size_t l = 0; l < a.rows.size(); ++l) {
        a.r[l] = a.rows[l].e * std::floor(a.rows[l].fw);
        strata = std::max(strata, a.rows[l].stratum + 1);
    }
    std::vector<std::vector<std::size_t>> members(static_cast<std::size_t>(strata));
    for (std::size_t l = 0; l < a.rows.size(); ++l) members[static_cast<std::size_t>(a.rows[l].stratum)].push_back(l);
    a.lastTime.assign(a.rows.size(), -1);
    for (auto& idx : members) {
        const std::size_t first = a.times.size();
        a.stratumFirst.push_back(first);
        std::vector<std::size_t> rowsOfStratum = idx;
        stratum_risk_sets(a, rowsOfStratum);
        const std::size_t end = a.times.size();
        for (std::size_t l : idx) {
            const auto it = std::upper_bound(a.times.begin() + static_cast<std::ptrdiff_t>(first),
                                             a.times.begin() + static_cast<std::ptrdiff_t>(end), a.rows[l].exit,
                                             [](double t, const RiskTime& rt) { return t < rt.t; });
            a.lastTime[l] = (it - a.times.begin()) - 1 >= static_cast<std::ptrdiff_t>(first) ? (it - a.times.begin()) - 1 : -1;
        }
        // The stratum's events in ascending time, rows in order.
        std::vector<std::size_t> ev;
        for (std::size_t l : idx)
            if (a.rows[l].failure && std::floor(a.rows[l].fw) >= 1.0) ev.push_back(l);
        std::stable_sort(ev.begin(), ev.end(), [&](std::size_t x, std::size_t y) { return a.rows[x].exit < a.rows[y].exit; });
        for (std::size_t l : ev) {
            EventRow e;
            e.row = l;
            e.time = static_cast<std::size_t>(a.lastTime[l]);
            e.f = std::floor(a.rows[l].fw);
            e.d.resize(p);
            for (std::size_t i = 0; i < p; ++i) e.d[i] = a.z[l * p + i] - a.times[e.time].zbar[i];
            a.multipliers += e.f;
            a.events.push_back(std::move(e));
        }
    }
    a.stratumFirst.push_back(a.times.size());
    for (const RiskTime& rt : a.times) a.pooledTimes.push_back(rt.t);
    std::sort(a.pooledTimes.begin(), a.pooledTimes.end());
    a.pooledTimes.erase(std::unique(a.pooledTimes.begin(), a.pooledTimes.end()), a.pooledTimes.end());
    for (EventRow& e : a.events)
        e.pooled = static_cast<std::size_t>(std::lower_bound(a.pooledTimes.begin(), a.pooledTimes.end(), a.rows[e.row].exit) -
                                            a.pooledTimes.begin());
    a.V = estimated_covariance(ctx, fit);
    const std::size_t P = p * (p + 1) / 2;
    a.Icum.assign(a.pooledTimes.size() * P, 0.0);
    for (const EventRow& e : a.events) {
        double* I = a.Icum.data() + e.pooled * P;
        const Vec& Vt = a.times[e.time].Vt;
        for (std::size_t k = 0; k < P; ++k) I[k] += e.f * Vt[k];
    }
    for (std::size_t k = 1; k < a.pooledTimes.size(); ++k)
        for (std::size_t m = 0; m < P; ++m) a.Icum[k * P + m] += a.Icum[(k - 1) * P + m];
    return a;
}

// The functional-form item of column c: the rows by value, the values
// (within the tolerance one), the cumulative martingale residuals, and V D(x).
CheckItem functional_item(const ProcContext* ctx, const AssessData& a, std::int32_t c) {
    const auto p = static_cast<std::size_t>(a.p);
    CheckItem it;
    it.functional = true;
    it.column = c;
    const std::size_t n = a.rows.size();
    Vec own(n);
    for (std::size_t l = 0; l < n; ++l) {
        const StratumRecord* s = ctx->data.strata;
        for (std::int32_t k = 0; k < a.rows[l].stratum && s != nullptr; ++k) s = s->next;
        own[l] = a.z[l * p + static_cast<std::size_t>(c)] + (s != nullptr && s->means != nullptr ? s->means[c] : 0.0);
    }
    it.order.resize(n);
    std::iota(it.order.begin(), it.order.end(), std::size_t{0});
    std::stable_sort(it.order.begin(), it.order.end(), [&](std::size_t x, std::size_t y) { return own[x] < own[y]; });
    if (n == 0) return it;
    const double eps = kValueTolerance * std::max({1.0, std::fabs(own[it.order.front()]), std::fabs(own[it.order.back()])});
    Vec D(p, 0.0), Dx(p);
    double W = 0;
    for (std::size_t k = 0; k < n;) {
        const double x = own[it.order[k]];
        for (; k < n && own[it.order[k]] < x + eps; ++k) {
            const std::size_t l = it.order[k];
            const CheckObservation& o = a.rows[l];
            const double L = a.lastTime[l] >= 0 ? a.times[static_cast<std::size_t>(a.lastTime[l])].L : 0.0;
            W += (o.failure ? std::floor(o.fw) : 0.0) - a.r[l] * L;
            if (a.lastTime[l] >= 0) {
                const RiskTime& rt = a.times[static_cast<std::size_t>(a.lastTime[l])];
                for (std::size_t i = 0; i < p; ++i) D[i] += a.r[l] * (a.z[l * p + i] * L - rt.Zc[i]);
            }
        }
        it.axis.push_back(x);
        it.observed.push_back(W);
        it.groupEnd.push_back(k);
        packed_times(a.V, D.data(), a.p, Dx.data());
        it.b.insert(it.b.end(), Dx.begin(), Dx.end());
    }
    return it;
}

// The proportional-hazards item of parameter j: U_j at the pooled times.
CheckItem hazards_item(const AssessData& a, std::int32_t j) {
    CheckItem it;
    it.column = j;
    it.axis = a.pooledTimes;
    it.observed.assign(a.pooledTimes.size(), 0.0);
    const double sigma = std::sqrt(std::max(at(a.V, j, j), 0.0));
    for (const EventRow& e : a.events) it.observed[e.pooled] += e.f * e.d[static_cast<std::size_t>(j)];
    double H = 0;
    for (double& v : it.observed) v = sigma * (H += v);
    return it;
}

double sup_abs(const Vec& v) {
    double s = 0;
    for (double x : v) s = std::max(s, std::fabs(x));
    return s;
}

// The paths: per path g the multipliers from the stream keyed g, every
// item's supremum, and the whole process of the first `stored` paths.
struct PathRun {
    const AssessData* a = nullptr;
    const std::vector<CheckItem>* items = nullptr;
    const RandomStream* source = nullptr;
    std::int64_t paths = 0, stored = 0;
    std::vector<Vec> sups;      // per item, per path
    std::vector<Vec> processes;  // per item, stored paths x axis
    std::vector<std::size_t> pooledOrder;  // the events in pooled-time order
    bool anyFunctional = false;
};

// The row terms of one path that every functional-form item sums in its
// own order: q_l = G_l (event rows) - r_l C(T_l), C(t) the running sum of
// (sum of G over the events at t) / S0(t) over the stratum's times to t.
void row_terms(const AssessData& a, const Vec& G, Vec& C, Vec& q) {
    std::fill(C.begin(), C.end(), 0.0);
    for (std::size_t i = 0; i < a.events.size(); ++i) C[a.events[i].time] += G[i];
    for (std::size_t s = 0; s + 1 < a.stratumFirst.size(); ++s) {
        double run = 0;
        for (std::size_t k = a.stratumFirst[s]; k < a.stratumFirst[s + 1]; ++k) {
            const double S0 = a.times[k].S0 < kTinyRisk ? kTinyRisk : a.times[k].S0;
            run += C[k] / S0;
            C[k] = run;
        }
    }
    for (std::size_t l = 0; l < a.rows.size(); ++l) q[l] = a.lastTime[l] >= 0 ? -a.r[l] * C[static_cast<std::size_t>(a.lastTime[l])] : 0.0;
    for (std::size_t i = 0; i < a.events.size(); ++i) q[a.events[i].row] += G[i];
}

// One path's process of a functional-form item into its values (axis
// length): the row terms summed in the covariate's order, less u' V D(x).
void functional_path(const AssessData& a, const CheckItem& it, const Vec& q, const Vec& u, Vec& values) {
    const auto p = static_cast<std::size_t>(a.p);
    double A = 0;
    std::size_t k = 0;
    for (std::size_t gi = 0; gi < it.groupEnd.size(); ++gi) {
        for (; k < it.groupEnd[gi]; ++k) A += q[it.order[k]];
        const double* b = it.b.data() + gi * p;
        double ub = 0;
        for (std::size_t i = 0; i < p; ++i) ub += u[i] * b[i];
        values[gi] = A - ub;
    }
}

void hazards_path(const AssessData& a, const PathRun& run, const CheckItem& it, const Vec& G, const Vec& w, Vec& values) {
    const auto p = static_cast<std::size_t>(a.p);
    const std::size_t P = p * (p + 1) / 2;
    const auto j = static_cast<std::size_t>(it.column);
    const double sigma = std::sqrt(std::max(at(a.V, it.column, it.column), 0.0));
    double cum = 0;
    std::size_t e = 0;
    for (std::size_t k = 0; k < a.pooledTimes.size(); ++k) {
        for (; e < run.pooledOrder.size() && a.events[run.pooledOrder[e]].pooled == k; ++e)
            cum += G[run.pooledOrder[e]] * a.events[run.pooledOrder[e]].d[j];
        const double* I = a.Icum.data() + k * P;
        double Iw = 0;
        for (std::size_t m = 0; m < p; ++m) Iw += I[j >= m ? j * (j + 1) / 2 + m : m * (m + 1) / 2 + j] * w[m];
        values[k] = sigma * (cum - Iw);
    }
}

void run_path(PathRun& run, std::int64_t g, RandomStream* stream, Vec& G, Vec& u, Vec& w, Vec& C, Vec& q, Vec& values) {
    const AssessData& a = *run.a;
    const auto p = static_cast<std::size_t>(a.p);
    zrand_clone(stream, static_cast<std::uint64_t>(g), run.source);
    std::fill(u.begin(), u.end(), 0.0);
    for (std::size_t i = 0; i < a.events.size(); ++i) {
        // G_i, the sum of f standard normal variates: drawn one by one, or
        // beyond kDrawnMultipliers as sqrt(f) times one, its equal in
        // distribution, so that a path takes a bounded time.
        const double f = a.events[i].f;
        double s = 0;
        if (f <= kDrawnMultipliers)
            for (double k = 0; k < f; k += 1) s += zrndnor(stream);
        else
            s = std::sqrt(f) * zrndnor(stream);
        G[i] = s;
        for (std::size_t m = 0; m < p; ++m) u[m] += s * a.events[i].d[m];
    }
    packed_times(a.V, u.data(), a.p, w.data());
    if (run.anyFunctional) row_terms(a, G, C, q);
    for (std::size_t item = 0; item < run.items->size(); ++item) {
        const CheckItem& it = (*run.items)[item];
        values.resize(it.axis.size());
        if (it.functional) functional_path(a, it, q, u, values);
        else if (it.zero) std::fill(values.begin(), values.end(), 0.0);
        else hazards_path(a, run, it, G, w, values);
        run.sups[item][static_cast<std::size_t>(g - 1)] = sup_abs(values);
        if (g <= run.stored)
            std::copy(values.begin(), values.end(),
                      run.processes[item].begin() + static_cast<std::ptrdiff_t>((g - 1) * static_cast<std::int64_t>(it.axis.size())));
    }
}

// A job: paths k * kPathsPerJob + 1 ... of the run, on a clone stream and
// work arrays of its own.
struct PathJobs {
    PathRun* run;
    std::int64_t firstJob;
};

void path_job(void* data, std::int32_t k) {
    auto* jobs = static_cast<PathJobs*>(data);
    PathRun& run = *jobs->run;
    const AssessData& a = *run.a;
    const RandomStream* src = run.source;
    std::vector<unsigned char> streamBytes(sizeof(RandomStream) + 16), state(src->state_size > 0 ? src->state_size : 8);
    auto* stream = reinterpret_cast<RandomStream*>(streamBytes.data());
    std::memset(static_cast<void*>(stream), 0, sizeof(RandomStream));
    stream->state = state.data();
    Vec G(a.events.size()), u(static_cast<std::size_t>(a.p)), w(static_cast<std::size_t>(a.p)), C(a.times.size()), values;
    Vec q(run.anyFunctional ? a.rows.size() : 0);
    const std::int64_t first = (jobs->firstJob + k) * kPathsPerJob + 1;
    for (std::int64_t g = first; g < first + kPathsPerJob && g <= run.paths; ++g) run_path(run, g, stream, G, u, w, C, q, values);
}

// Every path, a batch of jobs at a time on the workers, with the share done
// in the log at most every few seconds and the host's interrupt polled
// between batches.
void run_paths(PathRun& run) {
    const std::int32_t threads = pass_threads();
    const std::int64_t jobs = (run.paths + kPathsPerJob - 1) / kPathsPerJob;
    const std::int64_t batch = std::max<std::int64_t>(1, 4 * threads);
    xpmlog(msg::kAssessStart, {MsgArg(static_cast<long long>(run.paths)), MsgArg(static_cast<long long>(run.a->events.size())),
                               MsgArg(threads)});
    auto last = std::chrono::steady_clock::now();
    for (std::int64_t j = 0; j < jobs; j += batch) {
        const auto count = static_cast<std::int32_t>(std::min(batch, jobs - j));
        PathJobs data{&run, j};
        run_jobs(count, &path_job, &data, threads);
        wtpoll();
        const auto now = std::chrono::steady_clock::now();
        if (std::chrono::duration<double>(now - last).count() >= kProgressSeconds && j + count < jobs) {
            last = now;
            xpmlog(msg::kAssessProgress, {MsgArg(static_cast<long long>(std::min(run.paths, (j + count) * kPathsPerJob))),
                                          MsgArg(static_cast<long long>(run.paths))});
        }
    }
}

// The share of the first `resample` paths whose supremum reaches the
// item's observed one; 0 without RESAMPLE.
double item_pvalue(const PathRun& run, const std::vector<CheckItem>& items, std::size_t i, std::int64_t resample) {
    if (resample <= 0) return 0.0;
    if (items[i].onePoint) return 1.0;
    const Vec& s = run.sups[i];
    const auto reach = std::count_if(s.begin(), s.begin() + resample, [&](double v) { return v >= items[i].sup; });
    return static_cast<double>(reach) / static_cast<double>(resample);
}

// The supremum-test table of one kind.
void print_sup_tests(ProcContext* ctx, const char* name, const std::vector<CheckItem>& items, const PathRun& run,
                     bool functional, std::int64_t resample, std::uint64_t seed) {
    std::size_t width = kMinNameWidth;
    for (const CheckItem& it : items) width = std::max(width, parameter_name_of(ctx, it.column).size());
    std::vector<char> variable(width, ' ');
    double maxAbs = 0, replications = static_cast<double>(resample), seedValue = static_cast<double>(seed), pvalue = 0;
    OutputObject* data = nullptr;
    create_data_object(ctx->report.outputManager, &data, literal_text(name), label_text(msg::label::kSupremumTestLabel), 1);
    add_column(data, text_column("Variable", static_cast<std::int32_t>(width), variable.data()));
    add_column(data, number_column("MaxAbsValue", &maxAbs));
    add_column(data, number_column("Replications", &replications));
    add_column(data, number_column("Seed", &seedValue));
    add_column(data, number_column("pvalue", &pvalue));
    end_columns(data);
    begin_table(ctx, data, (std::string("Stat.Tavro.") + name).c_str());
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].functional != functional) continue;
        fill_text(variable, parameter_name_of(ctx, items[i].column));
        maxAbs = items[i].sup;
        pvalue = item_pvalue(run, items, i, resample);
        add_table_row(data);
    }
    finish_table(ctx, data);
}

// The phantom table of one item, the data of its graph (printed under
// PRINTPHANTOM): the observed process and the stored paths, handed over by
// columns. Functional form: a row per value, the paths side by side;
// proportional hazards: the observed process (Time0, Score) and then each
// path in turn (Time, Score, Sim = its number). Returns the table.
OutputObject* emit_phantom(ProcContext* ctx, const CheckItem& it, const PathRun& run, std::size_t item, bool shown) {
    double unused = 0;
    OutputObject* data = nullptr;
    const std::string name = parameter_name_of(ctx, it.column);
    const std::size_t n = it.axis.size();
    const Vec& paths = run.processes[item];
    std::vector<const double*> columns;
    Vec time0, time, score, sim;
    if (it.functional) {
        create_data_object(ctx->report.outputManager, &data, literal_text("Phantom"), label_text(msg::label::kPhantomLabel));
        add_column(data, number_column("Xvalue", &unused, literal_text(name.c_str())));
        add_column(data, number_column("RResid", &unused));
        columns = {it.axis.data(), it.observed.data()};
        for (std::int64_t g = 0; g < run.stored; ++g) {
            ColumnSpec col = number_column("", &unused);
            col.name = kvttxts("Sim%i", -1, {MsgArg(static_cast<int>(g + 1))});
            add_column(data, col);
            columns.push_back(paths.data() + static_cast<std::size_t>(g) * n);
        }
    } else {
        create_data_object(ctx->report.outputManager, &data, literal_text("PHPhantom"), label_text(msg::label::kPhPhantomLabel));
        add_column(data, number_column("Time0", &unused));
        add_column(data, number_column("Time", &unused));
        add_column(data, number_column("Score", &unused));
        add_column(data, number_column("Sim", &unused));
        const std::size_t rows = n * static_cast<std::size_t>(run.stored + 1);
        time0.assign(rows, missing_value());
        time.assign(rows, missing_value());
        sim.assign(rows, 0.0);
        std::copy(it.axis.begin(), it.axis.end(), time0.begin());
        score = it.observed;
        score.insert(score.end(), paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(rows - n));
        for (std::int64_t g = 1; g <= run.stored; ++g) {
            const auto at = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(g) * n);
            std::copy(it.axis.begin(), it.axis.end(), time.begin() + at);
            std::fill_n(sim.begin() + at, n, static_cast<double>(g));
        }
        columns = {time0.data(), time.data(), score.data(), sim.data()};
    }
    end_columns(data);
    begin_plot_table(ctx, data, it.functional ? "Stat.Tavro.Phantom" : "Stat.Tavro.ProportionalHazards", shown);
    OutputObject* table = ctx->report.currentTable;
    add_plot_columns(data, columns, static_cast<std::int64_t>(it.functional ? n : time0.size()));
    finish_table(ctx, data);
    return table;
}

// The second title of a graph of `stored` paths out of `resample`.
std::string paths_title(std::int64_t stored, std::int64_t resample) {
    if (stored == 0) return "Observed Path";
    if (stored == 1) return resample > 1 ? "Observed Path and First Simulated Path" : "Observed Path and One Simulated Path";
    return "Observed Path and " + std::string(stored < resample ? "First " : "") + std::to_string(stored) + " Simulated Paths";
}

// The second title of CRPANEL's panel, which draws at most the first
// kPanelPaths paths.
std::string panel_title(std::int64_t stored, std::int64_t resample) {
    if (stored < kPanelPaths) return paths_title(stored, resample);
    return "Observed Path and First " + std::to_string(kPanelPaths) + " Simulated Paths";
}

// The graphs of one item over its phantom table: under CRPANEL the panel of
// a functional-form check first, then the graph of every path.
void request_item_graph(ProcContext* ctx, OutputObject* table, const CheckItem& it, std::int64_t stored, std::int64_t resample,
                        double pvalue, bool panel) {
    const std::string name = parameter_name_of(ctx, it.column);
    if (panel && it.functional)
        request_graph(ctx, table, "CumResidPanel", "Checking Functional Form for " + name, "Cumulative Residuals Panel",
                      "Stat.Tavro.Graphics.CResidualPanel",
                      {{"Var", name}, {"title2", panel_title(stored, resample)}, {"nPath", std::to_string(stored)}});
    const std::vector<GraphVariable> variables{{"Var", name},
                                               {"title2", paths_title(stored, resample)},
                                               {"nPath", std::to_string(stored)},
                                               {"Resample", std::to_string(resample)},
                                               number_variable("pvalue", pvalue)};
    if (it.functional)
        request_graph(ctx, table, "CumulativeResiduals", "Checking Functional Form for " + name, "Cumulative Residuals",
                      "Stat.Tavro.Graphics.CResidual", variables);
    else
        request_graph(ctx, table, "ScoreProcess", "Checking Proportional Hazards Assumption for " + name, "Standardized Score Process",
                      "Stat.Tavro.Graphics.ScoreProcess", variables);
}

// With every event at one time, whether the score process, Breslow's
// score of the integer parts of FREQ x WEIGHT, is the score that the fit
// set to 0: TIES=BRESLOW without Firth's penalty, WEIGHT or fractional
// frequencies.
bool zero_score_process(const ProcContext* ctx) {
    return ctx->model.ties == Ties::Breslow && !ctx->model.firth && !ctx->requests.weightPresent &&
           !ctx->requests.freqNoTruncate;
}

// A count option above its cap: a warning, and the cap.
std::int64_t capped(const char* option, std::int64_t value, std::int64_t cap) {
    if (value <= cap) return value;
    xpmlog(msg::kAssessCountCap, {MsgArg(option), MsgArg(static_cast<long long>(value)), MsgArg(static_cast<long long>(cap)),
                                  MsgArg(static_cast<long long>(cap))});
    return cap;
}

// The VAR= columns: the estimated columns of each model effect that VAR=
// names, in model order. A name that is no effect of the fitted model is
// logged and left out.
std::vector<std::int32_t> functional_columns(const ProcContext* ctx, const AssessRecord& record) {
    std::vector<std::int32_t> columns;
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    if (spec == nullptr || (record.requests & 1) == 0) return columns;
    const auto* const* named = static_cast<const EffectRecord* const*>(slot_list(record.node, slot::assess::kVar));
    const std::int64_t count = slot_count(record.node, slot::assess::kVar);
    std::vector<std::uint8_t> chosen(static_cast<std::size_t>(spec->effectCount), 0);
    for (std::int64_t i = 0; i < count; ++i) {
        const char* name = named != nullptr && named[i] != nullptr && named[i]->name != nullptr ? named[i]->name : "";
        bool found = false;
        for (std::int32_t e = 0; e < spec->effectCount && !found; ++e) {
            if (ctx->model.effectStatus != nullptr && ctx->model.effectStatus[e] > '1') continue;
            const char* effect = spec->effects[e].name;
            if (effect != nullptr && names_match(effect, std::strlen(effect), name, std::strlen(name))) {
                chosen[static_cast<std::size_t>(e)] = 1;
                found = true;
            }
        }
        if (!found) xpmlog(msg::kAssessEffectNotInModel, {MsgArg(static_cast<int>(std::strlen(name))), MsgArg(name)});
    }
    for (std::int32_t e = 0; e < spec->effectCount; ++e) {
        if (chosen[static_cast<std::size_t>(e)] == 0) continue;
        const ModelEffect& effect = spec->effects[e];
        for (std::int32_t c = effect.firstColumn; c < effect.firstColumn + effect.columnCount; ++c)
            if (ctx->likelihood.paramStatus[c] == '1') columns.push_back(c);
    }
    return columns;
}

}  // namespace

std::int32_t tvgchk(ProcContext* ctx, const CoxFit& fit) {
    AssessRecord* record = ctx->requests.assess;
    if (record == nullptr || ctx->design.parameterCount == 0) return 1;
    const std::int64_t resample = capped("RESAMPLE", record->resampleCount, kMaxResample);
    const bool graphs = check_graphs_on(ctx);
    const bool phantoms = graphs || record->printPhantom != 0;
    const std::int64_t stored = phantoms ? capped("NPATHS", record->pathCount, kMaxPaths) : 0;
    if (resample == 0 && !phantoms) {
        xpmlog(msg::kAssessNoGraphs);
        return 1;
    }
    try {
        AssessData a = assess_data(ctx, fit);
        if (a.events.empty()) {
            xpmlog(msg::kAssessNoEvents);
            return 1;
        }
        std::vector<CheckItem> items;
        for (std::int32_t c : functional_columns(ctx, *record)) items.push_back(functional_item(ctx, a, c));
        if ((record->requests & 2) != 0)
            for (std::int32_t j = 0; j < a.p; ++j)
                if (ctx->likelihood.paramStatus[j] == '1') items.push_back(hazards_item(a, j));
        if (a.pooledTimes.size() == 1 && (record->requests & 2) != 0) {
            xpmlog(msg::kAssessOneEventTime, {MsgArg(a.pooledTimes[0])});
            for (CheckItem& it : items) {
                if (it.functional) continue;
                it.onePoint = true;
                it.zero = zero_score_process(ctx);
                if (it.zero) std::fill(it.observed.begin(), it.observed.end(), 0.0);
            }
        }
        for (CheckItem& it : items) it.sup = sup_abs(it.observed);
        // The seed: below 1 the stream draws the default one, which every
        // later group of the step keeps.
        RandomStream* source = zrndalo(record->seed);
        if (source == nullptr) throw std::bad_alloc();
        if (record->seed < 1) record->seed = static_cast<std::int64_t>(source->seed);
        PathRun run;
        run.a = &a;
        run.items = &items;
        run.source = source;
        run.paths = std::max(resample, stored);
        run.anyFunctional = std::any_of(items.begin(), items.end(), [](const CheckItem& it) { return it.functional; });
        run.stored = stored;
        for (const CheckItem& it : items) {
            run.sups.emplace_back(static_cast<std::size_t>(run.paths), 0.0);
            run.processes.emplace_back(static_cast<std::size_t>(stored) * it.axis.size(), 0.0);
        }
        run.pooledOrder.resize(a.events.size());
        std::iota(run.pooledOrder.begin(), run.pooledOrder.end(), std::size_t{0});
        std::stable_sort(run.pooledOrder.begin(), run.pooledOrder.end(),
                         [&](std::size_t x, std::size_t y) { return a.events[x].pooled < a.events[y].pooled; });
        if (run.paths > 0) run_paths(run);
        const std::uint64_t seed = source->seed;
        zrndfre(source);
        for (bool functional : {true, false}) {
            if (phantoms)
                for (std::size_t i = 0; i < items.size(); ++i) {
                    if (items[i].functional != functional) continue;
                    OutputObject* table = emit_phantom(ctx, items[i], run, i, record->printPhantom != 0);
                    if (graphs) request_item_graph(ctx, table, items[i], stored, resample, item_pvalue(run, items, i, resample),
                                                   record->crPanel != 0);
                }
            const bool any = std::any_of(items.begin(), items.end(), [&](const CheckItem& it) { return it.functional == functional; });
            if (resample > 0 && any)
                print_sup_tests(ctx, functional ? "FunctionalFormSupTest" : "ProportionalHazardsSupTest", items, run, functional,
                                resample, seed);
        }
    } catch (const std::bad_alloc&) {
        xpmlog(msg::kAssessMemory);
        raise_return_code(ctx, kExitDataProblem);  // the resampling ran out of memory
        return 1;
    }
    return 0;
}

}  // namespace tavro
