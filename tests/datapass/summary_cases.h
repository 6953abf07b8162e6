// The cases of tests/reference/datapass/reference.R's summaries: each BY
// group's kept rows, stratum by stratum, as the data pass would hand them
// to the statistics (complete cases, frequencies truncated, positive
// weights).
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "support/reference_csv.h"

namespace tavro::testing_support {

// Describes one run over a data set. The order of `continuous` and `classes` fixes the order of
// the values and levels in each row, and so the layout of the tables built from them.
struct SummaryCase {
    const char* name;
    const char* set;
    std::vector<std::string> continuous;
    std::vector<std::string> classes;
    const char* stratum;  // "" when unstratified
    // `summary_strata` rounds the result down and drops the row if less than 1 remains.
    std::function<double(const CsvRow&)> frequency;  // null: 1
    std::function<double(const CsvRow&)> weight;     // null: 1
    // This one must be set: it is called without the null check the other two get, and an empty
    // `std::function` throws when called.
    std::function<bool(const CsvRow&)> event;
};

// `values` runs parallel to the case's `continuous` and `levels` to its `classes`.
struct SummaryRow {
    std::vector<double> values;       // the continuous variables
    std::vector<std::string> levels;  // the CLASS values
    double frequency;
    double weight;
    bool event;
};

struct SummaryStratum {
    std::string value;
    std::vector<SummaryRow> rows;
};

inline double number(const CsvRow& row, const std::string& name) {
    const std::string& text = row.at(name);
    // A missing number becomes NaN, which compares false with everything: an event test such as
    // `status == 2` then yields false.
    return text == "." || text.empty() ? std::nan("") : std::stod(text);
}

inline const std::vector<SummaryCase>& summary_cases() {
    // Built on the first call and kept for the rest of the run, so the returned reference stays
    // valid. In the weighted cases a `prior` of 10 gives the frequency 1 + 10 / 10 = 2, a `karno`
    // of 60 the weight 1.2, and an `id` of 5 the frequency 1 + 2 = 3.
    static const std::vector<SummaryCase> cases = {
        {"lung", "lung", {"age", "wt_loss"}, {"ph_ecog", "sex"}, "", nullptr, nullptr,
         [](const CsvRow& r) { return number(r, "status") == 2; }},
        {"lung_strata", "lung", {"age", "wt_loss"}, {"ph_ecog"}, "sex", nullptr, nullptr,
         [](const CsvRow& r) { return number(r, "status") == 2; }},
        {"veteran_weight", "veteran", {"age", "diagtime"}, {"celltype", "prior"}, "trt",
         [](const CsvRow& r) { return 1 + number(r, "prior") / 10; },
         [](const CsvRow& r) { return number(r, "karno") / 50; },
         [](const CsvRow& r) { return number(r, "status") == 1; }},
        {"colon_freq", "colon", {"age", "nodes"}, {"rx", "differ"}, "",
         [](const CsvRow& r) { return 1 + std::fmod(number(r, "id"), 3.0); }, nullptr,
         [](const CsvRow& r) { return number(r, "status") == 1; }},
    };
    return cases;
}

// The kept rows of the case, per stratum in sorted order of its values.
inline std::vector<SummaryStratum> summary_strata(const SummaryCase& c) {
    std::vector<SummaryStratum> strata;
    for (const CsvRow& r : read_reference_csv("datapass", std::string(c.set) + ".csv")) {
        std::vector<std::string> needed = c.continuous;
        needed.insert(needed.end(), c.classes.begin(), c.classes.end());
        // `time` is not stored in the row, but a row without it is not a complete case and must
        // not be counted.
        needed.push_back("time");
        if (*c.stratum != '\0') needed.push_back(c.stratum);
        // Completeness is judged on the text, before any conversion, so CLASS values that are not
        // numbers are covered too.
        if (std::any_of(needed.begin(), needed.end(), [&](const std::string& n) { return r.at(n) == "."; })) continue;
        SummaryRow row;
        row.frequency = c.frequency ? std::floor(c.frequency(r)) : 1.0;
        row.weight = c.weight ? c.weight(r) : 1.0;
        // The conditions are negated so that a NaN frequency or weight also drops the row;
        // `frequency < 1` would let NaN through.
        if (!(row.frequency >= 1) || !(row.weight > 0)) continue;
        for (const std::string& v : c.continuous) row.values.push_back(number(r, v));
        for (const std::string& v : c.classes) row.levels.push_back(r.at(v));
        row.event = c.event(r);
        // Without a stratum variable the rows share the value "1", which the reference tables are
        // matched against.
        const std::string value = *c.stratum != '\0' ? r.at(c.stratum) : "1";
        auto it = std::find_if(strata.begin(), strata.end(), [&](const SummaryStratum& s) { return s.value == value; });
        if (it == strata.end()) it = strata.insert(strata.end(), SummaryStratum{value, {}});
        it->rows.push_back(std::move(row));
    }
    // The strata were appended in order of first appearance. They are sorted as text, so "10"
    // would come before "2"; the rows inside a stratum keep their file order.
    std::sort(strata.begin(), strata.end(), [](const SummaryStratum& a, const SummaryStratum& b) { return a.value < b.value; });
    return strata;
}

// The distinct values of CLASS variable k over all strata, sorted.
inline std::vector<std::string> case_levels(const std::vector<SummaryStratum>& strata, std::size_t k) {
    std::vector<std::string> levels;
    for (const SummaryStratum& s : strata)
        for (const SummaryRow& r : s.rows) levels.push_back(r.levels[k]);
    std::sort(levels.begin(), levels.end());
    // `std::unique` removes adjacent duplicates only, so the sort has to come first. The order is
    // that of text, not of numbers.
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
    return levels;
}

}  // namespace tavro::testing_support
