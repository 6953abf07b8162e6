// The spline-baseline likelihood: one pass over a stratum's rows, its
// wrapper over the BY group's row file, and the optimizer's callbacks.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "bayes/bayes_run.h"
#include "bayes/passes/timed_crews.h"
#include "bayes/spline/spline_model.h"
#include "common/optimizer_bridge.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "host/packed.h"
#include "host/services.h"
#include "linalg/dense/chunk_crew.h"
#include "prob/exp_rows.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

double dot(const double* a, const double* b, std::int32_t n) {
    double s = 0.0;
    for (std::int32_t i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}

// x += a y over n values.
void add_scaled(double* x, const double* y, std::int32_t n, double a) {
    for (std::int32_t i = 0; i < n; ++i) x[i] += a * y[i];
}

// A += a v v' on the packed lower triangle of order n (rows i, columns j <= i).
void rank_one(double* A, const double* v, std::int32_t n, double a) {
    for (std::int32_t i = 0; i < n; ++i) {
        const double avi = a * v[i];
        if (avi == 0.0) {
            A += i + 1;
            continue;
        }
        for (std::int32_t j = 0; j <= i; ++j) A[j] += avi * v[j];
        A += i + 1;
    }
}

double positive_part(double v) { return v > 0.0 ? v : 0.0; }

}  // namespace

// The powers of the positive parts are products (no pow): the basis is
// evaluated for every row at every evaluation of the likelihood.
void spline_basis(double u, const double* k, std::int32_t K, double* z, double* d) {
    z[0] = 1.0;
    z[1] = u;
    if (d != nullptr) {
        d[0] = 0.0;
        d[1] = 1.0;
    }
    const double first = k[0], last = k[K - 1];
    const double a0 = positive_part(u - first), aK = positive_part(u - last);
    const double a0Squared = a0 * a0, aKSquared = aK * aK;
    const double a0Cubed = a0Squared * a0, aKCubed = aKSquared * aK;
    for (std::int32_t j = 2; j < K; ++j) {
        const double l = (last - k[j - 1]) / (last - first);
        const double a = positive_part(u - k[j - 1]);
        z[j] = a * a * a - l * a0Cubed - (1.0 - l) * aKCubed;
        if (d != nullptr) d[j] = 3.0 * (a * a - l * a0Squared - (1.0 - l) * aKSquared);
    }
}

std::int32_t spline_rows_pass(const SplineModel& m, const SplineRows& r, const double* theta, SplineMode mode,
                              double* logLik, double* gradient, double* information) {
    const std::int32_t K = m.knotCount, S = m.splineCount, q = m.regressionCount, n = S + q;
    const SplineRowLayout& f = r.layout;
    const double* gamma = theta + r.blockOffset;
    const double* beta = theta + S;
    double* z = m.basisRow;
    double* d = m.slopeRow;
    std::fill(z, z + n, 0.0);
    std::fill(d, d + S, 0.0);
    double* zBlock = z + r.blockOffset;
    double* dBlock = d + r.blockOffset;
    const bool derivatives = mode != SplineMode::Value;
    const bool hessian = mode == SplineMode::Hessian;
    const std::int32_t stride = basis_stride(K, f.entry >= 0);
    double ll = 0.0;
    std::int32_t status = 0;
    for (std::int64_t i = 0; i < r.count; ++i) {
        const double* row = r.rows + i * f.width;
        const double w = (f.freq >= 0 ? row[f.freq] : 1.0) * (f.weight >= 0 ? row[f.weight] : 1.0);
        const bool event = row[f.status] == 1.0;
        double* cached = r.basis != nullptr ? r.basis + i * stride : nullptr;
        double u;
        if (cached != nullptr && r.basisFilled) {
            u = cached[0];
            std::copy(cached + 1, cached + 1 + K, zBlock);
            if (event) std::copy(cached + 1 + K, cached + 1 + 2 * K, dBlock);
        } else {
            u = std::log(row[f.time]);
            spline_basis(u, r.logKnots, K, zBlock, event ? dBlock : nullptr);
            if (cached != nullptr) {
                cached[0] = u;
                std::copy(zBlock, zBlock + K, cached + 1);
                if (event) std::copy(dBlock, dBlock + K, cached + 1 + K);
            }
        }
        std::copy(row + f.x, row + f.x + q, z + S);
        const double xb = dot(beta, z + S, q);
        const double eta = dot(gamma, zBlock, K) + xb;
        if (eta > kEtaGuard) {
            status = 1;
            break;
        }
        const double H = w * std::exp(eta);
        ll -= H;
        if (derivatives) add_scaled(gradient, z, n, -H);
        if (hessian) rank_one(information, z, n, H);
        if (event) {
            const double U = dot(gamma, dBlock, K);
            if (U < kSlopeGuard) {
                status = 1;
                break;
            }
            if (derivatives) {
                add_scaled(gradient, z, n, w);
                add_scaled(gradient + r.blockOffset, dBlock, K, w / U);
            }
            // The slope terms touch the spline part alone.
            if (hessian) rank_one(information, d, S, w / (U * U));
            ll += w * (eta - u + std::log(U));
        }
        if (f.entry < 0 || !(row[f.entry] > kEntryFloor)) continue;
        if (cached != nullptr && r.basisFilled) {
            std::copy(cached + 1 + 2 * K, cached + 1 + 3 * K, zBlock);
        } else {
            spline_basis(std::log(row[f.entry]), r.logKnots, K, zBlock, nullptr);
            if (cached != nullptr) std::copy(zBlock, zBlock + K, cached + 1 + 2 * K);
        }
        const double eta0 = dot(gamma, zBlock, K) + xb;
        if (eta0 > kEtaGuard) {
            status = 1;
            break;
        }
        const double H0 = w * std::exp(eta0);
        ll += H0;
        if (derivatives) add_scaled(gradient, z, n, H0);
        if (hessian) rank_one(information, z, n, -H0);
    }
    *logLik += ll;
    return status;
}

std::int32_t value_block_columns(std::int32_t q, const SplineRowLayout& layout) {
    return q + 2 + (layout.entry >= 0 ? 2 : 0) + (layout.freq >= 0 || layout.weight >= 0 ? 1 : 0);
}

namespace {

// The first column of each part of a value block (value_block_columns), in
// units of kSplineBlockRows values; -1 for a part the rows do not have.
struct BlockParts {
    std::int32_t x, logTime, event, logEntry, entered, weight;
};

BlockParts block_parts(std::int32_t q, const SplineRowLayout& f) {
    BlockParts b{};
    b.x = 0;
    b.logTime = q;
    b.event = q + 1;
    std::int32_t next = q + 2;
    b.logEntry = f.entry >= 0 ? next : -1;
    b.entered = f.entry >= 0 ? next + 1 : -1;
    if (f.entry >= 0) next += 2;
    b.weight = f.freq >= 0 || f.weight >= 0 ? next : -1;
    return b;
}

// One value block (at block) from count rows (at rows, width doubles each)
// and their cached bases (at basis, stride values each): the columns of
// value_block_columns, the log times those of the cache (its entry basis's
// z1 is the log entry time), w = frequency x weight as the row pass forms it.
void make_value_block(const double* rows, const double* basis, std::int64_t count, std::int32_t K, std::int32_t q,
                      const SplineRowLayout& f, const BlockParts& p, double* block) {
    const std::int64_t width = f.width;
    const std::int32_t stride = basis_stride(K, f.entry >= 0);
    const auto column = [block](std::int32_t c) { return block + c * kSplineBlockRows; };
    for (std::int32_t j = 0; j < q; ++j)
        for (std::int64_t i = 0; i < count; ++i) column(p.x + j)[i] = rows[i * width + f.x + j];
    for (std::int64_t i = 0; i < count; ++i) {
        const double* row = rows + i * width;
        const double* z = basis + i * stride;
        column(p.logTime)[i] = z[0];
        column(p.event)[i] = row[f.status] == 1.0 ? 1.0 : 0.0;
        if (p.entered >= 0) {
            const bool entered = row[f.entry] > kEntryFloor;
            column(p.entered)[i] = entered ? 1.0 : 0.0;
            column(p.logEntry)[i] = entered ? z[1 + 2 * K + 1] : 0.0;
        }
        if (p.weight >= 0) column(p.weight)[i] = (f.freq >= 0 ? row[f.freq] : 1.0) * (f.weight >= 0 ? row[f.weight] : 1.0);
    }
}

// The spline at count log times u with the K log knots k:
// value[i] = sum_j gamma_j z_j(u_i) and, when slope is given,
// slope[i] = sum_j gamma_j d_j(u_i), each sum in dot's order (0 + the
// first term, then term by term) over the values spline_basis gives (the
// same operations, so the same numbers): z_0 = 1, z_1 = u, d_0 = 0,
// d_1 = 1. Forming the basis costs less than reading it from memory.
// Work: the positive parts at the boundary knots, squared and cubed. Built
// for wider vectors too; no contraction (the file's compile options).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void spline_columns(const double* u, std::int64_t count, const double* k, std::int32_t K, const double* gamma, double* value,
                    double* slope) {
    const double first = k[0], last = k[K - 1];
    std::array<double, kSplineBlockRows> a0Squared, a0Cubed, aKSquared, aKCubed;
    for (std::int64_t i = 0; i < count; ++i) {
        const double a0 = positive_part(u[i] - first), aK = positive_part(u[i] - last);
        a0Squared[i] = a0 * a0;
        aKSquared[i] = aK * aK;
        a0Cubed[i] = a0Squared[i] * a0;
        aKCubed[i] = aKSquared[i] * aK;
    }
    const double g0 = gamma[0], g1 = gamma[1];
    for (std::int64_t i = 0; i < count; ++i) value[i] = (0.0 + g0 * 1.0) + g1 * u[i];
    if (slope != nullptr)
        for (std::int64_t i = 0; i < count; ++i) slope[i] = (0.0 + g0 * 0.0) + g1 * 1.0;
    for (std::int32_t j = 2; j < K; ++j) {
        const double l = (last - k[j - 1]) / (last - first), kj = k[j - 1], gj = gamma[j];
        for (std::int64_t i = 0; i < count; ++i) {
            const double a = positive_part(u[i] - kj);
            value[i] += gj * (a * a * a - l * a0Cubed[i] - (1.0 - l) * aKCubed[i]);
        }
        if (slope == nullptr) continue;
        for (std::int64_t i = 0; i < count; ++i) {
            const double a = positive_part(u[i] - kj);
            slope[i] += gj * (3.0 * (a * a - l * a0Squared[i] - (1.0 - l) * aKSquared[i]));
        }
    }
}

// sum[i] = sum_j c[j] v[j kSplineBlockRows + i], j < m, i < count: each
// row's sum in dot's order (0 + the first term, then term by term), the
// rows side by side so that their sums do not wait on one another. Built
// for wider vectors too; no contraction (the file's compile options), so
// each build rounds alike.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void column_dots(const double* c, std::int32_t m, const double* v, std::int64_t count, double* sum) {
    const double c0 = c[0];
    for (std::int64_t i = 0; i < count; ++i) sum[i] = 0.0 + c0 * v[i];
    for (std::int32_t j = 1; j < m; ++j) {
        const double cj = c[j];
        const double* vj = v + j * kSplineBlockRows;
        for (std::int64_t i = 0; i < count; ++i) sum[i] += cj * vj[i];
    }
}

// The log likelihood's terms of one value block's count rows added into ll
// in spline_rows_pass's order; 1 when a guard stops them (ll then of no
// use), else 0. Work: the block's linear predictors, etas, slopes, entry
// etas, their exp and log, and the event terms. A row that is no event
// takes the slope 1 (log 0) and the event term 0, one without an entry
// term the entry eta -inf (exp 0, so its term w exp(eta0) is 0): adding
// those 0s leaves the sum as the row pass's, which skips them. Every loop
// but the sums' is elementwise (branch-free, vectorised); the sums' reads
// the guards (a row past one yields an infinite or NaN term, no trap).
// Built for wider vectors too (no contraction: the file's options).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
std::int32_t block_value(const double* block, std::int64_t count, const double* logKnots, const double* gamma, const double* beta,
                         std::int32_t K, std::int32_t q, const BlockParts& p, double& ll) {
    constexpr double kNoEntry = -std::numeric_limits<double>::infinity();
    std::array<double, kSplineBlockRows> xb, eta, eta0, slope, H, H0, logSlope, term;
    const auto column = [block](std::int32_t c) { return block + c * kSplineBlockRows; };
    const double* event = column(p.event);
    if (q > 0) column_dots(beta, q, column(p.x), count, xb.data());
    else std::fill(xb.begin(), xb.begin() + count, 0.0);
    spline_columns(column(p.logTime), count, logKnots, K, gamma, eta.data(), slope.data());
    // The loads before the selects, so that the loops have no branch.
    for (std::int64_t i = 0; i < count; ++i) {
        const double e = eta[i] + xb[i], s = slope[i], ev = event[i];
        eta[i] = e;
        slope[i] = ev != 0.0 ? s : 1.0;
    }
    if (p.entered >= 0) {
        const double* entered = column(p.entered);
        spline_columns(column(p.logEntry), count, logKnots, K, gamma, eta0.data(), nullptr);
        for (std::int64_t i = 0; i < count; ++i) {
            const double e = eta0[i] + xb[i], in = entered[i];
            eta0[i] = in != 0.0 ? e : kNoEntry;
        }
    }
    exp_poly_rows(eta.data(), H.data(), count);
    log_poly_rows(slope.data(), logSlope.data(), count);
    const double* logTime = column(p.logTime);
    if (p.weight >= 0) {
        const double* w = column(p.weight);
        for (std::int64_t i = 0; i < count; ++i) {
            const double e = w[i] * (eta[i] - logTime[i] + logSlope[i]), ev = event[i];
            term[i] = ev != 0.0 ? e : 0.0;
            H[i] *= w[i];
        }
    } else {
        for (std::int64_t i = 0; i < count; ++i) {
            const double e = eta[i] - logTime[i] + logSlope[i], ev = event[i];
            term[i] = ev != 0.0 ? e : 0.0;
        }
    }
    if (p.entered >= 0) {
        exp_poly_rows(eta0.data(), H0.data(), count);
        if (p.weight >= 0) {
            const double* w = column(p.weight);
            for (std::int64_t i = 0; i < count; ++i) H0[i] *= w[i];
        }
    }
    // The sum in a register (ll may alias the arrays as far as the compiler knows).
    double sum = ll;
    if (p.entered >= 0) {
        for (std::int64_t i = 0; i < count; ++i) {
            if (eta[i] > kEtaGuard || slope[i] < kSlopeGuard || eta0[i] > kEtaGuard) return 1;
            sum -= H[i];
            sum += term[i];
            sum += H0[i];
        }
    } else {
        for (std::int64_t i = 0; i < count; ++i) {
            if (eta[i] > kEtaGuard || slope[i] < kSlopeGuard) return 1;
            sum -= H[i];
            sum += term[i];
        }
    }
    ll = sum;
    return 0;
}

}  // namespace

std::int32_t spline_rows_value(const SplineModel& m, const SplineRows& r, const double* theta, double* logLik) {
    const std::int32_t K = m.knotCount, S = m.splineCount, q = m.regressionCount;
    const SplineRowLayout& f = r.layout;
    const std::int32_t stride = basis_stride(K, f.entry >= 0);
    const BlockParts parts = block_parts(q, f);
    const std::int64_t blockValues = value_block_columns(q, f) * kSplineBlockRows;
    // Without the rows' blocks, each block is made in this thread's scratch.
    thread_local std::vector<double> scratch;
    if (r.blocks == nullptr && scratch.size() < static_cast<std::size_t>(blockValues))
        scratch.resize(static_cast<std::size_t>(blockValues));
    double ll = 0.0;
    for (std::int64_t from = 0; from < r.count; from += kSplineBlockRows) {
        const std::int64_t count = std::min(kSplineBlockRows, r.count - from);
        double* block = r.blocks != nullptr ? r.blocks + from / kSplineBlockRows * blockValues : scratch.data();
        if (r.blocks == nullptr || !r.blocksFilled)
            make_value_block(r.rows + from * f.width, r.basis + from * stride, count, K, q, f, parts, block);
        if (block_value(block, count, r.logKnots, theta + r.blockOffset, theta + S, K, q, parts, ll) != 0) return 1;
    }
    *logLik += ll;
    return 0;
}

namespace {

// The chunks of one crew batch: chunk k's rows from first + k
// kSplineChunkRows, its sum and status.
struct ValueChunks {
    const SplineModel* model;
    const SplineRows* rows;
    const double* theta;
    std::int64_t first;
    std::array<double, kCrewMaxChunks> logLik;
    std::array<std::int32_t, kCrewMaxChunks> status;
};

void value_chunk(void* data, std::int32_t k) {
    auto& c = *static_cast<ValueChunks*>(data);
    const std::int32_t stride = basis_stride(c.model->knotCount, c.rows->layout.entry >= 0);
    SplineRows r = *c.rows;
    const std::int64_t from = c.first + k * kSplineChunkRows;
    r.count = std::min(kSplineChunkRows, c.rows->count - from);
    r.rows = c.rows->rows + from * r.layout.width;
    r.basis = c.rows->basis + from * stride;
    if (r.blocks != nullptr) r.blocks += from / kSplineBlockRows * value_block_columns(c.model->regressionCount, r.layout) * kSplineBlockRows;
    c.logLik[static_cast<std::size_t>(k)] = 0.0;
    c.status[static_cast<std::size_t>(k)] = spline_rows_value(*c.model, r, c.theta, &c.logLik[static_cast<std::size_t>(k)]);
}

}  // namespace

std::int32_t spline_value_chunks(const SplineModel& m, const SplineRows& r, const double* theta, double* logLik) {
    ValueChunks c;
    c.model = &m;
    c.rows = &r;
    c.theta = theta;
    const std::int64_t chunks = (r.count + kSplineChunkRows - 1) / kSplineChunkRows;
    for (std::int64_t done = 0; done < chunks; done += kCrewMaxChunks) {
        const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(chunks - done, kCrewMaxChunks));
        c.first = done * kSplineChunkRows;
        run_crew_batch(count > 1 ? m.crew : nullptr, count, &value_chunk, &c);
        for (std::int32_t k = 0; k < count; ++k) {
            if (c.status[static_cast<std::size_t>(k)] != 0) return 1;
            *logLik += c.logLik[static_cast<std::size_t>(k)];
        }
    }
    return 0;
}

namespace {

// The model's basis cache, made at the first evaluation when it fits in
// kBasisCacheBytes: one block of basis_stride values for every row of the
// strata that take part; else null.
double* basis_cache(ProcContext* ctx, const SplineRowLayout& layout) {
    SplineModel& m = *bayes_run(ctx).splineModel;
    if (m.basisCache != nullptr) return m.basisCache;
    std::int64_t rows = 0;
    for (const StratumRecord* s = ctx->data.strata; s != nullptr; s = s->next)
        if (s->skipped == 0) rows += s->observationsUsed;
    const std::int64_t values = rows * basis_stride(m.knotCount, layout.entry >= 0);
    if (rows == 0 || values > kBasisCacheBytes / static_cast<std::int64_t>(sizeof(double))) return nullptr;
    m.basisCache = pool_new<double>(ctx->host.groupPool, values);
    return m.basisCache;
}

// The values of the value blocks of count rows (whole blocks).
std::int64_t block_values(const SplineModel& m, const SplineRowLayout& layout, std::int64_t count) {
    return (count + kSplineBlockRows - 1) / kSplineBlockRows * kSplineBlockRows *
           value_block_columns(m.regressionCount, layout);
}

// The model's value blocks, made at the sampler's first value pass when
// they fit in kBasisCacheBytes: whole blocks for every stratum that takes
// part, and for every read block of a stratum whose rows are read from
// disk (m.chunkRows, a multiple of kSplineBlockRows); else null.
double* value_blocks(ProcContext* ctx, const SplineRowLayout& layout) {
    SplineModel& m = *bayes_run(ctx).splineModel;
    if (m.valueBlocks != nullptr) return m.valueBlocks;
    std::int64_t values = 0;
    for (const StratumRecord* s = ctx->data.strata; s != nullptr; s = s->next)
        if (s->skipped == 0) values += block_values(m, layout, s->observationsUsed);
    if (values == 0 || values > kBasisCacheBytes / static_cast<std::int64_t>(sizeof(double))) return nullptr;
    m.valueBlocks = pool_new<double>(ctx->host.groupPool, values);
    return m.valueBlocks;
}

}  // namespace

std::int32_t RoystonParmer(ProcContext* ctx, const double* theta, double* logLik, double* gradient, double* information) {
    const SplineModel& m = *bayes_run(ctx).splineModel;
    const std::int32_t n = m.totalCount;
    const SplineMode mode = gradient == nullptr ? SplineMode::Value : information == nullptr ? SplineMode::Gradient : SplineMode::Hessian;
    *logLik = 0.0;
    if (gradient != nullptr) std::fill(gradient, gradient + n, 0.0);
    if (information != nullptr) std::fill(information, information + packed_size(n), 0.0);
    SplineRows r{};
    r.layout = spline_row_layout(ctx, m.regressionCount);
    const std::int64_t rowBytes = r.layout.bytes();
    double* cache = basis_cache(ctx, r.layout);
    r.basisFilled = m.basisCacheFilled;
    xcpntd(m.rowFile, 0.0);
    std::int32_t block = 0;
    // The sampler's value alone from a filled cache: by chunks, over the stratum's
    // rows where they lie when the file holds them in memory, else over each
    // read block's rows (a multiple of kSplineChunkRows: the same chunks).
    const bool cachedValue = mode == SplineMode::Value && m.valuePasses && cache != nullptr && r.basisFilled;
    const CrewEvaluation timer(cachedValue ? m.crews : nullptr);
    if (cachedValue && m.crews != nullptr) bayes_run(ctx).splineModel->crew = active_crew(*m.crews);
    const std::int32_t stride = basis_stride(m.knotCount, r.layout.entry >= 0);
    double* blocks = cachedValue ? value_blocks(ctx, r.layout) : nullptr;
    r.blocksFilled = m.valueBlocksFilled;
    for (const StratumRecord* s = ctx->data.strata; s != nullptr; s = s->next, block += m.knotCount) {
        if (s->skipped != 0 || s->observationsUsed == 0) continue;
        r.logKnots = s->splineKnots;
        r.blockOffset = block;
        if (cachedValue) {
            r.rows = reinterpret_cast<const double*>(read_in_place(m.rowFile, s->observationsUsed * rowBytes));
            if (r.rows != nullptr) {
                r.count = s->observationsUsed;
                r.basis = cache;
                r.blocks = blocks;
                if (spline_value_chunks(m, r, theta, logLik) != 0) return 1;
                cache += r.count * stride;
                if (blocks != nullptr) blocks += block_values(m, r.layout, r.count);
                continue;
            }
        }
        for (std::int64_t done = 0; done < s->observationsUsed; done += r.count) {
            r.count = std::min(s->observationsUsed - done, m.chunkRows);
            r.rows = reinterpret_cast<const double*>(read_in_place(m.rowFile, r.count * rowBytes));
            if (r.rows == nullptr) {
                xcread(m.rowFile, m.rowChunk, r.count * rowBytes);
                r.rows = m.rowChunk;
            }
            r.basis = cache;
            r.blocks = blocks;
            const std::int32_t status = cachedValue ? spline_value_chunks(m, r, theta, logLik)
                                                    : spline_rows_pass(m, r, theta, mode, logLik, gradient, information);
            if (status != 0) return 1;
            if (cache != nullptr) cache += r.count * stride;
            if (blocks != nullptr) blocks += block_values(m, r.layout, r.count);
        }
    }
    // Every block was made (no guard stopped the pass).
    bayes_run(ctx).splineModel->valueBlocksFilled = m.valueBlocks != nullptr && cachedValue;
    bayes_run(ctx).splineModel->basisCacheFilled = m.basisCache != nullptr;
    return 0;
}

namespace {

// One callback: f = -loglik at the module's point into the objective cells,
// -gradient into the user block's gradient and the information into the
// Hessian record, by the mode; the evaluation counters raised.
std::int32_t objective(OptimizerBridge* bridge, SplineMode mode) {
    OptimizerRunState* run = bridge->result;
    auto* ctx = static_cast<ProcContext*>(run->user->userData);
    const std::int32_t n = bayes_run(ctx).splineModel->totalCount;
    double* g = mode != SplineMode::Value ? run->user->gradient : nullptr;
    double* h = mode == SplineMode::Hessian ? run->hessian->packed : nullptr;
    if (g != nullptr) std::fill(g, g + std::max(run->user->n, n), 0.0);
    double ll = 0.0;
    const std::int32_t status = RoystonParmer(ctx, run->iteration->current, &ll, g, h);
    run->user->objective = -ll;
    if (run->iteration->objectiveCell != nullptr) *run->iteration->objectiveCell = -ll;
    ++run->iteration->functionCalls;
    if (g != nullptr) {
        for (std::int32_t i = 0; i < run->user->n; ++i) g[i] = -g[i];
        ++run->iteration->gradientCalls;
    }
    if (h != nullptr) ++run->iteration->hessianCalls;
    return status == 0 ? 0 : -1;
}

}  // namespace

std::int32_t roystonFunc(OptimizerBridge* bridge) { return objective(bridge, SplineMode::Value); }
std::int32_t roystonGradFunc(OptimizerBridge* bridge) { return objective(bridge, SplineMode::Gradient); }
std::int32_t roystonHessGradFunc(OptimizerBridge* bridge) { return objective(bridge, SplineMode::Hessian); }

}  // namespace tavro
