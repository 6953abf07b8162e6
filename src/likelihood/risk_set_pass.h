// One pass of a partial likelihood over the risk-set rows of one stratum,
// from (rows, layout, beta) to the log likelihood and its derivatives. The
// Breslow and Efron routines of the fit, the value-only routines of the
// profile search and the samplers, and the function/gradient/information
// routines of the optimizer are thin adapters around these passes.
//
// Rows stand latest time first, so the rows read so far are the rows at risk;
// a row whose tieCode is positive closes its event time, and the time's terms
// are taken after that row has been added (data/risk_rows.h).
//
// Exponentials are kept relative to a running anchor a: the sums hold
// c exp(eta - a). The anchor is set by the first row of a stratum and moves
// up to a row's eta whenever that eta exceeds it by more than 5, the sums
// being multiplied by exp(a_old - eta) then; log S0 + a is the true log.
// Linear predictors spread over many hundreds of units thus neither overflow
// nor underflow the sums that matter.
#pragma once

#include <cstdint>
#include <vector>

#include "common/likelihood_fn.h"
#include "data/risk_rows.h"

namespace tavro {

struct ProcContext;
struct ExactWork;
struct RiskMeanSink;
struct ClusterRows;

// What a pass forms: the log likelihood, also the score, or also the
// information.
enum class PassMode : std::int32_t { Value = 0, Gradient = 1, Information = 2 };

// The covariates that take part: the first count of the row (positions
// null), or those at the count ascending positions among the row's p.
struct CovariateSelection {
    std::int32_t count = 0;
    const std::int32_t* positions = nullptr;
    // With positions: gapAt >= 0 when they are the columns before gapAt and
    // those from gapAt + gapLength on (one run of columns left out), so that
    // a row is gathered in two contiguous copies.
    std::int32_t gapAt = -1;
    std::int32_t gapLength = 0;
};

// Work arrays, q = selection.count, Q = q(q+1)/2:
//   risk      S: Q packed sum of e x x', then q sums of e x, then the sum of e
//   tied      T: the same over the events of the open tie group (Efron)
//   mean      q: the mean vector of one denominator term
//   gathered  q: the selected covariates of a row (with positions)
//   centred   one row: a row that keeps its times, centred (MULTIPASS)
//   exact     the event slots and integration work of TIES=EXACT
//             (likelihood/exact_ties.h)
//   subsets   TIES=DISCRETE: the sums over the subsets of each size k =
//             1 .. n of the members added so far, n = subsetDepth: n
//             scalars, then n blocks of q, then n blocks of Q (discrete.cpp)
//   prefixed  q + 1: S1 and S0 with a pass's prefix added (PassState)
struct PassWork {
    double* risk = nullptr;
    double* tied = nullptr;
    double* mean = nullptr;
    double* gathered = nullptr;
    double* centred = nullptr;
    ExactWork* exact = nullptr;
    double* subsets = nullptr;
    double* prefixed = nullptr;
};

// Outputs, added into: the log likelihood; the score (q, from Gradient on);
// the information (packed Q, Information); and, when given, the positive
// part of the information alone (the risk-set cross-product terms), from
// which the fit routines take their reference scales: with
// positiveDiagonal, only its diagonal is wanted, and the form by blocks of
// rows (likelihood/blocked_information.h) leaves the rest. Each event time's
// information is formed whole before it is added, so that its cancellation
// stays at the size of that time's terms (in a pass begun part-way, but for
// the cross products of the rows before it: PassState).
struct PassOutput {
    double* logLik = nullptr;
    double* score = nullptr;
    double* information = nullptr;
    double* positive = nullptr;
    bool positiveDiagonal = false;
};

// What a pass in the gradient mode keeps of its closes for the information
// formed afterwards by blocks of rows (likelihood/blocked_information.h):
// per close, the stratum's rows through the row that closed it, its anchor
// a, the coefficient of the risk sums' cross products S2 in its information
// and that of its own tie group's T2 (Efron), and the vectors v whose outer
// products v v' its information subtracts (vectorsPerClose of q each). The
// row loop sets rowEnd before each close. Per row it keeps the row's risk
// weight e = c exp(eta - a) at the anchor a the pass added it at, and per
// close whether every one of its rows was added at the close's anchor
// (steady): the weighting then takes e as it stands, without the linear
// predictor and its exponential again.
struct CloseRecord {
    std::int32_t vectorsPerClose = 0;
    std::int64_t rowEnd = 0;
    std::vector<std::int64_t> rowEnds;
    std::vector<double> anchors, riskCoef, tiedCoef, vectors;
    std::vector<double> rowRisk;
    std::vector<std::uint8_t> steady;

    // Calls f with a pointer to each list member above, so that code which
    // clears, counts or appends them all names each list once, here.
    template <class F>
    static void for_each_list(F&& f) {
        f(&CloseRecord::rowEnds);
        f(&CloseRecord::anchors);
        f(&CloseRecord::riskCoef);
        f(&CloseRecord::tiedCoef);
        f(&CloseRecord::vectors);
        f(&CloseRecord::rowRisk);
        f(&CloseRecord::steady);
    }
};

struct PassSpec {
    RiskRowLayout layout;
    CovariateSelection selection;
    const double* beta = nullptr;  // q
    PassMode mode = PassMode::Value;
    bool useWeight = true;  // false: the weight field is not read (rows without one)
    PassWork work;
    PassOutput out;
    // Rows that keep their times (MULTIPASS): the event time of the block,
    // and the stratum's means (p columns, then the offset's) that the rows
    // are centred at as they are read.
    double eventTime = 0.0;
    const double* means = nullptr;
    // TIES=DISCRETE: the sizes the subset sums hold, and whether they are
    // kept directly (anchored and bounded) rather than on the log scale.
    std::int64_t subsetDepth = 0;
    bool directSubsets = false;
    // FIRTH: the column k of the information derivative dI/dbeta_k that
    // the derivative pass forms (firth.cpp).
    std::int32_t derivativeColumn = -1;
    // The risk-set mean file's writer, which keeps its own sums of the risk
    // sets and writes one row per event time (inference/risk_set_means.h).
    RiskMeanSink* meanSink = nullptr;
    // RANDOM: the rows as the frailty likelihood widens them, the clusters'
    // indicators ahead of the selected columns (frailty/frailty_likelihood.h).
    const ClusterRows* clusters = nullptr;
    // The gradient mode's record of the closes, when kept.
    CloseRecord* closes = nullptr;
    // A value pass split into chunks as the information pass over the same
    // rows is (fit_pass_log_likelihood).
    bool splitAsInformation = false;
};

// The running state of one stratum: the anchor and the open tie group's
// frequency d and weight W (their sums over its events).
//
// A pass may begin part-way through a stratum (likelihood/chunked_pass.h).
// Its risk sums then hold its own rows alone, begun afresh at an anchor of
// their own, and prefix points at the sums (S1, S0), or S0 alone in the
// value mode, of the rows before it at anchor prefixAnchor b. Each close
// takes the two at c = a when b - a <= kPrefixSpan, else at c = b, the own
// sums (and the open group's) times ownFactor = exp(a - c) and the prefix
// times prefixFactor = exp(b - c) (kept while the anchor a stays): S1 and
// S0 added into work.prefixed, the own S2 by its coefficient. The cross
// products P2 of the rows before are linear in every time's information:
// the Breslow and Efron closes add into prefixCoef the coefficient of P2
// (at b) in it, and the information of those rows then wants prefixCoef P2
// added, as does the positive part. A pass from the stratum's first row has
// no prefix.
//
// The own sums of such a pass are thus those of its rows alone, formed as
// a pass begun at its first row forms them, whatever came before.
inline constexpr double kPrefixSpan = 30.0;

struct PassState {
    bool anchored = false;
    double anchor = 0.0;
    double threshold = 0.0;
    double events = 0.0;
    double eventWeight = 0.0;
    std::int64_t depth = 0;  // TIES=DISCRETE: the sizes the recursion carries now
    double members = 0.0;    // TIES=DISCRETE: the risk-set members joined since the stratum began
    const double* prefix = nullptr;
    double prefixAnchor = 0.0;
    double prefixCoef = 0.0;
    double factorAnchor = 0.0;  // the anchor a the factors below were taken at
    bool factorsSet = false;
    double ownFactor = 1.0;
    double prefixFactor = 0.0;
    bool anchorMovedInClose = false;  // a pass that keeps its closes: since the open close's first row
    // Rows whose linear predictor eta and risk weight e = c exp(eta - a)
    // an earlier walk over the same rows, begun afresh as this pass begins,
    // has formed (the chunked pass's totals): the next row's are
    // knownEta[knownNext] and knownRisk[knownNext], the same numbers the
    // pass would form, so it takes them in place of x'beta and exp again.
    const double* knownEta = nullptr;
    const double* knownRisk = nullptr;
    std::int64_t knownNext = 0;
};

// Clears the sums that the mode keeps and resets the anchor and the group.
void begin_stratum(const PassSpec& spec, PassState& state);

// Adds count consecutive rows of the stratum. A stratum may be fed in pieces.
void breslow_rows(const PassSpec& spec, PassState& state, const double* rows, std::int64_t count);
void efron_rows(const PassSpec& spec, PassState& state, const double* rows, std::int64_t count);

using StratumRowsFn = void (*)(const PassSpec& spec, PassState& state, const double* rows, std::int64_t count);

// The per-event-time forms: count rows of one event time's block, the
// first of them the block's row first; rows from candidatesFrom on are the
// candidate events (a row with a missing covariate is passed over). Rows
// that keep their times are instead the stratum's first rows again: a row
// whose start is not below the event time is passed over, one whose stop
// is the event time is a candidate, and the rows are centred at
// spec.means. The close takes the time's terms when it has events.
void breslow_block(const PassSpec& spec, PassState& state, const double* rows, std::int64_t count, std::int64_t first,
                   std::int64_t candidatesFrom);
void efron_block(const PassSpec& spec, PassState& state, const double* rows, std::int64_t count, std::int64_t first,
                 std::int64_t candidatesFrom);
void breslow_close(const PassSpec& spec, PassState& state);
void efron_close(const PassSpec& spec, PassState& state);

// TIES=DISCRETE (discrete.cpp). Rows are added to the subset recursion at
// state.depth; the ordinary layout is read by event-time record
// (record_rows), so that the close comes from the record, not the tieCode.
void discrete_begin(const PassSpec& spec, PassState& state);
void discrete_rows(const PassSpec& spec, PassState& state, const double* rows, std::int64_t count);
void discrete_block(const PassSpec& spec, PassState& state, const double* rows, std::int64_t count,
                    std::int64_t first, std::int64_t candidatesFrom);
void discrete_close(const PassSpec& spec, PassState& state);

using BlockRowsFn = void (*)(const PassSpec& spec, PassState& state, const double* rows, std::int64_t count,
                             std::int64_t first, std::int64_t candidatesFrom);
using BlockCloseFn = void (*)(const PassSpec& spec, PassState& state);

// The sweep over a stratum whose rows keep their (start, stop] or entry
// times and are stored once, latest stop first (pass_kernels.h): rows join
// the running sums as the event times pass their stop and leave them as the
// times pass their start, O(n + E) row updates in place of the n rows read
// again at each of E event times. The cursor: the stratum's count rows and
// their 1-based numbers ordered by start, latest first (startOrder[k] - 1 is
// a row index); the rows that have joined (a prefix) and the starts passed;
// the rows now at risk, and the largest total S0 since the sums were last
// formed afresh; with a prefix (PassState) that largest S0 as its log, and
// whether the sums were since formed afresh or cleared.
struct SweepCursor {
    const double* rows = nullptr;
    std::int64_t count = 0;
    const std::int32_t* startOrder = nullptr;
    std::int64_t joined = 0;
    std::int64_t left = 0;
    std::int64_t atRisk = 0;
    double peak = 0.0;
    double logPeak = 0.0;
    bool refreshed = false;
};

// One event time t of the sweep: rows through - 1 and before have a stop at
// or above t (the time's event-time record counts them); the time's terms
// are taken when it has events. Rows are centred at spec.means.
void breslow_sweep(const PassSpec& spec, PassState& state, SweepCursor& cursor, double t, std::int64_t through);
void efron_sweep(const PassSpec& spec, PassState& state, SweepCursor& cursor, double t, std::int64_t through);

using SweepTimeFn = void (*)(const PassSpec& spec, PassState& state, SweepCursor& cursor, double t,
                             std::int64_t through);

// How a likelihood method reads the risk-set file: the ordinary layout,
// a stratum's rows in one sweep (rows), or one block per event time
// (block, then close), as counting-process and time-dependent data are
// stored.
// byRecord: the ordinary layout read by event-time record, closing each
// time through close. subsets: the method keeps the context's subset sums
// (TIES=DISCRETE) and passes over a stratum whose only event time takes all
// its rows, which contributes nothing.
struct PassMethod {
    StratumRowsFn rows = nullptr;
    BlockRowsFn block = nullptr;
    BlockCloseFn close = nullptr;
    bool perEventTime = false;
    bool byRecord = false;
    bool subsets = false;
    // The ordinary layout's rows may be passed in chunks cut after rows
    // that close an event time, side by side on the host's workers
    // (likelihood/chunked_pass.h): the Breslow and Efron rows.
    bool chunked = false;
    // Per event time over rows that keep their times and hold fixed
    // covariates: the sweep that serves in place of block and close when
    // the stratum's rows are in memory.
    SweepTimeFn sweep = nullptr;
    // The information of the ordinary layout may be formed by blocks of
    // rows after a gradient pass that keeps its closes (the Breslow and
    // Efron rows; likelihood/blocked_information.h).
    bool blocked = false;
};

// One event-time record of the ordinary layout read by record: rows
// done .. record.rowCount - 1 of the stratum (rows points at row done) join
// at the record's depth, then the time is closed. Returns record.rowCount.
std::int64_t record_rows(const PassSpec& spec, PassState& state, const PassMethod& method, const double* rows,
                         std::int64_t done, const EventTimeRecord& record);

// Runs a pass over every stratum of the context that is not skipped. The
// ordinary layout: the stratum's risk-set rows are read whole into
// stratumBuffer when stratumInMemory allows (or found there, under a hold),
// otherwise one at a time into rowBuffer. Per event time: for each of the stratum's event-time records
// (t, n, m) the next n rows are its block, with fresh sums and a fresh
// anchor; its candidate events are the last m rows with (start, stop] or
// entry-time input, else the last n - n_prev.
void run_strata(ProcContext* ctx, const PassSpec& spec, const PassMethod& method);

// The same pass over one stratum that is not skipped; the rows it passed
// (0 when the stratum has none to pass).
std::int64_t stratum_pass(ProcContext* ctx, const PassSpec& spec, const PassMethod& method, const StratumRecord* s);

// A fit's hold on the risk-set rows. The likelihood evaluations of a fit
// read the same rows again and again; from hold_stratum_rows to
// release_stratum_rows a stratum read whole into stratumBuffer is kept
// there, and a pass over the stratum the buffer holds takes its rows from it
// without reading the file (the file stays the rows' source: with several
// strata each is read as the buffer takes it in turn, and rows that do not
// fit the buffer are read row by row at every pass). The risk-set file must
// not change while the hold lasts; a hold begins with nothing held and the
// release forgets what was, so the next BY group's rows are read afresh.
// The threaded passes of the hold reuse one pool of workers (keep_workers,
// linalg/dense/puddle_pool.h).
void hold_stratum_rows(ProcContext* ctx);
void release_stratum_rows(ProcContext* ctx);

// The stratum's rows (bytes of them) where the risk-set file holds them
// (rowsInPlace), else read whole into stratumBuffer when they fit, or found
// there under a hold; null when they do not fit. The
// risk-set file must stand at the stratum's riskRowPosition; it is left
// after the stratum's rows.
const double* stratum_in_memory(ProcContext* ctx, const StratumRecord* s, std::int64_t bytes);

// The hold over a scope; within a hold already made (a stage inside a
// fit) it leaves that hold as it is.
class StratumRowsHold {
public:
    explicit StratumRowsHold(ProcContext* ctx);
    ~StratumRowsHold();
    StratumRowsHold(const StratumRowsHold&) = delete;
    StratumRowsHold& operator=(const StratumRowsHold&) = delete;

private:
    ProcContext* ctx_;
};

// The subset recursion's depth for a record: its deepest tie group, within
// the sizes the work array holds.
std::int64_t record_depth(const PassSpec& spec, const EventTimeRecord& record);

// The fit routines' close: the block's first P doubles hold the
// information N + D and its scratch area D, the positive part; for k < p,
// 1000 (|N_kk| + D_kk) goes into the scale slots.
void finish_derivative_block(double* block, std::int32_t p);

// The PassSpec of a pass over all p covariates with the context's work arrays,
// and that of the function/gradient/information form: the free parameters
// of the ParameterMap (all p without one), the mode from the outputs given
// (h only with g), the outputs ll, g and h.
PassSpec context_pass_spec(ProcContext* ctx, const double* beta, PassMode mode);
PassSpec free_parameter_spec(ProcContext* ctx, const double* beta, double* ll, double* g, double* h);

// The three entry forms over a pass, each into outputs its caller owns:
// the fit form clears out's log likelihood and the whole DerivativeBlock at
// out.derivatives and fills them; the value form sets *logLik alone
// (useWeight false for rows read without their weight); the
// function/gradient/information form works on the free parameters of the
// ParameterMap (all p without one) and adds into ll, g and h, each formed
// only when given (h only with g).
std::int32_t fit_pass(ProcContext* ctx, const double* beta, const PassMethod& method, LikelihoodResult& out);
std::int32_t value_pass(ProcContext* ctx, const double* beta, const PassMethod& method, bool useWeight,
                        double* logLik);

// The log likelihood of fit_pass alone, to the bit: the value mode, whose
// sums S0 are the information mode's, over the same chunks (the Breslow
// and Efron methods). The refits' likelihood-ratio tests take it where
// they need no derivatives.
std::int32_t fit_pass_log_likelihood(ProcContext* ctx, const double* beta, const PassMethod& method, double* logLik);
void free_parameter_pass(ProcContext* ctx, const double* beta, double* ll, double* g, double* h,
                         const PassMethod& method);

// A pass in the information mode over the context's rows with the given
// outputs: over all p columns, or, with freeParameters, over those of the
// ParameterMap (all p without one). The derivative column, when not -1,
// is passed on to the method.
void context_pass(ProcContext* ctx, const double* beta, const PassMethod& method, bool freeParameters,
                  const PassOutput& out, std::int32_t derivativeColumn);

// The number of columns such a pass works on.
std::int32_t pass_columns(const ProcContext* ctx, bool freeParameters);

}  // namespace tavro
