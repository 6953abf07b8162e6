// The risk-set mean file of a BY group (ctx->data.scoreRowFile, a paged utility
// file): for every stratum with events and every distinct event time of it,
// one row of the weighted sums of the risk set at the current estimates.
// The score residuals of the robust covariance read it, and so will the
// model checks that rest on the risk-set means.
//
// Row layout (p = parameterCount; f the frequency, w the weight, c = f w,
// e = c exp(eta) of a row at risk, on the stratum's centred covariates):
//   every TIES= but EFRON:
//     0  the event time
//     1  d, the sum of c over the time's failures
//     2  1/S0, S0 = sum e floored at 1.491668147e-154
//     3 .. p+2   S1/S0, the weighted means of the risk set (S1 = sum e x)
//   TIES=EFRON:
//     0  the event time, 1  d, 2  S0, 3 .. p+2  S1
//     p+3  the sum of f over the failures (their frequency count)
//     p+4  the failures' part of S0, p+5 .. 2p+4  their part of S1
//   then, when the proportional-hazards tests are requested, one value that
//   those tests fill.
//
// Paging: pages are numbered from 1 and hold R = rowsPerPage rows. The
// strata are taken in list order; a stratum that is skipped or has no
// events takes no page; one with T event times takes D = ceil(T / R) pages
// right after those of the strata before it, its rows in ascending time,
// row k in slot k mod R of its page 1 + floor(k / R). Every reader finds a
// stratum's rows by this rule.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct StratumRecord;
struct UtilityFile;

struct RiskMeanLayout {
    std::int32_t p = 0;
    bool efron = false;
    bool testColumn = false;

    static constexpr std::int32_t kTime = 0;
    static constexpr std::int32_t kFailures = 1;
    static constexpr std::int32_t kRisk = 2;  // 1/S0, or S0 under EFRON
    static constexpr std::int32_t kSums = 3;  // the means, or S1 under EFRON
    constexpr std::int32_t tiedCount() const { return p + 3; }
    constexpr std::int32_t tiedRisk() const { return p + 4; }
    constexpr std::int32_t tiedSums() const { return p + 5; }
    constexpr std::int32_t width() const { return (efron ? 2 * p + 5 : p + 3) + (testColumn ? 1 : 0); }
};

static_assert(RiskMeanLayout{2, false, false}.width() == 5 && RiskMeanLayout{2, true, true}.width() == 10);

// The layout of the step: TIES=EFRON, ZPH.
RiskMeanLayout risk_mean_layout(const ProcContext* ctx);

// Whether a stratum has rows in the file: not skipped, with events.
bool has_mean_rows(const StratumRecord* s);

// The pages of a stratum's T rows: ceil(T / R).
std::int64_t stratum_page_count(const UtilityFile* file, std::int64_t rows);

// Writes the whole file at the estimates beta (p): each stratum with rows
// by the writer its form takes. Returns 0.
std::int32_t tvgsuff(ProcContext* ctx, const double* beta, UtilityFile* file);

// The writers of one stratum on pages pageBase + 1 ...: fixed covariates
// read in one sweep (the add-and-remove layout too), or the risk set of
// every event time built afresh (time-dependent covariates, (start, stop]
// data in the ordinary layout); the Breslow layout or the Efron one.
// Each sets the file's stratumPages and lastPageRows. Return 0.
// Writes a stratum's Breslow risk-set rows, fixed covariates read in one sweep.
std::int32_t zbarBresl(ProcContext* ctx, const double* beta, const StratumRecord* s, UtilityFile* file, std::int64_t pageBase);
// Writes a stratum's Efron risk-set rows, fixed covariates read in one sweep.
std::int32_t zbarEfron(ProcContext* ctx, const double* beta, const StratumRecord* s, UtilityFile* file, std::int64_t pageBase);
// Writes a stratum's Breslow risk-set rows, the risk set of each event time built afresh.
std::int32_t tzbaBresl(ProcContext* ctx, const double* beta, const StratumRecord* s, UtilityFile* file, std::int64_t pageBase);
// Writes a stratum's Efron risk-set rows, the risk set of each event time built afresh.
std::int32_t tzbaEfron(ProcContext* ctx, const double* beta, const StratumRecord* s, UtilityFile* file, std::int64_t pageBase);

// The first rows rows of page k (from 0) of the stratum whose pages follow
// pageBase, into out (rows x rowDoubles doubles).
void read_mean_page(UtilityFile* file, std::int64_t pageBase, std::int64_t k, std::int64_t rows, double* out);

// A page request's status: nonzero goes to the log, negative ends the step
// (1020).
void check_page_status(std::int32_t status);

}  // namespace tavro
