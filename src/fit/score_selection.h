// SELECTION=SCORE: the best models of every size by the score chi-square at
// the null vector, found by the best-subset search into a result that the
// report prints (the BestSubsets table). No model is fitted.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct CoxFit;

// The score selection of the BY group from the derivatives at beta = 0
// (the block the likelihood routine left there). Returns 0, or 1 or 2 after
// a reported failure of the search (2: a candidate without variance).
std::int32_t tvgrsqm(ProcContext* ctx, CoxFit& fit, const double* derivatives);

}  // namespace tavro
