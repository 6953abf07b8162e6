// Values that a table would show alike, as a user exporting a data set
// meets them: numeric codes whose formatted values are equal, texts that
// differ only in leading blanks (both one CLASS level, with a warning that
// says so and how to keep codes apart; STRATA and BY labels that show them
// apart, special missing values among them), and effect names that NAMELEN= cuts to one name. The estimates are R's coxph with factor() of the values the
// levels stand for (tests/reference/effects/told_apart.R).
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/reference_csv.h"
#include "support/step_tables.h"
#include "support/tavro_command.h"
#include "support/temp_folder.h"

namespace tavro {
namespace {

using testing::run_tavro_in;
using testing::write_text;

// R's class_codes: three 13-digit sites, the first two alike in their first
// eight digits.
const char* const kCodes =
    "time,status,site\n5,1,1234567890123\n8,1,1234567890123\n12,0,1234567890123\n3,1,1234567890777\n"
    "4,1,1234567890777\n20,1,1234567890777\n6,1,9876543210123\n9,0,9876543210123\n15,1,9876543210123\n"
    "2,1,1234567890777\n11,1,9876543210123\n7,1,1234567890123\n";

// grp holds a, " a", b and " b".
const char* const kSpaces =
    "time,status,grp\n5,1,a\n8,1, a\n12,0,b\n3,1, b\n4,1,a\n20,1,b\n6,1, a\n9,0,b\n15,1, b\n2,1,a\n11,1,b\n7,1, a\n";

struct ProgramRun {
    testing::CommandResult command;
    nlohmann::json estimates;
    nlohmann::json levels;
};

ProgramRun run_program(const testing_support::TempFolder& dir, const std::string& program) {
    write_text(dir / "p.tav", program);
    ProgramRun r;
    r.command = run_tavro_in(dir, "--json t.json p.tav");
    for (const nlohmann::json& item : testing::named_items(dir / "t.json")) {
        if (item.value("name", std::string()) == "ParameterEstimates") r.estimates = item;
        if (item.value("name", std::string()) == "ClassLevelInfo") r.levels = item;
    }
    return r;
}

// R's estimates of a case of told_apart.csv, in order.
std::vector<double> r_estimates(const std::string& name) {
    std::vector<double> out;
    for (const auto& row : testing_support::read_reference_csv("effects", "told_apart.csv"))
        if (row.at("case") == name) out.push_back(std::stod(row.at("estimate")));
    return out;
}

std::vector<double> estimates(const ProgramRun& r) {
    std::vector<double> out;
    for (std::size_t k = 0; r.estimates.contains("rows") && k < r.estimates["rows"].size(); ++k)
        out.push_back(testing::table_cell(r.estimates, k, "Estimate").get<double>());
    return out;
}

// The strata's labels in the event summary of the run's JSON: the STRATA
// variable's column, without the blanks that align it.
std::vector<std::string> stratum_labels(const testing_support::TempFolder& dir, const char* column) {
    std::vector<std::string> labels;
    for (const nlohmann::json& item : testing::named_items(dir / "t.json")) {
        if (item.value("name", std::string()) != "CensoredSummary") continue;
        for (std::size_t k = 0; k + 1 < item["rows"].size(); ++k) {
            std::string label = testing::table_cell(item, k, column).get<std::string>();
            label.erase(0, label.find_first_not_of(' '));
            labels.push_back(label);
        }
    }
    return labels;
}

const std::string kCodesWarning =
    "WARNING: The CLASS variable site has 3 distinct values but 2 levels: values whose formatted values (12 "
    "characters) are equal share a level. To keep them apart, declare site character in the data set's schema "
    "sidecar (NAME.schema.json), or give it a format wide enough for every digit (such as 20.).";

// The codes pool into two levels under the default format, with the
// warning; declared character, or given a format as wide as their digits,
// they are three levels whose estimates are R's factor(site), 0.3732428 and
// -0.2922478, without it.
TEST(ToldApart, CodesThatFormatAlikeAreWarnedOf) {
    struct Case {
        const char* schema;
        std::size_t parameters;
        bool warned;
    };
    const Case cases[] = {
        {nullptr, 1, true},
        {R"({"variables":[{"name":"site","type":"character","length":13}]})", 2, false},
        {R"({"variables":[{"name":"site","format":"20."}]})", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.schema != nullptr ? c.schema : "no schema");
        const testing_support::TempFolder dir("tavro_told_apart");
        write_text(dir / "codes.csv", kCodes);
        if (c.schema != nullptr) write_text(dir / "codes.schema.json", c.schema);
        const ProgramRun r = run_program(dir, "proc tavro data=codes; class site(ref=first); model time*status(0) = site / ties=efron "
                                       "gconv=1e-12; run;\n");
        EXPECT_EQ(r.command.status, 0) << r.command.err;
        EXPECT_EQ(r.command.err.find(kCodesWarning) != std::string::npos, c.warned) << r.command.err;
        const std::vector<double> b = estimates(r);
        ASSERT_EQ(b.size(), c.parameters);
        if (c.parameters == 2) {
            const std::vector<double> want = r_estimates("codes");
            ASSERT_EQ(want.size(), 2u);
            for (std::size_t k = 0; k < 2; ++k) EXPECT_NEAR(b[k], want[k], 1e-7);
        }
    }
}

// Four codes alike in their first eight digits make one level: the warning
// comes before the note that the variable has only one level.
TEST(ToldApart, CodesPooledIntoOneLevel) {
    const testing_support::TempFolder dir("tavro_told_apart");
    write_text(dir / "codes.csv",
               "time,status,site\n5,1,1234567890123\n8,1,1234567890124\n12,0,1234567890125\n3,1,1234567890126\n"
               "4,1,1234567890123\n20,1,1234567890124\n");
    const ProgramRun r = run_program(dir, "proc tavro data=codes; class site; model time*status(0) = site; run;\n");
    const std::size_t warning = r.command.err.find("The CLASS variable site has 4 distinct values but 1 level:");
    const std::size_t note = r.command.err.find("has only one level");
    EXPECT_NE(warning, std::string::npos) << r.command.err;
    EXPECT_NE(note, std::string::npos) << r.command.err;
    EXPECT_LT(warning, note);
}

// Texts that differ only in leading blanks are one level, as their
// left-aligned formatted values are: the level table lists a and b, and the
// fit is R's factor(trimws(grp)), b -2.3933911, every parameter estimated.
TEST(ToldApart, LeadingBlanksShareTheLevelThatIsListedAndFitted) {
    const testing_support::TempFolder dir("tavro_told_apart");
    write_text(dir / "spaces.csv", kSpaces);
    const ProgramRun r = run_program(dir, "proc tavro data=spaces; class grp(ref=first); model time*status(0) = grp / ties=efron "
                                   "gconv=1e-12; run;\n");
    EXPECT_EQ(r.command.status, 0) << r.command.err;
    EXPECT_NE(r.command.err.find("WARNING: The CLASS variable grp has 4 distinct values but 2 levels: values that differ "
                                 "only in leading blanks share a level"),
              std::string::npos)
        << r.command.err;
    EXPECT_EQ(r.command.err.find("no information"), std::string::npos) << r.command.err;
    ASSERT_TRUE(r.levels.contains("rows"));
    ASSERT_EQ(r.levels["rows"].size(), 2u);
    EXPECT_EQ(testing::table_cell(r.levels, 0, "Value"), "a");
    EXPECT_EQ(testing::table_cell(r.levels, 1, "Value"), "b");
    const std::vector<double> b = estimates(r), want = r_estimates("spaces");
    ASSERT_EQ(b.size(), 1u);
    ASSERT_EQ(want.size(), 1u);
    EXPECT_NEAR(b[0], want[0], 1e-7);
}

// Past 16384 rows the levels are collected in slices on the workers, and
// in a BY group per group: the values are counted the same way, and a BY
// group's warning names the group.
TEST(ToldApart, PooledValuesAreCountedInSlicesAndGroups) {
    const testing_support::TempFolder dir("tavro_told_apart");
    std::string rows = "g,time,status,site\n";
    const char* const codes[] = {"1234567890123", "1234567890777", "9876543210123", "1234567890999"};
    for (int r = 0; r < 20000; ++r)
        rows += std::string(r < 10000 ? "1" : "2") + "," + std::to_string(1 + r % 97) + "," + std::to_string(r % 3 == 0 ? 0 : 1) +
                "," + codes[(r / 3) % (r < 10000 ? 4 : 3)] + "\n";
    write_text(dir / "many.csv", rows);
    const ProgramRun whole = run_program(dir, "proc tavro data=many; class site; model time*status(0) = site; run;\n");
    EXPECT_NE(whole.command.err.find("The CLASS variable site has 4 distinct values but 2 levels"), std::string::npos)
        << whole.command.err;
    const ProgramRun groups = run_program(dir, "proc tavro data=many; by g; class site; model time*status(0) = site; run;\n");
    EXPECT_NE(groups.command.err.find("The CLASS variable site has 4 distinct values but 2 levels: values whose formatted "
                                      "values (12 characters) are equal share a level. To keep them apart, declare site "
                                      "character in the data set's schema sidecar (NAME.schema.json), or give it a format "
                                      "wide enough for every digit (such as 20.).\nNOTE: The above message was for the BY "
                                      "group g=1."),
              std::string::npos)
        << groups.command.err;
    EXPECT_NE(groups.command.err.find("The CLASS variable site has 3 distinct values but 2 levels"), std::string::npos)
        << groups.command.err;
}

// STRATA and BY keep the codes apart and now print them apart too: a
// stratum label whose eight characters another value shares shows the
// whole value, and a BY line whose formatted value reads back as another
// number adds the whole value.
TEST(ToldApart, StrataAndByGroupsOfCodesAreLabelledApart) {
    const testing_support::TempFolder dir("tavro_told_apart");
    write_text(dir / "codes.csv", kCodes);
    ProgramRun r = run_program(dir, "proc tavro data=codes; strata site; model time*status(0) = ; run;\n");
    EXPECT_EQ(r.command.status, 0) << r.command.err;
    EXPECT_EQ(stratum_labels(dir, "site"), (std::vector<std::string>{"1234567890123", "1234567890777", "9.88e+12"}));
    r = run_program(dir, "proc tavro data=codes; by site notsorted; model time*status(0) = ; run;\n");
    EXPECT_NE(r.command.out.find("site=1.2345679E12 (1234567890123)"), std::string::npos) << r.command.out;
    EXPECT_NE(r.command.out.find("site=1.2345679E12 (1234567890777)"), std::string::npos) << r.command.out;
}

// BY groups whose values a format shows alike are four groups, and the BY
// lines of the listing and the log's notes that name a group (here after
// the pooled-level warning of c, in every group) show them apart: a text
// with leading blanks by its whole value quoted, a number past 2^53 by the
// digits of its whole value, the value its NOTE of the reading names.
TEST(ToldApart, ByValuesShownAlikeAreLabelledApart) {
    struct Case {
        const char* name;
        std::vector<std::string> values;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {"blanks", {"\" a\"", "\" b\"", "a", "b"}, {"g=a (\" a\")", "g=b (\" b\")", "g=a", "g=b"}},
        {"digits",
         {"123456789012345678", "123456789012345700", "223456789012345678"},
         {"g=1.2345679E17 (123456789012345680)", "g=1.2345679E17 (123456789012345696)", "g=2.2345679E17 (223456789012345664)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing_support::TempFolder dir("tavro_told_apart");
        std::string rows = "g,time,status,c\n";
        for (const std::string& g : c.values)
            for (int k = 0; k < 6; ++k) rows += g + "," + std::to_string(3 + 2 * k) + "," + (k == 5 ? "0" : "1") + "," + (k % 2 ? "x" : "\" x\"") + "\n";
        write_text(dir / "g.csv", rows);
        const ProgramRun r = run_program(dir, "proc tavro data=g; by g; class c; model time*status(0) = c; run;\n");
        EXPECT_EQ(r.command.status, 0) << r.command.err;
        std::size_t line = 0, note = 0;
        for (const std::string& label : c.labels) {
            line = r.command.out.find("- " + label + " -", line);
            EXPECT_NE(line, std::string::npos) << label << "\n" << r.command.out;
            note = r.command.err.find("NOTE: The above message was for the BY group " + label + ".\n", note);
            EXPECT_NE(note, std::string::npos) << label << "\n" << r.command.err;
        }
    }
}

// Missing values of a STRATA variable under MISSING (., ._, .A and .Z) are
// strata of their own in the one order of missing values, the BY order
// (._ . .A .Z): the event summary lists them so, each labelled by its own
// text, and BASELINE OUT= writes their curves in that order; CLASS levels
// in internal order follow it too.
TEST(ToldApart, SpecialMissingStrataInByOrder) {
    const testing_support::TempFolder dir("tavro_told_apart");
    std::string rows = "time,status,x,z\n";
    const char* const codes[] = {".Z", ".A", ".", "._"};
    for (int k = 0; k < 24; ++k)
        rows += std::to_string(2 + (7 * k) % 13) + "," + (k % 5 == 4 ? "0" : "1") + "," + std::to_string(k % 3) + "," + codes[k / 6] + "\n";
    write_text(dir / "m.csv", rows);
    const ProgramRun r =
        run_program(dir, "proc tavro data=m; strata z / missing; model time*status(0) = x; baseline out=b survival=s; run;\n");
    EXPECT_EQ(r.command.status, 0) << r.command.err;
    EXPECT_EQ(stratum_labels(dir, "z"), (std::vector<std::string>{"._", ".", ".A", ".Z"}));
    std::vector<std::string> written;
    std::istringstream b(testing::slurp(dir / "b.csv"));
    std::string line;
    std::getline(b, line);
    ASSERT_EQ(line.substr(0, 4), "x,z,");
    while (std::getline(b, line)) {
        const std::string z = line.substr(line.find(',') + 1, line.find(',', line.find(',') + 1) - line.find(',') - 1);
        if (written.empty() || written.back() != z) written.push_back(z);
    }
    EXPECT_EQ(written, (std::vector<std::string>{"._", "", ".A", ".Z"}));
    // CLASS levels in internal order take the same order.
    const ProgramRun c = run_program(dir, "proc tavro data=m; class z(order=internal) / missing; model time*status(0) = z; run;\n");
    ASSERT_TRUE(c.levels.contains("rows")) << c.command.err;
    std::vector<std::string> levels;
    for (std::size_t k = 0; k < c.levels["rows"].size(); ++k) levels.push_back(testing::table_cell(c.levels, k, "Value").get<std::string>());
    EXPECT_EQ(levels, (std::vector<std::string>{"._", ".", ".A", ".Z"}));
}

// Effect names cut to NAMELEN=20 characters that become one name are
// warned of by their whole names; NAMELEN=32 keeps them apart.
TEST(ToldApart, EffectNamesCutAlikeAreWarnedOf) {
    const std::string warning =
        "WARNING: The effects baseline_tumour_size_mm and baseline_tumour_size_cm are both named baseline_tumour_size, "
        "as effect names are cut to NAMELEN=20 characters, so their rows cannot be told apart.";
    const testing_support::TempFolder dir("tavro_told_apart");
    write_text(dir / "long.csv",
               "time,status,baseline_tumour_size_mm,baseline_tumour_size_cm,sex\n306,1,74,7,1\n455,1,68,6,1\n1010,0,56,6,2\n"
               "210,1,57,5,1\n883,1,60,5,2\n1022,0,74,8,1\n310,1,68,7,2\n361,1,71,7,2\n");
    for (const std::string proc : {"proc tavro data=long;", "proc tavro data=long namelen=32;"}) {
        SCOPED_TRACE(proc);
        const ProgramRun r = run_program(dir, proc + " model time*status(0) = baseline_tumour_size_mm baseline_tumour_size_cm sex; run;\n");
        EXPECT_EQ(r.command.err.find(warning) != std::string::npos, proc.find("namelen") == std::string::npos) << r.command.err;
    }
}

}  // namespace
}  // namespace tavro
