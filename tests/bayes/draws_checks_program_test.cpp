// What a Bayesian step prints or writes from its draws, recomputed in the
// test from the draws it wrote to OUTPOST=: the HPD interval of each
// HAZARDRATIO statement at its own ALPHA=, the LogPost column under
// Zellner's g-prior, and the posterior survival curves of BASELINE with an
// OFFSET=; and the memory the kept draws take (a long chain runs in little
// memory, one whose draws cannot fit is refused at once).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/json_lookup.h"
#include "support/reference_csv.h"
#include "support/tavro_command.h"
#include "support/temp_folder.h"

namespace tavro::testing {
namespace {

using testing_support::CsvRow;

struct Step {
    CommandResult command;
    std::vector<nlohmann::json> items;                   // the document's named items, in order
    std::map<std::string, std::vector<double>> post;     // OUTPOST= columns
    std::vector<CsvRow> curves;                          // BASELINE OUT=
};

// Runs the program in a folder of its own with the given files (name,
// text) beside it.
Step run_step(const std::string& name, const std::string& program, const std::vector<std::pair<std::string, std::string>>& files,
              const std::string& options = "--json t.json", const Shell& shell = {}) {
    const testing_support::TempFolder dir(name);
    for (const auto& [file, text] : files) write_text(dir / file, text);
    write_text(dir / "p.tav", program);
    Step step;
    step.command = run_tavro_in(dir, options + " p.tav", 120, shell);
    if (std::filesystem::exists(dir / "t.json")) {
        const nlohmann::json document = nlohmann::json::parse(slurp(dir / "t.json"));
        for (const nlohmann::json& item : document["items"])
            if (item.contains("name")) step.items.push_back(item);
    }
    if (std::filesystem::exists(dir / "post.csv"))
        for (const CsvRow& row : testing_support::read_csv_rows((dir / "post.csv").string()))
            for (const auto& [column, cell] : row) step.post[column].push_back(std::stod(cell));
    if (std::filesystem::exists(dir / "curves.csv")) step.curves = testing_support::read_csv_rows((dir / "curves.csv").string());
    return step;
}

// lung with all of its columns (status 2 a death).
std::string lung_csv() { return slurp(std::filesystem::path(TAVRO_TEST_DATA_DIR) / "fit" / "lung_full.csv"); }

double cell(const nlohmann::json& table, std::size_t row, const std::string& column) {
    const nlohmann::json c = table_cell(table, row, column);
    return c.is_number() ? c.get<double>() : NAN;
}

// The lung rows as numbers by column (a missing value NaN).
struct Lung {
    std::vector<std::string> names;
    std::vector<std::vector<double>> rows;
    double at(std::size_t i, const std::string& column) const {
        const auto j = static_cast<std::size_t>(std::find(names.begin(), names.end(), column) - names.begin());
        return rows[i][j];
    }
};

Lung read_lung() {
    Lung lung;
    std::istringstream in(lung_csv());
    std::string line;
    std::getline(in, line);
    for (std::istringstream header(line); std::getline(header, line, ',');) lung.names.push_back(line);
    while (std::getline(in, line)) {
        std::vector<double> row;
        std::istringstream fields(line);
        std::string field;
        for (std::size_t j = 0; j < lung.names.size(); ++j) {
            if (!std::getline(fields, field, ',')) field.clear();
            row.push_back(field.empty() || field == "." ? NAN : std::stod(field));
        }
        lung.rows.push_back(row);
    }
    return lung;
}

// The HPD interval of coda's HPDinterval: the narrowest of the windows of
// m + 1 consecutive sorted draws, m = (1 - alpha) n rounded (a whole
// number here), the first on ties.
std::pair<double, double> hpd(std::vector<double> x, double alpha) {
    std::sort(x.begin(), x.end());
    const auto n = static_cast<std::int64_t>(x.size());
    const auto m = static_cast<std::int64_t>(std::floor((1.0 - alpha) * static_cast<double>(n) + 0.5));
    std::int64_t best = 0;
    for (std::int64_t j = 1; j < n - m; ++j)
        if (x[j + m] - x[j] < x[best + m] - x[best]) best = j;
    return {x[best], x[best + m]};
}

// Each HAZARDRATIO statement's HPD interval is the HPD of exp(L'beta) over
// the draws at that statement's own ALPHA=, whatever the others ask.
TEST(DrawsChecks, HazardRatioIntervalsAtTheirOwnAlpha) {
    const Step step = run_step("draws_hazard_ratio_alpha",
                               "proc tavro data=lung;\n  model time*status(1) = age sex;\n"
                               "  bayes seed=3 nbi=200 nmc=3000 outpost=post statistics=none diagnostics=none plots=none;\n"
                               "  hazardratio 'A' age / units=10 alpha=0.1;\n  hazardratio 'B' sex / alpha=0.4;\n"
                               "  hazardratio 'C' age / units=5;\nrun;\n",
                               {{"lung.csv", lung_csv()}});
    ASSERT_EQ(step.command.status, 0) << step.command.err;
    std::vector<nlohmann::json> tables;
    for (const nlohmann::json& item : step.items)
        if (item.value("name", std::string()) == "HazardRatios") tables.push_back(item);
    ASSERT_EQ(tables.size(), 3u);
    struct Case {
        const char* coefficient;
        double units, alpha;
    };
    const Case cases[] = {{"age", 10.0, 0.1}, {"sex", 1.0, 0.4}, {"age", 5.0, 0.05}};
    for (std::size_t t = 0; t < 3; ++t) {
        SCOPED_TRACE(t);
        const Case& c = cases[t];
        std::vector<double> ratios;
        for (double beta : step.post.at(c.coefficient)) ratios.push_back(std::exp(c.units * beta));
        ASSERT_EQ(ratios.size(), 3000u);
        const auto [low, high] = hpd(ratios, c.alpha);
        EXPECT_NEAR(cell(tables[t], 0, "HPDLower"), low, 1e-9 * low);
        EXPECT_NEAR(cell(tables[t], 0, "HPDUpper"), high, 1e-9 * high);
    }
}

// LogPost under COEFFPRIOR=ZELLNER is LogLike plus the log prior at the
// row's coefficients and Tau, up to one constant for every row: with Tau
// sampled, log N(beta | 0, (Tau A)^-1) + log Gamma(Tau | a, rate b) =
// (k/2 + a - 1) log Tau - Tau beta'A beta / 2 - b Tau + c; with G= fixed,
// -g beta'A beta / 2 + c. A = sum of x x' over the rows (uncentred).
TEST(DrawsChecks, ZellnerLogPostIsLogLikePlusTheLogPrior) {
    const Lung lung = read_lung();
    double A[2][2] = {};
    for (std::size_t i = 0; i < lung.rows.size(); ++i) {
        const double x[2] = {lung.at(i, "age"), lung.at(i, "sex")};
        if (std::isnan(lung.at(i, "time")) || std::isnan(lung.at(i, "status")) || std::isnan(x[0]) || std::isnan(x[1])) continue;
        for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 2; ++b) A[a][b] += x[a] * x[b];
    }
    struct Case {
        const char* prior;
        bool gamma;
        double shape, rate, g;
    };
    for (const Case& c : {Case{"zellner(gamma(shape=2 iscale=0.5))", true, 2.0, 0.5, 0.0}, Case{"zellner(g=0.05)", false, 0, 0, 0.05}}) {
        SCOPED_TRACE(c.prior);
        const Step step = run_step("draws_zellner_logpost",
                                   "proc tavro data=lung noprint;\n  model time*status(1) = age sex;\n  bayes seed=5 nbi=100 nmc=400 "
                                   "outpost=post coeffprior=" + std::string(c.prior) + ";\nrun;\n",
                                   {{"lung.csv", lung_csv()}}, "");
        ASSERT_EQ(step.command.status, 0) << step.command.err;
        const std::vector<double>& age = step.post.at("age");
        const std::vector<double>& sex = step.post.at("sex");
        ASSERT_EQ(age.size(), 400u);
        ASSERT_EQ(step.post.count("Tau"), c.gamma ? 1u : 0u);
        double lowest = INFINITY, highest = -INFINITY;
        for (std::size_t k = 0; k < age.size(); ++k) {
            const double q = A[0][0] * age[k] * age[k] + 2.0 * A[0][1] * age[k] * sex[k] + A[1][1] * sex[k] * sex[k];
            double prior = -0.5 * c.g * q;
            if (c.gamma) {
                const double tau = step.post.at("Tau")[k], coefficients = 2.0;
                prior = (0.5 * coefficients + c.shape - 1.0) * std::log(tau) - 0.5 * tau * q - c.rate * tau;
            }
            const double constant = step.post.at("LogPost")[k] - step.post.at("LogLike")[k] - prior;
            lowest = std::min(lowest, constant);
            highest = std::max(highest, constant);
        }
        EXPECT_LT(highest - lowest, 1e-8) << lowest << " " << highest;
    }
}

// lung with an offset: off = 0.2 + 0.3 (k mod 3 - 1) for the k-th row,
// which varies apart from age and sex, and whose mean over the rows, 0.2,
// is not 0: a setting's offset counts only as it is centred as the rows'
// are.
std::string lung_with_offset() {
    std::istringstream in(lung_csv());
    std::string line, out;
    std::getline(in, line);
    out = line + ",off\n";
    for (int k = 0; std::getline(in, line); ++k) {
        char off[32];
        std::snprintf(off, sizeof off, ",%.1f\n", 0.2 + 0.3 * (k % 3 - 1));
        out += line + off;
    }
    return out;
}

// The posterior survival of a covariate set x with offset o at time t
// from the draws: the mean over them of exp(-H0_d(t) exp(x'beta_d + o)),
// H0_d Breslow's baseline at the draw's coefficients with every row's own
// offset (uncentred: the centring of rows and set cancels).
struct OffsetRow {
    double time, event, age, sex, off;
};

double posterior_survival(const std::vector<OffsetRow>& byTime, const std::vector<double>& age, const std::vector<double>& sex,
                          const double x[3], double t) {
    double mean = 0.0;
    for (std::size_t d = 0; d < age.size(); ++d) {
        // From the largest time down: the risk sum of the rows at or after
        // each event time, and the increments of the event times up to t.
        double risk = 0.0, H0 = 0.0;
        for (std::size_t i = 0; i < byTime.size();) {
            const double at = byTime[i].time;
            double deaths = 0.0;
            for (; i < byTime.size() && byTime[i].time == at; ++i) {
                risk += std::exp(byTime[i].age * age[d] + byTime[i].sex * sex[d] + byTime[i].off);
                deaths += byTime[i].event;
            }
            if (at <= t && deaths > 0) H0 += deaths / risk;
        }
        mean += std::exp(-H0 * std::exp(x[0] * age[d] + x[1] * sex[d] + x[2]));
    }
    return mean / static_cast<double>(age.size());
}

// BASELINE under BAYES with OFFSET=: the curves of the COVARIATES= sets
// (each with its own offset) and of the reference setting (the means of
// age, sex and the offset over the rows used) equal the posterior
// survival recomputed from the OUTPOST= draws; under a flat prior they lie
// near the classical curves at the estimates.
TEST(DrawsChecks, PosteriorSurvivalWithAnOffset) {
    const std::string data = lung_with_offset();
    const std::string sets = "age,sex,off\n60,1,0.3\n70,2,-0.3\n50,1,0\n";
    const std::string model = "proc tavro data=lung;\n  model time*status(1) = age sex / offset=off ties=breslow;\n";
    const std::string bayes = "  bayes seed=9 nbi=200 nmc=2000 coeffprior=uniform outpost=post statistics=none diagnostics=none plots=none;\n";
    const std::string baseline = "  baseline out=curves timelist=180 365 540 survival=surv";
    const std::vector<std::pair<std::string, std::string>> files = {{"lung.csv", data}, {"sets.csv", sets}};
    const Step withSets = run_step("draws_offset_sets", model + bayes + baseline + " covariates=sets;\nrun;\n", files, "");
    ASSERT_EQ(withSets.command.status, 0) << withSets.command.err;
    const Step reference = run_step("draws_offset_reference", model + bayes + baseline + ";\nrun;\n", files, "");
    ASSERT_EQ(reference.command.status, 0) << reference.command.err;
    const Step classical = run_step("draws_offset_classical", model + baseline + " covariates=sets;\nrun;\n", files, "");
    ASSERT_EQ(classical.command.status, 0) << classical.command.err;

    // The rows used, by decreasing time, and the means of the reference
    // setting.
    std::istringstream in(data);
    std::string line;
    std::getline(in, line);
    std::vector<OffsetRow> rows;
    double means[3] = {};
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string v; std::getline(fields, v, ',');) f.push_back(v);
        // inst,time,status,age,sex,...,off
        const auto missing = [](const std::string& v) { return v.empty() || v == "."; };
        if (missing(f[1]) || missing(f[2]) || missing(f[3]) || missing(f[4])) continue;
        rows.push_back({std::stod(f[1]), std::stod(f[2]) == 2.0 ? 1.0 : 0.0, std::stod(f[3]), std::stod(f[4]), std::stod(f.back())});
        means[0] += rows.back().age;
        means[1] += rows.back().sex;
        means[2] += rows.back().off;
    }
    for (double& m : means) m /= static_cast<double>(rows.size());
    std::sort(rows.begin(), rows.end(), [](const OffsetRow& a, const OffsetRow& b) { return a.time > b.time; });

    const double times[] = {180.0, 365.0, 540.0};
    ASSERT_EQ(withSets.curves.size(), 9u);
    ASSERT_EQ(classical.curves.size(), 9u);
    for (std::size_t r = 0; r < withSets.curves.size(); ++r) {
        SCOPED_TRACE(r);
        const CsvRow& printed = withSets.curves[r];
        const double x[3] = {std::stod(printed.at("age")), std::stod(printed.at("sex")), std::stod(printed.at("off"))};
        ASSERT_EQ(std::stod(printed.at("time")), times[r % 3]);
        const double want = posterior_survival(rows, withSets.post.at("age"), withSets.post.at("sex"), x, times[r % 3]);
        EXPECT_NEAR(std::stod(printed.at("surv")), want, 1e-9);
        EXPECT_NEAR(std::stod(printed.at("surv")), std::stod(classical.curves[r].at("surv")), 0.02);
    }
    ASSERT_EQ(reference.curves.size(), 3u);
    for (std::size_t r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        const CsvRow& printed = reference.curves[r];
        EXPECT_NEAR(std::stod(printed.at("age")), means[0], 1e-9);
        EXPECT_NEAR(std::stod(printed.at("off")), means[2], 1e-12);
        const double want = posterior_survival(rows, reference.post.at("age"), reference.post.at("sex"), means, times[r]);
        EXPECT_NEAR(std::stod(printed.at("surv")), want, 1e-9);
    }
}

// A kept draw takes its values and little more: long chains of one
// parameter, by either sampler, run under a memory limit (ulimit -v, 200
// MB) that rows of about 570 bytes a draw exceed; and a chain whose copies
// of the draws (the draws, OUTPOST='s table and its data set, and the
// summaries' three columns: 120 bytes a draw of one parameter) would pass
// what the limit leaves (12 GB, or 600 MB) is refused before it samples,
// by an error that names NMC= and THIN=, not by the host's report that
// memory ran out.
TEST(DrawsChecks, KeptDrawsTakeTheirValues) {
    const std::string tiny = "t,s,x\n1,1,0.5\n2,1,-0.3\n3,0,1.2\n4,1,0.1\n5,1,-1.0\n6,0,0.7\n7,1,0.2\n8,1,-0.6\n9,1,1.5\n10,0,-0.2\n";
    const Shell limited{"ulimit -v 200000"};
    struct Case {
        const char* sampler;
        const char* draws;
    };
    for (const Case& c : {Case{"sampling=rwm", "500000"}, Case{"", "300000"}}) {
        SCOPED_TRACE(c.sampler);
        const Step step = run_step("draws_memory",
                                   "proc tavro data=tiny;\n  model t*s(0) = x;\n  bayes seed=1 nbi=0 nmc=" + std::string(c.draws) + " " +
                                       c.sampler + " statistics=summary diagnostics=none plots=none;\nrun;\n",
                                   {{"tiny.csv", tiny}}, "", limited);
        EXPECT_EQ(step.command.status, 0) << step.command.err;
        EXPECT_NE(step.command.out.find(c.draws), std::string::npos) << step.command.out;  // N of the summaries
    }
    struct Refused {
        const char* options;
        const char* says;
    };
    for (const Refused& c : {Refused{"nmc=100000000 sampling=rwm", "ERROR: The 100000000 kept draws of 1 parameters would take 12 GB"},
                             Refused{"nmc=5000000", "ERROR: The 5000000 kept draws of 1 parameters would take 0.6 GB"}}) {
        SCOPED_TRACE(c.options);
        const Step refused = run_step("draws_memory_refused",
                                      "proc tavro data=tiny;\n  model t*s(0) = x;\n  bayes seed=1 nbi=0 " + std::string(c.options) +
                                          " outpost=post;\nrun;\n",
                                      {{"tiny.csv", tiny}}, "", limited);
        EXPECT_NE(refused.command.status, 0);
        EXPECT_NE(refused.command.err.find(c.says), std::string::npos) << refused.command.err;
        EXPECT_NE(refused.command.err.find("raise THIN= or lower NMC="), std::string::npos) << refused.command.err;
        EXPECT_EQ(refused.command.err.find("Out of memory"), std::string::npos) << refused.command.err;
    }
}

}  // namespace
}  // namespace tavro::testing
