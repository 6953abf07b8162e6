// The rows of a Fine-Gray (EVENTCODE=) fit and the censoring curve their
// weights come from.
//
// One row per kept observation, a stratum's rows contiguous in the
// risk-set file from its riskRowPosition, latest stop time first:
//   seq         the observation's number in its BY group (from 1), only
//               when OUTPUT reads the rows
//   id[]        the ID values (idWidth bytes), only under COVS(AGGREGATE)
//   stop        the event or censoring time
//   start       the entry time, only with (start, stop] or entry-time input
//   status      1 the event of interest, 3 a competing event, 0 censored
//   frequency   with FREQ
//   weight      with WEIGHT
//   offset      with OFFSET=
//   x[0 .. p)   the design columns, not centred
//   g           the censoring curve just before stop, G(stop-)
//   censoring   1 when the row is a censoring of the censoring curve, else
//               0; only when that is not every censored row (entry times
//               under COVS(AGGREGATE))
// A column that is left out has position -1. Without seq, start and
// censoring a row of continuous covariates is no longer than the sorted
// observation row it comes from, so that the rows can be written over
// those (data/data_pass_risk.cpp).
//
// G(t-) rather than G(t): a censoring at an event time t is taken after the
// events at t, as the product-limit curve takes its own ties, so that a
// competing event at s weighs G(t-)/G(s-) in the risk set at t > s.
#pragma once

#include <cstdint>
#include <vector>

namespace tavro {

struct ProcContext;

inline constexpr double kFineGrayEvent = 1.0;
inline constexpr double kFineGrayCompeting = 3.0;
inline constexpr double kFineGrayCensored = 0.0;

struct FineGrayRowLayout {
    std::int32_t seq = -1;
    std::int32_t id = 0;
    std::int32_t idDoubles = 0;
    std::int32_t stop = 0;
    std::int32_t start = -1;
    std::int32_t status = 1;
    std::int32_t freq = -1;
    std::int32_t weight = -1;
    std::int32_t offset = -1;
    std::int32_t x = 2;
    std::int32_t p = 0;
    std::int32_t g = 2;
    std::int32_t censoring = -1;
    std::int32_t width = 3;

    constexpr std::int64_t bytes() const { return 8 * static_cast<std::int64_t>(width); }
};

// The columns a layout keeps besides the ID values, the time, status and
// design columns and G.
struct FineGrayColumns {
    bool seq = false, start = false, freq = false, weight = false, offset = false, censoring = false;
};

constexpr FineGrayRowLayout fine_gray_row_layout(std::int32_t idDoubles, const FineGrayColumns& c, std::int32_t p) {
    FineGrayRowLayout l;
    std::int32_t next = 0;
    if (c.seq) l.seq = next++;
    l.id = next;
    l.idDoubles = idDoubles;
    next += idDoubles;
    l.stop = next++;
    l.start = c.start ? next++ : -1;
    l.status = next++;
    l.freq = c.freq ? next++ : -1;
    l.weight = c.weight ? next++ : -1;
    l.offset = c.offset ? next++ : -1;
    l.x = next;
    l.p = p;
    next += p;
    l.g = next++;
    l.censoring = c.censoring ? next++ : -1;
    l.width = next;
    return l;
}

// The layout with every column (seq, start and the censoring flag).
constexpr FineGrayRowLayout fine_gray_row_layout(std::int32_t idDoubles, bool freq, bool weight, bool offset,
                                                 std::int32_t p) {
    return fine_gray_row_layout(idDoubles, FineGrayColumns{true, true, freq, weight, offset, true}, p);
}

static_assert(fine_gray_row_layout(0, false, false, false, 2).width == 8);
static_assert(fine_gray_row_layout(1, true, true, true, 1).x == 8);
static_assert(fine_gray_row_layout(0, FineGrayColumns{}, 2).width == 5);

// The step's layout.
FineGrayRowLayout fine_gray_row_layout(const ProcContext* ctx);

// A row's entry time (0 when the layout keeps none), and whether it is a
// censoring of the censoring curve.
inline double row_start(const FineGrayRowLayout& l, const double* r) { return l.start >= 0 ? r[l.start] : 0.0; }
inline bool censors_curve(const FineGrayRowLayout& l, const double* r) {
    return l.censoring >= 0 ? r[l.censoring] != 0.0 : r[l.status] == kFineGrayCensored;
}

// The class of a kept observation by its censoring variable's value:
// censored when the value is one of the censoring values, the event of
// interest when it is the EVENTCODE= value, else a competing event. With no
// censoring values listed no row is censored; the other codes stay
// competing events all the same.
double fine_gray_status(const ProcContext* ctx, double censorValue);

// The censoring curve of one stratum at its distinct censoring times c_1 <
// c_2 < ...: the weighted censorings e(c), the weight n(c) at risk (rows
// with start < c <= stop; every row with stop >= c without entry times),
// and G(c) after the censorings at c (the product limit, or exp of minus
// the cumulative hazard when hazardForm).
struct CensoringCurve {
    std::vector<double> time, censored, atRisk, survival;
    // G just before t: the curve at the last censoring time below t, 1
    // before the first.
    double before(double t) const;
};

// rows: n rows of layout l (any order). Right-censored rows (no entry
// times) that stand latest stop first are taken in one walk, the weight at
// risk at c summed in row order.
CensoringCurve censoring_curve(const double* rows, std::int64_t n, const FineGrayRowLayout& l, bool entryTimes,
                               bool hazardForm);

}  // namespace tavro
