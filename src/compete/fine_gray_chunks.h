// The Fine-Gray likelihood of one stratum of right-censored rows, in
// chunks of its rows that the host's workers pass side by side.
//
// Rows stand latest stop first; a group is a run of rows with one stop
// time t. At a group with events the subdistribution risk set is
//   S(t) = R(t) + G(t-) C(t),
// R the sums of w exp(eta) (1, x) over the rows with stop >= t (the rows
// through the group: a prefix in row order) and C those of
// w exp(eta) / G(stop-) (1, x) over the competing events with stop < t
// (the rows after the group: a suffix). Chunks are cut between groups, so
// each chunk takes R from the chunks before it and C from the chunks
// after it, and the hazard sums of the positive part of the information
// likewise: per row, rho = exp(eta) (Lambda(stop) + [competing]
// B(stop) / G(stop-)) with Lambda(s) = sum over t <= s of d / S(t) (the
// groups at or after the row's: a suffix) and B(s) = sum over t > s of
// G(t-) d / S(t) (the groups before it: a prefix).
//
// The pass runs in steps, each step's chunks side by side:
//   1. the linear predictors, and per chunk the totals of its rows' R
//      sums (in row order) and of its competing rows' C sums (the other
//      way), each begun afresh at the chunk's bounds, and of its rows' x;
//   2. (in chunk order) the sums R of the chunks before each chunk and C of
//      the chunks after it, and the rows' mean x, the centre m;
//   3. per chunk its groups: C at each group (a walk from the chunk's end),
//      then R and the events (a walk from its start), each group's terms
//      and its hazard increment;
//   4. (in chunk order) the hazard sums of the chunks after and before each;
//   5. per chunk each row's exposure rho and the positive part w rho x x'.
// The information is formed as sum w rho (x - m)(x - m)' less
// sum d (xbar - m)(xbar - m)', which is the same (sum w rho (1, x) =
// sum d (1, xbar)), but whose terms are of the covariates' spread rather
// than of their squares: a covariate far from zero loses no digits.
// The outputs are added in chunk order. Sums are kept relative to anchors
// as in fine_gray_pass.h (a chunk's own sums begin at its first row), and
// sums at two anchors are added at the larger. The chunks follow from the
// rows and the covariate count alone, and every combination is made in
// chunk order, so the numbers are the same to the last bit on any thread
// count and on one thread.
#pragma once

#include <cstdint>
#include <vector>

#include "compete/fine_gray_pass.h"

namespace tavro::compete {

// The outputs of a pass, added into: the log likelihood, the score (p),
// the information (packed) and the diagonal of its positive part (the
// diagonal of a packed matrix, whose other entries are left as they are;
// may be null), from which the fit takes its reference scales.
struct FineGrayOutputs {
    double* logLik = nullptr;
    double* score = nullptr;
    double* information = nullptr;
    double* positive = nullptr;
};

// The earliest (smallest) event time whose risk set sums to zero or is not
// finite, when there is one: the likelihood cannot be formed there.
struct EmptyRiskSet {
    bool found = false;
    double time = 0.0;
};

// The pass over the stratum's rows (right-censored: s.entryTimes false) at
// beta, on `threads` of the kernel's workers when the rows make more than
// one chunk and threads >= 2 (in order on the calling thread otherwise).
// The outputs are not touched when the stratum has an empty risk set at an
// event time; the returned record names it.
// chunks > 0 takes that many chunks (at most; the bounds are group_bounds')
// in place of the rule on the rows.
EmptyRiskSet chunked_likelihood(const StratumRows& s, const double* beta, std::int32_t threads,
                                const FineGrayOutputs& out, std::int32_t chunks = 0);

// The sandwich's meat of the stratum's rows (right-censored) at beta:
// sum f v^2 u u' over its rows, u the score residual corrected for the
// censoring curve (fine_gray_residuals.h), added into meat (packed). The
// same walks as the likelihood's, then per chunk the censoring times'
// terms of the compensator (sums over the chunks after each, as for the
// hazards) and each row's residual. While the work is kept (below) and the
// last likelihood pass was over these rows at this beta in as many chunks,
// the meat starts from that pass's walks (the same numbers).
void chunked_meat(const StratumRows& s, const double* beta, std::int32_t threads, double* meat, std::int32_t chunks = 0);

// The chunk bounds of n rows: 0, then for k = 1 .. chunks - 1 the row after
// the last row of the group that holds row k n / chunks - 1 (or the bound
// before, if further on), then n.
std::vector<std::int64_t> group_bounds(const StratumRows& s, std::int32_t chunks);

// From keep_fine_gray_work to release_fine_gray_work the passes on the
// calling thread keep their work arrays (the linear predictors, the
// chunks' sums) from one evaluation to the next, and the meat takes those
// of the fit's evaluations.
void keep_fine_gray_work();
void release_fine_gray_work();

}  // namespace tavro::compete
