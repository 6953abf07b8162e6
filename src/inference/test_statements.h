// TEST statements: each statement's equations compiled into a linear
// hypothesis L b + c = 0, and its Wald test after every fit with each
// covariance matrix that is reported.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/requests.h"

namespace tavro {

struct ProcContext;
struct CoxFit;
struct ParameterName;

// The rows of a statement: one per equals sign, and one per equation
// without one.
std::int32_t test_row_count(const TestRequest& t);

// A compiled statement: the hypothesis L b + c = 0.
struct Hypothesis {
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    std::vector<double> L;  // rows x columns
    std::vector<double> c;
};

// Compiles the statement's term stream against the p parameter names (a
// name matches a parameter of its length, case aside): every term moves to
// the left side, so x1 = 2 gives L = (1 at x1), c = -2; a chain a = b = c
// gives the rows a - b and b - c. unknown receives -1, or the position in
// the statement's name list of the first name that matches no parameter.
Hypothesis compile_hypothesis(const TestRequest& t, const ParameterName* names, std::int32_t p, std::int32_t* unknown);

// The Wald test of one statement with one covariance matrix, as its tables
// show it.
struct TestOutcome {
    char status = ' ';  // ' ' tested, '#' not estimable, '*' dependent rows
    double chiSquare = 0.0;
    double df = 0.0;
    double pValue = 0.0;
    // PRINT: the packed matrix of order r + 1 holding L V L' and, in row r,
    // L b + c; then the same after the sweep of its first r pivots.
    std::vector<double> before;
    std::vector<double> after;
    bool swept = false;
    // AVERAGE: the minimum-variance weights of the named parameters (empty:
    // missing), the estimate w'b, its standard error, z and its p-value.
    std::vector<double> weights;
    double estimate = 0.0;
    double stdErr = 0.0;
    double z = 0.0;
    double zPValue = 0.0;
};

// The inputs of one pass: the covariance V (packed, order p; null when
// absent), whether it lost rank, the estimates and the estimability of each
// parameter ('1' estimated), SINGULAR=.
struct TestPassInput {
    const double* V = nullptr;
    bool rankLost = false;
    const double* beta = nullptr;
    const char* estimated = nullptr;
    const char* selection = nullptr;  // '2': outside the selected model (may be null)
    std::int32_t p = 0;
    double singular = 1e-12;
};

// The Wald chi-square (L b + c)' (L V L')^-1 (L b + c) with DF r when L V L'
// has full rank r (pivots swept in order, each when its diagonal exceeds
// SINGULAR= times its value before the sweeps); '#' when some row leans on
// a parameter that is not estimated, '*' when the rows are dependent (DF 0,
// statistics missing). With average, the weights over the parameters
// named in the statement. unestimable receives the names (in statement
// order) that made the weights missing.
TestOutcome wald_test(const TestPassInput& in, const Hypothesis& h, const TestRequest& t, const ParameterName* names,
                      std::vector<std::int32_t>* unestimable);

// Once per step after the statements are read: compiles every statement
// against the step's parameters; a name that is no parameter is an error
// that names the statement, its line and the name, and ends the step (code
// 2000). Nothing under NOPRINT.
void tvgtest(ProcContext* ctx);

// One pass of the TEST statements: its covariance (the sandwich one or the
// model-based one), whether both are reported, and one outcome per
// statement in statement order.
struct TestPass {
    bool sandwich = false;
    bool both = false;
    std::vector<TestOutcome> outcomes;
};

// The tests of the TEST statements after a fit that ended with code 0: the
// statements compiled again against the BY group's parameters (a name that
// is not a parameter of the group leaves that statement out with a warning
// naming the group), their hypotheses, and one pass per covariance matrix
// reported, the model-based one first.
struct TestStatementResults {
    std::vector<const TestRequest*> requests;
    std::vector<Hypothesis> hypotheses;
    std::vector<TestPass> passes;
};
TestStatementResults test_statement_results(ProcContext* ctx, const CoxFit& fit);

}  // namespace tavro
