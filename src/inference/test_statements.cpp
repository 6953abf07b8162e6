// TEST statements: compilation of the equations and the Wald tests.
#include "inference/test_statements.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/name_block.h"
#include "common/model_spec.h"
#include "linalg/dense/bordered_sweeps.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/packed.h"
#include "host/services.h"
#include "host/status.h"
#include "inference/nearest_names.h"
#include "linalg/dense/packed_matrix.h"
#include "linalg/dense/vector_kernels.h"
#include "prob/gamma.h"
#include "prob/normal.h"
#include "util/host_helpers.h"
#include "util/strings.h"

namespace tavro {

namespace {

// A coefficient below this is no coefficient (the estimability check).
constexpr double kZeroCoefficient = 1.110223024625157e-16;
// A standard error at or below this gives no z value.
constexpr double kSmallestStdErr = 1.491668147e-154;

// Returns the position of the first parameter whose length and text both match the name, or -1
// when none does. With taken, positions already marked there are passed over, so a second use of a
// name reaches the next parameter of that name.
std::int32_t find_parameter(const char* name, const ParameterName* names, std::int32_t p,
                            const std::vector<bool>* taken = nullptr) {
    const auto length = static_cast<std::int64_t>(std::strlen(name));
    for (std::int32_t j = 0; j < p; ++j) {
        // Comparing lengths first keeps a name from matching on a prefix: x1 does not find x10.
        if (names[j].length != length || names[j].text == nullptr) continue;
        if (taken != nullptr && (*taken)[static_cast<std::size_t>(j)]) continue;
        if (wzbcup(names[j].text, name, static_cast<std::int32_t>(length)) == 0) return j;
    }
    return -1;
}

TestTerm term(const TestRequest& t, std::int32_t k) { return static_cast<TestTerm>(t.termCodes[k]); }

// V with the rows and columns of the parameters not estimated cleared (a
// covariance may hold anything there).
std::vector<double> estimated_part(const TestPassInput& in) {
    // A zero-filled copy is worked on, so the fit's own matrix is left as it was; without a
    // covariance the copy stays all zero.
    std::vector<double> V(static_cast<std::size_t>(packed_size(in.p)), 0.0);
    if (in.V != nullptr) std::copy(in.V, in.V + packed_size(in.p), V.begin());
    tvgfill(V.data(), in.p, in.estimated, 0.0);
    return V;
}

// The minimum-variance weights w = V_SS^-1 1 / (1' V_SS^-1 1) of the
// parameters S named in the statement (each name marks the first parameter
// of that name not marked yet; names that match none are skipped): the
// bordered matrix [V 1_S; 1_S' 0] swept on S leaves 1' V_SS^-1 in its last
// row and -1' V_SS^-1 1 in its corner. Empty when a named parameter is not
// estimated (its position goes to unestimable) or nothing could be swept.
std::vector<double> average_weights(const TestPassInput& in, const std::vector<double>& V, const TestRequest& t,
                                    const ParameterName* names, std::vector<std::int32_t>* unestimable) {
    const std::int32_t p = in.p;
    std::vector<bool> marked(static_cast<std::size_t>(p), false);
    for (std::int32_t k = 0; k < t.nameCount; ++k) {
        const std::int32_t j = find_parameter(t.names[k], names, p, &marked);
        if (j < 0) continue;
        marked[static_cast<std::size_t>(j)] = true;
        if (in.estimated[j] != '1') unestimable->push_back(j);
    }
    // One named parameter that is not estimated makes the whole average missing. Its row of V was
    // cleared, so sweeping on would quietly average the remaining ones instead.
    if (!unestimable->empty()) return {};
    std::vector<double> M(static_cast<std::size_t>(packed_size(static_cast<std::int64_t>(p) + 1)), 0.0);
    std::copy(V.begin(), V.end(), M.begin());
    // In packed storage the added last row starts right after the p rows of V. With p = 2, V fills
    // cells 0 to 2, the border cells 3 and 4, and the corner is cell 5.
    const std::int64_t border = packed_size(p);
    for (std::int32_t j = 0; j < p; ++j) M[static_cast<std::size_t>(border + j)] = marked[static_cast<std::size_t>(j)] ? 1.0 : 0.0;
    std::vector<char> pivots(static_cast<std::size_t>(p) + 1, '0');
    std::vector<double> work(static_cast<std::size_t>(p) + 1);
    // The tolerance of each pivot comes from the diagonal of V, which the sweeps leave alone, not
    // from M, whose diagonal shrinks as earlier parameters are swept.
    for (std::int32_t j = 0; j < p; ++j)
        if (marked[static_cast<std::size_t>(j)])
            zsweep(M.data(), j, p + 1, pivots.data(), work.data(), V[static_cast<std::size_t>(packed_index(j, j))] * in.singular);
    // With V = diag(1, 4) and both parameters named, the border becomes 1 and 0.25 and the corner
    // -1.25, so d = 1.25 and the weights are 0.8 and 0.2. The negated comparison below also turns
    // away a d that is not a number.
    const double d = -M[static_cast<std::size_t>(border + p)];
    if (!(d > 0.0)) return {};
    std::vector<double> w(static_cast<std::size_t>(p), 0.0);
    // A marked parameter whose pivot was not swept keeps weight 0; its border cell is not a
    // finished weight.
    for (std::int32_t j = 0; j < p; ++j)
        if (marked[static_cast<std::size_t>(j)] && pivots[static_cast<std::size_t>(j)] == '1')
            w[static_cast<std::size_t>(j)] = M[static_cast<std::size_t>(border + j)] / d;
    return w;
}

// Fills the estimate w'b, its standard error sqrt(w'Vw), z and the p-value from o->weights, which
// must be set beforehand. Empty weights make all four missing.
void average_estimate(const TestPassInput& in, const std::vector<double>& V, TestOutcome* o) {
    if (o->weights.empty()) {
        o->estimate = o->stdErr = o->z = o->zPValue = missing_value();
        return;
    }
    double variance = 0.0;
    zqform(V.data(), in.p, o->weights.data(), 1, &variance, nullptr, 0);
    o->estimate = hzinner(o->weights.data(), in.beta, in.p);
    // A variance that is negative or not a number gives a missing standard error, and through the
    // test below a missing z and p-value, while the estimate itself is kept.
    o->stdErr = variance >= 0.0 ? std::sqrt(variance) : missing_value();
    if (!is_missing(o->stdErr) && o->stdErr > kSmallestStdErr) {
        o->z = o->estimate / o->stdErr;
        // Doubling the lower tail at -|z| gives the two-sided p-value without subtracting from 1,
        // which would lose the digits of a very small one.
        o->zPValue = 2.0 * zprbnrm(-std::fabs(o->z));
    } else {
        o->z = o->zPValue = missing_value();
    }
}

}  // namespace

// This count sizes L and c, so it must agree with the way compile_hypothesis advances its row. For
// a = b = c, d it is 3: two equals signs, and one for d, which is counted at its end-of-equation
// term.
std::int32_t test_row_count(const TestRequest& t) {
    std::int32_t rows = 0;
    bool equals = false;
    for (std::int32_t k = 0; k < t.termCount; ++k) {
        if (term(t, k) == TestTerm::Equals) {
            ++rows;
            equals = true;
        } else if (term(t, k) == TestTerm::EndOfEquation) {
            if (!equals) ++rows;
            equals = false;
        }
    }
    return rows;
}

// Walks the term codes with separate cursors into the names and the numbers: a parameter takes one
// of each, a constant one number. When a name is unknown it returns at once with L and c only
// partly filled, so callers must look at unknown before using the result.
Hypothesis compile_hypothesis(const TestRequest& t, const ParameterName* names, std::int32_t p, std::int32_t* unknown) {
    Hypothesis h;
    h.rows = test_row_count(t);
    h.columns = p;
    h.L.assign(static_cast<std::size_t>(h.rows) * static_cast<std::size_t>(p), 0.0);
    h.c.assign(static_cast<std::size_t>(h.rows), 0.0);
    *unknown = -1;
    std::int32_t row = 0, name = 0, number = 0;
    // side is -1 once the row's equals sign is passed and holds for the rest of the row; unary
    // carries a minus to the next parameter or constant only and is then reset.
    double side = 1.0, unary = 1.0;
    // The first equals sign of the row: where a chain resumes.
    bool equals = false;
    std::int32_t atToken = 0, atName = 0, atNumber = 0;
    for (std::int32_t k = 0; k < t.termCount; ++k) {
        switch (term(t, k)) {
        case TestTerm::Parameter: {
            const double multiplier = t.coefficients[number++];
            const std::int32_t j = find_parameter(t.names[name], names, p);
            if (j < 0) {
                *unknown = name;
                return h;
            }
            ++name;
            // Adding rather than assigning lets a parameter occur more than once in a row: x1 + x1
            // gives 2, and x1 = x1 gives 0.
            h.L[static_cast<std::size_t>(row) * static_cast<std::size_t>(p) + static_cast<std::size_t>(j)] += unary * side * multiplier;
            unary = 1.0;
            break;
        }
        case TestTerm::Minus:
            // Flipping the sign instead of setting it to -1 makes two minus signs in a row cancel.
            unary = -unary;
            break;
        case TestTerm::Constant:
            h.c[static_cast<std::size_t>(row)] += unary * side * t.coefficients[number++];
            unary = 1.0;
            break;
        case TestTerm::Equals:
            if (!equals) {
                side = -1.0;
                equals = true;
                // All three cursors are saved together, since going back over the terms must also
                // go back over the names and numbers they consumed.
                atToken = k, atName = name, atNumber = number;
            } else {
                // a = b = c: the terms after the first equals sign begin the next row.
                ++row;
                // The loop's own increment then moves to the term after that equals sign. In a = b
                // = c the middle term b is thus read twice, with -1 in the first row and +1 in the
                // second. Each return starts one equals sign further on, so the walk ends.
                k = atToken;
                name = atName, number = atNumber;
                side = 1.0, unary = 1.0;
                equals = false;
            }
            break;
        case TestTerm::EndOfEquation:
            ++row;
            ++number;  // the placeholder of the comma
            side = 1.0, unary = 1.0;
            equals = false;
            break;
        case TestTerm::Plus:
            break;
        }
    }
    return h;
}

TestOutcome wald_test(const TestPassInput& in, const Hypothesis& h, const TestRequest& t, const ParameterName* names,
                      std::vector<std::int32_t>* unestimable) {
    TestOutcome o;
    const std::int32_t p = in.p, r = h.rows;
    const std::vector<double> V = estimated_part(in);
    // The average is formed before the exits below, so it is reported even when the chi-square
    // test is not made.
    if (t.average != 0) {
        o.weights = average_weights(in, V, t, names, unestimable);
        average_estimate(in, V, &o);
    }
    o.chiSquare = o.pValue = missing_value();
    // The status stays blank here, with the statistics missing and DF 0.
    if (in.rankLost) return o;
    for (std::int32_t i = 0; i < r && o.status == ' '; ++i)
        for (std::int32_t j = 0; j < p; ++j)
            if (in.estimated[j] != '1' && std::fabs(h.L[static_cast<std::size_t>(i * p + j)]) > kZeroCoefficient) {
                o.status = '#';
                break;
            }
    if (o.status != ' ') return o;
    std::vector<double> M(static_cast<std::size_t>(packed_size(static_cast<std::int64_t>(r) + 1)), 0.0);
    std::vector<double> work(static_cast<std::size_t>(p));
    // Puts L V L' in the first r packed rows of M; the corner cell after the border stays 0 for
    // the sweep to fill.
    if (r > 0) zqform(V.data(), p, h.L.data(), r, M.data(), work.data(), 0);
    const std::int64_t border = packed_size(r);
    for (std::int32_t i = 0; i < r; ++i)
        M[static_cast<std::size_t>(border + i)] = hzinner(&h.L[static_cast<std::size_t>(i * p)], in.beta, p) + h.c[static_cast<std::size_t>(i)];
    // The sweep works in place, so the matrix for PRINT has to be copied before it and again after
    // it.
    if (t.print != 0) o.before = M;
    const std::int32_t d = sweep_in_order(M.data(), r, in.singular);
    if (t.print != 0) {
        o.after = M;
        o.swept = true;
    }
    // Fewer pivots than rows means dependent rows; d == 0 also catches a statement without any
    // rows. The swept copy is already stored, so PRINT can still show it.
    if (d < r || d == 0) {
        o.status = '*';
        return o;
    }
    // The sweep leaves minus the quadratic form in the corner. For b = 1 with estimate 2 and
    // variance 0.25, L b + c is 1, the corner becomes -1/0.25 = -4, and the chi-square is 4.
    o.chiSquare = -M[static_cast<std::size_t>(border + r)];
    o.df = d;
    o.pValue = zpgx2(o.chiSquare, d);
    return o;
}

void tvgtest(ProcContext* ctx) {
    if (ctx->options.noPrint) return;
    for (TestRequest* t = ctx->requests.tests; t != nullptr; t = t->next) {
        std::int32_t unknown = -1;
        // Only the name check matters at this point: the hypothesis is dropped, and
        // test_statement_results compiles the statement again for each BY group.
        compile_hypothesis(*t, ctx->design.parameterNames, ctx->design.parameterCount, &unknown);
        if (unknown < 0) continue;
        const char* name = t->names[unknown];
        if (t->labelWritten != 0)
            xpmlog(msg::kTestUnknownNameLabelled,
                   {MsgArg(t->testNumber), MsgArg(static_cast<int>(t->labelLength)), MsgArg(t->label), MsgArg(t->line),
                    MsgArg(name)});
        else
            xpmlog(msg::kTestUnknownName, {MsgArg(t->testNumber), MsgArg(t->line), MsgArg(name)});
        note_nearest_names(ctx, name, ctx->design.parameterNames, ctx->design.parameterCount, NamedKind::Parameter);
        raise_return_code(ctx, kExitFatalUser);
        cmppurg(&ctx->host.compilerWorkspace);
        xexit(ctx->returnCode, 0);
    }
}

TestStatementResults test_statement_results(ProcContext* ctx, const CoxFit& fit) {
    const ParameterName* names = group_parameter_names(ctx);
    const std::int32_t p = ctx->design.parameterCount;
    // The statements against the group's parameters.
    TestStatementResults results;
    std::vector<const TestRequest*>& requests = results.requests;
    std::vector<Hypothesis>& hypotheses = results.hypotheses;
    for (const TestRequest* t = ctx->requests.tests; t != nullptr; t = t->next) {
        std::int32_t unknown = -1;
        Hypothesis h = compile_hypothesis(*t, names, p, &unknown);
        if (unknown >= 0) {
            xpmlog(msg::kTestNameNotInGroup,
                   {MsgArg(static_cast<int>(t->labelLength)), MsgArg(t->label), MsgArg(t->line), MsgArg(t->names[unknown])});
            raise_return_code(ctx, kExitWarning);
            continue;
        }
        // The two lists grow together, so index s below pairs a statement with its own hypothesis;
        // a statement left out above is in neither.
        requests.push_back(t);
        hypotheses.push_back(std::move(h));
    }
    const bool robust = has_any(ctx->options.covarianceOptions, CovarianceOptions::Sandwich);
    // The model-based pass is dropped only when the sandwich covariance is asked for without the
    // model-based one, so at least one pass is run.
    const bool modelBased = !robust || has_any(ctx->options.covarianceOptions, CovarianceOptions::ModelBased);
    const bool both = modelBased && robust;
    for (int pass = 0; pass < 2; ++pass) {
        const bool sandwich = pass == 1;
        if (sandwich ? !robust : !modelBased) continue;
        TestPassInput in;
        in.V = sandwich ? fit.robustCovariance : fit.covariance;
        // A lost rank, or a covariance that could not be formed: no test.
        in.rankLost = fit.covarianceRank < fit.globalScoreTest.df || !packed_all_finite(in.V, p);
        in.beta = fit.beta;
        in.estimated = ctx->likelihood.paramStatus;
        in.selection = ctx->likelihood.paramSelect;
        in.p = p;
        in.singular = ctx->model.singular;
        TestPass pr{sandwich, both, {}};
        for (std::size_t s = 0; s < requests.size(); ++s) {
            // A fresh list per statement and pass: average_weights takes a list that is not empty
            // as a reason to give no weights, so entries left from another statement would blank
            // this one's average.
            std::vector<std::int32_t> unestimable;
            pr.outcomes.push_back(wald_test(in, hypotheses[s], *requests[s], names, &unestimable));
            for (std::int32_t j : unestimable) {
                const bool outside = in.selection != nullptr && in.selection[j] == '2';
                xpmlog(outside ? msg::kAverageOutsideModel : msg::kAverageNotEstimable,
                       {MsgArg(static_cast<int>(names[j].length)), MsgArg(names[j].text)});
            }
        }
        results.passes.push_back(std::move(pr));
    }
    return results;
}

}  // namespace tavro
