// The host's Bayesian kits: the row store gives back what was put in, the
// statistics kit gives the summaries of the sample-data-set tables to the
// bit (both run the same summary request), and a kit that the kernel does
// not answer stops the step with a message naming it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "host/missing.h"
#include "host/status.h"
#include "mcmc/bayes_kits.h"
#include "mcmc/row_store.h"
#include "mcmc/statistics_kit.h"
#include "mcmc_fixture.h"
#include "support/module_fixture.h"

namespace tavro {
namespace {

// A record of the event-time kind: 32 bytes of plain data.
struct TimeRecord {
    // Two doubles, a 64-bit and two 32-bit integers fill the 32 bytes with no padding between
    // them, so comparing whole records with memcmp compares values only.
    double time;
    double weight;
    std::int64_t firstRow;
    std::int32_t count;
    std::int32_t stratum;
};

// Writes groups of 2, 3 and 4 records and then an empty one, and reads every row back by its index
// over the whole store, not by its place in a group.
TEST(RowStoreKit, RowsComeBackInOrderAcrossGroups) {
    RowStore store = row_store_create(sizeof(TimeRecord), 4);
    std::vector<TimeRecord> put;
    for (int g = 0; g < 3; ++g) {
        for (int i = 0; i < 2 + g; ++i) {
            // The values differ from record to record, so a row fetched from the wrong place
            // shows: group 1, item 2 has time 2.0, weight 1/3 and firstRow 12.
            put.push_back(TimeRecord{0.5 * i + g, 1.0 / (i + 1), 10 * g + i, i, g});
            append_record(store, put.back());
        }
        row_store_end_group(store);
    }
    row_store_end_group(store);  // an empty group
    ASSERT_EQ(store.rowCount, 9);
    // Each end is the running row count when its group closed: 2, 2 + 3 = 5, 5 + 4 = 9, and 9
    // again for the group that got no rows.
    EXPECT_EQ(store.groupEnds, (std::vector<std::int64_t>{2, 5, 9, 9}));
    for (std::int64_t i = 0; i < store.rowCount; ++i) {
        TimeRecord got{};
        ASSERT_TRUE(fetch_record(store, i, &got));
        EXPECT_EQ(std::memcmp(&got, &put[static_cast<std::size_t>(i)], sizeof got), 0) << i;
    }
    TimeRecord past{};
    // Valid indices run from 0 to rowCount - 1, so the row count itself and a negative index are
    // both refused by the return value.
    EXPECT_FALSE(fetch_record(store, 9, &past));
    EXPECT_FALSE(fetch_record(store, -1, &past));
}

class BayesKitsTest : public testing_support::ModuleTest {};

// The committed chains as a sample: Iteration, five parameters, two
// trailing values that the summaries leave out (as LogLike and LogPost).
struct ChainSample {
    // The order matters: name k is column k + 1 of a row, and the figures of the two roads are
    // matched by this position.
    std::vector<std::string> names = {"a1", "wn", "ar95", "anti", "gam"};
    std::vector<double> rows;
    // Points into the rows vector of the same object, so a copied ChainSample would still refer to
    // the buffer of the one it was copied from.
    KitSample sample;
    ChainSample() {
        std::vector<std::vector<double>> columns;
        for (const std::string& n : names) columns.push_back(mcmc_test::chain(n));
        // The first chain sets the number of draws, and the other chains are read at the same
        // indices, so they must be at least as long.
        const std::int64_t n = static_cast<std::int64_t>(columns[0].size());
        const std::int32_t width = 1 + 5 + 2;
        for (std::int64_t d = 0; d < n; ++d) {
            rows.push_back(static_cast<double>(d + 1));
            for (const auto& c : columns) rows.push_back(c[static_cast<std::size_t>(d)]);
            rows.push_back(-100.0 - d);
            rows.push_back(-90.0 - d);
        }
        // Taken only after the last push_back, since a growing vector moves its storage and would
        // leave this pointer dangling.
        sample.rows = rows.data();
        sample.drawCount = n;
        sample.columnCount = width;
        sample.stride = width;
        // One flag per column of the row: Iteration (0) and the two trailing values (6 and 7) are
        // left out, which leaves columns 1 to 5 selected.
        sample.leftOut = {true, false, false, false, false, false, true, true};
    }
};

// The returned choices hold pointers into the three vectors, so the caller must keep these alive
// and unresized while the choices are in use.
SummaryChoices summary_choices(std::vector<double>& levels, std::vector<double>& alphas, std::vector<std::int32_t>& lags) {
    SummaryChoices c;
    c.wantMoments = c.wantMcse = c.wantAutocorrelation = c.wantPercentiles = c.wantHpd = c.wantEss = 1;
    c.wantGeweke = c.wantHeidelberger = c.wantRaftery = 1;
    c.percentiles = levels.data();
    c.percentileCount = static_cast<std::int32_t>(levels.size());
    c.equalTailAlphas = alphas.data();
    c.equalTailCount = static_cast<std::int32_t>(alphas.size());
    c.hpdAlphas = alphas.data();
    c.hpdCount = static_cast<std::int32_t>(alphas.size());
    c.acLags = lags.data();
    c.acCount = static_cast<std::int32_t>(lags.size());
    return c;
}

// The figures that the tables copy from a request, in one row.
std::vector<double> table_figures(const PosteriorSummaryRequest* r) {
    // Both roads go through this one function, so equal positions mean the same figure. Thirteen
    // single figures come first, then the lists whose lengths the request gives.
    std::vector<double> f = {r->moments->mean, r->moments->standardDeviation, r->mcse->mcse, r->mcse->mcseRatio,
                             r->ess->effectiveSize, r->ess->correlationTime, r->ess->efficiency,
                             r->geweke->zScore, r->geweke->pValue, r->heidelberger->cvmStatistic,
                             r->heidelberger->halfwidth, r->raftery->totalLength, r->raftery->dependenceFactor};
    for (std::int32_t i = 0; i < r->percentiles->levelCount; ++i) f.push_back(r->percentiles->percentileValues[i]);
    // Each alpha has a lower and an upper limit, hence twice the count, here and for the HPD
    // limits.
    for (std::int32_t i = 0; i < 2 * r->percentiles->tailCount; ++i) f.push_back(r->percentiles->tailLimits[i]);
    for (std::int32_t i = 0; i < 2 * r->hpd->alphaCount; ++i) f.push_back(r->hpd->hpdLimits[i]);
    for (std::int32_t i = 0; i < r->autocorrelation->lagCount; ++i) f.push_back(r->autocorrelation->lagValues[i]);
    return f;
}

TEST_F(BayesKitsTest, StatisticsKitGivesTheTablesFiguresToTheBit) {
    const ChainSample s;
    std::vector<std::vector<double>> viaKit, direct;
    std::vector<double> covariance;
    inStep([&] {
        BayesKitExtension* extension = require_bayes_kit(BayesKit::Statistics);
        std::vector<double> levels = {0.25, 0.5, 0.75}, alphas = {0.05, 0.1};
        std::vector<std::int32_t> lags = {1, 5, 10, 50};
        SummaryChoices c = summary_choices(levels, alphas, lags);
        StatisticsKit kit;
        ASSERT_EQ(statistics_kit_create(kit, s.sample, &c), 0);
        ASSERT_EQ(kit.selected, (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
        for (std::int32_t k = 0; k < 5; ++k) {
            // The figures are copied out after each parameter, before the next summary is made
            // through the same kit.
            statistics_kit_summarise(kit, k);
            viaKit.push_back(table_figures(kit.request));
        }
        covariance = statistics_kit_covariance(kit);
        statistics_kit_destroy(kit);
        release_bayes_kit(extension);

        // The tables' road: one request, each parameter's chain copied in.
        SummaryChoices d = summary_choices(levels, alphas, lags);
        PosteriorSummaryRequest* r = nullptr;
        ASSERT_EQ(zmcmssc(&r, nullptr, s.sample.drawCount, &d), 0);
        for (const std::string& name : s.names) {
            const std::vector<double> chain = mcmc_test::chain(name);
            // The request is made once for the draw count, and each chain overwrites the one
            // before it in its draws buffer.
            std::copy(chain.begin(), chain.end(), r->draws);
            zmcmsum(r);
            direct.push_back(table_figures(r));
        }
        zmcmfre(r);
    });
    // An ASSERT inside the lambda leaves only the lambda, so this count stops the test when the
    // kit's part ended early.
    ASSERT_EQ(viaKit.size(), 5u);
    for (std::size_t k = 0; k < 5; ++k) {
        ASSERT_EQ(viaKit[k].size(), direct[k].size());
        // Comparing bytes is stricter than == for zeros of different sign, and it lets a NaN match
        // a NaN of the same bits.
        for (std::size_t i = 0; i < direct[k].size(); ++i)
            EXPECT_EQ(std::memcmp(&viaKit[k][i], &direct[k][i], sizeof(double)), 0) << s.names[k] << " figure " << i;
    }
    // The covariance against the two-pass form (1/n) sum (x - mean)(y - mean)'.
    const std::int64_t n = s.sample.drawCount;
    // Walks the lower triangle stored row by row, where pair (i, j) is at i(i + 1)/2 + j: (2, 1)
    // is at 4, and five parameters give 15 values.
    std::size_t at = 0;
    for (std::size_t i = 0; i < 5; ++i)
        for (std::size_t j = 0; j <= i; ++j, ++at) {
            const std::vector<double> x = mcmc_test::chain(s.names[i]), y = mcmc_test::chain(s.names[j]);
            double mx = 0, my = 0, sum = 0;
            for (std::int64_t d = 0; d < n; ++d) mx += x[static_cast<std::size_t>(d)] / n, my += y[static_cast<std::size_t>(d)] / n;
            for (std::int64_t d = 0; d < n; ++d) sum += (x[static_cast<std::size_t>(d)] - mx) * (y[static_cast<std::size_t>(d)] - my);
            const double expected = sum / n;
            // The bound is relative for large covariances and absolute near zero; rounding differs
            // between ways of summing, so equality to the bit is not asked here.
            EXPECT_NEAR(covariance[at], expected, 1e-11 * (1 + std::abs(expected))) << i << "," << j;
        }
}

TEST_F(BayesKitsTest, CovarianceOfOneDrawIsMissing) {
    const double row[] = {1.0, 2.0, 3.0};
    KitSample one{row, 1, 3, 3, {}};
    StatisticsKit kit;
    // The kit is filled by hand, without statistics_kit_create, with just the sample and the two
    // selected columns.
    kit.sample = &one;
    kit.selected = {0, 2};
    for (double v : statistics_kit_covariance(kit)) EXPECT_TRUE(is_missing(v));
}

TEST_F(BayesKitsTest, KitsLoadByNameAndAMissingKitStopsTheStep) {
    openStep();
    BayesKitExtension* rows = nullptr;
    // An exit code of -1 means that the call returned without ending the step. These loads succeed
    // first, so the refusals further down come from the switched-off extensions.
    EXPECT_EQ(exitCode([&] { rows = require_bayes_kit(BayesKit::RowStore); }), -1);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->kind, BayesKit::RowStore);
    release_bayes_kit(rows);
    BayesKitExtension* sampler = nullptr;
    EXPECT_EQ(exitCode([&] { sampler = require_bayes_kit(BayesKit::Sampler); }), -1);
    ASSERT_NE(sampler, nullptr);
    EXPECT_EQ(sampler->kind, BayesKit::Sampler);
    release_bayes_kit(sampler);
    // No kit loads when the kernel loads no extension.
    host.kernel.setExtensionsAvailable(false);
    // With extensions off the call ends the step with the setup exit code, and the log names the
    // kit that was asked for.
    EXPECT_EQ(exitCode([] { require_bayes_kit(BayesKit::Sampler); }), kExitSetup);
    EXPECT_NE(callLog().find("Bayesian jqbsamp kit could not be loaded"), std::string::npos) << callLog();
    EXPECT_EQ(exitCode([] { require_bayes_kit(BayesKit::Statistics); }), kExitSetup);
    EXPECT_NE(callLog().find("Bayesian jqbstat kit could not be loaded"), std::string::npos) << callLog();
    host.kernel.setExtensionsAvailable(true);
}

}  // namespace
}  // namespace tavro
