// (start, stop] data of many random shapes against a brute-force risk-set
// computation written here from the definitions: a row is at risk at event
// time t when start < t <= stop, and is an event there when its stop is t
// and its status an event. Ties among stops, rows that start at an event
// time, subjects of several adjacent intervals (with an occasional interval
// of length 0, which no risk set holds), recurrent events, strata, FREQ,
// WEIGHT (with NORMALIZE), OFFSET=, ENTRY= in place of (start, stop), one
// to three covariates, and covariates that programming statements compute
// (once per row, or at every event time from the time variable) are all
// drawn from the seed.
//
// Each data set runs as a whole step for every ties method, with the risk
// sets written per event time or swept, under MULTIPASS and under PROC FAST. The fit slot evaluates the fit,
// value and function/gradient/information routines that the selectors pick
// at zero and at a point away from it, on the rows the data pass left; they
// must give the brute force's log partial likelihood, score and information.
// A second test fits data sets to the optimum and compares the estimates,
// standard errors and log likelihoods with a Newton-Raphson on the brute
// force.
//
// The brute force takes its derivatives by hyper-dual numbers, exact to
// rounding: x + a e1 + b e2 + c e1 e2 with e1^2 = e2^2 = 0 carries the first
// derivatives along two directions and the mixed second derivative.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/derivative_block.h"
#include "common/proc_context.h"
#include "likelihood/selectors.h"
#include "support/by_group_step.h"
#include "support/module_fixture.h"
#include "support/fit_evaluation.h"

namespace tavro::testing_support {
namespace {

using testing_support::evaluate_fit_form;
using testing_support::evaluate_value_form;
using testing_support::FitEvaluation;

// ------------------------------------------------------------ hyper-duals

struct Dual {
    double v = 0.0, a = 0.0, b = 0.0, ab = 0.0;
    Dual() = default;
    Dual(double value) : v(value) {}  // constants enter as plain doubles
    Dual(double value, double da, double db, double dab) : v(value), a(da), b(db), ab(dab) {}
};

Dual operator+(const Dual& x, const Dual& y) { return {x.v + y.v, x.a + y.a, x.b + y.b, x.ab + y.ab}; }
Dual operator-(const Dual& x, const Dual& y) { return {x.v - y.v, x.a - y.a, x.b - y.b, x.ab - y.ab}; }
Dual operator*(const Dual& x, const Dual& y) {
    return {x.v * y.v, x.a * y.v + x.v * y.a, x.b * y.v + x.v * y.b, x.ab * y.v + x.a * y.b + x.b * y.a + x.v * y.ab};
}
Dual operator/(const Dual& x, const Dual& y) {
    const double i = 1.0 / y.v;
    const Dual inv{i, -y.a * i * i, -y.b * i * i, -y.ab * i * i + 2.0 * y.a * y.b * i * i * i};
    return x * inv;
}
Dual& operator+=(Dual& x, const Dual& y) { return x = x + y; }
Dual exp(const Dual& x) {
    const double e = std::exp(x.v);
    return {e, e * x.a, e * x.b, e * (x.ab + x.a * x.b)};
}
Dual log(const Dual& x) { return {std::log(x.v), x.a / x.v, x.b / x.v, x.ab / x.v - x.a * x.b / (x.v * x.v)}; }

// ------------------------------------------------------------ data

enum class Statements { None, Fixed, TimeDependent };

struct Row {
    double start = 0, stop = 0, status = 0, f = 1, w = 1, o = 0, g = 0;
    std::array<double, 3> x{};
};

struct DataSet {
    std::vector<Row> rows;
    std::int32_t p = 1;  // data columns x1 .. xp, and model covariates
    std::int32_t strata = 1;
    bool freq = false, weight = false, offset = false;
    bool normalize = false;  // WEIGHT / NORMALIZE
    bool entry = false;      // time*status with ENTRY=start in place of (start, stop)
    Statements statements = Statements::None;
};

// Draws from a seed by the engine's raw output alone, so that every
// standard library draws the same data.
class Draw {
public:
    explicit Draw(std::uint64_t seed) : engine_(seed) {}
    std::int32_t below(std::int32_t n) { return static_cast<std::int32_t>(engine_() % static_cast<std::uint64_t>(n)); }
    bool chance(std::int32_t percent) { return below(100) < percent; }

private:
    std::mt19937_64 engine_;
};

// A data set of the given subjects: each in a stratum, with one to three
// adjacent intervals on a grid of whole times (so that stops tie and starts
// meet event times), covariates in quarters (whole numbers half the time,
// so that they tie too) that may change from one interval to the next, and
// at most maxTied event members (frequencies counted) at a time of a stratum.
DataSet draw_data(std::uint64_t seed, std::int32_t subjects, std::int32_t maxTied) {
    Draw d(seed);
    DataSet s;
    s.p = 1 + d.below(3);
    s.strata = 1 + d.below(3);
    s.freq = d.chance(50);
    s.weight = d.chance(50);
    s.offset = d.chance(30);
    s.statements = static_cast<Statements>(d.below(3));
    s.normalize = s.weight && d.chance(50);
    s.entry = d.chance(30);
    const double weights[] = {0.5, 0.75, 1.0, 1.5, 2.0};
    for (std::int32_t i = 0; i < subjects; ++i) {
        const double g = d.below(s.strata);
        double t = d.below(3);
        const std::int32_t intervals = 1 + d.below(3);
        std::array<double, 3> x{};
        for (std::int32_t k = 0; k < intervals; ++k) {
            Row r;
            r.g = g;
            r.start = t;
            r.stop = t = t + (d.chance(8) ? 0.0 : 1.0 + d.below(4));
            r.status = d.chance(k + 1 == intervals ? 50 : 30) ? 1.0 : 0.0;
            for (std::int32_t j = 0; j < 3; ++j)
                if (k == 0 || d.chance(30)) x[j] = d.chance(50) ? d.below(3) : (d.below(17) - 8) / 4.0;
            r.x = x;
            r.f = s.freq ? 1 + d.below(2) : 1;
            r.w = s.weight ? weights[d.below(5)] : 1;
            r.o = s.offset ? (d.below(9) - 4) / 4.0 : 0;
            s.rows.push_back(r);
        }
    }
    // Keeps the brute force's enumerations small: events beyond maxTied
    // members at a time of a stratum are censored.
    std::map<std::pair<double, double>, double> tied;
    for (Row& r : s.rows) {
        if (r.status == 0.0 || r.start >= r.stop) continue;
        double& n = tied[{r.g, r.stop}];
        if (n + r.f > maxTied) r.status = 0.0;
        else n += r.f;
    }
    // Input order is not time order.
    for (std::size_t i = s.rows.size(); i > 1; --i)
        std::swap(s.rows[i - 1], s.rows[static_cast<std::size_t>(d.below(static_cast<std::int32_t>(i)))]);
    return s;
}

std::string csv_of(const DataSet& s) {
    std::ostringstream out;
    out.precision(17);
    out << "start,stop,status,x1,x2,x3,f,w,o,g\n";
    for (const Row& r : s.rows)
        out << r.start << ',' << r.stop << ',' << r.status << ',' << r.x[0] << ',' << r.x[1] << ',' << r.x[2] << ','
            << r.f << ',' << r.w << ',' << r.o << ',' << r.g << '\n';
    return out.str();
}

// The model's covariates of a row at event time t: x1 .. xp; with
// statements the first is z1 = 2 x1 - 1, or, from the time variable, the
// last is zt = x1 * stop (stop holding t).
std::vector<double> covariates(const DataSet& s, const Row& r, double t) {
    std::vector<double> x(r.x.begin(), r.x.begin() + s.p);
    if (s.statements == Statements::Fixed) x[0] = 2 * r.x[0] - 1;
    if (s.statements == Statements::TimeDependent) x[static_cast<std::size_t>(s.p) - 1] = r.x[0] * t;
    return x;
}

std::string program(const DataSet& s, const std::string& layout, const std::string& ties,
                    const std::string& options = "") {
    std::string model;
    for (std::int32_t j = 1; j <= s.p; ++j) model += " x" + std::to_string(j);
    std::string statements;
    if (s.statements == Statements::Fixed) {
        statements = " z1 = 2 * x1 - 1;";
        model.replace(0, 3, " z1");
    } else if (s.statements == Statements::TimeDependent) {
        statements = " zt = x1 * stop;";
        model.replace(model.size() - 3, 3, " zt");
    }
    std::string p = "proc tavro data=cpq" + layout + ";";
    if (s.strata > 1) p += " strata g;";
    if (s.freq) p += " freq f;";
    if (s.weight && (ties == "breslow" || ties == "efron")) p += s.normalize ? " weight w / normalize;" : " weight w;";
    p += statements + (s.entry ? " model stop*status(0) =" : " model (start, stop)*status(0) =") + model +
         " / ties=" + ties + options;
    if (s.entry) p += " entry=start";
    if (s.offset) p += " offset=o";
    return p + "; run;";
}

// ------------------------------------------------------------ brute force

// The data with the weights the step uses: none under DISCRETE and EXACT
// (WEIGHT is refused there, and the step has none), and under NORMALIZE
// each stratum's weights times its kept rows' frequency total over their
// frequency-weighted total.
DataSet as_fitted(DataSet s, bool weighted) {
    if (!weighted || !s.weight) {
        for (Row& r : s.rows) r.w = 1.0;
        return s;
    }
    if (!s.normalize) return s;
    std::map<double, std::pair<double, double>> totals;
    for (const Row& r : s.rows)
        if (r.start < r.stop) {
            totals[r.g].first += r.f;
            totals[r.g].second += r.f * r.w;
        }
    for (Row& r : s.rows)
        if (r.start < r.stop) r.w *= totals[r.g].first / totals[r.g].second;
    return s;
}

enum class Method { Breslow, Efron, Discrete, Exact };

Method method_of(const std::string& ties) {
    return ties == "breslow" ? Method::Breslow
           : ties == "efron" ? Method::Efron
           : ties == "discrete" ? Method::Discrete
                                : Method::Exact;
}

double binomial(double n, std::int32_t k) {
    double c = 1.0;
    for (std::int32_t i = 0; i < k; ++i) c = c * (n - i) / (i + 1);
    return c;
}

// One event time of a stratum: the rows at risk, with their covariates at
// t, and which of them are its events.
struct RiskSet {
    std::vector<const Row*> rows;
    std::vector<std::vector<double>> x;
    std::vector<bool> event;
};

std::vector<RiskSet> risk_sets(const DataSet& s) {
    std::vector<RiskSet> sets;
    for (std::int32_t g = 0; g < s.strata; ++g) {
        std::vector<double> times;
        for (const Row& r : s.rows)
            if (r.g == g && r.status == 1.0 && r.start < r.stop) times.push_back(r.stop);
        std::sort(times.begin(), times.end());
        times.erase(std::unique(times.begin(), times.end()), times.end());
        for (double t : times) {
            RiskSet set;
            for (const Row& r : s.rows) {
                if (r.g != g || !(r.start < t && t <= r.stop)) continue;
                set.rows.push_back(&r);
                set.x.push_back(covariates(s, r, t));
                set.event.push_back(r.stop == t && r.status == 1.0);
            }
            sets.push_back(set);
        }
    }
    return sets;
}

// The log of the term of one event time, with eta = offset + x'beta and c
// = frequency x weight:
//   BRESLOW  sum_D c eta - (sum_D c) log sum_R c e^eta
//   EFRON    sum_D c eta - (W/d) sum_{k<d} log(S - (k/d) T), d = sum_D f,
//            W = sum_D c, S = sum_R c e^eta, T = sum_D c e^eta
//   DISCRETE the conditional logistic probability that the d event members
//            fail, among all choices of d of the members at risk (a row of
//            frequency f being f members), the choices counted per row
//   EXACT    the probability that the d event members fail before every
//            other member, summed over the orders in which they fail:
//            sum over orders of prod_k r_k / (N + r_k + ... + r_d), N the
//            other members' sum of e^eta
Dual event_time_term(const RiskSet& set, const std::vector<Dual>& beta, Method m) {
    const std::size_t n = set.rows.size();
    std::vector<Dual> eta(n);
    for (std::size_t i = 0; i < n; ++i) {
        Dual e = set.rows[i]->o;
        for (std::size_t j = 0; j < beta.size(); ++j) e += beta[j] * set.x[i][j];
        eta[i] = e;
    }
    Dual num = 0.0;
    double d = 0.0, W = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!set.event[i]) continue;
        const double f = set.rows[i]->f;
        num += (m == Method::Breslow || m == Method::Efron ? f * set.rows[i]->w : f) * eta[i];
        d += f;
        W += f * set.rows[i]->w;
    }
    if (m == Method::Breslow || m == Method::Efron) {
        Dual S = 0.0, Tsum = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const Dual e = set.rows[i]->f * set.rows[i]->w * exp(eta[i]);
            S += e;
            if (set.event[i]) Tsum += e;
        }
        if (m == Method::Breslow) return num - W * log(S);
        Dual sum = 0.0;
        for (double k = 0; k < d; ++k) sum += log(S - (k / d) * Tsum);
        return num - (W / d) * sum;
    }
    if (m == Method::Discrete) {
        // Every choice of k_i of row i's f_i members with sum k_i = d, in
        // C(f_i, k_i) ways each.
        Dual denominator = 0.0;
        std::vector<std::int32_t> k(n, 0);
        const std::function<void(std::size_t, std::int32_t)> choose = [&](std::size_t i, std::int32_t left) {
            if (i == n) {
                if (left != 0) return;
                Dual sum = 0.0;
                double ways = 1.0;
                for (std::size_t r = 0; r < n; ++r) {
                    sum += static_cast<double>(k[r]) * eta[r];
                    ways *= binomial(set.rows[r]->f, k[r]);
                }
                denominator += ways * exp(sum);
                return;
            }
            for (k[i] = 0; k[i] <= std::min<std::int32_t>(left, static_cast<std::int32_t>(set.rows[i]->f)); ++k[i])
                choose(i + 1, left - k[i]);
            k[i] = 0;
        };
        choose(0, static_cast<std::int32_t>(d));
        return num - log(denominator);
    }
    Dual others = 0.0;
    std::vector<Dual> members;
    for (std::size_t i = 0; i < n; ++i) {
        if (!set.event[i]) others += set.rows[i]->f * exp(eta[i]);
        else
            for (double c = 0; c < set.rows[i]->f; ++c) members.push_back(exp(eta[i]));
    }
    std::vector<std::size_t> order(members.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    Dual probability = 0.0;
    do {
        Dual product = 1.0, rest = others;
        for (std::size_t k = order.size(); k-- > 0;) {
            rest += members[order[k]];
            product = product * members[order[k]] / rest;
        }
        probability += product;
    } while (std::next_permutation(order.begin(), order.end()));
    return log(probability);
}

// The brute force's log likelihood, score and information (packed lower
// triangle by rows) at beta.
struct Values {
    double logLik = 0.0;
    std::vector<double> score, information;
};

Values brute_force(const std::vector<RiskSet>& sets, const std::vector<double>& beta, Method m) {
    const std::size_t p = beta.size();
    Values out;
    out.score.assign(p, 0.0);
    out.information.assign(p * (p + 1) / 2, 0.0);
    for (std::size_t i = 0; i < p; ++i) {
        for (std::size_t j = 0; j <= i; ++j) {
            std::vector<Dual> b(beta.begin(), beta.end());
            b[i].a = 1.0;
            b[j].b = 1.0;
            Dual ll = 0.0;
            for (const RiskSet& set : sets) ll += event_time_term(set, b, m);
            out.logLik = ll.v;
            out.score[i] = ll.a;
            out.information[i * (i + 1) / 2 + j] = -ll.ab;
        }
    }
    return out;
}

// |got - want| within tol of the larger of |want| and scale.
void expect_close(double got, double want, double tol, double scale, const std::string& what) {
    EXPECT_NEAR(got, want, tol * std::max(std::fabs(want), scale)) << what;
}

void expect_values(const Values& got, const Values& want, double tol, const std::string& what) {
    const double scale = std::max(1.0, std::fabs(want.logLik));
    expect_close(got.logLik, want.logLik, tol, scale, what + " log likelihood");
    double infoScale = 1.0;
    for (std::size_t k = 0; k < want.score.size(); ++k)
        infoScale = std::max(infoScale, std::fabs(want.information[k * (k + 3) / 2]));
    for (std::size_t k = 0; k < want.score.size(); ++k)
        expect_close(got.score[k], want.score[k], tol, infoScale, what + " score " + std::to_string(k));
    for (std::size_t k = 0; k < want.information.size() && k < got.information.size(); ++k)
        expect_close(got.information[k], want.information[k], tol, infoScale, what + " information " + std::to_string(k));
}

// ------------------------------------------------------------ the fit slot

std::vector<std::vector<double>> g_betas;
struct SlotResult {
    Values fit, free;
    double value = 0.0;
    bool haveValue = false, haveFree = false;
};
std::vector<SlotResult> g_slot;

// The selectors' routines at every point of g_betas, on the rows the data
// pass left; exact-ties integrals to 1e-11.
std::int32_t evaluate_group(ProcContext* ctx, CoxFit& /*fit*/) {
    const SelectorInputs in = selector_inputs(ctx);
    const FitLikelihoodFn fit = fit_routine(fit_member(in));
    if (fit == nullptr) return 0;
    ctx->likelihood.exactTolerance = 1e-11;
    const std::int32_t p = ctx->design.parameterCount;
    const DerivativeLayout l{p};
    for (const std::vector<double>& beta : g_betas) {
        if (static_cast<std::int32_t>(beta.size()) != p) return 0;
        SlotResult r;
        const FitEvaluation fitted = evaluate_fit_form(ctx, fit, beta.data());
        const double* block = fitted.derivatives.data();
        r.fit.logLik = fitted.logLik;
        r.fit.score.assign(block + l.scoreOffset(), block + l.scoreOffset() + p);
        r.fit.information.assign(block, block + l.scoreOffset());
        if (const LogLikValueFn value = value_routine(value_member(in))) {
            r.value = evaluate_value_form(ctx, value, beta.data());
            r.haveValue = true;
        }
        if (const LikelihoodFn gradient = gradient_routine(gradient_member(in))) {
            r.free.score.assign(static_cast<std::size_t>(p), 0.0);
            r.free.information.assign(static_cast<std::size_t>(l.scoreOffset()), 0.0);
            gradient(ctx, beta.data(), &r.free.logLik, r.free.score.data(), r.free.information.data());
            r.haveFree = true;
        }
        g_slot.push_back(r);
    }
    return 0;
}

const char* const kTies[] = {"breslow", "efron", "discrete", "exact"};

// The layouts of (start, stop] data: the ordinary one (swept for BRESLOW
// and EFRON with fixed covariates, else written per event time), MULTIPASS,
// and PROC FAST.
const char* const kLayouts[] = {"", " multipass", " fast"};

// Exact-ties terms come from an integral to 1e-11; the others are sums.
// The value-only exact routine integrates the term alone, and the halving
// may stop after one step when the first two trapezoid sums happen to agree
// (a term of two events with ratios 0.12 and 0.20 stops at step 1/2, 2e-6
// from its value, where the fit routine's derivative components carry the
// halving on to the exact value): it is held to 1e-6.
double tolerance_of(Method m) { return m == Method::Exact ? 1e-8 : 1e-10; }
double value_tolerance_of(Method m) { return m == Method::Exact ? 1e-6 : 1e-10; }

class CountingPropertyTest : public ByGroupStepTest {
protected:
    CountingPropertyTest() : ByGroupStepTest(&evaluate_group, "counting_property", {}) {}
    ~CountingPropertyTest() override { std::filesystem::remove_all(dir); }

    void write(const DataSet& s) { std::ofstream(dir / "cpq.csv") << csv_of(s); }
};

TEST_F(CountingPropertyTest, RoutinesEqualTheBruteForceOnRandomData) {
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        const DataSet s = draw_data(seed, 5 + static_cast<std::int32_t>(seed % 12), 5);
        write(s);
        std::vector<double> away;
        for (std::int32_t j = 0; j < s.p; ++j) away.push_back((j % 2 == 0 ? 0.4 : -0.3) / (1.0 + j));
        g_betas = {std::vector<double>(static_cast<std::size_t>(s.p), 0.0), away};
        const std::vector<RiskSet> sets = risk_sets(s);
        for (const char* ties : kTies) {
            const Method m = method_of(ties);
            const DataSet used = as_fitted(s, m == Method::Breslow || m == Method::Efron);
            std::vector<Values> want;
            for (const auto& b : g_betas) want.push_back(brute_force(risk_sets(used), b, m));
            for (const char* layout : kLayouts) {
                const std::string text = program(s, layout, ties);
                SCOPED_TRACE("seed " + std::to_string(seed) + ": " + text);
                g_slot.clear();
                ASSERT_EQ(run(text), 0) << callLog();
                if (sets.empty()) {
                    // No event time: the step fits nothing.
                    continue;
                }
                ASSERT_EQ(g_slot.size(), g_betas.size()) << callLog();
                const double tol = tolerance_of(m);
                for (std::size_t k = 0; k < g_betas.size(); ++k) {
                    const std::string at = k == 0 ? "at 0: " : "away: ";
                    expect_values(g_slot[k].fit, want[k], tol, at + "fit");
                    if (g_slot[k].haveValue)
                        expect_close(g_slot[k].value, want[k].logLik, value_tolerance_of(m), 1.0, at + "value routine");
                    if (g_slot[k].haveFree) expect_values(g_slot[k].free, want[k], tol, at + "gradient routine");
                }
            }
        }
    }
}

// Two subjects whose risk scores dwarf the others' (x1 = 100 and 97: e^40
// and e^38.8 at beta 0.4) are at risk over the later event times and leave
// before the earlier ones. Sums that carry them and then take them out again
// hold the others' part, some 1e-17 of theirs, as a difference that rounding
// has wiped out; the passes must give the earlier times' terms from the rows
// still at risk.
TEST_F(CountingPropertyTest, TermsStayExactAfterAnExtremeRowLeaves) {
    DataSet s;
    const double rows[][4] = {{3, 9, 0, 100}, {3, 8, 0, 97}, {0, 1, 1, 0.5}, {0, 2, 1, -1},   {0, 2, 0, 2},  {1, 3, 1, 0},
                              {0, 3, 1, 1},   {0, 5, 0, -0.5}, {2, 4, 1, 0.25}, {4, 7, 1, -2}, {3, 8, 1, 1.5},
                              {0, 9, 1, 0},   {5, 9, 0, -1},  {1, 2, 1, 0.75}};
    for (const auto& r : rows) {
        Row row;
        row.start = r[0];
        row.stop = r[1];
        row.status = r[2];
        row.x[0] = r[3];
        s.rows.push_back(row);
    }
    write(s);
    g_betas = {{0.0}, {0.4}};
    for (const char* ties : {"breslow", "efron"}) {
        const Method m = method_of(ties);
        std::vector<Values> want;
        for (const auto& b : g_betas) want.push_back(brute_force(risk_sets(s), b, m));
        for (const char* layout : kLayouts) {
            const std::string text = program(s, layout, ties);
            SCOPED_TRACE(text);
            g_slot.clear();
            ASSERT_EQ(run(text), 0) << callLog();
            ASSERT_EQ(g_slot.size(), g_betas.size()) << callLog();
            for (std::size_t k = 0; k < g_betas.size(); ++k) {
                const std::string at = k == 0 ? "at 0: " : "at 0.4: ";
                expect_values(g_slot[k].fit, want[k], 1e-10, at + "fit");
                expect_close(g_slot[k].value, want[k].logLik, 1e-10, 1.0, at + "value routine");
                expect_values(g_slot[k].free, want[k], 1e-10, at + "gradient routine");
            }
        }
    }
}

// ------------------------------------------------------------ whole fits

// The optimum of the brute force by Newton-Raphson from zero, halving a
// step that lowers the log likelihood; its information's inverse gives
// the standard errors. converged is false when the steps do not settle
// (an estimate running off to infinity).
struct Optimum {
    std::vector<double> beta, se;
    double logLik0 = 0.0, logLik = 0.0;
    bool converged = false;
};

// x = A^-1 b for the packed symmetric positive definite A (p <= 3), by
// Gauss-Jordan on the full matrix; A^-1 into inverse.
std::vector<double> solve(const std::vector<double>& packed, const std::vector<double>& b, std::vector<double>& inverse) {
    const std::size_t p = b.size();
    std::vector<double> a(p * 2 * p, 0.0);
    for (std::size_t i = 0; i < p; ++i) {
        for (std::size_t j = 0; j <= i; ++j) a[i * 2 * p + j] = a[j * 2 * p + i] = packed[i * (i + 1) / 2 + j];
        a[i * 2 * p + p + i] = 1.0;
    }
    for (std::size_t k = 0; k < p; ++k) {
        const double pivot = a[k * 2 * p + k];
        for (std::size_t j = 0; j < 2 * p; ++j) a[k * 2 * p + j] /= pivot;
        for (std::size_t i = 0; i < p; ++i) {
            if (i == k) continue;
            const double f = a[i * 2 * p + k];
            for (std::size_t j = 0; j < 2 * p; ++j) a[i * 2 * p + j] -= f * a[k * 2 * p + j];
        }
    }
    inverse.assign(p * p, 0.0);
    std::vector<double> x(p, 0.0);
    for (std::size_t i = 0; i < p; ++i)
        for (std::size_t j = 0; j < p; ++j) {
            inverse[i * p + j] = a[i * 2 * p + p + j];
            x[i] += inverse[i * p + j] * b[j];
        }
    return x;
}

Optimum brute_force_optimum(const std::vector<RiskSet>& sets, std::size_t p, Method m) {
    Optimum o;
    o.beta.assign(p, 0.0);
    Values v = brute_force(sets, o.beta, m);
    o.logLik0 = v.logLik;
    std::vector<double> inverse;
    for (int iteration = 0; iteration < 60 && !o.converged; ++iteration) {
        std::vector<double> step = solve(v.information, v.score, inverse);
        for (double halving = 1.0; halving > 1e-6; halving /= 2.0) {
            std::vector<double> next = o.beta;
            for (std::size_t j = 0; j < p; ++j) next[j] += halving * step[j];
            const Values w = brute_force(sets, next, m);
            if (w.logLik >= v.logLik - 1e-12 * std::fabs(v.logLik)) {
                double size = 0.0;
                for (std::size_t j = 0; j < p; ++j) size = std::max(size, std::fabs(next[j] - o.beta[j]));
                o.beta = next;
                v = w;
                o.converged = size < 1e-13 * (1.0 + std::fabs(o.beta[0]));
                break;
            }
        }
    }
    solve(v.information, v.score, inverse);
    o.logLik = v.logLik;
    for (std::size_t j = 0; j < p; ++j) o.se.push_back(std::sqrt(inverse[j * p + j]));
    for (double b : o.beta) o.converged = o.converged && std::fabs(b) < 20.0;
    return o;
}

class CountingFitPropertyTest : public ModuleTest {
protected:
    CountingFitPropertyTest() {
        dir = dataDir();
    }

    // The latest fit's estimates, standard errors and -2 log L without
    // and with covariates, read from one rendering of the document.
    struct Fitted {
        std::vector<double> b, se;
        double m2ll0 = std::nan(""), m2ll = std::nan("");
    };
    Fitted fitted() const {
        Fitted f;
        const nlohmann::json document = json();
        for (const nlohmann::json& t : document["items"]) {
            if (t.value("name", "") == "FitStatistics") {
                f.m2ll0 = tableCell(t, 0, "WithoutCovariates").get<double>();
                f.m2ll = tableCell(t, 0, "WithCovariates").get<double>();
            }
            if (t.value("name", "") != "ParameterEstimates") continue;
            f.b.clear();
            f.se.clear();
            for (std::size_t r = 0; r < t["rows"].size(); ++r) {
                f.b.push_back(tableCell(t, r, "Estimate").get<double>());
                f.se.push_back(tableCell(t, r, "StdErr").get<double>());
            }
        }
        return f;
    }

    std::filesystem::path dir;
};

// Data sets of 40 to 55 subjects fitted to the optimum (GCONV=1e-16) in
// every layout end at the brute force's optimum: estimates within 1e-7
// standard errors, standard errors to 1e-7 and -2 log L to 1e-10 relative
// (exact ties, whose fit integrates to 1e-6, at 1e-5).
TEST_F(CountingFitPropertyTest, FitsEndAtTheBruteForceOptimum) {
    // Seeds whose draws cover STRATA, FREQ, WEIGHT (with NORMALIZE),
    // OFFSET=, ENTRY=, one to three covariates and covariates of both kinds
    // of statements.
    for (const std::uint64_t seed : {101, 104, 109, 118, 121, 126}) {
        const DataSet s = draw_data(seed, 40 + static_cast<std::int32_t>(5 * (seed % 4)), 2);
        std::ofstream(dir / "cpq.csv") << csv_of(s);
        for (const char* ties : kTies) {
            const Method m = method_of(ties);
            const DataSet used = as_fitted(s, m == Method::Breslow || m == Method::Efron);
            const Optimum want = brute_force_optimum(risk_sets(used), static_cast<std::size_t>(s.p), m);
            ASSERT_TRUE(want.converged) << "seed " << seed << " " << ties;
            const double tol = m == Method::Exact ? 1e-5 : 1e-7;
            for (const char* layout : kLayouts) {
                const std::string text = program(s, layout, ties, " gconv=1e-16");
                SCOPED_TRACE("seed " + std::to_string(seed) + ": " + text);
                ASSERT_EQ(run(text), 0) << callLog();
                const Fitted got = fitted();
                // OFFSET= adds a row of its own (DF 0, estimate 1) after the
                // parameters.
                ASSERT_EQ(got.b.size(), want.beta.size() + (s.offset ? 1 : 0)) << callLog();
                for (std::size_t j = 0; j < want.beta.size(); ++j) {
                    EXPECT_NEAR(got.b[j], want.beta[j], tol * want.se[j]) << j;
                    EXPECT_NEAR(got.se[j], want.se[j], tol * want.se[j]) << j;
                }
                const double m2 = m == Method::Exact ? tol : 1e-10;
                EXPECT_NEAR(got.m2ll0, -2.0 * want.logLik0, m2 * 2.0 * std::fabs(want.logLik0));
                EXPECT_NEAR(got.m2ll, -2.0 * want.logLik, m2 * 2.0 * std::fabs(want.logLik));
            }
        }
    }
}

}  // namespace
}  // namespace tavro::testing_support
