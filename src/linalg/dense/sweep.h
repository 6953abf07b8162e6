// The sweep operator on packed symmetric matrices: the pivoting sweep over a
// range of pivots (rank, log-determinant, generalised inverse), the guarded
// single step, and the parallel step that spreads the row update of one step
// over a worker pool.
//
// Status text: one byte per pivot, '1' swept and '0' unswept.
#pragma once

#include <cstdint>

#include "linalg/dense/puddle_pool.h"

namespace tavro {

struct SweepCrew;

// The item queued on the pool for one band of rows.
struct SweepBand {
    std::int32_t first = 0;   // first row
    std::int32_t end = 0;     // one past the last row
    std::int32_t order = 0;
    std::int32_t pivot = 0;   // k of the current step
    double* matrix = nullptr;
    const double* E = nullptr;
    const double* D = nullptr;
    SweepCrew* crew = nullptr;  // the steps this band's worker waits for
};

// A sweep that runs either every step through the host's serial step or the
// row updates of each step on a worker pool, one band of rows per thread.
//
// In parallel mode the workers are queued once, when the pool is set up, and
// stay until it is released: a step only publishes its pivot to the crew and
// waits until every band has been updated, so the bands do not go through
// the pool's queue and completion event per pivot. Each thread (the calling
// thread with the last band) updates its own band's chunks of rows first and
// then claims the chunks that other threads have not reached.
struct SweepPool {
    PuddlePool puddle;
    std::int32_t threads = 0;
    std::int32_t order = 0;
    SweepBand* bands = nullptr;
    double* work = nullptr;  // parallel: D then E (2n); serial: n doubles
    std::uint8_t serial = 1;
    SweepCrew* crew = nullptr;  // parallel mode only
};

// Orders from which the pivoting sweep considers the parallel step.
inline constexpr std::int32_t kSweepParallelFrom = 251;
inline constexpr std::int32_t kSweepDefaultMinOrder = 250;
// Criteria closer than this to the best one do not displace it.
inline constexpr double kSweepPivotMargin = 1.053671212772351e-8;
// The smallest normal double: the step tolerance used by the pivoting sweep.
inline constexpr double kSweepStepTolerance = 2.225073858507202e-308;

// Sweeps the pivots k1..k2 of the packed A of order n, best criterion first,
// until none is above |tol|; returns the number swept. Options: '0' resets
// the statuses, 'd' fills D with the diagonal ('f': tiny ones as 0), 'z'
// clears the rows and columns of the unswept pivots of the range afterwards.
std::int32_t zsweepr(double* A, std::int32_t k1, std::int32_t k2, std::int32_t n, char* status, double* D,
                     double tol, double* work, double* logdet, const char* options, SweepPool* pool,
                     std::int32_t threads);
// One guarded step on pivot k: *which receives -1 when k was swept, else the
// pivot that blocked it (k itself, or a swept pivot whose diagonal would pass
// 1/tol). Returns 1 when the exchange copy could not be allocated, else 0.
std::int32_t zsweeps(double* A, std::int32_t k, std::int32_t n, char* status, double* D, double* out, double tol,
                     double* work, std::int32_t* which, const char* options);

// Sets up sp for steps on matrices of order n (minOrder 0 means 250): serial
// when (threads < 2 or n < minOrder) and force is 0, else parallel.
void zpsweepi(std::int32_t threads, std::int32_t n, std::int32_t minOrder, std::int32_t force, SweepPool* sp);
// One sweep step on pivot k, serial or parallel as sp says.
void zpsweep(double* A, std::int32_t k, char* status, SweepPool* sp, double tol);
// Releases the work array and, in parallel mode, the bands and the pool.
void zpsweept(SweepPool* sp);
// The pool callback: the row updates of one band, step after step, until the
// pool is released (or the update of one step for a band without a crew).
void sweepcb(void* value, void* band);
void sweepBlock(SweepBand* band);

}  // namespace tavro
