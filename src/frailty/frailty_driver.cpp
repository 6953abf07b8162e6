#include "frailty/frailty_driver.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "common/model_spec.h"
#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "effects/level_threads.h"
#include "frailty/bordered_likelihood.h"
#include "frailty/frailty_divergence.h"
#include "frailty/frailty_fit.h"
#include "frailty/frailty_likelihood.h"
#include "frailty/frailty_tables.h"
#include "frailty/gamma_search.h"
#include "frailty/inner_fit.h"
#include "frailty/joint_inverse.h"
#include "frailty/lognormal_update.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/packed.h"
#include "host/services.h"
#include "host/status.h"
#include "likelihood/risk_set_pass.h"
#include "linalg/dense/packed_matrix.h"
#include "linalg/dense/sweep.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

constexpr double kInverseTolerance = 1e-12;
constexpr std::int32_t kGammaDefaultMaxIter = 50;
constexpr double kSmallestInitial = 1e-4;
// The joint matrices are dense packed triangles of order q + m, six of
// them: 10^4 clusters take about 2.4 GB (a gamma fit with bordered steps
// keeps one dense matrix of order q, 0.8 GB, whether it prints or not).
constexpr std::int32_t kMaxClusters = 10000;

// The fixed effects that the plain model at zero can estimate: the pivots
// of its information that sweep under SINGULAR=.
void estimable_effects(ProcContext* ctx, FrailtyFit& fit) {
    const std::int32_t p = fit.p;
    std::vector<double> beta(static_cast<std::size_t>(std::max(p, 1)), 0.0), g(beta.size(), 0.0);
    std::vector<double> info(static_cast<std::size_t>(packed_size(p)) + 1, 0.0);
    double ll = 0.0;
    FrailtyFit* attached = ctx->requests.frailty->fit;
    ctx->requests.frailty->fit = nullptr;
    frailty_likelihood(ctx, beta.data(), &ll, g.data(), info.data());
    ctx->requests.frailty->fit = attached;
    std::vector<char> status(static_cast<std::size_t>(p) + 1, '0');
    std::vector<double> diagonal(beta.size()), work(beta.size());
    if (p > 0)
        zsweepr(info.data(), 0, p - 1, p, status.data(), diagonal.data(), ctx->model.singular, work.data(), nullptr, "0d",
                nullptr, 1);
    fit.estimable.clear();
    for (std::int32_t j = 0; j < p; ++j)
        if (status[static_cast<std::size_t>(j)] == '1') fit.estimable.push_back(j);
    fit.m = static_cast<std::int32_t>(fit.estimable.size());
}

// The clusters present in the group's kept rows, numbered in level order,
// and the events (sum of FREQ over the event rows) of each, as the data
// pass counted them (ByGroupData clusterCounts): each observation once,
// also where the risk sets repeat it per event time or leave it out.
void group_clusters(ProcContext* ctx, FrailtyFit& fit) {
    const FrailtyRecord* f = ctx->requests.frailty;
    const ModelSpec* rs = f->randomModelSpec;
    const std::int32_t levels = ctx->levelBlock.modelSpec->classVars[rs->effects[0].classComps[0]].levelCount;
    const double* counts = ctx->data.clusterCounts;
    fit.levelColumn.assign(static_cast<std::size_t>(levels), -1);
    fit.clusterEvents.clear();
    for (std::int32_t l = 0; l < levels && counts != nullptr; ++l) {
        if (!(counts[2 * l] > 0.0)) continue;
        fit.levelColumn[static_cast<std::size_t>(l)] = static_cast<std::int32_t>(fit.clusterEvents.size());
        fit.clusterEvents.push_back(counts[2 * l + 1]);
    }
    fit.q = static_cast<std::int32_t>(fit.clusterEvents.size());
}

// The dense member's sums and rank-one batches (frailty_likelihood.h).
void size_member_work(const ProcContext* ctx, FrailtyFit& fit) {
    const auto n = static_cast<std::size_t>(fit.n);
    const auto N = static_cast<std::size_t>(packed_size(fit.n));
    fit.risk.assign(N + n + 1, 0.0);
    fit.tied.assign(N + n + 1, 0.0);
    fit.mean.assign(n, 0.0);
    fit.row.assign(n + 8, 0.0);
    fit.outerLower.clear();
    fit.outerColumns.clear();
    fit.tieWork.assign(static_cast<std::size_t>(plain_tie_doubles(ctx, fit.n)), 0.0);
    // The plain passes over whole widened rows add their information
    // directly: no rank-one batches.
    if (fit.n <= kMaxBatchedOrder && !widens_rows_whole(ctx)) {
        fit.outerLower.assign(n * n, 0.0);
        fit.outerColumns.assign(n * static_cast<std::size_t>(kOuterBatch), 0.0);
    }
}

// The joint Hessian, H^-1 and the sandwich, packed of order n.
void size_joint_matrices(FrailtyFit& fit) {
    const auto N = static_cast<std::size_t>(packed_size(fit.n));
    fit.hessian.assign(N, 0.0);
    fit.covariance.assign(N, 0.0);
    fit.sandwich.assign(N, 0.0);
}

// With fixedRows (a bordered gamma fit) the joint matrices wait until the
// fixed-effect rows and the frailty block's summary cannot be had alone.
void size_arrays(const ProcContext* ctx, FrailtyFit& fit, bool bordered, bool fixedRows) {
    const auto n = static_cast<std::size_t>(fit.n);
    const auto N = static_cast<std::size_t>(packed_size(fit.n));
    fit.x.assign(n, 0.0);
    fit.gradient.assign(n, 0.0);
    if (!(bordered && fixedRows)) size_joint_matrices(fit);
    // The bordered fit forms the Hessian by its own pass and the sandwich
    // from H^-1 alone: the member's sums and I wait until it declines (the
    // lognormal update forms I itself).
    fit.information.clear();
    if (!bordered) {
        fit.information.assign(N, 0.0);
        size_member_work(ctx, fit);
    }
}

// The whole Hessian H = J + d2P at x by the bordered pass with the frailty
// block's pairs; false when the pass declines.
bool bordered_hessian(ProcContext* ctx, FrailtyFit& fit) {
    BorderedTerms& t = fit.bordered;
    if (!bordered_likelihood(ctx, fit, fit.x.data(), true, t, true)) return false;
    assemble_information(t, fit.q, fit.m, fit.hessian.data());
    release_dense(t.pairs);
    std::vector<double> curvature(static_cast<std::size_t>(fit.q));
    penalty_curvature(fit, fit.x.data(), curvature.data());
    for (std::int32_t k = 0; k < fit.q; ++k) fit.hessian[static_cast<std::size_t>(packed_index(k, k))] += curvature[k];
    return true;
}

// The fixed effects' rows of H^-1 and of the sandwich alone, from the
// bordered pass's terms: the frailty block goes from the pairs straight into
// the library's full-storage work, so that no packed copy of order n is
// formed. With tables, also what the printed tables read of the frailty
// block (fit.summary). False when the pass declines or a pivot does not
// hold.
bool fixed_rows_inverse(ProcContext* ctx, FrailtyFit& fit, JointLinearAlgebra& la, bool tables) {
    BorderedTerms& t = fit.bordered;
    if (!bordered_likelihood(ctx, fit, fit.x.data(), true, t, true)) return false;
    std::vector<double> curvature(static_cast<std::size_t>(fit.q));
    penalty_curvature(fit, fit.x.data(), curvature.data());
    frailty_block_lower(t, fit.q, curvature.data(), la.full);
    const auto rows = static_cast<std::size_t>(fit.m) * static_cast<std::size_t>(fit.n);
    fit.fixedCovariance.resize(rows);
    fit.fixedSandwich.resize(rows);
    const bool held = parallel_fixed_rows(la, fit.q, fit.m, t.border.data(), t.fixed.data(), curvature.data(),
                                          fit.fixedCovariance.data(), fit.fixedSandwich.data(), fit.x.data(),
                                          tables ? &fit.summary : nullptr) == 0;
    release_dense(la.full);
    return held;
}

// The final Hessian of an inner fit and its inverse: with bordered steps,
// by the bordered pass and the parallel library (with fixedRows, the fixed
// effects' rows and, with tables, the frailty block's summary alone);
// otherwise by the member and the sweeps.
void hessian_and_inverse(ProcContext* ctx, FrailtyFit& fit, JointLinearAlgebra* la, bool fixedRows = false,
                         bool tables = false) {
    // The gamma sandwich's fixed rows come with the inverse's.
    if (la != nullptr && fixedRows && fixed_rows_inverse(ctx, fit, *la, tables)) {
        fit.fixedRowsOnly = true;
        fit.borderedHessian = true;
        fit.inverseReady = true;
        return;
    }
    if (fit.hessian.empty()) size_joint_matrices(fit);
    if (la != nullptr && bordered_hessian(ctx, fit)) {
        fit.inverseReady = parallel_packed_inverse(*la, fit.hessian.data(), fit.n, fit.covariance.data()) == 0;
        fit.borderedHessian = true;
        return;
    }
    fit.borderedHessian = false;
    if (fit.risk.empty()) size_member_work(ctx, fit);
    penalised_objective(ctx, fit, fit.x.data(), fit.gradient.data(), fit.hessian.data());
    invert_packed(fit.hessian.data(), fit.n, fit.covariance.data(), kInverseTolerance);
    fit.inverseReady = true;
}

// The gamma variance search and the final inner fit at its theta: the
// search's best point (xmin) once golden has run, else the last theta it
// evaluated. Every table reads that final fit, so the variance and the
// marginal log likelihood reported are its own, not those of the search's
// last evaluation, which golden often leaves at a point other than xmin.
void gamma_variance(ProcContext* ctx, FrailtyFit& fit, const FrailtyRecord* f, JointLinearAlgebra* la, bool tables) {
    SearchLimits lim;
    lim.maxIter = ctx->model.maxIterGiven >= 0 ? ctx->model.maxIter : kGammaDefaultMaxIter;
    lim.pconv = f->pConv;
    lim.absGiven = !is_missing(f->absPConv);
    lim.absPconv = lim.absGiven ? f->absPConv : 0.0;
    const double theta0 = is_missing(f->initialVariance) ? 1.0 : f->initialVariance;
    GammaSearch s;
    s.a = theta0;
    s.b = theta0 == kSmallestInitial ? 1.0 : kSmallestInitial;
    std::int32_t rc = mnbrak(ctx, fit, lim, s);
    bool searched = false;
    if (rc == kSearchDone) {
        rc = golden(ctx, fit, lim, s);
        searched = rc == kSearchDone || (rc == kSearchBudget && s.fmin != 0.0);
    }
    fit.converged = s.converged;
    fit.criterion = s.criterion;
    if (searched) {
        fit.theta = s.xmin;
        fit.nu = 1.0 / s.xmin;
    }
    // The final inner fit at theta, its Hessian and H^-1. One that fails
    // leaves the fit not converged, whatever the search found.
    const InnerFit inner = run_inner_fit(ctx, fit);
    if (!inner.setUp) return;
    if (inner_fit_failed(inner.status)) fit.converged = false;
    fit.thetaEstimate = fit.theta;
    fit.marginalLogLik = 0.0 - gamma_marginal_objective(fit, inner.objective);
    hessian_and_inverse(ctx, fit, la, true, tables);
}

// The lognormal outer loop: an inner fit at theta, the variance update,
// the test of the change of theta. An inner fit that fails still gets its
// update's marginal log likelihood and sandwich, so that the variance
// reported (thetaEstimate) is the one of the estimates printed.
void lognormal_variance(ProcContext* ctx, FrailtyFit& fit, const FrailtyRecord* f, std::vector<double>& huuInverse,
                        JointLinearAlgebra* la) {
    const std::int32_t maxIter = ctx->model.maxIter;
    const bool absGiven = !is_missing(f->absPConv);
    const bool reml = f->method == FrailtyMethod::Reml;
    if (maxIter < 0) return;
    fit.outerIteration = 0;
    fit.criterion = 0;
    while (true) {
        const double fitted = fit.theta;
        fit.nu = 1.0 / fit.theta;
        const InnerFit inner = run_inner_fit(ctx, fit);
        if (!inner.setUp) return;
        hessian_and_inverse(ctx, fit, la);
        // The variance, marginal log likelihood and sandwich of this fit,
        // whose estimates the tables read also when it failed and ends the
        // loop.
        update_theta(fit, reml, huuInverse, fit.borderedHessian ? la : nullptr);
        if (inner_fit_failed(inner.status)) return;
        fit.criterion = 0;
        double v = CompareParms(&fitted, &fit.theta, 1, &fit.criterion, ctx->model.singular);
        fit.convergenceValue = v;
        fit.converged = (fit.criterion == 0 || !absGiven) ? v < f->pConv : v < f->absPConv;
        if (absGiven && !fit.converged) {
            fit.criterion = 2;
            v = std::fabs(fitted - fit.theta);
            fit.convergenceValue = v;
            fit.converged = v < f->absPConv;
        }
        fit.innerIterations += inner.iterations;
        if (fit.keepHistory) {
            FrailtyHistoryRow row;
            row.iteration = fit.outerIteration;
            row.subiterations = fit.innerIterations;
            row.objective = fit.marginalLogLik;
            row.change = fit.thetaResidual;
            row.maxGradient = inner.maxGradient;
            row.theta = fit.thetaEstimate;
            row.gradient = fit.thetaGradient;
            fit.history.push_back(row);
        }
        if (fit.converged) return;
        ++fit.outerIteration;
        fit.criterion = 0;
        if (fit.outerIteration > maxIter) return;
    }
}

// How the variance search ended, into the group's fit and the log: the
// convergence status, the criterion met or (without BAYES, whose sampler
// does not need the search to converge) why it stopped, with return code 4.
void log_convergence(ProcContext* ctx, CoxFit& model, const FrailtyFit& fit, const FrailtyRecord* f) {
    model.convergenceStatus = fit.converged ? 0 : 2;
    ctx->report.convergenceStatus = model.convergenceStatus;
    if (fit.converged) {
        const FrailtyCriterion c = frailty_criterion(fit, *f);
        xpmlog(msg::kConverged, {MsgArg(c.name), MsgArg(c.tolerance)});
        xpmlog(msg::kFrailtyIterations, {MsgArg(fit.outerIteration), MsgArg(fit.innerIterations)});
        return;
    }
    if (ctx->requests.bayes != nullptr) return;
    raise_return_code(ctx, kExitWarning);
    const FrailtyStop stop = frailty_stop(ctx, fit);
    xpmlog(stop.why, {MsgArg(stop.count)});
}

// beta, paramStatus and the packed covariance of the p fixed effects from
// the joint estimates; the fixed block of the sandwich into sandwich.
void write_back(ProcContext* ctx, CoxFit& model, const FrailtyFit& fit, std::vector<double>& fixedCov, std::vector<double>& fixedSandwich) {
    const std::int32_t p = fit.p, q = fit.q;
    fixedCov.assign(static_cast<std::size_t>(packed_size(p)), 0.0);
    fixedSandwich.assign(fixedCov.size(), 0.0);
    std::fill(model.beta, model.beta + p, 0.0);
    std::fill(ctx->likelihood.paramStatus, ctx->likelihood.paramStatus + p, '0');
    for (std::int32_t i = 0; i < fit.m; ++i) {
        const std::int32_t Pi = fit.estimable[static_cast<std::size_t>(i)];
        ctx->likelihood.paramStatus[Pi] = '1';
        model.beta[Pi] = fit.x[static_cast<std::size_t>(q + i)];
        for (std::int32_t j = 0; j <= i; ++j) {
            const std::int32_t Pj = fit.estimable[static_cast<std::size_t>(j)];
            const auto to = static_cast<std::size_t>(packed_index(Pi, Pj));
            const auto from = static_cast<std::size_t>(packed_index(q + i, q + j));
            if (fit.fixedRowsOnly) {
                const std::size_t at = static_cast<std::size_t>(i) * static_cast<std::size_t>(fit.n) +
                                       static_cast<std::size_t>(q + j);
                fixedCov[to] = fit.fixedCovariance[at];
                fixedSandwich[to] = fit.fixedSandwich[at];
                continue;
            }
            if (fit.covariance.empty()) continue;  // no inner fit was set up
            fixedCov[to] = fit.covariance[from];
            fixedSandwich[to] = fit.sandwich[from];
        }
    }
}

}  // namespace

FrailtyCriterion frailty_criterion(const FrailtyFit& fit, const FrailtyRecord& f) {
    const bool pconv = f.pConv > fit.convergenceValue && fit.criterion != 2;
    return pconv ? FrailtyCriterion{"PCONV", f.pConv} : FrailtyCriterion{"ABSPCONV", f.absPConv};
}

FrailtyStop frailty_stop(const ProcContext* ctx, const FrailtyFit& fit) {
    const bool gamma = fit.distribution == FrailtyDistribution::Gamma;
    const std::int32_t maxIter = !gamma || ctx->model.maxIterGiven >= 0 ? ctx->model.maxIter : kGammaDefaultMaxIter;
    if (fit.outerIteration > maxIter) return {maxIter < 2 ? msg::kFrailtyMaxIterSmall : msg::kFrailtyMaxIter, maxIter};
    return {msg::kFrailtyStopped, fit.outerIteration};
}

double CompareParms(const double* a, const double* b, std::int32_t n, std::int32_t* mode, double tolerance) {
    double largest = 0.0;
    if (*mode == 0) {
        bool any = false;
        for (std::int32_t i = 0; i < n; ++i) {
            const double m = (std::fabs(a[i]) + std::fabs(b[i])) / 2;
            if (!(m > tolerance)) continue;
            any = true;
            largest = std::max(largest, std::fabs((a[i] - b[i]) / m));
        }
        if (any) return largest;
        *mode = 1;
    }
    for (std::int32_t i = 0; i < n; ++i) largest = std::max(largest, std::fabs(a[i] - b[i]));
    return largest;
}

std::int32_t invert_packed(const double* A, std::int32_t n, double* out, double tol, double* logdet) {
    const std::size_t N = static_cast<std::size_t>(packed_size(n));
    std::copy(A, A + N, out);
    if (n == 0) return 0;
    std::vector<char> status(static_cast<std::size_t>(n) + 1, '0');
    std::vector<double> diagonal(static_cast<std::size_t>(n)), work(static_cast<std::size_t>(n));
    const std::int32_t swept =
        zsweepr(out, 0, n - 1, n, status.data(), diagonal.data(), tol, work.data(), logdet, "0dz", nullptr, 1);
    return swept;
}

std::int32_t tvgfrdr(ProcContext* ctx, CoxFit& model, FrailtyFit& fit) {
    FrailtyRecord* f = ctx->requests.frailty;
    // Whether the report prints the fit's tables: the history is kept, and
    // the numbers of the tables' tests formed, only then.
    const bool tables = ctx->requests.bayes == nullptr && !ctx->options.noPrint;
    // Every inner fit reads the group's rows again: keep them in memory.
    const StratumRowsHold hold(ctx);
    fit = FrailtyFit{};
    fit.p = ctx->design.parameterCount;
    fit.distribution = f->distribution;
    fit.keepHistory = tables && ctx->model.itPrint;
    estimable_effects(ctx, fit);
    group_clusters(ctx, fit);
    if (fit.q > kMaxClusters) {
        const VariableDescriptor* v =
            ctx->levelBlock.modelSpec->classVars[f->randomModelSpec->effects[0].classComps[0]].variable;
        xpmlog(msg::kFrailtyTooManyClusters,
               {MsgArg(v->nameLength), MsgArg(v->name, v->nameLength), MsgArg(fit.q), MsgArg(kMaxClusters)});
        raise_return_code(ctx, kExitGroupUnfit);
        return 1;
    }
    fit.n = fit.q + fit.m;
    const bool bordered = takes_bordered_steps(ctx, fit);
    size_arrays(ctx, fit, bordered, fit.distribution == FrailtyDistribution::Gamma);
    // The library's environment for the bordered fit's inverses: with
    // threading on, the lognormal fit's NTHREADS= threads (4 unless given)
    // and the gamma fit's CPUCOUNT=; one thread with it off, and one thread
    // for the fit that a Bayesian analysis follows. The thread count
    // changes the inverse in its last bits (the library's block size
    // follows it, and the BLAS splits its triangular solves among its
    // threads), and the sampler takes its scales from the inverse: its
    // draws must be the same on any thread count.
    std::unique_ptr<JointLinearAlgebra> la;
    if (bordered) {
        const std::int32_t threads = ctx->requests.bayes != nullptr ? 1 : pass_threads();
        la = std::make_unique<JointLinearAlgebra>(
            threads == 1 ? 1 : (f->distribution == FrailtyDistribution::Gamma ? threads : f->threadCount));
        fit.la = la.get();
    }
    fit.theta = is_missing(f->initialVariance) ? 1.0 : f->initialVariance;
    fit.nu = 1.0 / fit.theta;
    f->fit = &fit;

    const bool gamma = fit.distribution == FrailtyDistribution::Gamma;
    std::vector<double> huuInverse;
    // The gamma fit's later stages read only the fixed effects' rows of H^-1
    // and of the sandwich, and its tables the frailty block's summary.
    if (gamma) gamma_variance(ctx, fit, f, la.get(), tables);
    else lognormal_variance(ctx, fit, f, huuInverse, la.get());
    log_convergence(ctx, model, fit, f);
    // The Bayesian analysis refuses a separated coefficient under a flat
    // prior and samples it under a proper one; the classical fit names it.
    if (ctx->requests.bayes == nullptr) warn_separated_frailty_coefficients(ctx, fit.estimable);

    // The gamma fit's sandwich H^-1 I H^-1, I the unpenalised information at
    // x (the lognormal update forms it at every outer iteration).
    if (gamma && fit.fixedRowsOnly) {
        // The sandwich's fixed rows came with the inverse.
    } else if (gamma && fit.inverseReady && fit.borderedHessian) {
        // H^-1 I H^-1 = H^-1 - H^-1 d2P H^-1 with I = H - d2P.
        std::vector<double> curvature(static_cast<std::size_t>(fit.q));
        penalty_curvature(fit, fit.x.data(), curvature.data());
        penalty_sandwich(*la, fit.covariance.data(), fit.n, curvature.data(), fit.q, fit.sandwich.data());
    } else if (gamma && fit.inverseReady) {
        if (fit.risk.empty()) size_member_work(ctx, fit);
        fit.information.assign(static_cast<std::size_t>(packed_size(fit.n)), 0.0);
        std::fill(fit.gradient.begin(), fit.gradient.end(), 0.0);
        double ll = 0.0;
        frailty_likelihood(ctx, fit.x.data(), &ll, fit.gradient.data(), fit.information.data());
        std::vector<double> w(static_cast<std::size_t>(std::max(fit.n, 1)));
        zqforms(fit.n, fit.covariance.data(), fit.information.data(), fit.sandwich.data(), w.data());
    }
    std::vector<double> fixedCov, fixedSandwich;
    write_back(ctx, model, fit, fixedCov, fixedSandwich);
    model.logLik = fit.marginalLogLik;
    // The fixed effects' covariance, published for the group's later stages.
    model.covariance = pool_new<double>(ctx->host.groupPool, std::max<std::int64_t>(1, packed_size(fit.p)));
    std::copy(fixedCov.begin(), fixedCov.end(), model.covariance);
    fit.thetaStdErr = missing_value();
    if (!gamma && fit.inverseReady && huuInverse.size() == static_cast<std::size_t>(packed_size(fit.q))) {
        // The frailty block of H^-1 (REML) or (H_uu)^-1 (ML).
        std::vector<double> T(static_cast<std::size_t>(packed_size(fit.q)));
        if (f->method == FrailtyMethod::Reml) std::copy(fit.covariance.begin(), fit.covariance.begin() + static_cast<std::ptrdiff_t>(T.size()), T.begin());
        else T = huuInverse;
        fit.thetaStdErr = theta_std_err(T.data(), fit.q, fit.thetaEstimate);
    }

    // The tests' likelihoods read the group's rows, held for the fit alone.
    if (tables) frailty_table_tests(ctx, fit);
    // The library's environment ends with the fit.
    fit.la = nullptr;
    f->fit = nullptr;
    return 0;
}

AttachedFrailtyFit::AttachedFrailtyFit(ProcContext* ctx, FrailtyFit& fit) : ctx_(ctx) {
    if (fit.risk.empty()) size_member_work(ctx, fit);
    ctx->requests.frailty->fit = &fit;
}

AttachedFrailtyFit::~AttachedFrailtyFit() { ctx_->requests.frailty->fit = nullptr; }

}  // namespace tavro
