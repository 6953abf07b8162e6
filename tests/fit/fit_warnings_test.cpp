// The log of a fit that went wrong in a way the tables alone do not show:
// the warnings of a BY group name the group, as its BY line does.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/step_tables.h"

namespace tavro {
namespace {

std::vector<std::string> lines_with(const std::string& text, const std::string& what) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(what) != std::string::npos) found.push_back(line);
    return found;
}

// The BY line's text: "------ trt=1 celltype=adeno ------" gives
// "trt=1 celltype=adeno".
std::string by_line_text(const std::string& line) {
    const auto first = line.find_first_not_of("- ");
    const auto last = line.find_last_not_of("- ");
    return line.substr(first, last - first + 1);
}

// The warnings of each BY group, each followed by the note that names the
// group as its BY line does: every group of veteran by arm and cell type
// stops at MAXITER=1; in a score selection by arm the arm itself is the
// only covariate, constant within each group.
struct ByWarningCase {
    const char* name;
    const char* statements;
    const char* warning;
    std::vector<std::string> groups;
};

const ByWarningCase kByCases[] = {
    {"maxiter", "by trt celltype notsorted;\n   model time*status(0) = karno age / maxiter=1;",
     "WARNING: Convergence was not attained in 1 iterations.",
     {"trt=1 celltype=squamous", "trt=1 celltype=smallcell", "trt=1 celltype=adeno", "trt=1 celltype=large",
      "trt=2 celltype=squamous", "trt=2 celltype=smallcell", "trt=2 celltype=adeno", "trt=2 celltype=large"}},
    {"score", "by trt;\n   model time*status(0) = trt / selection=score;",
     "WARNING: No parameter of the model can be estimated: there is no score selection to make.", {"trt=1", "trt=2"}},
};

TEST(FitWarnings, WarningsOfAByGroupNameTheGroup) {
    for (const ByWarningCase& c : kByCases) {
        SCOPED_TRACE(c.name);
        const testing::StepRun run = testing::run_step_tables(
            std::string("warn_by_") + c.name, std::string("proc tavro data=glm_veteran;\n   ") + c.statements + "\nrun;\n", "fit");
        ASSERT_EQ(run.command.status, 0) << run.command.err;
        std::vector<std::string> byLines;
        for (const std::string& line : lines_with(run.command.out, "------ trt="))
            if (byLines.empty() || byLines.back() != by_line_text(line)) byLines.push_back(by_line_text(line));
        if (!byLines.empty()) {
            EXPECT_EQ(byLines, c.groups);
        }
        std::vector<std::string> expected;
        for (const std::string& g : c.groups) {
            expected.push_back(c.warning);
            expected.push_back("NOTE: The above message was for the BY group " + g + ".");
        }
        std::vector<std::string> logged;
        for (const std::string& line : lines_with(run.command.err, ""))
            if (line.rfind("WARNING:", 0) == 0 || line.find("BY group") != std::string::npos) logged.push_back(line);
        EXPECT_EQ(logged, expected) << run.command.err;
    }
}

}  // namespace
}  // namespace tavro
