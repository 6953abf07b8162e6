// Options and statements that once did nothing without a word, run through
// the tavro command: each either acts or the log says why not. MODEL
// INITIAL= starts the iterations (ITPRINT shows the start); a second BY
// statement is reported and the first one's groups are analysed; a program
// that assigns a variable of the response is refused at the statement's
// line; a BY group without usable observations is reported by its BY
// values, left unfitted (return code 108, so exit status 1) and the other
// groups are fitted as they are alone.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "support/tavro_command.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::run_tavro_in;
using testing::slurp;
using testing::write_text;

// Three BY groups of g; every row of group 2 lacks x.
const char* const kData =
    "g,c,start,time,status,x\n"
    "1,a,0,5,1,0.5\n1,b,0,8,0,1.2\n1,a,1,3,1,-0.3\n1,b,0,9,1,2.0\n1,a,0,2,0,0.1\n1,b,0,7,1,1.5\n"
    "2,a,0,4,1,.\n2,b,0,6,0,.\n"
    "3,a,0,5,1,0.3\n3,b,0,8,1,1.1\n3,a,0,2,0,-0.5\n3,b,0,6,1,0.7\n3,a,0,9,0,1.9\n3,b,0,1,1,0.2\n";

struct StepRun {
    testing::CommandResult result;
    Json items;  // the --json document's items
};

// The header and the rows of one BY group of kData.
std::string group_rows(const std::string& g) {
    std::istringstream in(kData);
    std::string line, out;
    for (bool header = true; std::getline(in, line); header = false)
        if (header || line.rfind(g + ",", 0) == 0) out += line + "\n";
    return out;
}

StepRun run_program(const std::string& name, const std::string& program, const std::string& data = kData) {
    const testing_support::TempFolder dir("options_in_effect_" + name);
    write_text(dir / "d.csv", data);
    write_text(dir / "p.tav", program);
    StepRun r;
    r.result = run_tavro_in(dir, "--json out.json p.tav");
    const std::string text = slurp(dir / "out.json");
    r.items = text.empty() ? Json::array() : Json::parse(text)["items"];
    return r;
}

std::size_t column_of(const Json& table, const std::string& name) {
    for (std::size_t k = 0; k < table["columns"].size(); ++k)
        if (table["columns"][k]["name"] == name) return k;
    ADD_FAILURE() << "no column " << name;
    return 0;
}

// The tables of a name, in order, with the text of their BY group.
std::vector<std::pair<std::string, Json>> tables(const Json& items, const std::string& name) {
    std::vector<std::pair<std::string, Json>> out;
    for (const Json& item : items) {
        if (item.value("name", "") != name) continue;
        std::string by;
        for (const Json& v : item.value("byGroup", Json::array())) {
            if (!by.empty()) by += ' ';
            by += v["name"].get<std::string>();
            by += '=';
            by += v["formatted"].get<std::string>();
        }
        out.emplace_back(by, item);
    }
    return out;
}

TEST(OptionsInEffect, ItprintShowsTheInitialValuesAsIterationZero) {
    const StepRun r = run_program("initial", "proc tavro data=d;\n model time*status(0) = x / initial=-1.25 itprint;\nrun;\n");
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    const auto history = tables(r.items, "IterHistory");
    ASSERT_EQ(history.size(), 1u);
    const Json& rows = history[0].second["rows"];
    EXPECT_EQ(rows[0][column_of(history[0].second, "x")].get<double>(), -1.25);
    EXPECT_EQ(rows[0][column_of(history[0].second, "Iteration")].get<double>(), 0.0);
}

TEST(OptionsInEffect, ASecondByStatementIsReportedAndOnlyTheFirstIsUsed) {
    const StepRun r = run_program("by", "proc tavro data=d;\n by g;\n by c notsorted;\n model time*status(0) = x;\nrun;\n");
    EXPECT_NE(r.result.err.find("WARNING: 2 BY statements were found; only the first is used."), std::string::npos)
        << r.result.err;
    std::vector<std::string> groups;
    for (const auto& [by, table] : tables(r.items, "ParameterEstimates")) groups.push_back(by);
    EXPECT_EQ(groups, (std::vector<std::string>{"g=1", "g=3"})) << r.result.err;
}

TEST(OptionsInEffect, AProgramThatAssignsAResponseVariableIsRefusedAtItsLine) {
    const struct {
        const char* model;
        const char* program;
        const char* message;
    } cases[] = {
        {"time*status(0) = x", " y = 2;\n time = time / 365.25;\n",
         "ERROR: Line 4: the programming statement assigns time, the failure-time variable of the MODEL statement's "
         "response."},
        {"time*status(0) = x xt", " xt = x * time;\n if x > 1 then status = 0;\n",
         "ERROR: Line 4: the programming statement assigns status, the censoring variable"},
        {"(start, time)*status(0) = x", " do start = 0 to 1; end;\n",
         "ERROR: Line 3: the programming statement assigns start, the start-time variable"},
    };
    for (const auto& c : cases) {
        const StepRun r = run_program("response", std::string("proc tavro data=d;\n model ") + c.model + ";\n" + c.program + "run;\n");
        EXPECT_EQ(r.result.status, 1) << c.program << r.result.err;
        EXPECT_NE(r.result.err.find(c.message), std::string::npos) << r.result.err;
        EXPECT_TRUE(tables(r.items, "ParameterEstimates").empty()) << c.program;
    }
    // Reading the failure time stays a time-dependent covariate.
    const StepRun r = run_program("reads", "proc tavro data=d;\n model time*status(0) = x xt;\n xt = x * time;\nrun;\n");
    EXPECT_EQ(r.result.status, 0) << r.result.err;
}

// The CLASS levels are collected from the data set before any program runs:
// a CLASS variable the program computes crashed the data pass, and one it
// reassigns was fitted on the data set's values as though the program had
// not run.
TEST(OptionsInEffect, AProgramThatAssignsAClassVariableIsRefusedAtItsLine) {
    const struct {
        const char* program;
        const char* message;
    } cases[] = {
        {" y = 1;\n grp = x > 1;\n", "ERROR: Line 5: the programming statement assigns grp, a CLASS variable."},
        {" if x > 1 then c = 'z';\n", "ERROR: Line 4: the programming statement assigns c, a CLASS variable."},
    };
    for (const auto& c : cases) {
        const std::string cls = std::string(c.program).find("grp") != std::string::npos ? "grp" : "c";
        const StepRun r = run_program("class_assigned", "proc tavro data=d;\n class " + cls + ";\n model time*status(0) = x " +
                                                            cls + ";\n" + c.program + "run;\n");
        EXPECT_EQ(r.result.status, 1) << c.program << r.result.err;
        EXPECT_NE(r.result.err.find(c.message), std::string::npos) << r.result.err;
        EXPECT_TRUE(tables(r.items, "ParameterEstimates").empty()) << c.program;
    }
}

TEST(OptionsInEffect, AByGroupWithoutUsableObservationsIsReportedAndTheOthersAreFitted) {
    for (const char* cls : {"", " class c;\n"}) {
        SCOPED_TRACE(cls);
        const std::string model = std::string(" model time*status(0) = x") + (*cls != '\0' ? " c" : "") + ";\n";
        const StepRun all = run_program("by_all", std::string("proc tavro data=d;\n by g;\n") + cls + model + "run;\n");
        // README: a step that ends with return code 108 (a group that
        // cannot be fitted) gives exit status 1.
        EXPECT_EQ(all.result.status, 1) << all.result.err;
        const std::string why = *cls != '\0' ? "No observation is usable for the model"
                                             : "WARNING: No valid observations are available; the BY group is not analysed.";
        const std::size_t at = all.result.err.find(why);
        ASSERT_NE(at, std::string::npos) << all.result.err;
        // The next line of the log names the group.
        const std::size_t next = all.result.err.find('\n', at) + 1;
        EXPECT_EQ(all.result.err.substr(next, all.result.err.find('\n', next) - next),
                  "NOTE: The above message was for the BY group g=2.")
            << all.result.err;
        const auto estimates = tables(all.items, "ParameterEstimates");
        ASSERT_EQ(estimates.size(), 2u) << all.result.err;
        for (const auto& [by, table] : estimates) {
            const StepRun alone =
                run_program("by_alone", std::string("proc tavro data=d;\n") + cls + model + "run;\n", group_rows(by.substr(2)));
            const auto one = tables(alone.items, "ParameterEstimates");
            ASSERT_EQ(one.size(), 1u) << by << alone.result.err;
            EXPECT_EQ(one[0].second["rows"], table["rows"]) << by;
        }
    }
}

}  // namespace
}  // namespace tavro
