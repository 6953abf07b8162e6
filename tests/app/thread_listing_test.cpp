// The listing of a step does not depend on the thread count: the same
// program over data large enough that every threaded part of the step
// splits its work (the CSV read into many chunks, the sort, each stratum's
// likelihood passes into chunks on the workers) prints the same bytes with
// threads off and on 1, 2 and 8 workers, and writes the same output data
// set: the estimates agree to the last bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <random>
#include <string>

#include "support/tavro_command.h"

namespace tavro {
namespace {

using testing::run_tavro_in;
using testing::write_text;

// A uniform draw in (0, 1) from the engine's raw output alone, so that
// every standard library makes the same files.
double uniform_draw(std::mt19937_64& engine) { return (static_cast<double>(engine() >> 11) + 0.5) * 0x1.0p-53; }

// 2 x 130,000 rows (the passes split a stratum from some 115,000 rows of
// these columns on), some 9 MB: event and censoring times on a grid of
// hundredths, so that event times tie, from a model whose scores spread the
// risk sets; a CLASS variable of three levels and a WEIGHT. Drawn from the
// engine's raw output alone, so that every standard library makes the same
// file.
void write_data(const std::filesystem::path& path) {
    std::mt19937_64 engine(20261214);
    const auto uniform = [&engine] { return uniform_draw(engine); };
    std::ofstream out(path);
    out << "time,status,x1,x2,x3,grp,g,w\n";
    for (std::int32_t i = 0; i < 260000; ++i) {
        const double x1 = uniform() * 2.0 - 1.0, x2 = uniform() < 0.4 ? 1.0 : 0.0, x3 = uniform() * 4.0;
        const std::int32_t grp = static_cast<std::int32_t>(engine() % 3), g = i % 2;
        const double eta = 0.7 * x1 - 0.4 * x2 + 0.15 * x3 + 0.3 * grp;
        const double event = -std::log(uniform()) / std::exp(eta), censor = -std::log(uniform()) * 1.5;
        const double t = std::ceil(std::min(event, censor) * 100.0) / 100.0;
        out << t << ',' << (event <= censor ? 1 : 0) << ',' << x1 << ',' << x2 << ',' << x3 << ',' << grp << ',' << g
            << ',' << 1.0 + 0.25 * static_cast<double>(engine() % 4) << '\n';
    }
}

// 2 BY groups x 20,000 rows (each group read in several slices), with a
// character CLASS variable, a numeric STRATA variable, FREQ and an ID, and
// missing values in each: a blank CLASS value, a missing STRATA value, a
// missing covariate. Drawn from the engine's raw output alone.
void write_missing_data(const std::filesystem::path& path) {
    std::mt19937_64 engine(20261215);
    const auto uniform = [&engine] { return uniform_draw(engine); };
    const char* levels[] = {"a", "bb", "ccc"};
    std::ofstream out(path);
    out << "b,id,time,status,x1,x2,grp,s,f\n";
    for (std::int32_t i = 0; i < 40000; ++i) {
        const double x1 = uniform() * 2.0 - 1.0, x2 = uniform() * 3.0;
        const std::int32_t grp = static_cast<std::int32_t>(engine() % 3), s = static_cast<std::int32_t>(engine() % 3);
        const double eta = 0.5 * x1 - 0.2 * x2 + 0.25 * grp + 0.1 * s;
        const double event = -std::log(uniform()) / std::exp(eta), censor = -std::log(uniform()) * 1.5;
        out << i / 20000 + 1 << ",p" << i << ',' << std::ceil(std::min(event, censor) * 50.0) / 50.0 << ','
            << (event <= censor ? 1 : 0) << ',' << x1 << ',';
        if (i % 97 != 5) out << x2;
        out << ',' << (i % 89 == 3 ? "" : levels[grp]) << ',';
        if (i % 211 != 7) out << s;
        out << ',' << 1 + static_cast<std::int32_t>(engine() % 3) << '\n';
    }
}

// 40,000 rows without CLASS variables, whose continuous ranges are read in
// slices: x1's smallest value in the first slice, its largest in the
// second, and a larger one still in a row that a missing x2 leaves out.
void write_range_data(const std::filesystem::path& path) {
    std::mt19937_64 engine(20261216);
    const auto uniform = [&engine] { return uniform_draw(engine); };
    std::ofstream out(path);
    out << "time,status,x1,x2\n";
    for (std::int32_t i = 0; i < 40000; ++i) {
        const double x1 = i == 3 ? -5.0 : i == 12000 ? 4.0 : i == 39000 ? 9.0 : uniform() * 2.0 - 1.0, x2 = uniform() * 3.0;
        const double event = -std::log(uniform()) / std::exp(0.3 * x1 - 0.2 * x2), censor = -std::log(uniform()) * 1.5;
        out << std::ceil(std::min(event, censor) * 50.0) / 50.0 << ',' << (event <= censor ? 1 : 0) << ',' << x1 << ',';
        if (i != 39000 && i % 97 != 5) out << x2;
        out << '\n';
    }
}

// 30,000 rows with FREQ whose censoring variable takes the values 0 to 12
// and, in the first slice only, -5.
void write_censor_data(const std::filesystem::path& path) {
    std::mt19937_64 engine(20261217);
    const auto uniform = [&engine] { return uniform_draw(engine); };
    std::ofstream out(path);
    out << "time,status,x1,f\n";
    for (std::int32_t i = 0; i < 30000; ++i) {
        const std::int32_t status = i == 10 ? -5 : static_cast<std::int32_t>(engine() % 13);
        out << std::ceil(uniform() * 500.0) / 100.0 << ',' << status << ',' << uniform() * 2.0 - 1.0 << ','
            << 1 + static_cast<std::int32_t>(engine() % 4) << '\n';
    }
}

// 2 strata x 60,000 (start, stop] rows (the sweep splits a stratum's event
// times into chunks from some 50,000 rows of these columns on): subjects
// of one to four adjacent intervals on a grid of whole days, so that event
// times tie and rows start at event times, a covariate that changes from
// one interval to the next, and a WEIGHT.
void write_interval_data(const std::filesystem::path& path) {
    std::mt19937_64 engine(20261218);
    const auto uniform = [&engine] { return uniform_draw(engine); };
    std::ofstream out(path);
    out << "start,stop,status,x1,x2,g,w\n";
    for (std::int32_t rows = 0, id = 0; rows < 120000; ++id) {
        const double x1 = uniform() * 2.0 - 1.0, w = 1.0 + 0.5 * static_cast<double>(engine() % 3);
        const std::int32_t g = id % 2, intervals = 1 + static_cast<std::int32_t>(engine() % 4);
        double start = std::floor(uniform() * 400.0);
        for (std::int32_t k = 0; k < intervals && rows < 120000; ++k, ++rows) {
            const double x2 = uniform() * 3.0, stop = start + 1.0 + std::floor(uniform() * 150.0);
            const bool last = k + 1 == intervals;
            const bool event = last && uniform() < 1.0 / (1.0 + std::exp(-0.8 * x1 + 0.3 * x2));
            out << start << ',' << stop << ',' << (event ? 1 : 0) << ',' << x1 << ',' << x2 << ',' << g << ',' << w
                << '\n';
            start = stop;
        }
    }
}

// 40,000 rows with FREQ and two CLASS variables whose levels first appear
// late, in different slices of the read: c is "b" alone in the first 12,000
// rows, then "b" and "A" in turn, and "A", "b", "z" in turn from row 30,000
// (the last slice begins with a "z"), with a blank value now and then; n takes 3 alone in the first 9,000 rows, then 1.5, -0 and 0 (one
// level), and 7 from row 25,000, missing now and then.
void write_level_data(const std::filesystem::path& path) {
    std::mt19937_64 engine(20261219);
    const auto uniform = [&engine] { return uniform_draw(engine); };
    const char* early[] = {"b", "A"};
    const char* late[] = {"A", "b", "z"};
    const char* numbers[] = {"3", "1.5", "-0", "0", "7"};
    std::ofstream out(path);
    out << "time,status,x1,c,n,f\n";
    for (std::int32_t i = 0; i < 40000; ++i) {
        const char* c = i < 12000 ? "b" : i < 30000 ? early[i % 2] : late[i % 3];
        const char* n = i < 9000 ? "3" : numbers[engine() % (i < 25000 ? 4 : 5)];
        const double x1 = uniform() * 2.0 - 1.0;
        const double event = -std::log(uniform()) / std::exp(0.4 * x1), censor = -std::log(uniform()) * 1.5;
        out << std::ceil(std::min(event, censor) * 50.0) / 50.0 << ',' << (event <= censor ? 1 : 0) << ',' << x1 << ','
            << (i % 501 == 7 ? "" : c) << ',' << (i % 997 == 11 ? "" : n) << ',' << engine() % 4 << '\n';
    }
}

// 2 strata x 50,000 rows whose risk-set rows are made in slices: FREQ,
// WEIGHT and an offset; rows left out all along (a zero frequency or
// weight, a negative time, a missing x2); times on a grid of twentieths, so
// that event times tie across the slices' edges, and a run of 12,000 rows
// at one time, longer than a slice. Drawn from the engine's raw output
// alone.
void write_weighted_data(const std::filesystem::path& path) {
    std::mt19937_64 engine(20261220);
    const auto uniform = [&engine] { return uniform_draw(engine); };
    std::ofstream out(path);
    out << "time,status,x1,x2,x3,f,w,o,g\n";
    for (std::int32_t i = 0; i < 100000; ++i) {
        const double x1 = uniform() * 2.0 - 1.0, x2 = uniform() * 3.0, x3 = uniform() * 4.0;
        const double event = -std::log(uniform()) / std::exp(0.5 * x1 - 0.2 * x2 + 0.1 * x3);
        const double censor = -std::log(uniform()) * 1.5;
        double t = std::ceil(std::min(event, censor) * 20.0) / 20.0;
        if (i >= 40000 && i < 52000) t = 0.35;
        if (i % 1777 == 5) t = -1.0;
        out << t << ',' << (event <= censor ? 1 : 0) << ',' << x1 << ',';
        if (i % 997 != 5) out << x2;
        out << ',' << x3 << ',' << (i % 1301 == 9 ? 0 : 1 + static_cast<std::int32_t>(engine() % 3)) << ','
            << (i % 1511 == 3 ? 0.0 : 1.0 + 0.25 * static_cast<double>(engine() % 4)) << ','
            << 0.1 * static_cast<double>(engine() % 5) << ',' << i % 2 << '\n';
    }
}

// The first line where two listings part, numbered from 1, with both
// versions; empty when they are the same.
std::string first_difference(const std::string& a, const std::string& b) {
    if (a == b) return {};
    std::size_t line = 1, start = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()) && a[i] == b[i]; ++i)
        if (a[i] == '\n') {
            ++line;
            start = i + 1;
        }
    const auto rest = [start](const std::string& s) { return s.substr(start, s.find('\n', start) - start); };
    return "line " + std::to_string(line) + ":\n  " + rest(a) + "\n  " + rest(b);
}

// Runs p.tav in dir with threads off, then on each CPU count: the listing,
// and the output file when one is named, must be the same bytes.
void expect_same_on_threads(const std::filesystem::path& dir, std::initializer_list<const char*> cpuCounts,
                            const std::string& outputFile) {
    const auto serial = run_tavro_in(dir, "--option nothreads p.tav", 300);
    ASSERT_EQ(serial.status, 0) << serial.err;
    ASSERT_NE(serial.out.find("Analysis of Maximum Likelihood Estimates"), std::string::npos);
    const std::string serialFile = outputFile.empty() ? "" : testing::slurp(dir / outputFile);
    if (!outputFile.empty()) {
        ASSERT_FALSE(serialFile.empty());
    }
    for (const char* cpus : cpuCounts) {
        SCOPED_TRACE(std::string("CPUCOUNT=") + cpus);
        const auto threaded = run_tavro_in(dir, std::string("--option threads --option cpucount=") + cpus + " p.tav", 300);
        ASSERT_EQ(threaded.status, 0) << threaded.err;
        EXPECT_EQ(first_difference(serial.out, threaded.out), "");
        if (!outputFile.empty()) {
            EXPECT_EQ(first_difference(serialFile, testing::slurp(dir / outputFile)), "");
        }
    }
}

TEST(ThreadListing, TheListingIsTheSameOnAnyThreadCount) {
    const testing_support::TempFolder dir("tavro_thread_listing");
    write_data(dir / "big.csv");
    write_text(dir / "p.tav",
               "proc tavro data=big covs;\n"
               "  class grp;\n"
               "  strata g;\n"
               "  weight w;\n"
               "  model time*status(0) = x1 x2 x3 grp / ties=efron risklimits itprint;\n"
               "  hazardratio grp / diff=ref;\n"
               "  test x1 = x3;\n"
               "  output out=o xbeta=xb resmart=m;\n"
               "run;\n"
               "proc tavro data=big;\n"
               "  model time*status(0) = x1 x2 x3 / ties=breslow selection=stepwise details;\n"
               "run;\n");
    expect_same_on_threads(dir, {"1", "2", "8"}, "o.csv");
}

// With a memory budget of 1 MiB the step's files go to disk, the risk-set
// rows among them, which are then centred by slices read and written back
// instead of where they lie: the same listing as in memory, with threads off
// and on.
TEST(ThreadListing, RowsOnDiskPrintTheListingOfRowsInMemory) {
    const testing_support::TempFolder dir("tavro_thread_listing_disk");
    write_data(dir / "big.csv");
    write_text(dir / "p.tav",
               "proc tavro data=big;\n"
               "  class grp;\n"
               "  strata g;\n"
               "  model time*status(0) = x1 x2 x3 grp / ties=efron;\n"
               "run;\n");
    const auto inMemory = run_tavro_in(dir, "--option nothreads p.tav", 300);
    ASSERT_EQ(inMemory.status, 0) << inMemory.err;
    ASSERT_NE(inMemory.out.find("Analysis of Maximum Likelihood Estimates"), std::string::npos);
    for (const char* threads : {"--option nothreads", "--option threads --option cpucount=2"}) {
        SCOPED_TRACE(threads);
        const auto onDisk = run_tavro_in(dir, std::string(threads) + " --option memsize=1M p.tav", 300);
        ASSERT_EQ(onDisk.status, 0) << onDisk.err;
        EXPECT_EQ(first_difference(inMemory.out, onDisk.out), "");
    }
}

// Rows read side by side must come out as the one-by-one read makes them:
// the listing (observations read and used, frequencies, strata, estimates)
// and the output data set, whose rows carry each observation's values and
// the missing STRATA values that OUTPUT keeps, and whose statistics (each
// stratum of some 6,600 rows finished in slices on the workers) are the
// same bytes.
TEST(ThreadListing, MissingValuesClassAndStrataReadTheSameOnAnyThreadCount) {
    const testing_support::TempFolder dir("tavro_thread_listing_missing");
    write_missing_data(dir / "gaps.csv");
    write_text(dir / "p.tav",
               "proc tavro data=gaps;\n"
               "  by b;\n"
               "  class grp;\n"
               "  strata s;\n"
               "  freq f;\n"
               "  id id;\n"
               "  model time*status(0) = x1 x2 grp / ties=efron;\n"
               "  output out=o xbeta=xb stdxbeta=se survival=sv resmart=m resdev=d ressch=c1-c4 wtressch=w1-w4\n"
               "         dfbeta=b1-b4 ld=ld lmax=lmax atrisk=n;\n"
               "run;\n"
               "proc tavro data=gaps;\n"
               "  class grp;\n"
               "  strata s;\n"
               "  model time*status(0) = x1 x2 grp / ties=breslow;\n"
               "run;\n");
    expect_same_on_threads(dir, {"2", "8"}, "o.csv");
}

// The ranges of the continuous variables, read in slices, are those over
// the complete observations on any thread count: the spline's knots span
// x1 from -5 to 4, so its inner knots lie at -3.2, -0.5 and 2.2.
TEST(ThreadListing, ContinuousRangesReadTheSameOnAnyThreadCount) {
    const testing_support::TempFolder dir("tavro_thread_listing_ranges");
    write_range_data(dir / "wide.csv");
    write_text(dir / "p.tav",
               "proc tavro data=wide;\n"
               "  effect s1 = spline(x1 / knotmethod=rangefractions(0.2 0.5 0.8) details);\n"
               "  model time*status(0) = s1 x2 / ties=breslow;\n"
               "run;\n");
    expect_same_on_threads(dir, {"2", "8"}, "");
    const auto serial = run_tavro_in(dir.path(), "--option nothreads p.tav", 300);
    EXPECT_NE(serial.out.find("-3.2\n"), std::string::npos);  // -5 + 0.2 x 9
    EXPECT_NE(serial.out.find("-0.5\n"), std::string::npos);
}

// The facts the walk after a sliced read gathers (the censoring values
// seen, which the warning about an absent censoring value lists, the
// frequencies) are the one-by-one read's: the log and the listing are the
// same bytes on any thread count.
TEST(ThreadListing, CensoringValuesSeenAreTheSameOnAnyThreadCount) {
    const testing_support::TempFolder dir("tavro_thread_listing_censor");
    write_censor_data(dir / "codes.csv");
    write_text(dir / "p.tav",
               "proc tavro data=codes;\n"
               "  freq f;\n"
               "  model time*status(13) = x1;\n"
               "run;\n");
    const auto serial = run_tavro_in(dir.path(), "--option nothreads p.tav", 300);
    ASSERT_NE(serial.err.find("its values are -5, 0, 1, 2, 3, 4, 5, 6, 7, 8, ..."), std::string::npos) << serial.err;
    for (const char* cpus : {"2", "8"}) {
        const auto threaded = run_tavro_in(dir.path(), std::string("--option threads --option cpucount=") + cpus + " p.tav", 300);
        EXPECT_EQ(first_difference(serial.err, threaded.err), "") << cpus;
        EXPECT_EQ(first_difference(serial.out, threaded.out), "") << cpus;
    }
}

// The (start, stop] sweep, split into chunks of event times within each
// stratum, and its start order, sorted on the workers in pieces merged in
// pairs, give the same estimates on any thread count: the listing of
// an Efron fit with profile limits and of a Breslow fit, and the output
// data set's linear predictors.
TEST(ThreadListing, IntervalDataFitTheSameOnAnyThreadCount) {
    const testing_support::TempFolder dir("tavro_thread_listing_intervals");
    write_interval_data(dir / "spans.csv");
    write_text(dir / "p.tav",
               "proc tavro data=spans;\n"
               "  strata g;\n"
               "  weight w;\n"
               "  model (start, stop)*status(0) = x1 x2 / ties=efron risklimits=pl itprint;\n"
               "  output out=o xbeta=xb;\n"
               "run;\n"
               "proc tavro data=spans;\n"
               "  model (start, stop)*status(0) = x1 x2 / ties=breslow;\n"
               "run;\n");
    expect_same_on_threads(dir, {"2", "8"}, "o.csv");
}

// CLASS levels read in slices and added slice after slice come out as the
// one-by-one read leaves them: in order of first appearance under
// ORDER=DATA (b, A, z, though A and z first appear in later slices), by
// the frequencies summed over the slices under ORDER=FREQ, with the
// missing values as a level under MISSING; the same bytes on any thread
// count.
TEST(ThreadListing, ClassLevelsFirstSeenLateReadTheSameOnAnyThreadCount) {
    const testing_support::TempFolder dir("tavro_thread_listing_levels");
    write_level_data(dir / "levels.csv");
    write_text(dir / "p.tav",
               "proc tavro data=levels;\n"
               "  class c(order=data) n(order=data);\n"
               "  freq f;\n"
               "  model time*status(0) = x1 c n / ties=efron;\n"
               "run;\n"
               "proc tavro data=levels;\n"
               "  class c n(order=freq) / missing;\n"
               "  model time*status(0) = x1 c n / ties=breslow;\n"
               "run;\n");
    expect_same_on_threads(dir, {"2", "8"}, "");
    const auto serial = run_tavro_in(dir.path(), "--option nothreads p.tav", 300);
    const std::size_t table = serial.out.find("Class Level Information");
    ASSERT_NE(table, std::string::npos);
    const std::size_t b = serial.out.find(" b ", table), a = serial.out.find(" A ", table), z = serial.out.find(" z ", table);
    EXPECT_LT(b, a);
    EXPECT_LT(a, z);
    EXPECT_NE(z, std::string::npos);
}

// The risk-set rows of continuous covariates, made in slices on the
// workers and walked in order for their sums, tie codes and event times,
// are the one-by-one rows: the listing (counts, means, deviations and
// extremes) and the estimates to the last bit (OUTEST=), with the rows
// written over the sorted rows and, under COVS, beside them; on three
// workers (one making rows) and on eight.
TEST(ThreadListing, RiskRowsMadeInSlicesAreTheSameOnAnyThreadCount) {
    const testing_support::TempFolder dir("tavro_thread_listing_slices");
    write_weighted_data(dir / "wts.csv");
    write_text(dir / "p.tav",
               "proc tavro data=wts outest=e simple;\n"
               "  strata g;\n"
               "  freq f;\n"
               "  weight w;\n"
               "  model time*status(0) = x1 x2 x3 / ties=efron offset=o;\n"
               "run;\n");
    expect_same_on_threads(dir, {"3", "8"}, "e.csv");
    write_text(dir / "p.tav",
               "proc tavro data=wts outest=e simple covs;\n"
               "  model time*status(0) = x3 x1 / ties=breslow;\n"
               "run;\n");
    expect_same_on_threads(dir, {"3", "8"}, "e.csv");
}

}  // namespace
}  // namespace tavro
