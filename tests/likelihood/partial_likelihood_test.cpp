// The Breslow and Efron passes against R's coxph (tests/reference/likelihood/
// coxph.R) at zero, the optimum and a far point, on lung, ovarian, bladder
// and heart, with FREQ, WEIGHT, offsets, strata and (start, stop] data.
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
using testing::PassResult;
using testing::ReferenceTable;
using testing::RowFields;
using testing::RunPass;

struct ReferencePoint {
    std::vector<double> beta, score, information;
    double logLik = 0.0;
};

std::vector<ReferencePoint> ReadReference(const std::string& name) {
    const ReferenceTable t(name + ".csv", "likelihood");
    std::vector<ReferencePoint> points(3);
    for (std::size_t r = 0; r < t.size(); ++r) {
        ReferencePoint& pt = points.at(static_cast<std::size_t>(t(r, "point")));
        const double v = t(r, "value");
        switch (static_cast<int>(t(r, "kind"))) {
            case 0: pt.beta.push_back(v); break;
            case 1: pt.logLik = v; break;
            case 2: pt.score.push_back(v); break;
            default: pt.information.push_back(v); break;
        }
    }
    return points;
}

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
    {"heart", "heart", {"age", "year", "surgery", "transplant"}, {.counting = true}},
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
    const std::size_t p = c.columns.size();
    std::vector<double> scoreSize(p, 0.0);
    for (const auto& pt : points)
        for (std::size_t k = 0; k < p; ++k) scoreSize[k] = std::max(scoreSize[k], std::fabs(pt.score[k]));
    for (std::size_t k = 0; k < points.size(); ++k) {
        SCOPED_TRACE("point " + std::to_string(k));
        const ReferencePoint& ref = points[k];
        const PassResult got = RunPass(rows, ref.beta, ties.rows);
        EXPECT_NEAR(got.logLik, ref.logLik, 1e-10 * std::fabs(ref.logLik));
        for (std::size_t i = 0; i < p; ++i) EXPECT_NEAR(got.score[i], ref.score[i], 1e-10 * scoreSize[i]) << i;
        std::size_t idx = 0;
        for (std::size_t i = 0; i < p; ++i)
            for (std::size_t j = 0; j <= i; ++j, ++idx) {
                const double dScale = std::sqrt(got.positive[i * (i + 3) / 2] * got.positive[j * (j + 3) / 2]);
                EXPECT_NEAR(got.information[idx], ref.information[idx],
                            1e-10 * std::fabs(ref.information[idx]) + 1e-13 * dScale)
                    << i << "," << j;
            }
    }
}

TEST(PartialLikelihoodTest, BreslowAndEfronEqualCoxphOnRealData) {
    for (const auto& c : kCases)
        for (const auto& t : kTies) ExpectMatchesR(c, t);
}

}  // namespace
}  // namespace tavro
