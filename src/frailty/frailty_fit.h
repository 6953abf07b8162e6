// The state of one BY group's shared frailty fit: the joint vector
// x = (u_1..u_q, beta) of the q cluster frailties and the m estimable fixed
// effects, the matrices at the inner optimum, the variance search's
// progress and the rows of its history, and the numbers of its tables' tests.
// The fit stage holds it for the group (the group driver under BAYES); the
// likelihood member, the inner fit and the variance search read it through
// the FrailtyRecord's fit while the fit runs, and the report prints its
// tables from it.
//
// Packed matrices are lower triangles by rows, order n = q + m.
#pragma once

#include <cstdint>
#include <vector>

#include "common/codes.h"
#include "frailty/bordered_likelihood.h"
#include "frailty/frailty_tables.h"
#include "frailty/joint_inverse.h"

namespace tavro {

struct ProcContext;
struct ChunkedFrailtyPass;

// One row of the variance search's history.
struct FrailtyHistoryRow {
    std::int32_t iteration = 0;
    std::int32_t subiterations = 0;
    double objective = 0.0;  // the marginal log likelihood
    double theta = 0.0;
    double change = 0.0;       // lognormal: |residual|
    double maxGradient = 0.0;  // lognormal
    double gradient = 0.0;     // lognormal: d marginal / d theta
};

struct FrailtyFit {
    std::int32_t q = 0;  // clusters present in the group
    std::int32_t m = 0;  // estimable fixed effects
    std::int32_t n = 0;  // q + m
    std::int32_t p = 0;  // fixed-effect parameters of the model
    FrailtyDistribution distribution = FrailtyDistribution::Gamma;
    std::vector<std::int32_t> estimable;    // m positions among the p
    std::vector<std::int32_t> levelColumn;  // per level of the cluster variable: its frailty, -1 when absent
    std::vector<double> clusterEvents;      // q: events of each cluster

    std::vector<double> x;           // n: the joint estimates
    std::vector<double> hessian;     // H: the penalised objective's Hessian at the optimum
    std::vector<double> covariance;  // H^-1
    std::vector<double> sandwich;    // H^-1 I H^-1
    std::vector<double> information; // I: the unpenalised information
    std::vector<double> gradient;    // n: work

    double theta = 1.0;       // the current variance
    double nu = 1.0;          // 1/theta, the penalty's weight
    double thetaEstimate = 0.0;
    double thetaStdErr = 0.0;
    double thetaGradient = 0.0;
    double thetaResidual = 0.0;
    double innerObjective = 0.0;  // penalised objective at the last inner optimum
    double marginalLogLik = 0.0;
    double convergenceValue = 0.0;
    std::int32_t outerIteration = 0;
    std::int32_t innerIterations = 0;
    bool converged = false;
    std::int32_t criterion = 0;  // 0 near-zero absolute, 1 relative, 2 absolute
    bool inverseReady = false;   // covariance holds H^-1 of the final inner fit
    bool borderedHessian = false;  // H came from the bordered pass
    // Only the fixed-effect rows of H^-1 and of the sandwich were formed,
    // into fixedCovariance and fixedSandwich (a gamma fit with bordered
    // steps: joint_inverse.h, parallel_fixed_rows), with, when the fit
    // prints, the frailty block's part of the tables in summary; hessian,
    // covariance and sandwich stay empty then.
    bool fixedRowsOnly = false;
    std::vector<double> fixedCovariance, fixedSandwich;  // m rows of n
    FrailtyBlockSummary summary;
    // The numbers of the tests that the tables print, formed when the fit
    // prints (frailty_tables.h, frailty_table_tests).
    FrailtyTests tests;
    bool keepHistory = false;
    std::vector<FrailtyHistoryRow> history;
    std::vector<std::pair<double, double>> thetaHistory;  // lognormal: (theta, residual)

    // The likelihood member's work: sums (packed n, n, 1) of the rows at
    // risk and of the tied events, the mean vector, one widened row.
    std::vector<double> risk, tied, mean, row;
    // The rank-one terms of the information (frailty_likelihood.h): a full
    // lower triangle of order n and a batch of columns; empty above
    // kMaxBatchedOrder, where the terms go straight into the packed matrix.
    std::vector<double> outerLower, outerColumns;
    // The tie work of the plain passes over widened rows (frailty_likelihood.h,
    // plain_tie_doubles).
    std::vector<double> tieWork;
    // The bordered pass's terms and work (bordered_newton.h).
    BorderedTerms bordered;
    // The parallel library's environment of the bordered fit, or null.
    JointLinearAlgebra* la = nullptr;
    // The Bayesian sampler's chunked pass over many rows while it runs
    // (bayes/frailty/chunked_frailty_pass.h), or null.
    ChunkedFrailtyPass* chunked = nullptr;
};

// Above this order the inner fits take bordered Newton steps unless
// NLOPTIONS names a technique.
inline constexpr std::int32_t kMaxOptimizerOrder = 40;

inline constexpr std::int32_t kMaxBatchedOrder = 4096;

}  // namespace tavro
