#include "mcmc/posterior_summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <typeinfo>
#include <vector>

#include "host/missing.h"
#include "mcmc/diagnostics.h"
#include "mcmc_fixture.h"
#include "support/module_fixture.h"

namespace tavro {
namespace {

using mcmc_test::RelNear;

const char* const kChains[] = {"a1", "wn", "ar95", "anti", "gam"};

class PosteriorSummaryTest : public testing_support::ModuleTest {
protected:
    // Builds a request for the chain length, fills the draws and the name,
    // summarises once and hands the request to check; returns zmcmsum's
    // code (or zmcmssc's when it fails).
    std::int32_t summarise(const std::vector<double>& draws, SummaryChoices& c,
                           const std::function<void(PosteriorSummaryRequest*)>& check, const std::string& name = "x") {
        std::int32_t code = 0;
        inStep([&] {
            PosteriorSummaryRequest* r = nullptr;
            code = zmcmssc(&r, draws.data(), static_cast<std::int64_t>(draws.size()), &c);
            if (code != 0) return;
            r->variableName->text = name.c_str();
            r->variableName->length = static_cast<std::int32_t>(name.size());
            code = zmcmsum(r);
            check(r);
            ++checked;
            zmcmfre(r);
        });
        return code;
    }

    int checked = 0;  // requests built and checked
};

// Everything that coda and R compute on the committed chains.
SummaryChoices everything(std::vector<double>& levels, std::vector<double>& hpd, std::vector<std::int32_t>& lags) {
    SummaryChoices c;
    c.wantMoments = c.wantMcse = c.wantAutocorrelation = c.wantPercentiles = c.wantHpd = c.wantEss = 1;
    c.wantGeweke = c.wantHeidelberger = c.wantRaftery = 1;
    c.percentiles = levels.data();
    c.percentileCount = static_cast<std::int32_t>(levels.size());
    c.hpdAlphas = hpd.data();
    c.hpdCount = static_cast<std::int32_t>(hpd.size());
    c.acLags = lags.data();
    c.acCount = static_cast<std::int32_t>(lags.size());
    c.rafteryQuantile = 0.1;
    c.rafteryAccuracy = 0.025;
    return c;
}

// Tolerances:
// - moments, percentiles (definition 5 is R's type 2), HPD windows (coda's
//   HPDinterval searches the same windows) and autocorrelations (R's acf)
//   are the same arithmetic: to a few roundings;
// - the effective sample size and MCSE against the same cut-off rule in R:
//   to a few roundings of the autocorrelation sums; against coda's
//   effectiveSize, which estimates the same quantity from an AR fit of the
//   spectral density at zero, within 20% (the table shows at most 16%);
// - Geweke and Heidelberger-Welch rest on the spectral density (see the
//   spectral tests: within 1e-5 of the converged fit), so their statistics
//   agree to about that, 5e-5 relative; decisions and discarded draws exactly;
// - Raftery-Lewis against coda: coda estimates the transitions from all
//   pairs, here from the triples (one pair fewer), and coda rounds the
//   thinned burn-in before multiplying by the thinning; Nmin exactly, the
//   lengths within 3% or 2 * thinning draws.
// The same chains times 2^500 (spreads near 3e150, as a coefficient's
// posterior under a normal prior of variance 1e300 has; their squares
// reach 1e301, their sums of squares 1e304, and draws lie 5.6e102 and more
// from the mean): every figure is coda's times 2^500, or coda's where it
// does not depend on the scale, to the same tolerances.
TEST_F(PosteriorSummaryTest, EqualsCodaOnTheCommittedChains) {
    const auto ref = mcmc_test::table("summaries.csv");
    for (const int e : {0, 500}) {
        for (const char* name : kChains) {
            SCOPED_TRACE(std::string(name) + " times 2^" + std::to_string(e));
            const std::size_t row = ref.Row(name);
            const auto R = [&](const char* column) { return ref(row, column); };
            const auto S = [&](const char* column) { return std::ldexp(ref(row, column), e); };
            std::vector<double> levels = {0.975, 0.25, 0.5, 0.75, 0.025}, hpd = {0.5, 0.05};
            std::vector<std::int32_t> lags = {50, 1, 2, 10, 25};
            SummaryChoices c = everything(levels, hpd, lags);
            std::vector<double> chain = mcmc_test::chain(name);
            for (double& v : chain) v = std::ldexp(v, e);
            const std::int32_t code = summarise(chain, c, [&](PosteriorSummaryRequest* r) {
                EXPECT_TRUE(RelNear(r->moments->mean, S("mean"), 1e-13));
                EXPECT_TRUE(RelNear(r->moments->standardDeviation, S("sd"), 1e-13));
                const double* p = r->percentiles->percentileValues;
                EXPECT_EQ(p[0], S("p025"));
                EXPECT_EQ(p[1], S("p25"));
                EXPECT_EQ(p[2], S("p50"));
                EXPECT_EQ(p[3], S("p75"));
                EXPECT_EQ(p[4], S("p975"));
                EXPECT_EQ(r->percentiles->tailLimits[0], S("p025"));
                EXPECT_EQ(r->percentiles->tailLimits[1], S("p975"));
                const double* h = r->hpd->hpdLimits;  // alphas sorted: 0.05, then 0.5
                EXPECT_EQ(h[0], S("hpd95lo"));
                EXPECT_EQ(h[1], S("hpd95hi"));
                EXPECT_EQ(h[2], S("hpd50lo"));
                EXPECT_EQ(h[3], S("hpd50hi"));
                const double* ac = r->autocorrelation->lagValues;  // lags sorted: 1, 2, 10, 25, 50
                EXPECT_NEAR(ac[0], R("ac1"), 1e-12);
                EXPECT_NEAR(ac[1], R("ac2"), 1e-12);
                EXPECT_NEAR(ac[2], R("ac10"), 1e-12);
                EXPECT_NEAR(ac[3], R("ac25"), 1e-12);
                EXPECT_NEAR(ac[4], R("ac50"), 1e-12);
                EXPECT_TRUE(RelNear(r->ess->effectiveSize, R("ess"), 1e-10));
                EXPECT_TRUE(RelNear(r->ess->effectiveSize, R("coda_ess"), 0.2));
                EXPECT_TRUE(RelNear(r->mcse->mcse, S("mcse"), 1e-10));
                EXPECT_TRUE(RelNear(r->geweke->zScore, R("geweke_z"), 5e-5));
                EXPECT_TRUE(RelNear(r->geweke->pValue, R("geweke_p"), 5e-4));
                const HeidelbergerSummary* hw = r->heidelberger;
                EXPECT_EQ(hw->stationarityTest, R("hw_stest"));
                EXPECT_EQ(hw->discarded, R("hw_discarded"));
                EXPECT_TRUE(RelNear(hw->cvmStatistic, R("hw_cvm"), 5e-5));
                EXPECT_TRUE(RelNear(hw->cvmPValue, R("hw_cvmp"), 5e-4));
                EXPECT_EQ(hw->halfwidthTest, R("hw_htest"));
                EXPECT_TRUE(RelNear(hw->mean, S("hw_mean"), 1e-13));
                EXPECT_TRUE(RelNear(hw->halfwidth, S("hw_halfwidth"), 5e-5));
                const RafterySummary* q = r->raftery;
                EXPECT_EQ(q->minimumLength, R("rl1_min"));
                EXPECT_NEAR(q->totalLength, R("rl1_total"), std::max(0.03 * R("rl1_total"), 2.0 * 4));
                EXPECT_NEAR(q->burnInLength, R("rl1_burn"), std::max(0.03 * R("rl1_burn"), 2.0 * 4));
            });
            EXPECT_LE(code, 4);
        }
    }
    EXPECT_EQ(checked, 10);
}

// A sub-record's bytes as 8-byte words: every double and pointer of a
// record fills one (the smaller fields share theirs).
template <class T>
std::vector<std::uint64_t> words(const T* record) {
    static_assert(sizeof(T) % sizeof(std::uint64_t) == 0);
    std::vector<std::uint64_t> w(sizeof(T) / sizeof(std::uint64_t));
    std::memcpy(w.data(), static_cast<const void*>(record), sizeof(T));
    return w;
}

// The arrays outside a sub-record that it lists in scaled_results, with the
// power of each.
template <class T>
std::vector<std::pair<std::vector<double>, int>> listed_arrays(T* record) {
    std::vector<std::pair<std::vector<double>, int>> arrays;
    const auto begin = reinterpret_cast<std::uintptr_t>(record);
    record->scaled_results([&](double* values, std::int64_t count, int power) {
        const auto at = reinterpret_cast<std::uintptr_t>(values);
        if (values != nullptr && (at < begin || at >= begin + sizeof(T))) arrays.emplace_back(std::vector<double>(values, values + count), power);
    });
    return arrays;
}

// One sub-record after three runs of the same chain, summarised as it is
// (plain), times 2^kNear and times 2^kFar (the last divided by 2^kFar
// before it is summarised: the same numbers as plain). Each field that
// changes between the runs is a result: the near run tells its power of
// the draws' scale (0, 1 or 2), and the far run must give it times
// 2^(power kFar). The listed arrays come back likewise.
constexpr int kNear = 20;
constexpr int kFar = 300;

template <class T>
struct ThreeRuns {
    explicit ThreeRuns(T* record) : live(record) {}

    T* live;
    std::vector<std::uint64_t> plain, near, far;
    std::vector<std::pair<std::vector<double>, int>> plainArrays, farArrays;

    // Keeps the record as the run with the draws times 2^shift left it.
    void keep(int shift) {
        if (shift == 0) {
            plain = words(live);
            plainArrays = listed_arrays(live);
        } else if (shift == kNear) {
            near = words(live);
        } else {
            far = words(live);
            farArrays = listed_arrays(live);
        }
    }
};

template <class T>
void expect_far_results_in_units(const ThreeRuns<T>& runs) {
    SCOPED_TRACE(typeid(T).name());
    for (std::size_t i = 0; i < runs.plain.size(); ++i) {
        if (runs.plain[i] == runs.near[i] && runs.plain[i] == runs.far[i]) continue;
        const auto plain = std::bit_cast<double>(runs.plain[i]);
        const auto near = std::bit_cast<double>(runs.near[i]);
        const auto far = std::bit_cast<double>(runs.far[i]);
        int power = -1;
        for (int p = 0; p <= 2 && power < 0; ++p)
            if (RelNear(near, std::ldexp(plain, p * kNear), 1e-9)) power = p;
        ASSERT_GE(power, 0) << "the field at byte " << 8 * i << " is not a result of power 0, 1 or 2: " << plain << ", " << near;
        EXPECT_TRUE(RelNear(far, std::ldexp(plain, power * kFar), 1e-9))
            << "the result at byte " << 8 * i << " (power " << power << ") comes back as " << far << " for " << plain;
    }
    ASSERT_EQ(runs.plainArrays.size(), runs.farArrays.size());
    for (std::size_t a = 0; a < runs.plainArrays.size(); ++a) {
        const auto& [plain, power] = runs.plainArrays[a];
        const std::vector<double>& far = runs.farArrays[a].first;
        for (std::size_t i = 0; i < plain.size(); ++i) {
            const double want = is_missing(plain[i]) ? plain[i] : std::ldexp(plain[i], power * kFar);
            EXPECT_EQ(std::bit_cast<std::uint64_t>(far[i]), std::bit_cast<std::uint64_t>(want)) << "array " << a << " value " << i;
        }
    }
}

// The guard of the scaling of enormous draws: every result that a
// sub-record fills, listed in its scaled_results or not, comes back in the
// draws' units, so that a new result in those units cannot be left
// unscaled (it would come back 2^300 too small). One chain, its largest
// |draw| in [1/2, 1), is summarised three times in one request: as it is,
// times 2^20 and times 2^300.
TEST_F(PosteriorSummaryTest, EnormousDrawsGiveEveryResultInTheirUnits) {
    std::vector<double> levels = {0.975, 0.25, 0.5, 0.75, 0.025}, hpd = {0.5, 0.05};
    std::vector<std::int32_t> lags = {50, 1, 2, 10, 25};
    SummaryChoices c = everything(levels, hpd, lags);
    std::vector<double> chain = mcmc_test::chain("ar95");
    double top = 0.0;
    for (double v : chain) top = std::max(top, std::fabs(v));
    int exponent = 0;
    std::frexp(top, &exponent);
    for (double& v : chain) v = std::ldexp(v, -exponent);
    inStep([&] {
        PosteriorSummaryRequest* r = nullptr;
        ASSERT_EQ(zmcmssc(&r, chain.data(), static_cast<std::int64_t>(chain.size()), &c), 0);
        auto all = std::make_tuple(ThreeRuns<MomentSummary>{r->moments}, ThreeRuns<PercentileSummary>{r->percentiles},
                                   ThreeRuns<HpdSummary>{r->hpd}, ThreeRuns<AutocorrelationSummary>{r->autocorrelation},
                                   ThreeRuns<EssSummary>{r->ess}, ThreeRuns<McseSummary>{r->mcse},
                                   ThreeRuns<GewekeSummary>{r->geweke}, ThreeRuns<HeidelbergerSummary>{r->heidelberger},
                                   ThreeRuns<RafterySummary>{r->raftery});
        for (const int shift : {0, kNear, kFar}) {
            for (std::size_t i = 0; i < chain.size(); ++i) r->draws[i] = std::ldexp(chain[i], shift);
            EXPECT_LE(zmcmsum(r), 4);
            std::apply([shift](auto&... k) { (k.keep(shift), ...); }, all);
        }
        std::apply([](const auto&... k) { (expect_far_results_in_units(k), ...); }, all);
        // The request's draws stay as they were given.
        for (std::size_t i = 0; i < chain.size(); ++i) EXPECT_EQ(r->draws[i], std::ldexp(chain[i], kFar));
        zmcmfre(r);
    });
}

// A figure of a chain's summaries with its power of the draws' units: 1 for
// a location or a spread, 2 for a variance, 0 for what is free of them.
struct Figure {
    std::string name;
    double value;
    int power;
};

// Every figure that the tables show of one chain.
std::vector<Figure> figures(const PosteriorSummaryRequest* r) {
    std::vector<Figure> f = {{"mean", r->moments->mean, 1},
                             {"sd", r->moments->standardDeviation, 1},
                             {"ess", r->ess->effectiveSize, 0},
                             {"correlation time", r->ess->correlationTime, 0},
                             {"efficiency", r->ess->efficiency, 0},
                             {"ess adequate", static_cast<double>(r->ess->essAdequate), 0},
                             {"mcse", r->mcse->mcse, 1},
                             {"mcse ratio", r->mcse->mcseRatio, 0},
                             {"geweke z", r->geweke->zScore, 0},
                             {"geweke p", r->geweke->pValue, 0},
                             {"geweke passed", static_cast<double>(r->geweke->passed), 0},
                             {"hw stationarity", static_cast<double>(r->heidelberger->stationarityTest), 0},
                             {"hw discarded", r->heidelberger->discarded, 0},
                             {"hw cvm", r->heidelberger->cvmStatistic, 0},
                             {"hw cvm p", r->heidelberger->cvmPValue, 0},
                             {"hw halfwidth test", static_cast<double>(r->heidelberger->halfwidthTest), 0},
                             {"hw halfwidth", r->heidelberger->halfwidth, 1},
                             {"hw relative halfwidth", r->heidelberger->relativeHalfwidth, 0},
                             {"hw mean", r->heidelberger->mean, 1},
                             {"rl burn-in", r->raftery->burnInLength, 0},
                             {"rl total", r->raftery->totalLength, 0},
                             {"rl dependence", r->raftery->dependenceFactor, 0}};
    for (std::int32_t i = 0; i < r->percentiles->levelCount; ++i) f.push_back({"percentile", r->percentiles->percentileValues[i], 1});
    for (std::int32_t i = 0; i < 2 * r->hpd->alphaCount; ++i) f.push_back({"hpd", r->hpd->hpdLimits[i], 1});
    for (std::int32_t i = 0; i < r->autocorrelation->lagCount; ++i) f.push_back({"autocorrelation", r->autocorrelation->lagValues[i], 0});
    return f;
}

// Figures of the same chain in two units: want's times c^power, to a
// relative 1e-10 (free figures, whose unit is 1, to 1e-10 at least).
void expect_in_units(const std::vector<Figure>& got, const std::vector<Figure>& want, double c, double rel = 1e-10) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const Figure& w = want[i];
        if (is_missing(w.value)) {
            EXPECT_TRUE(is_missing(got[i].value)) << w.name << ": " << got[i].value;
            continue;
        }
        const double expected = w.value * std::pow(c, w.power);
        const double tolerance = rel * (w.power == 0 ? std::max(std::fabs(expected), 1.0) : std::fabs(expected));
        EXPECT_NEAR(got[i].value, expected, tolerance) << w.name << " " << i;
    }
}

// The summaries and diagnostics judge a chain by its own size: the chain in
// other units (times 1e-10 ... 1e20, as a coefficient per second is one per
// year times 1/31557600; 1e-80 and 1e80 go in divided by a power of 2) has
// every figure in those units, with the same notes and code; Gelman-Rubin
// over four chains likewise. The figures of a chain at -2 whose spread is
// 1e-9 of that (a log hazard under a tight prior) are those of the chain it
// was made from, to its draws' rounding (ulp(2) / 1e-9 spreads: 2e-7).
TEST_F(PosteriorSummaryTest, EveryFigureFollowsTheDrawsUnits) {
    const double scales[] = {1e-10, 1e-20, 1e10, 1e20, 1e-80, 1e80};
    std::vector<double> levels = {0.975, 0.25, 0.5, 0.75, 0.025}, hpd = {0.5, 0.05};
    std::vector<std::int32_t> lags = {50, 1, 2, 10, 25};
    const auto summary = [&](const std::vector<double>& x, std::vector<Figure>* out) {
        SummaryChoices c = everything(levels, hpd, lags);
        return summarise(x, c, [&](PosteriorSummaryRequest* r) { *out = figures(r); });
    };
    for (const char* name : {"a1", "ar95", "anti", "gam"}) {
        std::vector<Figure> plain;
        const std::size_t before = log().size();
        const std::int32_t code = summary(mcmc_test::chain(name), &plain);
        const std::string notes = log().substr(before);
        for (const double c : scales) {
            SCOPED_TRACE(std::string(name) + " times " + std::to_string(c));
            std::vector<double> x = mcmc_test::chain(name);
            for (double& v : x) v *= c;
            std::vector<Figure> scaled;
            const std::size_t at = log().size();
            EXPECT_EQ(summary(x, &scaled), code);
            EXPECT_EQ(log().substr(at), notes);
            expect_in_units(scaled, plain, c);
        }
    }
    const auto gelman = [](double c) {
        std::vector<double> sums, squares;
        for (const char* name : {"a1", "a2", "a3", "a4"}) {
            double s = 0.0, ss = 0.0;
            for (double v : mcmc_test::chain(name)) {
                s += v * c;
                ss += (v * c) * (v * c);
            }
            sums.push_back(s);
            squares.push_back(ss);
        }
        GelmanSummary g;
        g.requested = 1;
        g.chainLength = 1000;
        g.chainCount = 4;
        g.chainSums = sums.data();
        g.chainSumsOfSquares = squares.data();
        EXPECT_EQ(zmcmgel(&g), 0);
        return std::make_pair(g.estimate, g.upperBound);
    };
    const auto [estimate, upper] = gelman(1.0);
    for (const double c : scales) {
        const auto [e, u] = gelman(c);
        EXPECT_TRUE(RelNear(e, estimate, 1e-10)) << c;
        EXPECT_TRUE(RelNear(u, upper, 1e-10)) << c;
    }
    const double spread = std::ldexp(1.0, -30);
    std::vector<double> near = mcmc_test::chain("a1");
    for (double& v : near) v = -2.0 + spread * v;
    std::vector<Figure> own, made;
    summary(mcmc_test::chain("a1"), &made);
    const std::size_t at = log().size();
    EXPECT_EQ(summary(near, &own), 0);
    EXPECT_EQ(log().find("no variance", at), std::string::npos) << log();
    // Its locations are -2 plus the made chain's; its spreads and free figures
    // are compared.
    std::vector<Figure> ownSpreads, madeSpreads;
    for (std::size_t i = 0; i < made.size(); ++i) {
        const bool location = made[i].name == "mean" || made[i].name == "percentile" || made[i].name == "hpd" ||
                              made[i].name == "hw mean" || made[i].name == "hw relative halfwidth" ||
                              made[i].name == "hw halfwidth test";
        if (location) continue;
        ownSpreads.push_back(own[i]);
        madeSpreads.push_back(made[i]);
    }
    expect_in_units(ownSpreads, madeSpreads, spread, 1e-5);
}

TEST_F(PosteriorSummaryTest, RafteryLewisAtTheMedianEqualsCoda) {
    const auto ref = mcmc_test::table("summaries.csv");
    for (const char* name : kChains) {
        SCOPED_TRACE(name);
        const std::size_t row = ref.Row(name);
        SummaryChoices c;
        c.wantRaftery = 1;
        c.rafteryQuantile = 0.5;
        c.rafteryAccuracy = 0.05;
        summarise(mcmc_test::chain(name), c, [&](PosteriorSummaryRequest* r) {
            EXPECT_EQ(r->raftery->minimumLength, ref(row, "rl2_min"));
            EXPECT_NEAR(r->raftery->totalLength, ref(row, "rl2_total"), std::max(0.03 * ref(row, "rl2_total"), 8.0));
            EXPECT_NEAR(r->raftery->burnInLength, ref(row, "rl2_burn"), std::max(0.03 * ref(row, "rl2_burn"), 8.0));
        });
    }
}

// coda's gelman.diag computes the same statistics from the chains' means
// and variances; here they come from sums and sums of squares, which for
// these means and variances costs at most a few 1e-14. The same chains
// times 2^500 (sums of squares near 1e304, whose variances' spread sums
// fourth powers) give the same statistics.
TEST_F(PosteriorSummaryTest, GelmanRubinEqualsCoda) {
    const auto ref = mcmc_test::table("gelman.csv");
    const std::vector<std::vector<std::string>> sets = {{"a1", "a2", "a3", "a4"}, {"a1", "a2"}, {"a1", "a2", "a4"}};
    for (const int e : {0, 500}) {
        for (std::size_t i = 0; i < sets.size(); ++i) {
            SCOPED_TRACE(e);
            std::vector<double> sums, squares;
            for (const std::string& name : sets[i]) {
                double s = 0.0, ss = 0.0;
                for (double v : mcmc_test::chain(name)) {
                    s += v;
                    ss += v * v;
                }
                sums.push_back(std::ldexp(s, e));
                squares.push_back(std::ldexp(ss, 2 * e));
            }
            GelmanSummary g;
            g.requested = 1;
            g.chainLength = 1000;
            g.chainCount = static_cast<std::int64_t>(sets[i].size());
            g.chainSums = sums.data();
            g.chainSumsOfSquares = squares.data();
            g.alpha = ref(i, "alpha");
            ASSERT_EQ(zmcmgel(&g), 0);
            EXPECT_TRUE(RelNear(g.estimate, ref(i, "estimate"), 1e-12)) << i;
            EXPECT_TRUE(RelNear(g.upperBound, ref(i, "upper"), 1e-9)) << i;
        }
    }
}

// Chains without a spread of their own: constant ones (of 1.5, whose mean
// is exact, and of 0.1 and of 3e-12, whose computed means hold their sums'
// rounding), and one that moves between 1 and the next double (white noise
// thresholded), whose spread is its rounding. ESS 1 without a note of its
// own; Geweke and Heidelberger-Welch find no spectral density; the
// constant ones' Raftery-Lewis finds no transition.
TEST_F(PosteriorSummaryTest, ChainsWithoutSpread) {
    std::vector<double> jitter = mcmc_test::chain("wn");
    for (double& v : jitter) v = v > 3.0 ? std::nextafter(1.0, 2.0) : 1.0;
    const std::pair<std::vector<double>, bool> chains[] = {
        {std::vector<double>(4000, 1.5), true}, {std::vector<double>(4000, 0.1), true},
        {std::vector<double>(4000, 3e-12), true}, {jitter, false}};
    for (const auto& [x, constant] : chains) {
        SCOPED_TRACE(x[0]);
        SummaryChoices c;
        c.wantMoments = c.wantEss = c.wantGeweke = c.wantHeidelberger = c.wantRaftery = 1;
        if (!constant) c.rafteryAccuracy = 0.05;
        const std::size_t at = log().size();
        const std::int32_t code = summarise(x, c, [&](PosteriorSummaryRequest* r) {
            const auto n = static_cast<double>(x.size());
            EXPECT_EQ(r->ess->effectiveSize, 1.0);
            EXPECT_EQ(r->ess->correlationTime, n);
            EXPECT_EQ(r->ess->efficiency, 1.0 / n);
            EXPECT_TRUE(is_missing(r->geweke->zScore));
            EXPECT_EQ(r->heidelberger->stationarityTest, kTestFailed);
            EXPECT_EQ(r->heidelberger->halfwidthTest, kTestNotPerformed);
            if (!constant) return;
            EXPECT_EQ(r->raftery->outcome, static_cast<double>(RafteryOutcome::Degenerate));
            EXPECT_TRUE(is_missing(r->raftery->totalLength));
        }, "beta");
        EXPECT_EQ(code, 4);
        const std::string notes = log().substr(at);
        EXPECT_NE(notes.find("beta: the Geweke segments have no variance"), std::string::npos) << notes;
        EXPECT_NE(notes.find("beta: the spectral density at zero is 0"), std::string::npos);
        EXPECT_EQ(notes.find("beta: the Raftery-Lewis indicator chain never changes state") != std::string::npos, constant);
        EXPECT_EQ(notes.find("do not fall below the cut-off"), std::string::npos);
    }
}

// A second half almost constant beside a trending first half gives a bridge
// statistic so large that the Cramer-von Mises series cannot settle: such a
// statistic lies far in the upper tail, so every start fails (rather than
// passing on a probability never computed).
TEST_F(PosteriorSummaryTest, HeidelbergerEnormousStatisticFails) {
    std::vector<double> x = mcmc_test::chain("wn");
    x.resize(100);
    for (int t = 0; t < 50; ++t) x[t] = t;
    for (int t = 50; t < 100; ++t) x[t] = 1000.0 + 1e-4 * x[t];
    SummaryChoices c;
    c.wantHeidelberger = 1;
    const std::int32_t code = summarise(x, c, [](PosteriorSummaryRequest* r) {
        EXPECT_EQ(r->heidelberger->stationarityTest, kTestFailed);
        EXPECT_EQ(r->heidelberger->halfwidthTest, kTestNotPerformed);
        EXPECT_TRUE(is_missing(r->heidelberger->cvmStatistic));
    });
    EXPECT_EQ(code, 0);  // no note: the spectral density is fine
}

// Fewer than 8 draws: one note per request, missing spectral diagnostics
// without notes of their own, status 0.
TEST_F(PosteriorSummaryTest, TooShortForSpectralDiagnostics) {
    SummaryChoices c;
    c.wantGeweke = c.wantHeidelberger = 1;
    int notes = 0;
    inStep([&] {
        PosteriorSummaryRequest* r = nullptr;
        ASSERT_EQ(zmcmssc(&r, nullptr, 7, &c), 0);
        for (int chain = 0; chain < 2; ++chain) {
            for (int i = 0; i < 7; ++i) r->draws[i] = i * (chain + 1.5) * (i % 2 ? 1 : -1);
            EXPECT_EQ(zmcmsum(r), 0);
            EXPECT_TRUE(is_missing(r->geweke->zScore));
            EXPECT_EQ(r->heidelberger->stationarityTest, kTestFailed);
            EXPECT_EQ(r->heidelberger->halfwidthTest, kTestNotPerformed);
        }
        zmcmfre(r);
    });
    for (std::size_t at = log().find("at least 8 draws"); at != std::string::npos; at = log().find("at least 8 draws", at + 1))
        ++notes;
    EXPECT_EQ(notes, 1) << log();
}

// 8 to 15 draws: the second half is too short for Heidelberger-Welch, which
// says so once and makes Geweke skip its estimates too.
TEST_F(PosteriorSummaryTest, ShortSecondHalf) {
    SummaryChoices c;
    c.wantGeweke = c.wantHeidelberger = 1;
    std::vector<double> x = mcmc_test::chain("wn");
    x.resize(12);
    const std::int32_t code = summarise(x, c, [](PosteriorSummaryRequest* r) {
        EXPECT_EQ(r->status->spectralSkipped, 1);
        EXPECT_EQ(r->heidelberger->halfwidthTest, kTestNotPerformed);
        EXPECT_TRUE(is_missing(r->geweke->zScore));
    });
    EXPECT_EQ(code, 0);
    EXPECT_NE(log().find("The second half of the chain holds fewer than 8 draws"), std::string::npos) << log();
}

// Without the moments the ESS record carries the chain's sample variance
// (divisor n - 1) and the MCSE takes it from there, or computes it itself
// when the ESS was not asked for either: R's var() and sd(x) / sqrt(ESS).
TEST_F(PosteriorSummaryTest, SampleVarianceWithoutTheMoments) {
    const auto ref = mcmc_test::table("summaries.csv");
    for (const char* name : kChains) {
        SCOPED_TRACE(name);
        const std::size_t row = ref.Row(name);
        const double sd = ref(row, "sd");
        for (const bool ess : {true, false}) {
            SummaryChoices c;
            c.wantMcse = 1;
            c.wantEss = ess ? 1 : 0;
            summarise(mcmc_test::chain(name), c, [&](PosteriorSummaryRequest* r) {
                if (ess) {
                    EXPECT_TRUE(RelNear(r->ess->variance, sd * sd, 1e-12));
                }
                EXPECT_TRUE(RelNear(r->mcse->standardDeviation, sd, 1e-12));
                EXPECT_TRUE(RelNear(r->mcse->mcse, ref(row, "mcse"), 1e-10));
            });
        }
    }
}

TEST_F(PosteriorSummaryTest, EffectiveSampleSizeExtremes) {
    SummaryChoices c;
    c.wantEss = 1;
    summarise(mcmc_test::chain("anti"), c, [](PosteriorSummaryRequest* r) {
        EXPECT_GT(r->ess->effectiveSize, 1000.0);
        EXPECT_GT(r->ess->efficiency, 1.0);
        EXPECT_EQ(r->ess->essAdequate, 1);
    });
    // Lags up to 5 of a strongly autocorrelated chain all exceed 0.01.
    SummaryChoices d;
    d.wantEss = 1;
    d.essMaxLag = 5;
    const std::int32_t code = summarise(mcmc_test::chain("ar95"), d, [](PosteriorSummaryRequest* r) {
        double S = 0.0;
        for (int k = 1; k <= 5; ++k) S += r->ess->autocorrelations[k];
        EXPECT_DOUBLE_EQ(r->ess->effectiveSize, 1000.0 / (1.0 + 2.0 * S));
        EXPECT_EQ(r->ess->essAdequate, 0);
    }, "gamma");
    EXPECT_EQ(code, 4);
    EXPECT_NE(log().find("autocorrelations up to lag 5 of gamma do not fall below"), std::string::npos) << log();
}

// Chains that barely move (stuck_chains.R): 5000 draws of 1.5 and 1.75 in
// runs of the given lengths. The effective sample size is the cut-off
// rule's estimate, taken down to the chain's runs of equal draws where it
// exceeds them (the estimate of a chain that moved once, near its end, is
// 833), the MCSE follows it, and the warning names each chain as stuck.
TEST_F(PosteriorSummaryTest, StuckChainsAreToldFromMixingOnes) {
    const auto ref = mcmc_test::table("stuck_chains.csv");
    const std::pair<const char*, std::vector<int>> chains[] = {
        {"constant", {5000}}, {"late_jump", {4994, 6}}, {"mid_jump", {2500, 2500}}, {"flips", std::vector<int>(100, 50)}};
    for (const auto& [name, lengths] : chains) {
        SCOPED_TRACE(name);
        std::vector<double> x;
        for (std::size_t r = 0; r < lengths.size(); ++r) x.insert(x.end(), lengths[r], r % 2 == 0 ? 1.5 : 1.75);
        const std::size_t row = ref.Row(name);
        const double runs = ref(row, "runs");
        const double ess = std::min(ref(row, "estimate"), runs);
        SummaryChoices c;
        c.wantMoments = c.wantEss = c.wantMcse = 1;
        const std::int32_t code = summarise(x, c, [&](PosteriorSummaryRequest* r) {
            EXPECT_TRUE(RelNear(r->ess->effectiveSize, ess, 1e-12)) << r->ess->effectiveSize;
            EXPECT_TRUE(RelNear(r->ess->correlationTime, 5000.0 / ess, 1e-12));
            EXPECT_TRUE(RelNear(r->mcse->mcse, std::sqrt(r->moments->variance / ess), 1e-12));
        }, name);
        EXPECT_EQ(code, 4);
        const std::string warning = std::string(name) + ": the chain moved in only " +
                                    std::to_string(static_cast<int>(runs) - 1) + " of its 4999 steps";
        EXPECT_NE(log().find(warning), std::string::npos) << log();
    }
    // A mixing chain whose draws repeat now and then (as a random walk's do
    // when it rejects): white noise held for a step at every 50th draw
    // keeps the cut-off rule's estimate, 1000 (its lag-1 autocorrelation is
    // below the cut-off), though its runs are 981, and draws no warning.
    std::vector<double> wn = mcmc_test::chain("wn");
    for (std::size_t t = 50; t < wn.size(); t += 50) wn[t] = wn[t - 1];
    SummaryChoices c;
    c.wantEss = 1;
    const std::int32_t code = summarise(wn, c, [](PosteriorSummaryRequest* r) {
        EXPECT_EQ(r->ess->effectiveSize, 1000.0);
    }, "beta");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(log().find("beta: the chain moved"), std::string::npos) << log();
}

// The default Raftery-Lewis settings need 3746 draws.
TEST_F(PosteriorSummaryTest, RafteryLewisChainTooShort) {
    SummaryChoices c;
    c.wantRaftery = 1;
    std::vector<double> x;
    for (int k = 0; k < 4; ++k)
        for (double v : mcmc_test::chain("wn")) x.push_back(v + k);
    x.resize(3745);
    summarise(x, c, [](PosteriorSummaryRequest* r) {
        EXPECT_EQ(r->raftery->minimumLength, 3746.0);
        EXPECT_EQ(r->raftery->outcome, static_cast<double>(RafteryOutcome::TooShort));
        EXPECT_TRUE(is_missing(r->raftery->burnInLength));
    });
    EXPECT_NE(log().find("The chains hold 3745 draws, fewer than the 3746"), std::string::npos) << log();
    x.push_back(0.5);
    summarise(x, c, [](PosteriorSummaryRequest* r) {
        EXPECT_EQ(r->raftery->outcome, 0.0);
        EXPECT_FALSE(is_missing(r->raftery->totalLength));
    });
}

// A quantile close to 1 on a short chain: (n + 1) q reaches n - 1, the
// estimate is the largest draw, every indicator is 1 and the transitions
// are degenerate.
TEST_F(PosteriorSummaryTest, RafteryLewisQuantileNearOne) {
    SummaryChoices c;
    c.wantRaftery = 1;
    c.rafteryQuantile = 0.999;
    c.rafteryAccuracy = 0.05;
    std::vector<double> x = mcmc_test::chain("wn");
    x.resize(100);
    const std::int32_t code = summarise(x, c, [](PosteriorSummaryRequest* r) {
        EXPECT_EQ(r->raftery->minimumLength, 2.0);
        EXPECT_EQ(r->raftery->outcome, static_cast<double>(RafteryOutcome::Degenerate));
    }, "q");
    EXPECT_EQ(code, 4);
    EXPECT_NE(log().find("q: the Raftery-Lewis indicator chain never changes state"), std::string::npos) << log();
}

TEST_F(PosteriorSummaryTest, MissingDraws) {
    SummaryChoices c;
    c.wantMoments = 1;
    std::vector<double> x = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    for (int i : {0, 4, 9}) x[i] = missing_value();
    const std::int32_t code = summarise(x, c, [](PosteriorSummaryRequest* r) {
        EXPECT_EQ(r->drawCount, 7);
        EXPECT_DOUBLE_EQ(r->moments->mean, (2 + 3 + 4 + 6 + 7 + 8 + 9) / 7.0);
    }, "lambda");
    EXPECT_EQ(code, 0);
    EXPECT_NE(log().find("lambda: 3 missing draws were dropped; the summaries use the remaining 7."), std::string::npos)
        << log();
    const std::int32_t none = summarise(std::vector<double>(5, missing_value()), c, [](PosteriorSummaryRequest* r) {
        EXPECT_TRUE(is_missing(r->moments->mean));
    }, "mu");
    EXPECT_EQ(none, 4);
    EXPECT_NE(log().find("mu: every draw is missing"), std::string::npos);
}

TEST_F(PosteriorSummaryTest, ListArgumentsAndDefaults) {
    std::vector<std::int32_t> lags = {10, 1, 10};
    SummaryChoices c;
    c.wantAutocorrelation = c.wantPercentiles = c.wantHpd = c.wantEss = 1;
    c.acLags = lags.data();
    c.acCount = 3;
    std::vector<double> x = mcmc_test::chain("gam");
    x.resize(10);
    summarise(x, c, [&](PosteriorSummaryRequest* r) {
        EXPECT_EQ(r->autocorrelation->lagCount, 2);
        EXPECT_EQ(r->autocorrelation->lags[0], 1);
        EXPECT_EQ(r->autocorrelation->lags[1], 10);
        EXPECT_TRUE(is_missing(r->autocorrelation->lagValues[1]));  // lag 10 of 10 draws
        // Default percentiles 0.25, 0.5, 0.75, 0, 0: levels sorted, the two
        // zero levels at the smallest draw.
        const PercentileSummary* p = r->percentiles;
        ASSERT_EQ(p->levelCount, 5);
        const double want[] = {0, 0, 0.25, 0.5, 0.75};
        for (int i = 0; i < 5; ++i) EXPECT_EQ(p->levels[i], want[i]);
        const double smallest = *std::min_element(x.begin(), x.end());
        EXPECT_EQ(p->percentileValues[0], smallest);
        EXPECT_EQ(p->percentileValues[1], smallest);
        // HPD with alpha 0.05 and 10 draws: one window, the full range.
        EXPECT_EQ(r->hpd->hpdLimits[0], smallest);
        EXPECT_EQ(r->hpd->hpdLimits[1], *std::max_element(x.begin(), x.end()));
        EXPECT_EQ(r->ess->maxLag, 9);
    });
    EXPECT_EQ(lags[0], 1);  // sorted in the caller's array
    for (const auto& [n, expected] : std::vector<std::pair<int, std::vector<int>>>{{20, {1, 2, 10}}, {11, {1, 2}}}) {
        SummaryChoices d;
        d.wantAutocorrelation = 1;
        std::vector<double> y = mcmc_test::chain("wn");
        y.resize(n);
        summarise(y, d, [&](PosteriorSummaryRequest* r) {
            EXPECT_EQ(std::vector<int>(r->autocorrelation->lags, r->autocorrelation->lags + r->autocorrelation->lagCount),
                      expected);
        });
    }
    SummaryChoices e;
    e.wantAutocorrelation = e.wantEss = 1;
    std::vector<double> y = mcmc_test::chain("wn");
    y.resize(500);
    summarise(y, e, [](PosteriorSummaryRequest* r) {
        EXPECT_EQ(r->autocorrelation->maxLag, 500);
        EXPECT_EQ(r->ess->maxLag, 499);
    });
}

TEST_F(PosteriorSummaryTest, RefusedSettings) {
    const auto build = [&](SummaryChoices c) {
        std::int32_t code = 0;
        inStep([&] {
            PosteriorSummaryRequest* r = nullptr;
            code = zmcmssc(&r, nullptr, 100, &c);
            EXPECT_EQ(r == nullptr, code != 0);
            zmcmfre(r);
        });
        return code;
    };
    SummaryChoices a;
    a.wantGeweke = 1;
    a.gewekeFirst = 0.6;
    a.gewekeLast = 0.5;
    EXPECT_EQ(build(a), 3000);
    EXPECT_NE(log().find("The Geweke fractions 0.6 and 0.5 add up to 1 or more"), std::string::npos) << log();
    SummaryChoices b;
    b.wantAutocorrelation = 1;
    b.acCount = 2;
    EXPECT_EQ(build(b), 1012);
    double alphas[1] = {0.05};
    SummaryChoices d;
    d.wantHpd = 1;
    d.hpdAlphas = alphas;
    EXPECT_EQ(build(d), 1012);
    SummaryChoices e;
    e.wantEss = 1;
    e.minimumEss = -1;
    EXPECT_EQ(build(e), 1012);
    SummaryChoices f;
    f.wantRaftery = 1;
    f.rafteryQuantile = 1.0;
    EXPECT_EQ(build(f), 3000);
    SummaryChoices g;
    g.wantHeidelberger = 1;
    g.hwTolerance = 0.0;
    EXPECT_EQ(build(g), 3000);
}

// Geweke's own check of its fractions (0.5 and 0.5 pass the request
// builder's test, whose sum limit is above 1).
TEST_F(PosteriorSummaryTest, GewekeFractionsThatMeet) {
    std::vector<double> x = mcmc_test::chain("wn"), work(1000), segment(1000), spectral(1000);
    GewekeSummary g;
    g.requested = 1;
    g.firstFraction = 0.5;
    g.lastFraction = 0.5;
    g.segmentWork = segment.data();
    g.spectralWork = spectral.data();
    SummaryStatus st;
    std::int32_t code = 0;
    inStep([&] { code = zmcmgew(x.data(), 1000, work.data(), &g, &st); });
    EXPECT_EQ(code, 3000);
}

// Long chains of nearly equal variances give the F quantile of the upper
// bound about 5e16 denominator degrees of freedom: its chi-square limit
// serves (reference: R's qf and the same formula; the sums of squares of
// 1e6-draw chains lose about 1e-10 to cancellation).
TEST(GelmanRubin, HugeDegreesOfFreedom) {
    const double n = 1e6, xbar[4] = {0.0, 0.001, -0.001, 0.002};
    double sums[4], squares[4];
    for (int j = 0; j < 4; ++j) {
        const double s2 = 1.0 + 1e-8 * j;
        sums[j] = n * xbar[j];
        squares[j] = s2 * (n - 1.0) + n * xbar[j] * xbar[j];
    }
    GelmanSummary g;
    g.requested = 1;
    g.chainLength = 1000000;
    g.chainCount = 4;
    g.chainSums = sums;
    g.chainSumsOfSquares = squares;
    ASSERT_EQ(zmcmgel(&g), 0);
    EXPECT_NEAR(g.estimate, 1.0000005416679554, 1e-10);
    EXPECT_NEAR(g.upperBound, 1.0000027459711058, 1e-10);
}

TEST_F(PosteriorSummaryTest, GelmanRubinRefusals) {
    double sums[3] = {4.0, 4.0, 4.0}, squares[3] = {9.0, 9.0, 9.0};
    GelmanSummary g;
    g.requested = 1;
    g.chainLength = 10;
    g.chainSums = sums;
    g.chainSumsOfSquares = squares;
    inStep([&] {
        g.chainCount = 1;
        EXPECT_EQ(zmcmgel(&g), 4);
        g.chainCount = 3;
        EXPECT_EQ(zmcmgel(&g), 4);  // identical chains
        g.chainLength = 1;
        EXPECT_EQ(zmcmgel(&g), 4);
    });
    EXPECT_TRUE(is_missing(g.estimate));
    EXPECT_NE(log().find("needs at least two chains"), std::string::npos);
    EXPECT_NE(log().find("all chains have the same sums"), std::string::npos);
    EXPECT_NE(log().find("chains of more than one draw (they hold 1)"), std::string::npos);
}

}  // namespace
}  // namespace tavro
