// CLASS levels, orders, reference levels and codings of the lung, veteran and
// colon data against the values that tests/reference/effects/levels.R takes
// from R.
#include <cmath>
#include <cstdlib>
#include <set>

#include "effects/level_lists.h"
#include "effects/level_fixture.h"
#include "host/missing.h"

namespace tavro::testing {
namespace {

// One reference data set: the name that open_reference() takes and that the CSV rows carry, and
// the CLASS and continuous variables its model is built with. The position of a name in classes is
// also its index in classVars_, so the tests use one j for both. An empty continuous list is
// allowed.
struct DataSetCase {
    const char* set;
    std::vector<std::string> classes;
    std::vector<std::string> continuous;
};

// The vector is a function-local static, so references and pointers to its elements stay valid for
// the whole run; the coding test keeps such a pointer.
const std::vector<DataSetCase>& cases() {
    static const std::vector<DataSetCase> c = {
        {"lung", {"inst", "sex", "ph_ecog"}, {"age"}},
        {"veteran", {"celltype", "prior", "karno", "months"}, {"age"}},
        {"colon", {"rx", "differ", "extent", "nodes"}, {}},
    };
    return c;
}

// The reference rows of one variable, order and direction, in level order.
std::vector<std::map<std::string, std::string>> expected(const std::string& set, const std::string& variable,
                                                         const std::string& order, int descending) {
    // The file is read on the first call only. Each call then scans all rows and copies the
    // matching ones, keeping file order, which compare() relies on as level order.
    static const auto all = read_reference("levels.csv");
    std::vector<std::map<std::string, std::string>> out;
    for (const auto& row : all) {
        if (row.at("set") == set && row.at("variable") == variable && row.at("order") == order &&
            std::stoi(row.at("descending")) == descending)
            out.push_back(row);
    }
    // No match gives an empty vector, which check_orders() takes as a combination without
    // reference values.
    return out;
}

// Casts the first character of the code, so this works only for LevelOrder values that are the
// character codes themselves.
LevelOrder order_of(const std::string& code) { return static_cast<LevelOrder>(code[0]); }

// The parameter is passed on to collect(): false asks for the serial path, true for the threaded
// one.
class LevelsReferenceTest : public LevelTest, public ::testing::WithParamInterface<bool> {
protected:
    // Checks every variable of every set in every order against R; with
    // missing values as levels for the "_m" variants.
    void check_orders(bool threads) {
        for (const DataSetCase& c : cases()) {
            for (const char* code : {"D", "M", "I", "X", "Y", "Z"}) {
                for (int descending = 0; descending <= 1; ++descending) {
                    for (std::size_t j = 0; j < c.classes.size(); ++j) {
                        for (bool missing : {false, true}) {
                            const std::string name = c.classes[j] + (missing ? "_m" : "");
                            const auto rows = expected(c.set, name, code, descending);
                            // Tested before the data set is opened, so a combination without
                            // reference rows costs no collection and is skipped, not failed.
                            if (rows.empty()) continue;
                            open_reference(c.set);
                            model(c.classes, c.continuous);
                            for (ClassVarRecord& v : classVars_) v.levelNameWidth = 16;
                            // The order, direction and missing option go to variable j alone,
                            // after model() and before collect(), which reads them.
                            classVars_[j].orderCode = order_of(code);
                            classVars_[j].descending = descending;
                            classVars_[j].missingLevels = missing ? 1 : 0;
                            collect(threads);
                            SCOPED_TRACE(std::string(c.set) + " " + name + " " + code + (descending ? " descending" : ""));
                            // A failed ASSERT in compare() returns from compare() only, so the
                            // loops go on with the next combination and the trace above names the
                            // one that failed.
                            compare(static_cast<std::int32_t>(j), rows);
                        }
                    }
                }
            }
        }
    }

    void compare(std::int32_t j, const std::vector<std::map<std::string, std::string>>& rows) {
        const ClassVarRecord& v = classVars_[static_cast<std::size_t>(j)];
        // Must stop here on a mismatch, because the loop below indexes the levels and
        // representatives by the row count.
        ASSERT_EQ(v.levelCount, static_cast<std::int32_t>(rows.size()));
        const std::vector<std::string> got = levels(j);
        for (std::size_t k = 0; k < rows.size(); ++k) {
            EXPECT_EQ(got[k], rows[k].at("level")) << "position " << k;
            const std::string& rep = rows[k].at("representative");
            const LevelValue& r = v.representatives[k];
            if (v.variable->type == kVariableCharacter) {
                // The text is taken by its stored length, and trailing blanks are then cut before
                // the comparison with the CSV value.
                std::string text(r.text, static_cast<std::size_t>(r.length));
                while (!text.empty() && text.back() == ' ') text.pop_back();
                EXPECT_EQ(text, rep);
            } else if (rep == ".") {
                // A missing number is written as "." in the CSV. It needs its own branch because
                // strtod(".") converts nothing and returns 0.
                EXPECT_TRUE(is_missing(r.number));
            } else {
                // Exact equality is intended: the representative is a stored value, not a computed
                // one.
                EXPECT_EQ(r.number, std::strtod(rep.c_str(), nullptr)) << "position " << k;
            }
        }
    }
};

TEST_P(LevelsReferenceTest, LevelOrdersEqualR) { check_orders(GetParam()); }

// ORDER=FREQ: the counts in level order never rise (ties fall where the
// Shell sort puts them).
TEST_P(LevelsReferenceTest, FrequencyOrderNeverRises) {
    for (const DataSetCase& c : cases()) {
        for (std::size_t j = 0; j < c.classes.size(); ++j) {
            const auto rows = expected(c.set, c.classes[j], "X", 0);
            std::map<std::string, long> counts;
            for (const auto& r : rows) counts[r.at("level")] = std::stol(r.at("frequency"));
            open_reference(c.set);
            model(c.classes, c.continuous);
            classVars_[j].orderCode = LevelOrder::Freq;
            collect(GetParam());
            const auto got = levels(static_cast<std::int32_t>(j));
            ASSERT_EQ(got.size(), rows.size());
            // Only neighbours are compared, which is enough for the whole sequence: counts 5, 3, 3
            // pass, while 3, 5 fails at k = 1. Equal counts may come in either order.
            for (std::size_t k = 1; k < got.size(); ++k) EXPECT_GE(counts[got[k - 1]], counts[got[k]]) << c.set << " " << c.classes[j];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SerialAndThreaded, LevelsReferenceTest, ::testing::Values(false, true));

TEST_F(LevelTest, ContinuousRangesEqualR) {
    for (const auto& row : read_reference("ranges.csv")) {
        for (const DataSetCase& c : cases()) {
            if (row.at("set") != c.set) continue;
            open_reference(c.set);
            model(c.classes, c.continuous);
            // One row is enough, since no data set in cases() lists more than one continuous
            // variable.
            double ranges[1][2] = {};
            collect(false, 2, ranges);
            EXPECT_EQ(ranges[0][0], std::strtod(row.at("centre").c_str(), nullptr)) << c.set;
            EXPECT_EQ(ranges[0][1], std::strtod(row.at("halfrange").c_str(), nullptr)) << c.set;
        }
    }
}

ClassCoding coding_of(const std::string& name) {
    static const std::map<std::string, ClassCoding> codes = {
        {"EFFECT", ClassCoding::Effect},           {"REF", ClassCoding::Reference},
        {"POLY", ClassCoding::Polynomial},         {"ORDINAL", ClassCoding::Ordinal},
        {"BATH", ClassCoding::Bathtub},            {"ORTHEFFECT", ClassCoding::OrthEffect},
        {"ORTHREF", ClassCoding::OrthReference},   {"ORTHPOLY", ClassCoding::OrthPolynomial},
        {"ORTHORDINAL", ClassCoding::OrthOrdinal}, {"ORTHBATH", ClassCoding::OrthBathtub}};
    // An unknown name throws std::out_of_range instead of falling back to some default coding.
    return codes.at(name);
}

// The coding of every level in internal order with the reference first and
// last: the closed forms and R's contr.treatment, contr.sum and contr.poly.
// The orthonormalized columns of at most eight levels lose a few hundred
// ulps to Gram-Schmidt on centred columns (R uses Householder): 1e-12 of the
// entries' scale sqrt(n); raw powers of values up to 33^7 carry none.
TEST_F(LevelTest, CodingMatricesEqualR) {
    // Collects the CSV entries of one matrix under a joined key of set, variable, coding and
    // reference, so that each model is collected once per matrix and not once per entry.
    std::map<std::string, std::vector<std::map<std::string, std::string>>> groups;
    for (const auto& row : read_reference("codings.csv"))
        groups[row.at("set") + "|" + row.at("variable") + "|" + row.at("coding") + "|" + row.at("reference")].push_back(row);
    // Without this check an empty reference file would let the loop run zero times and the test
    // pass.
    ASSERT_FALSE(groups.empty());
    for (const auto& [key, rows] : groups) {
        const auto& first = rows.front();
        const DataSetCase* c = nullptr;
        for (const DataSetCase& d : cases()) {
            if (first.at("set") == d.set) c = &d;
        }
        ASSERT_NE(c, nullptr);
        std::size_t j = 0;
        while (c->classes[j] != first.at("variable")) ++j;
        open_reference(c->set);
        model(c->classes, c->continuous);
        classVars_[j].orderCode = LevelOrder::Internal;
        classVars_[j].coding = coding_of(first.at("coding"));
        // 0 in the reference column selects the first level, any other number the last.
        classVars_[j].reference = std::stoi(first.at("reference")) == 0 ? ReferenceLevel::First : ReferenceLevel::Last;
        collect(false);
        const ClassVarRecord& v = classVars_[j];
        const std::int32_t m = v.levelCount - 1;
        // The matrix has one column fewer than there are levels, and the CSV holds one row per
        // entry: 4 levels need 4 * 3 = 12 rows.
        ASSERT_EQ(static_cast<std::size_t>(v.levelCount * m), rows.size()) << key;
        std::vector<double> coded(static_cast<std::size_t>(m));
        for (const auto& row : rows) {
            const int l = std::stoi(row.at("row")), col = std::stoi(row.at("column"));
            // Refills the buffer of m columns for level l on each entry, though only column col is
            // then checked.
            zlevflr(&v, coded.data(), l, m, 1.0);
            const double want = std::strtod(row.at("value").c_str(), nullptr);
            // The tolerance is absolute up to magnitude 1 and relative above it: an entry of 0.5
            // may differ by 1e-12, one of 33^7, about 4.26e10, by about 0.043.
            EXPECT_NEAR(coded[static_cast<std::size_t>(col)], want, 1e-12 * std::max(1.0, std::fabs(want)))
                << key << " row " << l << " column " << col;
        }
    }
}

}  // namespace
}  // namespace tavro::testing
