// The partial likelihood of the kept linear predictors passed in chunks cut
// between event times: equal to the unsplit pass up to rounding, and the
// same to the last bit whether the chunks run in order or on crews of any
// size.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "bayes/passes/eta_likelihood.h"
#include "likelihood/efron_terms.h"
#include "likelihood/chunked_pass.h"
#include "support/module_fixture.h"

namespace tavro {
namespace {

// Rows latest time first, (tieCode, freq, weight, x): tie groups of one to
// `largest` rows, about two in three rows events, frequencies 1 to 3 and
// weights about 1, a time that ends censored now and then.
std::vector<double> random_rows(std::int64_t n, std::mt19937_64& engine, std::uint64_t largest = 4) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> rows;
    for (std::int64_t r = 0; r < n;) {
        const std::int64_t size = std::min<std::int64_t>(1 + static_cast<std::int64_t>(engine() % largest), n - r);
        bool events = false;
        for (std::int64_t i = 0; i < size; ++i, ++r) {
            const bool event = u(engine) < 0.65, last = i + 1 == size;
            events = events || event;
            double code = event ? kTieEventOpen : kTieCensored;
            if (last && event) code = kTieEventClose;
            else if (last && events) code = kTieCensoredClose;
            rows.insert(rows.end(), {code, static_cast<double>(1 + engine() % 3), 0.5 + u(engine), u(engine) * 4 - 2});
        }
    }
    return rows;
}

// The chunks of a stratum of n rows, with room for their closes.
struct Chunks {
    std::vector<EtaChunk> chunks;
    std::vector<std::vector<EtaClose>> closes;
};
Chunks make_chunks(const RiskRowLayout& L, const std::vector<double>& rows, std::int64_t n) {
    const std::vector<std::int64_t> bounds = chunk_bounds(L, rows.data(), n, eta_chunk_count(n));
    Chunks c;
    c.chunks.resize(bounds.size() - 1);
    c.closes.resize(c.chunks.size());
    for (std::size_t k = 0; k < c.chunks.size(); ++k) {
        c.chunks[k].first = bounds[k];
        c.chunks[k].end = bounds[k + 1];
        c.closes[k].resize(static_cast<std::size_t>(closing_rows(L, rows.data(), bounds[k], bounds[k + 1]) + 1));
        c.chunks[k].closes = c.closes[k].data();
    }
    return c;
}

class EtaChunksTest : public testing_support::ModuleTest {};

// The chunks add the same terms as the unsplit pass in another order: over
// n = 100,000 rows the two sums may part by up to n ulps of the total, 1e-11
// relative (measured: 3e-13), 3e-5 absolute; a row missed or counted twice
// moves the total by its own terms, 0.01 or more.
constexpr double kOrderTolerance = 1e-11;

// The chunks' anchors differ: a stretch of rows whose eta jumps by 60
// (moving the running anchor inside a chunk and giving later chunks the
// larger anchor), and one 800 below the rest (its risk under the smallest
// double at the others' anchor).
TEST_F(EtaChunksTest, EqualTheUnsplitPassOnAnyCrew) {
    openStep();
    const RiskRowLayout L = risk_row_layout(false, true, true, false, false, 1);
    std::mt19937_64 engine(65);
    // Enough closes for their terms to go to the crew as well.
    const std::int64_t n = 100000;
    const std::vector<double> rows = random_rows(n, engine);
    std::vector<double> eta(static_cast<std::size_t>(n));
    for (std::int64_t r = 0; r < n; ++r) {
        double e = 0.7 * rows[static_cast<std::size_t>(r * L.width + L.x)];
        if (r >= 30000 && r < 30300) e += 60.0;
        if (r >= 50000 && r < 50100) e -= 800.0;
        eta[static_cast<std::size_t>(r)] = e;
    }
    Chunks made = make_chunks(L, rows, n);
    std::vector<EtaChunk>& chunks = made.chunks;
    const auto count = static_cast<std::int32_t>(chunks.size());
    ASSERT_EQ(count, kEtaMaxChunks);
    ASSERT_GE(closing_rows(L, rows.data(), 0, n), 2 * kEtaCrewCloses);
    // The rows read in place, and through their arrays with the column
    // copied.
    EtaRows inPlace{L, rows.data(), n}, copied = inPlace;
    std::vector<std::uint8_t> flags(static_cast<std::size_t>(n));
    std::vector<double> c(flags.size()), f(flags.size()), columns(flags.size());
    fill_eta_rows(inPlace, flags.data(), c.data(), f.data(), nullptr);
    fill_eta_rows(copied, flags.data(), c.data(), f.data(), columns.data());
    std::vector<ChunkCrew*> crews{start_chunk_crew(2), start_chunk_crew(4)};
    for (bool efron : {false, true})
        for (auto [column, delta] : {std::pair{-1, 0.0}, std::pair{0, -0.4}, std::pair{0, 25.0}}) {
            SCOPED_TRACE(::testing::Message() << (efron ? "efron" : "breslow") << " delta " << delta);
            const double whole = eta_log_likelihood(L, efron, rows.data(), n, eta.data(), column, delta);
            const double inOrder =
                chunked_eta_log_likelihood(inPlace, efron, eta.data(), column, delta, chunks.data(), count, nullptr);
            EXPECT_NEAR(inOrder, whole, kOrderTolerance * std::fabs(whole));
            for (ChunkCrew* crew : crews) {
                ASSERT_NE(crew, nullptr);
                for (const EtaRows& r : {inPlace, copied, inPlace})
                    EXPECT_EQ(chunked_eta_log_likelihood(r, efron, eta.data(), column, delta, chunks.data(), count, crew),
                              inOrder);
            }
        }
    // The same rows without FREQ and WEIGHT, whose c and f are 1.
    const RiskRowLayout P = risk_row_layout(false, false, false, false, false, 1);
    std::vector<double> plain;
    for (std::int64_t r = 0; r < n; ++r)
        plain.insert(plain.end(), {rows[static_cast<std::size_t>(r * L.width + L.tieCode)],
                                   rows[static_cast<std::size_t>(r * L.width + L.x)]});
    EtaRows unweighted{P, plain.data(), n};
    fill_eta_rows(unweighted, flags.data(), nullptr, nullptr, columns.data());
    for (bool efron : {false, true}) {
        const double whole = eta_log_likelihood(P, efron, plain.data(), n, eta.data(), 0, 0.3);
        const double inOrder = chunked_eta_log_likelihood(unweighted, efron, eta.data(), 0, 0.3, chunks.data(), count, nullptr);
        EXPECT_NEAR(inOrder, whole, kOrderTolerance * std::fabs(whole)) << efron;
        EXPECT_EQ(chunked_eta_log_likelihood(unweighted, efron, eta.data(), 0, 0.3, chunks.data(), count, crews[1]), inOrder);
    }
    for (ChunkCrew* crew : crews) stop_chunk_crew(crew);
}

// Long tie groups, whose rows the chunks' passes sum on several chains
// between closes, next to short ones, summed row by row: tie groups of up
// to 12 rows (blocks of either kind and stretches of both lengths), up to
// 90 rows, and up to 1500 (Efron's closes of hundreds of terms, whose
// logs fill a close block, and of over kLoopedTerms, taken from the closed
// form), weighted and not, with the anchor's jumps as above.
TEST_F(EtaChunksTest, LongTieGroupsEqualTheUnsplitPass) {
    openStep();
    const RiskRowLayout L = risk_row_layout(false, true, true, false, false, 1);
    const RiskRowLayout P = risk_row_layout(false, false, false, false, false, 1);
    const std::int64_t n = 20000;
    ChunkCrew* crew = start_chunk_crew(4);
    ASSERT_NE(crew, nullptr);
    for (std::uint64_t largest : {12, 90, 1500}) {
        std::mt19937_64 engine(largest);
        const std::vector<double> rows = random_rows(n, engine, largest);
        std::vector<double> eta(static_cast<std::size_t>(n)), plain;
        double frequency = 0.0, mostFrequency = 0.0;  // of a time's events
        for (std::int64_t r = 0; r < n; ++r) {
            const double* row = &rows[static_cast<std::size_t>(r * L.width)];
            eta[static_cast<std::size_t>(r)] = 0.7 * row[L.x] + (r >= 6000 && r < 6300 ? 60.0 : 0.0) -
                                               (r >= 11000 && r < 11100 ? 800.0 : 0.0);
            plain.insert(plain.end(), {row[L.tieCode], row[L.x]});
            if (row_status(row[L.tieCode]) == RowStatus::Event) frequency += row[L.freq];
            if (tie_closes(row[L.tieCode])) mostFrequency = std::max(mostFrequency, std::exchange(frequency, 0.0));
        }
        EXPECT_EQ(mostFrequency > kLoopedTerms, largest == 1500);
        Chunks made = make_chunks(L, rows, n);
        const auto count = static_cast<std::int32_t>(made.chunks.size());
        std::vector<std::uint8_t> flags(static_cast<std::size_t>(n));
        std::vector<double> c(flags.size()), f(flags.size()), columns(flags.size());
        EtaRows weighted{L, rows.data(), n}, unweighted{P, plain.data(), n};
        fill_eta_rows(weighted, flags.data(), c.data(), f.data(), columns.data());
        fill_eta_rows(unweighted, flags.data(), nullptr, nullptr, columns.data());
        for (bool efron : {false, true})
            for (const EtaRows* r : {&weighted, &unweighted}) {
                SCOPED_TRACE(::testing::Message() << "largest " << largest << (efron ? " efron" : " breslow")
                                                  << (r == &weighted ? " weighted" : ""));
                const double whole = eta_log_likelihood(r->layout, efron, r->rows, n, eta.data(), 0, -0.4);
                const double inOrder =
                    chunked_eta_log_likelihood(*r, efron, eta.data(), 0, -0.4, made.chunks.data(), count, nullptr);
                EXPECT_NEAR(inOrder, whole, kOrderTolerance * std::fabs(whole));
                EXPECT_EQ(chunked_eta_log_likelihood(*r, efron, eta.data(), 0, -0.4, made.chunks.data(), count, crew),
                          inOrder);
            }
    }
    stop_chunk_crew(crew);
}

// Trials passed together equal each passed alone to the last bit, in order
// and on a crew: three trials (one copy of the chunks each) over 100,000
// rows, whose closes go to the crew, and over 5,000 rows in long tie
// groups, whose few closes stay on the calling thread; Breslow and Efron,
// the anchor's jumps as above.
TEST_F(EtaChunksTest, TrialsTogetherEqualOneAtATime) {
    openStep();
    const RiskRowLayout L = risk_row_layout(false, true, true, false, false, 1);
    ChunkCrew* crew = start_chunk_crew(4);
    ASSERT_NE(crew, nullptr);
    const double deltas[] = {-0.4, 25.0, 0.3};
    constexpr std::int32_t kTrials = 3;
    for (auto [n, largest] : {std::pair<std::int64_t, std::uint64_t>{100000, 4}, {5000, 90}}) {
        std::mt19937_64 engine(n);
        const std::vector<double> rows = random_rows(n, engine, largest);
        std::vector<double> eta(static_cast<std::size_t>(n));
        for (std::int64_t r = 0; r < n; ++r)
            eta[static_cast<std::size_t>(r)] = 0.7 * rows[static_cast<std::size_t>(r * L.width + L.x)] +
                                               (r >= n / 4 && r < n / 4 + 300 ? 60.0 : 0.0) -
                                               (r >= n / 2 && r < n / 2 + 100 ? 800.0 : 0.0);
        Chunks made[kTrials] = {make_chunks(L, rows, n), make_chunks(L, rows, n), make_chunks(L, rows, n)};
        const auto count = static_cast<std::int32_t>(made[0].chunks.size());
        std::vector<EtaChunk> copies;
        for (const Chunks& m : made) copies.insert(copies.end(), m.chunks.begin(), m.chunks.end());
        const std::int64_t closes = closing_rows(L, rows.data(), 0, n) * kTrials;
        EXPECT_EQ(closes >= kEtaCrewCloses, n == 100000);
        EtaRows r{L, rows.data(), n};
        std::vector<std::uint8_t> flags(static_cast<std::size_t>(n));
        std::vector<double> c(flags.size()), f(flags.size()), columns(flags.size());
        fill_eta_rows(r, flags.data(), c.data(), f.data(), columns.data());
        for (bool efron : {false, true})
            for (ChunkCrew* on : {static_cast<ChunkCrew*>(nullptr), crew}) {
                SCOPED_TRACE(::testing::Message() << n << (efron ? " efron" : " breslow") << (on ? " crew" : ""));
                double together[kTrials];
                chunked_eta_log_likelihoods(r, efron, eta.data(), 0, deltas, kTrials, copies.data(), count, on, together);
                for (std::int32_t t = 0; t < kTrials; ++t)
                    EXPECT_EQ(together[t], chunked_eta_log_likelihood(r, efron, eta.data(), 0, deltas[t],
                                                                      made[0].chunks.data(), count, nullptr));
            }
    }
    stop_chunk_crew(crew);
}

// A column's trial values passed in one shared pass (one anchor for all,
// evenly stepped ones' weights by a factor from one to the next) equal
// each passed alone up to rounding, and the same to the last bit in order
// and on a crew: a split stratum of 20,000 rows and a whole one of 3,000
// (one chunk), weighted and not, Breslow and Efron, five evenly stepped
// values about a coefficient of 0.7 and three unevenly, the anchor's jumps
// as above. A wrong factor, anchor or close moves a value by far more.
TEST_F(EtaChunksTest, SharedPassEqualsTrialsOneAtATime) {
    openStep();
    const RiskRowLayout L = risk_row_layout(false, true, true, false, false, 1);
    const RiskRowLayout P = risk_row_layout(false, false, false, false, false, 1);
    ChunkCrew* crew = start_chunk_crew(4);
    ASSERT_NE(crew, nullptr);
    constexpr double kBase = 0.7;
    std::vector<double> even, uneven{0.05 - kBase, 0.62 - kBase, 0.9 - kBase};
    for (int t = 0; t < 5; ++t) even.push_back(kBase + (t - 2) * 0.11 - kBase);
    for (std::int64_t n : {20000, 3000}) {
        std::mt19937_64 engine(n);
        const std::vector<double> rows = random_rows(n, engine, 12);
        std::vector<double> eta(static_cast<std::size_t>(n)), plain;
        for (std::int64_t r = 0; r < n; ++r) {
            const double* row = &rows[static_cast<std::size_t>(r * L.width)];
            eta[static_cast<std::size_t>(r)] = kBase * row[L.x] + (r >= n / 4 && r < n / 4 + 300 ? 60.0 : 0.0) -
                                               (r >= n / 2 && r < n / 2 + 100 ? 800.0 : 0.0);
            plain.insert(plain.end(), {row[L.tieCode], row[L.x]});
        }
        Chunks alone = make_chunks(L, rows, n);
        const auto count = static_cast<std::int32_t>(alone.chunks.size());
        ASSERT_EQ(count >= 2, n == 20000);
        std::vector<Chunks> made;
        std::vector<EtaChunk> copies;
        for (int t = 0; t < 5; ++t) made.push_back(make_chunks(L, rows, n));
        for (const Chunks& m : made) copies.insert(copies.end(), m.chunks.begin(), m.chunks.end());
        std::vector<std::uint8_t> flags(static_cast<std::size_t>(n));
        std::vector<double> c(flags.size()), f(flags.size()), columns(flags.size());
        EtaRows weighted{L, rows.data(), n}, unweighted{P, plain.data(), n};
        fill_eta_rows(weighted, flags.data(), c.data(), f.data(), nullptr);
        fill_eta_rows(unweighted, flags.data(), nullptr, nullptr, columns.data());
        for (bool efron : {false, true})
            for (const EtaRows* r : {&weighted, &unweighted})
                for (const std::vector<double>* deltas : {&even, &uneven}) {
                    SCOPED_TRACE(::testing::Message() << n << (efron ? " efron" : " breslow")
                                                      << (r == &weighted ? " weighted " : " ") << deltas->size());
                    const auto trials = static_cast<std::int32_t>(deltas->size());
                    ASSERT_TRUE(eta_trials_share(deltas->data(), trials, 2.0));
                    double inOrder[5], onCrew[5];
                    shared_eta_log_likelihoods(*r, efron, eta.data(), 0, deltas->data(), trials, 1.0, copies.data(),
                                               count, nullptr, inOrder);
                    shared_eta_log_likelihoods(*r, efron, eta.data(), 0, deltas->data(), trials, 1.0, copies.data(),
                                               count, crew, onCrew);
                    for (std::int32_t t = 0; t < trials; ++t) {
                        const double one = chunked_eta_log_likelihood(*r, efron, eta.data(), 0, (*deltas)[t],
                                                                      alone.chunks.data(), count, nullptr);
                        EXPECT_NEAR(inOrder[t], one, kOrderTolerance * std::fabs(one)) << t;
                        EXPECT_EQ(onCrew[t], inOrder[t]) << t;
                    }
                }
    }
    stop_chunk_crew(crew);
    // Trials share a pass while their spread times the column's largest
    // |value| is within kEtaSharedSpread.
    const double wide[] = {-1.0, 0.0, 1.0};
    EXPECT_TRUE(eta_trials_share(wide, 3, kEtaSharedSpread / 2));
    EXPECT_FALSE(eta_trials_share(wide, 3, kEtaSharedSpread));
    EXPECT_FALSE(eta_trials_share(wide, 1, 1.0));
}

// The crew runs every chunk of every batch once, whoever runs it: batches
// of tiny chunks, for which the workers come too late and the caller goes
// on alone for a while, between batches of chunks long enough that the
// workers take some, and batches whose chunks take a millisecond each, for
// which the caller sleeps until the workers' chunks have finished.
TEST_F(EtaChunksTest, CrewRunsEveryChunkOnce) {
    openStep();
    ChunkCrew* crew = start_chunk_crew(4);
    ASSERT_NE(crew, nullptr);
    struct Batch {
        std::atomic<int> runs[kCrewMaxChunks];
        std::chrono::microseconds work{0};
    } batch;
    const auto job = [](void* data, std::int32_t k) {
        auto* b = static_cast<Batch*>(data);
        const auto until = std::chrono::steady_clock::now() + b->work;
        while (std::chrono::steady_clock::now() < until) {
        }
        b->runs[k].fetch_add(1);
    };
    for (int round = 0; round < 3000; ++round) {
        const std::int32_t count = 2 + round % 61;
        batch.work = std::chrono::microseconds(round % 1000 >= 900 ? 20 : round % 500 == 7 ? 1000 : 0);
        for (auto& r : batch.runs) r.store(0);
        run_crew_batch(crew, count, job, &batch);
        for (std::int32_t k = 0; k < kCrewMaxChunks; ++k)
            ASSERT_EQ(batch.runs[k].load(), k < count ? 1 : 0) << "round " << round << " chunk " << k;
    }
    stop_chunk_crew(crew);
}

TEST(EtaChunks, CountFollowsTheRows) {
    EXPECT_EQ(eta_chunk_count(kEtaSplitRows - 1), 1);
    EXPECT_EQ(eta_chunk_count(kEtaSplitRows), kEtaSplitRows / kEtaChunkRows);
    EXPECT_EQ(eta_chunk_count(10000), 19);
    EXPECT_EQ(eta_chunk_count(std::int64_t{1} << 40), kEtaMaxChunks);
    EXPECT_EQ(eta_crew_threads(8, 10000), 4);
    EXPECT_EQ(eta_crew_threads(8, 100000), 8);
    EXPECT_EQ(eta_crew_threads(8, 1000), 1);
}

}  // namespace
}  // namespace tavro
