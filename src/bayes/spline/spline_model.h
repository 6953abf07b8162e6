// The spline-baseline (Royston-Parmar) model of one BY group: the log
// cumulative hazard of a row of stratum l is s_l(log t) + x'beta, s_l a
// restricted cubic spline in log time with K knots (two boundary knots),
// and its log likelihood with gradient and information, directly and as
// the optimizer module's objective.
//
// The parameter vector theta holds n = S + q values: S = K L spline
// coefficients (one block of K per stratum, in the strata list's order),
// then the q estimable regression coefficients in design order.
#pragma once

#include <cstdint>

#include "data/spline_rows.h"

namespace tavro {

struct ProcContext;
struct OptimizerBridge;
struct SeqFile;
struct ChunkCrew;
struct TimedCrews;

struct SplineModel {
    SeqFile* rowFile;  // the observation rows: the group's (utilityFiles[kObsFileSlot]), or the reduced rows
    char* statusChars;  // 2n + 2: '1' a pivot swept by the screen, '0' not
    std::int32_t splineCount;      // S
    std::int32_t regressionCount;  // q (p until the screen has run)
    std::int32_t knotCount;        // K
    std::int32_t totalCount;       // n = S + q
    std::int32_t* estimableColumns;  // the design positions of the q estimable columns
    std::int32_t* inputMap;          // K + q: each sampled parameter's place in an INITIAL= row
    std::int32_t* listPositions;     // q: each estimable column's place among the step's parameters (design.parameterNames)
    // One block of 4n + 1 doubles: the estimates (start values, then the
    // maximum-likelihood estimates), their standard errors, and the work
    // rows of the basis (z~) and of the slopes (d~), the latter also the
    // screen's sweep work.
    double* estimates;
    double* stdErrors;
    double* basisRow;
    double* slopeRow;
    // The packed bordered matrix of order n + 1: the information in its
    // leading part, the gradient its last row (after the covariance of the
    // estimates replaces the information).
    double* infoMatrix;
    double* gradient;
    // Rows read from a file on disk come through this buffer, kChunkRows
    // rows at a time (null while the rows are read where they lie).
    double* rowChunk;
    std::int64_t chunkRows;
    // Each row's log time and spline basis, which the knots and the rows fix
    // for the BY group: basis_stride values per row in the row file's order
    // (see spline_rows_pass), made in the first full pass over the rows;
    // null when they would take more than kBasisCacheBytes (then every pass
    // computes them again).
    double* basisCache;
    bool basisCacheFilled;
    // While the sampler runs, its evaluations take the value passes
    // (spline_value_chunks), on crew (null: the calling thread alone), which
    // the evaluations' times choose among its crews (bayes/passes/timed_crews.h;
    // null outside the sampler); the maximum-likelihood fit's take
    // spline_rows_pass.
    bool valuePasses;
    ChunkCrew* crew;
    TimedCrews* crews;
    // The value passes' copy of the rows and their bases by columns, a
    // block of kSplineBlockRows rows at a time (see value_block_columns),
    // made at their first pass when it fits in kBasisCacheBytes; else null.
    double* valueBlocks;
    bool valueBlocksFilled;
};

// What one evaluation computes.
enum class SplineMode { Value, Gradient, Hessian };

// A linear predictor above this stops an evaluation (512 ln 2); so does an
// event's spline slope below kSlopeGuard.
inline constexpr double kEtaGuard = 354.891356446692;
inline constexpr double kSlopeGuard = 2.812644285236322e-102;
// An entry time not above this (0 or negative) adds no entry term; every
// positive one has a log, however small.
inline constexpr double kEntryFloor = 0.0;

// The restricted cubic spline basis at u with the K log knots k: z (K
// values) and, when d is given, its derivative in u (K values).
//   z0 = 1, z1 = u, zj = (u - k_{j-1})+^3 - l_j (u - k_0)+^3 - (1 - l_j) (u - k_{K-1})+^3,
//   l_j = (k_{K-1} - k_{j-1}) / (k_{K-1} - k_0), j = 2 .. K-1;
//   d0 = 0, d1 = 1, dj = 3 [(u - k_{j-1})+^2 - l_j (u - k_0)+^2 - (1 - l_j) (u - k_{K-1})+^2].
void spline_basis(double u, const double* k, std::int32_t K, double* z, double* d);

// The rows of one stratum as the pass reads them: count rows of the layout
// (its design columns the q regression columns), the stratum's K log knots
// and the offset of its spline block in theta.
struct SplineRows {
    const double* rows;
    std::int64_t count;
    SplineRowLayout layout;
    const double* logKnots;
    std::int32_t blockOffset;
    // The rows' cached bases (count rows of basis_stride values), or null;
    // filled: read them, else compute and store them.
    double* basis = nullptr;
    bool basisFilled = false;
    // The rows' value blocks (value_block_columns), or null; filled: read
    // them, else make them from the rows and r.basis.
    double* blocks = nullptr;
    bool blocksFilled = false;
};

// The cache's values per row: log t, the basis z at log t and its slopes d
// (K each), and with an entry column the basis at the log entry time (K).
constexpr std::int32_t basis_stride(std::int32_t K, bool entry) { return 1 + 2 * K + (entry ? K : 0); }
inline constexpr std::int64_t kBasisCacheBytes = std::int64_t{256} << 20;

// The sums of one stratum's rows added into the outputs at theta (n = S + q
// values, S = the model's splineCount): the log likelihood
//   sum w [ d (eta - log t + log s'(log t)) - exp(eta) + exp(eta0) ],
// w = frequency x weight, eta = s(log t) + x'beta, eta0 at the entry time
// (only where it is above kEntryFloor), and by the mode the gradient (n)
// and the packed information (n(n+1)/2, minus the Hessian). Work: the
// model's basisRow (z~: the basis in the stratum's block, the covariates
// in the last q places; its other spline places 0) and slopeRow (d~).
// With r.basis the rows' log times and bases come from (or go to) it.
// Returns 0, or 1 when a guard stopped the pass (the sums so far left).
std::int32_t spline_rows_pass(const SplineModel& m, const SplineRows& r, const double* theta, SplineMode mode,
                              double* logLik, double* gradient, double* information);

// The value pass over rows whose bases the cache holds (r.basis filled):
// the log likelihood of spline_rows_pass in Value mode, kSplineBlockRows
// rows at a time from their value block (r.blocks, made first unless
// r.blocksFilled; without r.blocks in a scratch block of the thread): the
// covariates' and the basis's sums by columns, the basis formed from the
// log times by spline_basis's operations, exp and log in vector loops
// (prob/exp_rows.h: within 1.5 and 2 ulps, where the row pass takes the
// library's), then the block's sums in the row pass's order. 0, or 1 when
// a guard stopped the pass (*logLik then untouched; blocks after the
// stopping one not made).
inline constexpr std::int64_t kSplineBlockRows = 128;
std::int32_t spline_rows_value(const SplineModel& m, const SplineRows& r, const double* theta, double* logLik);

// A value block holds kSplineBlockRows rows (the last of a stratum's maybe
// fewer, its block still whole) column after column, each column
// kSplineBlockRows values: the q covariates, the log time, the event
// indicator (1 or 0), then with an entry column the log entry time and the
// entry indicator (1 where the entry term is taken; else both 0), then with
// frequencies or weights w = frequency x weight. The value pass forms the
// basis from the log times. The columns a block has:
std::int32_t value_block_columns(std::int32_t q, const SplineRowLayout& layout);

// The value pass over r's rows cut into chunks of kSplineChunkRows rows
// from its first (the last one shorter), the chunks run on m.crew (in
// order on the calling thread when it is null) and their sums added into
// *logLik in row order: the number follows from the rows alone, the same
// on any thread count, and a pass over rows cut into lengths that
// kSplineChunkRows divides adds up as one over the whole. The status as
// spline_rows_value's (*logLik then of no use).
inline constexpr std::int64_t kSplineChunkRows = 1024;
std::int32_t spline_value_chunks(const SplineModel& m, const SplineRows& r, const double* theta, double* logLik);

// The log likelihood of the BY group's model (the run's splineModel)
// at theta, with the gradient when given and the information when given
// too: the outputs cleared, then every stratum's rows read from the row
// file's start; the value alone for the sampler (valuePasses), once the
// basis cache is filled, by spline_value_chunks over each stratum's rows
// (read where they lie when the file is in memory). 0, or 1 when a guard stopped the evaluation.
std::int32_t RoystonParmer(ProcContext* ctx, const double* theta, double* logLik, double* gradient, double* information);

// The optimizer module's callbacks: f = -loglik at the run state's current
// point, with -gradient and the information (the Hessian of f) by the
// callback; 0, or -1 when a guard stopped the evaluation.
std::int32_t roystonFunc(OptimizerBridge* bridge);
std::int32_t roystonGradFunc(OptimizerBridge* bridge);
std::int32_t roystonHessGradFunc(OptimizerBridge* bridge);

}  // namespace tavro
