#include "prob/percentiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "host/missing.h"
#include "prob/reference_table.h"

namespace tavro {
namespace {

using testing::ReferenceTable;
using testing::RelNear;

// An ascending list of distinct values with frequencies; each value's
// weight is its frequency.
struct Sample {
    explicit Sample(const std::vector<std::pair<double, std::int64_t>>& values) : nodes(values.size()) {
        weights.reserve(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            weights.push_back(static_cast<double>(values[i].second));
            nodes[i].value = values[i].first;
            nodes[i].frequency = values[i].second;
            nodes[i].weight = &weights[i];
            nodes[i].next = i + 1 < values.size() ? &nodes[i + 1] : nullptr;
            summary.n += static_cast<double>(values[i].second);
        }
        summary.totalWeight = summary.n;
    }
    ValueNode* first() { return &nodes[0]; }
    std::vector<ValueNode> nodes;
    std::vector<double> weights;
    SampleSummary summary;
};

// P(Bin(n, p) <= r) by direct summation.
double Binomial(int r, int n, double p) {
    double sum = 0.0;
    for (int k = 0; k <= r; ++k)
        sum += std::exp(std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0) + k * std::log(p) +
                        (n - k) * std::log1p(-p));
    return sum;
}

// The sample 3.1, 1, 4, 1, 5, 9, 2.6, 5, 3.5, 8.9, 7, 9, 3.2 of the R script.
Sample RSample() {
    return Sample({{1, 2}, {2.6, 1}, {3.1, 1}, {3.2, 1}, {3.5, 1}, {4, 1}, {5, 2}, {7, 1}, {8.9, 1}, {9, 2}});
}

TEST(PercentilesTest, DefinitionsMatchRQuantileTypes) {
    const ReferenceTable t("percentile.csv");
    for (std::int32_t definition = 1; definition <= 5; ++definition) {
        Sample s = RSample();
        std::vector<double> proportions, expected;
        for (std::size_t i = 0; i < t.size(); ++i) {
            if (t(i, "definition") != definition) continue;
            proportions.push_back(t(i, "p"));
            expected.push_back(t(i, "q"));
        }
        std::vector<double> out(proportions.size(), -1.0);
        PercentileRequest r;
        r.count = static_cast<std::int64_t>(proportions.size());
        r.proportions = proportions.data();
        r.percentiles = out.data();
        ASSERT_EQ(zuniqnt(definition, &s.summary, s.first(), &r), 0);
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_TRUE(RelNear(out[i], expected[i], 1e-15)) << "definition " << definition << " p " << proportions[i];
        // The walk links every node it passes to its predecessor.
        EXPECT_EQ(s.nodes[1].previous, &s.nodes[0]);

        // With unit weights per observation, the weighted definition averages
        // at exact hits like definition 5.
        if (definition == 5) {
            std::vector<double> weighted(proportions.size(), -1.0);
            r.percentiles = weighted.data();
            ASSERT_EQ(zuniqnt(6, &s.summary, s.first(), &r), 0);
            for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(weighted[i], expected[i]) << proportions[i];
            // Without weights definition 6 computes nothing.
            s.summary.totalWeight = std::nan("");
            std::fill(weighted.begin(), weighted.end(), -1.0);
            ASSERT_EQ(zuniqnt(6, &s.summary, s.first(), &r), 0);
            EXPECT_EQ(weighted[0], -1.0);
        }
    }

    Sample four({{1, 1}, {2, 1}, {3, 1}, {4, 1}});
    const double half = 0.5;
    double out = 0.0;
    PercentileRequest r;
    r.count = 1;
    r.proportions = &half;
    r.percentiles = &out;
    zuniqnt(5, &four.summary, four.first(), &r);
    EXPECT_EQ(out, 2.5);
}

TEST(PercentilesTest, ProcessingOrderStoresAtOwnIndex) {
    Sample s = RSample();
    const double proportions[3] = {0.9, 0.1, 0.5};
    const std::int64_t order[3] = {1, 2, 0};
    double out[3] = {0, 0, 0};
    PercentileRequest r;
    r.count = 3;
    r.order = order;
    r.proportions = proportions;
    r.percentiles = out;
    zuniqnt(4, &s.summary, s.first(), &r);
    const ReferenceTable t("percentile.csv");
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t(i, "definition") != 4) continue;
        for (int k = 0; k < 3; ++k)
            if (t(i, "p") == proportions[k]) {
                EXPECT_DOUBLE_EQ(out[k], t(i, "q"));
            }
    }
}

TEST(PercentilesTest, ModeAndListStatistics) {
    Sample s = RSample();
    PercentileRequest r;
    r.wantMode = 1;
    zuniqnt(1, &s.summary, s.first(), &r);
    EXPECT_EQ(r.maxFrequency, 2);
    EXPECT_EQ(r.modeValue, 1.0);  // the smallest of 1, 5 and 9
    EXPECT_EQ(r.modeCount, 3);
    EXPECT_EQ(r.distinctCount, 10);
    EXPECT_EQ(r.lastNode, &s.nodes[9]);
    EXPECT_EQ(s.nodes[9].previous, &s.nodes[8]);

    Sample flat({{1, 1}, {2, 1}, {3, 1}});
    PercentileRequest none;
    none.wantMode = 1;
    zuniqnt(3, &flat.summary, flat.first(), &none);
    EXPECT_TRUE(is_missing(none.modeValue));
    EXPECT_EQ(none.modeCount, 0);
    EXPECT_EQ(none.maxFrequency, 1);

    Sample two({{1, 1}, {2, 3}, {3, 3}});
    PercentileRequest tie;
    tie.wantMode = 1;
    zuniqnt(2, &two.summary, two.first(), &tie);
    EXPECT_EQ(tie.modeValue, 2.0);
    EXPECT_EQ(tie.modeCount, 2);
}

TEST(PercentilesTest, OrderStatisticRanks) {
    struct Case {
        std::int32_t type;
        int n;
        double alpha, p;
        std::int32_t status;
        double lower, upper;
    };
    const Case cases[] = {
        {kIntervalSymmetric, 10, 0.05, 0.5, 0, 2, 9},      // coverage 1002/1024
        {kIntervalSymmetric, 5, 0.05, 0.5, 1, 1, 5},       // the widest falls short: 30/32
        {kIntervalLowerLimit, 10, 0.5, 0.5, 0, 5, 10},     // from rank 6 (0.377) to 5 (0.623)
        {kIntervalLowerLimit, 10, 0.05, 0.5, 0, 2, 10},
        {kIntervalLowerLimit, 4, 0.05, 0.3, 1, 1, 4},      // 1 - 0.7^4 < 0.95
        {kIntervalUpperLimit, 10, 0.05, 0.5, 0, 1, 9},
        {kIntervalUpperLimit, 6, 0.01, 0.25, 0, 1, 5},
        {kIntervalUpperLimit, 3, 0.05, 0.9, 1, 1, 3},
        {kIntervalAsymmetric, 20, 0.1, 0.8, 0, 14, 20},
        {kIntervalAsymmetric, 20, 0.1, 0.3, 0, 1, 10},
        {kIntervalSymmetric, 40, 0.1, 0.25, 0, 6, 15},
        {kIntervalSymmetric, 25, 0.01, 0.9, 1, 20, 25},  // at most (1, 25): 0.928
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type=" << c.type << " n=" << c.n << " alpha=" << c.alpha << " p=" << c.p);
        double lower, upper, coverage;
        EXPECT_EQ(zdfciqt(c.type, &lower, &upper, &coverage, c.n, c.alpha, c.p), c.status);
        EXPECT_EQ(lower, c.lower);
        EXPECT_EQ(upper, c.upper);
        // The coverage of [X_(l), X_(u)] is B(u - 1) - B(l - 1), with the
        // one-sided limits open at the far end.
        const double below = c.type == kIntervalLowerLimit ? 1.0 : Binomial(static_cast<int>(c.upper) - 1, c.n, c.p);
        const double above = c.type == kIntervalUpperLimit ? 0.0 : Binomial(static_cast<int>(c.lower) - 1, c.n, c.p);
        EXPECT_NEAR(coverage, below - above, 1e-14);
        EXPECT_EQ(coverage >= 1.0 - c.alpha, c.status == 0);
    }
    double lower, upper, coverage;
    ASSERT_EQ(zdfciqt(kIntervalSymmetric, &lower, &upper, &coverage, 10, 0.05, 0.5), 0);
    EXPECT_DOUBLE_EQ(coverage, 1002.0 / 1024.0);

    const double invalid[][3] = {{1, 0.05, 0.5}, {10, 0.0, 0.5}, {10, 0.6, 0.5}, {10, 0.05, 0.0}, {10, 0.05, 1.0}};
    for (const auto& a : invalid) {
        EXPECT_EQ(zdfciqt(kIntervalSymmetric, &lower, &upper, &coverage, a[0], a[1], a[2]), 2);
        EXPECT_TRUE(is_missing(lower));
        EXPECT_TRUE(is_missing(upper));
        EXPECT_TRUE(is_missing(coverage));
    }
}

// Normal-theory limits against R's non-central t quantiles (zqtnc stops at
// |P - p| <= 1e-6 min(p, 1 - p) and takes one more secant step).
TEST(PercentilesTest, NormalTheoryLimitsMatchR) {
    const ReferenceTable t("pctlimits.csv");
    for (std::size_t i = 0; i + 1 < t.size(); i += 2) {
        const double n = t(i, "n"), p = t(i, "p");
        const double gamma = t(i, "gamma");
        SCOPED_TRACE(::testing::Message() << "n=" << n << " p=" << p);
        Sample s({{1, 1}, {2, 1}});
        s.summary.n = n;
        s.summary.mean = 10.0;
        s.summary.standardDeviation = 2.0;
        const double lowFactor = t(i, "k"), highFactor = t(i + 1, "k");
        // The lower limit uses the factor of gamma (p >= 0.5) or of 1 - gamma
        // (p < 0.5, subtracted); two-sided limits split alpha = 2 gamma.
        const double expectedLower = p >= 0.5 ? 10.0 + 2.0 * lowFactor : 10.0 - 2.0 * highFactor;
        const double expectedUpper = p >= 0.5 ? 10.0 + 2.0 * highFactor : 10.0 - 2.0 * lowFactor;
        for (NormalLimitKind kind : {NormalLimitKind::Lower, NormalLimitKind::Upper, NormalLimitKind::TwoSided}) {
            double pct = 0.0, lower = -1.0, upper = -1.0;
            PercentileRequest r;
            r.count = 1;
            r.proportions = &p;
            r.percentiles = &pct;
            r.normalLimitsKind = kind;
            r.normalAlpha = kind == NormalLimitKind::TwoSided ? 2.0 * gamma : gamma;
            r.normalLower = &lower;
            r.normalUpper = &upper;
            zuniqnt(1, &s.summary, s.first(), &r);
            if (kind != NormalLimitKind::Upper) {
                EXPECT_TRUE(RelNear(lower, expectedLower, 1e-8)) << "kind " << static_cast<int>(kind);
            } else {
                EXPECT_EQ(lower, -1.0);
            }
            if (kind != NormalLimitKind::Lower) {
                EXPECT_TRUE(RelNear(upper, expectedUpper, 1e-8)) << "kind " << static_cast<int>(kind);
            } else {
                EXPECT_EQ(upper, -1.0);
            }
        }
    }
}

// Distribution-free limits: ranks and coverage of zdfciqt, the values of
// those order statistics for the kinds that report them, slots reversed.
TEST(PercentilesTest, DistributionFreeLimits) {
    std::vector<std::pair<double, std::int64_t>> values;
    for (int i = 1; i <= 10; ++i) values.emplace_back(10.0 * i, 1);
    Sample s(values);
    const double proportions[2] = {0.5, 0.25};
    struct Expect {
        DfLimitKind kind;
        bool lowerValue, upperValue;
    };
    using K = DfLimitKind;
    for (const Expect& e : {Expect{K::Lower, true, false}, Expect{K::Upper, false, true}, Expect{K::SymmetricRanks, false, false},
                            Expect{K::Symmetric, true, true}, Expect{K::SymmetricOrAsymmetric, true, true}}) {
        SCOPED_TRACE(::testing::Message() << "kind=" << static_cast<int>(e.kind));
        double pct[2], lower[2] = {-1, -1}, upper[2] = {-1, -1}, lowRank[2], highRank[2], coverage[2];
        PercentileRequest r;
        r.count = 2;
        r.proportions = proportions;
        r.percentiles = pct;
        r.dfLimitsKind = e.kind;
        r.dfAlpha = 0.05;
        r.dfLower = lower;
        r.dfUpper = upper;
        r.dfLowerRank = lowRank;
        r.dfUpperRank = highRank;
        r.dfCoverage = coverage;
        zuniqnt(1, &s.summary, s.first(), &r);
        const std::int32_t type = e.kind == K::Lower ? kIntervalLowerLimit : e.kind == K::Upper ? kIntervalUpperLimit : kIntervalSymmetric;
        for (int k = 0; k < 2; ++k) {
            const int slot = 1 - k;
            double l, u, c;
            std::int32_t status = zdfciqt(type, &l, &u, &c, 10, 0.05, proportions[k]);
            if (e.kind == K::SymmetricOrAsymmetric && status == 1) zdfciqt(kIntervalAsymmetric, &l, &u, &c, 10, 0.05, proportions[k]);
            EXPECT_EQ(lowRank[slot], l);
            EXPECT_EQ(highRank[slot], u);
            EXPECT_EQ(coverage[slot], 100.0 * c);
            if (e.lowerValue) {
                EXPECT_EQ(lower[slot], 10.0 * l);
            } else {
                EXPECT_TRUE(is_missing(lower[slot]));
            }
            if (e.upperValue) {
                EXPECT_EQ(upper[slot], 10.0 * u);
            } else {
                EXPECT_TRUE(is_missing(upper[slot]));
            }
        }
    }
}

}  // namespace
}  // namespace tavro
