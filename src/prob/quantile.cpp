/*
 * Finds the x at which a supplied evaluation routine yields a target tail probability. zquant
 * saves the target, takes a ready bracket or has FindBracket stretch a starting point until two
 * values straddle the target, then closes in by secant steps. Evaluations go through Step and
 * Evaluate, which leave value and scale in the request, so callers copy them before the next
 * evaluation overwrites them. solve_log_upper sets up such a request for log upper tails and turns
 * the outcome into a quantile or the missing value.
 */
#include "prob/quantile.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "host/missing.h"
#include "prob/constants.h"
#include "prob/normal.h"

namespace tavro {

using namespace prob;

namespace {

constexpr int kMaxExpansions = 69;
constexpr int kMaxSecantStep = 70;

// The result is the log odds of the lower tail in all three forms, so the scale grows with x even
// where the value falls. For an upper tail of 0.25, t = log 0.25 gives log 0.75 - log 0.25 = log
// 3, about 1.1.
double LogitOf(std::uint32_t form, double t) {
    if (form == kQuantileProbability) return std::log(t / (1.0 - t));
    if (form == kQuantileLogLower) return t - std::log(-zexpm1(t));
    return std::log(-zexpm1(t)) - t;
}

enum class Eval { kFailed, kConverged, kGoOn };

// Evaluates at r.x, clamps the raw value and puts it on the logit scale.
Eval Evaluate(QuantileRequest* r) {
    // The result comes back through target, where the target level itself stood at the start;
    // zquant must therefore save that level in targetValue before the first evaluation.
    if (r->evaluate(r) != 0) return Eval::kFailed;
    const double v = *r->target;
    if (r->form == kQuantileProbability) {
        r->value = std::clamp(v, kHalfEps, 0.999999999);
        if (std::fabs(r->value - r->targetValue) < std::fabs(r->targetValue) * r->tolerance) {
            r->converged = 1;
            return Eval::kConverged;
        }
        r->scale = std::log(r->value / (1.0 - r->value));
        return Eval::kGoOn;
    }
    // A log probability of 0 would make LogitOf take log(0), so the value is held just below 0.
    r->value = std::min(v, -kEps);
    r->scale = LogitOf(r->form, r->value);
    // The floor of 1 keeps the bound from vanishing when the target scale is near 0, as it is for
    // a probability of one half.
    if (std::fabs(r->scale - r->targetScale) < std::max(1.0, std::fabs(r->targetScale)) * r->tolerance) {
        r->converged = 1;
        return Eval::kConverged;
    }
    return Eval::kGoOn;
}

// Evaluates at x: -1 to go on, or the value zquant returns (1 failed, 0
// converged at x).
int Step(QuantileRequest* r, double x) {
    r->x = x;
    switch (Evaluate(r)) {
        case Eval::kFailed: return 1;
        case Eval::kConverged: return 0;
        case Eval::kGoOn: break;
    }
    return -1;
}

// Bracket search from startX. Returns -1 to go on to the secant phase, or
// the status to return.
int FindBracket(QuantileRequest* r) {
    const bool rising = r->form != kQuantileLogUpper;
    if (std::isnan(r->targetValue) || r->lowerBound > r->startX) {
        r->status = kQuantileBadStart;
        return 1;
    }
    r->aboveX = r->startX;
    if (int rc = Step(r, r->aboveX); rc >= 0) return rc;
    r->aboveValue = r->value;
    r->aboveScale = r->scale;
    if (r->value == r->targetValue) {
        r->belowX = r->x = r->aboveX;
        r->belowValue = r->aboveValue;
        r->belowScale = r->aboveScale;
        return -1;
    }
    // Too low: the above end moves on and the old one becomes the below end;
    // too high: the other way round.
    const bool low = r->value < r->targetValue;
    if (!low) r->belowX = r->aboveX;
    double& moving = low ? r->aboveX : r->belowX;
    double& staying = low ? r->belowX : r->aboveX;
    double& staysValue = low ? r->belowValue : r->aboveValue;
    double& staysScale = low ? r->belowScale : r->aboveScale;
    double& movesValue = low ? r->aboveValue : r->belowValue;
    double& movesScale = low ? r->aboveScale : r->belowScale;
    // The ends are named by value, so for log upper tails the below end has the larger x. With
    // tail 0.5 at the start and 0.05 wanted, the value is too high, low and rising are both false,
    // and increaseFactor moves x up.
    const double factor = low == rising ? r->increaseFactor : r->decreaseFactor;
    for (int expansions = 1; low ? r->value < r->targetValue : r->value > r->targetValue; ++expansions) {
        if (expansions > kMaxExpansions) {
            r->status = 1;
            return 1;
        }
        // The last point evaluated becomes the staying end, so the bracket spans just the final
        // move: from 1 with factor 2 and a quantile of 5, the ends are 4 and 8.
        staysValue = r->value;
        staysScale = r->scale;
        staying = moving;
        moving *= factor;
        if (int rc = Step(r, moving); rc >= 0) return rc;
        movesValue = r->value;
        movesScale = r->scale;
    }
    return -1;
}

}  // namespace

std::int32_t zquant(QuantileRequest* r) {
    if (r->target == nullptr) return 1;
    r->converged = 0;
    if (r->form > kQuantileLogUpper) return 1;
    r->targetValue = *r->target;
    r->targetScale = LogitOf(r->form, r->targetValue);
    r->tolerance = std::max(kSqrtHalfEps, r->tolerance);

    // Unless a bracket is given, startX and both factors must be set by this routine or
    // beforehand; a start of 0 would stay 0 under multiplication.
    if (r->initialGuess != nullptr) {
        if (r->initialGuess(r) != 0) return 1;
        if (r->method == kQuantileLinear) {
            // Multiplying by positive factors cannot cross 0, so the value at 0 decides the sign
            // of the start before the bracket search.
            if (int rc = Step(r, 0.0); rc >= 0) return rc;
            const double v0 = *r->target;
            const bool upper = r->form == kQuantileLogUpper;
            const bool negative = upper ? v0 < r->targetValue : v0 > r->targetValue;
            const bool positive = upper ? v0 > r->targetValue : v0 < r->targetValue;
            if (negative) {
                r->startX = -std::fabs(r->startX);
                // On the negative side a factor above 1 lowers x (-1 times 2 is -2), so the swap
                // keeps increaseFactor the one that raises x.
                std::swap(r->increaseFactor, r->decreaseFactor);
            } else if (positive) {
                r->startX = std::fabs(r->startX);
            }
        }
    }

    if (r->bracketGiven != 0) {
        // The level is taken from value here, and must be read before the two Steps overwrite it.
        r->targetValue = r->value;
        r->targetScale = LogitOf(r->form, r->targetValue);
        if (int rc = Step(r, r->belowX); rc >= 0) return rc;
        r->belowValue = r->value;
        r->belowScale = r->scale;
        if (int rc = Step(r, r->aboveX); rc >= 0) return rc;
        r->aboveValue = r->value;
        r->aboveScale = r->scale;
    } else {
        const int found = FindBracket(r);
        if (found >= 0) return found;
    }

    // Secant phase.
    const double limit = std::fabs(r->targetScale) * r->tolerance;
    if (std::fabs(r->belowScale - r->targetScale) < limit) {
        r->x = r->belowX;
        return 0;
    }
    if (std::fabs(r->aboveScale - r->targetScale) < limit) {
        r->x = r->aboveX;
        return 0;
    }
    double x0 = r->belowX, s0 = r->belowScale;
    double x1 = r->aboveX, s1 = r->aboveScale;
    for (int k = 0;; ++k) {
        if (s1 == s0) {
            if (std::fabs(s1 - r->targetScale) < limit) {
                r->status = 0;
                return 0;
            }
            r->status = 1;
            return 1;
        }
        const double ratio = (r->targetScale - s0) / (s1 - s0);
        double d, x2;
        if (r->method == kQuantileLinear) {
            d = ratio * (x1 - x0);
            x2 = x0 + d;
        } else {
            if (x1 <= 0.0) {
                r->status = 1;
                return 1;
            }
            // Interpolates in log x: x0 = 1, x1 = 4 and ratio 0.5 give d = log 2 and x2 = 2. The
            // cap limits one upward move to a factor of e^5, about 148.
            d = std::min(5.0, ratio * std::log(x1 / x0));
            x2 = x0 * std::exp(d);
        }
        const double mid = (r->belowX + r->aboveX) / 2.0;
        // Either a tiny step or a last scale close enough to the target ends the search; x2 is
        // then returned without being evaluated.
        if (std::fabs(d) < std::fabs(x2) * r->tolerance ||
            std::fabs(r->targetScale - s1) < std::max(std::fabs(r->targetScale), std::fabs(s1)) * r->scaleTolerance) {
            r->x = x2;
            r->status = k < kMaxSecantStep ? 0 : 1;
            return r->status;
        }
        if (int rc = Step(r, x2); rc >= 0) return rc;
        double chosenX = x2;
        if (r->midpointGuard != 0) {
            const double valueAtStep = r->value, scaleAtStep = r->scale;
            double m = mid;
            if (int rc = Step(r, m); rc >= 0) return rc;
            // An equal scale at both points gives no slope, so m is halved towards the end away
            // from the step's scale, at most 10 times.
            for (int moves = 0; moves < 10 && r->scale == scaleAtStep; ++moves) {
                m = scaleAtStep == r->aboveScale ? (m + r->belowX) / 2.0 : (m + r->aboveX) / 2.0;
                if (int rc = Step(r, m); rc >= 0) return rc;
            }
            const bool midNearer = std::fabs(r->scale - r->targetScale) < std::fabs(scaleAtStep - r->targetScale);
            // Keeping a step whose scale equals s1 would make the next pass fail on s1 == s0, so
            // the other point is taken instead.
            const bool stepStuck = scaleAtStep == s1 && !(std::fabs(scaleAtStep - r->targetScale) < limit);
            if (midNearer || stepStuck) {
                chosenX = m;
            } else {
                // The evaluations at m overwrote these, and the bracket update below needs those
                // belonging to x2.
                r->value = valueAtStep;
                r->scale = scaleAtStep;
            }
        }
        if (r->value < r->targetValue) {
            r->belowX = chosenX;
            r->belowValue = r->value;
            r->belowScale = r->scale;
        } else if (r->value > r->targetValue) {
            r->aboveX = chosenX;
            r->aboveValue = r->value;
            r->aboveScale = r->scale;
        } else {
            r->belowX = r->aboveX = r->x = chosenX;
            r->belowValue = r->aboveValue = r->value;
            r->belowScale = r->aboveScale = r->scale;
            r->status = k < kMaxSecantStep ? 0 : 1;
            return r->status;
        }
        // The next secant runs through the two latest points, not the bracket ends, which from
        // here on serve only the midpoint guard.
        x0 = x1;
        s0 = s1;
        x1 = chosenX;
        s1 = r->scale;
        if (k >= kMaxSecantStep) {
            r->status = 1;
            return 1;
        }
    }
}

std::int32_t solve_log_upper(const LogUpperSearch& search, double* x) {
    QuantileRequest q;
    q.form = kQuantileLogUpper;
    q.method = search.method;
    q.tolerance = search.tolerance;
    q.scaleTolerance = 1e-13;
    q.lowerBound = search.lowerBound;
    q.target = search.logUpper;
    q.params = search.params;
    q.initialGuess = search.initialGuess;
    q.evaluate = search.evaluate;
    const std::int32_t status = zquant(&q);
    *x = status == 0 ? q.x : missing_value();
    return status;
}

}  // namespace tavro
