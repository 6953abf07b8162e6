// The tables of a shared frailty fit: the variance search's history, the
// convergence status, the marginal log likelihood, the covariance
// parameter, the global tests, the Type 3 Wald tests and the random-effect
// solution. Every test is a Wald test with the covariance V = H^-1 of the
// joint estimates, and its adjusted degrees of freedom DF2 = trace(V_RR^-1
// V2_RR) over the tested block R (V2 = H^-1 I H^-1). A gamma fit that kept
// only the fixed effects' rows of V and V2 (FrailtyFit::fixedRowsOnly)
// takes the tests of the whole joint vector and of the frailties, and the
// frailties' standard errors, from the frailty block's summary
// (joint_inverse.h, FrailtyBlockSummary) instead.
//
// The tests' numbers are computed by the fit (frailty_table_tests), while
// the group's rows, the fit's place on the RANDOM record and its linear
// algebra are at hand; the report prints them with the rest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavro {

struct ProcContext;
struct FrailtyFit;
struct FrailtyBlockSummary;
class JointLinearAlgebra;

void print_frailty_history(ProcContext* ctx, const FrailtyFit& fit);
void print_frailty_convergence(ProcContext* ctx, const char* criterion, double tolerance);
void print_frailty_fit_statistics(ProcContext* ctx, const FrailtyFit& fit);
void print_frailty_global_tests(ProcContext* ctx, const FrailtyFit& fit);
void print_frailty_cov_parms(ProcContext* ctx, const FrailtyFit& fit);
void print_frailty_type3(ProcContext* ctx, const FrailtyFit& fit);
void print_frailty_solution(ProcContext* ctx, const FrailtyFit& fit);
// The note "Theta = <variance>" ahead of the optimizer's tables of an inner
// fit (NLOPTIONS printing).
void print_frailty_theta_note(ProcContext* ctx, double theta);

// The Wald statistic b' V_SS^-1 b over the rows S of the packed V (order
// n) and its adjusted degrees of freedom trace(V_SS^-1 V2_SS); taken counts
// the pivots of S that could be swept. With la and more than
// kMaxOptimizerOrder rows, V_SS is inverted by the parallel library's
// Cholesky instead, taken counting the pivots that held.
struct BlockWald {
    double chiSquare = 0.0;
    double df2 = 0.0;
    std::int32_t taken = 0;
};
BlockWald block_wald(const double* V, const double* V2, const double* b, std::int32_t n, const std::int32_t* rows,
                     std::int32_t count, double tol, JointLinearAlgebra* la = nullptr);

// The same test from the frailty block's summary of a fit with q frailties
// and n joint estimates, over the frailties or over the whole joint vector:
// the summary's statistic, and DF2 = (q or n) - sum_k P_k (V_uu)_kk, as
// the penalty P lives in the frailty block alone (V2 = V - V P V). Every
// row counts as taken (the summary exists only when every pivot held).
BlockWald summary_wald(const FrailtyBlockSummary& s, bool frailties, std::int32_t q, std::int32_t n);

// The numbers of the GlobalTests table: the Wald test of the whole joint
// vector and the unpenalised log partial likelihood at zero and at the
// estimates (the lognormal fit's from its penalised objective).
struct FrailtyGlobalTests {
    BlockWald wald;
    double logLikAtZero = 0.0;
    double logLik = 0.0;
};

// A row of the Type3 table: a fixed effect's Wald test over its estimable
// columns, or (random) that of the frailties.
struct FrailtyType3Row {
    std::string effect;
    BlockWald wald;
    bool random = false;
};

struct FrailtyTests {
    FrailtyGlobalTests global;
    std::vector<FrailtyType3Row> type3;
};

// The tests that the fit's tables print, into fit.tests: the global tests
// when the inverse is ready, the Type 3 rows too when the model asks for
// them. Reads the group's rows (the likelihoods at zero and at the
// estimates) through the fit attached to the RANDOM record, and inverts the
// tested blocks on fit.la when it is set.
void frailty_table_tests(ProcContext* ctx, FrailtyFit& fit);

}  // namespace tavro
