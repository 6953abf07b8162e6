// The estimability pattern of a BY group, found before its fit: the basis of
// the estimable functions that the Type 3 tests of the less-than-full-rank
// coding and the contrasts read, and the contrast work areas.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct ModelSpec;
struct EstimableBasis;

// The group's pattern, from groupPool, hung from the context's per-group
// work pointer (groupWork), which the driver clears when the group ends:
// the model the inference routines read, the estimable-function basis, and
// the contrast work areas sized for the largest hypothesis of the step (m
// rows; mm coefficients or effects of one request).
struct PrefitPattern {
    ModelSpec* inferenceModelSpec;
    EstimableBasis* estimability;
    std::int32_t contrastWorkSize;      // mm
    double* coefficientRow;             // mm; null when mm = 0
    double* contrastVariance;           // packed order m + 1
    std::int32_t* contrastEffectIndex;  // mm
    char* contrastPivots;               // m + 1
    double* contrastDiagonal;           // 2m + 1
    double* contrastSweepWork;          // contrastDiagonal + m
    std::int32_t* rowNonEstimable;      // m; null when m = 0
};

// The group's pattern; null before tvgt3m ran for the group.
PrefitPattern* prefit_pattern(const ProcContext* ctx);

// Whether the driver runs tvgt3m for the group: not for a Bayesian
// spline-baseline model, else when the post-fit module is in use, there are
// CONTRAST statements, or the coding is less than full rank without BAYES.
bool prefit_pattern_wanted(const ProcContext* ctx);

// Evaluates the information at beta, sweeps it pivot by pivot in column
// order and records the basis in the group's pattern (working and saved
// halves), paramStatus ('1' swept) and the swept matrix in sweepWork; sets
// the pattern's model and contrast work areas. Everything comes from
// groupPool.
void tvgt3m(ProcContext* ctx);

}  // namespace tavro
