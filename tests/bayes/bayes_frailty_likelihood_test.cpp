// The Bayesian frailty sampler's log partial likelihood at fixed
// (beta, u): each TIES= method, right-censored rows (rats: 100 litters,
// tied times; kidney: 38 patients) and (start, stop] rows read per event
// time (kidney split at half its time with age changing there, a third of
// the patients entering late), against R's coxph with the frailty as an
// offset (TIES=DISCRETE: coxph's "exact") and, for TIES=EXACT, a
// permutation oracle over the tie groups
// (tests/reference/frailty/bayes_partial_likelihood.R). The frailties and
// the coefficients differ, so a swap of the sampler's (beta, u) order
// would show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bayes/frailty/bayes_frailty_likelihood.h"
#include "bayes/frailty/chunked_frailty_pass.h"
#include "bayes/frailty/frailty_densities.h"
#include "common/statement_records.h"
#include "frailty/frailty_fit.h"
#include "likelihood/routine_context.h"
#include "linalg/dense/chunk_crew.h"

namespace tavro::testing {
namespace {

constexpr std::int32_t kCovariates = 2;

// One data set with its covariates, cluster and coefficients (as the
// reference script has them).
struct Case {
    const char* file;
    const char* x0;
    const char* x1;
    const char* cluster;
    double beta0, beta1;
    bool counting;
};

// The clusters' levels in increasing order: value -> index.
std::map<double, std::int32_t> cluster_levels(const ReferenceTable& d, const std::string& cluster) {
    std::map<double, std::int32_t> levels;
    for (std::size_t i = 0; i < d.size(); ++i) levels.emplace(d(i, cluster), 0);
    std::int32_t k = 0;
    for (auto& [value, index] : levels) index = k++;
    return levels;
}

// A row: tie code, cluster level (plus shift, a fraction the lookup must
// drop), the two covariates.
void push_row(StratumRows& out, const ReferenceTable& d, const Case& c, std::size_t i, double code, double level) {
    for (double v : {code, level, d(i, c.x0), d(i, c.x1)}) out.rows.push_back(v);
}

// Right-censored rows, latest time first, with their tie codes.
StratumRows ordinary_rows(const ReferenceTable& d, const Case& c, double shift) {
    const auto levels = cluster_levels(d, c.cluster);
    StratumRows out;
    out.layout = risk_row_layout(false, false, false, false, true, kCovariates);
    std::vector<std::size_t> order(d.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return d(a, "time") > d(b, "time"); });
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t i = order[k];
        const double t = d(i, "time");
        const bool event = d(i, "status") != 0.0;
        const bool same = k + 1 < order.size() && d(order[k + 1], "time") == t;
        bool timeHasEvent = event;
        for (std::size_t j = k; j-- > 0 && d(order[j], "time") == t;) timeHasEvent = timeHasEvent || d(order[j], "status") != 0.0;
        push_row(out, d, c, i, tie_code(event, same, timeHasEvent), levels.at(d(i, c.cluster)) + shift);
    }
    out.starts = {0, static_cast<std::int64_t>(order.size())};
    return out;
}

// (start, stop] rows as the frailty fit stores them: once, keeping their
// times, latest stop first; an event time's record counts the rows whose
// stop is at or after it and those that stop there (its candidates).
struct CountingRows {
    StratumRows rows;
    std::vector<EventTimeRecord> records;
};
CountingRows counting_rows(const ReferenceTable& d, const Case& c) {
    const auto levels = cluster_levels(d, c.cluster);
    CountingRows out;
    StratumRows& r = out.rows;
    r.layout = risk_row_layout(true, false, false, false, true, kCovariates);
    std::vector<std::size_t> order(d.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return d(a, "time") > d(b, "time"); });
    for (std::size_t i : order) {
        std::vector<double> row(static_cast<std::size_t>(r.layout.width), 0.0);
        row[static_cast<std::size_t>(r.layout.stop)] = d(i, "time");
        row[static_cast<std::size_t>(r.layout.start)] = d(i, "start");
        row[static_cast<std::size_t>(r.layout.tieCode)] = d(i, "status") != 0.0 ? 1.0 : 0.0;
        row[static_cast<std::size_t>(r.layout.cluster)] = levels.at(d(i, c.cluster));
        row[static_cast<std::size_t>(r.layout.x)] = d(i, c.x0);
        row[static_cast<std::size_t>(r.layout.x + 1)] = d(i, c.x1);
        r.rows.insert(r.rows.end(), row.begin(), row.end());
    }
    r.starts = {0, static_cast<std::int64_t>(order.size())};
    for (std::size_t k = 0; k < order.size(); ++k) {
        const double t = d(order[k], "time");
        if (k > 0 && d(order[k - 1], "time") == t) continue;
        std::int64_t through = 0, stopping = 0, events = 0;
        for (std::size_t i = 0; i < d.size(); ++i) {
            through += d(i, "time") >= t;
            stopping += d(i, "time") == t;
            events += d(i, "time") == t && d(i, "status") != 0.0;
        }
        if (events > 0) out.records.push_back({t, through, stopping, events});
    }
    return out;
}

// The sampled vector (beta, u) of the reference: u_k = 0.8 sin(1.7 k).
std::vector<double> sampled_vector(const Case& c, std::int32_t q) {
    std::vector<double> x{c.beta0, c.beta1};
    for (std::int32_t k = 0; k < q; ++k) x.push_back(0.8 * std::sin(1.7 * k));
    return x;
}

// The frailty fit's table: q clusters, both covariates estimable.
FrailtyFit cluster_fit(std::int32_t q) {
    FrailtyFit fit;
    fit.q = q;
    fit.m = fit.p = kCovariates;
    fit.n = q + kCovariates;
    fit.estimable = {0, 1};
    fit.levelColumn.resize(static_cast<std::size_t>(q));
    std::iota(fit.levelColumn.begin(), fit.levelColumn.end(), 0);
    return fit;
}

struct TiesCase {
    Ties ties;
    const char* name;
};
constexpr TiesCase kTies[] = {
    {Ties::Breslow, "breslow"}, {Ties::Efron, "efron"}, {Ties::Discrete, "discrete"}, {Ties::Exact, "exact"}};

// The rows again with FREQ (1, 2, 3 in turn) and WEIGHT (0.5, 0.75, 1,
// 1.25 in turn) fields.
StratumRows with_freq_weight(const StratumRows& in) {
    const RiskRowLayout& a = in.layout;
    StratumRows out;
    out.layout = risk_row_layout(a.stop >= 0, true, true, false, true, a.columns);
    const RiskRowLayout& b = out.layout;
    const std::int64_t count = static_cast<std::int64_t>(in.rows.size()) / a.width;
    for (std::int64_t i = 0; i < count; ++i) {
        const double* r = in.rows.data() + i * a.width;
        std::vector<double> row(static_cast<std::size_t>(b.width), 0.0);
        auto set = [&](std::int32_t to, std::int32_t from) {
            if (to >= 0 && from >= 0) row[static_cast<std::size_t>(to)] = r[from];
        };
        set(b.stop, a.stop);
        set(b.start, a.start);
        set(b.tieCode, a.tieCode);
        set(b.cluster, a.cluster);
        for (std::int32_t j = 0; j < a.columns; ++j) set(b.x + j, a.x + j);
        row[static_cast<std::size_t>(b.freq)] = static_cast<double>(1 + i % 3);
        row[static_cast<std::size_t>(b.weight)] = 0.5 + 0.25 * static_cast<double>(i % 4);
        out.rows.insert(out.rows.end(), row.begin(), row.end());
    }
    out.starts = in.starts;
    return out;
}

class BayesFrailtyLikelihood : public RoutineContextTest {
protected:
    // Loads the case's rows (a fraction added to every cluster value of
    // the right-censored rows; FREQ and WEIGHT fields when weighted) and
    // the fit's table; returns q.
    std::int32_t LoadCase(const Case& c, double shift, bool weighted = false) {
        const ReferenceTable d(c.file, "frailty");
        const auto q = static_cast<std::int32_t>(cluster_levels(d, c.cluster).size());
        fit = cluster_fit(q);
        record = FrailtyRecord{};
        record.fit = &fit;
        ctx->requests.frailty = &record;
        if (c.counting) {
            const CountingRows r = counting_rows(d, c);
            Load(weighted ? with_freq_weight(r.rows) : r.rows, {r.records}, weighted, true, weighted);
            // The rows keep their times: the work arrays are laid out anew
            // for that layout, and the rows are taken about zero means.
            ctx->model.responseForm = ResponseForm::CountingProcess;
            allocate_estimation_arrays(ctx.get());
            allocate_tie_work(ctx.get());
            means.assign(kCovariates + 1, 0.0);
            strata[0].means = means.data();
        } else {
            const StratumRows r = ordinary_rows(d, c, shift);
            Load(weighted ? with_freq_weight(r) : r, BuildEventRecords(r), weighted, true, weighted);
        }
        ctx->likelihood.exactTolerance = 1e-12;
        return q;
    }
    void TearDown() override {
        ctx->requests.frailty = nullptr;
        RoutineContextTest::TearDown();
    }
    FrailtyFit fit;
    FrailtyRecord record{};
    std::vector<double> means;
};

TEST_F(BayesFrailtyLikelihood, EqualsCoxWithTheFrailtyAsOffset) {
    const ReferenceTable want("bayes_loglik.csv", "frailty");
    const Case cases[] = {{"rats.csv", "rx", "male", "litter", 0.6, -1.2, false},
                          {"kidney.csv", "age", "female", "id", 0.01, -1.4, false},
                          {"kidney_counting.csv", "age", "female", "id", 0.01, -1.4, true}};
    const char* names[] = {"rats", "kidney", "kidney_counting"};
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        // A cluster value with a fractional part is truncated before the
        // lookup: the right-censored cases carry level + 0.75.
        const double shift = cases[k].counting ? 0.0 : 0.75;
        for (const TiesCase& t : kTies) {
            const std::string key = std::string(names[k]) + "_" + t.name;
            SCOPED_TRACE(key);
            const std::int32_t q = LoadCase(cases[k], shift);
            ctx->model.ties = t.ties;
            const LikelihoodFn fn = select_bayes_frailty_likelihood(ctx.get());
            ASSERT_NE(fn, nullptr);
            const std::vector<double> x = sampled_vector(cases[k], q);
            double ll = 123.0;  // the member sets, not adds
            fn(ctx.get(), x.data(), &ll, nullptr, nullptr);
            const double r = want(want.Row(key), "value");
            // Both sides sum a few hundred terms of size ~1 in double
            // precision (found within 1.5e-13); the integral of TIES=EXACT
            // is asked for to 1e-12 relative.
            const double tol = 1e-10 * std::fabs(r);
            EXPECT_NEAR(ll, r, tol);
        }
    }
}

TEST_F(BayesFrailtyLikelihood, ChoosesThePassOfTheTiesAndTheRows) {
    struct Row {
        Ties ties;
        bool timeDependent;
        ResponseForm form;
        LikelihoodMember want;
    };
    const Row rows[] = {
        {Ties::Breslow, false, ResponseForm::Time, LikelihoodMember::Breslow},
        {Ties::Breslow, true, ResponseForm::Time, LikelihoodMember::BreslowTimeDependent},
        {Ties::Efron, false, ResponseForm::CountingProcess, LikelihoodMember::EfronTimeDependent},
        {Ties::Efron, false, ResponseForm::Time, LikelihoodMember::Efron},
        {Ties::Discrete, false, ResponseForm::EntryTime, LikelihoodMember::DiscreteTimeDependent},
        {Ties::Discrete, false, ResponseForm::Time, LikelihoodMember::Discrete},
        {Ties::Exact, true, ResponseForm::Time, LikelihoodMember::ExactTimeDependent},
        {Ties::Exact, false, ResponseForm::Time, LikelihoodMember::Exact},
        {Ties::Unset, false, ResponseForm::Time, LikelihoodMember::None},
    };
    LoadCase({"rats.csv", "rx", "male", "litter", 0.6, -1.2, false}, 0.0);
    ctx->model.firth = true;  // the sampler's rows take no penalty
    for (const Row& r : rows) {
        ctx->model.ties = r.ties;
        ctx->program.timeDependent = r.timeDependent;
        ctx->model.responseForm = r.form;
        EXPECT_EQ(bayes_frailty_member(ctx.get()), r.want);
        EXPECT_EQ(select_bayes_frailty_likelihood(ctx.get()) != nullptr, r.want != LikelihoodMember::None);
        // The gradient (and so the No-U-Turn moves) for Breslow and Efron
        // alone: the discrete and exact derivatives widen rows to all q.
        EXPECT_EQ(bayes_frailty_has_gradient(ctx.get()), r.ties == Ties::Breslow || r.ties == Ties::Efron);
    }
    ctx->model.firth = false;
    ctx->program.timeDependent = false;
    ctx->model.responseForm = ResponseForm::Time;
}

TEST_F(BayesFrailtyLikelihood, RefusesWithoutAUsableClusterTable) {
    LoadCase({"rats.csv", "rx", "male", "litter", 0.6, -1.2, false}, 0.0);
    ctx->model.ties = Ties::Breslow;
    ASSERT_NE(select_bayes_frailty_likelihood(ctx.get()), nullptr);
    // A level mapped past the frailties, or no frailties at all.
    fit.levelColumn[3] = fit.q;
    EXPECT_FALSE(bayes_frailty_table_valid(fit));
    EXPECT_EQ(select_bayes_frailty_likelihood(ctx.get()), nullptr);
    fit = cluster_fit(0);
    EXPECT_FALSE(bayes_frailty_table_valid(fit));
    // Without the fit the evaluation gives no number rather than the plain
    // model's likelihood.
    record.fit = nullptr;
    EXPECT_EQ(select_bayes_frailty_likelihood(ctx.get()), nullptr);
    const std::vector<double> x(102, 0.1);
    double ll = 0.0;
    bayes_frailty_loglik(ctx.get(), x.data(), &ll, nullptr, nullptr);
    EXPECT_TRUE(std::isnan(ll));
}

// The sampler's gradient of the log posterior (likelihood, frailty density
// and coefficient prior) against central differences of the log posterior
// at random points, Breslow and Efron, right-censored and (start, stop]
// rows, GAMMA and LOGNORMAL frailties, with and without FREQ and WEIGHT,
// flat and normal (means and covariance) coefficient priors. The frailty
// scores of a gradient pass are formed lazily, each cluster settled only
// when its rows join: a settlement missed at an anchor move, a stratum's
// end or an event time's block shows here. Differences of step 1e-5 on a
// log posterior of size ~1e3: truncation ~1e-10, rounding ~1e-8 relative
// to the gradient's scale, against a tolerance of 1e-6.
TEST_F(BayesFrailtyLikelihood, GradientOfTheLogPosteriorMatchesCentralDifferences) {
    const Case cases[] = {{"rats.csv", "rx", "male", "litter", 0.6, -1.2, false},
                          {"kidney_counting.csv", "age", "female", "id", 0.01, -1.4, true}};
    const double sigma[] = {2.0, 0.5, 1.0};  // packed lower: var 2 and 1, covariance 0.5
    double priorMeans[] = {0.3, -0.4};
    double factor[3] = {};
    ASSERT_TRUE(cholesky_factor(sigma, kCovariates, 0.0, factor));
    double work[kCovariates] = {};
    std::mt19937 random(20261216);
    std::normal_distribution<double> normal(0.0, 0.3);
    for (const Case& c : cases) {
        for (const bool weighted : {false, true}) {
            const std::int32_t q = LoadCase(c, 0.0, weighted);
            for (const Ties ties : {Ties::Breslow, Ties::Efron}) {
                ctx->model.ties = ties;
                ASSERT_TRUE(bayes_frailty_has_gradient(ctx.get()));
                for (const FrailtyDistribution dist : {FrailtyDistribution::Gamma, FrailtyDistribution::LogNormal}) {
                    for (const bool normalPrior : {false, true}) {
                        SCOPED_TRACE(std::string(c.file) + (weighted ? " weighted" : "") +
                                     (ties == Ties::Efron ? " efron" : " breslow") +
                                     (dist == FrailtyDistribution::Gamma ? " gamma" : " lognormal") +
                                     (normalPrior ? " normal prior" : " flat"));
                        FrailtyDensityModel m;
                        m.coefficientCount = kCovariates;
                        m.frailtyCount = q;
                        m.distribution = dist;
                        m.logLikelihood = select_bayes_frailty_likelihood(ctx.get());
                        m.context = ctx.get();
                        m.work = work;
                        if (normalPrior) {
                            m.prior.form = PriorForm::Covariance;
                            m.prior.means = priorMeans;
                            m.prior.factor = factor;
                        }
                        std::vector<double> x = sampled_vector(c, q);
                        for (double& v : x) v += normal(random);
                        x.push_back(0.7);  // theta
                        const std::int32_t n = kCovariates + q;
                        std::vector<double> g(static_cast<std::size_t>(n), 9.0);
                        const double value = frailty_conditional_log_density(m, x.data(), g.data()).logDensity;
                        // The log posterior less its terms in theta alone:
                        // the frailties' normalising terms and G = -ln theta
                        // (the improper prior).
                        const double theta = x.back(), r = 1.0 / theta;
                        const double alone = (dist == FrailtyDistribution::Gamma ? q * (r * std::log(r) - std::lgamma(r) - r)
                                                                                   : -0.5 * q * std::log(theta)) -
                                             std::log(theta);
                        ASSERT_NEAR(value, frailty_log_posterior(m, x.data()).logDensity - alone, 1e-9 * std::fabs(value));
                        double largest = 1.0;
                        for (const double v : g) largest = std::max(largest, std::fabs(v));
                        const double h = 1e-5;
                        for (std::int32_t j = 0; j < n; ++j) {
                            const double keep = x[static_cast<std::size_t>(j)];
                            x[static_cast<std::size_t>(j)] = keep + h;
                            const double up = frailty_log_posterior(m, x.data()).logDensity;
                            x[static_cast<std::size_t>(j)] = keep - h;
                            const double down = frailty_log_posterior(m, x.data()).logDensity;
                            x[static_cast<std::size_t>(j)] = keep;
                            EXPECT_NEAR(g[static_cast<std::size_t>(j)], (up - down) / (2 * h), 1e-6 * largest)
                                << "coordinate " << j;
                        }
                    }
                }
            }
        }
    }
}

// The chunked pass that the sampler takes over many rows against the
// row-by-row member: rats (100 litters, tied times), Breslow and Efron,
// with and without FREQ and WEIGHT, one stratum and the rows cut into two
// at a time boundary, chunks of 1 row (every close its own chunk), 13 rows
// and all rows, in order and on a crew. The value and gradient agree to
// rounding; a chunking gives the same bits on the crew as in order; the
// value alone is the gradient pass's. A prefix, suffix or tied term taken
// from the wrong chunk or stratum shows in the gradient. Etas that spread
// beyond one anchor are declined.
TEST_F(BayesFrailtyLikelihood, ChunkedPassAgreesWithTheMemberInOrderAndOnACrew) {
    const Case rats{"rats.csv", "rx", "male", "litter", 0.6, -1.2, false};
    const ReferenceTable d(rats.file, "frailty");
    const auto q = static_cast<std::int32_t>(cluster_levels(d, rats.cluster).size());
    const std::int32_t n = kCovariates + q;
    ChunkCrew* crew = start_chunk_crew(4);
    for (const bool weighted : {false, true}) {
        for (const bool split : {false, true}) {
            fit = cluster_fit(q);
            record = FrailtyRecord{};
            record.fit = &fit;
            ctx->requests.frailty = &record;
            strata.clear();
            StratumRows r = ordinary_rows(d, rats, 0.0);
            if (weighted) r = with_freq_weight(r);
            if (split) {
                const std::int64_t N = r.starts.back();
                std::int64_t b = N / 2;
                while (!tie_closes(r.rows[static_cast<std::size_t>((b - 1) * r.layout.width + r.layout.tieCode)])) ++b;
                r.starts = {0, b, N};
            }
            Load(r, BuildEventRecords(r), weighted, true, weighted);
            BorderedRows rows;
            prepare_bordered_rows(ctx.get(), fit, rows);
            std::vector<double> x = sampled_vector(rats, q);
            for (const Ties ties : {Ties::Breslow, Ties::Efron}) {
                SCOPED_TRACE(std::string(weighted ? "weighted " : "") + (split ? "two strata " : "") +
                             (ties == Ties::Efron ? "efron" : "breslow"));
                ctx->model.ties = ties;
                double want = 0.0;
                std::vector<double> wantGradient(static_cast<std::size_t>(n));
                bayes_frailty_loglik(ctx.get(), x.data(), &want, wantGradient.data(), nullptr);
                double scale = 1.0;
                for (const double v : wantGradient) scale = std::max(scale, std::fabs(v));
                for (const std::int64_t chunkRows : {std::int64_t{1}, std::int64_t{13}, std::int64_t{1} << 20}) {
                    double inOrder = 0.0;
                    std::vector<double> inOrderGradient;
                    for (ChunkCrew* c : {static_cast<ChunkCrew*>(nullptr), crew}) {
                        ChunkedFrailtyPass pass;
                        plan_chunked_frailty_pass(rows, q, kCovariates, ties == Ties::Efron, chunkRows, pass);
                        pass.crew = c;
                        double ll = 0.0, value = 0.0;
                        std::vector<double> g(static_cast<std::size_t>(n), 9.0);
                        ASSERT_TRUE(chunked_frailty_loglik(pass, x.data(), &ll, g.data()));
                        ASSERT_TRUE(chunked_frailty_loglik(pass, x.data(), &value, nullptr));
                        EXPECT_EQ(value, ll);
                        EXPECT_NEAR(ll, want, 1e-12 * std::fabs(want)) << chunkRows;
                        for (std::int32_t j = 0; j < n; ++j)
                            EXPECT_NEAR(g[static_cast<std::size_t>(j)], wantGradient[static_cast<std::size_t>(j)], 1e-12 * scale)
                                << chunkRows << " coordinate " << j;
                        if (c == nullptr) {
                            inOrder = ll;
                            inOrderGradient = g;
                        } else {
                            EXPECT_EQ(ll, inOrder) << chunkRows;
                            for (std::int32_t j = 0; j < n; ++j)
                                EXPECT_EQ(g[static_cast<std::size_t>(j)], inOrderGradient[static_cast<std::size_t>(j)])
                                    << chunkRows << " coordinate " << j;
                        }
                        if (chunkRows == 13 && c == nullptr) {
                            std::vector<double> wide = x;
                            wide[kCovariates + 3] += 400.0;
                            EXPECT_FALSE(chunked_frailty_loglik(pass, wide.data(), &ll, g.data()));
                        }
                    }
                }
            }
        }
    }
    stop_chunk_crew(crew);
}

}  // namespace
}  // namespace tavro::testing
