// CONTRAST statements: per BY group and covariance, the coefficient rows L
// of each statement, the Wald test of L b = 0 (with likelihood-ratio and
// score tests by a constrained refit where asked) and the estimates L_i b,
// computed into typed results; the ContrastCoeff, ContrastTest and
// ContrastEstimate tables are built from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavro {

struct ProcContext;
struct CoxFit;

// One test row (one per statement).
struct ContrastTestRow {
    std::string label;
    std::int64_t df = 0;
    double waldChiSq, waldP;
    double lrChiSq, lrP, lrDf;
    double scoreChiSq, scoreP, scoreDf;
};

// One estimate row: Type "PARM" or "EXP", the contrast row from 1.
struct ContrastEstimateRow {
    std::string label;
    std::string type;
    std::int32_t row;
    double estimate, stdErr, alpha, lower, upper, waldChiSq, waldP;
};

// The coefficients of one statement as built (rows x p, by rows).
struct ContrastCoefficients {
    std::string label;
    std::int32_t rows;
    std::vector<double> L;
};

// One pass over the statements with one covariance.
struct ContrastPass {
    bool robust = false;
    bool both = false;       // model-based and robust passes both run
    bool newTests = false;   // likelihood-ratio and score columns
    std::int32_t testSet = 0;  // union of the statements' test bits
    std::vector<ContrastCoefficients> coefficients;  // with E, once per group
    std::vector<ContrastTestRow> tests;
    std::vector<ContrastEstimateRow> estimates;
};

// The passes of the group's fit: model-based (with the constrained tests when some
// statement asks for them), then robust under COVS. Empty when no statement
// asks for a test.
std::vector<ContrastPass> contrast_passes(ProcContext* ctx, const CoxFit& fit);

}  // namespace tavro
