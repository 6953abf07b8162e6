// The CONTRAST statements of a BY group: coefficient rows, Wald tests,
// estimates, and the constrained likelihood-ratio and score tests.
#include "inference/contrasts.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "common/effect_record.h"
#include "common/model_spec.h"
#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "common/requests.h"
#include "design/contrast_rows.h"
#include "design/estimable_basis.h"
#include "host/message_sets.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/packed.h"
#include "host/services.h"
#include "host/status.h"
#include "inference/constrained_tests.h"
#include "inference/nearest_names.h"
#include "inference/prefit_estimability.h"
#include "inference/table_cells.h"
#include "likelihood/risk_set_pass.h"
#include "prob/gamma.h"
#include "prob/normal.h"

namespace tavro {

namespace {

// This is the natural logarithm of the largest finite double. The code below compares exponents
// with it before calling exp, so that an overflow becomes a missing value and not an infinity.
constexpr double kLargestExponent = 709.782712893384;
// A variance of L_i b at or below this counts as zero: the row then gets a standard error of 0 and
// neither limits nor a test.
constexpr double kVarianceFloor = 1e-12;
// The tolerance is relative: wald_test multiplies it by each row's own variance.
constexpr double kPivotTolerance = 1e-12;
constexpr std::size_t kLabelLimit = 256;
constexpr std::int32_t kEstimateExp = 1;
constexpr std::int32_t kEstimateParm = 2;
constexpr std::int32_t kEstimateBoth = 3;

// The model effect (in the fitted model) of each named effect; false after
// the first name that matches none (logged).
bool match_effects(ProcContext* ctx, ContrastRequest* c, const std::string& label, std::vector<std::int32_t>* index) {
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    const auto* const* named = static_cast<const EffectRecord* const*>(c->effects);
    // Entries start at -1 and stay so from the first unmatched name onward. run() looks for a -1
    // to tell an unmatched name from rows that could not be built.
    index->assign(static_cast<std::size_t>(c->effectCount), -1);
    for (std::int32_t i = 0; i < c->effectCount; ++i) {
        const char* name = named != nullptr && named[i] != nullptr && named[i]->name != nullptr ? named[i]->name : "";
        for (std::int32_t e = 0; e < spec->effectCount && (*index)[static_cast<std::size_t>(i)] < 0; ++e) {
            // An effect with a status above '1' cannot be matched, even when its name agrees.
            // Without a status array every effect of the model is a candidate.
            if (ctx->model.effectStatus != nullptr && ctx->model.effectStatus[e] > '1') continue;
            if (spec->effects[e].name != nullptr && names_match(spec->effects[e].name, std::strlen(spec->effects[e].name), name, std::strlen(name))) (*index)[static_cast<std::size_t>(i)] = e;
        }
        if ((*index)[static_cast<std::size_t>(i)] < 0) {
            xpmlog(msg::kContrastEffectNotInModel,
                   {MsgArg(label.c_str()), MsgArg(static_cast<int>(std::strlen(name))), MsgArg(name)});
            note_nearest_names(ctx, name, ctx->design.parameterNames, ctx->design.parameterCount, NamedKind::Effect);
            // This changes the request itself, so the estimates stay switched off for any later
            // pass over the same statement.
            c->estimate = 0;
            return false;
        }
    }
    return true;
}

// The statement's rows, or null (the design code says why).
ContrastRows* build_rows(ProcContext* ctx, ContrastRequest* c, std::vector<std::int32_t>& index) {
    // The row specification points into these local copies, which last only until this function
    // returns. A negative count gives an empty copy.
    std::vector<std::int32_t> valueEnds(c->valueEnds, c->valueEnds + std::max(c->valueEndCount, 0));
    std::vector<std::int32_t> rowEnds(c->rowEnds, c->rowEnds + std::max(c->rowCount, 0));
    ContrastRowSpec rs{};
    rs.pool = c->pool;
    rs.rowCount = c->rowCount;
    rs.spec = ctx->levelBlock.modelSpec;
    rs.termCount = c->effectCount;
    rs.termEffects = index.data();
    rs.termNumberEnds = valueEnds.data();
    rs.termEndCount = c->valueEndCount;
    rs.values = c->values;
    rs.rowTermEnds = rowEnds.empty() ? nullptr : rowEnds.data();
    return zlevcon(&rs);
}

// The sweep of the bordered matrix [L V L', l; l', 0]: the Wald statistic
// l'(L V L')^- l and the number of pivots swept.
struct WaldTest {
    // Quadratic form in l, not divided by the rank.
    double chiSquare;
    // Used as the degrees of freedom; it is below the number of rows when rows are zero or
    // dependent.
    std::int32_t rank;
};

// LVL is the full n x n matrix by rows, of which only the lower triangle is read. With n = 1, LVL
// = 4 and l = 6, the bordered matrix is [4, 6; 6, 0]; sweeping the first pivot leaves 0 - 6 * 6 /
// 4 = -9 in the corner, so the statistic is 9 with rank 1.
WaldTest wald_test(const std::vector<double>& LVL, const std::vector<double>& l, std::int32_t n) {
    // Packed storage of order n + 1, for example 6 elements for n = 2. The zero fill also sets the
    // corner, which must start at 0 to collect the quadratic form.
    std::vector<double> A(static_cast<std::size_t>((n + 1) * (n + 2) / 2), 0.0);
    for (std::int32_t i = 0; i < n; ++i) {
        for (std::int32_t j = 0; j <= i; ++j) A[static_cast<std::size_t>(packed_index(i, j))] = LVL[static_cast<std::size_t>(i * n + j)];
        A[static_cast<std::size_t>(packed_index(n, i))] = l[static_cast<std::size_t>(i)];
    }
    std::string status(static_cast<std::size_t>(n + 1), '0');
    std::vector<double> work(static_cast<std::size_t>(n + 1));
    // Only the first n diagonals are pivots; sweeping the border as well would destroy the
    // statistic in the corner. The tolerance is taken from LVL because the sweeps overwrite the
    // diagonal of A.
    for (std::int32_t k = 0; k < n; ++k)
        zsweep(A.data(), k, n + 1, status.data(), work.data(), LVL[static_cast<std::size_t>(k * n + k)] * kPivotTolerance);
    WaldTest t{-A[static_cast<std::size_t>(packed_index(n, n))], 0};
    // A row that depends on earlier ones is not swept and adds nothing: two equal rows with a
    // positive variance give rank 1.
    for (std::int32_t k = 0; k < n; ++k) t.rank += status[static_cast<std::size_t>(k)] == '1' ? 1 : 0;
    return t;
}

// Turns each statement into results for one covariance matrix and appends them to the pass. For a
// statement, run() matches the effects, builds the rows, checks estimability, forms L b and L V
// L', and then derives the estimates, the Wald test and, where asked, the constrained tests.
// Problems are logged and raise the return code, but do not stop the pass. The builder owns none
// of the objects it is given, so they must outlive it.
class PassBuilder {
public:
    PassBuilder(ProcContext* ctx, const CoxFit& fit, ContrastPass* pass, const double* V)
        : ctx_(ctx), fit_(fit), pass_(pass), V_(V), p_(ctx->design.parameterCount) {}

    // Appends exactly one test row, whatever fails on the way, so the test rows stay in step with
    // the statements.
    void run(ContrastRequest* c) {
        const std::string label = c->label != nullptr ? std::string(c->label).substr(0, kLabelLimit) : std::string();
        ContrastTestRow test;
        test.label = label;
        // All statistics start as missing and df as 0; a statement that cannot be tested is
        // reported with these values.
        test.waldChiSq = test.waldP = missing_value();
        test.lrChiSq = test.lrP = test.lrDf = test.scoreChiSq = test.scoreP = test.scoreDf = missing_value();
        std::vector<std::int32_t> index;
        // The rows are built only when every effect name was matched.
        ContrastRows* rows = match_effects(ctx_, c, label, &index) ? build_rows(ctx_, c, index) : nullptr;
        bool estimable = rows != nullptr;
        // An unmatched name has already been logged by match_effects, so the message about
        // estimability further down is suppressed for it.
        const bool unmatched = !index.empty() && std::find(index.begin(), index.end(), -1) != index.end();
        // Indexed by contrast row in estimates(), so the built rows must not outnumber these
        // entries. Without an estimability check the flags stay 0 and every row counts as
        // estimable.
        std::vector<std::int32_t> flags(static_cast<std::size_t>(std::max(c->rowCount, 1)), 0);
        const std::int32_t n = rows != nullptr ? rows->rowCount : 0;
        const ModelSpec* spec = ctx_->levelBlock.modelSpec;
        if (rows != nullptr && glm_coded(spec)) {
            PrefitPattern* pattern = prefit_pattern(ctx_);
            if (pattern != nullptr && pattern->estimability != nullptr) {
                estimable_basis_restore(pattern->estimability);
                // One failing row withdraws the joint test of the whole statement, while the
                // estimates are withheld only for the rows that are flagged.
                estimable = zlevcke(rows, pattern->estimability, flags.data(), c->epsilon) == 0;
            }
        }
        if (rows != nullptr && c->showCoefficients != 0 && !(pass_->robust && pass_->both))
            pass_->coefficients.push_back({label, n, std::vector<double>(rows->rows, rows->rows + static_cast<std::size_t>(n * p_))});
        // A row the statement gave without a nonzero coefficient tests
        // nothing: said by its number, and left out of the tests' rows.
        std::int32_t zeroRows = 0;
        // This looks at the coefficients as built, before the columns of parameters not estimated
        // are cleared below.
        for (std::int32_t i = 0; i < n; ++i) {
            const double* Li = rows->rows + static_cast<std::size_t>(i * p_);
            if (std::any_of(Li, Li + p_, [](double v) { return v != 0.0; })) continue;
            // Counted in both passes, because the rank check below needs the number even when the
            // message is not repeated.
            ++zeroRows;
            if (pass_->robust && pass_->both) continue;  // said once, on the model-based pass
            xpmlog(msg::kContrastZeroRow, {MsgArg(i + 1), MsgArg(label.c_str())});
            raise_return_code(ctx_, kExitWarning);
        }
        if (rows != nullptr) {
            // A working copy, so that clearing the columns of parameters not estimated leaves the
            // built rows unchanged.
            std::vector<double> L(rows->rows, rows->rows + static_cast<std::size_t>(n * p_));
            for (std::int32_t i = 0; i < n; ++i)
                for (std::int32_t j = 0; j < p_; ++j)
                    if (ctx_->likelihood.paramStatus[j] != '1') L[static_cast<std::size_t>(i * p_ + j)] = 0.0;
            // l holds L b and LVL the full matrix L V L'. For L_i = (1, -1), b = (0.5, 0.2) and V
            // = diag(0.04, 0.05), l is 0.3 and the diagonal of LVL is 0.09, which gives a standard
            // error of 0.3.
            std::vector<double> l(static_cast<std::size_t>(n), 0.0), LVL(static_cast<std::size_t>(n * n), 0.0);
            std::vector<double> VL(static_cast<std::size_t>(p_));
            for (std::int32_t i = 0; i < n; ++i) {
                const double* Li = L.data() + i * p_;
                for (std::int32_t j = 0; j < p_; ++j) l[static_cast<std::size_t>(i)] += Li[j] * fit_.beta[j];
                for (std::int32_t a = 0; a < p_; ++a) {
                    double s = 0.0;
                    // V holds only its lower triangle, so the larger index has to come first.
                    for (std::int32_t b = 0; b < p_; ++b) s += V_[packed_index(std::max(a, b), std::min(a, b))] * Li[b];
                    VL[static_cast<std::size_t>(a)] = s;
                }
                for (std::int32_t k = 0; k < n; ++k) {
                    double s = 0.0;
                    for (std::int32_t a = 0; a < p_; ++a) s += L[static_cast<std::size_t>(k * p_ + a)] * VL[static_cast<std::size_t>(a)];
                    // VL is V times row i, so this pass of the outer loop fills column i of LVL.
                    LVL[static_cast<std::size_t>(k * n + i)] = s;
                }
            }
            // Runs before the joint test and does not depend on it: a statement without a test can
            // still report its estimable rows.
            estimates(c, label, l, LVL, flags, n);
            // A covariance that could not be formed (all missing): no test.
            if (estimable && std::all_of(LVL.begin(), LVL.end(), [](double v) { return std::isfinite(v); })) {
                const WaldTest w = wald_test(LVL, l, n);
                // Zero rows were reported above and are not counted as dependent. With 3 rows of
                // which 1 is zero, rank 2 is complete and rank 1 gives the warning.
                if (w.rank < n - zeroRows) {
                    xpmlog(msg::kContrastRowsDependent, {MsgArg(label.c_str())});
                    raise_return_code(ctx_, kExitWarning);
                }
                test.df = w.rank;
                test.waldChiSq = w.chiSquare;
                test.waldP = w.rank > 0 ? zpgx2(w.chiSquare, w.rank) : missing_value();
                if (pass_->newTests && (c->tests & (kContrastLrTest | kContrastScoreTest)) != 0 && w.rank > 0)
                    constrained_tests(c->tests, label, rows->spec, L, n, w.rank, &test);
            }
        }
        if (unmatched) raise_return_code(ctx_, kExitWarning);
        // This also covers rows that could not be built although all names matched, since
        // estimable is then false.
        if (!unmatched && !estimable) {
            xpmlog(msg::kContrastNotEstimable, {MsgArg(label.c_str())});
            raise_return_code(ctx_, kExitWarning);
        }
        pass_->tests.push_back(test);
    }

private:
    // The likelihood-ratio and score tests that the statement asks for (its
    // test bits) of L b = 0 (n rows of p, zero over the parameters not
    // estimated), with the Wald rank as DF, by the refit under the rows
    // (those that test nothing, all zero or dependent, are left out of its
    // constraints). A refit that fails or cannot start is said by the
    // statement's label.
    void constrained_tests(std::int32_t tests, const std::string& label, ModelSpec* spec, std::vector<double>& L,
                           std::int32_t n, std::int32_t rank, ContrastTestRow* test) {
        const bool lr = (tests & kContrastLrTest) != 0, score = (tests & kContrastScoreTest) != 0;
        // The hypothesis refers to the caller's matrix without copying it.
        const ContrastRows hypothesis{spec, n, L.data()};
        TestTriple lrTest{}, scoreTest{};
        // A test that was not asked for is passed as null. The rank is this function's own copy,
        // so the Wald df of the row cannot change through the pointer.
        const std::int32_t s = tvglrsc(ctx_, fit_, &hypothesis, &rank, lr ? &lrTest : nullptr, score ? &scoreTest : nullptr);
        if (s < 0) {
            xpmlog(msg::kContrastRefitFailed,
                   {MsgArg(lr && score ? "likelihood-ratio and score tests" : lr ? "likelihood-ratio test" : "score test"),
                    MsgArg(label.c_str())});
            raise_return_code(ctx_, kExitWarning);
        }
        // A test not asked for keeps the missing values set in run().
        if (lr) {
            test->lrChiSq = lrTest.chiSquare;
            test->lrP = lrTest.pValue;
            test->lrDf = lrTest.df;
        }
        if (score) {
            test->scoreChiSq = scoreTest.chiSquare;
            test->scoreP = scoreTest.pValue;
            test->scoreDf = scoreTest.df;
        }
    }

    // Each contrast row gives a PARM row, an EXP row or both. The lambda tries its cases in order:
    // not estimable, variance missing, variance practically zero, and then the full set of
    // statistics.
    void estimates(const ContrastRequest* c, const std::string& label, const std::vector<double>& l,
                   const std::vector<double>& LVL, const std::vector<std::int32_t>& flags, std::int32_t n) {
        if (c->estimate == 0) return;
        // The two-sided normal quantile, about 1.96 for alpha = 0.05.
        const double z = zprobit(1.0 - c->alpha / 2.0);
        const auto row_of = [&](std::int32_t i, bool exponent) {
            ContrastEstimateRow r;
            r.label = label;
            r.type = exponent ? "EXP" : "PARM";
            r.row = i + 1;
            r.alpha = c->alpha;
            // Each early return below relies on this: what it does not set stays missing.
            r.estimate = r.stdErr = r.lower = r.upper = r.waldChiSq = r.waldP = missing_value();
            if (flags[static_cast<std::size_t>(i)] != 0) {
                r.estimate = missing_value('A');
                return r;
            }
            const double li = l[static_cast<std::size_t>(i)];
            const double d = LVL[static_cast<std::size_t>(i * n + i)];
            if (is_missing(d)) {
                // A covariance that could not be formed: the estimate alone.
                r.estimate = exponent ? (li < kLargestExponent ? std::exp(li) : missing_value('i')) : li;
                return r;
            }
            // Written as a negation so that a variance that compares false with everything also
            // ends here and never reaches the division.
            if (!(d > kVarianceFloor)) {
                r.estimate = exponent ? (li < kLargestExponent ? std::exp(li) : missing_value()) : li;
                r.stdErr = 0.0;
                return r;
            }
            const double se = std::sqrt(d);
            // The test is on the linear scale for both types, so the PARM and EXP rows of a
            // contrast share the same chi-square and p-value.
            r.waldChiSq = li * li / d;
            r.waldP = zpgx2(r.waldChiSq, 1);
            if (!exponent) {
                r.estimate = li;
                r.stdErr = se;
                r.lower = li - z * se;
                r.upper = li + z * se;
                return r;
            }
            if (li < kLargestExponent) {
                r.estimate = std::exp(li);
                // exp(li) se overflows where exp(li) does not: missing, as
                // the limit beyond it is.
                const double seExp = se * std::exp(li);
                // The standard error follows the delta method, exp(li) * se: li = 0.5 and se = 0.2
                // give 1.649 and 0.330. With li = 709 and se = 10 the estimate is still finite but
                // the product is not.
                r.stdErr = std::isfinite(seExp) ? seExp : missing_value('I');
            } else {
                r.estimate = missing_value('i');
            }
            // The limits are the exponentials of the linear limits, so they are not symmetric
            // about the estimate. Each is checked by itself, because the upper one can overflow
            // when the others do not.
            r.lower = li - z * se < kLargestExponent ? std::exp(li - z * se) : missing_value('I');
            r.upper = li + z * se < kLargestExponent ? std::exp(li + z * se) : missing_value('I');
            return r;
        };
        // With both types requested, all PARM rows come first and then all EXP rows, not in pairs.
        if (c->estimate == kEstimateParm || c->estimate == kEstimateBoth)
            for (std::int32_t i = 0; i < n; ++i) pass_->estimates.push_back(row_of(i, false));
        if (c->estimate == kEstimateExp || c->estimate == kEstimateBoth)
            for (std::int32_t i = 0; i < n; ++i) pass_->estimates.push_back(row_of(i, true));
    }

    ProcContext* ctx_;
    const CoxFit& fit_;
    ContrastPass* pass_;
    // Packed lower triangle of order p_; the model-based or the robust covariance, depending on
    // the pass.
    const double* V_;
    std::int32_t p_;
};

// T is the union of the statements' test bits and is recorded only when the pass carries the new
// tests. Results follow the order of the request list.
ContrastPass run_pass(ProcContext* ctx, const CoxFit& fit, const double* V, bool robust, bool both, bool newTests, std::int32_t T) {
    ContrastPass pass;
    pass.robust = robust;
    pass.both = both;
    pass.newTests = newTests;
    pass.testSet = newTests ? T : kContrastNoTestOption;
    PassBuilder builder(ctx, fit, &pass, V);
    for (ContrastRequest* c = ctx->requests.contrasts; c != nullptr; c = c->next) builder.run(c);
    return pass;
}

}  // namespace

std::vector<ContrastPass> contrast_passes(ProcContext* ctx, const CoxFit& fit) {
    std::vector<ContrastPass> passes;
    std::int32_t T = 0;
    // Only the low four bits take part in the union; a statement with none of them set adds
    // nothing.
    for (const ContrastRequest* c = ctx->requests.contrasts; c != nullptr; c = c->next) T |= c->tests & 0xF;
    if (T == 0 || ctx->levelBlock.modelSpec == nullptr || ctx->design.parameterCount == 0) return passes;
    const CovarianceOptions options = ctx->options.covarianceOptions;
    // The model-based pass is dropped only when the sandwich covariance is requested without the
    // model-based one.
    const bool modelBased =
        !has_any(options, CovarianceOptions::Sandwich) || has_any(options, CovarianceOptions::ModelBased);
    // Without a robust matrix this pass is skipped. If the model-based pass was dropped as well,
    // the result is empty.
    const bool robust = has_any(options, CovarianceOptions::Sandwich) && fit.robustCovariance != nullptr;
    const bool both = modelBased && robust;
    // The hold must stay in scope until both passes are done, although nothing below names it.
    const StratumRowsHold rows(ctx);  // the refits of the LR and score tests read the same rows
    // Only this pass can carry the likelihood-ratio and score tests. It comes first, and when both
    // run it is also the one that keeps the coefficients and reports zero rows.
    if (modelBased) passes.push_back(run_pass(ctx, fit, fit.covariance, false, both, T != kContrastNoTestOption, T));
    if (robust) passes.push_back(run_pass(ctx, fit, fit.robustCovariance, true, both, false, kContrastNoTestOption));
    return passes;
}

}  // namespace tavro
