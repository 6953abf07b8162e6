/*
 * Integrates a scalar or vector function by the trapezoidal rule in a variable t on the real line,
 * which MapNode carries to the requested interval. A first sweep walks outward from t = 0 on both
 * sides until the terms die out, and its stopping points set the node counts of later passes.
 * Those passes sum the midpoints, average them with the estimate so far and halve the step until
 * two estimates agree. PlaceCentre has to convert the centre before MapNode is used. Under the log
 * scale the integrand may move the request's shift, and the sums gathered so far are then rescaled
 * to match.
 */
#include "prob/integrate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "prob/constants.h"

namespace tavro {

using namespace prob;

namespace {

constexpr std::int32_t kInitialNodeCount = 10000;
constexpr std::int64_t kDefaultNodeLimit = 32767;

// Where one node of the mapped line lands.
struct Node {
    double x = 0.0;
    double jacobian = 1.0;
    bool atEnd = false;
    bool valid = true;
};

// Expects r->centre in the form PlaceCentre leaves it. A node is flagged atEnd when rounding makes
// x equal to a finite end, so the integrators can put in a zero term instead of evaluating the
// integrand there.
Node MapNode(const IntegrationRequest* r, double t) {
    Node n;
    const double c = r->centre;
    switch (r->intervalKind) {
        case kIntervalLine:
            n.x = c + t;
            return n;
        case kIntervalHalfLine: {
            const double w = c * std::exp(t);
            if (w > kHuge) n.valid = false;
            n.x = r->lower + w;
            n.jacobian = w;
            n.atEnd = n.x == r->lower;
            return n;
        }
        case kIntervalFinite: {
            const double w = c * std::exp(t);
            if (w > kHuge) n.valid = false;
            n.x = (w * r->upper + r->lower) / (1.0 + w);
            // The full derivative dx/dt is (upper - lower) * w / (1 + w)^2; the constant span is
            // left out here and multiplied into the finished sums. On (0, 1) with c = 1, t = 0
            // gives w = 1, x = 0.5 and a jacobian of 0.25.
            n.jacobian = w / ((1.0 + w) * (1.0 + w));
            n.atEnd = n.x == r->lower || n.x == r->upper;
            return n;
        }
        default:
            n.valid = false;
            return n;
    }
}

// Places the centre node c (in t units) from the caller's centre in x units.
bool PlaceCentre(IntegrationRequest* r) {
    const double h0 = r->initialStep;
    switch (r->intervalKind) {
        case kIntervalLine:
            return true;
        case kIntervalHalfLine: {
            // The map is x = lower + c * exp(t), so c must be positive: it is the distance from
            // the lower end to the centre. With lower = 2 and centre = 5, c = 3 and t = 0 lands on
            // 5 again. A centre not above the lower end is replaced by one initial step.
            double c = r->centre - r->lower;
            if (!(c > 0.0)) c = h0;
            r->centre = c;
            return true;
        }
        case kIntervalFinite: {
            const double a = r->lower, b = r->upper;
            r->span = b - a;
            double c;
            // Solving the map for t = 0 gives c = (x - a) / (b - x): on (0, 10) a centre of 2
            // gives 0.25, and (0.25 * 10) / 1.25 is 2 again. Close to the upper end the divisor
            // nearly vanishes, so c = 1, the middle of the interval, is used; a centre outside the
            // interval, which makes the ratio negative, gets the same.
            if (std::fabs(r->centre - b) < kSqrtHalfEps * std::fabs(b)) {
                c = 1.0;
            } else {
                c = (r->centre - a) / (b - r->centre);
                if (c < 0.0) c = 1.0;
            }
            r->centre = c;
            return true;
        }
        default:
            return false;
    }
}

// Tolerances and counters shared by both integrators.
double Prepare(IntegrationRequest* r) {
    r->sweepTolerance = 0.33333333333333 * r->epsilon;
    // Both counts enter the first sweep as limits and leave it as the positions where the terms
    // died out.
    r->backwardCount = kInitialNodeCount;
    r->forwardCount = kInitialNodeCount;
    r->result = 0.0;
    r->halvings = 0;
    if (r->logScale != 0) {
        r->logOfBase = std::log(r->logBase);
        r->inverseLogBase = 1.0 / r->logOfBase;
    }
    // This is the tolerance on the change between two estimates, not on the error itself. For
    // smooth, quickly decaying integrands, halving the step roughly doubles the correct digits, so
    // a looser bound on the change suffices: an epsilon of 1e-12 gives 1e-6, or 1e-9 with the
    // three-quarter power.
    return r->toleranceSelector == kThreeQuarterTolerance ? std::pow(r->epsilon, 0.75) : std::sqrt(r->epsilon);
}

// The factor that brings sums kept in units of base^appliedShift to units of
// base^shift; false when it would overflow.
bool ShiftFactor(IntegrationRequest* r, double* factor) {
    *factor = 1.0;
    if (r->logScale == 0 || r->shift == r->appliedShift) return true;
    // The factor is base^(appliedShift - shift): with base 10, a move from 2 to 5 gives 0.001.
    // Converting to double before subtracting matters because kNoShift lies next to the smallest
    // 32-bit integer, where an integer difference could overflow.
    const double exponent = (static_cast<double>(r->shift) - r->appliedShift) * -r->logOfBase;
    if (exponent > kLogMaxDouble) return false;
    *factor = exponent < kLogMinNormal ? 0.0 : std::exp(exponent);
    // Recording the new shift makes the factor a one-time correction, so the caller must apply it
    // at once to everything it has accumulated.
    r->appliedShift = r->shift;
    return true;
}

// --- Scalar integrator -----------------------------------------------------

// Evaluates one node at t. The term is in the current units; *factor is the
// rescaling the caller applies to what it has accumulated.
// The reference magnitude against which a term at an end point is judged is
// kept in the same (scaled) units as the terms themselves (adding the scale
// exponent would compare a log with a scaled value), and during the backward
// sweep it includes the centre term, not just the far forward terms.
bool ScalarTerm(IntegrationRequest* r, double t, double* term, double* factor) {
    *factor = 1.0;
    const Node n = MapNode(r, t);
    if (!n.valid) return false;
    if (n.atEnd) {
        r->endHit = 1;
        r->endX = n.x;
        r->endTerm = r->lastTerm;
        // With strictEnds set, reaching an end while the last term is still significant against
        // the reference fails the integration; otherwise the remaining terms count as zero.
        if (std::fabs(r->lastTerm) > r->epsilon * std::fabs(r->referenceValue) && r->strictEnds != 0) return false;
        *term = 0.0;
        return true;
    }
    double f = 0.0;
    if (r->integrand(r->userData, &f, n.x) != 0 || r->status != 0) return false;
    *term = f * n.jacobian;
    // The shift is compared after the integrand has run, since that call may move it. The new term
    // is therefore already in the new units and must not be multiplied by the factor.
    return ShiftFactor(r, factor);
}

// Sums one side of the first sweep into *sum; sign +1 forward, -1 backward.
bool FirstSide(IntegrationRequest* r, double sign, double* sum, std::int32_t* count) {
    const double h0 = r->step;
    // After the first term the window holds kHuge, 0 and that term, so the sweep goes on; after
    // the second it holds 0 and two terms. The earliest stop is thus at k = 2.
    double recent[3] = {kHuge, kHuge, 0.0};
    const std::int64_t last = static_cast<std::int64_t>(*count) + 1;
    for (std::int64_t k = 1; k <= last; ++k) {
        double term, factor;
        if (!ScalarTerm(r, sign * static_cast<double>(k) * h0, &term, &factor)) return false;
        if (factor != 1.0) {
            *sum *= factor;
            // The centre term sits in r->result during this sweep, so it has to change units
            // together with the sum, the reference and the window.
            r->result *= factor;
            r->referenceValue *= factor;
            for (double& m : recent) m *= factor;
        }
        *sum += term;
        r->partialSum = *sum;
        r->lastTerm = term;
        recent[0] = recent[1];
        recent[1] = recent[2];
        recent[2] = std::fabs(term);
        if (std::fabs(*sum) > kHuge) {
            r->status = 1;
            return false;
        }
        // Equality counts as settled, so a side whose terms are all exactly zero stops instead of
        // running to the limit.
        if (recent[0] + recent[1] + recent[2] <= r->sweepTolerance * std::fabs(*sum)) {
            *count = static_cast<std::int32_t>(k);
            return true;
        }
    }
    // Running out of nodes is not a failure here: the count keeps its starting limit and the later
    // passes judge the accuracy.
    return true;
}

// Estimates made under different shifts can't be compared directly, so under the log scale their
// logarithms to the base are compared. With base 10, a value of 0.05 and a shift of 300, the
// result is -1.301 + 300 = 298.699.
double TestValue(const IntegrationRequest* r, double t) {
    return r->logScale != 0 ? std::log(std::fabs(t)) * r->inverseLogBase + r->shift : t;
}

// Sums the midpoints t = sign * (offset + j h), j = 0..n, into *sum.
bool MidpointSide(IntegrationRequest* r, double sign, std::int64_t n, double h, double* sum) {
    for (std::int64_t j = 0; j <= n; ++j) {
        double term, factor;
        if (!ScalarTerm(r, sign * (r->offset + static_cast<double>(j) * h), &term, &factor)) return false;
        if (factor != 1.0) {
            *sum *= factor;
            // r->result holds the previous estimate, which is about to be averaged with this sum,
            // so both must stay in the same units.
            r->result *= factor;
            r->referenceValue *= factor;
        }
        *sum += term;
        r->partialSum = *sum;
        r->lastTerm = term;
        if (std::fabs(*sum) > kHuge) {
            r->status = 1;
            return false;
        }
    }
    return true;
}

// --- Vector integrator -----------------------------------------------------

double MaxAbs(const double* x, std::int64_t n) {
    double m = 0.0;
    for (std::int64_t i = 0; i < n; ++i) m = std::max(m, std::fabs(x[i]));
    return m;
}

void Scale(double* x, std::int64_t n, double a) {
    for (std::int64_t i = 0; i < n; ++i) x[i] *= a;
}

// A node on an end point leaves kVectorEndPoint in the status while the sweep carries on with zero
// terms, so that code must not be taken for a failure.
bool EndsSweep(std::int32_t status) { return status != 0 && status != kVectorEndPoint; }

}  // namespace

// Adds both sides into one running sum, with the centre term held apart in r->result until the
// end. PlaceCentre overwrites r->centre, so a request used again needs its centre set afresh.
std::int32_t shaccum(std::int32_t mode, IntegrationRequest* r) {
    if (mode != kFirstTrapezoidalSum || r->integrand == nullptr) return 1;
    const double h0 = r->initialStep;
    r->step = h0;
    if (!PlaceCentre(r)) return 1;

    double t0, factor;
    r->lastTerm = 0.0;
    if (!ScalarTerm(r, 0.0, &t0, &factor)) return 1;
    // A centre term that is NaN or vanishingly small fails at once, so the caller has to put the
    // centre where the integrand is appreciable.
    if (std::isnan(t0) || std::fabs(t0) < (1.0 / r->epsilon) / kMaxDouble || r->status != 0) return 1;
    r->lastTerm = t0;
    r->result = t0;
    r->referenceValue = 1.0;

    double sum = 0.0;
    if (!FirstSide(r, 1.0, &sum, &r->forwardCount)) return 1;
    // The backward sweep is judged against the forward sum plus the centre term; the forward sweep
    // had to make do with a reference of 1.
    r->referenceValue = sum + r->result;
    if (!FirstSide(r, -1.0, &sum, &r->backwardCount)) return 1;

    double total = h0 * (sum + r->result);
    if (r->intervalKind == kIntervalFinite) total *= r->span;
    r->result = total;
    r->referenceValue = total;
    return 0;
}

// Refines shaccum's first sum until two successive estimates agree. The status is not cleared
// here, so a non-zero value left from an earlier run makes the call fail.
std::int32_t zhrdys(IntegrationRequest* r, double* out) {
    const double tau = Prepare(r);
    if (shaccum(kFirstTrapezoidalSum, r) != 0) return 1;

    double h = r->step;
    r->offset = h / 2.0;
    std::int64_t nForward = r->forwardCount, nBackward = r->backwardCount;
    // The caller's maxNodes can raise the limit but not lower it below the default.
    const std::int64_t limit = std::max<std::int64_t>(kDefaultNodeLimit, r->maxNodes);
    double previous = TestValue(r, r->result);
    for (;;) {
        r->halvings += 1;
        if (r->halvings > r->maxHalvings || r->status != 0) return 1;
        double mid = 0.0;
        if (!MidpointSide(r, 1.0, nForward, h, &mid)) return 1;
        if (!MidpointSide(r, -1.0, nBackward, h, &mid)) return 1;
        mid *= h;
        if (r->intervalKind == kIntervalFinite) mid *= r->span;
        // The rule at half the step is the mean of the old trapezoidal sum and the midpoint sum:
        // 1.0 and 1.2 give 1.1. No earlier node has to be evaluated again.
        const double total = (r->result + mid) / 2.0;
        r->result = total;
        const double test = TestValue(r, total);

        h = r->offset;
        r->step = h;
        r->offset /= 2.0;
        // Twice the nodes at half the step cover the same range of t: 40 steps of 0.5 and 80 steps
        // of 0.25 both reach 20.
        nForward *= 2;
        nBackward *= 2;
        if (r->forwardCount > limit || r->backwardCount > limit) return 1;
        r->forwardCount += static_cast<std::int32_t>(nForward);
        r->backwardCount += static_cast<std::int32_t>(nBackward);

        const double d = std::fabs(previous - test);
        r->lastRelativeChange = test == 0.0 ? kHuge : d / std::fabs(test);
        bool stop;
        if (r->relativeStop == 0) {
            // Epsilon is an absolute floor here, so an estimate near zero can still converge; the
            // relative branch has no such floor.
            stop = d < std::max(tau * std::fabs(test), r->epsilon);
        } else {
            // Under the log scale an integral near 1 has a logarithm near 0, where a relative test
            // can hardly be met. acceptUnitLog accepts that case outright.
            stop = d < tau * std::fabs(test) ||
                   (r->logScale != 0 && r->acceptUnitLog != 0 && std::fabs(test) < r->epsilon);
        }
        if (stop) {
            *out = r->result;
            return 0;
        }
        previous = test;
    }
}

// Adds one side's terms to v->sum in one of two modes. While searching, it visits t = h, 2h and so
// on, and stores the stopping point in *nodeCount; otherwise it visits the midpoints offset + k h
// up to the given count and leaves the count alone.
std::int32_t AddTheVectors(VectorIntegrationRequest* v, std::int32_t* nodeCount) {
    IntegrationRequest* r = v->request;
    const std::int64_t n = v->count;
    const bool backward = r->sweepDirection == 1;
    const double sign = backward ? -1.0 : 1.0;
    const double h = r->step;
    const bool additive = r->intervalKind == kIntervalLine;
    r->stepFactor = additive ? sign * h : std::exp(sign * h);
    r->nodeFactor = additive ? sign * r->offset : std::exp(sign * r->offset);
    double* s = v->sum;
    if (v->searching != 0) {
        // Filling the whole window with kHuge puts off the earliest stop to the third term.
        for (double* m : v->recent) std::fill(m, m + n, kHuge);
    }
    const std::int64_t last = v->searching != 0 ? static_cast<std::int64_t>(*nodeCount) + 1
                                                : static_cast<std::int64_t>(*nodeCount);
    const std::int64_t first = v->searching != 0 ? 1 : 0;
    for (std::int64_t k = first; k <= last; ++k) {
        const double t = v->searching != 0 ? sign * static_cast<double>(k) * h
                                           : sign * (r->offset + static_cast<double>(k) * h);
        r->node = additive ? r->centre + t : r->centre * std::exp(t);
        const Node node = MapNode(r, t);
        if (!node.valid) {
            r->status = kVectorSumOverflow;
            return r->status;
        }
        double* term = v->values;
        if (node.atEnd) {
            r->endHit = 1;
            r->endX = node.x;
            r->status = kVectorEndPoint;
            std::fill(term, term + n, 0.0);
        } else {
            // The callback is given the jacobian but must not multiply by it, because the terms
            // are scaled by it below.
            v->callback(term, v, node.x, node.jacobian);
            if (EndsSweep(r->status)) return r->status;
            double factor = 1.0;
            if (!ShiftFactor(r, &factor)) {
                r->status = kVectorSumOverflow;
                return r->status;
            }
            if (factor != 1.0) {
                Scale(v->total, n, factor);
                Scale(s, n, factor);
                for (double* m : v->recent) Scale(m, n, factor);
            }
            Scale(term, n, node.jacobian);
        }
        for (std::int64_t i = 0; i < n; ++i) s[i] += term[i];
        const double largest = MaxAbs(s, n);
        if (largest > kHuge) {
            r->status = kVectorSumOverflow;
            return r->status;
        }
        if (v->searching != 0) {
            // Rotating the pointers reuses the oldest buffer for the new term without copying the
            // other two.
            double* oldest = v->recent[0];
            v->recent[0] = v->recent[1];
            v->recent[1] = v->recent[2];
            v->recent[2] = oldest;
            for (std::int64_t i = 0; i < n; ++i) oldest[i] = std::fabs(term[i]);
            double widest = 0.0;
            for (std::int64_t i = 0; i < n; ++i)
                widest = std::max(widest, v->recent[0][i] + v->recent[1][i] + v->recent[2][i]);
            // The components share one stopping point, judged against the largest component of the
            // sum, so a much smaller component gets no relative accuracy of its own.
            if (r->sweepTolerance * largest > widest) {
                *nodeCount = static_cast<std::int32_t>(k);
                return 0;
            }
        }
    }
    return 0;
}

// Integrates the components together on shared nodes, with the same refinement as zhrdys but the
// backward side first. The finish helper puts the final code in the status as well as returning
// it.
std::int32_t zhrdyv(VectorIntegrationRequest* v) {
    IntegrationRequest* r = v->request;
    auto finish = [r](std::int32_t code) {
        r->status = code;
        return code;
    };
    if (v->callback == nullptr) return finish(kVectorNoCallback);
    const double tau = Prepare(r);
    const std::int64_t n = v->count;
    double h = r->initialStep;
    r->step = h;
    const bool kindOk = PlaceCentre(r);
    r->node = r->centre;
    // The caller's work array is cut into six blocks of n: the estimate, the running sum, the
    // current terms and the three-term window.
    v->total = v->work;
    v->sum = v->work + n;
    v->values = v->work + 2 * n;
    v->recent[0] = v->work + 3 * n;
    v->recent[1] = v->work + 4 * n;
    v->recent[2] = v->work + 5 * n;
    std::fill(v->total, v->total + n, 0.0);
    v->searching = 1;

    double* s = v->sum;
    if (!kindOk) {
        r->status = kVectorBadKind;
        std::fill(s, s + n, kHuge);
    } else {
        const Node node = MapNode(r, 0.0);
        v->callback(v->values, v, node.x, node.jacobian);
        double factor = 1.0;
        if (EndsSweep(r->status) || !ShiftFactor(r, &factor)) return finish(kVectorFirstSweepFailed);
        for (std::int64_t i = 0; i < n; ++i) s[i] = node.jacobian * v->values[i];
    }
    // At least one component has to be appreciable at the centre, since the sweeps measure their
    // terms against this sum.
    if (!kindOk || MaxAbs(s, n) < kTiny) return finish(kVectorFirstSweepFailed);

    r->offset = h;
    r->sweepDirection = 1;
    if (AddTheVectors(v, &r->backwardCount) != 0 && EndsSweep(r->status)) return finish(kVectorFirstSweepFailed);
    r->sweepDirection = 2;
    if (AddTheVectors(v, &r->forwardCount) != 0 && EndsSweep(r->status)) return finish(kVectorFirstSweepFailed);
    double spanFactor = r->intervalKind == kIntervalFinite ? h * r->span : h;
    for (std::int64_t i = 0; i < n; ++i) v->total[i] = spanFactor * s[i];
    v->searching = 0;
    r->offset = h / 2.0;

    const std::int64_t limit = std::max<std::int64_t>(kDefaultNodeLimit, v->maxNodes);
    std::int64_t nBackward = r->backwardCount, nForward = r->forwardCount;
    std::int64_t usedBackward = r->backwardCount, usedForward = r->forwardCount;
    for (r->halvings = 1; r->halvings <= r->maxHalvings; ++r->halvings) {
        std::fill(s, s + n, 0.0);
        std::int32_t count = static_cast<std::int32_t>(nBackward);
        r->sweepDirection = 1;
        if (AddTheVectors(v, &count) != 0 && EndsSweep(r->status)) return finish(kVectorBackwardFailed);
        count = static_cast<std::int32_t>(nForward);
        r->sweepDirection = 2;
        if (AddTheVectors(v, &count) != 0 && EndsSweep(r->status)) return finish(kVectorForwardFailed);
        // The midpoint sum belongs to the step in force before the halving below, so the factor
        // must be taken first.
        spanFactor = r->intervalKind == kIntervalFinite ? h * r->span : h;
        double* total = v->total;
        for (std::int64_t i = 0; i < n; ++i) {
            s[i] *= spanFactor;
            total[i] = (total[i] + s[i]) / 2.0;
        }
        h = r->offset;
        r->step = h;
        r->offset /= 2.0;
        nBackward *= 2;
        nForward *= 2;
        usedBackward += nBackward;
        usedForward += nForward;
        r->backwardCount = static_cast<std::int32_t>(std::min<std::int64_t>(usedBackward, INT32_MAX));
        r->forwardCount = static_cast<std::int32_t>(std::min<std::int64_t>(usedForward, INT32_MAX));
        if (usedBackward > limit || usedForward > limit) return finish(kVectorTooManyNodes);
        // The change of the estimate: S - T equals T_new - T_old.
        double* change = v->values;
        // With an old estimate of 1.0 and a midpoint sum of 1.2, the new estimate is 1.1 and the
        // change 0.1. The term buffer is free to hold it once the sweeps are done.
        for (std::int64_t i = 0; i < n; ++i) change[i] = s[i] - total[i];
        double measure = MaxAbs(change, n);
        if (r->relativeStop != 0) measure /= MaxAbs(total, n);
        if (measure < tau) return finish(kVectorOk);
    }
    r->halvings = r->maxHalvings;
    return finish(kVectorNoConvergence);
}

}  // namespace tavro
