/*
 * Factorises a sparse symmetric matrix in parallel by supernodes cut into tiles, then reads rank
 * and log-determinant off the factor or solves with it. NumericCholParallel copies the input into
 * the tiles, and only when that has ended do the threads run tasks: factor a diagonal tile, solve
 * a tile below it, update tiles of the same supernode, or update those of other supernodes. Each
 * tile carries a count of outstanding events, and the thread that brings it to zero creates the
 * tile's next task. That task is kept in hand when possible and otherwise pushed to the scheduler,
 * where other threads can steal it. A failure sets the shared abort flag, which ends the task
 * loops.
 */
#include "linalg/parallel/sparse_chol.h"

#include <algorithm>
#include <cmath>

#include "linalg/parallel/dense_chol_serial.h"
#include "linalg/parallel/dense_utilities.h"
#include "linalg/parallel/la_blas.h"
#include "linalg/parallel/la_shares.h"
#include "linalg/parallel/sparse_tiles.h"
#include "util/atomics.h"

namespace tavro {

namespace {

// A tile whose factor or solve is done.
constexpr std::int32_t kTileFinished = -2;

// The state every thread of one numeric run shares.
struct SparseRun {
    SparseCholFactor* factor = nullptr;
    TaskScheduler scheduler;
    KernelLock* leafLock = nullptr;
    std::int64_t finished = 0;  // supernodes whose last factor task has started
    std::int32_t abort = 0;     // set when a task failed or the pool could not grow
    std::int32_t stopOnZeroPivot = 0;
    std::int64_t schedulerStatus = 0;  // the scheduler's own stop word (unused here)
};

}  // namespace

// The worker area of one thread.
struct SparseCholWorker {
    SparseRun* run;
    std::int32_t thread;
    std::int32_t status;  // the negated code of a failed factorisation
    double* buffer;       // the update buffer
    std::int32_t* relative;
};

// One populate job: supernodes first ... end - 1.
struct SnodeRange {
    std::int32_t first;
    std::int32_t end;
    SparseCholFactor* factor;
    const std::int32_t* colp;
    const std::int32_t* rows;
    const double* vals;
    std::int32_t* relative;  // n entries
};

namespace {

bool aborted(const SparseRun* run) { return __atomic_load_n(&run->abort, __ATOMIC_ACQUIRE) != 0; }
void set_abort(SparseRun* run) { __atomic_store_n(&run->abort, 1, __ATOMIC_RELEASE); }

// Tile counts change under their tile's lock, but a solve reads the marks of
// its whole tile column under the diagonal tile's lock: accesses are atomic,
// the locks order them.
std::int32_t* count_of(const SparseCholWorker& w, const SnodeTiles& t, std::int32_t I, std::int32_t k) {
    return &w.run->factor->tileCounts[t.index(I, k)];
}
KernelLock& lock_of(const SparseCholWorker& w, const SnodeTiles& t, std::int32_t I, std::int32_t k) {
    return w.run->factor->tileLocks[t.index(I, k)];
}
// The mark is negative, so it cannot be confused with a count still running down to 0.
bool finished(std::int32_t* c) { return __atomic_load_n(c, __ATOMIC_RELAXED) == kTileFinished; }
void mark_finished(std::int32_t* c) { __atomic_store_n(c, kTileFinished, __ATOMIC_RELAXED); }
// True for exactly one caller, the one that removes the last wait; that caller alone creates the
// tile's task, so no tile is processed twice.
bool count_down(std::int32_t* c) { return __atomic_sub_fetch(c, 1, __ATOMIC_RELAXED) == 0; }

// Copies the input entries of a range of supernodes into their tiles.
std::int32_t PopulateSNodesChol(WorkerContext* context) {
    const SnodeRange& r = *area_record<SnodeRange>(context);
    for (std::int32_t s = r.first; s < r.end; ++s) {
        const SnodeTiles t = snode_tiles(r.factor, s);
        // Positions without an input entry have to start at zero, since updates are subtracted
        // from them.
        std::fill(t.values, r.factor->factorValues + r.factor->snodeValueStart[s + 1], 0.0);
        // Maps a global row to its position in this supernode. Entries of earlier supernodes are
        // not cleared, so each input row has to occur in the supernode's row list, or a stale
        // position would be used.
        for (std::int32_t p = t.C; p < t.R; ++p) r.relative[t.rows[p]] = p;
        for (std::int32_t c = t.first; c < t.first + t.C; ++c) {
            for (std::int32_t e = r.colp[c]; e < r.colp[c + 1]; ++e) {
                const std::int32_t row = r.rows[e];
                // Entries above the diagonal are skipped, so only the lower triangle of the input
                // counts.
                if (row < c) continue;
                // Rows of the supernode's own columns need no map: with first = 10 and C = 3, row
                // 11 is at position 1.
                const std::int32_t p = row < t.first + t.C ? row - t.first : r.relative[row];
                *t.at(p, c - t.first) = r.vals[e];
            }
        }
    }
    return 0;
}

// Keeps a ready task in hand or pushes it; a failed push aborts the run.
void hand_or_push(SparseCholWorker& w, Task* hand, const Task& ready) {
    // Task functions copy their fields and clear the hand before they get here; otherwise no
    // successor could be kept.
    if (hand->kind == TaskKind::None) {
        *hand = ready;
    } else if (scheduler_push(&w.run->scheduler, w.thread, ready) != 0) {
        set_abort(w.run);
    }
}

Task factor_task(std::int32_t s, std::int32_t k) { return Task{TaskKind::Factor, s, 0, 0, k, 0}; }
Task solve_task(std::int32_t s, std::int32_t I, std::int32_t k) { return Task{TaskKind::Solve, s, 0, I, k, 0}; }
// For an internal update row and third name the target tile (m, t), and column is the source
// column e.
Task internal_task(std::int32_t s, std::int32_t m, std::int32_t e, std::int32_t t) {
    return Task{TaskKind::Update, s, 0, m, e, t};
}
Task external_task(std::int32_t s, std::int32_t D, std::int32_t G, std::int32_t E) {
    return Task{TaskKind::External, s, 0, D, G, E};
}

// Factor task (s, k): the diagonal block; external rows inside the diagonal
// tile are solved at once and send their update; the solves of the column
// lose one wait.
std::int32_t FactorTaskChol(Task* hand, SparseCholWorker& w) {
    const SnodeTiles t = snode_tiles(w.run->factor, hand->snode);
    const std::int32_t k = hand->column;
    *hand = Task{};
    // Counted when the last diagonal tile starts, which is enough for idle threads to stop
    // searching; solves and updates still to come belong to threads that are at work.
    if (k == t.H) jqAtomicAdd(&w.run->finished, 1);
    const std::int32_t wk = t.w(k);
    double* diagonal = t.tile(k, k);
    const std::int32_t code =
        LA_DenseCholeskyUFactorize(wk, diagonal, wk, nullptr, w.run->stopOnZeroPivot, w.run->factor->pivotTolerance);
    if (code != 0) return code;
    // When the columns do not fill the last tile, external rows share it. With C = 10, nb = 4 and
    // at least 12 rows, the last diagonal tile has wk = 2 and q = 2; the external part starts
    // after the wk * wk values of the square.
    const std::int32_t q = k == t.H ? t.diagonalExternal() : 0;
    if (q > 0) {
        blas::trsm('L', 'U', 'T', 'N', wk, q, 1.0, diagonal, wk, diagonal + static_cast<std::int64_t>(wk) * wk, wk);
        // The mark is set before the loop below releases any solve of this column, so each solved
        // tile with external rows finds the diagonal tile finished and pairs with it.
        std::lock_guard lock(lock_of(w, t, k, k));
        mark_finished(count_of(w, t, k, k));
        *hand = external_task(t.s, k, k, k);
    }
    for (std::int32_t I = k + 1; I < t.tileRows; ++I) {
        std::lock_guard lock(lock_of(w, t, I, k));
        // The factor is only one of the waits; if updates to the tile are outstanding, the last of
        // them creates the solve instead.
        if (count_down(count_of(w, t, I, k))) hand_or_push(w, hand, solve_task(t.s, I, k));
    }
    return 0;
}

// Solve task (s, I, k); then, under the diagonal tile's lock, the tile is
// paired with every finished tile of its column (itself included): each
// pair is handled once, by whichever of the two finished second.
void SolveTaskChol(Task* hand, SparseCholWorker& w) {
    const SnodeTiles t = snode_tiles(w.run->factor, hand->snode);
    const std::int32_t I = hand->row, k = hand->column;
    *hand = Task{};
    blas::trsm('L', 'U', 'T', 'N', t.w(k), t.h(I), 1.0, t.tile(k, k), t.w(k), t.tile(I, k), t.w(k));
    // The diagonal tile's lock, not the tile's own, serialises marking and pairing for the whole
    // column. Of two tiles finishing together, the second to get the lock sees both marks, so
    // their pair is neither lost nor handled twice.
    std::lock_guard lock(lock_of(w, t, k, k));
    mark_finished(count_of(w, t, I, k));
    auto done = [&](std::int32_t i) { return finished(count_of(w, t, i, k)); };
    for (std::int32_t i = k + 1; i <= std::min(I, t.H); ++i)
        if (done(i)) hand_or_push(w, hand, internal_task(t.s, I, k, i));
    if (I <= t.H) {
        for (std::int32_t i = I + 1; i < t.tileRows; ++i)
            if (done(i)) hand_or_push(w, hand, internal_task(t.s, i, k, I));
    }
    // The same pairing for rows outside the supernode, whose products go to other supernodes; the
    // later tile row is passed first, so D >= E holds in ApplyUpdatesChol.
    if (t.hasExternal(I)) {
        for (std::int32_t i = t.firstExternalTileRow(); i <= I; ++i)
            if (i >= k && done(i)) hand_or_push(w, hand, external_task(t.s, I, k, i));
        for (std::int32_t i = I + 1; i < t.tileRows; ++i)
            if (done(i)) hand_or_push(w, hand, external_task(t.s, i, k, I));
    }
}

// Internal update: tile (m, tc) -= tile (m, e) tile (tc, e)' under the target's lock.
void UpdateInternalTaskChol(Task* hand, SparseCholWorker& w) {
    const SnodeTiles t = snode_tiles(w.run->factor, hand->snode);
    const std::int32_t m = hand->row, e = hand->column, tc = hand->third;
    *hand = Task{};
    // The source column e lies left of tc and is therefore never the last, possibly narrower one,
    // so its width is nb.
    const std::int32_t wt = t.w(tc), nb = t.nb;
    std::lock_guard lock(lock_of(w, t, m, tc));
    if (m == tc) {
        blas::syrk('U', 'T', wt, nb, -1.0, t.tile(tc, e), nb, 1.0, t.tile(tc, tc), wt);
        // External rows in the last diagonal tile need the update too. They follow the first wt
        // rows in the source and the wt * wt square in the target.
        const std::int32_t q = tc == t.H ? t.diagonalExternal() : 0;
        if (q > 0) {
            blas::gemm('T', 'N', wt, q, nb, -1.0, t.tile(tc, e), nb, t.tile(m, e) + static_cast<std::int64_t>(wt) * nb,
                       nb, 1.0, t.tile(tc, tc) + static_cast<std::int64_t>(wt) * wt, wt);
        }
    } else {
        blas::gemm('T', 'N', wt, t.h(m), nb, -1.0, t.tile(tc, e), nb, t.tile(m, e), nb, 1.0, t.tile(m, tc), wt);
    }
    // The hand was cleared above and nothing else has filled it, so the successor is stored
    // directly.
    if (count_down(count_of(w, t, m, tc))) *hand = m == tc ? factor_task(t.s, tc) : solve_task(t.s, m, tc);
}

// Subtracts the update block from target tile (Q, k) under its lock; the
// tile then loses one wait.
void ApplyUpdatesBlockChol(SparseCholWorker& w, Task* hand, const SnodeTiles& target, std::int32_t Q, std::int32_t k,
                 const std::int32_t* U, std::int32_t i, std::int32_t i2, std::int32_t j, std::int32_t j2,
                 std::int32_t ldF, bool same) {
    double* tile = target.tile(Q, k);
    const std::int32_t wk = target.w(k);
    std::lock_guard lock(lock_of(w, target, Q, k));
    // Index a picks a target column and b a target row. With first = 20, nb = 4, k = 1, Q = 2 and
    // wk = 4, global column 25 gives column 1 and relative position 9 gives row 1, hence offset 1
    // * 4 + 1 = 5 in the tile.
    for (std::int32_t a = i; a < i2; ++a) {
        const std::int32_t column = U[a] - target.first - k * target.nb;
        const double* Fa = w.buffer + a;
        // A product of a tile row with itself is symmetric and syrk fills only its upper triangle,
        // so b starts no lower than a.
        for (std::int32_t b = same ? std::max(j, a) : j; b < j2; ++b) {
            tile[static_cast<std::int64_t>(w.relative[b] - Q * target.nb) * wk + column] -=
                Fa[static_cast<std::int64_t>(b) * ldF];
        }
    }
    // One call removes one wait, however many entries it subtracts; the initial counts have to be
    // made by the same division into blocks.
    if (count_down(count_of(w, target, Q, k))) {
        hand_or_push(w, hand, Q == k ? factor_task(target.s, k) : solve_task(target.s, Q, k));
    }
}

// External update (s, D, G, E): F = X_E' X_D over the external rows of tile
// rows E and D of source column G, scattered into their owners.
void ApplyUpdatesChol(Task* hand, SparseCholWorker& w) {
    const SnodeTiles t = snode_tiles(w.run->factor, hand->snode);
    const std::int32_t D = hand->row, G = hand->column, E = hand->third;
    *hand = Task{};
    // Only the external rows of tile row E take part. With C = 10, nb = 4, E = 2 and a full tile,
    // from is 10, l is 8 + 4 - 10 = 2, and XE skips two rows of wg values.
    const std::int32_t wg = t.w(G), from = t.externalFrom(E);
    const std::int32_t l = E * t.nb + t.h(E) - from;
    const double* XE = t.tile(E, G) + static_cast<std::int64_t>(from - E * t.nb) * wg;
    const bool same = D == E;
    // When D differs from E it lies below it, so all rows of tile row D are external and no offset
    // is needed.
    const std::int32_t u = same ? l : t.h(D);
    // The product goes into the thread's own buffer without a lock; locks are taken only for the
    // subtraction, one target tile at a time. The buffer has to hold l * u values.
    if (same && wg == 1) my_outer_prod(l, l, XE, XE, w.buffer);
    else if (same) blas::syrk('U', 'T', l, wg, 1.0, XE, wg, 0.0, w.buffer, l);
    else if (wg == 1) my_outer_prod(l, u, XE, t.tile(D, G), w.buffer);
    else blas::gemm('T', 'N', l, u, wg, 1.0, XE, wg, t.tile(D, G), wg, 0.0, w.buffer, l);
    const std::int32_t* U = t.rows + from;
    const std::int32_t* V = same ? U : t.rows + D * t.nb;
    // The block function reads the target positions for index b from w.relative, so that array has
    // to belong to this thread alone.
    scatter_update(w.run->factor, U, l, V, u, same, w.relative,
                   [&](const SnodeTiles& target, std::int32_t Q, std::int32_t k, std::int32_t i, std::int32_t i2,
                       std::int32_t j, std::int32_t j2) {
                       ApplyUpdatesBlockChol(w, hand, target, Q, k, U, i, i2, j, j2, l, same);
                   });
}

// Own stack, then a leaf, then the pool or another thread's stack.
Task GetNextTaskSChol(SparseCholWorker& w) {
    SparseRun* run = w.run;
    Task t = scheduler_pop_own(&run->scheduler, w.thread);
    if (t.kind != TaskKind::None) return t;
    {
        std::lock_guard lock(*run->leafLock);
        SparseCholFactor* f = run->factor;
        // leavesTaken changes only under leafLock while threads run, so each leaf is handed out
        // once. A leaf begins with its first diagonal tile.
        if (f->leavesTaken < f->leafCount) return factor_task(f->leafList[f->leavesTaken++], 0);
    }
    // Tested only before the search elsewhere; a task from the own stack or a leaf is still
    // returned in an aborted run.
    if (aborted(run)) return Task{};
    return scheduler_take_or_steal(&run->scheduler, w.thread, kTaskKindCount);
}

bool all_started(const SparseRun* run) {
    return __atomic_load_n(&run->finished, __ATOMIC_ACQUIRE) == run->factor->snodeCount;
}

// Runs the task in hand and its successors; the failing factor's code, or 0.
std::int32_t run_chain(SparseCholWorker& w, Task hand) {
    // Each task function empties the hand and may put a successor into it, so the chain ends when
    // a task leaves none. The abort flag is not tested in between.
    while (hand.kind != TaskKind::None) {
        switch (hand.kind) {
        case TaskKind::Factor: {
            const std::int32_t code = FactorTaskChol(&hand, w);
            if (code != 0) return code;
            break;
        }
        case TaskKind::Solve: SolveTaskChol(&hand, w); break;
        case TaskKind::Update: UpdateInternalTaskChol(&hand, w); break;
        default: ApplyUpdatesChol(&hand, w); break;
        }
    }
    return 0;
}

std::int32_t ProcessTask(WorkerContext* context) {
    SparseCholWorker& w = *area_record<SparseCholWorker>(context);
    while (!aborted(w.run)) {
        Task hand = GetNextTaskSChol(w);
        if (hand.kind == TaskKind::None) {
            if (all_started(w.run)) break;
            // Only one idle thread searches at a time; the others block here instead of contending
            // for the stacks. The lock is released before the found task runs. leafLock is taken
            // while idleLock is held, so the opposite order must not be introduced.
            std::lock_guard lock(*w.run->scheduler.idleLock);
            while (hand.kind == TaskKind::None && !all_started(w.run) && !aborted(w.run)) hand = GetNextTaskSChol(w);
            if (hand.kind == TaskKind::None) break;
        }
        const std::int32_t code = run_chain(w, hand);
        if (code != 0) {
            // The other threads leave after their current chain. The code is stored negated in the
            // area, where factor_run finds it for worker and caller alike.
            set_abort(w.run);
            w.status = -code;
            return code;
        }
    }
    return 0;
}

// Populates the supernodes in up to T ranges, one per share.
std::int32_t populate(LaEnv* env, SparseCholFactor* f, std::int32_t T, const std::int32_t* colp,
                      const std::int32_t* rows, const double* vals, std::int32_t* relative) {
    LaAllocator* a = env->allocator;
    auto* own = la_alloc<WorkerContext>(a, T);
    if (own == nullptr) return kLaNoMemory;
    for (std::int32_t t = 0; t < T; ++t) {
        // The 64-bit product keeps the split from overflowing. Ten supernodes over four shares
        // give the bounds 0, 2, 5, 7, 10; with fewer supernodes than shares some ranges are empty.
        // The ranges do not overlap, so no locks are needed.
        const auto first = static_cast<std::int32_t>(static_cast<std::int64_t>(f->snodeCount) * t / T);
        const auto end = static_cast<std::int32_t>(static_cast<std::int64_t>(f->snodeCount) * (t + 1) / T);
        *area_record<SnodeRange>(la_share_area(env, own, t, T)) =
            SnodeRange{first, end, f, colp, rows, vals, relative + static_cast<std::int64_t>(t) * f->order};
    }
    std::int64_t stop = 0;
    std::int32_t callerResult = 0;
    const std::int32_t answer = la_run_shares(env, T, &PopulateSNodesChol, own, &stop, &callerResult);
    la_free(a, own);
    return answer;
}

// The factorisation proper, once the values are in place.
std::int32_t factor_run(LaEnv* env, SparseRun& run, std::int32_t T, double* buffers, std::int32_t* relative) {
    LaAllocator* a = env->allocator;
    SparseCholFactor* f = run.factor;
    auto* own = la_alloc<WorkerContext>(a, T);
    if (own == nullptr) return kLaNoMemory;
    const std::int64_t bufferLength = std::max<std::int64_t>(f->updateBufferLength, 1);
    for (std::int32_t t = 0; t < T; ++t) {
        *area_record<SparseCholWorker>(la_share_area(env, own, t, T)) =
            SparseCholWorker{&run, t, 0, buffers + t * bufferLength, relative + static_cast<std::int64_t>(t) * f->order};
    }
    std::int64_t stop = 0;
    std::int32_t callerResult = 0;
    std::int32_t answer = la_run_shares(env, T, &ProcessTask, own, &stop, &callerResult);
    // Read after all shares have ended, and from the areas they really used, the pool's or own. If
    // several factorisations failed, the lowest thread number decides.
    for (std::int32_t t = 0; t < T && answer == kLaOk; ++t) {
        const std::int32_t status = area_record<SparseCholWorker>(la_share_area(env, own, t, T))->status;
        if (status < 0) answer = -status;
    }
    // Abort without a stored code comes from a failed push. It is tested after the codes, because
    // a failed factorisation sets the flag as well.
    if (answer == kLaOk && run.abort != 0) answer = kLaNoMemory;
    la_free(a, own);
    return answer;
}

}  // namespace

std::int32_t NumericCholParallel(LaEnv* env, SparseCholFactor* f, const std::int32_t* colp,
                                 const std::int32_t* rows, const double* vals) {
    blas::SingleThreaded serialBlas;
    LaAllocator* a = env->allocator;
    const std::int32_t T = la_call_threads(env);
    f->runState = 1;
    f->threadCount = T;
    f->pivotTolerance = env->pivotTolerance;
    SparseRun run;
    run.factor = f;
    run.stopOnZeroPivot = env->stopOnZeroPivot;
    const std::int64_t bufferLength = std::max<std::int64_t>(f->updateBufferLength, 1);
    // One slice of order entries per thread, used first for populating and then again for the
    // updates.
    auto* relative = la_alloc<std::int32_t>(a, static_cast<std::int64_t>(T) * std::max(f->order, 1));
    auto* buffers = la_alloc<double>(a, T * bufferLength);
    run.leafLock = la_locks_create(a, 1);
    std::int32_t answer = kLaNoMemory;
    if (relative != nullptr && buffers != nullptr && run.leafLock != nullptr &&
        scheduler_create(&run.scheduler, a, T, &run.schedulerStatus) == kLaOk) {
        // The run counts down a copy, so the initial counts remain for the next numeric
        // factorisation.
        std::copy(f->initialCounts, f->initialCounts + f->tileCount, f->tileCounts);
        // The first leaves go one to a stack before any thread runs. With T = 4 and 3 leaves,
        // threads 0 to 2 get one each and thread 3 has to look elsewhere; further leaves are
        // handed out by GetNextTaskSChol.
        f->leavesTaken = std::min(T, f->leafCount);
        for (std::int32_t i = 0; i < f->leavesTaken; ++i) scheduler_push(&run.scheduler, i, factor_task(f->leafList[i], 0));
        // All values have to be in place before the first task, because an update may subtract
        // from tiles of any later supernode.
        answer = populate(env, f, T, colp, rows, vals, relative);
        if (answer == kLaOk) answer = factor_run(env, run, T, buffers, relative);
    }
    // Reached also when scheduler_create was never called or an allocation failed, so the clean-up
    // calls have to accept empty objects.
    scheduler_destroy(&run.scheduler);
    la_locks_destroy(a, run.leafLock, 1);
    la_free(a, buffers);
    la_free(a, relative);
    // Set after a failure too, so only the answer tells whether the factor can be used.
    f->runState = -1;
    return answer;
}

std::int32_t LA_GetLRankLogDeterminant(const SparseCholFactor* f, std::int32_t* rank, std::uint8_t* flags,
                                       double* logdet) {
    std::int32_t r = 0;
    double sum = 0.0;
    for (std::int32_t s = 0; s < f->snodeCount; ++s) {
        const SnodeTiles t = snode_tiles(f, s);
        for (std::int32_t c = 0; c < t.C; ++c) {
            const double v = *t.at(c, c);
            const bool skipped = v == kZeroPivotMarker;
            if (!skipped) {
                ++r;
                sum += std::log(v);
            }
            // Flags are the numbers 0 and 1 here, not the characters that the dense routine
            // writes.
            if (flags != nullptr) flags[t.first + c] = skipped ? 0 : 1;
        }
        // Tested once per supernode; on this return rank and logdet are not written, though flags
        // already are.
        if (sum >= kZeroPivotMarker) return kLaTooLarge;
    }
    *rank = r;
    *logdet = 2.0 * sum;
    return kLaOk;
}

// Solves L L' x = b in place, with x in the factor's own column order; no permutation is applied.
// For L with rows (2), (1 3) and b = (4, 11), the forward pass gives (2, 3) and the backward pass
// (0.5, 1).
void LA_SparseCholeskySolve(const SparseCholFactor* f, double* x) {
    for (std::int32_t s = 0; s < f->snodeCount; ++s) {
        const SnodeTiles t = snode_tiles(f, s);
        for (std::int32_t c = 0; c < t.C; ++c) {
            const double v = x[t.first + c] /= *t.at(c, c);
            // Column-wise elimination: the solved value is removed from all rows below at once, so
            // x at a later column is complete when its turn comes.
            for (std::int32_t p = c + 1; p < t.R; ++p) x[t.rows[p]] -= *t.at(p, c) * v;
        }
    }
    // Supernodes and columns run backwards, because each value depends on the final x of the rows
    // below it.
    for (std::int32_t s = f->snodeCount - 1; s >= 0; --s) {
        const SnodeTiles t = snode_tiles(f, s);
        for (std::int32_t c = t.C - 1; c >= 0; --c) {
            double v = x[t.first + c];
            for (std::int32_t p = c + 1; p < t.R; ++p) v -= *t.at(p, c) * x[t.rows[p]];
            x[t.first + c] = v / *t.at(c, c);
        }
    }
}

}  // namespace tavro
