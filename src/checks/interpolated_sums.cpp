// Interpolated error sums of explained variation (see interpolated_sums.h).
#include "checks/interpolated_sums.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "effects/level_threads.h"
#include "linalg/dense/puddle_pool.h"

namespace tavro {

namespace {

constexpr std::size_t kPoints = 16;       // Chebyshev points per interval
constexpr std::size_t kNodesPerJob = 8;   // one cache line of a table row
constexpr std::size_t kRowsPerJob = 16384;
// log(1e-17 16! / 2): the bound 2 (h w / 4)^16 exp(-h a) / 16! <= 1e-17
// gives w = 4 / h exp((this + h a) / 16).
const double kLogBound = std::log(1e-17) + std::lgamma(17.0) - std::log(2.0);

// The Chebyshev points of the first kind on [-1, 1], cos((2j + 1) pi / 32),
// and their barycentric weights (-1)^j sin((2j + 1) pi / 32).
struct ChebyshevPoints {
    std::array<double, kPoints> at{}, weight{};
    ChebyshevPoints() {
        for (std::size_t j = 0; j < kPoints; ++j) {
            const double angle = static_cast<double>(2 * j + 1) * std::numbers::pi / (2.0 * kPoints);
            at[j] = std::cos(angle);
            weight[j] = (j % 2 == 0 ? 1.0 : -1.0) * std::sin(angle);
        }
    }
};

const ChebyshevPoints& chebyshev() {
    static const ChebyshevPoints points;
    return points;
}

// What the jobs share: the points (16 per interval), the table of R for the
// death times m0 .. m1 - 1 (row m - m0, one value per point), R at m1
// (carried down from run to run), and each row job's sum of the run.
struct SumRun {
    const SubjectRows* all;
    const std::vector<double>* times;
    const std::vector<double>* Hk;
    const std::vector<double>* g;
    const std::vector<double>* ends;
    std::vector<double> nodes, table, carry, partial;
    std::size_t m0 = 0, m1 = 0;
};

// R(m, x_j) for m = m1 - 1 down to m0 at the job's eight points.
void table_job(void* data, std::int32_t job) {
    SumRun& s = *static_cast<SumRun*>(data);
    const std::size_t N = s.nodes.size(), K = s.Hk->size(), first = static_cast<std::size_t>(job) * kNodesPerJob;
    const std::vector<double>& Hk = *s.Hk;
    const std::vector<double>& g = *s.g;
    std::array<double, kNodesPerJob> r{};
    for (std::size_t j = 0; j < kNodesPerJob; ++j) r[j] = s.carry[first + j];
    for (std::size_t m = s.m1; m-- > s.m0;) {
        double* out = &s.table[(m - s.m0) * N + first];
        const double step = m + 1 < K ? Hk[m + 1] - Hk[m] : 0.0;
        for (std::size_t j = 0; j < kNodesPerJob; ++j) {
            r[j] = g[m] + std::exp(-step * s.nodes[first + j]) * r[j];
            out[j] = r[j];
        }
    }
    for (std::size_t j = 0; j < kNodesPerJob; ++j) s.carry[first + j] = r[j];
}

// The interpolation weights of x in its interval (first point first).
struct Weights {
    std::size_t first = 0;
    std::array<double, kPoints> l{};
};

Weights weights_at(const SumRun& s, double x) {
    const std::vector<double>& ends = *s.ends;
    Weights w;
    const auto interval = static_cast<std::size_t>(std::upper_bound(ends.begin() + 1, ends.end() - 1, x) - (ends.begin() + 1));
    w.first = interval * kPoints;
    const ChebyshevPoints& c = chebyshev();
    std::array<double, kPoints> d;
    for (std::size_t j = 0; j < kPoints; ++j) d[j] = x - s.nodes[w.first + j];
    for (std::size_t j = 0; j < kPoints; ++j) {
        if (d[j] == 0.0) {
            w.l.fill(0.0);
            w.l[j] = 1.0;
            return w;
        }
    }
    for (std::size_t j = 0; j < kPoints; ++j) w.l[j] = c.weight[j] / d[j];
    double sum = 0.0;
    for (double l : w.l) sum += l;
    for (double& l : w.l) l /= sum;
    return w;
}

// R(m, x) of m in the run, from x's weights.
double interpolated(const SumRun& s, const Weights& w, std::size_t m) {
    const double* f = &s.table[(m - s.m0) * s.nodes.size() + w.first];
    double value = 0.0;
    for (std::size_t j = 0; j < kPoints; ++j) value += w.l[j] * f[j];
    return value;
}

// A row job's share of X over the run's death times: a row under
// observation from death time `in` to `out` (exclusive) adds -w Phi(in, e)
// + w Phi(out, e); from `out` on an event adds w Phi(out, e), a censoring
// (own survival Q = exp(-Hq e) at least tiny) w Phi(out, e) + (w / Q)
// (Phi(out, e) - 2 Phi(out, 2 e)).
void rows_job(void* data, std::int32_t job) {
    SumRun& s = *static_cast<SumRun*>(data);
    const std::vector<double>& times = *s.times;
    const std::vector<double>& Hk = *s.Hk;
    const std::size_t K = Hk.size(), first = static_cast<std::size_t>(job) * kRowsPerJob;
    const std::size_t end = std::min(s.all->count, first + kRowsPerJob);
    auto in_run = [&](std::size_t m) { return m >= s.m0 && m < s.m1; };
    double sum = 0.0;
    for (std::size_t i = first; i < end; ++i) {
        const Subject o = subject(*s.all, i);
        const auto in = static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), o.entry) - times.begin());
        const auto out = static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), o.exit) - times.begin());
        const bool entering = in < out && in_run(in), leaving = out < K && in_run(out);
        if (!entering && !leaving) continue;
        const Weights once = weights_at(s, o.e);
        if (entering) sum -= o.fw * std::exp(-Hk[in] * o.e) * interpolated(s, once, in);
        if (!leaving) continue;
        double c = (in < out ? o.fw : 0.0) * std::exp(-Hk[out] * o.e);
        if (o.failure) {
            c += o.fw * std::exp(-Hk[out] * o.e);
        } else {
            const auto k = std::upper_bound(times.begin(), times.end(), o.exit) - times.begin();
            const double Hq = k == 0 ? 0.0 : Hk[static_cast<std::size_t>(k - 1)];
            if (std::exp(-Hq * o.e) >= kTinySurvival) {
                c += o.fw * (std::exp(-Hk[out] * o.e) + std::exp(-(Hk[out] - Hq) * o.e));
                const Weights twice = weights_at(s, 2.0 * o.e);
                sum -= 2.0 * o.fw * std::exp(-(2.0 * Hk[out] - Hq) * o.e) * interpolated(s, twice, out);
            }
        }
        sum += c * interpolated(s, once, out);
    }
    s.partial[static_cast<std::size_t>(job)] = sum;
}

}  // namespace

std::vector<double> interpolation_intervals(double low, double high, double hmax, std::size_t mostIntervals) {
    std::vector<double> ends{low};
    if (!(hmax > 0.0) || !(high > low)) {
        ends.push_back(std::max(low, high));
        return ends;
    }
    for (double a = low; a < high;) {
        const double h = a > 0.0 ? std::min(hmax, static_cast<double>(kPoints) / a) : hmax;
        const double b = std::max(a + 4.0 / h * std::exp((kLogBound + h * a) / static_cast<double>(kPoints)),
                                  std::nextafter(a, high));
        ends.push_back(std::min(b, high));
        if (ends.size() > mostIntervals + 1) return {};
        a = b;
    }
    return ends;
}

bool interpolation_applies(const SubjectRows& all, const std::vector<double>& Hk, const std::vector<double>& g,
                           std::size_t mostIntervals, std::vector<double>& ends) {
    if (Hk.empty() || all.count == 0) return false;
    for (std::size_t k = 0; k < Hk.size(); ++k)
        if (!std::isfinite(Hk[k]) || !std::isfinite(g[k]) || g[k] < 0.0 || (k > 0 && Hk[k] < Hk[k - 1])) return false;
    double low = HUGE_VAL, high = 0.0;
    for (std::size_t i = 0; i < all.count; ++i) {
        const double e = subject(all, i).e;
        if (!(e > 0.0) || !std::isfinite(2.0 * e)) return false;
        low = std::min(low, e);
        high = std::max(high, 2.0 * e);
    }
    ends = interpolation_intervals(low, high, Hk.back() - Hk.front(), mostIntervals);
    return !ends.empty();
}

double interpolated_error_sum(const SubjectRows& all, const std::vector<double>& deathTimes,
                              const std::vector<double>& Hk, const std::vector<double>& g,
                              const std::vector<double>& ends, std::size_t mostTable) {
    SumRun s{&all, &deathTimes, &Hk, &g, &ends, {}, {}, {}, {}};
    const ChebyshevPoints& c = chebyshev();
    for (std::size_t i = 0; i + 1 < ends.size(); ++i) {
        const double middle = 0.5 * (ends[i] + ends[i + 1]), half = 0.5 * (ends[i + 1] - ends[i]);
        for (std::size_t j = 0; j < kPoints; ++j) s.nodes.push_back(middle + half * c.at[j]);
    }
    const std::size_t N = s.nodes.size(), K = Hk.size();
    const std::size_t run = std::clamp<std::size_t>(mostTable / N, 1, K);
    s.table.resize(run * N);
    s.carry.assign(N, 0.0);
    const auto rowJobs = static_cast<std::int32_t>((all.count + kRowsPerJob - 1) / kRowsPerJob);
    s.partial.assign(static_cast<std::size_t>(rowJobs), 0.0);
    double X = 0.0;
    for (s.m1 = K; s.m1 > 0; s.m1 = s.m0) {
        s.m0 = s.m1 - std::min(run, s.m1);
        run_jobs(static_cast<std::int32_t>(N / kNodesPerJob), &table_job, &s, pass_threads());
        run_jobs(rowJobs, &rows_job, &s, pass_threads());
        for (double p : s.partial) X += p;
    }
    return X;
}

}  // namespace tavro
