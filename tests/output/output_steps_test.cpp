// Whole steps with the OUTPUT statement against R's survival package
// (tests/reference/output/observation_statistics.R): per observation the
// linear predictor and its standard error, the martingale, deviance,
// Schoenfeld, score and weighted Schoenfeld residuals, DFBETA, LD, LMAX,
// the survival by METHOD= and the number at risk, on lung (rows with
// missing covariates), lung with STRATA, veteran (CLASS and STRATA) and
// ovarian (STRATA), for TIES=BRESLOW and EFRON.
//
// The reference pins R's fit at our estimates at GCONV=1e-16
// (tests/reference/output/tavro_betas.sh), so the statistics agree to
// rounding: they are compared at 1e-10 of their column's root mean square;
// the product-limit survival, which R and we solve iteratively at tied
// times (they agree to some 4e-11), at 1e-9.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fit/fit_steps_fixture.h"
#include "support/test_paths.h"
#include "support/json_lookup.h"

namespace tavro::testing_support {
namespace {

struct OutputCase {
    const char* reference;
    const char* data;
    const char* statements;
    const char* model;
    std::size_t p;
};

class OutputStepsTest : public FitStepsTest {
protected:
    OutputStepsTest() {
        const std::filesystem::path data(TAVRO_TEST_DATA_DIR);
        std::filesystem::copy_file(data / "inference" / "bladder2.csv", dir / "bladder2.csv",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(data / "output" / "lung_unused.csv", dir / "lung_unused.csv",
                                   std::filesystem::copy_options::overwrite_existing);
    }

    // The OUTPUT options that name every statistic of p parameters: our
    // variable, then the reference's column.
    static std::string all_statistics(std::size_t p, std::vector<std::pair<std::string, std::string>>& names) {
        std::string text = "xbeta=xb stdxbeta=se resmart=m resdev=d ld=ld lmax=lmax survival=s atrisk=n";
        names = {{"xb", "xbeta"}, {"se", "stdxbeta"}, {"m", "resmart"}, {"d", "resdev"},
                 {"ld", "ld"},    {"lmax", "lmax"},   {"n", "atrisk"}};
        const std::pair<const char*, const char*> lists[] = {
            {"c", "ressch"}, {"r", "ressco"}, {"w", "wtressch"}, {"b", "dfbeta"}};
        const char* keywords[] = {"ressch", "ressco", "wtressch", "dfbeta"};
        for (std::size_t l = 0; l < 4; ++l) {
            text += std::string(" ") + keywords[l] + "=";
            for (std::size_t k = 1; k <= p; ++k) {
                const std::string ours = lists[l].first + std::to_string(k);
                text += " " + ours;
                names.emplace_back(ours, lists[l].second + std::to_string(k));
            }
        }
        return text;
    }

    // OUT= of a case's step with the OUTPUT options given.
    std::map<std::string, std::vector<double>> run_output(const OutputCase& c, const std::string& options) {
        std::filesystem::remove(dir / "o.csv");
        runItems(std::string("proc tavro data=") + c.data + "; " + c.statements + " " + c.model +
                 " gconv=1e-16; output out=o " + options + "; run;");
        return read_csv_columns(dir / "o.csv");
    }

    // Every reference column against ours, row by row (OUT= keeps the input
    // order, so the reference's row r is OUT='s row r). LMAX is compared up
    // to its sign.
    void expect_columns(const std::map<std::string, std::vector<double>>& ours, const std::vector<CsvRow>& ref,
                        const std::vector<std::pair<std::string, std::string>>& names, double tol) {
        for (const auto& [our, theirs] : names) {
            SCOPED_TRACE(our);
            ASSERT_EQ(ours.count(our), 1u);
            const std::vector<double>& got = ours.at(our);
            ASSERT_EQ(got.size(), ref.size());
            double rms = 0.0;
            std::size_t n = 0;
            for (const CsvRow& row : ref)
                if (!row.at(theirs).empty()) rms += std::pow(std::stod(row.at(theirs)), 2), ++n;
            rms = n > 0 ? std::sqrt(rms / static_cast<double>(n)) : 0.0;
            for (std::size_t i = 0; i < ref.size(); ++i) {
                const std::string& cell = ref[i].at(theirs);
                if (cell.empty()) {
                    EXPECT_TRUE(std::isnan(got[i])) << "row " << i + 1 << " " << got[i];
                    continue;
                }
                double want = std::stod(cell);
                double have = got[i];
                if (our == "lmax") want = std::fabs(want), have = std::fabs(have);
                EXPECT_NEAR(have, want, tol * (rms + std::fabs(want))) << "row " << i + 1;
            }
        }
    }
};

// Right-censored data, with and without STRATA and CLASS, every statistic
// at METHOD=BRESLOW, in input order.
TEST_F(OutputStepsTest, StatisticsEqualR) {
    const OutputCase cases[] = {
        {"lung_breslow", "lung", "", "model time*status(1) = age sex ph_ecog ph_karno / ties=breslow", 4},
        {"lung_efron", "lung", "", "model time*status(1) = age sex ph_ecog ph_karno / ties=efron", 4},
        {"lungstrata_breslow", "lung", "strata sex;", "model time*status(1) = age ph_ecog / ties=breslow", 2},
        {"lungstrata_efron", "lung", "strata sex;", "model time*status(1) = age ph_ecog / ties=efron", 2},
        {"veteran_efron", "veteran", "class celltype(ref='squamous'); strata prior;",
         "model time*status(0) = karno age celltype / ties=efron", 5},
        {"ovarian_breslow", "ovarian", "strata rx;", "model time*status(0) = age ecog_ps / ties=breslow", 2},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.reference);
        std::vector<std::pair<std::string, std::string>> names;
        const std::string options = all_statistics(c.p, names);
        names.emplace_back("s", "surv_breslow");
        const auto ours = run_output(c, options + " / method=breslow");
        const auto ref = read_reference_csv("output", std::string(c.reference) + ".csv");
        expect_columns(ours, ref, names, 1e-10);
    }
}

// A statistic asked for alone is the one asked for with every other: each
// takes only what it needs of the rows (the curves for SURVIVAL= and
// ATRISK=, the frequencies for LMAX, the residual run's cells that it
// reads), so a part of the rows' work left out for one request must still
// be there for another, in its place. With STRATA, on one thread and on
// four.
TEST_F(OutputStepsTest, EachStatisticAloneAsAmongAll) {
    const OutputCase c{"lungstrata_breslow", "lung", "strata sex;", "model time*status(1) = age ph_ecog / ties=breslow", 2};
    std::vector<std::pair<std::string, std::string>> names;
    const std::string every = all_statistics(c.p, names);
    const char* alone[] = {"atrisk=n",           "survival=s",         "lmax=lmax",
                           "ld=ld dfbeta=b1 b2", "xbeta=xb stdxbeta=se", "resmart=m resdev=d",
                           "wtressch=w1 w2 resdev=d", "ressch=c1 c2 wtressch=w1 w2 ressco=r1 r2"};
    for (const char* threads : {"nothreads", "threads cpucount=4"}) {
        SCOPED_TRACE(threads);
        const auto out = [&](const std::string& options) {
            std::filesystem::remove(dir / "o.csv");
            runItems(std::string("options ") + threads + "; proc tavro data=" + c.data + "; " + c.statements + " " +
                     c.model + "; output out=o " + options + "; run;");
            return read_csv_columns(dir / "o.csv");
        };
        const auto all = out(every);
        for (const char* options : alone) {
            SCOPED_TRACE(options);
            const auto some = out(options);
            for (const auto& [name, values] : some) {
                ASSERT_TRUE(all.count(name)) << name;
                const std::vector<double>& want = all.at(name);
                ASSERT_EQ(values.size(), want.size()) << name;
                for (std::size_t i = 0; i < values.size(); ++i)
                    EXPECT_TRUE(values[i] == want[i] || (std::isnan(values[i]) && std::isnan(want[i])))
                        << name << " row " << i + 1 << ": " << values[i] << " against " << want[i];
            }
        }
    }
}

// lung written 40 times over (9,120 rows: three slices of the residual run
// and of the row reader, side by side on the workers, and two blocks of
// LMAX's sums): Breslow's estimates, risk-set means and hazard increments do
// not change, so each copy of a row has the reference's statistics, V and so
// STDXBETA, DFBETA, LD and LMAX scaled by 1/40 (1/sqrt(40)), the number at
// risk by 40. OUT= is the same to the byte on one thread and on four.
TEST_F(OutputStepsTest, RowsInManySlicesKeepTheirStatisticsOnAnyThreadCount) {
    constexpr std::size_t kCopies = 40;
    write_copies(dir / "lung.csv", dir / "lung40.csv", static_cast<int>(kCopies));
    const OutputCase c{"lung_breslow", "lung40", "", "model time*status(1) = age sex ph_ecog ph_karno / ties=breslow", 4};
    std::vector<std::pair<std::string, std::string>> names;
    const std::string options = all_statistics(c.p, names);
    names.emplace_back("s", "surv_breslow");
    const auto out = [&](const std::string& threads) {
        std::filesystem::remove(dir / "o.csv");
        runItems("options " + threads + "; proc tavro data=lung40; " + c.model + " gconv=1e-16; output out=o " + options +
                 "; run;");
        return read_text(dir / "o.csv");
    };
    const std::string one = out("nothreads");
    EXPECT_TRUE(one == out("threads cpucount=4"));
    const auto ours = read_csv_columns(dir / "o.csv");
    std::vector<CsvRow> ref;
    const std::vector<CsvRow> lung = read_reference_csv("output", "lung_breslow.csv");
    const double k = static_cast<double>(kCopies);
    const auto scale = [&](const std::string& column) {
        if (column == "stdxbeta" || column == "lmax") return 1.0 / std::sqrt(k);
        if (column == "ld" || column.rfind("dfbeta", 0) == 0) return 1.0 / k;
        return column == "atrisk" ? k : 1.0;
    };
    for (std::size_t copy = 0; copy < kCopies; ++copy)
        for (CsvRow row : lung) {
            for (auto& [column, cell] : row) {
                if (cell.empty() || column == "row") continue;
                char text[32];
                std::snprintf(text, sizeof text, "%.17g", std::stod(cell) * scale(column));
                cell = text;
            }
            ref.push_back(row);
        }
    expect_columns(ours, ref, names, 1e-10);
}

// LMAX weighs each row's g g' by its frequency: 6,000 rows (two slices of
// the row reader) with frequencies 1 to 3 give each row the LMAX, LD and
// DFBETA of every one of its copies in the data written out row by row
// (Breslow's ties treat a frequency as that many copies), on one thread
// and on four.
TEST_F(OutputStepsTest, FrequenciesWeighLmaxAsCopiesDo) {
    constexpr int kRows = 6000;
    std::ofstream freq(dir / "freq.csv"), copies(dir / "copies.csv");
    freq << "time,status,x1,x2,f\n";
    copies << "time,status,x1,x2,f\n";
    std::vector<std::size_t> first;  // each row's first copy in copies.csv
    std::size_t written = 0;
    for (int i = 0; i < kRows; ++i) {
        const int f = 1 + (i * 7) % 3;
        const double x1 = std::sin(0.37 * i), x2 = std::cos(1.3 * i);
        const double t = 1.0 + (i * 7919) % 4999 + 0.25 * x1;
        const int status = (i * 31) % 5 != 0;
        char line[128];
        std::snprintf(line, sizeof line, "%.17g,%d,%.17g,%.17g,", t, status, x1, x2);
        freq << line << f << '\n';
        first.push_back(written);
        for (int k = 0; k < f; ++k) copies << line << 1 << '\n';
        written += static_cast<std::size_t>(f);
    }
    freq.close();
    copies.close();
    const auto out = [&](const char* data, const char* threads) {
        std::filesystem::remove(dir / "o.csv");
        runItems(std::string("options ") + threads + "; proc tavro data=" + data +
                 "; freq f; model time*status(0) = x1 x2 / ties=breslow gconv=1e-16;"
                 " output out=o lmax=lmax ld=ld dfbeta=b1 b2; run;");
        return read_csv_columns(dir / "o.csv");
    };
    for (const char* threads : {"nothreads", "threads cpucount=4"}) {
        SCOPED_TRACE(threads);
        const auto ours = out("freq", threads);
        const auto whole = out("copies", threads);
        for (const char* column : {"lmax", "ld", "b1", "b2"}) {
            SCOPED_TRACE(column);
            ASSERT_EQ(ours.at(column).size(), static_cast<std::size_t>(kRows));
            ASSERT_EQ(whole.at(column).size(), written);
            for (std::size_t i = 0; i < first.size(); ++i) {
                const double want = whole.at(column)[first[i]], have = ours.at(column)[i];
                ASSERT_FALSE(std::isnan(have)) << "row " << i + 1;
                EXPECT_NEAR(std::fabs(have), std::fabs(want), 1e-8 * std::fabs(want) + 1e-12) << "row " << i + 1;
            }
        }
    }
}

// LMAX = g'u, u A's leading eigenvector scaled by the root of its
// eigenvalue, A = sum f g g': so sum f LMAX^2 = u'Au = 1 whatever the data.
// 20,000 rows of 32 covariates with frequencies 1 to 3 are more rows than
// the influence rows g formed at once, so A is summed over several tiles
// of them: a tile's rows, flags or frequencies taken from the wrong place
// break the sum. The same bytes on one thread and on four.
TEST_F(OutputStepsTest, LmaxSquaresSumToOneOverManyTilesOfRows) {
    constexpr int kRows = 20000, kCovariates = 32;
    {
        std::ofstream data(dir / "wide.csv");
        data << "time,status,f";
        for (int k = 1; k <= kCovariates; ++k) data << ",x" << k;
        data << '\n';
        for (int i = 0; i < kRows; ++i) {
            char line[64];
            std::snprintf(line, sizeof line, "%.17g,%d,%d", 1.0 + (i * 7919) % 9973 + 0.5 * std::sin(0.37 * i),
                          (i * 31) % 5 != 0, 1 + (i * 7) % 3);
            data << line;
            for (int k = 1; k <= kCovariates; ++k) {
                std::snprintf(line, sizeof line, ",%.17g", std::sin(0.61 * k * i + k) + 0.1 * k * std::cos(1.7 * i));
                data << line;
            }
            data << '\n';
        }
    }
    std::string covariates;
    for (int k = 1; k <= kCovariates; ++k) covariates += " x" + std::to_string(k);
    const auto out = [&](const char* threads) {
        std::filesystem::remove(dir / "o.csv");
        runItems(std::string("options ") + threads + "; proc tavro data=wide; freq f; model time*status(0) =" +
                 covariates + " / ties=breslow; output out=o lmax=lmax; run;");
        return read_text(dir / "o.csv");
    };
    const std::string one = out("nothreads");
    EXPECT_TRUE(one == out("threads cpucount=4"));
    const auto columns = read_csv_columns(dir / "o.csv");
    const std::vector<double>& lmax = columns.at("lmax");
    const std::vector<double>& f = columns.at("f");
    ASSERT_EQ(lmax.size(), static_cast<std::size_t>(kRows));
    double sum = 0.0;
    for (std::size_t i = 0; i < lmax.size(); ++i) {
        ASSERT_FALSE(std::isnan(lmax[i])) << "row " << i + 1;
        sum += f[i] * lmax[i] * lmax[i];
    }
    EXPECT_NEAR(sum, 1.0, 1e-10);
}

// Statements with a retained value run once per row, from their start in
// each stratum, as for the fit: the survival (from the rows as OUTPUT reads
// them) and the martingale residual (from the residual run) then take the
// same linear predictor, and at a row's own time under Breslow's method
// -log S = delta - RESMART.
TEST_F(OutputStepsTest, RetainedValuesOfTheStatementsFollowTheFit) {
    for (const char* strata : {"", "strata sex;"}) {
        SCOPED_TRACE(strata);
        std::filesystem::remove(dir / "o.csv");
        runItems(std::string("proc tavro data=lung; retain n 0; n = n + 1; z = n / 100; ") + strata +
                 " model time*status(1) = age z / ties=breslow; output out=o resmart=m survival=s / method=breslow; run;");
        const auto o = read_csv_columns(dir / "o.csv");
        std::size_t rows = 0;
        for (std::size_t i = 0; i < o.at("s").size(); ++i) {
            if (std::isnan(o.at("s")[i]) || std::isnan(o.at("m")[i])) continue;
            const double delta = o.at("status")[i] == 2.0 ? 1.0 : 0.0;
            EXPECT_NEAR(-std::log(o.at("s")[i]), delta - o.at("m")[i], 1e-12) << "row " << i + 1;
            ++rows;
        }
        EXPECT_EQ(rows, 228u);
    }
}

// (start, stop] data with STRATA and without: every statistic but those
// that this input does not have (RESDEV, LD and LMAX stay missing), the
// number at risk of a censored row missing.
TEST_F(OutputStepsTest, CountingProcessStatisticsEqualR) {
    const OutputCase cases[] = {
        {"bladder_breslow", "bladder2", "strata enum;", "model (start, stop)*event(0) = rx number size / ties=breslow", 3},
        {"bladder_efron", "bladder2", "strata enum;", "model (start, stop)*event(0) = rx number size / ties=efron", 3},
        {"heart_breslow", "heart", "", "model (start, time)*status(0) = age year surgery transplant / ties=breslow", 4},
        {"heart_efron", "heart", "", "model (start, time)*status(0) = age year surgery transplant / ties=efron", 4},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.reference);
        std::vector<std::pair<std::string, std::string>> names;
        const std::string options = all_statistics(c.p, names);
        std::vector<std::pair<std::string, std::string>> present;
        for (const auto& n : names)
            if (n.first != "d" && n.first != "ld" && n.first != "lmax") present.push_back(n);
        present.emplace_back("s", "surv_breslow");
        const auto ours = run_output(c, options);
        const auto ref = read_reference_csv("output", std::string(c.reference) + ".csv");
        expect_columns(ours, ref, present, 1e-10);
        for (const char* absent : {"d", "ld", "lmax"})
            for (double v : ours.at(absent)) EXPECT_TRUE(std::isnan(v)) << absent;
        // The log says which statistics are left missing, and why.
        EXPECT_NE(callLog().find("NOTE: RESDEV=, LD=, and LMAX= of the OUTPUT statement are not computed for (start, stop] "
                                 "input: their variables are missing in the OUT= data set."),
                  std::string::npos)
            << callLog();
    }
    // The statistics that are computed there leave no such note.
    run_output(cases[0], "resmart=m dfbeta=b1 b2 b3");
    EXPECT_EQ(callLog().find("not computed for (start, stop] input"), std::string::npos) << callLog();
}

// SURVIVAL= by METHOD=: Breslow, Fleming-Harrington and the product limit
// (solved iteratively at tied times), on right-censored and on (start,
// stop] data, with LOGSURV= and LOGLOGS= from the same cumulative hazard.
// On (start, stop] data the product limit's risk sets are those of the
// fit: the rows with start < t <= stop.
TEST_F(OutputStepsTest, SurvivalByMethodEqualsR) {
    const char* const lung = "proc tavro data=lung; strata sex; model time*status(1) = age ph_ecog";
    const char* const bladder = "proc tavro data=bladder2; strata enum; model (start, stop)*event(0) = rx number size";
    const struct {
        const char* reference;
        const char* step;
        const char* method;
        const char* column;
        double tol;
    } cases[] = {
        {"lungstrata_breslow", lung, "breslow", "surv_breslow", 1e-10},
        {"lungstrata_efron", lung, "fleming", "surv_fleming", 1e-10},
        {"lungstrata_breslow", lung, "pl", "surv_pl", 1e-9},
        {"lungstrata_efron", lung, "pl", "surv_pl", 1e-9},
        {"bladder_breslow", bladder, "fleming", "surv_fleming", 1e-10},
        {"bladder_efron", bladder, "fleming", "surv_fleming", 1e-10},
        {"bladder_breslow", bladder, "pl", "surv_pl", 1e-9},
        {"bladder_efron", bladder, "pl", "surv_pl", 1e-9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.reference) + " " + c.method);
        const std::string ties = std::string(c.reference).substr(std::string(c.reference).find('_') + 1);
        std::filesystem::remove(dir / "o.csv");
        const std::string log = logOf([&] {
            runItems(std::string(c.step) + " / ties=" + ties +
                     " gconv=1e-16; output out=o survival=s logsurv=ls loglogs=ll / method=" + c.method + "; run;");
        });
        const auto ours = read_csv_columns(dir / "o.csv");
        auto ref = read_reference_csv("output", std::string(c.reference) + ".csv");
        // In bladder's third and fourth strata the one row at risk at the
        // first event time fails: the product-limit survival is 0 from then
        // on. R's risk sums, differences of running sums, miss the exact 0
        // and give NaN or rounding noise (below 2e-10) there.
        const bool zero = c.step == bladder && std::string(c.method) == "pl";
        std::size_t zeros = 0;
        for (CsvRow& row : ref) {
            const std::string& cell = row.at(c.column);
            if (zero && !row.at("surv_breslow").empty() && (cell.empty() || std::stod(cell) < 1e-6))
                row[c.column] = "0", ++zeros;
        }
        EXPECT_EQ(zeros, zero ? 47u : 0u);
        expect_columns(ours, ref, {{"s", c.column}}, c.tol);
        EXPECT_EQ(log.find("Product-limit estimates are not available"), std::string::npos) << log;
        EXPECT_EQ(log.find("Everyone at risk failed at time 5 in stratum 3 and at time 7 in stratum 4, so the "
                           "product-limit survival of the OUTPUT statement is 0 from that time on") != std::string::npos,
                  zero) << log;
        for (std::size_t i = 0; i < ref.size(); ++i) {
            if (std::isnan(ours.at("s")[i])) continue;
            if (ours.at("s")[i] == 0.0) {
                EXPECT_TRUE(std::isnan(ours.at("ls")[i]) && std::isnan(ours.at("ll")[i]));
                continue;
            }
            EXPECT_NEAR(std::exp(ours.at("ls")[i]), ours.at("s")[i], 1e-15);
            if (ours.at("s")[i] < 1.0) {
                EXPECT_NEAR(std::exp(ours.at("ll")[i]), -ours.at("ls")[i], 1e-12 * -ours.at("ls")[i]);
            }
        }
    }
}

// SURVIVAL= under a WEIGHT that is not whole (tests/reference/output/
// weighted_survival.R): the weighted Breslow hazard, against
// survfit(coxph(weights = w), newdata). R's fit is at its own optimum, some
// 1e-9 of a standard error from ours.
TEST_F(OutputStepsTest, SurvivalUnderWeightEqualsR) {
    write_with_weight(dir / "lung.csv", dir / "lung_w.csv", "age");
    for (const std::string ties : {"breslow", "efron"}) {
        SCOPED_TRACE(ties);
        std::filesystem::remove(dir / "o.csv");
        runItems("proc tavro data=lung_w; weight w; strata sex; "
                 "model time*status(1) = age ph_ecog / ties=" +
                 ties + " gconv=1e-16; output out=o survival=s; run;");
        const auto ours = read_csv_columns(dir / "o.csv");
        const auto ref = read_reference_csv("output", "lungw_" + ties + ".csv");
        expect_columns(ours, ref, {{"s", "surv_breslow"}}, 1e-8);
    }
}

// The product-limit survival falls to 0 early in two strata of bladder2's
// second treatment group, at different times (5 and 7): OUTPUT and BASELINE
// each log one note for the two BY groups, naming each stratum with its
// time; without STRATA the note gives the time.
TEST_F(OutputStepsTest, EarlyZeroSurvivalIsNotedOncePerStatementAndGroup) {
    const std::string statements =
        " baseline out=b survival=s / method=pl; output out=o survival=s / method=pl; run;";
    auto count = [](const std::string& log, const std::string& text) {
        std::size_t n = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    const std::string strata = logOf([&] { runItems("proc tavro data=bladder2; by rx; strata enum; model (start, stop)*event(0) = number size;" + statements);
    });
    for (const char* statement : {"OUTPUT", "BASELINE"}) {
        const std::string text = "Everyone at risk failed at time 5 in stratum 3 and at time 7 in stratum 4, so the "
                                 "product-limit survival of the " + std::string(statement) + " statement";
        EXPECT_EQ(count(strata, text), 1u) << statement << strata;
        EXPECT_EQ(count(strata, "product-limit survival of the " + std::string(statement)), 1u) << statement;
    }
    // The OUT= rows of that group's fourth stratum: 0 from time 7 on.
    const auto o = read_csv_columns(dir / "o.csv");
    std::size_t zeros = 0;
    for (std::size_t i = 0; i < o.at("s").size(); ++i) {
        if (o.at("rx")[i] != 2.0 || o.at("enum")[i] != 4.0) continue;
        EXPECT_EQ(o.at("s")[i] == 0.0, o.at("stop")[i] >= 7.0) << "row " << i + 1;
        zeros += o.at("s")[i] == 0.0 ? 1 : 0;
    }
    EXPECT_GT(zeros, 0u);
    // The one row at risk at time 2 fails; later rows enter at 3 and 4.
    std::ofstream(dir / "early.csv") << "start,stop,event,x\n0,2,1,0\n3,6,1,1\n3,8,1,0\n4,9,0,1\n";
    const std::string plain = logOf([&] { runItems("proc tavro data=early; model (start, stop)*event(0) = x;" + statements); });
    for (const char* statement : {"OUTPUT", "BASELINE"})
        EXPECT_EQ(count(plain, "Everyone at risk failed at time 2, so the product-limit survival of the " +
                                   std::string(statement) + " statement is 0 from that time on"),
                  1u) << statement << plain;
}

// Rows that the fit did not use (tests/reference/output/unused_rows.R):
// forward selection leaves age and wt_loss out, so a row missing only
// wt_loss has the model's XBETA and STDXBETA (its missing value has a
// coefficient of exactly 0), as has a row with a missing status; both get
// the survival at their own time by every METHOD=, a row without a time
// none, and neither has residuals or a number at risk. A row missing
// ph_ecog, which is in the model, has no statistics at all. The same holds
// when programming statements compute the left-out variable.
TEST_F(OutputStepsTest, RowsOutsideTheFitKeepTheirPredictions) {
    const auto ref = read_reference_csv("output", "lung_unused_r.csv");
    // The left-out variable as read, and as computed: by METHOD=.
    struct Form {
        const char* variable;
        const char* program;
    };
    std::vector<std::pair<Form, std::string>> cases;
    for (const char* method : {"breslow", "fleming", "pl"})
        for (const Form& form : {Form{"wt_loss", ""}, Form{"wl", " wl = wt_loss;"}}) cases.emplace_back(form, method);
    for (const auto& [form, method] : cases) {
        const auto& [variable, program] = form;
        SCOPED_TRACE(method + program);
        std::filesystem::remove(dir / "o.csv");
        runItems(std::string("proc tavro data=lung_unused; model time*status(1) = age sex ph_ecog ") + variable +
                 " / selection=forward slentry=0.05 ties=efron gconv=1e-16;" + program +
                 " output out=o xbeta=xb stdxbeta=se survival=s resmart=m ressco=r1-r4 dfbeta=b1-b4 atrisk=n / method=" +
                 method + "; run;");
        const auto ours = read_csv_columns(dir / "o.csv");
        const double tol = method == "pl" ? 1e-9 : 1e-10;
        expect_columns(ours, ref, {{"xb", "xbeta"}, {"se", "stdxbeta"}}, 1e-10);
        expect_columns(ours, ref, {{"s", "surv_" + method}}, tol);
        std::size_t outside = 0;
        for (std::size_t i = 0; i < ref.size(); ++i) {
            SCOPED_TRACE("row " + std::to_string(i + 1));
            const bool fitted = ref[i].at("fitted") == "1";
            outside += fitted ? 0 : 1;
            for (const char* name : {"m", "r2", "r3", "b2", "b3", "n"})
                EXPECT_EQ(std::isnan(ours.at(name)[i]), !fitted) << name;
            for (const char* name : {"r1", "r4", "b1", "b4"}) EXPECT_TRUE(std::isnan(ours.at(name)[i])) << name;
        }
        EXPECT_EQ(outside, 20u);
    }
}

// A missing CLASS value of an effect that selection left out (lung's row
// 156 has no inst) gives the row the model's XBETA and STDXBETA, those of a
// fitted row of the same sex and ph_ecog; with the effect forced in, the
// row has none.
TEST_F(OutputStepsTest, AMissingLevelOfALeftOutEffectKeepsThePrediction) {
    for (const char* include : {"", " include=1"}) {
        SCOPED_TRACE(include);
        std::filesystem::remove(dir / "o.csv");
        runItems(std::string("proc tavro data=lung outest=e; class inst; model time*status(1) = inst sex ph_ecog / "
                             "selection=forward slentry=0.05") +
                 include + "; output out=o xbeta=xb stdxbeta=se survival=s; run;");
        const auto o = read_csv_columns(dir / "o.csv");
        const auto e = read_csv_columns(dir / "e.csv");
        const std::size_t row = 155, twin = 9;  // 0-based: inst missing; inst 7, sex 1, ph_ecog 2
        ASSERT_TRUE(std::isnan(o.at("inst")[row]));
        ASSERT_EQ(o.at("sex")[twin], 1.0);
        ASSERT_EQ(o.at("ph_ecog")[twin], 2.0);
        if (*include != '\0') {
            for (const char* name : {"xb", "se", "s"}) EXPECT_TRUE(std::isnan(o.at(name)[row])) << name;
            continue;
        }
        EXPECT_NEAR(o.at("xb")[row], e.at("sex")[0] + 2.0 * e.at("ph_ecog")[0], 1e-15);
        EXPECT_EQ(o.at("xb")[row], o.at("xb")[twin]);
        EXPECT_EQ(o.at("se")[row], o.at("se")[twin]);
        EXPECT_GT(o.at("s")[row], 0.0);
        EXPECT_LT(o.at("s")[row], 1.0);
    }
}

// A stratum without events takes no part in the fit: its rows' expected
// counts and score residuals are 0, so RESMART, RESDEV, RESSCO, DFBETA and
// LD are 0 (as R gives) and SURVIVAL is 1; LMAX, the eigenvector of a zero
// matrix, stays missing. The other stratum's statistics are those of the
// fit without the eventless rows.
TEST_F(OutputStepsTest, AStratumWithoutEventsHasZeroResiduals) {
    std::ifstream in(dir / "ovarian.csv");
    std::ofstream all(dir / "eventless.csv"), rest(dir / "eventful.csv");
    std::string line;
    std::getline(in, line);
    all << line << "\n";
    rest << line << "\n";
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string v; std::getline(fields, v, ',');) f.push_back(v);
        if (f.at(4) == "2") {
            f.at(1) = "0";
            std::string censored;
            for (const std::string& v : f) censored += (censored.empty() ? "" : ",") + v;
            all << censored << "\n";
        } else {
            all << line << "\n";
            rest << line << "\n";
        }
    }
    all.close();
    rest.close();
    const std::string output = "output out=o resmart=m resdev=d ressco=r1 r2 dfbeta=b1 b2 ld=ld lmax=lmax survival=s; run;";
    const std::string model = "; strata rx; model time*status(0) = age ecog_ps / ties=breslow; ";
    runItems("proc tavro data=eventless" + model + output);
    const auto ours = read_csv_columns(dir / "o.csv");
    runItems("proc tavro data=eventful" + model + output);
    const auto alone = read_csv_columns(dir / "o.csv");
    const std::vector<double>& rx = ours.at("rx");
    std::size_t k = 0;
    for (std::size_t i = 0; i < rx.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        for (const char* name : {"m", "d", "r1", "r2", "b1", "b2", "ld", "lmax", "s"}) {
            const double v = ours.at(name)[i];
            if (rx[i] == 2.0) {
                if (std::string(name) == "lmax") EXPECT_TRUE(std::isnan(v));
                else EXPECT_EQ(v, std::string(name) == "s" ? 1.0 : 0.0) << name;
            } else {
                EXPECT_NEAR(v, alone.at(name)[k], 1e-12 * (1.0 + std::fabs(v))) << name;
            }
        }
        if (rx[i] != 2.0) ++k;
    }
    EXPECT_EQ(k, alone.at("m").size());
}

// OUTEST= with COVOUT holds the fit's estimates and covariances as the
// printed tables show them: COVS with COVM writes the model-based rows as
// COVM and the robust ones as COVS, COVS alone the robust ones as COV; the
// offset column is 1 in PARMS and 0 in the covariance rows and the offset's
// own row.
TEST_F(OutputStepsTest, OutestHoldsTheEstimatesAndCovariances) {
    const std::string model = "model time*status(0) = age ecog_ps / offset=offset ties=efron covb; run;";
    std::map<std::string, Json> tables;  // the last item of each name: the robust CovB
    for (const Json& item : runItems("proc tavro data=ovarian outest=e covout covs covm; " + model))
        if (item.contains("name")) tables[item["name"].get<std::string>()] = item;
    const auto est = read_csv_columns(dir / "e.csv");
    const std::string text = read_text(dir / "e.csv");
    ASSERT_EQ(est.at("age").size(), 7u) << text;  // PARMS, 2 + 1 COVM, 2 + 1 COVS
    const Json& pe = tables["ParameterEstimates"];
    EXPECT_EQ(est.at("age")[0], number(pe, 0, "Estimate"));
    EXPECT_EQ(est.at("ecog_ps")[0], number(pe, 1, "Estimate"));
    EXPECT_EQ(est.at("offset")[0], 1.0);
    for (std::size_t r = 1; r < 7; ++r) EXPECT_EQ(est.at("offset")[r], 0.0) << r;
    EXPECT_EQ(est.at("age")[3], 0.0);  // the offset's row
    const std::vector<std::string> lines = [&] {
        std::vector<std::string> v;
        std::stringstream in(text);
        for (std::string line; std::getline(in, line);) v.push_back(line);
        return v;
    }();
    ASSERT_EQ(lines.size(), 8u);
    for (std::size_t r : {2, 3, 4}) EXPECT_EQ(lines[r].rfind("EFRON,COVM,", 0), 0u) << lines[r];
    for (std::size_t r : {5, 6, 7}) EXPECT_EQ(lines[r].rfind("EFRON,COVS,", 0), 0u) << lines[r];
    EXPECT_NE(lines[4].find(",offset,"), std::string::npos);
    const Json& robust = tables["CovB"];
    EXPECT_NEAR(est.at("age")[4], tavro::testing::row_value(robust, 0, 1).get<double>(), 1e-15 * std::fabs(est.at("age")[4]));
    EXPECT_NEAR(est.at("ecog_ps")[5], tavro::testing::row_value(robust, 1, 2).get<double>(), 1e-15 * std::fabs(est.at("ecog_ps")[5]));

    runItems("proc tavro data=ovarian outest=e covout covs; " + model);
    const std::string alone = read_text(dir / "e.csv");
    EXPECT_NE(alone.find("EFRON,COV,"), std::string::npos) << alone;
    EXPECT_EQ(alone.find("COVS"), std::string::npos);
}

// A parameter that cannot be estimated (sex, after age and s2 = age + 2 sex)
// has its COVOUT row and column missing in both blocks; the other cells
// are R's model-based and robust covariances
// (tests/reference/output/outest_cov.R), R's fit at its own optimum.
TEST_F(OutputStepsTest, OutestLeavesUnestimatedParametersMissing) {
    runItems("proc tavro data=lung outest=e covout covs covm; s2 = age + 2 * sex; "
             "model time*status(1) = age s2 sex ph_ecog / ties=efron gconv=1e-16; run;");
    const std::vector<CsvRow> ours = read_csv_rows((dir / "e.csv").string());
    const std::vector<CsvRow> ref = read_reference_csv("output", "outest_cov.csv");
    ASSERT_EQ(ours.size(), 1 + ref.size()) << callLog();
    const auto trim = [](const std::string& t) { return t.substr(0, t.find_last_not_of(' ') + 1); };
    for (std::size_t r = 0; r < ref.size(); ++r) {
        const CsvRow& row = ours[r + 1];
        SCOPED_TRACE(ref[r].at("type") + " " + ref[r].at("name"));
        EXPECT_EQ(trim(row.at("_TYPE_")), ref[r].at("type"));
        EXPECT_EQ(trim(row.at("_NAME_")), ref[r].at("name"));
        for (const char* column : {"age", "s2", "sex", "ph_ecog"}) {
            const std::string& want = ref[r].at(column);
            const std::string& have = row.at(column);
            if (want.empty()) {
                EXPECT_TRUE(have.empty() || have == ".") << column << " " << have;
                continue;
            }
            ASSERT_FALSE(have.empty() || have == ".") << column;
            EXPECT_NEAR(std::stod(have), std::stod(want), 1e-7 * std::fabs(std::stod(want))) << column;
        }
    }
}

// With BY groups whose CLASS levels differ, each group's per-parameter
// statistics land in the step's columns of their parameters, the columns of
// a level that the group lacks stay missing, and the values are those of the
// group fitted alone.
TEST_F(OutputStepsTest, ByGroupsPlaceParametersInTheStepColumns) {
    const auto vet = read_text(dir / "veteran.csv");
    std::ofstream all(dir / "vet_by.csv"), alone(dir / "vet_two.csv");
    std::stringstream in(vet);
    std::string line;
    std::getline(in, line);
    all << line << "\n";
    alone << line << "\n";
    while (std::getline(in, line)) {
        const bool second = line.rfind("2,", 0) == 0;
        if (second && line.find(",large,") != std::string::npos) continue;
        all << line << "\n";
        if (second) alone << line << "\n";
    }
    all.close();
    alone.close();
    const std::string model = "class celltype; model time*status(0) = karno celltype / ties=efron gconv=1e-16; "
                              "output out=o ressco=_all_ dfbeta=b1 b2 b3 b4 xbeta=xb; run;";
    runItems("proc tavro data=vet_by; by trt; " + model);
    const auto by = read_csv_columns(dir / "o.csv");
    runItems("proc tavro data=vet_two; " + model);
    const auto two = read_csv_columns(dir / "o.csv");
    const std::size_t first = by.at("xb").size() - two.at("xb").size();
    ASSERT_GT(first, 0u);
    for (std::size_t i = 0; i < two.at("xb").size(); ++i) {
        EXPECT_TRUE(std::isnan(by.at("RESSCO_celltypelarge")[first + i]));
        EXPECT_TRUE(std::isnan(by.at("b3")[first + i]));
        EXPECT_NEAR(by.at("xb")[first + i], two.at("xb")[i], 1e-12);
        EXPECT_NEAR(by.at("RESSCO_celltypeadeno")[first + i], two.at("RESSCO_celltypeadeno")[i], 1e-12);
        EXPECT_NEAR(by.at("RESSCO_celltypesmallcell")[first + i], two.at("RESSCO_celltypesmallcell")[i], 1e-12);
        EXPECT_NEAR(by.at("b4")[first + i], two.at("b3")[i], 1e-12);
    }
}

// The BY variables that an output data set copies from the input take the
// group's values (OUTSCORES= left them missing).
TEST_F(OutputStepsTest, CopiedByVariablesCarryTheGroupValues) {
    runItems("proc tavro data=veteran covs outscores=sc; by trt; model time*status(0) = karno; run;");
    const auto sc = read_csv_columns(dir / "sc.csv");
    ASSERT_EQ(sc.at("trt").size(), 137u);
    EXPECT_EQ(sc.at("trt").front(), 1.0);
    EXPECT_EQ(sc.at("trt").back(), 2.0);
    EXPECT_EQ(std::count_if(sc.at("trt").begin(), sc.at("trt").end(), [](double v) { return std::isnan(v); }), 0);
}

// Bad requests: a one-name statistic given twice ends the step; more list
// names than parameters keep the first p with a warning; a group that is
// not fitted gets no OUTEST= rows, with a note, and OUT= rows without
// statistics.
TEST_F(OutputStepsTest, BadRequestsAreNamed) {
    run("proc tavro data=ovarian; model time*status(0) = age ecog_ps; output out=o xbeta=a xbeta=b; run;");
    EXPECT_NE(callLog().find("XBETA= option is given more than once"), std::string::npos) << callLog();
    EXPECT_FALSE(std::filesystem::exists(dir / "o.csv"));

    runItems("proc tavro data=ovarian; model time*status(0) = age ecog_ps; output out=o ressco=s1 s2 s3; run;");
    EXPECT_NE(callLog().find("RESSCO= names 3 variables but the model has 2 parameters"), std::string::npos);
    const auto o = read_csv_columns(dir / "o.csv");
    EXPECT_EQ(o.count("s3"), 0u);
    EXPECT_EQ(o.at("s2").size(), 26u);

    {
        std::ofstream bad(dir / "allcens.csv");
        bad << "time,status,x\n";
        for (int i = 1; i <= 6; ++i) bad << i << ",0," << i % 3 << "\n";
    }
    run("proc tavro data=allcens outest=e; model time*status(0) = x; output out=o xbeta=xb resmart=m; run;");
    // The group that was not fitted fails the step (108), which still runs
    // to its end: OUTEST= gets no rows and is not written, OUT= holds every
    // observation with missing statistics, and the log names both.
    EXPECT_NE(callLog().find("OUTEST= data set gets no rows"), std::string::npos) << callLog();
    EXPECT_FALSE(std::filesystem::exists(dir / "e.csv"));
    const auto unfitted = read_csv_columns(dir / "o.csv");
    ASSERT_EQ(unfitted.at("xb").size(), 6u);
    EXPECT_EQ(std::count_if(unfitted.at("xb").begin(), unfitted.at("xb").end(), [](double v) { return std::isnan(v); }), 6);
    EXPECT_NE(callLog().find("e.csv was not written: the step produced no observation for it"), std::string::npos) << callLog();
    EXPECT_NE(callLog().find("o.csv was written with 6 observations."), std::string::npos) << callLog();
}

}  // namespace
}  // namespace tavro::testing_support
