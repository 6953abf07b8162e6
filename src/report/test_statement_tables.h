// The tables of the TEST statements, built from the computed outcomes.
#pragma once

#include <vector>

#include "inference/test_statements.h"

namespace tavro {

struct ProcContext;

// Without E, PRINT and AVERAGE anywhere: one TestStmts table of every
// statement, with a footnote when a test was not made ('#' first, else
// '*'). Otherwise per statement a group holding its E coefficients
// (TestCoeff), its PRINT matrices, its OneTestStmt table (footnoted when
// not tested) and its TestAverage table.
void print_test_pass(ProcContext* ctx, const TestPass& pass, const std::vector<const TestRequest*>& requests,
                     const std::vector<Hypothesis>& hypotheses);

// The label of equation i (from 0) of the PRINT matrices: "Equation" and
// its number, two characters wide at least.
std::string equation_label(std::int32_t i);

}  // namespace tavro
