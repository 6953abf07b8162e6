// The Breslow and Efron passes against R's coxph (tests/reference/likelihood/
// coxph.R) at zero, the optimum and a far point, on lung, ovarian and
// bladder, with FREQ, WEIGHT, offsets and strata (heart's (start, stop] rows
// are checked against the same reference as the data pass writes them, in
// tests/datapass/risk_set_builder_test.cpp).
//
// Tolerances. The log likelihood is a sum whose terms are about as large as
// the result, so it is compared at 1e-10 relative. The score and the
// information are differences of large sums: the score of the events' x
// and the risk-set means, the information of the positive part D (the
// risk-set cross products) and the mean outer products. Their rounding
// error, ours and R's, is a few units in the last place of those sums, not
// of the result; the score is therefore compared at 1e-10 relative to the
// largest size it takes at the three points (at the optimum it is almost
// zero), and the information at 1e-10 relative plus 1e-13 of D's diagonal
// (500 units of rounding of the sum that cancels).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "likelihood/risk_set_pass.h"
#include "likelihood/risk_rows_fixture.h"

namespace tavro {
namespace {

using testing::BuildRiskRows;
using testing::ExpectNearReference;
using testing::ReadReference;
using testing::ReferenceTable;
using testing::RowFields;
using testing::RunPass;

struct LikelihoodCase {
    const char* reference;  // without the ties suffix
    const char* data;
    std::vector<std::string> columns;
    RowFields fields;
};

const LikelihoodCase kCases[] = {
    {"lung", "lung", {"age", "sex", "ph_ecog"}, {}},
    {"lung_weight", "lung", {"age", "sex", "ph_ecog"}, {.weight = true}},
    {"lung_offset", "lung", {"age", "sex", "ph_ecog"}, {.offset = true}},
    {"ovarian_freq", "ovarian", {"age", "ecog_ps", "rx"}, {.freq = true}},
    {"bladder_strata", "bladder", {"rx", "size", "number"}, {.strata = true}},
    {"bladder_all", "bladder", {"rx", "size", "number"},
     {.freq = true, .weight = true, .offset = true, .strata = true}},
    {"lung_extreme", "lung", {"age"}, {}},
};

struct TiesForm {
    const char* suffix;
    StratumRowsFn rows;
};

const TiesForm kTies[] = {{"_efron", efron_rows}, {"_breslow", breslow_rows}};

void ExpectMatchesR(const LikelihoodCase& c, const TiesForm& ties) {
    const std::string name = std::string(c.reference) + ties.suffix;
    SCOPED_TRACE(name);
    const ReferenceTable data(std::string(c.data) + ".csv", "likelihood");
    const auto rows = BuildRiskRows(data, c.columns, c.fields);
    const auto points = ReadReference(name);
    for (std::size_t k = 0; k < points.size(); ++k) {
        SCOPED_TRACE("point " + std::to_string(k));
        ExpectNearReference(RunPass(rows, points[k].beta, ties.rows), points, k);
    }
}

// A covariate evaluated at each event time, age * log(t), stored as one
// block per event time: the per-event-time passes equal coxph on the data
// split at the event times.
TEST(PartialLikelihoodTest, CovariatesAtEachEventTimeEqualCoxph) {
    const ReferenceTable data("lung.csv", "likelihood");
    std::vector<std::int64_t> candidatesFrom;
    const auto rows = testing::BuildTimeBlocks(
        data, 2,
        [&](std::size_t i, double t) { return std::vector<double>{data(i, "ph_ecog"), data(i, "age") * std::log(t)}; },
        candidatesFrom);
    const struct {
        const char* name;
        BlockRowsFn block;
        BlockCloseFn close;
    } forms[] = {{"lung_tt_efron", efron_block, efron_close}, {"lung_tt_breslow", breslow_block, breslow_close}};
    for (const auto& f : forms) {
        const auto points = ReadReference(f.name);
        for (std::size_t k = 0; k < points.size(); ++k) {
            SCOPED_TRACE(std::string(f.name) + " point " + std::to_string(k));
            ExpectNearReference(testing::RunBlocks(rows, candidatesFrom, points[k].beta, f.block, f.close), points, k);
        }
    }
}

TEST(PartialLikelihoodTest, BreslowAndEfronEqualCoxphOnRealData) {
    for (const auto& c : kCases)
        for (const auto& t : kTies) ExpectMatchesR(c, t);
}

}  // namespace
}  // namespace tavro
