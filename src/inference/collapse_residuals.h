// COVS(AGGREGATE): the subject score rows summed per subject.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;

// Sorts the n subject score rows of the stage's subjectRowFile by their ID
// values into sortedRowFile, sums the residuals f w r of each run of equal
// ID values (numbers equal, or both missing; texts equal byte for byte over
// the variable's length) and adds the outer product of every sum to the
// packed p x p matrix S. Both files are left empty. n = 0 adds nothing.
// The number of sums (the clusters) goes to the stage's clusters; the rows
// with a missing ID value (a missing number, or blanks) are counted, and
// once per BY group a note (954) says how many there were and that they
// stay in, their missing values one value.
// Returns 0, or the sort's status when the rows could not be sorted: then
// nothing is added, the host's text and message 951 are logged and the
// return code is raised to 1020.
std::int32_t CollapseScoreResiduals(ProcContext* ctx, std::int64_t n, double* S);

}  // namespace tavro
