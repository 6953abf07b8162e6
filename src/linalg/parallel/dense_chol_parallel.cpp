/*
 * Splits the matrix into tiles and factors, solves and updates them on several shares that work
 * from one CholRun. A dynamic run factors tile 0 on the calling thread and queues the solves of
 * column 0; from there a solve pairs solved tiles into updates, while factors and updates count
 * down the tiles waiting for them and start those that reach 0. A static run queues nothing: a
 * share takes its tiles in a fixed order and waits on done flags. In both, a failure reaches the
 * other shares through the status word, from which the driver also forms its answer.
 */
#include "linalg/parallel/dense_chol_parallel.h"

#include <algorithm>

#include "linalg/parallel/dense_chol_serial.h"
#include "linalg/parallel/la_blas.h"
#include "util/atomics.h"

namespace tavro {

namespace {

// One cell of the tuning table: value[i] holds for n <= bound[i], the last
// value (bound 0) above the last bound.
struct BlockSizeCell {
    // Entries past the ones given are zero; the look-up ends at bound 0 and so does not get that
    // far.
    std::int32_t value[7];
    std::int32_t bound[7];
};

// Rows: thread classes 1, 2, 3-4, 5-8, 9-16, 17+; columns: (hybrid, static)
// = (0, 0), (0, 1), (1, 0), (1, 1).
constexpr BlockSizeCell kBlockSizes[6][4] = {
    {{{1936}, {0}}, {{1936}, {0}}, {{464, 968, 1936}, {1500, 4000, 0}}, {{464, 968, 1936}, {1500, 4000, 0}}},
    {{{320, 464}, {4000, 0}},
     {{232, 464, 968, 1936}, {1500, 4200, 10500, 0}},
     {{272, 384, 464}, {3000, 4500, 0}},
     {{232, 464, 968, 1936}, {2000, 7000, 14000, 0}}},
    {{{272, 320, 464}, {4000, 8000, 0}},
     {{168, 232, 464, 968}, {2500, 3500, 15000, 0}},
     {{272, 384, 464}, {5300, 8000, 0}},
     {{136, 232, 464, 968}, {1800, 4400, 15000, 0}}},
    {{{136, 168, 464}, {6500, 8000, 0}},
     {{104, 136, 168, 232, 464, 968}, {1800, 3500, 4500, 7500, 19500, 0}},
     {{136, 168, 464}, {4100, 9000, 0}},
     {{80, 232, 464, 968}, {2600, 7500, 20000, 0}}},
    {{{136, 168, 272, 464}, {4000, 7000, 12000, 0}},
     {{80, 104, 168, 232, 464}, {2000, 4200, 5000, 8200, 0}},
     {{136, 168, 200, 272, 384, 464}, {4100, 5400, 8000, 15000, 18000, 0}},
     {{80, 168, 232, 464}, {3000, 5000, 9000, 0}}},
    {{{136, 168, 200, 232}, {2500, 4500, 9500, 0}},
     {{80, 104, 136, 168, 232, 320}, {3000, 4500, 5000, 6500, 8200, 0}},
     {{136, 200, 232}, {4500, 6900, 0}},
     {{80, 168, 232, 320}, {4200, 6500, 10000, 0}}},
};

// The row of kBlockSizes. A count below 1 takes the row of 3-4 threads.
int thread_class(std::int32_t threads) {
    if (threads < 1) return 2;
    if (threads == 1) return 0;
    if (threads == 2) return 1;
    if (threads <= 4) return 2;
    if (threads <= 8) return 3;
    if (threads <= 16) return 4;
    return 5;
}

// ---- tile kernels (LAPACK storage, or the transposed tiles of hybrid storage)

std::int32_t factor_tile(const DenseCholWorker& w, std::int32_t t) {
    const TileGrid& g = w.grid;
    const std::int32_t m = g.size(t);
    // D runs over the pivots of the whole matrix, so tile t starts at t * nb: with nb = 136, tile
    // 3 begins at D + 408.
    const double* D = w.D != nullptr ? w.D + static_cast<std::int64_t>(t) * g.nb : nullptr;
    // A hybrid diagonal tile holds an upper factor and has its own order as leading dimension,
    // which differs from nb when the last tile is short.
    if (g.hybrid) return LA_DenseCholeskyUFactorize(m, g.tile(t, t), m, D, w.stopOnZeroPivot, w.pivotTolerance);
    return LA_DenseCholeskyFactorize(m, g.tile(t, t), g.ld, D, w.stopOnZeroPivot, w.pivotTolerance);
}

// Tile (i, k) <- tile (i, k) L_kk'^-1.
void solve_tile(const TileGrid& g, std::int32_t i, std::int32_t k) {
    // Hybrid storage keeps tile (i, k) transposed, nb rows by size(i) columns, so the solve moves
    // from the right side to the left. Since k < i, tile k has the full order nb; only size(i) can
    // be smaller.
    if (g.hybrid) blas::trsm('L', 'U', 'T', 'N', g.nb, g.size(i), 1.0, g.tile(k, k), g.nb, g.tile(i, k), g.nb);
    else blas::trsm('R', 'L', 'T', 'N', g.size(i), g.nb, 1.0, g.tile(k, k), g.ld, g.tile(i, k), g.ld);
}

// Tile (i, j) -= tile (i, k) tile (j, k)' (the lower triangle when i = j).
void update_tile(const TileGrid& g, std::int32_t i, std::int32_t j, std::int32_t k) {
    const std::int32_t m = g.size(i);
    if (i == j) {
        if (g.hybrid) blas::syrk('U', 'T', m, g.nb, -1.0, g.tile(i, k), g.nb, 1.0, g.tile(i, i), m);
        else blas::syrk('L', 'N', m, g.nb, -1.0, g.tile(i, k), g.ld, 1.0, g.tile(i, i), g.ld);
        return;
    }
    if (g.hybrid) {
        // With both factors stored transposed, the product tile (i, k) tile (j, k)' has to be
        // written as its own transpose, hence (j, k) comes first here and second in the LAPACK
        // branch.
        blas::gemm('T', 'N', g.nb, m, g.nb, -1.0, g.tile(j, k), g.nb, g.tile(i, k), g.nb, 1.0, g.tile(i, j), g.nb);
    } else {
        blas::gemm('N', 'T', m, g.nb, g.nb, -1.0, g.tile(i, k), g.ld, g.tile(j, k), g.ld, 1.0, g.tile(i, j), g.ld);
    }
}

// ---- dynamic schedule

// Makes a ready task the one in hand, or pushes it when the hand is full;
// false when the pool failed to grow.
bool hand_or_push(DenseCholWorker& w, Task* hand, const Task& ready) {
    // Keeping one successor in hand lets this thread go on with it without a trip through the
    // scheduler.
    if (hand->kind == TaskKind::None) {
        *hand = ready;
        return true;
    }
    if (scheduler_push(w.scheduler, w.thread, ready) == 0) return true;
    // Raising the status ends the other shares too; without it they would keep polling for tasks
    // that no longer come.
    jqAtomicAdd(w.status, kLaFailedShare);
    return false;
}

// Readiness counters change under their tile's lock, but a solve reads the
// counters of its whole column under the diagonal tile's lock: every access
// is atomic, the locks order them.
std::int32_t* counter(const DenseCholWorker& w, std::int32_t i, std::int32_t j) {
    // Row-major over the full count x count square; callers pass i >= j, so the upper half stays
    // unused.
    return &w.counters[static_cast<std::int64_t>(i) * w.grid.count + j];
}
std::int32_t decrement(std::int32_t* c) { return __atomic_sub_fetch(c, 1, __ATOMIC_RELAXED); }
// -2 stands for solved because 0 is already taken: it means ready but not yet solved.
bool solved(std::int32_t* c) { return __atomic_load_n(c, __ATOMIC_RELAXED) == -2; }
KernelLock& tile_lock(const DenseCholWorker& w, std::int32_t i, std::int32_t j) {
    return w.tileLocks[static_cast<std::int64_t>(i) * w.grid.count + j];
}

// Factor task t: the solves of column t whose counters reach 0 become ready.
std::int32_t FactorTask(Task* hand, DenseCholWorker& w) {
    // The fields are read before the hand is emptied, and it must be empty for hand_or_push to
    // keep the first successor.
    const std::int32_t t = hand->column;
    *hand = Task{};
    // The last diagonal tile depends on all other tiles, so nothing else is left to hand out and
    // idle shares may leave while it is factored.
    if (t == w.grid.count - 1) jqAtomicAdd(w.status, 1);
    const std::int32_t code = factor_tile(w, t);
    if (code != 0) {
        jqAtomicAdd(w.status, kLaFailedShare);
        return code;
    }
    for (std::int32_t i = t + 1; i < w.grid.count; ++i) {
        std::lock_guard lock(tile_lock(w, i, t));
        // Tiles of column t may still be waiting for updates from earlier columns; those are
        // started later by the update that brings the counter to 0.
        if (decrement(counter(w, i, t)) == 0 && !hand_or_push(w, hand, Task{TaskKind::Solve, 0, 0, i, t, 0})) return 0;
    }
    return 0;
}

// Solve task (i, k): pairs the tile with every solved tile of its column.
void SolveTask(Task* hand, DenseCholWorker& w) {
    const std::int32_t i = hand->row, k = hand->column;
    *hand = Task{};
    solve_tile(w.grid, i, k);
    // One lock per column covers both the mark and the scan. Of two tiles solved at the same time,
    // the second to get here sees the first one's mark, so each pair yields exactly one update.
    // Marking outside the lock could produce a pair twice.
    std::lock_guard lock(tile_lock(w, k, k));
    __atomic_store_n(counter(w, i, k), -2, __ATOMIC_RELAXED);
    // The tile's own mark is set, so j = i gives the update of diagonal tile (i, i). Example with
    // k = 0, i = 3 and only tile 1 solved before: updates go to (3, 1) and (3, 3); when tile 2
    // follows, its second loop finds tile 3 and adds the one to (3, 2).
    for (std::int32_t j = k + 1; j <= i; ++j) {
        if (solved(counter(w, j, k)) && !hand_or_push(w, hand, Task{TaskKind::Update, 0, 0, i, k, j})) return;
    }
    for (std::int32_t j = i + 1; j < w.grid.count; ++j) {
        if (solved(counter(w, j, k)) && !hand_or_push(w, hand, Task{TaskKind::Update, 0, 0, j, k, i})) return;
    }
}

// Update task (i, k, j): target tile (i, j) from tiles (i, k) and (j, k).
void UpdateTask(Task* hand, DenseCholWorker& w) {
    const std::int32_t i = hand->row, k = hand->column, j = hand->third;
    *hand = Task{};
    {
        // Updates from different columns k can hit the same target at once and must not overlap. A
        // lock apart from tile_lock is used so that a FactorTask counting down this tile does not
        // wait for a whole kernel.
        std::lock_guard lock(w.updateLocks[static_cast<std::int64_t>(i) * w.grid.count + j]);
        update_tile(w.grid, i, j, k);
    }
    // The counter goes down only after the kernel is done. Whoever reaches 0 has taken this lock
    // after the earlier updaters released it and therefore sees their results in the tile.
    std::lock_guard lock(tile_lock(w, i, j));
    // The hand was emptied above, so the successor goes straight into it and no push can fail
    // here.
    if (decrement(counter(w, i, j)) == 0) {
        *hand = i == j ? Task{TaskKind::Factor, 0, 0, 0, i, 0} : Task{TaskKind::Solve, 0, 0, i, j, 0};
    }
}

// Both the normal end (1 from the last tile) and a failure (kLaFailedShare) count as stopped.
bool stopped(const DenseCholWorker& w) { return __atomic_load_n(w.status, __ATOMIC_ACQUIRE) >= 1; }

// The next task, polling under the idle lock while nothing is ready.
Task next_task(DenseCholWorker& w) {
    Task t = GetNextTask(w.scheduler, w.thread, 3);
    if (t.kind != TaskKind::None) return t;
    // One idle thread polls while the others queue at this lock. It leaves with a task or, once
    // the run is stopped, with none, which tells ProcessTaskFact to end.
    std::lock_guard lock(*w.scheduler->idleLock);
    while (t.kind == TaskKind::None && !stopped(w)) t = GetNextTask(w.scheduler, w.thread, 3);
    return t;
}

// ---- static schedule

std::int64_t* done_flag(const DenseCholWorker& w, std::int32_t i, std::int32_t j) {
    return &w.done[static_cast<std::int64_t>(i) * w.grid.count + j];
}

// False when the wait ended because of the status instead of the flag; the tile must then not be
// read.
bool wait_done(const DenseCholWorker& w, std::int32_t i, std::int32_t j) {
    return la_wait_counter(done_flag(w, i, j), 1, w.status);
}

// Tile (r, c) of the static schedule; false when the run was stopped, with
// *code the failing factorisation's answer (0 when another tile failed).
bool static_tile(DenseCholWorker& w, std::int32_t r, std::int32_t c, std::int32_t* code) {
    // Left-looking: the tile collects the updates from all columns before c itself, so a single
    // share writes it and no lock is needed. For r = c both sources are the same tile and one wait
    // is enough.
    for (std::int32_t j = 0; j < c; ++j) {
        if (!wait_done(w, c, j) || (r != c && !wait_done(w, r, j))) return false;
        update_tile(w.grid, r, c, j);
    }
    if (r == c) {
        *code = factor_tile(w, c);
        if (*code != 0) {
            jqAtomicAdd(w.status, kLaFailedShare);
            return false;
        }
    } else {
        // Tile (c, c) belongs to whichever share its number falls to, so its factor has to be
        // awaited before the solve.
        if (!wait_done(w, c, c)) return false;
        solve_tile(w.grid, r, c);
    }
    // Set last, since other shares read the tile as soon as the flag is 1.
    jqAtomicAdd(done_flag(w, r, c), 1);
    return true;
}

// ---- driver

struct CholRun {
    LaEnv* env = nullptr;
    TileGrid grid;
    const double* D = nullptr;
    // Shares including the calling thread, at most one per tile row.
    std::int32_t N = 1;
    bool isStatic = false;
    // Shared by all shares: the last tile of a dynamic run adds 1, each failure adds
    // kLaFailedShare.
    std::int64_t status = 0;
    std::int32_t* counters = nullptr;
    std::int64_t* done = nullptr;
    KernelLock* tileLocks = nullptr;
    KernelLock* updateLocks = nullptr;
    TaskScheduler scheduler;
};

std::int64_t tile_total(const TileGrid& g) { return static_cast<std::int64_t>(g.count) * g.count; }

// Serves both schedules and a preparation that broke off, so some of these pointers can still be
// null.
void release_run(CholRun& run) {
    LaAllocator* a = run.env->allocator;
    la_free(a, run.counters);
    la_free(a, run.done);
    la_locks_destroy(a, run.tileLocks, tile_total(run.grid));
    la_locks_destroy(a, run.updateLocks, tile_total(run.grid));
    scheduler_destroy(&run.scheduler);
}

// The dynamic run's counters, locks, scheduler and first solves (column 0);
// 1 when memory is not available.
std::int32_t prepare_dynamic(CholRun& run) {
    LaAllocator* a = run.env->allocator;
    const std::int32_t count = run.grid.count;
    run.counters = la_alloc<std::int32_t>(a, tile_total(run.grid));
    run.tileLocks = la_locks_create(a, tile_total(run.grid));
    run.updateLocks = la_locks_create(a, tile_total(run.grid));
    if (run.counters == nullptr || run.tileLocks == nullptr || run.updateLocks == nullptr ||
        scheduler_create(&run.scheduler, a, run.N, &run.status) != 0) {
        return kLaNoMemory;
    }
    // A diagonal tile waits for i updates, one from each column before it; tile (i, j) below it
    // waits for j updates and the factor of tile j. Tile (3, 2) thus starts at 3 and tile (3, 3)
    // at 3 as well.
    for (std::int32_t i = 0; i < count; ++i)
        for (std::int32_t j = 0; j <= i; ++j) run.counters[static_cast<std::int64_t>(i) * count + j] = i == j ? i : j + 1;
    // Tile 0 is factored: its column's solves are ready.
    for (std::int32_t i = 1; i < count; ++i) run.counters[static_cast<std::int64_t>(i) * count] = 0;
    // The first solves are dealt round the threads' stacks, about 100 each, and the rest is placed
    // separately. With 4 shares and 500 tile rows, solves 1 to 399 go to the stacks and 400 to 499
    // to scheduler_place.
    const std::int32_t onStacks = std::min<std::int64_t>(100LL * run.N, count);
    for (std::int32_t i = 1; i < count; ++i) {
        const Task solve{TaskKind::Solve, 0, 0, i, 0, 0};
        const std::int32_t failed =
            i < onStacks ? scheduler_push(&run.scheduler, i % run.N, solve) : scheduler_place(&run.scheduler, solve);
        if (failed != 0) return kLaNoMemory;
    }
    return kLaOk;
}

void fill_workers(CholRun& run, WorkerContext* own) {
    // The records hold pointers to run's status and scheduler, so run has to outlive the shares.
    for (std::int32_t t = 0; t < run.N; ++t) {
        auto* w = area_record<DenseCholWorker>(la_share_area(run.env, own, t, run.N));
        *w = DenseCholWorker{};
        w->thread = t;
        w->threads = run.N;
        w->status = &run.status;
        w->counters = run.counters;
        w->done = run.done;
        w->grid = run.grid;
        w->stopOnZeroPivot = run.env->stopOnZeroPivot;
        w->D = run.D;
        w->pivotTolerance = run.env->pivotTolerance;
        w->tileLocks = run.tileLocks;
        w->updateLocks = run.updateLocks;
        w->scheduler = &run.scheduler;
    }
}

std::int32_t run_shares(CholRun& run) {
    WorkerContext* own = la_alloc<WorkerContext>(run.env->allocator, run.N);
    if (own == nullptr) return kLaNoMemory;
    fill_workers(run, own);
    std::int32_t callerResult = 0;
    const std::int32_t waited = la_run_shares(run.env, run.N, run.isStatic ? &ProcessTaskStaticFact : &ProcessTaskFact,
                                              own, &run.status, &callerResult);
    la_free(run.env->allocator, own);
    if (waited != 0) return waited;
    // Checked before the status, because a failed push raises it by the same kLaFailedShare as a
    // failed tile and would otherwise be answered as a pivot failure.
    if (run.scheduler.pool.failed != 0) return kLaNoMemory;
    // A status of 1 is the normal end of a dynamic run, hence the comparison with kLaFailedShare
    // and not with 0.
    return run.status >= kLaFailedShare ? kLaPivotFailed : kLaOk;
}

}  // namespace

// Takes the first value whose bound is not below n. Example: 6 threads, LAPACK storage, dynamic
// schedule, n = 7000 passes 6500, stops at 8000 and gives 168; n = 100 finds 136 and is cut to
// 100.
std::int32_t LA_GetOptimalBlockSizeDenseChol(std::int32_t n, std::int32_t hybrid, const LaEnv* env) {
    const BlockSizeCell& cell =
        kBlockSizes[thread_class(env->threadCount)][(hybrid == 1 ? 2 : 0) + (env->staticSchedule != 0 ? 1 : 0)];
    std::int32_t b = 0;
    for (int i = 0; i < 7; ++i) {
        b = cell.value[i];
        if (cell.bound[i] == 0 || n <= cell.bound[i]) break;
    }
    return std::min(n, b);
}

std::int32_t LA_ParallelDenseCholesky(std::int32_t n, std::int32_t hybrid, std::int32_t nb, std::int32_t lda,
                                      double* A, const double* D, LaEnv* env) {
    if (n <= 0) return kLaOk;
    blas::SingleThreaded serialBlas;
    CholRun run;
    run.env = env;
    run.grid = make_tile_grid(A, n, nb, lda, hybrid == 1);
    run.D = D;
    run.N = std::max(1, std::min(la_call_threads(env), run.grid.count));
    // A single share goes through the dynamic path even when the environment asks for the static
    // one.
    run.isStatic = run.N >= 2 && env->staticSchedule != 0;
    std::int32_t answer = kLaOk;
    if (run.isStatic) {
        run.done = la_alloc<std::int64_t>(env->allocator, tile_total(run.grid));
        if (run.done == nullptr) return kLaNoMemory;
        std::fill(run.done, run.done + tile_total(run.grid), 0);
        answer = run_shares(run);
    } else {
        DenseCholWorker first;
        first.grid = run.grid;
        first.D = D;
        first.stopOnZeroPivot = env->stopOnZeroPivot;
        first.pivotTolerance = env->pivotTolerance;
        answer = factor_tile(first, 0);
        // Nothing has been allocated yet, so this return needs no release_run. Tile 0's own code
        // is passed on, unlike that of tiles factored by the shares.
        if (answer != 0 || run.grid.count == 1) return answer;
        answer = prepare_dynamic(run);
        if (answer == kLaOk) answer = run_shares(run);
    }
    release_run(run);
    return answer;
}

std::int32_t ProcessTaskFact(WorkerContext* context) {
    DenseCholWorker& w = *area_record<DenseCholWorker>(context);
    while (!stopped(w)) {
        Task hand = next_task(w);
        if (hand.kind == TaskKind::None) break;
        // A chain of successors is followed to its end without looking at the status; the stop is
        // noticed when the hand is empty.
        while (hand.kind != TaskKind::None) {
            switch (hand.kind) {
            case TaskKind::Factor: {
                const std::int32_t code = FactorTask(&hand, w);
                if (code != 0) return code;
                break;
            }
            case TaskKind::Solve: SolveTask(&hand, w); break;
            default: UpdateTask(&hand, w); break;
            }
        }
    }
    return 0;
}

std::int32_t ProcessTaskStaticFact(WorkerContext* context) {
    DenseCholWorker& w = *area_record<DenseCholWorker>(context);
    const std::int32_t count = w.grid.count;
    std::int64_t number = 0;
    for (std::int32_t c = 0; c < count; ++c) {
        for (std::int32_t r = c; r < count; ++r, ++number) {
            // Tiles are numbered down each column: with 3 tile rows, (0,0) (1,0) (2,0) (1,1) (2,1)
            // (2,2) are 0 to 5, and of 2 threads thread 0 takes 0, 2 and 4. A tile depends only on
            // lower numbers, so shares working in rising order cannot wait on each other in a
            // circle.
            if (number % w.threads != w.thread) continue;
            std::int32_t code = 0;
            if (!static_tile(w, r, c, &code)) return code;
        }
    }
    return 0;
}

}  // namespace tavro
