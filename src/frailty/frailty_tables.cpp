/*
 * Turns a finished shared frailty fit into its printed tables: iteration history, convergence
 * status, fit statistics, global tests, covariance parameter, Type 3 tests, frailty solution and a
 * theta footnote. The Wald tests are computed ahead of printing by frailty_table_tests, which
 * stores them in fit.tests; the global and Type 3 printers read them from there, so it has to run
 * first. A fit holds either the whole joint matrices or, with fixedRowsOnly, the fixed effects'
 * rows plus a summary, and code that needs a variance or a test picks its source by that flag. The
 * tables bind columns to local variables, end the columns, begin the table, then set the variables
 * and add a row for each line.
 */
#include "frailty/frailty_tables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/statement_records.h"
#include "tables/table_definition.h"
#include "tables/table_printing.h"
#include "frailty/bordered_likelihood.h"
#include "frailty/frailty_driver.h"
#include "frailty/frailty_fit.h"
#include "frailty/joint_inverse.h"
#include "frailty/frailty_likelihood.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/output_keys.h"
#include "host/packed.h"
#include "host/services.h"
#include "prob/gamma.h"
#include "prob/normal.h"
#include "util/output_items.h"

namespace tavro {

namespace {

constexpr double kLargestExpArgument = 709.782712893384;
// A frailty variance at or below this counts as no variance in the solution table, which then
// leaves the standard error and all that follows from it missing.
constexpr double kVarianceFloor = 1.491668147e-154;
constexpr std::int32_t kNameWidth = 32;

// The length xpmstr returns is clamped to 0..256 before the string is built, so a negative return
// gives an empty string and a length beyond the buffer cannot read past it.
std::string message_text(Message m, std::initializer_list<MsgArg> args = {}) {
    char buffer[256];
    const std::int32_t n = xpmstr(buffer, sizeof buffer, m, args);
    return std::string(buffer, static_cast<std::size_t>(std::max(0, std::min<std::int32_t>(n, sizeof buffer))));
}

// Fills a fixed-width character field that has no terminator: shorter text is padded with blanks,
// longer text is cut at width. Blanking first also removes what a previous row left there.
void put_text(char* field, std::int32_t width, const std::string& text) {
    std::memset(field, ' ', static_cast<std::size_t>(width));
    std::memcpy(field, text.data(), std::min(text.size(), static_cast<std::size_t>(width)));
}

// The RANDOM statement's own spec gives just an index, the first class component of its first
// effect; the record itself is looked up in the model spec of the level block. Needs a frailty
// record with at least one random effect.
const ClassVarRecord& cluster_variable(const ProcContext* ctx) {
    const ModelSpec* rs = ctx->requests.frailty->randomModelSpec;
    return ctx->levelBlock.modelSpec->classVars[rs->effects[0].classComps[0]];
}

// Built from the stored length, so the name need not be null-terminated.
std::string cluster_name(const ProcContext* ctx) {
    const VariableDescriptor* v = cluster_variable(ctx).variable;
    return std::string(v->name, static_cast<std::size_t>(v->nameLength));
}

// From the bound upwards exp would leave the range of a double, so the cell becomes missing
// instead of infinite.
double exp_or_missing(double v) { return v >= kLargestExpArgument ? missing_value() : std::exp(v); }

// Degrees of freedom may be fractional here. Zero or negative ones, as an empty block can give,
// yield a missing probability without calling the distribution function.
double chi_square_p(double x, double df) { return df > 0 ? zpgx2f(x, df) : missing_value(); }

// The packed submatrix of the rows S of the packed A (order n).
std::vector<double> sub_block(const double* A, const std::int32_t* rows, std::int32_t k) {
    std::vector<double> out(static_cast<std::size_t>(packed_size(k)));
    // The packed form holds just the lower triangle, so the larger of the two indices has to come
    // first; this lets rows be in any order. With rows = {4, 2}, element (1, 0) of the result is
    // A(4, 2).
    for (std::int32_t i = 0; i < k; ++i)
        for (std::int32_t j = 0; j <= i; ++j)
            out[static_cast<std::size_t>(packed_index(i, j))] = A[packed_index(std::max(rows[i], rows[j]), std::min(rows[i], rows[j]))];
    return out;
}

// The fixed effects' blocks of V and V2, packed of order m, from the whole
// joint matrices or from the fixed rows alone.
void fixed_blocks(const FrailtyFit& fit, std::vector<double>& V, std::vector<double>& V2) {
    const std::int32_t q = fit.q, m = fit.m;
    V.assign(static_cast<std::size_t>(packed_size(m)), 0.0);
    V2.assign(V.size(), 0.0);
    for (std::int32_t i = 0; i < m; ++i)
        for (std::int32_t j = 0; j <= i; ++j) {
            const auto to = static_cast<std::size_t>(packed_index(i, j));
            // The fixed rows are m full rows of length n stored one after another, with the q
            // frailty columns ahead of the fixed ones. With q = 3 and n = 5, element (1, 0) is at
            // 1 * 5 + 3 + 0 = 8, while the joint packed matrix holds the same element at (4, 3).
            // Since j <= i, the packed index stays in the lower triangle.
            const auto from = fit.fixedRowsOnly
                                  ? static_cast<std::size_t>(i) * static_cast<std::size_t>(fit.n) + static_cast<std::size_t>(q + j)
                                  : static_cast<std::size_t>(packed_index(q + i, q + j));
            V[to] = fit.fixedRowsOnly ? fit.fixedCovariance[from] : fit.covariance[from];
            V2[to] = fit.fixedRowsOnly ? fit.fixedSandwich[from] : fit.sandwich[from];
        }
}

// The unpenalised log partial likelihood at x: by the bordered pass when
// the fit's Hessian came from it (the member's value alone takes two
// packed triangles of order n of work, 0.8 GB written at 10^4 clusters),
// else, or when the pass declines, by the member.
double partial_log_likelihood(ProcContext* ctx, const FrailtyFit& fit, const double* x) {
    if (fit.borderedHessian) {
        BorderedTerms terms;
        // terms.logLik is used only when the pass reports success; otherwise control falls through
        // to the member below.
        if (bordered_likelihood(ctx, fit, x, false, terms)) return terms.logLik;
    }
    // The member adds into its outputs, so the sum must start at zero. The null gradient and
    // information ask for the value alone.
    double ll = 0.0;
    frailty_likelihood(ctx, x, &ll, nullptr, nullptr);
    return ll;
}

}  // namespace

// Wald test of the parameters listed in rows: chiSquare is b' A^- b and df2 is the trace of A^- W,
// where A and W are the blocks of V and V2 for those rows. V, V2, b and rows must share one
// numbering: the joint one for the frailties and the global test, the fixed effects' own 0..m-1
// for Type 3. taken is the count that the inversion reports.
BlockWald block_wald(const double* V, const double* V2, const double* b, std::int32_t n, const std::int32_t* rows,
                     std::int32_t count, double tol, JointLinearAlgebra* la) {
    (void)n;
    BlockWald w;
    // An effect with no estimable column arrives here with an empty list, and returning now avoids
    // an inversion of order 0.
    if (count == 0) return w;
    const std::vector<double> A = sub_block(V, rows, count);
    const std::vector<double> W = sub_block(V2, rows, count);
    std::vector<double> Ainv(A.size());
    // Only a large block with a linear algebra object at hand goes to the parallel inverse, which
    // is not given tol; the others use the serial one with the caller's singularity tolerance.
    if (la != nullptr && count > kMaxOptimizerOrder) {
        if (parallel_packed_inverse(*la, A.data(), count, Ainv.data(), nullptr, &w.taken) != 0) w.taken = 0;
    } else {
        w.taken = invert_packed(A.data(), count, Ainv.data(), tol);
    }
    // Both packed: the off-diagonal products count twice.
    for (std::int32_t i = 0; i < count; ++i) {
        // Row i of a packed triangle is contiguous from its column 0, so ai[j] and wi[j] reach
        // each j <= i without further index work.
        const double* ai = Ainv.data() + packed_index(i, 0);
        const double* wi = W.data() + packed_index(i, 0);
        const double bi = b[rows[i]];
        double chi = 0.0, df = 0.0;
        for (std::int32_t j = 0; j < i; ++j) {
            chi += ai[j] * b[rows[j]];
            df += ai[j] * wi[j];
        }
        // For example, with an inverse of 2 and 3 on the diagonal, 1 off it, and b = (1, 2), row 0
        // adds 1 * 2 * 1 = 2 and row 1 adds 2 * 2 * 1 + 2 * 3 * 2 = 16, giving 18 as the full
        // matrix product does.
        w.chiSquare += 2.0 * bi * chi + bi * ai[i] * bi;
        w.df2 += 2.0 * df + ai[i] * wi[i];
    }
    // Rounding can take a quadratic form that should be near zero slightly below it, and a
    // chi-square must not be negative.
    w.chiSquare = std::max(w.chiSquare, 0.0);
    return w;
}

// Stands in for block_wald when the fit kept no joint matrices: the quadratic forms come ready
// from the summary, and the trace is replaced by the parameter count less penaltyTrace. With q =
// 100, n = 103 and a penalty trace of 60.5, df2 is 39.5 for the frailties and 42.5 for all
// parameters.
BlockWald summary_wald(const FrailtyBlockSummary& s, bool frailties, std::int32_t q, std::int32_t n) {
    BlockWald w;
    w.chiSquare = std::max(frailties ? s.frailtyWald : s.jointWald, 0.0);
    w.taken = frailties ? q : n;
    w.df2 = w.taken - s.penaltyTrace;
    return w;
}

void print_frailty_history(ProcContext* ctx, const FrailtyFit& fit) {
    // The columns hold addresses of this row's fields, so each history entry is copied into it
    // before its table row is added. Binding them to the entries themselves would tie the columns
    // to one entry.
    FrailtyHistoryRow row;
    OutputObject* data = create_data_object(ctx->report.outputManager, nullptr, literal_text("IterHistory"), literal_text("Iteration History"));
    add_column(data, integer_column("Iteration", &row.iteration, false));
    add_column(data, integer_column("Subiter", &row.subiterations, false));
    add_column(data, number_column("Objective", &row.objective));
    const bool lognormal = fit.distribution == FrailtyDistribution::LogNormal;
    // The lognormal fit alone shows the change, the largest gradient and the gradient of theta.
    // These conditional columns are added in display order, which is why the flag is tested again
    // after CovParm1.
    if (lognormal) {
        add_column(data, number_column("Change", &row.change));
        add_column(data, number_column("MaxGradient", &row.maxGradient));
    }
    add_column(data, number_column("CovParm1", &row.theta));
    if (lognormal) add_column(data, number_column("Gradient1", &row.gradient));
    end_columns(data);
    const std::string dist = message_text(lognormal ? msg::kLognormalFrailtyText : msg::kGammaFrailtyText);
    begin_table(ctx, data, "Stat.Tavro.IterHistoryR",
                {TemplateVariable{.name = "FrailtyDist", .text = dist.c_str(), .length = static_cast<std::int64_t>(dist.size())}});
    for (const FrailtyHistoryRow& r : fit.history) {
        row = r;
        add_table_row(data);
    }
    finish_table(ctx, data);
}

void print_frailty_convergence(ProcContext* ctx, const char* criterion, double tolerance) {
    // This table is created elsewhere, with its columns already defined; without it there is
    // nothing to print.
    if (ctx->report.convergenceStatusTable == nullptr) return;
    char* text = ctx->report.formatScratch;
    // Blanked before the message is written, so that no tail of an earlier, longer text remains in
    // the shared scratch buffer.
    std::memset(text, ' ', sizeof ctx->report.formatScratch);
    begin_table(ctx, ctx->report.convergenceStatusTable, "Stat.Tavro.ConvergenceStatus",
                {TemplateVariable{.name = "NoHistory", .number = 1}});
    xpmstr(text, static_cast<std::int32_t>(sizeof ctx->report.formatScratch), msg::kConvergedReason,
           {MsgArg(criterion), MsgArg(tolerance)});
    add_table_row(ctx->report.convergenceStatusTable);
    finish_table(ctx, ctx->report.convergenceStatusTable);
}

void print_frailty_fit_statistics(ProcContext* ctx, const FrailtyFit& fit) {
    char label[kNameWidth];
    double value = fit.marginalLogLik;
    put_text(label, kNameWidth, message_text(msg::kFrailtyLogLikText));
    OutputObject* data = create_data_object(ctx->report.outputManager, nullptr, literal_text("FitStatistics"), literal_text("Fit Statistics"));
    add_column(data, text_column("Description", kNameWidth, label));
    add_column(data, number_column("Value", &value));
    end_columns(data);
    begin_table(ctx, data, "Stat.Tavro.FitStatisticsR");
    add_table_row(data);
    finish_table(ctx, data);
}

namespace {

// Both tests cover the whole joint vector, frailties included. The likelihood ratio needs the
// unpenalised likelihood at both ends, which the gamma and lognormal fits obtain differently at
// the estimates.
FrailtyGlobalTests frailty_global_tests(ProcContext* ctx, const FrailtyFit& fit) {
    const std::int32_t n = fit.n;
    std::vector<std::int32_t> all(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) all[static_cast<std::size_t>(i)] = i;
    FrailtyGlobalTests t;
    t.wald = fit.fixedRowsOnly ? summary_wald(fit.summary, false, fit.q, n)
                               : block_wald(fit.covariance.data(), fit.sandwich.data(), fit.x.data(), n, all.data(), n,
                                            ctx->model.singular, fit.la);
    // The unpenalised log partial likelihood at zero and at the estimates.
    std::vector<double> zero(static_cast<std::size_t>(n), 0.0);
    t.logLikAtZero = partial_log_likelihood(ctx, fit, zero.data());
    if (fit.distribution == FrailtyDistribution::Gamma) {
        t.logLik = partial_log_likelihood(ctx, fit, fit.x.data());
    } else {
        double uu = 0.0;
        for (std::int32_t k = 0; k < fit.q; ++k) uu += fit.x[static_cast<std::size_t>(k)] * fit.x[static_cast<std::size_t>(k)];
        // The inner objective is the negative log partial likelihood plus the penalty u'u / (2
        // theta), so taking it from the penalty leaves the likelihood without another pass over
        // the data. With u = (0.3, -0.4), theta = 0.5 and an objective of 120.25, the penalty is
        // 0.25 and the result -120. The objective, x and theta must therefore belong to the same
        // solution.
        t.logLik = uu / (2 * fit.thetaEstimate) - fit.innerObjective;
    }
    return t;
}

// Each fixed effect's row over its estimable columns, then the frailties'.
std::vector<FrailtyType3Row> frailty_type3_tests(ProcContext* ctx, const FrailtyFit& fit) {
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    std::vector<FrailtyType3Row> rows;
    std::vector<double> V, V2;
    fixed_blocks(fit, V, V2);
    // Skips the q frailties, so that beta is numbered 0..m-1 like the blocks V and V2.
    const double* beta = fit.x.data() + fit.q;
    for (std::int32_t e = 0; e < spec->effectCount; ++e) {
        const ModelEffect& me = spec->effects[e];
        std::vector<std::int32_t> columns;
        for (std::int32_t i = 0; i < fit.m; ++i) {
            // P is a design column, while the list collects positions i among the estimable ones.
            // An effect with firstColumn 3 and columnCount 2 and an estimable list of 0, 3, 4 gets
            // positions 1 and 2.
            const std::int32_t P = fit.estimable[static_cast<std::size_t>(i)];
            if (P >= me.firstColumn && P < me.firstColumn + me.columnCount) columns.push_back(i);
        }
        rows.push_back({std::string(me.name),
                        block_wald(V.data(), V2.data(), beta, fit.m, columns.data(),
                                   static_cast<std::int32_t>(columns.size()), ctx->model.singular),
                        false});
    }
    // Only the frailties' row depends on the joint matrices; the fixed effects above work with
    // either layout through fixed_blocks.
    if (fit.fixedRowsOnly) {
        rows.push_back({cluster_name(ctx), summary_wald(fit.summary, true, fit.q, fit.n), true});
    } else {
        std::vector<std::int32_t> u(static_cast<std::size_t>(fit.q));
        for (std::int32_t k = 0; k < fit.q; ++k) u[static_cast<std::size_t>(k)] = k;
        rows.push_back({cluster_name(ctx),
                        block_wald(fit.covariance.data(), fit.sandwich.data(), fit.x.data(), fit.n, u.data(), fit.q,
                                   ctx->model.singular, fit.la),
                        true});
    }
    return rows;
}

}  // namespace

// Clears old results first, so a fit without a ready inverse is left with default tests rather
// than those of an earlier call. Type 3 rows are computed only when their table was asked for,
// since the frailties' row may need an inverse of order q.
void frailty_table_tests(ProcContext* ctx, FrailtyFit& fit) {
    fit.tests = FrailtyTests{};
    if (!fit.inverseReady) return;
    fit.tests.global = frailty_global_tests(ctx, fit);
    if (!is_empty(ctx->model.type3Tests)) fit.tests.type3 = frailty_type3_tests(ctx, fit);
}

void print_frailty_global_tests(ProcContext* ctx, const FrailtyFit& fit) {
    const BlockWald& w = fit.tests.global.wald;
    const double pll0 = fit.tests.global.logLikAtZero, pll = fit.tests.global.logLik;
    char test[kNameWidth];
    // df2 is set once because both rows of the table share it; the probabilities are taken from
    // w.df2 itself, not from this cell, which may be missing.
    double chi = 0.0, df2 = w.df2 > 0 ? w.df2 : missing_value(), prob = 0.0;
    OutputObject* data = create_data_object(ctx->report.outputManager, nullptr, literal_text("GlobalTests"),
                                            literal_text("Testing Global Null Hypothesis: BETA=0"));
    add_column(data, text_column("Test", kNameWidth, test));
    add_column(data, number_column("ChiSq", &chi));
    add_column(data, number_column("DF2", &df2));
    add_column(data, number_column("ProbChiSq", &prob));
    end_columns(data);
    begin_table(ctx, data, "Stat.Tavro.GlobalTestsR");
    put_text(test, kNameWidth, message_text(msg::kLikelihoodRatio));
    // Twice the gain in log likelihood over zero: -130 at zero and -120 at the estimates give 20.
    // It is referred to the Wald test's adjusted degrees of freedom, not to the parameter count.
    chi = 2 * (pll - pll0);
    prob = chi_square_p(chi, w.df2);
    add_table_row(data);
    put_text(test, kNameWidth, message_text(msg::kWald));
    chi = w.chiSquare;
    prob = chi_square_p(chi, w.df2);
    add_table_row(data);
    finish_table(ctx, data);
}

void print_frailty_cov_parms(ProcContext* ctx, const FrailtyFit& fit) {
    const std::string name = cluster_name(ctx);
    // The cell is exactly as wide as the name, so it needs neither padding nor a terminator.
    std::vector<char> cell(name.size());
    std::memcpy(cell.data(), name.data(), name.size());
    double estimate = fit.thetaEstimate, stdErr = fit.thetaStdErr;
    OutputObject* data = create_data_object(ctx->report.outputManager, nullptr, literal_text("CovParms"), label_text(msg::kCovParmsText));
    add_column(data, text_column("CovParm", static_cast<std::int32_t>(name.size()), cell.data()));
    add_column(data, number_column("Estimate", &estimate));
    const bool lognormal = fit.distribution == FrailtyDistribution::LogNormal;
    if (lognormal) add_column(data, number_column("StdErr", &stdErr));
    end_columns(data);
    const FrailtyMethod method = ctx->requests.frailty->method;
    // A gamma fit passes an empty method text; for the lognormal, any method other than Reml is
    // labelled MLE.
    const char* m = lognormal ? (method == FrailtyMethod::Reml ? "REML" : "MLE") : "";
    begin_table(ctx, data, "Stat.Tavro.CovParms",
                {TemplateVariable{.name = "method", .text = m, .length = static_cast<std::int64_t>(std::strlen(m))}});
    add_table_row(data);
    finish_table(ctx, data);
}

void print_frailty_type3(ProcContext* ctx, const FrailtyFit& fit) {
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    std::int32_t width = kNameWidth;
    // The width has to be final before the buffer is allocated and bound to its column, hence this
    // pass over the effect names ahead of the rows.
    for (std::int32_t e = 0; e < spec->effectCount; ++e) width = std::max(width, static_cast<std::int32_t>(std::strlen(spec->effects[e].name)));
    std::vector<char> effect(static_cast<std::size_t>(width));
    double df = 0, wald = 0, prob = 0, df2 = 0, prob2 = 0;
    OutputObject* data = create_data_object(ctx->report.outputManager, nullptr, literal_text("Type3"),
                                            literal_text("Type 3 Tests"));
    add_column(data, text_column("Effect", width, effect.data()));
    add_column(data, number_column("DF", &df));
    add_column(data, number_column("WaldChiSq", &wald));
    add_column(data, number_column("ProbChiSq", &prob));
    add_column(data, number_column("DF2", &df2));
    add_column(data, number_column("ProbChiSq2", &prob2));
    end_columns(data);
    begin_table(ctx, data, "Stat.Tavro.Type3AnalysisR");
    for (const FrailtyType3Row& r : fit.tests.type3) {
        const BlockWald& w = r.wald;
        put_text(effect.data(), width, r.effect);
        wald = w.chiSquare;
        // The frailties' row shows its chi-square with the adjusted degrees of freedom alone; DF
        // and its probability stay missing there.
        df = r.random ? missing_value() : w.taken;
        prob = r.random || w.taken == 0 ? missing_value() : zpgx2(wald, w.taken);
        // A fixed effect with nothing to test shows a missing chi-square instead of a 0 that would
        // read as a result. The adjusted probability below reads w.chiSquare, so overwriting this
        // cell does not affect it.
        if (!r.random && w.taken == 0) wald = missing_value();
        df2 = w.df2 > 0 ? w.df2 : missing_value();
        prob2 = w.df2 > 0 ? zpgx2f(w.chiSquare, w.df2) : missing_value();
        add_table_row(data);
    }
    finish_table(ctx, data);
}

void print_frailty_solution(ProcContext* ctx, const FrailtyFit& fit) {
    const FrailtyRecord* f = ctx->requests.frailty;
    const ClassVarRecord& v = cluster_variable(ctx);
    const std::string name = cluster_name(ctx);
    // Two-sided limits: alpha = 0.05 gives the normal quantile at 0.975, about 1.96, and c = 95
    // for the column labels.
    const double z = zprobit(1 - f->alpha / 2);
    const double c = (1 - f->alpha) * 100;
    const std::int32_t levelWidth = std::max(1, v.levelNameWidth);
    std::vector<char> effect(name.size()), level(static_cast<std::size_t>(levelWidth));
    std::memcpy(effect.data(), name.data(), name.size());
    double est = 0, se = 0, zv = 0, pz = 0, lo = 0, hi = 0, ee = 0, elo = 0, ehi = 0;
    OutputObject* data = create_data_object(ctx->report.outputManager, nullptr, literal_text("SolutionR"), label_text(msg::kSolutionText));
    add_column(data, text_column("Effect", static_cast<std::int32_t>(name.size()), effect.data()));
    add_column(data, text_column(name.c_str(), levelWidth, level.data()));
    add_column(data, number_column("Estimate", &est));
    add_column(data, number_column("StdErr", &se));
    if (f->testRandom != 0) {
        add_column(data, number_column("zValue", &zv));
        add_column(data, number_column("Probz", &pz));
    }
    // The labels are kept in named strings because the columns are given pointers into them, which
    // must stay valid while the table is built.
    const std::string lower = message_text(msg::kSolutionLowerText, {MsgArg(c)});
    const std::string upper = message_text(msg::kSolutionUpperText, {MsgArg(c)});
    const std::string expLower = message_text(msg::kSolutionExpLowerText, {MsgArg(c)});
    const std::string expUpper = message_text(msg::kSolutionExpUpperText, {MsgArg(c)});
    add_column(data, number_column("Lower", &lo, literal_text(lower.c_str())));
    add_column(data, number_column("Upper", &hi, literal_text(upper.c_str())));
    add_column(data, number_column("ExpEstimate", &ee, label_text(msg::kSolutionExpText)));
    add_column(data, number_column("ExpLower", &elo, literal_text(expLower.c_str())));
    add_column(data, number_column("ExpUpper", &ehi, literal_text(expUpper.c_str())));
    end_columns(data);
    begin_table(ctx, data, "Stat.Tavro.SolutionR", {TemplateVariable{.name = "Confidence", .number = static_cast<std::int64_t>(c)}});
    for (std::int32_t l = 0; l < v.levelCount; ++l) {
        // Rows follow the order of the class levels, not that of the frailties; a level with a
        // negative column has no frailty in the fit and is left out.
        const std::int32_t k = fit.levelColumn[static_cast<std::size_t>(l)];
        if (k < 0) continue;
        std::memcpy(level.data(), v.levels[l], static_cast<std::size_t>(levelWidth));
        est = fit.x[static_cast<std::size_t>(k)];
        ee = exp_or_missing(est);
        // The summary holds the variances by frailty; the joint matrix has them on its diagonal.
        const double var = fit.fixedRowsOnly ? fit.summary.variance[static_cast<std::size_t>(k)]
                                             : fit.covariance[static_cast<std::size_t>(packed_index(k, k))];
        // Avoids dividing by a zero standard error. The estimate and its exponential are still
        // printed.
        if (var <= kVarianceFloor) {
            se = zv = pz = lo = hi = elo = ehi = missing_value();
        } else {
            se = std::sqrt(var);
            zv = est / se;
            // The upper tail of a chi-square with one degree of freedom at z squared is the
            // two-sided normal probability: z = -1.96 gives 3.84 and about 0.05.
            pz = zpgx2DF1(zv * zv);
            lo = est - se * z;
            hi = est + se * z;
            // The limits are exponentiated, not rebuilt around the exponentiated estimate, so the
            // interval is asymmetric. Each end goes missing on its own: an upper limit too large
            // for exp leaves the lower one printed.
            elo = exp_or_missing(lo);
            ehi = exp_or_missing(hi);
        }
        add_table_row(data);
    }
    finish_table(ctx, data);
}

// Builds no table: the text, its line and its alignment go to the output manager together in a
// single footnote call.
void print_frailty_theta_note(ProcContext* ctx, double theta) {
    OutputAttr items[] = {int_item(out::kFootnoteLine, 1), int_item(out::kFootnoteAlignment, 'l'),
                          text_handle_item(out::kText, kvttxts("Theta = %-g", 11, {MsgArg(theta)}))};
    output_call(ctx->report.outputManager, out::kFootnote, items);
}

}  // namespace tavro
