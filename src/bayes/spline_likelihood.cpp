// The spline-baseline likelihood: one pass over a stratum's rows, its
// wrapper over the BY group's row file, and the optimizer's callbacks.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "bayes/bayes_run.h"
#include "bayes/spline_model.h"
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
        // Zero entries are common, because a stratum's row leaves the other strata's blocks at
        // zero. The pointer must still move past the i + 1 cells of the packed row, or the later
        // rows would land in the wrong place.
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
    // The first two terms are a constant and log time, and both are written whatever K is, so z
    // needs room for at least two values. With K = 2 the loop below does not run, and the log
    // cumulative hazard is linear in log time, which is a Weibull model.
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
        // This weight cancels the cubic and quadratic parts beyond the last knot, leaving a
        // straight line. With knots 0, 1, 4 it is 3/4; u = 5 gives 64 - 0.75 * 125 - 0.25 = -30
        // and u = 6 gives 125 - 162 - 2 = -39, a step of -9 that equals the slope at both points.
        // Below the first knot the term is zero. The first and last knots must differ, or the
        // division fails.
        const double l = (last - k[j - 1]) / (last - first);
        const double a = positive_part(u - k[j - 1]);
        z[j] = a * a * a - l * a0Cubed - (1.0 - l) * aKCubed;
        if (d != nullptr) d[j] = 3.0 * (a * a - l * a0Squared - (1.0 - l) * aKSquared);
    }
}

// Adds the rows of one stratum to the log likelihood and, by mode, to the gradient and the
// information. The outputs are added to, not cleared, so that a stratum can be read in several
// blocks. Theta holds the S spline coefficients of all strata followed by the q regression
// coefficients, and blockOffset picks this stratum's K. A return of 1 means a guard stopped the
// pass and the outputs hold partial sums.
std::int32_t spline_rows_pass(const SplineModel& m, const SplineRows& r, const double* theta, SplineMode mode,
                              double* logLik, double* gradient, double* information) {
    const std::int32_t K = m.knotCount, S = m.splineCount, q = m.regressionCount, n = S + q;
    const SplineRowLayout& f = r.layout;
    const double* gamma = theta + r.blockOffset;
    const double* beta = theta + S;
    double* z = m.basisRow;
    double* d = m.slopeRow;
    // Only this stratum's block and the covariates are written in the loop, so the zeros set here
    // stand for the other strata's coefficients in every update over the full length n.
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
        // A cached row holds u, then K basis values, K slopes and, with an entry column, K basis
        // values at entry. For K = 4 they start at places 0, 1, 5 and 9.
        double* cached = r.basis != nullptr ? r.basis + i * stride : nullptr;
        double u;
        if (cached != nullptr && r.basisFilled) {
            u = cached[0];
            std::copy(cached + 1, cached + 1 + K, zBlock);
            // Slopes are cached for events alone. The places of a censored row are left unwritten
            // and must not be read.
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
        // The check comes before the exponential, so that a wild trial point ends the pass instead
        // of adding a huge or infinite hazard.
        if (eta > kEtaGuard) {
            status = 1;
            break;
        }
        const double H = w * std::exp(eta);
        ll -= H;
        if (derivatives) add_scaled(gradient, z, n, -H);
        // The information is the negative of the second derivative, so the term -H enters it with
        // a plus sign, and the entry term further down with a minus sign.
        if (hessian) rank_one(information, z, n, H);
        if (event) {
            // This is the derivative of the log cumulative hazard with respect to log time. The
            // guard ends the pass before the log of U and the divisions by it are taken.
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
            // The log hazard is eta - log t + log U, because the hazard is exp(eta) * U / t. With
            // weight 1, t = 2, no covariates and gammas -1 and 1: u = 0.693, eta = -0.307 and U =
            // 1, so the log hazard is -1. Together with H = 0.736 subtracted above, the event
            // contributes -1.736.
            ll += w * (eta - u + std::log(U));
        }
        // A row without a usable entry time has no hazard to give back, and its log could not be
        // taken. The negated comparison also skips an entry time that is NaN.
        if (f.entry < 0 || !(row[f.entry] > kEntryFloor)) continue;
        if (cached != nullptr && r.basisFilled) {
            // The entry basis overwrites the exit basis in z while the covariates stay, so this
            // must come after the event terms. The linear predictor xb is reused for the same
            // reason.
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
        // A subject entering late was not at risk before entry, so the cumulative hazard up to
        // that time is added back.
        ll += H0;
        if (derivatives) add_scaled(gradient, z, n, H0);
        if (hessian) rank_one(information, z, n, -H0);
    }
    *logLik += ll;
    return status;
}

// Work: one block's etas, slopes and entry etas, and their exp and log.
// A row that is no event takes the slope 1 (log 0), one without an entry
// term the entry eta -inf (exp 0); the sums read neither.
std::int32_t spline_rows_value(const SplineModel& m, const SplineRows& r, const double* theta, double* logLik) {
    const std::int32_t K = m.knotCount, S = m.splineCount, q = m.regressionCount;
    const SplineRowLayout& f = r.layout;
    const double* gamma = theta + r.blockOffset;
    const double* beta = theta + S;
    const bool entry = f.entry >= 0;
    const std::int32_t stride = basis_stride(K, entry);
    constexpr double kNoEntry = -std::numeric_limits<double>::infinity();
    std::array<double, kSplineBlockRows> eta, eta0, slope, H, H0, logSlope;
    double ll = 0.0;
    std::int32_t status = 0;
    for (std::int64_t from = 0; from < r.count && status == 0; from += kSplineBlockRows) {
        const std::int64_t count = std::min(kSplineBlockRows, r.count - from);
        const double* rows = r.rows + from * f.width;
        const double* basis = r.basis + from * stride;
        for (std::int64_t i = 0; i < count; ++i) {
            const double* row = rows + i * f.width;
            const double* z = basis + i * stride;
            const double xb = dot(beta, row + f.x, q);
            eta[i] = dot(gamma, z + 1, K) + xb;
            slope[i] = row[f.status] == 1.0 ? dot(gamma, z + 1 + K, K) : 1.0;
            eta0[i] = entry && row[f.entry] > kEntryFloor ? dot(gamma, z + 1 + 2 * K, K) + xb : kNoEntry;
        }
        exp_poly_rows(eta.data(), H.data(), count);
        log_poly_rows(slope.data(), logSlope.data(), count);
        if (entry) exp_poly_rows(eta0.data(), H0.data(), count);
        // The sums and guards in spline_rows_pass's order.
        for (std::int64_t i = 0; i < count; ++i) {
            const double* row = rows + i * f.width;
            // The exponential of this eta has already been computed, but leaving the loop here
            // keeps it out of the sum. The slope guard below does the same for its log.
            if (eta[i] > kEtaGuard) {
                status = 1;
                break;
            }
            const double w = (f.freq >= 0 ? row[f.freq] : 1.0) * (f.weight >= 0 ? row[f.weight] : 1.0);
            ll -= w * H[i];
            if (row[f.status] == 1.0) {
                if (slope[i] < kSlopeGuard) {
                    status = 1;
                    break;
                }
                // The first value of a cached row is the log time, so no log of the time column is
                // needed here.
                ll += w * (eta[i] - basis[i * stride] + logSlope[i]);
            }
            // Without an entry column every eta0 in the block holds this marker, so H0, which was
            // then not computed, is not read.
            if (eta0[i] == kNoEntry) continue;
            if (eta0[i] > kEtaGuard) {
                status = 1;
                break;
            }
            ll += w * H0[i];
        }
    }
    *logLik += ll;
    return status;
}

namespace {

// The chunks of one crew batch: chunk k's rows from first + k
// kSplineChunkRows, its sum and status.
struct ValueChunks {
    const SplineModel* model;
    const SplineRows* rows;
    const double* theta;
    // Row index, within the stratum, of the first row of the batch's chunk 0.
    std::int64_t first;
    // Each chunk writes only its own slot of these two arrays, so the workers need no lock. Their
    // fixed size is why larger jobs are run in several batches.
    std::array<double, kCrewMaxChunks> logLik;
    std::array<std::int32_t, kCrewMaxChunks> status;
};

void value_chunk(void* data, std::int32_t k) {
    auto& c = *static_cast<ValueChunks*>(data);
    const std::int32_t stride = basis_stride(c.model->knotCount, c.rows->layout.entry >= 0);
    // The worker changes its own copy of the row description, since the original is shared by all
    // chunks of the batch.
    SplineRows r = *c.rows;
    const std::int64_t from = c.first + k * kSplineChunkRows;
    // The last chunk may be shorter than the others.
    r.count = std::min(kSplineChunkRows, c.rows->count - from);
    r.rows = c.rows->rows + from * r.layout.width;
    r.basis = c.rows->basis + from * stride;
    // The row function adds to its output, and the slot may still hold a sum from the previous
    // batch.
    c.logLik[static_cast<std::size_t>(k)] = 0.0;
    c.status[static_cast<std::size_t>(k)] = spline_rows_value(*c.model, r, c.theta, &c.logLik[static_cast<std::size_t>(k)]);
}

}  // namespace

// Splits a stratum's rows into chunks of fixed size and adds their sums in chunk order. Rounding
// therefore depends on the chunk size and not on how many threads share the work, which keeps a
// sampling run repeatable across thread counts.
std::int32_t spline_value_chunks(const SplineModel& m, const SplineRows& r, const double* theta, double* logLik) {
    ValueChunks c;
    c.model = &m;
    c.rows = &r;
    c.theta = theta;
    // Rounds up, so a remainder gets its own chunk: if a chunk held 1000 rows, 2500 rows would
    // make 3.
    const std::int64_t chunks = (r.count + kSplineChunkRows - 1) / kSplineChunkRows;
    for (std::int64_t done = 0; done < chunks; done += kCrewMaxChunks) {
        const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(chunks - done, kCrewMaxChunks));
        c.first = done * kSplineChunkRows;
        run_crew_batch(count > 1 ? m.crew : nullptr, count, &value_chunk, &c);
        for (std::int32_t k = 0; k < count; ++k) {
            // Sums of earlier chunks may already have been added at this point, so the caller has
            // to discard the total after a return of 1.
            if (c.status[static_cast<std::size_t>(k)] != 0) return 1;
            *logLik += c.logLik[static_cast<std::size_t>(k)];
        }
    }
    return 0;
}

std::int32_t spline_crew_threads(std::int32_t threads, std::int64_t rows) {
    // One thread for each full kSplineRowsPerThread rows, at least 1 and at most the threads
    // offered. The inner maximum keeps the upper bound from falling below 1, which std::clamp does
    // not allow.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(rows / kSplineRowsPerThread, 1, std::max(threads, 1)));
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
    // The limit is turned into a number of doubles before comparing. When the cache would be too
    // large, the null result makes each evaluation compute the basis from the rows again.
    if (rows == 0 || values > kBasisCacheBytes / static_cast<std::int64_t>(sizeof(double))) return nullptr;
    m.basisCache = pool_new<double>(ctx->host.groupPool, values);
    return m.basisCache;
}

}  // namespace

// Evaluates the log likelihood over all strata that take part, with the mode chosen by which
// output pointers are null. The outputs are cleared here and then added to stratum by stratum. A
// return of 1 comes at the first guard stop, with incomplete outputs that must not be used.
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
    // Taken once per evaluation, so that during the first one every stratum writes its part of the
    // cache and none tries to read it.
    r.basisFilled = m.basisCacheFilled;
    // Each evaluation goes through the file from its start in the order of the stratum list. The
    // cache is laid out in that same order, so file position and cache pointer advance together.
    xcpntd(m.rowFile, 0.0);
    std::int32_t block = 0;
    // The sampler's value alone from a filled cache: by chunks, over the stratum's
    // rows where they lie when the file holds them in memory, else over each
    // read block's rows (a multiple of kSplineChunkRows: the same chunks).
    const bool cachedValue = mode == SplineMode::Value && m.valuePasses && cache != nullptr && r.basisFilled;
    const std::int32_t stride = basis_stride(m.knotCount, r.layout.entry >= 0);
    // The block offset advances in the loop header, so a stratum passed over by continue still
    // keeps its K places in theta. With K = 4 the third stratum starts at 8 whether or not the
    // second was used.
    for (const StratumRecord* s = ctx->data.strata; s != nullptr; s = s->next, block += m.knotCount) {
        if (s->skipped != 0 || s->observationsUsed == 0) continue;
        r.logKnots = s->splineKnots;
        r.blockOffset = block;
        if (cachedValue) {
            r.rows = reinterpret_cast<const double*>(read_in_place(m.rowFile, s->observationsUsed * rowBytes));
            // A null pointer means the rows cannot be used where they lie, and the stratum falls
            // through to the block reads below.
            if (r.rows != nullptr) {
                r.count = s->observationsUsed;
                r.basis = cache;
                if (spline_value_chunks(m, r, theta, logLik) != 0) return 1;
                cache += r.count * stride;
                continue;
            }
        }
        for (std::int64_t done = 0; done < s->observationsUsed; done += r.count) {
            r.count = std::min(s->observationsUsed - done, m.chunkRows);
            r.rows = reinterpret_cast<const double*>(read_in_place(m.rowFile, r.count * rowBytes));
            if (r.rows == nullptr) {
                xcread(m.rowFile, m.rowChunk, r.count * rowBytes);
                // Rows that had to be read are held in rowChunk, which the next block overwrites,
                // so the pass must be finished with them before the loop goes on.
                r.rows = m.rowChunk;
            }
            r.basis = cache;
            const std::int32_t status = cachedValue ? spline_value_chunks(m, r, theta, logLik)
                                                    : spline_rows_pass(m, r, theta, mode, logLik, gradient, information);
            if (status != 0) return 1;
            // A null cache stays null, since that is how the row pass knows to compute the basis
            // itself.
            if (cache != nullptr) cache += r.count * stride;
        }
    }
    // Reached only when every stratum was completed. After an early return the flag keeps its old
    // value, so a cache left half written is filled again by the next evaluation.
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
    // The optimizer's gradient may be longer than the model's parameter vector, and RoystonParmer
    // clears just n cells, so the rest is cleared here before the sign change below runs over it.
    if (g != nullptr) std::fill(g, g + std::max(run->user->n, n), 0.0);
    double ll = 0.0;
    const std::int32_t status = RoystonParmer(ctx, run->iteration->current, &ll, g, h);
    // The objective is minimized, so the value and gradient change sign. The information does not,
    // being already the second derivative of the negative log likelihood.
    run->user->objective = -ll;
    if (run->iteration->objectiveCell != nullptr) *run->iteration->objectiveCell = -ll;
    ++run->iteration->functionCalls;
    if (g != nullptr) {
        for (std::int32_t i = 0; i < run->user->n; ++i) g[i] = -g[i];
        ++run->iteration->gradientCalls;
    }
    if (h != nullptr) ++run->iteration->hessianCalls;
    // A guard stop is reported as -1. The objective cells and counters have been updated by then,
    // so only this return value shows that the point could not be evaluated.
    return status == 0 ? 0 : -1;
}

}  // namespace

// The three callbacks differ only in mode, which decides whether the gradient and Hessian cells
// are written and their counters raised.
std::int32_t roystonFunc(OptimizerBridge* bridge) { return objective(bridge, SplineMode::Value); }
std::int32_t roystonGradFunc(OptimizerBridge* bridge) { return objective(bridge, SplineMode::Gradient); }
std::int32_t roystonHessGradFunc(OptimizerBridge* bridge) { return objective(bridge, SplineMode::Hessian); }

}  // namespace tavro
