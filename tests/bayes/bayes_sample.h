// Running a Bayesian step and reading its posterior sample (OUTPOST=), with
// the Monte Carlo errors of what the sample estimates: the mean, the
// standard deviation and the distribution function at a point, each by
// batch means, so that a tolerance of 4 MCSE holds for draws that are
// correlated as a sampler's are.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "support/reference_csv.h"
#include "support/step_tables.h"
#include "support/tavro_command.h"

namespace tavro::testing {

struct SampleRun {
    CommandResult command;
    std::map<std::string, std::vector<double>> columns;  // the OUTPOST= columns by name
    std::map<std::string, nlohmann::json> tables;        // the printed tables by name (the last of each)
};

// Runs program in a fresh folder with the data of tests/data/bayes; the
// program writes its sample to "post.csv" of that folder.
inline SampleRun run_sample(const std::string& name, const std::string& program, const std::string& options = "") {
    const testing_support::TempFolder dir(name);
    write_text(dir / "p.tav", program);
    SampleRun run;
    run.command = run_tavro_in(dir, options + " --json t.json --data-dir " + std::string(TAVRO_TEST_DATA_DIR) + "/bayes p.tav", 300);
    run.tables = tables_by_name(dir / "t.json");
    if (!std::filesystem::exists(dir / "post.csv")) return run;
    for (const auto& row : testing_support::read_csv_rows((dir / "post.csv").string()))
        for (const auto& [column, cell] : row) run.columns[column].push_back(std::stod(cell));
    return run;
}

// An estimate from draws with its Monte Carlo standard error.
struct Estimate {
    double value = 0.0;
    double mcse = 0.0;
};

// The mean of g over the draws, with its MCSE from 25 batch means.
template <class G>
Estimate batch_mean(const std::vector<double>& x, G g) {
    constexpr std::size_t kBatches = 25;
    const std::size_t size = x.size() / kBatches;
    std::vector<double> means(kBatches, 0.0);
    double total = 0.0;
    for (std::size_t k = 0; k < kBatches; ++k) {
        for (std::size_t i = k * size; i < (k + 1) * size; ++i) means[k] += g(x[i]);
        means[k] /= static_cast<double>(size);
        total += means[k];
    }
    const double m = total / kBatches;
    double ss = 0.0;
    for (double v : means) ss += (v - m) * (v - m);
    return {m, std::sqrt(ss / (kBatches - 1) / kBatches)};
}

inline Estimate sample_mean(const std::vector<double>& x) {
    return batch_mean(x, [](double v) { return v; });
}

// The standard deviation, its MCSE by the delta method from the variance's.
inline Estimate sample_sd(const std::vector<double>& x) {
    const double m = sample_mean(x).value;
    const Estimate var = batch_mean(x, [m](double v) { return (v - m) * (v - m); });
    const double sd = std::sqrt(var.value);
    return {sd, var.mcse / (2.0 * sd)};
}

// The share of draws at or below q.
inline Estimate sample_cdf(const std::vector<double>& x, double q) {
    return batch_mean(x, [q](double v) { return v <= q ? 1.0 : 0.0; });
}

}  // namespace tavro::testing
