// SELECTION=SCORE: the best models of every size by the score chi-square at
// the null vector, found by the best-subset search and printed in the
// BestSubsets table. No model is fitted.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct SubsetSearch;

// The score selection of the BY group from the derivatives at beta = 0
// (the block the likelihood routine left there). Returns 0, or 1 or 2 after
// a reported failure of the search (2: a candidate without variance).
std::int32_t tvgrsqm(ProcContext* ctx, const double* derivatives);

// The BestSubsets table of a finished search; nameWidth is the width of one
// name slot. Returns 0, or 1 when its scratch memory cannot be had.
std::int32_t tvgrsqp(ProcContext* ctx, const SubsetSearch& search, std::int32_t nameWidth);

}  // namespace tavro
