#include "linalg/parallel/sparse_chol.h"

#include <algorithm>
#include <cmath>

#include "linalg/parallel/dense_chol_serial.h"
#include "linalg/parallel/dense_utilities.h"
#include "linalg/parallel/la_blas.h"
#include "linalg/parallel/la_shares.h"
#include "util/atomics.h"

namespace tavro {

namespace {

// The state every thread of one numeric run shares.
struct SparseRun {
    SparseCholFactor* factor = nullptr;
    TaskScheduler scheduler;
    KernelLock* leafLock = nullptr;
    std::int64_t finished = 0;  // supernodes whose factor task has started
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

struct Snode {
    std::int32_t first, C, R;
    const std::int32_t* rows;
    double* values;  // row by row, C values a row
};

Snode snode(const SparseCholFactor* f, std::int32_t s) {
    const std::int32_t first = f->snodeFirstColumn[s];
    return {first, f->snodeFirstColumn[s + 1] - first,
            static_cast<std::int32_t>(f->snodeRowStart[s + 1] - f->snodeRowStart[s]), f->snodeRows + f->snodeRowStart[s],
            f->factorValues + f->snodeValueStart[s]};
}

bool aborted(const SparseRun* run) { return __atomic_load_n(&run->abort, __ATOMIC_ACQUIRE) != 0; }
void set_abort(SparseRun* run) { __atomic_store_n(&run->abort, 1, __ATOMIC_RELEASE); }

// Copies the input entries of a range of supernodes into their tiles.
std::int32_t PopulateSNodesChol(WorkerContext* context) {
    const SnodeRange& r = *area_record<SnodeRange>(context);
    for (std::int32_t s = r.first; s < r.end; ++s) {
        const Snode t = snode(r.factor, s);
        std::fill(t.values, t.values + static_cast<std::int64_t>(t.R) * t.C, 0.0);
        for (std::int32_t p = t.C; p < t.R; ++p) r.relative[t.rows[p]] = p;
        for (std::int32_t c = t.first; c < t.first + t.C; ++c) {
            for (std::int32_t e = r.colp[c]; e < r.colp[c + 1]; ++e) {
                const std::int32_t row = r.rows[e];
                if (row < c) continue;
                const std::int32_t p = row < t.first + t.C ? row - t.first : r.relative[row];
                t.values[static_cast<std::int64_t>(p) * t.C + (c - t.first)] = r.vals[e];
            }
        }
    }
    return 0;
}

// Keeps a ready task in hand or pushes it; a failed push aborts the run.
void hand_or_push(SparseCholWorker& w, Task* hand, const Task& ready) {
    if (hand->kind == TaskKind::None) {
        *hand = ready;
    } else if (scheduler_push(&w.run->scheduler, w.thread, ready) != 0) {
        set_abort(w.run);
    }
}

// Factor task: the diagonal block, then the external rows by a triangular
// solve; the supernode's update to its ancestors follows at once.
std::int32_t FactorTaskChol(Task* hand, SparseCholWorker& w) {
    const std::int32_t s = hand->snode;
    *hand = Task{};
    jqAtomicAdd(&w.run->finished, 1);
    const Snode t = snode(w.run->factor, s);
    const std::int32_t code = LA_DenseCholeskyUFactorize(t.C, t.values, t.C, nullptr, w.run->stopOnZeroPivot,
                                                         w.run->factor->pivotTolerance);
    if (code != 0) return code;
    if (t.R > t.C) {
        blas::trsm('L', 'U', 'T', 'N', t.C, t.R - t.C, 1.0, t.values, t.C, t.values + static_cast<std::int64_t>(t.C) * t.C, t.C);
        *hand = Task{TaskKind::External, s, 0, 0, 0, 0};
    }
    return 0;
}

// Subtracts F (upper triangle, l x l) from target supernode tau for the
// update rows first ... end - 1 (tau's columns) and every later update
// column; then tau's count falls and at 0 its factor task is ready.
void apply_to_target(SparseCholWorker& w, Task* hand, std::int32_t tau, const std::int32_t* rows, std::int32_t l,
                     std::int32_t first, std::int32_t end) {
    SparseCholFactor* f = w.run->factor;
    const Snode t = snode(f, tau);
    std::int32_t p = 0;
    for (std::int32_t j = first; j < l; ++j) {
        while (t.rows[p] < rows[j]) ++p;
        w.relative[j] = p;
    }
    std::lock_guard lock(f->tileLocks[tau]);
    for (std::int32_t i = first; i < end; ++i) {
        const std::int32_t column = rows[i] - t.first;
        const double* Fi = w.buffer + i;
        for (std::int32_t j = i; j < l; ++j) {
            t.values[static_cast<std::int64_t>(w.relative[j]) * t.C + column] -= Fi[static_cast<std::int64_t>(j) * l];
        }
    }
    if (--f->tileCounts[tau] == 0) hand_or_push(w, hand, Task{TaskKind::Factor, tau, 0, 0, 0, 0});
}

// External update: F = X' X of the external rows X, scattered into the
// supernodes that own those rows.
void ExternalUpdateChol(Task* hand, SparseCholWorker& w) {
    const std::int32_t s = hand->snode;
    *hand = Task{};
    const Snode t = snode(w.run->factor, s);
    const std::int32_t l = t.R - t.C;
    const double* X = t.values + static_cast<std::int64_t>(t.C) * t.C;
    if (t.C == 1) my_outer_prod(l, l, X, X, w.buffer);
    else blas::syrk('U', 'T', l, t.C, 1.0, X, t.C, 0.0, w.buffer, l);
    const std::int32_t* rows = t.rows + t.C;
    for (std::int32_t i = 0; i < l;) {
        const std::int32_t tau = w.run->factor->columnSnode[rows[i]];
        const std::int32_t endColumn = w.run->factor->snodeFirstColumn[tau + 1];
        std::int32_t end = i;
        while (end < l && rows[end] < endColumn) ++end;
        apply_to_target(w, hand, tau, rows, l, i, end);
        i = end;
    }
}

// Own stack, then a leaf, then the pool or another thread's stack.
Task next_task(SparseCholWorker& w) {
    SparseRun* run = w.run;
    Task t = scheduler_pop_own(&run->scheduler, w.thread);
    if (t.kind != TaskKind::None) return t;
    {
        std::lock_guard lock(*run->leafLock);
        SparseCholFactor* f = run->factor;
        if (f->leavesTaken < f->leafCount) return Task{TaskKind::Factor, f->leafList[f->leavesTaken++], 0, 0, 0, 0};
    }
    if (aborted(run)) return Task{};
    return scheduler_take_or_steal(&run->scheduler, w.thread, kTaskKindCount);
}

bool all_started(const SparseRun* run) {
    return __atomic_load_n(&run->finished, __ATOMIC_ACQUIRE) == run->factor->snodeCount;
}

std::int32_t ProcessTask(WorkerContext* context) {
    SparseCholWorker& w = *area_record<SparseCholWorker>(context);
    while (!aborted(w.run)) {
        Task hand = next_task(w);
        if (hand.kind == TaskKind::None) {
            if (all_started(w.run)) break;
            std::lock_guard lock(*w.run->scheduler.idleLock);
            while (hand.kind == TaskKind::None && !all_started(w.run) && !aborted(w.run)) hand = next_task(w);
            if (hand.kind == TaskKind::None) break;
        }
        while (hand.kind != TaskKind::None) {
            if (hand.kind == TaskKind::Factor) {
                const std::int32_t code = FactorTaskChol(&hand, w);
                if (code != 0) {
                    set_abort(w.run);
                    w.status = -code;
                    return code;
                }
            } else {
                ExternalUpdateChol(&hand, w);
            }
        }
    }
    return 0;
}

// Populates the supernodes in up to T ranges, one per share.
std::int32_t populate(LaEnv* env, SparseCholFactor* f, std::int32_t T, const std::int32_t* colp,
                      const std::int32_t* rows, const double* vals, std::int32_t* relative) {
    PoolAllocator* a = env->allocator;
    auto* own = la_alloc<WorkerContext>(a, T);
    if (own == nullptr) return kLaNoMemory;
    for (std::int32_t t = 0; t < T; ++t) {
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
    PoolAllocator* a = env->allocator;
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
    for (std::int32_t t = 0; t < T && answer == kLaOk; ++t) {
        const std::int32_t status = area_record<SparseCholWorker>(la_share_area(env, own, t, T))->status;
        if (status < 0) answer = -status;
    }
    if (answer == kLaOk && run.abort != 0) answer = kLaNoMemory;
    la_free(a, own);
    return answer;
}

}  // namespace

std::int32_t NumericCholParallel(LaEnv* env, SparseCholFactor* f, const std::int32_t* colp,
                                 const std::int32_t* rows, const double* vals) {
    blas::SingleThreaded serialBlas;
    PoolAllocator* a = env->allocator;
    const std::int32_t T = std::max(1, env->threadCount);
    f->runState = 1;
    f->threadCount = T;
    f->pivotTolerance = env->pivotTolerance;
    SparseRun run;
    run.factor = f;
    run.stopOnZeroPivot = env->stopOnZeroPivot;
    const std::int64_t bufferLength = std::max<std::int64_t>(f->updateBufferLength, 1);
    auto* relative = la_alloc<std::int32_t>(a, static_cast<std::int64_t>(T) * std::max(f->order, 1));
    auto* buffers = la_alloc<double>(a, T * bufferLength);
    run.leafLock = la_locks_create(a, 1);
    std::int32_t answer = kLaNoMemory;
    if (relative != nullptr && buffers != nullptr && run.leafLock != nullptr &&
        scheduler_create(&run.scheduler, a, T, &run.schedulerStatus) == kLaOk) {
        std::copy(f->initialCounts, f->initialCounts + f->snodeCount, f->tileCounts);
        f->leavesTaken = std::min(T, f->leafCount);
        for (std::int32_t i = 0; i < f->leavesTaken; ++i) {
            scheduler_push(&run.scheduler, i, Task{TaskKind::Factor, f->leafList[i], 0, 0, 0, 0});
        }
        answer = populate(env, f, T, colp, rows, vals, relative);
        if (answer == kLaOk) answer = factor_run(env, run, T, buffers, relative);
    }
    scheduler_destroy(&run.scheduler);
    la_locks_destroy(a, run.leafLock, 1);
    la_free(a, buffers);
    la_free(a, relative);
    f->runState = -1;
    return answer;
}

std::int32_t LA_GetLRankLogDeterminant(const SparseCholFactor* f, std::int32_t* rank, std::uint8_t* flags,
                                       double* logdet) {
    std::int32_t r = 0;
    double sum = 0.0;
    for (std::int32_t s = 0; s < f->snodeCount; ++s) {
        const Snode t = snode(f, s);
        for (std::int32_t d = 0; d < t.C; ++d) {
            const double v = t.values[static_cast<std::int64_t>(d) * (t.C + 1)];
            const bool skipped = v == kZeroPivotMarker;
            if (!skipped) {
                ++r;
                sum += std::log(v);
            }
            if (flags != nullptr) flags[t.first + d] = skipped ? 0 : 1;
        }
        if (sum >= kZeroPivotMarker) return kLaTooLarge;
    }
    *rank = r;
    *logdet = 2.0 * sum;
    return kLaOk;
}

void LA_SparseCholeskySolve(const SparseCholFactor* f, double* x) {
    for (std::int32_t s = 0; s < f->snodeCount; ++s) {
        const Snode t = snode(f, s);
        for (std::int32_t c = 0; c < t.C; ++c) {
            const double v = x[t.first + c] /= t.values[static_cast<std::int64_t>(c) * t.C + c];
            for (std::int32_t p = c + 1; p < t.R; ++p) x[t.rows[p]] -= t.values[static_cast<std::int64_t>(p) * t.C + c] * v;
        }
    }
    for (std::int32_t s = f->snodeCount - 1; s >= 0; --s) {
        const Snode t = snode(f, s);
        for (std::int32_t c = t.C - 1; c >= 0; --c) {
            double v = x[t.first + c];
            for (std::int32_t p = c + 1; p < t.R; ++p) v -= t.values[static_cast<std::int64_t>(p) * t.C + c] * x[t.rows[p]];
            x[t.first + c] = v / t.values[static_cast<std::int64_t>(c) * t.C + c];
        }
    }
}

}  // namespace tavro
