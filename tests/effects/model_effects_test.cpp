// The model effects of the MODEL and RANDOM statements from statement text
// (names, components, CLASS and analysis variables, the intercept, the
// random effect and its checks), the expansion over split constructed
// effects, the matching of parsed effects, and the BY-group copy.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/constructed_effect.h"
#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/statement_records.h"
#include "data/model_copy.h"
#include "common/current_step.h"
#include "driver/driver.h"
#include "effects/model_effects.h"
#include "host/services.h"
#include "support/end_of_task_hook.h"
#include "support/module_fixture.h"
#include "util/host_helpers.h"
#include "support/fit_stage_stub.h"

namespace tavro {
namespace {

using testing_support::ModuleTest;

// A copy of one model effect that owns its texts and lists, so it can be compared after the step
// has ended. The defaulted comparison covers the last two members too: an expected value that
// leaves them out also asks for no constructed components and no expanded copy.
struct EffectSeen {
    std::string name;
    std::vector<int> cont, crossed, nested, allClass;
    int constructed = 0;
    bool expandedCopy = false;
    bool operator==(const EffectSeen&) const = default;
};

struct SpecSeen {
    std::vector<EffectSeen> effects;
    std::vector<std::string> variables, classVars;
    std::vector<int> widths, offsets;
    int totalWidth = 0, maxWidth = 0;
    std::uint8_t flags = 0;
    bool savedCopy = false;  // with BY variables: the second place holds the same effects
    std::vector<std::string> random;
};
// Written by take_snapshot inside the step and read by the test bodies after it. It is at
// namespace scope because the hook is a plain function pointer and cannot carry a fixture with it.
SpecSeen g_seen;

// A null list gives an empty vector whatever the count says.
std::vector<int> ints(const std::int32_t* v, std::int32_t n) { return v != nullptr ? std::vector<int>(v, v + n) : std::vector<int>{}; }

// The name is cut out by its stored length, so no terminator is needed. A record without a
// variable shows as "?", which makes a failed comparison readable.
std::string variable_name(const ClassVarRecord& r) {
    return r.variable != nullptr ? std::string(r.variable->name, static_cast<std::size_t>(r.variable->nameLength)) : "?";
}

// The component lists hold positions, not names: cont counts within the variables of the spec, and
// the crossed, nested and all-CLASS lists count within its CLASS variables. An expected {0} in
// cont and {0} in crossed are thus two different variables.
std::vector<EffectSeen> effects_of(const ModelSpec* spec) {
    std::vector<EffectSeen> out;
    for (std::int32_t i = 0; i < spec->effectCount; ++i) {
        const ModelEffect& e = spec->effects[i];
        out.push_back({e.name != nullptr ? e.name : "", ints(e.contComps, e.contCompCount),
                       ints(e.crossedComps, e.crossedCount), ints(e.nestedComps, e.nestedCount),
                       ints(e.allClassVars, e.allClassCount), e.constructedCompCount, e.expandedCopy != 0});
    }
    return out;
}

// Runs as the end-of-task hook, while the context still holds the specs. The reset comes before
// the early return, so a task without a master spec leaves empty lists and not those of the step
// before.
void take_snapshot() {
    g_seen = SpecSeen{};
    const ProcContext* ctx = current_context();
    const ModelSpec* spec = ctx != nullptr ? ctx->levelBlock.masterModelSpec : nullptr;
    if (spec == nullptr) return;
    g_seen.effects = effects_of(spec);
    for (std::int32_t i = 0; i < spec->variableCount; ++i) g_seen.variables.push_back(variable_name(spec->variables[i]));
    for (std::int32_t i = 0; i < spec->classVarCount; ++i) {
        g_seen.classVars.push_back(variable_name(spec->classVars[i]));
        g_seen.widths.push_back(spec->classVars[i].levelNameWidth);
        g_seen.offsets.push_back(spec->classVars[i].levelNameOffset);
    }
    g_seen.totalWidth = spec->totalLevelNameWidth;
    g_seen.maxWidth = spec->maxLevelNameWidth;
    g_seen.flags = spec->flags;
    // With BY variables the spec is the first of two neighbours, and spec + 1 is read under this
    // condition alone. The copy must hold equal effects in an array of its own, and its first
    // effect must point back to the copy. The count is tested before effects[0] is touched.
    if (ctx->options.byVariableCount != 0) {
        g_seen.savedCopy = effects_of(spec + 1) == g_seen.effects && spec[1].effects != spec->effects &&
                           spec[1].effectCount > 0 && spec[1].effects[0].spec == spec + 1;
    }
    // The RANDOM statement has a spec of its own under the frailty request, so its effects are
    // read apart from the model effects.
    if (ctx->requests.frailty != nullptr && ctx->requests.frailty->randomModelSpec != nullptr) {
        for (const EffectSeen& e : effects_of(ctx->requests.frailty->randomModelSpec)) g_seen.random.push_back(e.name);
    }
}

class ModelEffectsTest : public ModuleTest {
    ::tavro::testing_support::StatementPhaseOnly statementPhaseOnly_;  // the step ends after the statements
protected:
    ModelEffectsTest() {
        // The hook has to be in place before a step runs, since the tests read what it leaves in
        // g_seen. The character column s has values of one to three characters, which gives it the
        // length 3 that the width test counts on.
        testing_support::inspect_at_end_of_task(host.anchor(), &take_snapshot);
        std::ofstream(dataDir() / "me.csv") << "t,c,x,z,a,b,s,id,grp\n"
                                         "5,1,1.5,2,1,2,u,1,1\n"
                                         "3,0,2.5,3,2,3,vv,2,1\n"
                                         "8,1,3.5,4,3,4,www,3,2\n";
    }

    int step(const std::string& statements) {
        // The text continues the PROC statement, so a fragment starts with the semicolon that ends
        // it. Options could stand before that semicolon.
        run("proc tavro data=me " + statements + " run;");
        // The code of the latest step, or -1 when no step has left one, so that an absent code
        // cannot pass for success.
        return codes.empty() ? -1 : codes.back();
    }

    static std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const EffectSeen& e : g_seen.effects) out.push_back(e.name);
        return out;
    }
};

using Names = std::vector<std::string>;

TEST_F(ModelEffectsTest, EffectsNamesAndComponents) {
    struct Case {
        const char* statements;
        Names effects;
        Names variables, classVars;
    };
    // The bar operator spreads a|b into a, b and a*b in that order. Crossed CLASS variables are
    // put into a fixed order, so b*a comes back as a*b. Variables are listed once however many
    // effects use them, and an empty right side is a valid model with no effects.
    const Case cases[] = {
        {"; model t*c(0) = x z;", {"x", "z"}, {"x", "z"}, {}},
        {"; class a; model t*c(0) = x a x*a;", {"x", "a", "x*a"}, {"x"}, {"a"}},
        {"; class a b; model t*c(0) = a|b x;", {"a", "b", "a*b", "x"}, {"x"}, {"a", "b"}},
        {"; class a b; model t*c(0) = x(a) b*a;", {"x(a)", "a*b"}, {"x"}, {"a", "b"}},
        {"; model t*c(0) = ;", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statements);
        ASSERT_EQ(step(c.statements), 0) << callLog();
        EXPECT_EQ(names(), c.effects);
        EXPECT_EQ(g_seen.variables, c.variables);
        EXPECT_EQ(g_seen.classVars, c.classVars);
    }

    ASSERT_EQ(step("; class a b; model t*c(0) = x a x*a x(b) a(b);"), 0) << callLog();
    ASSERT_EQ(g_seen.effects.size(), 5u);
    // x is variable 0 and a is CLASS variable 0, so both lists hold {0}. The last list is the
    // union of crossed and nested CLASS variables: a(b) below has a crossed at 0 and b nested at
    // 1, which gives {0, 1}.
    EXPECT_EQ(g_seen.effects[2], (EffectSeen{"x*a", {0}, {0}, {}, {0}}));
    EXPECT_EQ(g_seen.effects[3], (EffectSeen{"x(b)", {0}, {}, {1}, {1}}));
    EXPECT_EQ(g_seen.effects[4], (EffectSeen{"a(b)", {}, {0}, {1}, {0, 1}}));
    // The MODEL statement has no intercept effect, and the flag that says
    // so is cleared again after the effects are built.
    EXPECT_EQ(g_seen.flags & kSpecNoIntercept, 0);
}

TEST_F(ModelEffectsTest, ProgramVariablesStandBehindTheListedOnes) {
    ASSERT_EQ(step("; lx = log(x); model t*c(0) = x lx z*lx;"), 0) << callLog();
    // Program variables come first in an effect's lists.
    EXPECT_EQ(names(), (Names{"x", "lx", "lx*z"}));
    // lx is used before z in the MODEL statement but gets position 2, behind the data set
    // variables x and z. In lx*z the list is therefore {2, 1}: it follows the order of the name
    // and is not sorted by position.
    EXPECT_EQ(g_seen.variables, (Names{"x", "z", "lx"}));
    EXPECT_EQ(g_seen.effects[1].cont, (std::vector<int>{2}));
    EXPECT_EQ(g_seen.effects[2].cont, (std::vector<int>{2, 1}));
}

TEST_F(ModelEffectsTest, ClassLevelWidthsFollowTruncate) {
    // Numbers without a format are 12 wide, a character variable its length.
    ASSERT_EQ(step("; class a s; model t*c(0) = a s;"), 0) << callLog();
    // Offsets are running sums of the widths before them: a starts at 0 with width 12, s starts at
    // 12 with width 3, and the total is 12 + 3 = 15.
    EXPECT_EQ(g_seen.widths, (std::vector<int>{12, 3}));
    EXPECT_EQ(g_seen.offsets, (std::vector<int>{0, 12}));
    EXPECT_EQ(g_seen.totalWidth, 15);
    EXPECT_EQ(g_seen.maxWidth, 12);
    ASSERT_EQ(step("; class a s / truncate; model t*c(0) = a s;"), 0) << callLog();
    // With TRUNCATE the type and length no longer matter. The bare option gives both variables 16,
    // and a number given with it becomes the width of both, even for s with its length of 3.
    EXPECT_EQ(g_seen.widths, (std::vector<int>{16, 16}));
    ASSERT_EQ(step("; class a s / truncate=4; model t*c(0) = a s;"), 0) << callLog();
    EXPECT_EQ(g_seen.widths, (std::vector<int>{4, 4}));
}

TEST_F(ModelEffectsTest, ConstructedEffectsOfTheEffectStatements) {
    // The number of columns is degree plus knots plus one, 3 + 3 + 1 = 7. The effect m has no
    // SPLIT option and stays one model effect, so nine effects come from three parsed ones.
    ASSERT_EQ(step("; class a b; effect sp = spline(x / split); effect m = mm(a b); model t*c(0) = sp*a m z;"), 0)
        << callLog();
    // One model effect per part of the split spline (a cubic B-spline with
    // three equally spaced knots: seven basis columns), each crossed with a.
    EXPECT_EQ(names(), (Names{"sp:1*a", "sp:2*a", "sp:3*a", "sp:4*a", "sp:5*a", "sp:6*a", "sp:7*a", "m", "z"}));
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(g_seen.effects[i].constructed, 1);
        // The first part stands for the parsed effect, and the later parts are marked as copies of
        // it. Code that wants one entry per parsed effect can pass over the marked ones.
        EXPECT_EQ(g_seen.effects[i].expandedCopy, i > 0);
        EXPECT_EQ(g_seen.effects[i].allClass, (std::vector<int>{0}));
    }
    // The MULTIMEMBER effect brings its CLASS variables a and b.
    EXPECT_EQ(g_seen.effects[7].allClass, (std::vector<int>{0, 1}));
}

TEST_F(ModelEffectsTest, ByGroupsKeepASavedCopy) {
    ASSERT_EQ(step("; by grp; class a; model t*c(0) = x a x*a;"), 0) << callLog();
    EXPECT_TRUE(g_seen.savedCopy);
}

TEST_F(ModelEffectsTest, RandomEffect) {
    ASSERT_EQ(step("; class id; model t*c(0) = x; random id;"), 0) << callLog();
    // The random effect is kept out of the model effects, so the two lists are checked separately.
    EXPECT_EQ(g_seen.random, (Names{"id"}));
    EXPECT_EQ(names(), (Names{"x"}));

    struct Stop {
        const char* statements;
        const char* logged;
    };
    // The rules for RANDOM: one variable and no crossing, that variable in the CLASS statement,
    // and no use of it in the model. An interaction such as a*id counts as a use just as id alone
    // does. A breach ends the step with code 2000.
    const Stop stops[] = {
        {"; class id a; model t*c(0) = x; random id*a;", "one random effect variable"},
        {"; class id; model t*c(0) = x; random z;", "must be one CLASS variable"},
        {"; class id; model t*c(0) = x id; random id;", "id is also used by a model effect"},
        {"; class id a; model t*c(0) = x a*id; random id;", "id is also used by a model effect"},
    };
    for (const Stop& s : stops) {
        SCOPED_TRACE(s.statements);
        EXPECT_EQ(step(s.statements), 2000);
        EXPECT_NE(callLog().find(s.logged), std::string::npos) << callLog();
    }
}

// A model record by hand: EFFECT statement 0 split into 2 parts,
// statement 1 into 3, and a CLASS variable g.
class ConstructedExpansionTest : public ModuleTest {
protected:
    ConstructedEffect records[6]{};
    // A range is the first record and the number of records: statement 0 owns records 0 and 1, and
    // statement 1 owns records 2 to 4.
    EffectStatementRange ranges[2]{{0, 2}, {2, 3}};
    VariableDescriptor g{};
    ClassVarRecord classVar{};
    ModelSpec spec{};

    void SetUp() override {
        openStep();
        const char* parts[] = {"s_1", "s_2", "p_1", "p_2", "p_3", "m"};
        for (int i = 0; i < 6; ++i) {
            records[i].name = parts[i];
            records[i].nameLength = static_cast<std::int32_t>(std::strlen(parts[i]));
        }
        // The record count of a statement is set on its first record. The CLASS variable is
        // likewise given on record 2 alone, the first record of statement 1.
        records[0].statementRecordCount = 2;
        records[2].statementRecordCount = 3;
        records[2].classCount = 1;
        // Static, because the record keeps this address and the test body uses it after SetUp has
        // returned. The value 0 is the position of g among the CLASS variables.
        static std::int32_t gPosition = 0;
        records[2].classPositions = &gPosition;
        g.name = "g";
        g.nameLength = 1;
        classVar.variable = &g;
        spec.classVarCount = 1;
        spec.classVars = &classVar;
        spec.constructedEffects = records;
        spec.constructedCount = 5;
        spec.statementRanges = ranges;
        spec.effectNameLength = 20;
    }

    // The record borrows the code list and the name, so both must outlive it. That is why the
    // codes come in by reference and the tests keep them in named vectors.
    static EffectRecord parsed(std::vector<std::int32_t>& crossed, const char* name) {
        EffectRecord e{};
        e.crossed = {static_cast<std::int32_t>(crossed.size()), static_cast<std::int32_t>(crossed.size()), crossed.data()};
        e.name = const_cast<char*>(name);
        e.nameLength = static_cast<std::int32_t>(std::strlen(name));
        return e;
    }

    // Stands in for the parser: the effect list goes into option slot 1 and slot 0 stays absent.
    // The return code is checked with EXPECT because ASSERT needs a function that returns void, so
    // the effects are read even after a failure.
    std::vector<EffectSeen> build(std::vector<const EffectRecord*> effects) {
        StatementNode node{};
        OptionSlot slots[2]{};
        node.options = slots;
        node.optionCount = 2;
        slots[1].present = slots[1].listPresent = 1;
        slots[1].listKind = kListEffects;
        slots[1].list = effects.data();
        slots[1].value.count = static_cast<std::int64_t>(effects.size());
        EXPECT_EQ(zlevmodef(&spec, nullptr, &node, 1, 0, 1, 1), 0);
        return effects_of(&spec);
    }
};

TEST_F(ConstructedExpansionTest, SplitPartsCrossedWithAClassVariable) {
    // s*g: statement 0 (2 parts) crossed with g; the last part varies fastest.
    std::vector<std::int32_t> codes{kEffectNameCode - 0, 0};
    const EffectRecord e = parsed(codes, "s*g");
    const std::vector<EffectSeen> seen = build({&e});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (EffectSeen{"s_1*g", {}, {0}, {}, {0}, 1, false}));
    EXPECT_EQ(seen[1], (EffectSeen{"s_2*g", {}, {0}, {}, {0}, 1, true}));
    // The spread is the number of model effects made from one parsed effect, here one for s_1 and
    // one for s_2.
    EXPECT_EQ(spec.parsedEffectSpread[0], 2);
}

TEST_F(ConstructedExpansionTest, TwoSplitComponents) {
    // Both components are split, so 3 * 2 = 6 effects come out. The code for statement 1 is the
    // smaller number and sorts first. The new names are put together from the sorted codes, which
    // is why they start with p although the parsed name is s*p.
    std::vector<std::int32_t> codes{kEffectNameCode - 1, kEffectNameCode - 0};
    const EffectRecord e = parsed(codes, "s*p");
    const std::vector<EffectSeen> seen = build({&e});
    Names got;
    for (const EffectSeen& s : seen) got.push_back(s.name);
    // The crossed list holds statement 1 before statement 0 (canonical
    // order of the negative codes); the second component varies fastest.
    EXPECT_EQ(got, (Names{"p_1*s_1", "p_1*s_2", "p_2*s_1", "p_2*s_2", "p_3*s_1", "p_3*s_2"}));
    // p's CLASS variable g comes into the effect's all-CLASS list.
    EXPECT_EQ(seen[0].allClass, (std::vector<int>{0}));
    EXPECT_EQ(seen[0].crossed, (std::vector<int>{}));
}

TEST_F(ConstructedExpansionTest, NamesAreCutToTheLimitAndTheInterceptIsNamedOnce) {
    // s_1*g has exactly five characters and fits this limit. The intercept, with nine, is still
    // named in full, in its own spelling and not that of the parsed name.
    spec.effectNameLength = 5;
    std::vector<std::int32_t> codes{kEffectNameCode - 0, 0};
    std::vector<std::int32_t> none;
    const EffectRecord e = parsed(codes, "s*g");
    const EffectRecord intercept = parsed(none, "INTERCEPT");
    const std::vector<EffectSeen> seen = build({&e, &intercept});
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].name, "s_1*g");
    EXPECT_EQ(seen[1].name, "s_2*g");
    EXPECT_EQ(seen[2].name, "Intercept");
}

TEST_F(ConstructedExpansionTest, MatchingFindsTheFirstCopy) {
    std::vector<std::int32_t> codes{kEffectNameCode - 0, 0};
    const EffectRecord e = parsed(codes, "s*g");
    build({&e});
    // The outputs start at values no search gives, so one left unwritten would show.
    std::int32_t index = -9, count = -9;
    EXPECT_EQ(zlevMatchGLMEfToEf(&e, &spec, nullptr, &index, &count), 1);
    EXPECT_EQ(index, 0);
    // The count covers both parts made from the parsed effect, while the index stays at the first
    // of them.
    EXPECT_EQ(count, 2);
    // With weights, a second eligible match ends the search at once.
    const double weights[] = {0, 1};
    EXPECT_EQ(zlevMatchGLMEfToEf(&e, &spec, weights, &index, &count), 1);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(count, 1);

    std::vector<std::int32_t> same{kEffectNameCode - 0, 0}, other{0};
    const EffectRecord a = parsed(same, "x"), b = parsed(other, "x");
    // Equality rests on the component codes and not on the name: s*g and x have the same codes and
    // are equal, while {0} under the same name is not. A null record equals nothing here.
    EXPECT_EQ(zlevEqualGlmEfs(&e, &a), 1);
    EXPECT_EQ(zlevEqualGlmEfs(&e, &b), 0);
    EXPECT_EQ(zlevEqualGlmEfs(&e, nullptr), 0);
}

TEST_F(ConstructedExpansionTest, TheCopyPointsAtItself) {
    std::vector<std::int32_t> codes{kEffectNameCode - 0, 0};
    const EffectRecord e = parsed(codes, "s*g");
    build({&e});
    ModelSpec copy{};
    tvgcpm(host.anchor()->taskPool, &spec, &copy);
    ASSERT_EQ(copy.effectCount, 2);
    EXPECT_NE(copy.effects, spec.effects);
    EXPECT_NE(copy.constructedEffects, spec.constructedEffects);
    // A plain copy of the bytes would leave these pointers aimed at the source. The copy has to
    // redirect the owner of its effects and the header address, which is its own constructedCount
    // member.
    EXPECT_EQ(copy.effects[1].spec, &copy);
    EXPECT_EQ(copy.effects[1].constructedHeader, &copy.constructedCount);
    EXPECT_EQ(spec.effects[1].spec, &spec);  // the source is left alone
    EXPECT_STREQ(copy.effects[1].name, "s_2*g");
}

}  // namespace
}  // namespace tavro
