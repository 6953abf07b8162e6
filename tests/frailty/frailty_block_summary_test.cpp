// The frailty block's summary (the fixed effects' rows of H^-1 and of the
// sandwich, the frailties' variances, and the Wald tests of the whole joint
// vector and of the frailties with their adjusted degrees of freedom)
// against the same numbers from the whole inverse and sandwich, on Hessians
// of Cox partial likelihoods with a gamma penalty: kidney's from R (two and
// five fixed effects) and simulated ones of 1 to 400 clusters, some with a
// covariate that is constant within a cluster (a border that the Schur
// complement must take out) or correlated covariates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "frailty/frailty_tables.h"
#include "frailty/joint_inverse.h"
#include "host/packed.h"
#include "support/module_fixture.h"
#include "support/reference_csv.h"

namespace tavro {
namespace {

// A penalised joint Hessian H (packed by rows, order q + m) at x, with the
// penalty's curvature on the q frailties.
struct JointCase {
    std::int32_t q = 0, m = 0;
    std::vector<double> H, x, curvature;
};

// The observed information of a Cox partial likelihood (no ties) of rows
// widened to (cluster indicators, covariates), at x = (u, beta), plus the
// gamma penalty's curvature nu exp(u_k). Covariate 1 follows covariate 0
// closely; with clusterLevel the last covariate is constant in a cluster.
JointCase simulated(std::int32_t q, std::int32_t m, bool clusterLevel, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> uniform;
    JointCase c;
    c.q = q;
    c.m = m;
    const std::int32_t n = q + m, rows = std::max(6 * q, 40);
    c.x.resize(static_cast<std::size_t>(n));
    for (double& v : c.x) v = 0.7 * normal(rng);
    std::vector<double> level(static_cast<std::size_t>(q));
    for (double& v : level) v = normal(rng);
    struct Row {
        double time;
        bool event;
        std::int32_t cluster;
        std::vector<double> z;
    };
    std::vector<Row> data(static_cast<std::size_t>(rows));
    for (std::int32_t i = 0; i < rows; ++i) {
        Row& r = data[static_cast<std::size_t>(i)];
        r.cluster = i % q;
        r.z.resize(static_cast<std::size_t>(m));
        for (std::int32_t j = 0; j < m; ++j) r.z[static_cast<std::size_t>(j)] = normal(rng);
        if (m > 1) r.z[1] = 0.9 * r.z[0] + 0.3 * r.z[1];
        if (clusterLevel) r.z[static_cast<std::size_t>(m - 1)] = level[static_cast<std::size_t>(r.cluster)];
        r.time = -std::log(1.0 - uniform(rng));
        r.event = uniform(rng) < 0.7;
    }
    std::sort(data.begin(), data.end(), [](const Row& a, const Row& b) { return a.time > b.time; });
    // Rows join the risk set from the latest time back; an event closes
    // J += M2 / S0 - mean mean' over the rows at risk.
    const auto N = static_cast<std::size_t>(n);
    std::vector<double> M2(N * N, 0.0), S1(N, 0.0), J(N * N, 0.0);
    double S0 = 0.0;
    for (const Row& r : data) {
        double eta = c.x[static_cast<std::size_t>(r.cluster)];
        for (std::int32_t j = 0; j < m; ++j) eta += c.x[static_cast<std::size_t>(q + j)] * r.z[static_cast<std::size_t>(j)];
        const double w = std::exp(eta);
        std::vector<std::size_t> at{static_cast<std::size_t>(r.cluster)};
        std::vector<double> z{1.0};
        for (std::int32_t j = 0; j < m; ++j) {
            at.push_back(static_cast<std::size_t>(q + j));
            z.push_back(r.z[static_cast<std::size_t>(j)]);
        }
        S0 += w;
        for (std::size_t a = 0; a < at.size(); ++a) {
            S1[at[a]] += w * z[a];
            for (std::size_t b = 0; b < at.size(); ++b) M2[at[a] * N + at[b]] += w * z[a] * z[b];
        }
        if (!r.event) continue;
        for (std::size_t i = 0; i < N; ++i)
            for (std::size_t j = 0; j <= i; ++j) J[i * N + j] += M2[i * N + j] / S0 - S1[i] * S1[j] / (S0 * S0);
    }
    const double nu = 1.0 / 0.6;
    c.curvature.resize(static_cast<std::size_t>(q));
    for (std::int32_t k = 0; k < q; ++k) c.curvature[static_cast<std::size_t>(k)] = nu * std::exp(c.x[static_cast<std::size_t>(k)]);
    c.H.resize(static_cast<std::size_t>(packed_size(n)));
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j <= i; ++j)
            c.H[static_cast<std::size_t>(packed_index(static_cast<std::int64_t>(i), static_cast<std::int64_t>(j)))] =
                J[i * N + j] + (i == j && i < static_cast<std::size_t>(q) ? c.curvature[i] : 0.0);
    return c;
}

JointCase from_reference(const std::map<std::string, double>& v) {
    JointCase c;
    c.q = static_cast<std::int32_t>(v.at("q"));
    c.m = static_cast<std::int32_t>(v.at("m"));
    const std::int32_t n = c.q + c.m;
    for (std::int32_t i = 0; i < n; ++i) c.x.push_back(v.at("x_" + std::to_string(i)));
    for (std::int32_t k = 0; k < c.q; ++k) c.curvature.push_back(v.at("curvature_" + std::to_string(k)));
    for (std::int32_t i = 0; i < n; ++i)
        for (std::int32_t j = 0; j <= i; ++j) c.H.push_back(v.at("h_" + std::to_string(i) + "_" + std::to_string(j)));
    return c;
}

// What the tables read, by either route.
struct TableNumbers {
    std::vector<double> variance;                // the q frailties' variances
    std::vector<double> fixedV, fixedV2;         // the m fixed rows of V and V2, n each
    BlockWald joint, frailties;
};

TableNumbers dense(const JointCase& c, std::int32_t threads) {
    const std::int32_t q = c.q, m = c.m, n = q + m;
    JointLinearAlgebra la(threads);
    std::vector<double> V(c.H.size()), V2(c.H.size());
    EXPECT_EQ(parallel_packed_inverse(la, c.H.data(), n, V.data()), 0);
    penalty_sandwich(la, V.data(), n, c.curvature.data(), q, V2.data());
    TableNumbers t;
    for (std::int32_t k = 0; k < q; ++k) t.variance.push_back(V[static_cast<std::size_t>(packed_index(k, k))]);
    for (std::int32_t i = q; i < n; ++i)
        for (std::int32_t j = 0; j < n; ++j) {
            t.fixedV.push_back(V[static_cast<std::size_t>(packed_index_sym(i, j))]);
            // The sandwich's frailty columns are not formed by the fixed rows.
            t.fixedV2.push_back(j < q ? 0.0 : V2[static_cast<std::size_t>(packed_index_sym(i, j))]);
        }
    std::vector<std::int32_t> rows(static_cast<std::size_t>(n));
    std::iota(rows.begin(), rows.end(), 0);
    t.joint = block_wald(V.data(), V2.data(), c.x.data(), n, rows.data(), n, 1e-12, &la);
    t.frailties = block_wald(V.data(), V2.data(), c.x.data(), n, rows.data(), q, 1e-12, &la);
    return t;
}

TableNumbers sparse(const JointCase& c, std::int32_t threads) {
    const std::int32_t q = c.q, m = c.m, n = q + m;
    const auto Q = static_cast<std::size_t>(q), M = static_cast<std::size_t>(m);
    JointLinearAlgebra la(threads);
    la.full.assign(Q * Q, 0.0);
    std::vector<double> B(Q * M), C(static_cast<std::size_t>(packed_size(m)));
    for (std::int32_t i = 0; i < n; ++i)
        for (std::int32_t j = 0; j <= i; ++j) {
            const double h = c.H[static_cast<std::size_t>(packed_index(i, j))];
            if (i < q) la.full[static_cast<std::size_t>(j) * Q + static_cast<std::size_t>(i)] = h;
            else if (j < q) B[static_cast<std::size_t>(j) * M + static_cast<std::size_t>(i - q)] = h;
            else C[static_cast<std::size_t>(packed_index(i - q, j - q))] = h;
        }
    TableNumbers t;
    t.fixedV.resize(M * static_cast<std::size_t>(n));
    t.fixedV2.resize(t.fixedV.size());
    FrailtyBlockSummary s;
    EXPECT_EQ(parallel_fixed_rows(la, q, m, B.data(), C.data(), c.curvature.data(), t.fixedV.data(), t.fixedV2.data(),
                                  c.x.data(), &s),
              0);
    t.variance = s.variance;
    t.joint = summary_wald(s, false, q, n);
    t.frailties = summary_wald(s, true, q, n);
    return t;
}

// Each element within tol of the other, relative to the larger of its size
// and the largest of the vector (off-diagonal elements near 0).
void expect_close(const std::vector<double>& a, const std::vector<double>& b, double tol, const char* what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    double scale = 0.0;
    for (const double v : b) scale = std::max(scale, std::fabs(v));
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_NEAR(a[i], b[i], tol * std::max(std::fabs(b[i]), 1e-3 * scale)) << what << " " << i;
}

void expect_same_tables(const JointCase& c, std::int32_t threads) {
    constexpr double kTol = 1e-8;
    const TableNumbers d = dense(c, threads), s = sparse(c, threads);
    expect_close(s.variance, d.variance, kTol, "frailty variance");
    expect_close(s.fixedV, d.fixedV, kTol, "fixed rows of H^-1");
    expect_close(s.fixedV2, d.fixedV2, kTol, "fixed rows of the sandwich");
    for (const auto& [ours, whole, what] : {std::tuple{s.joint, d.joint, "joint"}, std::tuple{s.frailties, d.frailties, "frailties"}}) {
        EXPECT_NEAR(ours.chiSquare, whole.chiSquare, kTol * whole.chiSquare) << what;
        // A lone cluster's frailty is not identified by the partial
        // likelihood: its DF2 is 0, to rounding, either way.
        EXPECT_NEAR(ours.df2, whole.df2, kTol * std::max(1.0, whole.df2)) << what;
    }
}

class FrailtyBlockSummaryTest : public testing_support::ModuleTest {
protected:
    void SetUp() override { openStep(); }
};

TEST_F(FrailtyBlockSummaryTest, KidneyHessiansFromR) {
    const auto rows = testing_support::read_reference_csv("frailty", "frailty_block_hessians.csv");
    for (const char* name : {"kidney", "kidney_disease"}) {
        SCOPED_TRACE(name);
        const auto v = testing_support::case_name_values(rows, name);
        const JointCase c = from_reference(v);
        expect_same_tables(c, 1);
        // R's own degrees of freedom of the frailty term and Wald statistic,
        // from its H^-1 (H here is its inverse, rounded).
        const TableNumbers s = sparse(c, 1);
        EXPECT_NEAR(s.frailties.df2, v.at("df_frailty"), 1e-7 * v.at("df_frailty"));
        EXPECT_NEAR(s.frailties.chiSquare, v.at("wald_frailty"), 1e-7 * v.at("wald_frailty"));
    }
}

TEST_F(FrailtyBlockSummaryTest, SimulatedHessiansOfManySizes) {
    struct Size {
        std::int32_t q, m;
        bool clusterLevel;
        std::int32_t threads;
    };
    for (const Size& z : {Size{1, 1, false, 1}, Size{5, 3, true, 1}, Size{60, 1, false, 2}, Size{60, 4, true, 1},
                          Size{400, 2, false, 3}, Size{400, 4, true, 2}}) {
        SCOPED_TRACE(std::to_string(z.q) + " clusters, " + std::to_string(z.m) + " fixed effects");
        expect_same_tables(simulated(z.q, z.m, z.clusterLevel, 1000u + static_cast<unsigned>(z.q + z.m)), z.threads);
    }
}

}  // namespace
}  // namespace tavro
