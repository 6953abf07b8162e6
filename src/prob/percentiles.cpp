#include "prob/percentiles.h"

#include <algorithm>
#include <cmath>

#include "host/missing.h"
#include "prob/beta.h"
#include "prob/noncentral_t.h"
#include "prob/normal.h"
#include "prob/special.h"

namespace tavro {

namespace {

constexpr double kRankEps = 1.110223024625157e-13;

// P(Bin(n, p) <= r) = I_(1-p)(n - r, r + 1); false when zibeta fails.
bool BinomialCdf(double r, double n, double p, double* out) {
    if (r < 0.0) {
        *out = 0.0;
        return true;
    }
    if (r >= n) {
        *out = 1.0;
        return true;
    }
    double density;
    return zibeta(out, &density, 1.0 - p, n - r, r + 1.0) == 0;
}

struct Interval {
    double lower = 0.0, upper = 0.0, coverage = 0.0;
};

// The one-sided search of a lower rank: l = start, start - 1, ..., 1 with the
// coverage B(top) - B(l - 1); status 0 at the first l that reaches the level,
// 1 with l = 1 when none does, 3 when zibeta fails.
std::int32_t LowerRankSearch(double start, double upper, double top, double n, double p, double level,
                             Interval* out) {
    double bTop;
    if (!BinomialCdf(top, n, p, &bTop)) return 3;
    for (double l = start;; l -= 1.0) {
        double b;
        if (!BinomialCdf(l - 1.0, n, p, &b)) return 3;
        *out = Interval{l, upper, bTop - b};
        if (out->coverage >= level) return 0;
        if (l - 1.0 < 0.999999999999889) return 1;
    }
}

// The one-sided search of an upper rank: u = start, start + 1, ... with the
// coverage B(u - 1) - B(bottom); status 0 at the first u that reaches the
// level, 1 with u = n once u + 1 would pass n.
std::int32_t UpperRankSearch(double start, double lower, double bottom, double n, double p, double level,
                             Interval* out) {
    double bBottom;
    if (!BinomialCdf(bottom, n, p, &bBottom)) return 3;
    for (double u = start;; u += 1.0) {
        double b;
        if (!BinomialCdf(u - 1.0, n, p, &b)) return 3;
        *out = Interval{lower, u, b - bBottom};
        if (out->coverage >= level) return 0;
        if (u + 1.0 > n + kRankEps) {
            if (!BinomialCdf(n - 1.0, n, p, &b)) return 3;
            *out = Interval{lower, n, b - bBottom};
            return 1;
        }
    }
}

// The symmetric interval: widens (l0, u0) by one rank on each side per step,
// trying one-sided extensions on the way.
std::int32_t SymmetricSearch(double l0, double u0, double n, double p, double level, Interval* out) {
    if (l0 < 1.0 || u0 > n) return 1;
    auto coverage = [n, p](double l, double u, double* c) {
        double bu, bl;
        if (!BinomialCdf(u - 1.0, n, p, &bu) || !BinomialCdf(l - 1.0, n, p, &bl)) return false;
        *c = bu - bl;
        return true;
    };
    for (double d = 0.0;; d += 1.0) {
        const double l = l0 - d, u = u0 + d;
        const bool wider = u + 1.0 <= n, lower = l - 1.0 >= 1.0;
        Interval candidates[3];
        bool valid[3] = {true, wider, lower};
        candidates[0] = Interval{l, u, 0.0};
        candidates[1] = Interval{l, u + 1.0, 0.0};
        candidates[2] = Interval{l - 1.0, u, 0.0};
        for (int i = 0; i < 3; ++i)
            if (valid[i] && !coverage(candidates[i].lower, candidates[i].upper, &candidates[i].coverage)) return 3;
        // The narrowest candidate that reaches the level, in the order
        // (l, u), (l, u + 1), (l - 1, u).
        const Interval* best = nullptr;
        for (int i = 0; i < 3; ++i) {
            if (!valid[i] || candidates[i].coverage < level) continue;
            if (best == nullptr || candidates[i].coverage < best->coverage - kRankEps) best = &candidates[i];
        }
        if (best != nullptr) {
            *out = *best;
            return 0;
        }
        if (!wider || !lower) {
            // The widest candidate, in the order (l, u), (l - 1, u), (l, u + 1).
            for (int i : {0, 2, 1}) {
                if (!valid[i] || !(candidates[i].coverage > 0.0)) continue;
                if (best == nullptr || candidates[i].coverage > best->coverage + kRankEps) best = &candidates[i];
            }
            if (best == nullptr) return 2;
            *out = *best;
            return 1;
        }
    }
}

// The value of the order statistic of the given 1-based rank, or the
// missing value when the list is shorter.
double OrderStatistic(const ValueNode* first, double rank) {
    double cumulative = 0.0;
    for (const ValueNode* node = first; node != nullptr; node = node->next) {
        cumulative += static_cast<double>(node->frequency);
        if (cumulative >= rank) return node->value;
    }
    return missing_value();
}

void Store(double* array, std::int64_t slot, double value) {
    if (array != nullptr) array[slot] = value;
}

double NodeWeight(const ValueNode* node) { return node->weight != nullptr ? *node->weight : 0.0; }

// Steps to the next node, linking its previous pointer.
ValueNode* Advance(ValueNode* node) {
    ValueNode* next = node->next;
    next->previous = node;
    return next;
}

std::int64_t ProportionIndex(const PercentileRequest* r, std::int64_t k) { return r->order != nullptr ? r->order[k] : k; }

// Definitions 1 to 5: one walk over the list by cumulative frequency.
ValueNode* CountedPercentiles(std::int32_t definition, double n, ValueNode* first, PercentileRequest* r) {
    ValueNode* node = first;
    double cumulative = static_cast<double>(node->frequency);
    for (std::int64_t k = 0; k < r->count; ++k) {
        const std::int64_t index = ProportionIndex(r, k);
        double low = 0.0, high = 0.0;
        const double w = zunifct(definition, &low, &high, n, r->proportions[index]);
        while (cumulative <= low && node->next != nullptr) {
            node = Advance(node);
            cumulative += static_cast<double>(node->frequency);
        }
        const double value = (high < cumulative || node->next == nullptr)
                                 ? node->value
                                 : w * node->next->value + (1.0 - w) * node->value;
        Store(r->percentiles, index, value);
    }
    return node;
}

// Definition 6: one walk over the list by cumulative weight.
ValueNode* WeightedPercentiles(double totalWeight, ValueNode* first, PercentileRequest* r) {
    ValueNode* node = first;
    double cumulative = NodeWeight(node);
    for (std::int64_t k = 0; k < r->count; ++k) {
        const std::int64_t index = ProportionIndex(r, k);
        double low = 0.0, high = 0.0;
        zunifct(6, &low, &high, totalWeight, r->proportions[index]);
        while (cumulative < low && node->next != nullptr) {
            node = Advance(node);
            cumulative += NodeWeight(node);
        }
        double value = node->value;
        if (cumulative >= low && !(high < cumulative)) {
            const ValueNode* next = node->next;
            while (next != nullptr && !(NodeWeight(next) > 0.0)) next = next->next;
            if (next != nullptr) value = 0.5 * node->value + 0.5 * next->value;
        }
        Store(r->percentiles, index, value);
    }
    return node;
}

void ModeStatistics(ValueNode* first, PercentileRequest* r) {
    r->distinctCount = 0;
    r->maxFrequency = 0;
    r->modeCount = 0;
    for (ValueNode* node = first; node != nullptr; node = node->next) {
        ++r->distinctCount;
        r->lastNode = node;
        if (node->frequency > r->maxFrequency) {
            r->maxFrequency = node->frequency;
            r->modeValue = node->value;
            r->modeCount = 1;
        } else if (node->frequency == r->maxFrequency) {
            ++r->modeCount;
        }
    }
    if (r->maxFrequency == 1 && r->distinctCount >= 2) {
        r->modeValue = missing_value();
        r->modeCount = 0;
    }
}

// Normal-theory limits from the non-central t: the p-quantile of a normal
// sample is mean + z sd, and sqrt(n) (quantile estimate - mean) / sd is
// non-central t with n - 1 degrees of freedom and non-centrality z sqrt(n).
void NormalLimits(const SampleSummary* s, PercentileRequest* r) {
    using K = NormalLimitKind;
    const K kind = r->normalLimitsKind;
    const double alpha = kind == K::TwoSided ? r->normalAlpha / 2.0 : r->normalAlpha;
    const double nu = s->n - 1.0, root = std::sqrt(s->n);
    const bool wantLower = kind == K::Lower || kind == K::TwoSided, wantUpper = kind == K::Upper || kind == K::TwoSided;
    for (std::int64_t k = 0; k < r->count; ++k) {
        const double p = r->proportions[ProportionIndex(r, k)];
        const std::int64_t slot = r->count - 1 - k;
        const bool upperHalf = p >= 0.5;
        const double z = p == 0.5 ? 0.0 : zprobit(upperHalf ? p : 1.0 - p);
        const double sign = upperHalf ? 1.0 : -1.0;
        auto limit = [&](double gamma, double* array) {
            double t;
            if (array != nullptr && zuniqnc(&t, gamma, nu, z * root) == 0)
                array[slot] = s->mean + sign * (t / root) * s->standardDeviation;
        };
        if (wantLower) limit(upperHalf ? alpha : 1.0 - alpha, r->normalLower);
        if (wantUpper) limit(upperHalf ? 1.0 - alpha : alpha, r->normalUpper);
    }
}

// Distribution-free limits from the ranks of zdfciqt.
void DistributionFreeLimits(const SampleSummary* s, const ValueNode* first, PercentileRequest* r) {
    using K = DfLimitKind;
    const K kind = r->dfLimitsKind;
    const std::int32_t type = kind == K::Lower ? kIntervalLowerLimit : kind == K::Upper ? kIntervalUpperLimit : kIntervalSymmetric;
    const bool lowerValue = kind == K::Lower || kind == K::Symmetric || kind == K::SymmetricOrAsymmetric;
    const bool upperValue = kind == K::Upper || kind == K::Symmetric || kind == K::SymmetricOrAsymmetric;
    for (std::int64_t k = 0; k < r->count; ++k) {
        const double p = r->proportions[k];
        const std::int64_t slot = r->count - 1 - k;
        Store(r->dfLower, slot, missing_value());
        Store(r->dfUpper, slot, missing_value());
        double lower, upper, coverage;
        std::int32_t status = zdfciqt(type, &lower, &upper, &coverage, s->n, r->dfAlpha, p);
        if (kind == K::SymmetricOrAsymmetric && status == 1) status = zdfciqt(kIntervalAsymmetric, &lower, &upper, &coverage, s->n, r->dfAlpha, p);
        if ((status != 0 && status != 1) || is_missing(coverage)) continue;
        Store(r->dfLowerRank, slot, lower);
        Store(r->dfUpperRank, slot, upper);
        Store(r->dfCoverage, slot, 100.0 * coverage);
        if (lowerValue) Store(r->dfLower, slot, OrderStatistic(first, lower));
        if (upperValue) Store(r->dfUpper, slot, OrderStatistic(first, upper));
    }
}

}  // namespace

std::int32_t zdfciqt(std::int32_t type, double* lowerRank, double* upperRank, double* coverage, double n,
                     double alpha, double p) {
    *lowerRank = *upperRank = *coverage = missing_value();
    if (!(n >= 2.0) || !(alpha > 0.0) || alpha > 0.5 || !(p > 0.0) || !(p < 1.0)) return 2;
    const double e = n * p;
    const double s = std::floor(e + kRankEps);
    const double f = e - s;
    double l0, u0;
    if (f <= kRankEps) {
        l0 = s;
        u0 = s + 1.0;
    } else if (std::fabs(f - 0.5) <= kRankEps) {
        l0 = type == kIntervalSymmetric ? s + 1.0 : std::min(n - 1.0, s + 1.0);
        u0 = type == kIntervalSymmetric ? s + 1.0 : std::max(2.0, s + 1.0);
    } else if (f < 0.5) {
        l0 = type == kIntervalSymmetric ? s : std::max(1.0, s);
        u0 = l0 + 1.0;
    } else {
        l0 = type == kIntervalSymmetric ? s + 1.0 : std::min(n - 1.0, s + 1.0);
        u0 = l0 + 1.0;
    }
    const double level = 1.0 - alpha;
    Interval result;
    std::int32_t status;
    switch (type) {
        case kIntervalLowerLimit:
            status = LowerRankSearch(std::min(l0 + 1.0, n), n, n, n, p, level, &result);
            break;
        case kIntervalUpperLimit:
            status = UpperRankSearch(std::max(u0 - 1.0, 1.0), 1.0, -1.0, n, p, level, &result);
            break;
        case kIntervalAsymmetric:
            status = p > 0.5 ? LowerRankSearch(l0, n, n - 1.0, n, p, level, &result)
                             : UpperRankSearch(u0, 1.0, 0.0, n, p, level, &result);
            break;
        default:
            status = SymmetricSearch(l0, u0, n, p, level, &result);
            break;
    }
    if (status == 0 || (status == 1 && result.upper > 0.0)) {
        *lowerRank = result.lower;
        *upperRank = result.upper;
        *coverage = result.coverage;
    }
    return status;
}

std::int32_t zuniqnt(std::int32_t definition, const SampleSummary* summary, ValueNode* first,
                     PercentileRequest* r) {
    if (first == nullptr) return 0;
    ValueNode* node = first;
    if (definition == 6) {
        if (!std::isnan(summary->totalWeight)) node = WeightedPercentiles(summary->totalWeight, first, r);
    } else {
        node = CountedPercentiles(definition, summary->n, first, r);
    }
    if (r->wantMode != 0) {
        while (node->next != nullptr) node = Advance(node);
        ModeStatistics(first, r);
    }
    if (definition < 1 || definition > 5 || !(summary->n > 1.0)) return 0;
    if (r->normalLimitsKind != NormalLimitKind::None) NormalLimits(summary, r);
    if (r->dfLimitsKind != DfLimitKind::None) DistributionFreeLimits(summary, first, r);
    return 0;
}

}  // namespace tavro
