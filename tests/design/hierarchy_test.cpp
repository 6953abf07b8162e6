// The hierarchy lists of model selection from statement text: what each
// effect contains and what contains it under the all-variables and the
// CLASS-variables rules, and how the MODEL statement's HIERARCHY=,
// SELECTION=, INCLUDE= and START= use them.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/model_spec.h"
#include "common/proc_context.h"
#include "design/hierarchy.h"
#include "common/current_step.h"
#include "driver/driver.h"
#include "host/services.h"
#include "support/end_of_task_hook.h"
#include "support/module_fixture.h"
#include "util/host_helpers.h"
#include "support/fit_stage_stub.h"

namespace tavro {
namespace {

using testing_support::ModuleTest;
using Lists = std::vector<std::vector<int>>;

// Per effect, the effects it contains and the effects that contain it.
struct Hierarchy {
    Lists contains, containedBy;
    bool operator==(const Hierarchy&) const = default;
};

// What the step left at its end: the effect names, the MODEL reader's lists
// and zlevhier's lists under each rule, with selection codes 0 and 3.
struct Seen {
    std::vector<std::string> names;
    bool readerLists = false;
    Hierarchy reader;
    std::map<std::pair<int, int>, Hierarchy> byRule;  // (rule, selection)
    std::map<std::pair<int, int>, int> status;
    Hierarchy fromAllocator;  // all variables, the lists from an allocator object
    std::size_t allocations = 0;
    std::uint8_t flagsAfter = 0;
};
Seen g_seen;

std::vector<int> ints(const std::int32_t* v, std::int32_t n) { return v != nullptr ? std::vector<int>(v, v + n) : std::vector<int>{}; }

// An allocator object that keeps its blocks.
struct KeepingAllocator : ListAllocator {
    std::deque<std::vector<char>> blocks;
    static void* allocate(ListAllocator* self, std::int64_t size, std::int32_t) {
        auto* me = static_cast<KeepingAllocator*>(self);
        me->blocks.emplace_back(static_cast<std::size_t>(size));
        return me->blocks.back().data();
    }
    KeepingAllocator() : ListAllocator{&KeepingAllocator::allocate} {}
};

// zlevhier on the step's model with every effect taking part, as the MODEL
// reader calls it; the lists from the step's pool or from the allocator.
Hierarchy run_zlevhier(ProcContext* ctx, int rule, int selection, int* status, ListAllocator* allocator = nullptr) {
    ModelSpec* spec = ctx->levelBlock.modelSpec;
    const std::int32_t n = spec->effectCount;
    std::vector<std::int32_t> containerCounts(static_cast<std::size_t>(n) + 1), containedCounts(containerCounts);
    std::vector<std::int32_t*> containerLists(static_cast<std::size_t>(n) + 1), containedLists(containerLists);
    HierarchyRequest rq{};
    rq.levelBlock = &ctx->levelBlock;
    rq.pool = ctx->host.procPool;
    rq.usePool = allocator == nullptr ? 1 : 0;
    rq.allocator = allocator;
    rq.rule = static_cast<HierarchyRule>(rule);
    rq.selection = selection;
    rq.containerCounts = containerCounts.data();
    rq.containedCounts = containedCounts.data();
    rq.containerLists = containerLists.data();
    rq.containedLists = containedLists.data();
    const std::uint8_t flags = spec->flags;
    spec->flags = static_cast<std::uint8_t>(flags | kSpecNoIntercept);
    *status = zlevhier(&rq);
    spec->flags = flags;
    Hierarchy h;
    for (std::int32_t i = 0; i < n; ++i) {
        h.contains.push_back(ints(containedLists[i], containedCounts[i]));
        h.containedBy.push_back(ints(containerLists[i], containerCounts[i]));
    }
    return h;
}

void take_snapshot() {
    g_seen = Seen{};
    ProcContext* ctx = current_context();
    const ModelSpec* spec = ctx != nullptr ? ctx->levelBlock.modelSpec : nullptr;
    if (spec == nullptr) return;
    const std::int32_t e = spec->effectCount;
    for (std::int32_t i = 0; i < e; ++i) g_seen.names.push_back(spec->effects[i].name);
    g_seen.flagsAfter = spec->flags;
    if (ctx->model.hierarchyLists != nullptr) {
        g_seen.readerLists = true;
        for (std::int32_t i = 0; i < e; ++i) {
            const HierarchyList& in = ctx->model.hierarchyLists[i];
            const HierarchyList& out = ctx->model.hierarchyLists[e + i];
            g_seen.reader.contains.push_back(ints(in.effects, in.count));
            g_seen.reader.containedBy.push_back(ints(out.effects, out.count));
        }
    }
    for (int rule = 0; rule <= 2; ++rule) {
        for (int selection : {0, kHierarchyForward}) {
            int status = 0;
            g_seen.byRule[{rule, selection}] = run_zlevhier(ctx, rule, selection, &status);
            g_seen.status[{rule, selection}] = status;
        }
    }
    KeepingAllocator allocator;
    int status = 0;
    g_seen.fromAllocator = run_zlevhier(ctx, 1, 0, &status, &allocator);
    g_seen.allocations = allocator.blocks.size();
}

class HierarchyTest : public ModuleTest {
    ::tavro::testing_support::FitStageStub fitStageStub_;  // the fit of the small data is not tested here
protected:
    HierarchyTest() {
        testing_support::inspect_at_end_of_task(host.anchor(), &take_snapshot);
        std::ofstream(dataDir() / "hier.csv") << "t,st,a,b,g,x,z\n"
                                           "5,1,1,1,1,0.5,2\n"
                                           "3,0,2,1,2,1.5,1\n"
                                           "8,1,1,2,1,2.5,4\n"
                                           "4,1,2,2,2,3.5,3\n"
                                           "6,0,1,1,2,1.0,2\n";
    }

    // Runs "proc tavro data=hier; <statements> run;"; the step's code.
    int step(const std::string& statements) {
        g_seen = Seen{};
        run("proc tavro data=hier; " + statements + " run;");
        return codes.empty() ? -1 : codes.back();
    }

    Hierarchy rule(int r, int selection = 0) const { return g_seen.byRule.at({r, selection}); }
};

// Model: a b a*b g a*g x a*x x*x, with CLASS a b g and continuous x (a*x
// is named x*a).
//
// All variables (rule 1). An effect i contains j when j's continuous list
// is a sub-multiset of i's, its CLASS list a subset of i's, and neither
// list points the other way:
//   a*b (2) contains a (0) and b (1): the same empty continuous lists, and
//     a, b each a strict subset of {a, b};
//   a*g (4) contains a (0) and g (3) likewise; not a*b: {a, g} and {a, b}
//     are unrelated;
//   a*x (6) contains a (0) (x added, the same CLASS list) and x (5) (a
//     added, the same continuous list); not a*b: x points one way, b the
//     other;
//   x*x (7) contains x (5): x, x matches x once and keeps one x over; not
//     a*x, whose a points the other way;
//   a, b, g and x contain nothing; x and a are unrelated (x against a
//     points opposite ways on the two lists).
// CLASS variables only (rule 2): two effects without CLASS variables are
// unrelated, so x*x no longer contains x; a*x still contains x (a*x has a
// CLASS variable, so the all-variables comparison applies).
const std::string kCrossedModel = "class a b g; model t*st(0) = a b a*b g a*g x a*x x*x";

const Hierarchy kCrossedAll{
    {{}, {}, {0, 1}, {}, {0, 3}, {}, {0, 5}, {5}},
    {{2, 4, 6}, {2}, {}, {4}, {}, {6, 7}, {}, {}},
};
const Hierarchy kCrossedClass{
    {{}, {}, {0, 1}, {}, {0, 3}, {}, {0, 5}, {}},
    {{2, 4, 6}, {2}, {}, {4}, {}, {6}, {}, {}},
};
const Hierarchy kNoLists{Lists(8), Lists(8)};

TEST_F(HierarchyTest, CrossedEffectsUnderEachRule) {
    ASSERT_EQ(step(kCrossedModel + " / selection=backward;"), 0) << callLog();
    ASSERT_EQ(g_seen.names, (std::vector<std::string>{"a", "b", "a*b", "g", "a*g", "x", "x*a", "x*x"}));
    EXPECT_EQ(rule(1), kCrossedAll);
    EXPECT_EQ(rule(2), kCrossedClass);
    // Rule 0 makes no lists, except for forward selection, which takes the
    // all-variables rule.
    EXPECT_EQ(rule(0), kNoLists);
    EXPECT_EQ(rule(0, kHierarchyForward), kCrossedAll);
    EXPECT_EQ(rule(2, kHierarchyForward), kCrossedClass);
    for (const auto& [key, status] : g_seen.status) EXPECT_EQ(status, 0);
    // An allocator object gives the same lists, one block per list that
    // is not empty: four effects contain others, four are contained.
    EXPECT_EQ(g_seen.fromAllocator, kCrossedAll);
    EXPECT_EQ(g_seen.allocations, 4u + 4u);
}

// HIERARCHY= picks the rule the MODEL reader hands to zlevhier; SINGLE and
// MULTIPLE differ only in how selection moves effects, not in the lists.
TEST_F(HierarchyTest, ModelOptionsChooseTheRule) {
    struct Case {
        const char* options;
        const Hierarchy* expected;
    };
    const Case cases[] = {
        {"selection=forward", &kCrossedAll},  // SINGLE by default
        {"selection=backward hierarchy=single", &kCrossedAll},
        {"selection=stepwise hierarchy=multiple", &kCrossedAll},
        {"selection=forward hierarchy=singleclass", &kCrossedClass},
        {"selection=backward hierarchy=multipleclass", &kCrossedClass},
        // NONE: no lists, except under forward selection.
        {"selection=backward hierarchy=none", &kNoLists},
        {"selection=forward hierarchy=none", &kCrossedAll},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ASSERT_EQ(step(kCrossedModel + " / " + c.options + ";"), 0) << callLog();
        ASSERT_TRUE(g_seen.readerLists);
        EXPECT_EQ(g_seen.reader, *c.expected);
        // The flag the reader sets for the call is cleared again.
        EXPECT_EQ(g_seen.flagsAfter & kSpecNoIntercept, 0);
    }
    // Without a stepwise method there are no lists.
    for (const char* options : {"", "selection=score"}) {
        SCOPED_TRACE(options);
        ASSERT_EQ(step(kCrossedModel + " / " + options + ";"), 0) << callLog();
        EXPECT_FALSE(g_seen.readerLists);
    }
}

// GLM coding with HIERARCHY=NONE judges on the CLASS variables when some
// effect crosses two CLASS variables: x*x then contains nothing.
TEST_F(HierarchyTest, GlmCodingWithoutHierarchyStillGuardsInteractions) {
    ASSERT_EQ(step("class a b g / param=glm; model t*st(0) = a b a*b g a*g x a*x x*x / selection=backward hierarchy=none;"), 0)
        << callLog();
    EXPECT_EQ(g_seen.reader, kCrossedClass);
    // Without a crossing of two CLASS variables nothing is guarded.
    ASSERT_EQ(step("class a / param=glm; model t*st(0) = a x a*x / selection=backward hierarchy=none;"), 0) << callLog();
    EXPECT_EQ(g_seen.reader, (Hierarchy{Lists(3), Lists(3)}));
}

// Nested effects: b(a) has the CLASS list {b, a} and x(a) the continuous
// list {x} with {a}:
//   b(a) (1) contains a (0): {a} is a strict subset of {b, a};
//   x(a) (2) contains a (0): x added, the same CLASS list;
//   x(a) and b(a) are unrelated: x points one way, b the other;
//   b(a) and b (3): b(a) contains b ({b} in {b, a}).
TEST_F(HierarchyTest, NestedEffects) {
    ASSERT_EQ(step("class a b; model t*st(0) = a b(a) x(a) b / selection=forward;"), 0) << callLog();
    ASSERT_EQ(g_seen.names, (std::vector<std::string>{"a", "b(a)", "x(a)", "b"}));
    const Hierarchy expected{{{}, {0, 3}, {0}, {}}, {{1, 2}, {}, {}, {1}}};
    EXPECT_EQ(g_seen.reader, expected);
    EXPECT_EQ(rule(2), expected);
}

// Constructed effects. A spline is a component of its own; the separate
// terms of a polynomial count as continuous components, so its quadratic
// term (continuous list x, x) contains its linear term (x) and x itself.
//   Model: a s s*a p x, where s = spline(x) and p = poly(x / degree=2)
//   gives the terms x (3) and x^2 (4), then the variable x (5).
//   s*a (2) contains a (0) (the spline added, the same CLASS list) and s
//     (1) (a added, the same component);
//   s (1) and x (5) are unrelated: s's component list points one way, x's
//     continuous list the other;
//   x^2 (4) contains the term x (3) and the variable x (5), which the
//     lists count as the same effect (both x): neither contains the other.
// Under the CLASS rule, effects without CLASS variables relate to nothing:
// only s*a keeps its lists.
TEST_F(HierarchyTest, ConstructedEffects) {
    ASSERT_EQ(step("class a; effect s = spline(x); effect p = poly(x / degree=2); model t*st(0) = a s s*a p x / "
                   "selection=forward;"),
              0)
        << callLog();
    // The polynomial's terms are named by their variables.
    ASSERT_EQ(g_seen.names, (std::vector<std::string>{"a", "s", "s*a", "x", "x^2", "x"}));
    const Hierarchy all{{{}, {}, {0, 1}, {}, {3, 5}, {}}, {{2}, {2}, {}, {4}, {}, {4}}};
    const Hierarchy cls{{{}, {}, {0, 1}, {}, {}, {}}, {{2}, {2}, {}, {}, {}, {}}};
    EXPECT_EQ(g_seen.reader, all);
    EXPECT_EQ(rule(2), cls);
}

// Forced and starting effects may not need candidates, unless HIERARCHY=NONE.
TEST_F(HierarchyTest, ForcedEffectsNeedNoCandidates) {
    const std::string model = "class a b; model t*st(0) = a*b a b / ";
    EXPECT_EQ(step(model + "selection=forward include=1;"), 1012);
    EXPECT_NE(callLog().find("(INCLUDE=)"), std::string::npos) << callLog();
    EXPECT_EQ(step(model + "selection=forward start=1;"), 1012);
    EXPECT_NE(callLog().find("(START=)"), std::string::npos) << callLog();
    EXPECT_EQ(step(model + "selection=forward include=1 hierarchy=none;"), 0) << callLog();
    EXPECT_EQ(step(model + "selection=forward include=3;"), 0) << callLog();
    // Backward selection starts from all effects: none is a candidate.
    EXPECT_EQ(step(model + "selection=backward include=1;"), 0) << callLog();
}

// No model effects: nothing to relate, and -2.
TEST_F(HierarchyTest, NoEffects) {
    ASSERT_EQ(step("model t*st(0) = / selection=forward;"), 0) << callLog();
    EXPECT_TRUE(g_seen.names.empty());
    EXPECT_EQ(g_seen.status.at({1, 0}), kHierarchyFailed);
}

}  // namespace
}  // namespace tavro
