#include "linalg/dense/sweep.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "host/packed.h"
#include "linalg/dense/crew_signal.h"
#include "host/sweep_step.h"
#include "host/services.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

// A diagonal element this small is stored in D as 0 under option f.
constexpr double kTinyDiagonal = 1.110223024625157e-16;
constexpr char kCpuCountName[] = "host.cpucount";

bool has_option(const char* options, std::size_t length, char letter) {
    return options != nullptr && std::memchr(options, letter, length) != nullptr;
}

// The thread count the kernel offers, 1 when it cannot be read.
std::int32_t kernel_thread_count() {
    std::int64_t count = 0;
    std::int64_t size = 8;
    if (Exported_JQHandle == nullptr ||
        Exported_JQHandle->jqNameValueGet(kCpuCountName, static_cast<std::int32_t>(sizeof kCpuCountName - 1),
                                          kNameValueInt64, &count, &size) != 0) {
        return 1;
    }
    return count < 1 ? 1 : count > 1024 ? 1024 : static_cast<std::int32_t>(count);
}

// Sets row and column p (diagonal included) to zero.
void clear_row_and_column(double* A, std::int32_t p, std::int32_t n) {
    double* row = A + packed_index(p, 0);
    for (std::int32_t j = 0; j <= p; ++j) row[j] = 0.0;
    double* col = row + p;
    for (std::int32_t j = p + 1; j < n; ++j) {
        col += j;
        *col = 0.0;
    }
}

double step_tolerance(double tol) {
    return tol >= 0.0 ? (tol < kSweepStepTolerance ? tol : kSweepStepTolerance) : -kSweepStepTolerance;
}

void fill_diagonal(const double* A, std::int32_t n, double* D, bool dropTiny) {
    for (std::int32_t i = 0; i < n; ++i) {
        const double d = A[packed_index(i, i)];
        D[i] = dropTiny && std::fabs(d) <= kTinyDiagonal ? 0.0 : d;
    }
}

}  // namespace

// ---------------------------------------------------------------- parallel step

// The steps that a parallel sweep hands to its workers. The calling thread
// publishes a step by raising `step`. Every band is cut into chunks of rows,
// and each band has a ticket (step << kChunkBits | next chunk) from which the
// threads claim its chunks: a thread starts on its own band and then helps
// with the others, so a step never waits for a worker that the system has
// not scheduled, only for chunks already claimed. Between steps a worker
// spins for a while (the caller needs only O(n) work to choose and prepare
// the next pivot), then sleeps on the condition; the caller takes the lock to
// wake it only when one sleeps.
struct alignas(64) SweepTicket {
    std::atomic<std::int64_t> value{0};
};

struct SweepCrew {
    // On lines of their own: workers wait on `step` while `finished` counts.
    CrewSignal step;
    alignas(64) std::atomic<std::int64_t> finished{0};  // chunks done over all steps
    std::atomic<bool> stop{false};
    std::int64_t target = 0;  // the caller's: `finished` once the current step is done
    std::int32_t bandCount = 0;
    SweepBand* bands = nullptr;
    std::unique_ptr<SweepTicket[]> tickets;
    std::unique_ptr<std::int32_t[]> chunkEnds;  // kChunksPerBand row ends per band
};

namespace {

constexpr int kChunksPerBand = 4;
constexpr int kChunkBits = 8;
constexpr std::int64_t kChunkMask = (std::int64_t{1} << kChunkBits) - 1;

// The number of the next step after `seen`, once the caller publishes it.
std::int64_t await_step(SweepCrew* crew, std::int64_t seen) { return await_signal(crew->step, seen); }

// The row update of one step on rows first ... end - 1 of the band's matrix.
void sweep_rows(const SweepBand* band, std::int32_t first, std::int32_t end) {
    const std::int32_t k = band->pivot;
    for (std::int32_t i = first; i < end; ++i) {
        if (i == k) continue;
        sweep_row_update(band->matrix + packed_index(i, 0), i + 1, band->E[i], band->D);
    }
}

// Claims the next chunk of band b in step s; -1 when none is left.
int claim_chunk(SweepCrew* crew, std::int32_t b, std::int64_t s) {
    std::atomic<std::int64_t>& ticket = crew->tickets[b].value;
    std::int64_t v = ticket.load(std::memory_order_acquire);
    for (;;) {
        if ((v >> kChunkBits) != s || (v & kChunkMask) >= kChunksPerBand) return -1;
        if (ticket.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
            return static_cast<int>(v & kChunkMask);
        }
    }
}

// Step s on every chunk this thread can claim, its own band first.
void work_step(SweepCrew* crew, std::int32_t home, std::int64_t s) {
    for (std::int32_t k = 0; k < crew->bandCount; ++k) {
        const std::int32_t b = (home + k) % crew->bandCount;
        const SweepBand* band = &crew->bands[b];
        for (int c; (c = claim_chunk(crew, b, s)) >= 0;) {
            const std::int32_t* ends = &crew->chunkEnds[static_cast<std::int64_t>(b) * kChunksPerBand];
            sweep_rows(band, c == 0 ? band->first : ends[c - 1], ends[c]);
            crew->finished.fetch_add(1, std::memory_order_release);
        }
    }
}

void crew_work(SweepBand* band) {
    SweepCrew* crew = band->crew;
    const auto home = static_cast<std::int32_t>(band - crew->bands);
    std::int64_t seen = 0;
    for (;;) {
        seen = await_step(crew, seen);
        if (crew->stop.load(std::memory_order_acquire)) return;
        work_step(crew, home, seen);
    }
}

// Publishes the bands' current contents as the next step; returns its number.
std::int64_t crew_publish(SweepCrew* crew) {
    const std::int64_t s = crew->step.value.load(std::memory_order_relaxed) + 1;
    crew->target += static_cast<std::int64_t>(crew->bandCount) * kChunksPerBand;
    for (std::int32_t b = 0; b < crew->bandCount; ++b) {
        crew->tickets[b].value.store(s << kChunkBits, std::memory_order_release);
    }
    raise_signal(crew->step, s);
    return s;
}

// Waits until every chunk of the published step has been updated.
void crew_join(SweepCrew* crew) {
    auto done = [&] { return crew->finished.load(std::memory_order_acquire) >= crew->target; };
    spin_then_yield(done);
}

// The crew of the pool's bands, with each band cut into chunks of about
// equal rows.
SweepCrew* make_crew(SweepBand* bands, std::int32_t T) {
    auto* crew = new SweepCrew;
    crew->bandCount = T;
    crew->bands = bands;
    crew->tickets = std::make_unique<SweepTicket[]>(static_cast<std::size_t>(T));
    crew->chunkEnds = std::make_unique<std::int32_t[]>(static_cast<std::size_t>(T) * kChunksPerBand);
    for (std::int32_t b = 0; b < T; ++b) {
        const std::int32_t first = bands[b].first, rows = bands[b].end - first;
        for (int c = 0; c < kChunksPerBand; ++c) {
            crew->chunkEnds[static_cast<std::int64_t>(b) * kChunksPerBand + c] =
                first + static_cast<std::int32_t>(static_cast<std::int64_t>(rows) * (c + 1) / kChunksPerBand);
        }
    }
    return crew;
}

}  // namespace

void sweepBlock(SweepBand* band) { sweep_rows(band, band->first, band->end); }

void sweepcb(void*, void* item) {
    auto* band = static_cast<SweepBand*>(item);
    if (band->crew != nullptr) crew_work(band);
    else sweepBlock(band);
}

void zpsweepi(std::int32_t threads, std::int32_t n, std::int32_t minOrder, std::int32_t force, SweepPool* sp) {
    if (minOrder == 0) minOrder = kSweepDefaultMinOrder;
    *sp = SweepPool{};
    sp->order = n;
    sp->threads = threads;
    HostPool* pool = host().taskPool;
    if ((threads < 2 || n < minOrder) && force == 0) {
        sp->serial = 1;
        sp->work = pool_new<double>(pool, n > 0 ? n : 1);
        return;
    }
    const std::int32_t T = threads < 1 ? 1 : threads;
    sp->threads = T;
    sp->serial = 0;
    sp->work = pool_new<double>(pool, 2 * static_cast<std::int64_t>(n > 0 ? n : 1));
    sp->bands = pool_new<SweepBand>(pool, T);
    // Row i holds i + 1 elements: bands ending at c*sqrt(i + 1) carry about
    // equal work.
    const double c = std::floor(static_cast<double>(n) * std::sqrt(1.0 / T));
    std::int32_t start = 0;
    for (std::int32_t i = 0; i < T; ++i) {
        SweepBand& b = sp->bands[i];
        b.first = start;
        b.end = i == T - 1 ? n : static_cast<std::int32_t>(c * std::sqrt(1.0 + i));
        if (b.end < b.first) b.end = b.first;
        if (b.end > n) b.end = n;
        b.order = n;
        start = b.end;
    }
    zpudi(&sp->puddle, T, kPuddleFatal, &sweepcb);
    // Every band but the last gets a worker for the pool's whole life.
    sp->crew = make_crew(sp->bands, T);
    for (std::int32_t i = 0; i + 1 < T; ++i) {
        sp->bands[i].crew = sp->crew;
        zpudenq(&sp->puddle, &sp->bands[i]);
    }
}

void zpsweep(double* A, std::int32_t k, char* status, SweepPool* sp, double tol) {
    const std::int32_t n = sp->order;
    if (sp->serial != 0) {
        zsweep(A, k, n, status, sp->work, tol);
        wtpoll();
        return;
    }
    if (k < 0 || k >= n) {
        char text[64];
        std::snprintf(text, sizeof text, "sweep: invalid k: %i", k);
        xebug(text);
        return;
    }
    double* D = sp->work;
    double* E = sp->work + n;
    if (!sweep_step_prepare(A, k, n, status, tol, D, E)) return;
    for (std::int32_t i = 0; i < sp->threads; ++i) {
        SweepBand& b = sp->bands[i];
        b.pivot = k;
        b.matrix = A;
        b.E = E;
        b.D = D;
    }
    const std::int64_t step = crew_publish(sp->crew);
    work_step(sp->crew, sp->threads - 1, step);
    crew_join(sp->crew);
    wtpoll();
}

void zpsweept(SweepPool* sp) {
    HostPool* pool = host().taskPool;
    if (sp->work != nullptr) vmfree_handler(pool, sp->work, -1, 4);
    sp->work = nullptr;
    if (sp->serial == 0) {
        if (sp->crew != nullptr) {
            sp->crew->stop.store(true, std::memory_order_release);
            crew_publish(sp->crew);
            zpudwt(&sp->puddle);  // every worker has left its band
            delete sp->crew;
            sp->crew = nullptr;
        }
        if (sp->bands != nullptr) vmfree_handler(pool, sp->bands, -1, 4);
        sp->bands = nullptr;
        zpudt(&sp->puddle);
    }
}

// ---------------------------------------------------------------- pivoting sweep

std::int32_t zsweepr(double* A, std::int32_t k1, std::int32_t k2, std::int32_t n, char* status, double* D,
                     double tol, double* work, double* logdet, const char* options, SweepPool* pool,
                     std::int32_t threads) {
    SweepPool* made = nullptr;
    if (pool == nullptr && n >= kSweepParallelFrom) {
        if (threads < 0) threads = kernel_thread_count();
        if (threads >= 2) {
            made = pool_new<SweepPool>(host().taskPool);
            zpsweepi(threads, n, 0, 0, made);
            pool = made;
        }
    }

    const std::size_t optionLength = options != nullptr ? std::strlen(options) : 0;
    const double stol = step_tolerance(tol);
    const double t = std::fabs(tol);

    if (logdet != nullptr) *logdet = 0.0;
    if (has_option(options, optionLength, '0')) std::memset(status, '0', static_cast<std::size_t>(n));
    if (D != nullptr && has_option(options, optionLength, 'd')) {
        fill_diagonal(A, n, D, has_option(options, optionLength, 'f'));
    }

    std::int32_t count = 0;
    for (std::int32_t round = k1; round <= k2; ++round) {
        std::int32_t best = -1;
        double bar = t;
        for (std::int32_t p = k1; p <= k2; ++p) {
            if (status[p] != '0') continue;
            if (D != nullptr && D[p] == 0.0) continue;
            double r = A[packed_index(p, p)];
            if (D != nullptr) r /= std::fabs(D[p]);
            if (tol < 0.0) r = std::fabs(r);
            if (r > bar) {
                best = p;
                bar = r + kSweepPivotMargin;
            }
        }
        if (best < 0) break;
        ++count;
        if (logdet != nullptr) *logdet += std::log(A[packed_index(best, best)]);
        if (pool != nullptr) zpsweep(A, best, status, pool, stol);
        else zsweep(A, best, n, status, work, stol);
    }

    if (has_option(options, optionLength, 'z')) {
        for (std::int32_t p = k1; p <= k2; ++p) {
            if (status[p] == '0') clear_row_and_column(A, p, n);
        }
    }
    if (made != nullptr) {
        zpsweept(made);
        vmfree_handler(host().taskPool, made, -1, 4);
    }
    return count;
}

// ---------------------------------------------------------------- guarded step

std::int32_t zsweeps(double* A, std::int32_t k, std::int32_t n, char* status, double* D, double* out, double tol,
                     double* work, std::int32_t* which, const char* options) {
    // The largest reciprocal tolerance: the square root of the largest double.
    const double hinv = tol != 0.0 ? 1.0 / tol : 1.3407807929943e+154;
    *which = -1;
    const double J = D != nullptr ? tol * std::fabs(D[k]) : tol;
    const double stol = step_tolerance(tol);
    const double d = A[packed_index(k, k)];

    const std::size_t optionLength = options != nullptr ? std::strlen(options) : 0;
    const bool clear = has_option(options, optionLength, 'z');
    if (has_option(options, optionLength, '0')) std::memset(status, '0', static_cast<std::size_t>(n));
    if (D != nullptr && has_option(options, optionLength, 'd')) fill_diagonal(A, n, D, false);

    if (J >= 0.0 ? d <= J : std::fabs(d) <= -J) *which = k;

    if (*which < 0) {
        const double akk = A[packed_index(k, k)];
        for (std::int32_t i = 0; i < n; ++i) {
            if (status[i] != '1') continue;
            const double aik = A[packed_index_sym(i, k)];
            double q = aik * aik / akk + A[packed_index(i, i)];
            if (D != nullptr) q *= std::fabs(D[i]);
            const bool within = hinv >= 0.0 ? q <= hinv : std::fabs(q) <= -hinv;
            if (!within) {
                *which = i;
                break;
            }
        }
    }

    if (*which < 0) {
        zsweep(A, k, n, status, work, stol);
        if (clear && status[k] == '0') clear_row_and_column(A, k, n);
        return 0;
    }

    const std::int32_t w = *which;
    std::int32_t result = 0;
    if (out != nullptr) {
        const double* P = A;
        double* copy = nullptr;
        if (w != k) {
            const std::int64_t size = packed_size(n);
            copy = static_cast<double*>(
                vmalcp_handler(host().taskPool, static_cast<std::uint64_t>(size) * sizeof(double), 0x3004));
            if (copy == nullptr) {
                for (std::int32_t j = 0; j < n; ++j) out[j] = 0.0;
                xmemmsg(size * static_cast<std::int64_t>(sizeof(double)));
                if (clear) clear_row_and_column(A, k, n);
                return 1;
            }
            std::memcpy(copy, A, static_cast<std::size_t>(size) * sizeof(double));
            zsweep(copy, w, n, status, work, stol);
            zsweep(copy, k, n, status, work, stol);
            P = copy;
        }
        for (std::int32_t j = 0; j < n; ++j) {
            if (status[j] == '0') out[j] = 0.0;
            else out[j] = j < w ? P[packed_index(w, j)] : -P[packed_index(j, w)];
        }
        if (w != k) {
            status[w] = '1';
            status[k] = '0';
            vmfree_handler(host().taskPool, copy, -1, 4);
        }
    }
    if (clear) clear_row_and_column(A, k, n);
    return result;
}

}  // namespace tavro
