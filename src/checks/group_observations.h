// What the model checks take from a fitted BY group: one run of the
// score-residual routines over the observations that the fit used, and the
// product-limit estimate of the checks.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "inference/score_residuals.h"

namespace tavro {

struct ProcContext;
struct CoxFit;

// An observation of the fit: exit and entry time (-1e-12 without one),
// FREQ x WEIGHT, failure, exp(eta) on its stratum's centred covariates,
// and its stratum's place in the list.
struct CheckObservation {
    double exit = 0, entry = 0, fw = 1;
    bool failure = false;
    double e = 1;
    std::int32_t stratum = 0;
};

// The observations of the group in their order, and (with residuals) for
// each failure the index of its Schoenfeld residual in r (p values each;
// the failures whose residual is not known have none); with the design, z
// holds each observation's centred covariates (p values each, in the order
// of all). The observations are those whose score residual is a number,
// whatever is wanted. With the subjects alone they are in subjects, and all
// is empty: flat rows of SubjectCells in the run's order (the strata in list
// order, each stratum's rows as the sorted row file holds them, by exit time
// descending). With the failures, failureRows holds a row of
// FailureCells per failure in that order as well (its Schoenfeld residual
// missing when not known), and with the spans, spans holds each
// observation's first SpanCells::kWidth subject cells (exit, entry, FREQ x
// WEIGHT) in place of its subject cells.
struct GroupObservations {
    std::int32_t p = 0;
    std::vector<CheckObservation> all;
    PassOrderCells subjects, spans, failureRows;
    std::vector<std::size_t> failures;  // indexes into all
    std::vector<double> r, z;
};

enum class CheckCells { Subjects, Failures, SpansAndFailures, ResidualsAndDesign };
GroupObservations group_observations(ProcContext* ctx, const CoxFit& fit, CheckCells wanted);

// The weighted product-limit estimate of survival at the ascending distinct
// times, with deaths[k] the weight of the "events" at times[k]: at risk at t
// are the observations with entry < t <= exit (all of them, whatever they
// count as; spans holds their flat rows of SpanCells). Right-continuous:
// the drop at t is included. The searches run on `threads` workers; the
// estimate is the same on any number.
std::vector<double> product_limit(const std::vector<double>& times, const std::vector<double>& deaths,
                                  std::span<const double> spans, std::int32_t threads);

// The place of each value among the ascending times (std::lower_bound's),
// searched on `threads` workers.
std::vector<std::uint32_t> places_among(const std::vector<double>& times, std::span<const double> values, std::int32_t threads);

// The distinct values of t ascending, with the sums of the weights at each,
// the same on any number of `threads`. places, when given, receives the
// place of each t in times (std::lower_bound's) where the sums were added
// through them (whole weights, no NaN, no -0: the usual case), else is left
// as it was: a caller that finds it as long as t need not search again.
void distinct_weighted(std::span<const double> t, std::span<const double> w, std::vector<double>& times,
                       std::vector<double>& sums, std::int32_t threads, std::vector<std::uint32_t>* places = nullptr);

}  // namespace tavro
