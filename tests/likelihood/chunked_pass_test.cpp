// The Breslow and Efron passes split into chunks against the serial pass:
// on lung (weights, frequencies, offsets, strata), on 10^5 random rows with
// strata, ties, weights, frequencies and offsets, on predictors spread
// over 800 units, where every chunk works at an anchor of its own, and on
// offsets that fall by 100 units half-way, where later chunks close at
// their prefix's anchor; the information formed by
// blocks of rows after a gradient pass on the same cases. Then the routines
// through a context: THREADS on against THREADS off, the worker count and
// the rows held across evaluations; and the buffer clear on the workers.
//
// Tolerance: 1e-12, relative for the log likelihood, of the score's largest
// element for the score, and of sqrt(D_ii D_jj) for element (i, j) of the
// information, D the positive part, whose sum is the one that cancels
// (partial_likelihood_test.cpp argues the same scales against R). The two
// passes add the same terms in another order and at other anchors, so
// they differ by a few rounding errors of those sizes, well inside 1e-12.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "common/derivative_block.h"
#include "common/records.h"
#include "likelihood/blocked_information.h"
#include "likelihood/chunked_pass.h"
#include "likelihood/fixed_covariates.h"
#include "likelihood/pass_kernels.h"
#include "likelihood/risk_file_fixture.h"
#include "likelihood/risk_rows_fixture.h"
#include "support/fit_evaluation.h"

namespace tavro {
namespace {

using testing_support::evaluate_fit_form;
using testing_support::evaluate_value_form;
using testing_support::FitEvaluation;

using testing::BuildRiskRows;
using testing::PassBuffers;
using testing::PassResult;
using testing::ReferenceTable;
using testing::RowFields;
using testing::RunPass;
using testing::StratumRows;

// Runs the jobs last first on the calling thread: a chunk must not need
// one after it to have run.
void reverse_runner(void*, std::int32_t count, ChunkJob job, void* data) {
    for (std::int32_t k = count - 1; k >= 0; --k) job(data, k);
}

// The chunked pass by the four steps, the jobs run last first (runner
// given), or in order on the calling thread (runner null).
PassResult RunChunked(const StratumRows& r, const std::vector<double>& beta, StratumRowsFn rowsFn, PassMode mode,
                      std::int32_t chunks, void (*runner)(void*, std::int32_t, ChunkJob, void*) = &reverse_runner) {
    PassBuffers b(r.layout, beta, mode, nullptr);
    for (std::size_t s = 0; s + 1 < r.starts.size(); ++s) {
        const double* rows = r.rows.data() + r.starts[s] * r.layout.width;
        const std::int64_t n = r.starts[s + 1] - r.starts[s];
        chunked_stratum_pass(b.spec, rowsFn, rows, chunk_bounds(r.layout, rows, n, chunks), ChunkRunner{runner, nullptr});
    }
    return b.res;
}

// Rows of nStrata strata latest time first, integer times (so that many
// rows tie), 60% events, frequencies 1 to 3, weights and offsets, and p
// normal covariates, one of them with a mean far from zero.
StratumRows RandomRows(std::int64_t n, std::int32_t nStrata, std::int32_t p, double offsetSpread) {
    StratumRows r;
    r.layout = risk_row_layout(false, true, true, true, false, p);
    const RiskRowLayout& L = r.layout;
    std::mt19937_64 gen(11);
    std::normal_distribution<double> z;
    std::uniform_int_distribution<int> time(1, 3000), freq(1, 3);
    std::uniform_real_distribution<double> weight(0.2, 3.0), offset(0.0, offsetSpread);
    std::bernoulli_distribution event(0.6);
    r.rows.assign(static_cast<std::size_t>(n * L.width), 0.0);
    for (std::int32_t s = 0; s < nStrata; ++s) {
        const std::int64_t first = n * s / nStrata, end = n * (s + 1) / nStrata;
        r.starts.push_back(first);
        std::vector<int> times(static_cast<std::size_t>(end - first));
        for (int& t : times) t = time(gen);
        std::sort(times.begin(), times.end(), std::greater<int>());
        bool timeHasEvent = false;
        for (std::int64_t k = first; k < end; ++k) {
            double* row = &r.rows[static_cast<std::size_t>(k * L.width)];
            const bool e = event(gen);
            const bool same = k + 1 < end && times[static_cast<std::size_t>(k + 1 - first)] == times[static_cast<std::size_t>(k - first)];
            timeHasEvent = timeHasEvent || e;
            row[L.tieCode] = tie_code(e, same, timeHasEvent);
            if (!same) timeHasEvent = false;
            row[L.freq] = freq(gen);
            row[L.weight] = weight(gen);
            row[L.offset] = offset(gen);
            for (std::int32_t j = 0; j < p; ++j) row[L.x + j] = z(gen) + (j == 0 ? 40.0 : 0.0);
        }
    }
    r.starts.push_back(n);
    return r;
}

const RowFields kAllFields{.freq = true, .weight = true, .offset = true, .strata = true};

// Random rows whose first half has offsets 100 units above the second's:
// a chunk of the second half closes its times at its prefix's anchor, far
// above its own.
StratumRows FallingRows(std::int64_t n) {
    StratumRows r = RandomRows(n, 1, 2, 1.0);
    for (std::int64_t k = 0; k < n / 2; ++k) r.rows[static_cast<std::size_t>(k * r.layout.width + r.layout.offset)] += 100.0;
    return r;
}

struct Case {
    std::string name;
    StratumRows rows;
    std::vector<double> beta;
    std::vector<std::int32_t> chunks;
};

std::vector<Case> Cases() {
    const ReferenceTable lung("lung.csv", "likelihood");
    return {
        {"lung", BuildRiskRows(lung, {"age", "sex", "ph_ecog"}, kAllFields), {0.02, -0.5, 0.4}, {2, 7, 40, 500}},
        {"random", RandomRows(100000, 4, 5, 1.0), {0.01, 0.2, -0.3, 0.1, 0.05}, {2, 9, 64}},
        // Offsets over 800 units: exp(eta) overflows without the anchors.
        {"spread", RandomRows(20000, 1, 2, 800.0), {0.3, -0.2}, {5, 33}},
        {"falling", FallingRows(20000), {0.3, -0.2}, {2, 7}},
    };
}

// Every chunking of every case in every mode, against the serial pass; the
// chunks passed in order on one thread give the four steps' numbers to the
// last bit.
TEST(ChunkedPassTest, EqualsTheSerialPass) {
    for (const Case& c : Cases()) {
        for (auto [ties, rowsFn] : {std::pair{"efron", &efron_rows}, std::pair{"breslow", &breslow_rows}}) {
            for (PassMode mode : {PassMode::Value, PassMode::Gradient, PassMode::Information}) {
                const PassResult want = RunPass(c.rows, c.beta, rowsFn, mode);
                ASSERT_TRUE(std::isfinite(want.logLik)) << c.name;
                for (std::int32_t chunks : c.chunks) {
                    SCOPED_TRACE(c.name + " " + ties + " mode " + std::to_string(static_cast<int>(mode)) +
                                 " chunks " + std::to_string(chunks));
                    const PassResult steps = RunChunked(c.rows, c.beta, rowsFn, mode, chunks);
                    ExpectSame(steps, want, mode);
                    ExpectIdentical(RunChunked(c.rows, c.beta, rowsFn, mode, chunks, nullptr), steps);
                }
            }
        }
    }
}

// The information formed by blocks of rows after a gradient pass that
// records the closes, against the serial pass: every case, unsplit and
// split, and lung with the covariates chosen by positions (as the free
// parameters of a ParameterMap are). The log likelihood and score come
// from the gradient pass, the information and positive part by rank-k
// updates at the close anchors: the same tolerance.
TEST(ChunkedPassTest, BlockedInformationEqualsTheSerialPass) {
    for (const Case& c : Cases()) {
        for (auto [ties, rowsFn] : {std::pair{"efron", &efron_rows}, std::pair{"breslow", &breslow_rows}}) {
            SCOPED_TRACE(c.name + " " + ties);
            const PassResult want = RunPass(c.rows, c.beta, rowsFn);
            const auto blocked = [&](bool split, bool positiveDiagonal) {
                PassBuffers b(c.rows.layout, c.beta, PassMode::Information, nullptr);
                b.spec.out.positiveDiagonal = positiveDiagonal;
                for (std::size_t s = 0; s + 1 < c.rows.starts.size(); ++s)
                    blocked_information_pass(b.spec, rowsFn,
                                             c.rows.rows.data() + c.rows.starts[s] * c.rows.layout.width,
                                             c.rows.starts[s + 1] - c.rows.starts[s], split, 1);
                return b.res;
            };
            // Unsplit and split (the random strata of 25,000 rows: 6 chunks,
            // 2 weighting jobs; on the workers in ThreadedRoutineTest); the
            // positive part whole or its diagonal alone, which leaves the
            // information as it was.
            for (bool split : {false, true}) {
                const PassResult whole = blocked(split, false);
                ExpectSame(whole, want, PassMode::Information);
                const PassResult diagonal = blocked(split, true);
                ExpectSame(diagonal, want, PassMode::Information, 1e-12, true);
                EXPECT_EQ(diagonal.information, whole.information);
            }
        }
    }
    const ReferenceTable lung("lung.csv", "likelihood");
    const StratumRows rows = BuildRiskRows(lung, {"age", "sex", "ph_ecog"}, kAllFields);
    const std::int32_t positions[] = {2, 0};
    const CovariateSelection selection{2, positions};
    const std::vector<double> beta{0.4, 0.02};
    for (StratumRowsFn rowsFn : {&efron_rows, &breslow_rows}) {
        const PassResult want = RunPass(rows, beta, rowsFn, PassMode::Information, &selection);
        PassBuffers b(rows.layout, beta, PassMode::Information, &selection);
        for (std::size_t s = 0; s + 1 < rows.starts.size(); ++s)
            blocked_information_pass(b.spec, rowsFn, rows.rows.data() + rows.starts[s] * rows.layout.width,
                                     rows.starts[s + 1] - rows.starts[s], false, 1);
        ExpectSame(b.res, want, PassMode::Information);
    }
}

// While a fit keeps its pass work, each pass takes over the chunks and the
// close record that the one before left: the passes of every case, tie
// method, mode and chunking, and the information by blocks after each
// case, run twice in a row with the work kept (the covariate count and
// mode change from pass to pass), give the numbers of fresh work to the
// last bit. Work left over from the pass before (sums, closes, prefixes)
// would show here.
TEST(ChunkedPassTest, KeptWorkGivesTheNumbersOfFreshWork) {
    const std::vector<Case> cases = Cases();
    const auto all_passes = [&cases] {
        std::vector<PassResult> results;
        for (const Case& c : cases)
            for (StratumRowsFn rowsFn : {&efron_rows, &breslow_rows}) {
                for (PassMode mode : {PassMode::Information, PassMode::Value, PassMode::Gradient})
                    for (std::int32_t chunks : c.chunks)
                        results.push_back(RunChunked(c.rows, c.beta, rowsFn, mode, chunks, nullptr));
                PassBuffers b(c.rows.layout, c.beta, PassMode::Information, nullptr);
                for (std::size_t s = 0; s + 1 < c.rows.starts.size(); ++s)
                    blocked_information_pass(b.spec, rowsFn,
                                             c.rows.rows.data() + c.rows.starts[s] * c.rows.layout.width,
                                             c.rows.starts[s + 1] - c.rows.starts[s], true, 1);
                results.push_back(b.res);
            }
        return results;
    };
    const std::vector<PassResult> fresh = all_passes();
    keep_pass_work();
    for (int round = 0; round < 2; ++round) {
        const std::vector<PassResult> kept = all_passes();
        ASSERT_EQ(kept.size(), fresh.size());
        for (std::size_t k = 0; k < kept.size(); ++k) {
            SCOPED_TRACE("round " + std::to_string(round) + " pass " + std::to_string(k));
            ExpectIdentical(kept[k], fresh[k]);
        }
    }
    release_pass_work();
}

// Boundaries fall after rows that close an event time, never inside a tie
// group, and a stretch without a close makes fewer chunks.
// A row's packed update, one sums array and two (an event row of a tie
// group), for column counts with and without the unrolled form, and each
// unrolled form by itself in plain and (where the processor has them) vector
// instructions: the plain triangular loops' numbers to the bit, every entry
// in its packed place.
TEST(ChunkedPassTest, PackedRowUpdatesMatchThePlainLoops) {
    std::mt19937_64 gen(5);
    std::normal_distribution<double> z;
    for (std::int32_t q = 1; q <= pass::kFixedPackedColumns + 2; ++q) {
        SCOPED_TRACE(q);
        const std::int64_t Q = packed_size(q);
        const auto size = static_cast<std::size_t>(Q + q + 1);
        std::vector<double> x(static_cast<std::size_t>(q)), start(size);
        for (double& v : x) v = z(gen);
        for (double& v : start) v = z(gen);
        const double e = std::exp(z(gen));
        std::vector<double> want = start;
        for (std::int32_t i = 0, k = 0; i < q; ++i) {
            const double ex = e * x[static_cast<std::size_t>(i)];
            for (std::int32_t j = 0; j <= i; ++j, ++k) want[static_cast<std::size_t>(k)] += ex * x[static_cast<std::size_t>(j)];
            want[static_cast<std::size_t>(Q + i)] += ex;
        }
        want[static_cast<std::size_t>(Q + q)] += e;
        std::vector<double> once = start, sums = start, tied = start;
        pass::add_row<PassMode::Information>(once.data(), x.data(), q, Q, e);
        pass::add_row_twice<PassMode::Information>(sums.data(), tied.data(), x.data(), q, Q, e, e);
        EXPECT_EQ(once, want);
        EXPECT_EQ(sums, want);
        EXPECT_EQ(tied, want);
        for (const bool plain : {true, false}) {
            const pass::PackedFixedFn single = pass::packed_fixed<false>(q, plain);
            const pass::PackedFixedFn twice = pass::packed_fixed<true>(q, plain);
            if (single == nullptr || twice == nullptr) continue;
            once = start, sums = start, tied = start;
            single(once.data(), nullptr, once.data() + Q, nullptr, x.data(), e);
            twice(sums.data(), tied.data(), sums.data() + Q, tied.data() + Q, x.data(), e);
            for (auto* v : {&once, &sums, &tied}) (*v)[static_cast<std::size_t>(Q + q)] += e;
            EXPECT_EQ(once, want) << plain;
            EXPECT_EQ(sums, want) << plain;
            EXPECT_EQ(tied, want) << plain;
        }
    }
}

// The straight-line forms for covariate counts known when compiled: the
// linear predictor x'b summed in four runs (i mod 4) added pairwise, and
// y += a x, to the bit as the loops form them, with and without an offset.
TEST(ChunkedPassTest, StraightLineRowStepsMatchTheLoops) {
    std::mt19937_64 gen(7);
    std::normal_distribution<double> z;
    for (std::int32_t q = 1; q <= pass::kFixedDotColumns + 2; ++q) {
        SCOPED_TRACE(q);
        std::vector<double> row(static_cast<std::size_t>(q) + 1), b(static_cast<std::size_t>(q));
        for (double& v : row) v = z(gen);
        for (double& v : b) v = z(gen);
        const double* x = row.data() + 1;
        double runs[4] = {0.0, 0.0, 0.0, 0.0};
        for (std::int32_t i = 0; i < q; ++i) runs[i < q / 4 * 4 ? i % 4 : 0] += x[i] * b[static_cast<std::size_t>(i)];
        double plain = 0.0;
        for (std::int32_t i = 0; i < q; ++i) plain += x[i] * b[static_cast<std::size_t>(i)];
        const double xb = q < 4 ? plain : (runs[0] + runs[1]) + (runs[2] + runs[3]);
        PassSpec spec;
        spec.layout.x = 1;
        spec.selection.count = q;
        spec.beta = b.data();
        EXPECT_EQ(pass::linear_predictor(spec, row.data(), x), xb);
        spec.layout.offset = 0;
        EXPECT_EQ(pass::linear_predictor(spec, row.data(), x), q < 4 ? [&] {
            double eta = row[0];
            for (std::int32_t i = 0; i < q; ++i) eta += x[i] * b[static_cast<std::size_t>(i)];
            return eta;
        }() : row[0] + xb);
        std::vector<double> y(b), want(b);
        const double a = z(gen);
        for (std::int32_t i = 0; i < q; ++i) want[static_cast<std::size_t>(i)] += a * x[i];
        pass::add_scaled(y.data(), x, q, a);
        EXPECT_EQ(y, want);
    }
}

TEST(ChunkedPassTest, BoundsFollowTheCloses) {
    const StratumRows r = RandomRows(5000, 1, 1, 0.0);
    const auto bounds = chunk_bounds(r.layout, r.rows.data(), 5000, 10);
    ASSERT_EQ(bounds.size(), 11u);
    EXPECT_EQ(bounds.front(), 0);
    EXPECT_EQ(bounds.back(), 5000);
    for (std::size_t k = 1; k + 1 < bounds.size(); ++k) {
        EXPECT_GT(bounds[k], bounds[k - 1]);
        EXPECT_TRUE(tie_closes(r.rows[static_cast<std::size_t>((bounds[k] - 1) * r.layout.width)])) << k;
    }
    StratumRows open = testing::HandRows({{-1, 0.1}, {-1, 0.2}, {0, 0.3}, {-1, 0.4}, {1, 0.5}, {0, 0.6}});
    EXPECT_EQ(chunk_bounds(open.layout, open.rows.data(), 6, 3), (std::vector<std::int64_t>{0, 5, 6}));
    EXPECT_EQ(chunk_bounds(open.layout, open.rows.data(), 4, 2), (std::vector<std::int64_t>{0, 4}));
    EXPECT_EQ(chunk_count(1000, 10), 1);
    EXPECT_EQ(chunk_count(1000000, 10), kMaxChunks);
    EXPECT_LT(chunk_count(1000000, 2000), 4);
}

// The routines through a context with the rows in memory: large strata
// are split into the same chunks with THREADS off and on, passed in order
// on one thread or side by side on the workers, and every worker count
// gives the same numbers to the last bit.
class ThreadedRoutineTest : public testing::RiskFileTest {
protected:
    void threads(bool on, int count) {
        std::string error;
        host.options.set("THREADS", on ? "1" : "0", &error);
        host.options.set("CPUCOUNT", std::to_string(count), &error);
    }
    PassResult fit(FitLikelihoodFn fn, const std::vector<double>& beta) {
        const std::int32_t p = ctx->design.parameterCount;
        const DerivativeLayout l{p};
        const FitEvaluation e = evaluate_fit_form(ctx.get(), fn, beta.data());
        EXPECT_EQ(e.status, 0);
        const double* block = e.derivatives.data();
        PassResult r;
        r.logLik = e.logLik;
        r.score.assign(block + l.scoreOffset(), block + l.scoreOffset() + p);
        r.information.assign(block, block + l.scoreOffset());
        r.positive.assign(block + l.scratchOffset(), block + l.scratchOffset() + l.scoreOffset());
        return r;
    }
};

// The fit routines with sixteen covariates: the information is formed by
// blocks of rows, the log likelihood and score by the gradient pass, all
// within the tolerance of the row-by-row pass. The strata of 30,000 rows
// are split (the gradient pass in chunks, the weighting in jobs): the same
// bits with threads off and on 2 and 8 workers.
TEST_F(ThreadedRoutineTest, SixteenCovariatesTakeTheBlockedInformation) {
    const StratumRows rows = RandomRows(60000, 2, 16, 1.0);
    Load(rows, kAllFields, true);
    std::vector<double> beta(16);
    for (std::size_t j = 0; j < beta.size(); ++j) beta[j] = 0.02 * (static_cast<double>(j % 5) - 2.0);
    for (auto [fn, rowsFn] : {std::pair{&tvgefr, &efron_rows}, std::pair{&tvglik, &breslow_rows}}) {
        const PassResult want = RunPass(rows, beta, rowsFn);
        threads(false, 1);
        const PassResult got = fit(fn, beta);
        ExpectSame(got, want, PassMode::Information, 1e-12, true);  // the fit wants the positive diagonal alone
        EXPECT_NE(got.information, want.information);  // formed otherwise
        for (int workers : {2, 8}) {
            threads(true, workers);
            ExpectIdentical(fit(fn, beta), got);
        }
    }
    // The sixteen as free parameters in another order: the weighting jobs
    // gather their rows' columns side by side, each into a buffer of its
    // own (one buffer shared by the workers would mix their rows).
    std::int32_t positions[16];
    for (std::int32_t j = 0; j < 16; ++j) positions[j] = 15 - j;
    ParameterMap map{16, positions, nullptr};
    const CovariateSelection selection{16, positions};
    ctx->likelihood.parameterMap = &map;
    for (auto [fn, rowsFn] : {std::pair{&Efron, &efron_rows}, std::pair{&Breslow, &breslow_rows}}) {
        const PassResult want = RunPass(rows, beta, rowsFn, PassMode::Information, &selection);
        PassResult got[2];
        for (int on = 0; on < 2; ++on) {
            SCOPED_TRACE(on != 0 ? "threads on" : "threads off");
            threads(on != 0, 8);
            PassResult& r = got[on];
            r.score.assign(16, 0.0);
            r.information.assign(want.information.size(), 0.0);
            fn(ctx.get(), beta.data(), &r.logLik, r.score.data(), r.information.data());
            r.positive = want.positive;
            ExpectSame(r, want, PassMode::Information);
        }
        ExpectIdentical(got[1], got[0]);
    }
    ctx->likelihood.parameterMap = nullptr;
}

TEST_F(ThreadedRoutineTest, WorkersGiveTheSerialNumbers) {
    // Two strata of 150,000 rows and six covariates: over the size from
    // which the routines use the workers.
    const StratumRows rows = RandomRows(300000, 2, 6, 1.0);
    Load(rows, kAllFields, true);
    const std::vector<double> beta{0.01, -0.2, 0.1, 0.3, 0.0, -0.1};
    for (auto fn : {&tvgefr, &tvglik}) {
        threads(false, 8);
        const PassResult serial = fit(fn, beta);
        const PassResult unsplit = RunPass(rows, beta, fn == &tvgefr ? &efron_rows : &breslow_rows);
        ExpectSame(serial, unsplit, PassMode::Information);
        EXPECT_NE(serial.logLik, unsplit.logLik);  // the chunked pass did run
        threads(true, 1);
        ExpectIdentical(fit(fn, beta), serial);
        threads(true, 2);
        ExpectIdentical(fit(fn, beta), serial);
        threads(true, 8);
        ExpectIdentical(fit(fn, beta), serial);
    }
    // Under a fit's hold the first read clears the buffer on the workers (the
    // strata are over that size), then the rows are read and held: the same
    // numbers, read or held.
    threads(true, 8);
    const PassResult unheld = fit(&tvgefr, beta);
    {
        const StratumRowsHold hold(ctx.get());
        for (int round = 0; round < 2; ++round) {
            const PassResult held = fit(&tvgefr, beta);
            EXPECT_EQ(held.logLik, unheld.logLik);
            EXPECT_EQ(held.score, unheld.score);
            EXPECT_EQ(held.information, unheld.information);
        }
    }
    // The free-parameter and value forms add into the caller's outputs.
    double ll = 1.0;
    std::vector<double> g(6, 1.0), h(21, 1.0);
    threads(true, 4);
    Efron(ctx.get(), beta.data(), &ll, g.data(), h.data());
    threads(false, 4);
    const PassResult serial = fit(&tvgefr, beta);
    PassResult free{ll - 1.0, g, h, serial.positive};
    for (double& v : free.score) v -= 1.0;
    for (double& v : free.information) v -= 1.0;
    ExpectSame(free, serial, PassMode::Information);
    // Subsets of free parameters: every chunk gathers its rows' columns
    // into a buffer of its own; by positions, in two runs around the
    // columns left out, or read in place (the first columns in order). Each
    // against the unsplit pass that gathers by positions (a column read from
    // the wrong place is off by its whole size).
    const std::vector<std::vector<std::int32_t>> subsetCases{{4, 1, 3}, {0, 1, 4, 5}, {1, 2, 3, 4, 5}, {0, 1, 2}};
    for (const std::vector<std::int32_t>& at : subsetCases) {
        std::vector<std::int32_t> positions = at;
        const auto q = static_cast<std::int32_t>(positions.size());
        ParameterMap map{q, positions.data(), nullptr};
        const CovariateSelection selection{q, positions.data()};
        std::vector<double> sub(static_cast<std::size_t>(q));
        for (std::int32_t j = 0; j < q; ++j) sub[static_cast<std::size_t>(j)] = 0.1 * (j % 3) - 0.1;
        for (auto [fn, rowsFn] : {std::pair{&Efron, &efron_rows}, std::pair{&Breslow, &breslow_rows}}) {
            SCOPED_TRACE("columns " + std::to_string(q) + " first " + std::to_string(at[0]));
            const PassResult want = RunPass(rows, sub, rowsFn, PassMode::Information, &selection);
            PassResult subsets[2];
            ctx->likelihood.parameterMap = &map;
            for (int on = 0; on < 2; ++on) {
                threads(on != 0, 8);
                PassResult& r = subsets[on];
                r.score.assign(static_cast<std::size_t>(q), 0.0);
                r.information.assign(want.information.size(), 0.0);
                fn(ctx.get(), sub.data(), &r.logLik, r.score.data(), r.information.data());
                r.positive = want.positive;
            }
            ctx->likelihood.parameterMap = nullptr;
            // Column 0 has mean 40: the chunks' other order of sums leaves
            // its score some 2e-12 of its size from the unsplit pass's.
            ExpectSame(subsets[0], want, PassMode::Information, 1e-10);
            ExpectIdentical(subsets[1], subsets[0]);
        }
    }
    threads(true, 4);
    const double threaded = evaluate_value_form(ctx.get(), BreslowW, beta.data());
    threads(false, 4);
    EXPECT_EQ(threaded, evaluate_value_form(ctx.get(), BreslowW, beta.data()));
}

// The clear on the workers writes zeros over the bytes asked for, in pieces
// of unequal sizes too, and nothing past them; with one thread it does
// nothing.
TEST_F(ThreadedRoutineTest, ClearOnWorkersCoversTheBlock) {
    for (std::int64_t bytes : {1, 7, 4097, (1 << 20) + 3}) {
        for (std::int32_t workers : {2, 3, 8}) {
            std::vector<unsigned char> block(static_cast<std::size_t>(bytes) + 1, 0xAB);
            ASSERT_TRUE(threaded_clear(block.data(), bytes, workers));
            EXPECT_EQ(std::count(block.begin(), block.end() - 1, 0), bytes) << bytes << " " << workers;
            EXPECT_EQ(block.back(), 0xAB);
        }
    }
    std::vector<unsigned char> block(64, 0xAB);
    EXPECT_FALSE(threaded_clear(block.data(), 64, 1));
    EXPECT_EQ(block[0], 0xAB);
}

}  // namespace
}  // namespace tavro
