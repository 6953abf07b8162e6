#include "mcmc/arms.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "rng/variates.h"

namespace tavro {

namespace {

constexpr double kShift = 50.0;              // exponentials are exp(y - yMax + 50)
constexpr double kFlat = 0.1;                // y differences below this are flat pieces
constexpr double kLinearInversion = 0.001;   // relative expY difference of a linear inversion
constexpr double kNear = 0.00001;            // relative distance of a new point; position slack
constexpr double kPercent = 100.0;
constexpr double kNoAcceptance = -50.0;      // log acceptance below which it counts as 0
constexpr std::int32_t kBatchPoints = 16;    // starting abscissae passed in one batch call

// An envelope that became inconsistent ends the zarms call that built it,
// which returns kArmsInconsistent: its caller names the draw that failed,
// and the rest of the step goes on.
struct Inconsistent {};
[[noreturn]] void inconsistent() { throw Inconsistent{}; }

// The slack of a computed position between points a and b: kNear, or
// kNear of their magnitude where that exceeds 1, so that positions far from
// 0 (a coefficient on the scale of a wide prior) round within it.
double slack(double a, double b) { return kNear * std::max({1.0, std::fabs(a), std::fabs(b)}); }

// The chord slope through p and the evaluated point three along.
double chord(const ArmsPoint* a, const ArmsPoint* b) { return (a->y - b->y) / (a->x - b->x); }

const ArmsPoint* three_left(const ArmsPoint* p) {
    return p->left != nullptr && p->left->left != nullptr ? p->left->left->left : nullptr;
}
const ArmsPoint* three_right(const ArmsPoint* p) {
    return p->right != nullptr && p->right->right != nullptr ? p->right->right->right : nullptr;
}

// yMax, the exponentials and the cumulative areas from the leftmost point.
void exponentiate(ArmsEnvelope* env, ArmsPoint* leftmost) {
    env->yMax = leftmost->y;
    for (ArmsPoint* p = leftmost; p != nullptr; p = p->right) env->yMax = std::max(env->yMax, p->y);
    for (ArmsPoint* p = leftmost; p != nullptr; p = p->right) {
        p->expY = std::exp(p->y - env->yMax + kShift);
        if (p->left == nullptr) {
            p->cumArea = 0.0;
            continue;
        }
        const ArmsPoint* l = p->left;
        double area = 0.0;
        if (l->x != p->x) {
            area = std::fabs(p->y - l->y) < kFlat ? (l->expY + p->expY) * (p->x - l->x) * 0.5
                                                 : (p->x - l->x) * (p->expY - l->expY) / (p->y - l->y);
        }
        p->cumArea = l->cumArea + area;
    }
}

// A point of the envelope: abscissa, log height, exponential, neighbours.
struct Candidate {
    double x = 0.0, y = 0.0, expY = 0.0;
    ArmsPoint* left = nullptr;
    ArmsPoint* right = nullptr;
};

// Inverts the envelope's distribution at probability P.
Candidate invert(const ArmsEnvelope* env, ArmsPoint* rightmost, double P) {
    ArmsPoint* q = rightmost;
    const double T = P * q->cumArea;
    while (q->left != nullptr && q->left->cumArea > T) q = q->left;
    ArmsPoint* l = q->left;
    if (l == nullptr) inconsistent();
    Candidate c;
    c.left = l;
    c.right = q;
    if (l->x == q->x) {
        c.x = q->x;
        c.y = q->y;
        c.expY = q->expY;
        return c;
    }
    const double r = (T - l->cumArea) / (q->cumArea - l->cumArea);
    if (std::fabs(q->y - l->y) < kFlat) {
        if (std::fabs(q->expY - l->expY) > kLinearInversion * std::fabs(q->expY + l->expY)) {
            c.x = l->x + (q->x - l->x) / (q->expY - l->expY) *
                             (std::sqrt((1.0 - r) * l->expY * l->expY + r * q->expY * q->expY) - l->expY);
        } else {
            c.x = l->x + r * (q->x - l->x);
        }
        c.expY = l->expY + (q->expY - l->expY) * (c.x - l->x) / (q->x - l->x);
        if (c.expY == 0.0) inconsistent();
        c.y = std::log(c.expY) + env->yMax - kShift;
    } else {
        const double mix = r * q->expY + (1.0 - r) * l->expY;
        if (mix == 0.0) inconsistent();
        const double z = std::log(mix) + env->yMax - kShift;
        if (std::isnan(z)) inconsistent();
        c.x = l->x + (z - l->y) * (q->x - l->x) / (q->y - l->y);
        c.y = l->y + (q->y - l->y) * (c.x - l->x) / (q->x - l->x);
        c.expY = std::exp(c.y - env->yMax + kShift);
    }
    if (std::isnan(c.y)) inconsistent();
    if (c.x < l->x) {
        if (l->x - c.x >= slack(l->x, q->x)) inconsistent();
        c.x = l->x;
    }
    if (c.x > q->x) {
        if (c.x - q->x >= slack(l->x, q->x)) inconsistent();
        c.x = q->x;
    }
    return c;
}

double evaluate(ArmsRequest* r, double x) {
    ++r->evaluations;
    return r->logDensity(r->densityData, x);
}

// The log density at the starting abscissae into the odd entries of p,
// through the batch form when the request has one.
void evaluate_initial(ArmsRequest* r, ArmsPoint* p) {
    if (r->logDensities == nullptr) {
        for (std::int32_t i = 0; i < r->initialCount; ++i) p[2 * i + 1].y = evaluate(r, p[2 * i + 1].x);
        return;
    }
    double ys[kBatchPoints];
    for (std::int32_t i = 0; i < r->initialCount; i += kBatchPoints) {
        const std::int32_t m = std::min(kBatchPoints, r->initialCount - i);
        r->logDensities(r->densityData, r->initialPoints + i, m, ys);
        r->evaluations += m;
        for (std::int32_t t = 0; t < m; ++t) p[2 * (i + t) + 1].y = ys[t];
    }
}

// A log density the range check can judge: a number, or -infinity.
bool judged(double y) { return !std::isnan(y) && y != std::numeric_limits<double>::infinity(); }

// The next limit outward of the outermost starting abscissa edge: its
// distance from edge doubles; below edge with a finite floor, its distance
// from the floor relative to edge's is squared.
double next_limit(double edge, double limit, double floor) {
    if (limit > edge) return edge + 2.0 * (limit - edge);
    if (!std::isfinite(floor)) return edge - 2.0 * (edge - limit);
    const double ratio = (limit - floor) / (edge - floor);
    return floor + (edge - floor) * ratio * ratio;
}

// Whether next is a limit beyond limit: finite, moved, above the floor.
bool movable(double next, double limit, double floor) { return std::isfinite(next) && next != limit && next > floor; }

// A point passed over by the range check, inside the limit it moved to.
struct PassedOver {
    bool kept = false;
    double x = 0.0, y = 0.0;
};

// The range check of one side (upper: the upper limit), the evaluated
// starting points at the odd entries 1 .. 2n - 1 of p; *top, the highest
// log density seen, rises with the limits evaluated.
PassedOver widen_side(ArmsRequest* r, const ArmsPoint* p, double* top, bool upper) {
    const std::int32_t n = r->initialCount;
    const ArmsPoint& edge = upper ? p[2 * n - 1] : p[1];
    const ArmsPoint& inner = upper ? p[2 * n - 3] : p[3];
    double& limit = upper ? r->upperLimit : r->lowerLimit;
    const double floor = upper ? -std::numeric_limits<double>::infinity() : r->lowerFloor;
    PassedOver passed;
    // A start at the limit, where the density vanishes, or where it cannot
    // be judged leaves the limit as it is.
    if (limit == edge.x || edge.y == -std::numeric_limits<double>::infinity() || !judged(edge.y) || !judged(inner.y))
        return passed;
    const double chordY = edge.y + (edge.y - inner.y) / (edge.x - inner.x) * (limit - edge.x);
    if (chordY <= *top - r->rangeDrop) return passed;
    // A limit at its floor (or at the largest double) cannot move.
    if (!movable(next_limit(edge.x, limit, floor), limit, floor)) return passed;
    double y = evaluate(r, limit);
    if (!judged(y) || !(y > *top - r->rangeDrop)) return passed;
    *top = std::max(*top, y);
    for (std::int32_t k = 0; k < kArmsMostWidenings; ++k) {
        const double next = next_limit(edge.x, limit, floor);
        if (!movable(next, limit, floor)) break;
        const double yNext = evaluate(r, next);
        if (!judged(yNext)) break;
        passed = PassedOver{true, limit, y};
        limit = next;
        y = yNext;
        *top = std::max(*top, y);
        if (!(y > *top - kArmsMovedDrop * r->rangeDrop)) break;
    }
    return passed;
}

// The range check over both limits: the count of starting points after it
// (a point passed over on a side joins them, as the new outermost, when
// the store has room).
std::int32_t check_range(ArmsRequest* r, ArmsPoint* p) {
    std::int32_t n = r->initialCount;
    double top = -std::numeric_limits<double>::infinity();
    for (std::int32_t i = 0; i < n; ++i)
        if (p[2 * i + 1].y > top) top = p[2 * i + 1].y;
    const PassedOver low = widen_side(r, p, &top, false);
    const PassedOver high = widen_side(r, p, &top, true);
    if (low.kept && 2 * (n + 1) + 1 <= r->maxPoints) {
        for (std::int32_t i = n - 1; i >= 0; --i) {
            p[2 * i + 3].x = p[2 * i + 1].x;
            p[2 * i + 3].y = p[2 * i + 1].y;
        }
        p[1].x = low.x;
        p[1].y = low.y;
        ++n;
    }
    if (high.kept && 2 * (n + 1) + 1 <= r->maxPoints) {
        p[2 * n + 1].x = high.x;
        p[2 * n + 1].y = high.y;
        ++n;
    }
    return n;
}

// Builds the initial envelope from the starting abscissae (and what the
// range check adds) in entries 0..2n; false on a convexity violation.
bool initial_envelope(ArmsRequest* r, ArmsEnvelope* env, ArmsMetropolis* met) {
    ArmsPoint* p = r->points;
    for (std::int32_t i = 0; i < r->initialCount; ++i) p[2 * i + 1].x = r->initialPoints[i];
    evaluate_initial(r, p);
    const std::int32_t n = r->rangeDrop > 0 ? check_range(r, p) : r->initialCount;
    const std::int32_t last = 2 * n;
    for (std::int32_t j = 0; j <= last; ++j) {
        const bool onDensity = j % 2 == 1;
        if (onDensity) p[j] = ArmsPoint{p[j].x, p[j].y, 0.0, 0.0, true, nullptr, nullptr};
        else p[j] = ArmsPoint{};
        p[j].left = j > 0 ? &p[j - 1] : nullptr;
        p[j].right = j < last ? &p[j + 1] : nullptr;
    }
    p[0].x = r->lowerLimit;
    p[last].x = r->upperLimit;
    for (std::int32_t j = 0; j <= last; j += 2)
        if (meet(&p[j], env, met) == 1) return false;
    exponentiate(env, &p[0]);
    env->pointCount = last + 1;
    return true;
}

// Moves the new point P away from its neighbourhood when it lies too close.
void keep_apart(ArmsRequest* r, ArmsPoint* P) {
    const ArmsPoint* ql = P->left->left != nullptr ? P->left->left : P->left;
    const ArmsPoint* qr = P->right->right != nullptr ? P->right->right : P->right;
    const double low = (1.0 - kNear) * ql->x + kNear * qr->x;
    const double high = kNear * ql->x + (1.0 - kNear) * qr->x;
    if (P->x < low) {
        P->x = low;
        P->y = evaluate(r, P->x);
    } else if (P->x > high) {
        P->x = high;
        P->y = evaluate(r, P->x);
    }
}

// Adds the evaluated candidate to the envelope; false on a convexity
// violation.
bool refine(ArmsRequest* r, ArmsEnvelope* env, ArmsMetropolis* met, const Candidate& c, double y) {
    ArmsPoint* P = &env->points[env->pointCount];
    ArmsPoint* M = &env->points[env->pointCount + 1];
    env->pointCount += 2;
    *P = ArmsPoint{};
    *M = ArmsPoint{};
    P->x = c.x;
    P->y = y;
    P->onDensity = true;
    ArmsPoint* l = c.left;
    ArmsPoint* q = c.right;
    ArmsPoint* first = nullptr;
    ArmsPoint* second = nullptr;
    if (l->onDensity && !q->onDensity) {
        first = M;
        second = P;
    } else if (q->onDensity && !l->onDensity) {
        first = P;
        second = M;
    } else {
        inconsistent();
    }
    l->right = first;
    first->left = l;
    first->right = second;
    second->left = first;
    second->right = q;
    q->left = second;
    keep_apart(r, P);
    ArmsPoint* around[4] = {P->left, P->right, const_cast<ArmsPoint*>(three_left(P)),
                            const_cast<ArmsPoint*>(three_right(P))};
    for (ArmsPoint* a : around)
        if (a != nullptr && meet(a, env, met) == 1) return false;
    ArmsPoint* leftmost = &env->points[0];
    exponentiate(env, leftmost);
    return true;
}

// The Metropolis decision for a candidate the envelope did not reject;
// returns the draw.
double metropolis_step(ArmsRequest* r, const ArmsEnvelope* env, ArmsMetropolis* met, const Candidate& c, double y) {
    ArmsPoint* a = &env->points[0];
    while (a->right != nullptr && a->right->x < met->previousX) a = a->right;
    const ArmsPoint* b = a->right;
    const double zold = a->y + (b->y - a->y) * (met->previousX - a->x) / (b->x - a->x);
    const double znew = c.y;
    double t = y - std::min(y, znew) - met->previousY + std::min(met->previousY, zold);
    t = std::min(t, 0.0);
    const double alpha = t > kNoAcceptance ? std::exp(t) : 0.0;
    if (zrndmt(r->stream) > alpha) return met->previousX;
    met->previousX = c.x;
    met->previousY = y;
    return c.x;
}

// One trial: 1 a draw was made, 0 rejected, or a failure code (negative:
// kArmsNotConcave as -kArmsNotConcave).
std::int32_t trial(ArmsRequest* r, ArmsEnvelope* env, ArmsMetropolis* met, ArmsPoint* rightmost, double* draw) {
    const Candidate c = invert(env, rightmost, zrndmt(r->stream));
    const double product = zrndmt(r->stream) * c.expY;
    const double w = std::log(product) + env->yMax - kShift;
    if (product == 0.0 || std::isnan(w)) return -kArmsNotConcave;
    if (met->enabled == 0 && c.left->left != nullptr && c.right->right != nullptr) {
        const ArmsPoint* ql = c.left->onDensity ? c.left : c.left->left;
        const ArmsPoint* qr = c.right->onDensity ? c.right : c.right->right;
        if (w <= ((c.x - ql->x) * qr->y + (qr->x - c.x) * ql->y) / (qr->x - ql->x)) {
            *draw = c.x;
            return 1;
        }
    }
    const double y = evaluate(r, c.x);
    const bool room = env->pointCount <= env->capacity - 2;
    if (met->enabled == 0 || w >= y) {
        if (room && !refine(r, env, met, c, y)) return -kArmsNotConcave;
        *draw = c.x;
        return w < y ? 1 : 0;
    }
    *draw = metropolis_step(r, env, met, c, y);
    return 1;
}

}  // namespace

std::int32_t meet(ArmsPoint* q, ArmsEnvelope* env, ArmsMetropolis* met) {
    if (q->onDensity) inconsistent();
    const ArmsPoint* l = q->left;
    const ArmsPoint* r = q->right;
    const ArmsPoint* ll = three_left(q);
    const ArmsPoint* rr = three_right(q);
    const bool hasL = ll != nullptr, hasR = rr != nullptr, hasRL = l != nullptr && r != nullptr;
    double gl = hasL ? chord(l, ll) : 0.0;
    double gr = hasR ? chord(r, rr) : 0.0;
    const double grl = hasRL ? chord(r, l) : 0.0;
    if (hasL && hasRL && gl < grl) {
        if (met->enabled == 0) return 1;
        gl += (1.0 + env->convexity) * (grl - gl);
    }
    if (hasR && hasRL && gr > grl) {
        if (met->enabled == 0) return 1;
        gr += (1.0 + env->convexity) * (grl - gr);
    }
    double dl = 0.0, dr = 0.0;
    if (hasL && hasRL) dr = std::max((gl - grl) * (r->x - l->x), kFlat);
    if (hasR && hasRL) dl = std::max((grl - gr) * (r->x - l->x), kFlat);
    if (hasL && hasR && hasRL) {
        q->x = (dl * r->x + dr * l->x) / (dl + dr);
        q->y = ((r->y + dr) * dl + dr * l->y) / (dl + dr);
        if (!std::isfinite(q->x) || !std::isfinite(q->y)) {
            // Far from 0 (abscissae beyond 1e154 under steep chords) the
            // products overflow; the same point as weights of the two
            // neighbours does not.
            const double w = dl / (dl + dr);
            q->x = l->x + w * (r->x - l->x);
            q->y = w * (r->y + dr) + (1.0 - w) * l->y;
        }
    } else if (hasL && hasRL) {
        q->x = r->x;
        q->y = r->y + dr;
    } else if (hasR && hasRL) {
        q->x = l->x;
        q->y = l->y + dl;
    } else if (hasL) {
        q->y = l->y + gl * (q->x - l->x);
    } else if (hasR) {
        q->y = r->y - gr * (r->x - q->x);
    } else {
        inconsistent();
    }
    if ((l != nullptr && l->x > q->x + slack(l->x, q->x)) || (r != nullptr && q->x - slack(q->x, r->x) > r->x)) inconsistent();
    return 0;
}

namespace {

// The draws of one zarms call; an inconsistency throws Inconsistent.
std::int32_t draw_values(ArmsRequest* r) {
    r->evaluations = 0;
    ArmsEnvelope env;
    env.capacity = r->maxPoints;
    env.evaluations = &r->evaluations;
    env.points = r->points;
    env.convexity = r->convexity;
    ArmsMetropolis met;
    met.enabled = r->metropolis;
    if (!initial_envelope(r, &env, &met)) return kArmsNotConcave;
    if (met.enabled != 0) {
        if (r->previous < r->lowerLimit || r->previous > r->upperLimit) return kArmsPreviousOutside;
        met.previousX = r->previous;
        met.previousY = evaluate(r, r->previous);
    }
    ArmsPoint* rightmost = &r->points[env.pointCount - 1];
    const std::int64_t budget = static_cast<std::int64_t>(r->trialFactor) * r->drawsPerCall;
    std::int32_t made = 0;
    for (std::int64_t t = 0; made < r->drawsPerCall; ++t) {
        if (t >= budget) return kArmsTrialsExhausted;
        double draw = 0.0;
        const std::int32_t result = trial(r, &env, &met, rightmost, &draw);
        if (result < 0) return -result;
        if (result == 1) r->samples[made++] = draw;
    }
    for (std::int32_t i = 0; i < r->centileCount; ++i)
        r->centiles[i] = invert(&env, rightmost, r->centilePercents[i] / kPercent).x;
    return 0;
}

}  // namespace

std::int32_t zarms(ArmsRequest* r) {
    try {
        return draw_values(r);
    } catch (const Inconsistent&) {
        return kArmsInconsistent;
    }
}

}  // namespace tavro
