#include "mcmc/spectrum0.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "host/missing.h"
#include "host/packed.h"
#include "host/services.h"
#include "linalg/dense/newton.h"
#include "mcmc/fft.h"
#include "mcmc/mcmc_constants.h"
#include "prob/gamma.h"
#include "prob/special.h"
#include "util/strings.h"

namespace tavro {

namespace {

constexpr double kSqrt3 = 1.7320508075688772;
// Ordinates below this share of their mean are raised to it: the fit takes
// their logarithms. A share, so that the series in other units (times c,
// its ordinates times c^2) is fitted alike.
constexpr double kSpectrumFloor = 1e-10;
constexpr double kShapeFloor = 1e-4;
constexpr double kSmallParameter = 0.0078125;  // 2^-7
constexpr double kParameterChange = 1e-4;
// Longer series are scanned here rather than by the 32-bit counting helper.
constexpr std::int64_t kLargestInt32 = 2147483647;

SpectralStatus fail(SpectralStatus status, Message message, std::int32_t quiet, double* result) {
    if (quiet == 0) xpmlog(message);
    *result = missing_value();
    return status;
}

bool has_missing(const double* x, std::int64_t n) {
    if (n < kLargestInt32) {
        return wzmisn(x, static_cast<std::int32_t>(n)) != 0;
    }
    return std::any_of(x, x + n, [](double v) { return is_missing(v); });
}

// Batch means of size g into batch; returns their number.
std::int64_t batch_means(const double* x, std::int64_t n, double* batch, std::int64_t* g) {
    if (n <= kSpectralMaxBatches) {
        if (batch != x) std::copy(x, x + n, batch);
        *g = 1;
        return n;
    }
    *g = (n + kSpectralMaxBatches - 1) / kSpectralMaxBatches;
    const std::int64_t count = n / *g;
    for (std::int64_t i = 0; i < count; ++i) {
        double sum = 0.0;
        for (std::int64_t j = 0; j < *g; ++j) sum += x[i * *g + j];
        batch[i] = sum / static_cast<double>(*g);
    }
    return count;
}

// Periodogram ordinate k of the N values by a direct evaluation (the
// Goertzel recurrence, run from the last value down).
double direct_ordinate(const double* x, std::int64_t N, std::int64_t k) {
    const double theta = 6.283185307179586 * static_cast<double>(k) / static_cast<double>(N);
    const double half = std::sin(theta / 2.0);
    const double c = -2.0 * half * half, s = std::sin(theta);
    double re = x[N - 1], im = 0.0;
    for (std::int64_t j = N - 2; j >= 0; --j) {
        const double r = re + c * re - s * im + x[j];
        const double i = im + c * im + s * re;
        re = r;
        im = i;
    }
    return (re * re + im * im) / static_cast<double>(N);
}

// Ordinates I_0 .. I_(N/2) of the N batch values into spectrum; the batch
// buffer is overwritten.
void periodogram(double* batch, std::int64_t N, double* spectrum) {
    const std::int64_t half = N / 2;
    if (zfftst(batch, spectrum, N, 1) != 0) {
        for (std::int64_t k = 0; k <= half; ++k) spectrum[k] = direct_ordinate(batch, N, k);
        return;
    }
    const std::int64_t imagCount = (N + 1) / 2 - 1;
    for (std::int64_t k = 0; k <= half; ++k) {
        const double re = batch[k];
        const double im = k >= 1 && k <= imagCount ? batch[half + k] : 0.0;
        spectrum[k] = (re * re + im * im) / static_cast<double>(N);
    }
}

// Least-squares start of (a0, a1) on log s_k and the shape from the gamma
// deviance; (0, 0, 1) when the regressor has no spread.
void start_values(const double* f, const double* s, std::int64_t K, double* theta) {
    double sf = 0.0, sff = 0.0, sl = 0.0, sfl = 0.0;
    for (std::int64_t k = 0; k < K; ++k) {
        const double l = std::log(s[k]);
        sf += f[k];
        sff += f[k] * f[k];
        sl += l;
        sfl += f[k] * l;
    }
    const double dK = static_cast<double>(K);
    const double D = dK * sff - sf * sf;
    if (!(D > 0.0)) {
        theta[0] = 0.0;
        theta[1] = 0.0;
        theta[2] = 1.0;
        return;
    }
    theta[1] = (dK * sfl - sf * sl) / D;
    theta[0] = (sff * sl - sf * sfl) / D;
    double deviance = 0.0;
    for (std::int64_t k = 0; k < K; ++k) {
        const double ratio = s[k] / std::exp(theta[0] + theta[1] * f[k]);
        deviance += 2.0 * ((ratio - 1.0) - std::log(ratio));
    }
    theta[2] = dK / std::max(kShapeFloor, deviance);
}

// Runs the solver with the settings of the estimator; its result code.
std::int32_t fit(SpectralFitProblem* p) {
    NewtonProblem problem;
    problem.n = 3;
    problem.maxIterations = 50;
    problem.ridgeStart = 0.0625;
    problem.ridgeGrowth = 16.0;
    problem.ridgeMax = 4096.0;
    problem.tolerance = 1e-6;
    problem.finalEvaluation = 0;
    std::array<double, 32> area{};
    std::array<double, 3> scratch{}, base{};
    NewtonWork work;
    work.area = area.data();
    work.hessian = p->hessian;
    work.gradient = p->gradient;
    work.scratch = scratch.data();
    work.base = base.data();
    work.trial = p->theta;
    p->work = &work;
    const std::int32_t status = znewrap(p, &work, &problem, &p->ridge, &fentry, &gentry, &centry);
    p->work = nullptr;
    return status;
}

}  // namespace

double fentry(void* user) {
    auto* p = static_cast<SpectralFitProblem*>(user);
    const double a0 = p->theta[0], a1 = p->theta[1], nu = p->theta[2];
    if (nu <= 0.0) return p->objective = mcmc::kMaxDouble;
    double sum = 0.0;
    for (std::int64_t k = 0; k < p->count; ++k) {
        const double eta = a0 + a1 * p->regressor[k];
        sum += eta - std::log(p->spectrum[k]) + p->spectrum[k] * std::exp(-eta);
    }
    const double K = static_cast<double>(p->count);
    return p->objective = K * (zlgamma(nu) - nu * std::log(nu)) + nu * sum;
}

void gentry(void* user) {
    auto* p = static_cast<SpectralFitProblem*>(user);
    const double a0 = p->theta[0], a1 = p->theta[1], nu = p->theta[2];
    double s1 = 0.0, sf1 = 0.0, sr = 0.0, sfr = 0.0, sffr = 0.0, sdev = 0.0;
    for (std::int64_t k = 0; k < p->count; ++k) {
        const double f = p->regressor[k];
        const double eta = a0 + a1 * f;
        const double r = p->spectrum[k] * std::exp(-eta);
        s1 += 1.0 - r;
        sf1 += f * (1.0 - r);
        sr += r;
        sfr += f * r;
        sffr += f * f * r;
        sdev += eta - std::log(p->spectrum[k]) + r;
    }
    const double K = static_cast<double>(p->count);
    double digamma = 0.0;
    zdigama(&digamma, nu);
    std::int32_t status = 0;
    const double trigamma = ztigama(&status, nu);
    p->gradient[0] = nu * s1;
    p->gradient[1] = nu * sf1;
    p->gradient[2] = K * (digamma - 1.0 - std::log(nu)) + sdev;
    p->hessian[packed_index(0, 0)] = nu * sr;
    p->hessian[packed_index(1, 0)] = nu * sfr;
    p->hessian[packed_index(1, 1)] = nu * sffr;
    p->hessian[packed_index(2, 0)] = s1;
    p->hessian[packed_index(2, 1)] = sf1;
    p->hessian[packed_index(2, 2)] = K * (trigamma - 1.0 / nu);
}

std::int32_t centry(void* user) {
    auto* p = static_cast<SpectralFitProblem*>(user);
    ++p->iterations;
    const double* previous = p->work->base;
    for (std::int32_t i = 2; i >= 0; --i) {
        const double e = p->theta[i], q = previous[i];
        // a0, the log of the spectral level, moves by 2 log c for the series
        // times c: its change is absolute (a relative change of the level).
        const bool relative = i != 0 && std::fabs(e) >= kSmallParameter;
        const double change = relative ? std::fabs((e - q) / e) : std::fabs(e - q);
        if (change > kParameterChange) return 1;
    }
    return 0;
}

SpectralStatus zmcmsp0(const double* series, std::int64_t n, std::int32_t quiet, double* batch, double* spectrum,
                       double* result) {
    if (has_missing(series, n)) return fail(SpectralStatus::MissingValue, msg::mcmc::kMissingValues, quiet, result);
    if (n < kSpectralMinLength) return fail(SpectralStatus::TooShort, msg::mcmc::kFewerThanEight, quiet, result);
    std::int64_t g = 1;
    const std::int64_t N = batch_means(series, n, batch, &g);
    // Batch means all equal (every batch of a constant series is summed
    // alike) have no spectrum: 0, whatever their size.
    if (std::all_of(batch + 1, batch + N, [&](double b) { return b == batch[0]; })) {
        *result = 0.0;
        return SpectralStatus::Estimated;
    }
    periodogram(batch, N, spectrum);
    const std::int64_t K = N / 2;
    double sum = 0.0;
    for (std::int64_t k = 1; k <= K; ++k) sum += spectrum[k];
    const double floor = kSpectrumFloor * sum / static_cast<double>(K);
    if (!(floor > 0.0)) {
        *result = 0.0;
        return SpectralStatus::Estimated;
    }
    for (std::int64_t k = 1; k <= K; ++k) {
        batch[k - 1] = kSqrt3 * static_cast<double>(4 * k - N) / static_cast<double>(N);
        spectrum[k - 1] = std::max(spectrum[k], floor);
    }
    SpectralFitProblem problem;
    problem.spectrum = spectrum;
    problem.regressor = batch;
    problem.count = K;
    start_values(batch, spectrum, K, problem.theta);
    if (fit(&problem) != kNewtonConverged) return fail(SpectralStatus::FitFailed, msg::mcmc::kFitFailed, quiet, result);
    const double b = problem.theta[0] - kSqrt3 * problem.theta[1];
    *result = (b >= mcmc::kLogMaxDouble ? mcmc::kMaxDouble : std::exp(b)) * static_cast<double>(g);
    return SpectralStatus::Estimated;
}

}  // namespace tavro
