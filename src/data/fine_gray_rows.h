// The rows of a Fine-Gray (EVENTCODE=) fit and the censoring curve their
// weights come from.
//
// One row per kept observation, a stratum's rows contiguous in the
// risk-set file from its riskRowPosition, latest stop time first:
//   seq         the observation's number in its BY group (from 1)
//   id[]        the ID values (idWidth bytes), only under COVS(AGGREGATE)
//   stop        the event or censoring time
//   start       the entry time; 0 without (start, stop] or entry-time input
//   status      1 the event of interest, 3 a competing event, 0 censored
//   frequency   with FREQ
//   weight      with WEIGHT
//   offset      with OFFSET=
//   x[0 .. p)   the design columns, not centred
//   g           the censoring curve just before stop, G(stop-)
//   censoring   1 when the row is a censoring of the censoring curve, else 0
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
    static constexpr std::int32_t seq = 0;
    static constexpr std::int32_t id = 1;
    std::int32_t idDoubles = 0;
    std::int32_t stop = 0;
    std::int32_t start = 1;
    std::int32_t status = 2;
    std::int32_t freq = -1;
    std::int32_t weight = -1;
    std::int32_t offset = -1;
    std::int32_t x = 3;
    std::int32_t p = 0;
    std::int32_t g = 3;
    std::int32_t censoring = 4;
    std::int32_t width = 5;

    constexpr std::int64_t bytes() const { return 8 * static_cast<std::int64_t>(width); }
};

constexpr FineGrayRowLayout fine_gray_row_layout(std::int32_t idDoubles, bool freq, bool weight, bool offset,
                                                 std::int32_t p) {
    FineGrayRowLayout l;
    std::int32_t next = FineGrayRowLayout::id + idDoubles;
    l.idDoubles = idDoubles;
    l.stop = next++;
    l.start = next++;
    l.status = next++;
    if (freq) l.freq = next++;
    if (weight) l.weight = next++;
    if (offset) l.offset = next++;
    l.x = next;
    l.p = p;
    next += p;
    l.g = next++;
    l.censoring = next++;
    l.width = next;
    return l;
}

static_assert(fine_gray_row_layout(0, false, false, false, 2).width == 8);
static_assert(fine_gray_row_layout(1, true, true, true, 1).x == 8);

FineGrayRowLayout fine_gray_row_layout(const ProcContext* ctx);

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

// rows: n rows of layout l (any order).
CensoringCurve censoring_curve(const double* rows, std::int64_t n, const FineGrayRowLayout& l, bool entryTimes,
                               bool hazardForm);

}  // namespace tavro
