// What a RANDOM statement refuses or warns about, by whole programs: the
// message in the log by its text, the step's return code, and no value
// that is not a number in the listing.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/step_tables.h"
#include "support/temp_folder.h"

namespace tavro::testing {
namespace {

struct Refusal {
    const char* name;
    const char* data;
    const char* model;
    const char* random;
    const char* logText;
    int status;
    bool notConverged = false;
};

class FrailtyRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(FrailtyRefusal, SaysWhyByName) {
    const Refusal& c = GetParam();
    const std::string program = std::string("proc tavro data=") + c.data + ";\n  class litter;\n  model " + c.model +
                                ";\n  random " + c.random + ";\nrun;\n";
    const StepRun run = run_step_tables(c.name, program, "frailty");
    EXPECT_EQ(run.command.status, c.status) << run.command.err;
    EXPECT_NE(run.command.err.find(c.logText), std::string::npos) << run.command.err;
    // A fit that did not converge never says that it did.
    if (c.notConverged) {
        EXPECT_EQ(run.command.err.find("satisfied"), std::string::npos) << run.command.err;
        EXPECT_NE(run.command.err.find("return code 4"), std::string::npos) << run.command.err;
    }
    for (const std::string& text : {run.command.out, run.command.err}) {
        EXPECT_EQ(text.find("nan"), std::string::npos);
        EXPECT_EQ(text.find("NaN"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, FrailtyRefusal,
    ::testing::Values(
        Refusal{"InModel", "rats", "time*status(0) = rx litter", "litter / dist=gamma",
                "The random effect variable litter is also used by a model effect", 1},
        Refusal{"OneCluster", "one_litter", "time*status(0) = rx", "litter / dist=gamma",
                "The random effect variable litter has only one level", 1},
        Refusal{"SearchLimit", "rats", "time*status(0) = rx male / maxiter=3", "litter / dist=gamma",
                "did not converge within MAXITER=3 evaluations", 0, true},
        Refusal{"LognormalLimit", "rats", "time*status(0) = rx male / maxiter=1", "litter / dist=lognormal pconv=1e-12",
                "did not converge within MAXITER=1", 0, true},
        // Inner fits that reach the optimizer's own iteration limit: the
        // variance search stops at the first, by name, not converged.
        Refusal{"InnerFitFailsGamma", "rats", "time*status(0) = rx male",
                "litter / dist=gamma;\n  nloptions tech=nrridg maxiter=2",
                "The frailty variance search stopped after 0 evaluations: an inner fit failed", 0, true},
        Refusal{"InnerFitFailsLognormal", "rats", "time*status(0) = rx male",
                "litter / dist=lognormal;\n  nloptions tech=nrridg maxiter=2",
                "The frailty variance search stopped after 0 evaluations: an inner fit failed", 0, true},
        // Events ordered by x: the joint fit stops at a point on the way to
        // an infinite estimate, which the log names.
        Refusal{"SeparatedGamma", "separated", "time*status(0) = x", "litter / dist=gamma",
                "The estimate of x may be infinite: the data separate it", 0},
        Refusal{"SeparatedLognormal", "separated", "time*status(0) = x", "litter / dist=lognormal",
                "The estimate of x may be infinite: the data separate it", 0}),
    [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

// A variance search stopped by MAXITER= leaves its reason, that the
// results are those of the last iteration, and the title that they may not
// be reliable in the listing (not with NOPRINT, where the log alone says so).
TEST(FrailtyRefusal, NotConvergedNotesInTheListing) {
    for (const char* print : {"", " noprint"}) {
        const std::string program = std::string("proc tavro data=rats") + print +
                                    ";\n  class litter;\n  model time*status(0) = rx male / maxiter=3;\n"
                                    "  random litter / dist=gamma;\nrun;\n";
        const StepRun run = run_step_tables(std::string("frailty_notes") + print, program, "frailty");
        EXPECT_EQ(run.command.status, 0) << run.command.err;
        EXPECT_NE(run.command.err.find("did not converge within MAXITER=3 evaluations"), std::string::npos);
        const bool listed = *print == 0;
        for (const char* text : {"did not converge within MAXITER=3 evaluations", "The results are those of the last iteration.",
                                 "The fit did not converge: the results below may not be reliable."})
            EXPECT_EQ(run.command.out.find(text) != std::string::npos, listed) << text << print;
    }
}

// A cluster variable with 10^5 levels, one row each: more clusters than the
// dense joint matrices take. The group is not fitted, by name, and nothing
// else is printed for it.
TEST(FrailtyRefusal, TooManyClusters) {
    const testing_support::TempFolder dir("frailty_clusters");
    std::ostringstream data;
    data << "id,x,time,status\n";
    for (int i = 0; i < 100000; ++i) data << i << ',' << (i % 7) << ',' << 1 + (i * 7919) % 1000 << ',' << (i % 3 == 0) << '\n';
    write_text(dir / "many.csv", data.str());
    write_text(dir / "p.tav",
               "proc tavro data=many;\n  class id;\n  model time*status(0) = x;\n  random id / dist=gamma noclprint;\nrun;\n");
    const CommandResult r = run_tavro_in(dir, "p.tav", 300);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("The random effect variable id has 100000 clusters; the frailty fit"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("return code 108"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Covariance Parameter Estimates"), std::string::npos);
}

}  // namespace
}  // namespace tavro::testing
