// The RANDOM statement's options and the clusters SOLUTION selects.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/proc_context.h"
#include "common/statement_records.h"
#include "driver/grammar/ttavrog.h"
#include "generated/grammar_slots.h"
#include "readers/statement_readers.h"
#include "host/services.h"
#include "platform/statement_parser.h"
#include "support/module_fixture.h"
#include "util/host_helpers.h"

namespace tavro {
namespace {

using testing_support::ModuleTest;

// Reads one RANDOM statement per call, in a step of its own, and checks the frailty record it
// fills, the step exit code and the log. The text passes through the grammar and parser, then
// read_random_options and, when a cluster count is given, select_solution_levels. The outcome
// leaves the step as a copy, so the expectations run after the step's work is done.
class RandomOptionsTest : public ModuleTest {
protected:
    struct Result {
        int code = -1;  // the step exit, or -1
        FrailtyRecord f{};
        std::vector<int> levels;
    };

    // Reads "random id <text>"; with clusters > 0 also selects the SOLUTION
    // clusters of a Bayesian analysis. effects > 1 stands for a statement
    // that names that many random-effect variables.
    Result read(const std::string& text, int clusters = 0, int effects = 1) {
        Result r;
        // The lambda returns nothing because ASSERT_TRUE leaves it with a plain return; after a
        // failed parse the record and levels keep their initial values.
        r.code = inStep([&] {
            auto* ctx = static_cast<ProcContext*>(vmalcp_handler(host.anchor()->taskPool, sizeof(ProcContext), 0x3006));
            ctx->host.procPool = xmpoolc(0, 1024, 4098);
            ctx->options.alpha = 0.05;
            ctx->requests.frailty = pool_new<FrailtyRecord>(ctx->host.procPool);
            platform::ParserHooks hooks;
            hooks.pool = host.anchor()->parsePool;
            platform::StatementParser parser(ttavrog(), hooks);
            StatementNode* node = nullptr;
            ASSERT_TRUE(parser.parse({"random id " + text, 1}, &node));
            if (effects > 1) {
                OptionSlot& named = node->options[slot::random::kEffects];
                named.listPresent = 1;
                named.list = node;  // any non-null list
                named.listKind = 0;  // counted as a list, not read as parsed effects
                named.value.count = effects;
            }
            // The destructor runs when the lambda's scope ends, after both readers. Pointers in
            // the copied record still lead into pool memory, so the selected levels also go into a
            // vector that the Result owns.
            struct Copy {
                ProcContext* ctx;
                Result* r;
                ~Copy() {
                    r->f = *ctx->requests.frailty;
                    for (int i = 0; i < r->f.solutionLevelCount; ++i) r->levels.push_back(r->f.solutionLevels[i]);
                }
            } copy{ctx, &r};
            read_random_options(ctx, node);
            if (clusters > 0) {
                ctx->requests.bayes = pool_new<BayesRecord>(ctx->host.procPool);
                select_solution_levels(ctx, node, clusters);
            }
        });
        return r;
    }
};

TEST_F(RandomOptionsTest, DefaultsAndOptions) {
    Result r = read("");
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.f.distribution, FrailtyDistribution::LogNormal);
    EXPECT_EQ(r.f.method, FrailtyMethod::Reml);
    EXPECT_EQ(r.f.clusterPrint, -1);
    EXPECT_EQ(r.f.threadCount, 4);
    EXPECT_EQ(r.f.pConv, 1e-4);
    EXPECT_EQ(r.f.alpha, 0.05);
    // NaN stands for an option not written, which 0 could not tell apart from a value the user
    // gave.
    EXPECT_TRUE(std::isnan(r.f.absPConv));
    EXPECT_TRUE(std::isnan(r.f.initialVariance));

    r = read("/ dist=gamma method=ml noclprint solution alpha=0.1 pconv=1e-6 abspconv=1e-8 initialvariance=0.5");
    EXPECT_EQ(r.f.distribution, FrailtyDistribution::Gamma);
    EXPECT_EQ(r.f.method, FrailtyMethod::Ml);
    EXPECT_EQ(r.f.clusterPrint, -2);
    EXPECT_EQ(r.f.solution, 1);
    EXPECT_EQ(r.f.alpha, 0.1);
    EXPECT_EQ(r.f.pConv, 1e-6);
    EXPECT_EQ(r.f.absPConv, 1e-8);
    EXPECT_EQ(r.f.initialVariance, 0.5);
    EXPECT_EQ(read("/ dist=lognormal(nthreads=2)").f.threadCount, 2);

    // A start value below the floor is raised to 0.0001 with a log message, unlike the zero PCONV=
    // in Stops, which ends the step.
    r = read("/ initialvariance=0");
    EXPECT_EQ(r.f.initialVariance, 1e-4);
    EXPECT_NE(callLog().find("INITIALVARIANCE= is below 0.0001"), std::string::npos);
}

TEST_F(RandomOptionsTest, Stops) {
    EXPECT_EQ(read("", 0, 2).code, 2000);
    EXPECT_NE(callLog().find("one random effect variable"), std::string::npos);
    // 0 is refused for PCONV=, ALPHA= and NTHREADS=, and 1 for ALPHA= as well.
    for (const char* option : {"/ pconv=0", "/ abspconv=-1", "/ alpha=0", "/ alpha=1", "/ dist=normal(nthreads=0)"}) {
        EXPECT_EQ(read(option).code, 2000) << option;
    }
}

TEST_F(RandomOptionsTest, SolutionClusters) {
    // Five clusters: the values 1, 2.5 and 3 keep the levels 0, 1, 2; 99 ends
    // the walk, 0 and repeats are skipped.
    Result r = read("/ solution(3 1 1 2.5 0 99)", 5);
    // Levels count from zero and come out ascending, not in the written order that begins with 3;
    // 2.5 gives the second cluster, level 1.
    EXPECT_EQ(r.levels, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(r.f.solution, 1);
    // With five clusters neither 7 nor 0.5 names one, so the solution flag ends at 0 although
    // SOLUTION was written.
    r = read("/ solution(7 0.5)", 5);
    EXPECT_TRUE(r.levels.empty());
    EXPECT_EQ(r.f.solution, 0);
}

}  // namespace
}  // namespace tavro
