// The score residuals of the observations of one stratum at the current
// estimates, and what the robust covariance and the robust score test take
// from them.
//
// The residual of an observation with covariates x(t) (fixed, or from the
// programming statements run at t), event indicator delta, exit time T and
// entry time E (-1e-12 without one) is its share of the score:
//   r = delta (x(T) - xbar(T)) - sum over the event times t_j in (E, T] of
//       exp(eta(t_j)) dLambda(t_j) (x(t_j) - xbar(t_j)),
// xbar the risk set's weighted mean and dLambda = d/S0 the Breslow
// increment, with Efron's tie correction under TIES=EFRON (DISCRETE and
// EXACT fits take the Breslow form). The terms of each event time come from
// the risk-set mean file (inference/risk_set_means.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/huge_pages.h"

namespace tavro {

struct ProcContext;
struct DataSetBinding;
struct StratumRecord;
struct UtilityFile;

// Where the residuals of a run go (f the frequency, w the weight after
// WEIGHT NORMALIZE, p = parameterCount):
//   perObservation  true: S += f w^2 r r' per observation; false (AGGREGATE):
//                   one subject score row (f w r, then the ID values) per
//                   observation to the stage's subjectRowFile, counted in
//                   *subjectRows
//   S               the packed p x p cross products
//   U               null, or the p sums of f w r (in both modes)
//   outScores       null, or the OUTSCORES= record (its data set and output
//                   list): one observation per residual, r per observation,
//                   f w r under AGGREGATE
//   cells           null, or the OUTPUT statistics of the group's observations
//                   (below): the residuals go there as well
struct ObservationCells;
struct ResidualTarget {
    const double* beta = nullptr;  // the estimates the residuals are at (p)
    bool perObservation = true;
    double* S = nullptr;
    double* U = nullptr;
    std::int64_t* subjectRows = nullptr;
    const DataSetBinding* outScores = nullptr;
    const ObservationCells* cells = nullptr;
};

// The subject cells of an observation: exit and entry time, FREQ x WEIGHT,
// 1 for a failure (else 0), exp(eta) and the stratum's place.
struct SubjectCells {
    static constexpr std::size_t kExit = 0, kEntry = 1, kWeight = 2, kFailure = 3, kRisk = 4, kStratum = 5, kWidth = 6;
};

// A failure's row (kLead + p cells): its observation number, exit time,
// FREQ x WEIGHT, then its Schoenfeld residual.
struct FailureCells {
    static constexpr std::size_t kSeq = 0, kExit = 1, kWeight = 2, kLead = 3;
};

// The first cells of SubjectCells: what a product-limit estimate reads.
struct SpanCells {
    static constexpr std::size_t kExit = 0, kEntry = 1, kWeight = 2, kWidth = 3;
};
static_assert(SpanCells::kExit == SubjectCells::kExit && SpanCells::kEntry == SubjectCells::kEntry &&
              SpanCells::kWeight == SubjectCells::kWeight);

// Rows of doubles, one per observation of the BY group (row k - 1 for the
// observation numbered k), into which a run writes, for every observation
// whose residual it forms (cells at or above 0 only):
//   score       p cells: r
//   schoenfeld  p cells: x(T) - the risk-set mean of T's own term (m below),
//               for a failure
//   expected    1 cell: E = exp(eta) times the hazard increments of (E, T]
//               (the failure's own one, h', at T), so that delta - E is the
//               martingale residual
//   subject     6 cells: T, the entry time (-1e-12 without one), f w,
//               1 for a failure (else 0), exp(eta) on the stratum's centred
//               covariates (missing when the statements run at every event
//               time), and the stratum's place in the list (from 0)
//   design      p cells: the covariates centred by the stratum's means
//               (fixed covariates only)
// A residual that is not a number leaves the observation's cells missing.
// With subjectsInPassOrder set, only the subject cells are
// written, appended to it in the order of the pass (the strata in list
// order, each stratum's rows as the sorted row file holds them): no row for
// an observation without a residual, and nothing to fill beforehand. With
// failuresInPassOrder set, each failure among those observations appends
// FailureCells::kLead + p cells to it in the same order: its observation number,
// T, f w, then its p Schoenfeld cells (missing when its residual is not
// known). With spansInPassOrder set, each of those observations appends
// its T, entry time and f w to it (the subject cells' first three). Any of
// them may be set; the other cells are not written. On the workers each
// slice's rows of these lists are copied into place by the worker, into
// room that the list grows by without clearing it.
using PassOrderCells = UnsetVector<double>;
struct ObservationCells {
    double* rows = nullptr;
    std::int64_t width = 0;
    PassOrderCells* subjectsInPassOrder = nullptr;
    PassOrderCells* failuresInPassOrder = nullptr;
    PassOrderCells* spansInPassOrder = nullptr;
    std::int32_t score = -1;
    std::int32_t schoenfeld = -1;
    std::int32_t expected = -1;
    std::int32_t subject = -1;
    std::int32_t design = -1;
};

// The residuals of the stratum's rows, read from the current position of
// the sorted observation-row file (rowsRead rows; the caller walks the
// strata in list order; ordinal is the stratum's place in the list, from 0),
// with the event-time terms of its rows on the risk-set mean file from page
// pageBase + 1. The Breslow and the Efron form. With fixed covariates of a
// plain design, no programming statements, per-observation sums and no
// OUTSCORES=, the rows are taken in slices on the workers; the sums and the
// lists in pass order are the same on any number of threads. Return 0.
std::int32_t BreslScoreRes(ProcContext* ctx, const StratumRecord* s, std::int32_t ordinal, UtilityFile* means,
                           std::int64_t pageBase, const ResidualTarget& target);
std::int32_t EfronScoreRes(ProcContext* ctx, const StratumRecord* s, std::int32_t ordinal, UtilityFile* means,
                           std::int64_t pageBase, const ResidualTarget& target);

// The distinct event times of a stratum's rows on the risk-set mean file
// (from page pageBase + 1, J rows) and the cumulative baseline hazard through
// each on the stratum's centred covariates: the sums of d/S0, or of Efron's
// increments (d/n) sum_k 1/(S0 - (k/n) T0) under TIES=EFRON.
struct StratumHazard {
    std::vector<double> t, H;
};
StratumHazard stratum_hazard(const ProcContext* ctx, UtilityFile* means, std::int64_t pageBase, std::int64_t J);

}  // namespace tavro
