// The effect parser from statement text: the step's chain of distinct
// effects, each statement's effect slot, the names and element lists of the
// effects, the parser lists, the messages and the step's return code.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/effect_record.h"
#include "generated/grammar_slots.h"
#include "host/grammar.h"
#include "host/proc_instance.h"
#include "host/services.h"
#include "host/statement_node.h"
#include "support/end_of_task_hook.h"
#include "support/module_fixture.h"
#include "support/fit_stage_stub.h"
#include "support/numbered_name.h"

namespace tavro {
namespace {

using testing_support::ModuleTest;

// Plain copies of one effect record. The tests read them after the step has ended, when the record
// and its element arrays can no longer be relied on.
struct ParsedEffect {
    std::string name;
    // The lists hold codes, not names. A value from 0 up is a position in a parser list: the
    // analysis list for continuous, the CLASS list for crossed. Program variables get -2, -3 and
    // so on by first mention, and names from EFFECT statements count down from kEffectNameCode.
    std::vector<int> continuous, crossed, nesting;
    int kind = 0;
};

// What the parse left, copied while the step's pools live.
struct ParseSnapshot {
    // Stays false when the step left no parse state, so a test can tell that case from a parse
    // whose chain is empty.
    bool haveState = false;
    bool treeMode = false;
    std::vector<ParsedEffect> chain;
    std::vector<std::string> modelSlot, contrastSlot, assessSlot, randomSlot;
    std::vector<std::string> list1, list2, newNames, effectNames;
};
// The end-of-task hook is a plain function without an argument, so its result has to travel
// through a global. It describes the latest step only: a test that runs two steps must check the
// first before it starts the second.
ParseSnapshot g_parsed;

std::vector<int> elements(const ElementList& list) { return {list.elements, list.elements + list.count}; }

// Gives the effect names a statement holds in one slot, in stored order and with repeats kept. A
// missing slot, or one holding another kind of list, gives an empty result.
std::vector<std::string> slot_names(const StatementNode* node, int slot) {
    std::vector<std::string> names;
    const OptionSlot* o = statement_slot(node, slot);
    // The kind is checked before the cast below, because the list pointer is untyped and its items
    // are EffectRecord pointers only for kListEffects.
    if (o == nullptr || o->listKind != kListEffects) return names;
    for (std::int64_t i = 0; i < o->value.count; ++i) names.emplace_back(static_cast<EffectRecord* const*>(o->list)[i]->name);
    return names;
}

// Turns a parser list of data set variable numbers into names by asking the data set of the
// running procedure. It therefore works only while that task is current, which is why the hook
// calls it and the tests do not.
std::vector<std::string> list_names(const ParseVariableList& list) {
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < list.count; ++i) {
        const VariableDescriptor* d = nullptr;
        xvname(static_cast<ProcInstance*>(current_task()->procedure.instance)->dataSet, list.items[i], &d);
        // The descriptor is reset to null on each round, so an item the data set does not describe
        // falls back to the list's own name. A question mark shows up in the comparison when there
        // is no name either.
        names.emplace_back(d != nullptr ? d->name : (list.names != nullptr ? list.names[i] : "?"));
    }
    return names;
}

// Runs as the task ends and copies the chain, the statement slots and the lists into g_parsed. It
// leaves early when there is no instance or no parse state, since the rest is reached through
// both.
void take_snapshot() {
    // Clearing comes before the early return, so a step without a parse state cannot show the
    // results of the step before it.
    g_parsed = ParseSnapshot{};
    const auto* inst = static_cast<const ProcInstance*>(current_task()->procedure.instance);
    const auto* st = inst != nullptr ? static_cast<const EffectParseState*>(inst->effectParseState) : nullptr;
    if (st == nullptr) return;
    g_parsed.haveState = true;
    // The flag alone does not count as tree mode here: the effect tree and the default index must
    // exist too. The tree tests thus prove that the structures were built and not just that the
    // mode was asked for.
    g_parsed.treeMode = st->treeMode != 0 && st->effectTree != nullptr && st->defaultIndex != nullptr;
    for (const EffectRecord* e = st->chainHead; e != nullptr; e = e->next) {
        // An effect without a name is stored as an empty string, since a std::string must not be
        // built from a null pointer.
        g_parsed.chain.push_back({e->name != nullptr ? e->name : "", elements(e->continuous), elements(e->crossed),
                                  elements(e->nesting), e->kind});
    }
    for (const StatementNode* n = inst->statements; n != nullptr; n = n->next) {
        // The statement word is taken as a field of exactly eight characters, without relying on a
        // terminator. The blank after MODEL, ASSESS and RANDOM below keeps a longer word with the
        // same start from matching, while CONTRAST fills the whole field.
        const std::string word(n->word, 8);
        if (word.rfind("MODEL ", 0) == 0) g_parsed.modelSlot = slot_names(n, slot::model::kEffects);
        // Each matching statement overwrites the slot copy, so a step with two CONTRAST statements
        // would show the effects of the last one only.
        if (word.rfind("CONTRAST", 0) == 0) g_parsed.contrastSlot = slot_names(n, slot::contrast::kEffects);
        if (word.rfind("ASSESS ", 0) == 0) g_parsed.assessSlot = slot_names(n, slot::assess::kVar);
        if (word.rfind("RANDOM ", 0) == 0) g_parsed.randomSlot = slot_names(n, slot::random::kEffects);
    }
    if (inst->variableLists != nullptr) {
        g_parsed.list1 = list_names(inst->variableLists[kParseListAnalysis]);
        g_parsed.list2 = list_names(inst->variableLists[kParseListClass]);
    }
    for (std::int32_t i = 0; i < st->newNames.count; ++i) g_parsed.newNames.emplace_back(st->newNames.names[i]);
    for (std::int32_t t = 0; t < st->effectNameCount; ++t) g_parsed.effectNames.emplace_back(st->effectNames[t]);
}

// Runs small programs against one data set and compares what the hook copied. The column order of
// the file matters, because name ranges such as x1--x4 follow it, and s is the one character
// column.
class EffectParserTest : public ModuleTest {
    ::tavro::testing_support::StatementPhaseOnly statementPhaseOnly_;  // the step ends after the statements
protected:
    EffectParserTest() {
        // The hook must be in place before the first step. It then fires for each step of the
        // test, so a test with several steps needs no further setup.
        testing_support::inspect_at_end_of_task(host.anchor(), &take_snapshot);
        g_parsed = ParseSnapshot{};
        // x3 is missing on purpose: numbered ranges reach past the data (a
        // name that the programming statements must then assign).
        std::ofstream(dataDir() / "eff.csv") << "t,c,x1,x2,x4,a,b,d,ab1,ab2,s,g,h\n"
                                          "5,1,1,2,4,1,2,3,1,2,u,1,1\n"
                                          "3,0,2,3,5,2,3,4,3,4,v,2,1\n"
                                          "8,1,3,4,6,3,4,5,5,6,w,1,2\n";
    }

    // Runs one step on eff.csv; its return code.
    int step(const std::string& statements) {
        // The text goes between the PROC statement and RUN, so each statement passed in has to
        // bring its own semicolon.
        run("proc tavro data=eff; " + statements + " run;");
        // When no return code was recorded the result is -1, which no test here expects, so a step
        // that never ran cannot pass for a good one.
        return codes.empty() ? -1 : codes.back();
    }

    std::vector<std::string> chainNames() const {
        std::vector<std::string> names;
        for (const ParsedEffect& e : g_parsed.chain) names.push_back(e.name);
        return names;
    }
};

using Names = std::vector<std::string>;

// Each program is checked twice, against the chain of the step and against the slot of the MODEL
// statement. The two agree here because a repeat within the MODEL list is dropped from both,
// unlike in CONTRAST, where the slot keeps it.
TEST_F(EffectParserTest, ModelListsGiveTheChainAndTheSlot) {
    struct Case {
        const char* statements;
        Names chain;
        Names slot;
    };
    // A bar adds its right operand and then crosses it with the effects before it: a|b gives a, b,
    // a*b, and |d adds d, a*d, b*d, a*b*d. The limit @2 removes the last one, and @1 leaves a, b,
    // d. In a*b*d|g @2 only g survives, as the left operand already has three factors. A CLASS
    // variable times itself collapses, so g*g is g, while x1*x1 stays a square. Names compare
    // without regard to case, so A a is one effect.
    const Case cases[] = {
        {"model t*c(0) = a a b;", {"a", "b"}, {"a", "b"}},
        {"model t*c(0) = a*b b*a;", {"a*b"}, {"a*b"}},
        {"model t*c(0) = A a;", {"a"}, {"a"}},
        {"model t*c(0) = x1*x1;", {"x1*x1"}, {"x1*x1"}},
        {"class g; model t*c(0) = g*g;", {"g"}, {"g"}},
        {"class g; model t*c(0) = a(g) b*a(g);", {"a(g)", "a*b(g)"}, {"a(g)", "a*b(g)"}},
        {"model t*c(0) = a|b|d;", {"a", "b", "a*b", "d", "a*d", "b*d", "a*b*d"}, {"a", "b", "a*b", "d", "a*d", "b*d", "a*b*d"}},
        {"model t*c(0) = a|b|d @2;", {"a", "b", "a*b", "d", "a*d", "b*d"}, {"a", "b", "a*b", "d", "a*d", "b*d"}},
        {"model t*c(0) = a|b|d @1;", {"a", "b", "d"}, {"a", "b", "d"}},
        {"class g; model t*c(0) = a(g)|g;", {"a(g)", "g"}, {"a(g)", "g"}},
        {"model t*c(0) = x1|x1;", {"x1", "x1*x1"}, {"x1", "x1*x1"}},
        {"class g; model t*c(0) = g|g;", {"g"}, {"g"}},
        {"class g h; model t*c(0) = a*b*d|g @2;", {"g"}, {"g"}},
        {"model t*c(0) = a*b a|b;", {"a*b", "a", "b"}, {"a*b", "a", "b"}},
        {"model t*c(0) = x1-x4; x3 = x1;", {"x1", "x2", "x3", "x4"}, {"x1", "x2", "x3", "x4"}},
        {"model t*c(0) = x1--x4;", {"x1", "x2", "x4"}, {"x1", "x2", "x4"}},
        {"model t*c(0) = ab:;", {"ab1", "ab2"}, {"ab1", "ab2"}},
        {"model t*c(0) = a b*a ab1-ab2;", {"a", "a*b", "ab1", "ab2"}, {"a", "a*b", "ab1", "ab2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statements);
        EXPECT_EQ(step(c.statements), 0) << log();
        // Without a parse state the comparisons below would only report empty lists, so the test
        // stops here instead.
        ASSERT_TRUE(g_parsed.haveState);
        EXPECT_EQ(chainNames(), c.chain);
        EXPECT_EQ(g_parsed.modelSlot, c.slot);
    }
}

// The prefix ab: is expanded where it stands, so the CLASS positions are h 0, ab1 1, ab2 2 and g
// 3. A variable that is not in CLASS, here a, goes to the analysis list.
TEST_F(EffectParserTest, TheClassListIsParserListTwo) {
    ASSERT_EQ(step("class h ab: g; model t*c(0) = ab2 g*ab1 a;"), 0) << log();
    EXPECT_EQ(g_parsed.list2, (Names{"h", "ab1", "ab2", "g"}));
    EXPECT_EQ(g_parsed.list1, (Names{"a"}));
    ASSERT_EQ(g_parsed.chain.size(), 3u);
    EXPECT_EQ(g_parsed.chain[0].crossed, (std::vector<int>{2}));
    // The effect is written g*ab1, but the factors are sorted by CLASS position: 1 for ab1 comes
    // before 3 for g. The name is built from the sorted factors and becomes ab1*g.
    EXPECT_EQ(g_parsed.chain[1].crossed, (std::vector<int>{1, 3}));
    EXPECT_EQ(g_parsed.chain[1].name, "ab1*g");
    EXPECT_TRUE(g_parsed.chain[1].continuous.empty());
}

// Two spellings of one effect must give the same element lists, or the search of the chain would
// miss the repeat. The six effects here show the order within each sort of factor and between
// them.
TEST_F(EffectParserTest, FactorsAreStoredInCanonicalOrder) {
    ASSERT_EQ(step("class h g; model t*c(0) = b*a g*h x1*x1 g*g p*a q*p; p = a; q = b;"), 0) << log();
    ASSERT_EQ(g_parsed.chain.size(), 6u);
    // b and a are positions 0 and 1 of list 1 in order of first mention.
    EXPECT_EQ(g_parsed.list1, (Names{"b", "a", "x1"}));
    EXPECT_EQ(g_parsed.list2, (Names{"h", "g"}));
    EXPECT_EQ(g_parsed.chain[0].continuous, (std::vector<int>{0, 1}));
    EXPECT_EQ(g_parsed.chain[0].name, "b*a");
    // In the CLASS statement h comes before g, so g*h is stored as positions 0 and 1 and named
    // h*g.
    EXPECT_EQ(g_parsed.chain[1].crossed, (std::vector<int>{0, 1}));
    EXPECT_EQ(g_parsed.chain[1].name, "h*g");
    EXPECT_EQ(g_parsed.chain[2].continuous, (std::vector<int>{2, 2}));
    // The product g*g keeps a single factor, position 1, whereas x1*x1 above keeps position 2
    // twice.
    EXPECT_EQ(g_parsed.chain[3].crossed, (std::vector<int>{1}));
    EXPECT_EQ(g_parsed.chain[3].name, "g");
    // Program variables come first, by first mention, with one code each.
    EXPECT_EQ(g_parsed.newNames, (Names{"p", "q"}));
    EXPECT_EQ(g_parsed.chain[4].continuous, (std::vector<int>{-2, 1}));
    EXPECT_EQ(g_parsed.chain[4].name, "p*a");
    // A code is -2 minus the position in newNames, so p is -2 and q is -3. Since p was mentioned
    // first, in p*a, the effect written q*p is stored and named as p*q.
    EXPECT_EQ(g_parsed.chain[5].continuous, (std::vector<int>{-2, -3}));
    EXPECT_EQ(g_parsed.chain[5].name, "p*q");
}

// The end of a range is looked up as a variable before the range is known, which must not disturb
// the order of the analysis list. In the first program x2 is already there from its own mention,
// so the range adds only x1. In the second both ends are new and follow d in range order.
TEST_F(EffectParserTest, RangeEndsLeaveTheDefaultListUnlessUsed) {
    ASSERT_EQ(step("model t*c(0) = x2 x1-x2;"), 0) << log();
    EXPECT_EQ(g_parsed.list1, (Names{"x2", "x1"}));
    EXPECT_EQ(chainNames(), (Names{"x2", "x1"}));
    ASSERT_EQ(step("model t*c(0) = d x1-x2;"), 0) << log();
    EXPECT_EQ(g_parsed.list1, (Names{"d", "x1", "x2"}));
}

// Names from EFFECT statements act as crossed factors with codes of their own: sp is
// kEffectNameCode and pl is one less. So pl*sp is sorted to sp*pl, and in a*sp the variable comes
// first. Unlike a CLASS variable, sp times itself keeps both factors.
TEST_F(EffectParserTest, EffectStatementNamesAreGathered) {
    ASSERT_EQ(step("effect sp = spline(a); effect pl = poly(b); model t*c(0) = sp pl*sp a*sp sp*sp;"), 0) << log();
    EXPECT_EQ(g_parsed.effectNames, (Names{"sp", "pl"}));
    ASSERT_EQ(g_parsed.chain.size(), 4u);
    EXPECT_EQ(g_parsed.chain[0].crossed, (std::vector<int>{kEffectNameCode}));
    EXPECT_EQ(g_parsed.chain[1].crossed, (std::vector<int>{kEffectNameCode, kEffectNameCode - 1}));
    EXPECT_EQ(g_parsed.chain[1].name, "sp*pl");
    EXPECT_EQ(g_parsed.chain[2].name, "a*sp");
    EXPECT_EQ(g_parsed.chain[3].crossed, (std::vector<int>{kEffectNameCode, kEffectNameCode}));
}

TEST_F(EffectParserTest, StatementsFileEffectsByTheirRules) {
    ASSERT_EQ(step("class g; model t*c(0) = a g; contrast 'twice' a 1 a 2 g 1; assess var=(a b);"), 0) << log();
    EXPECT_EQ(g_parsed.modelSlot, (Names{"a", "g"}));
    // CONTRAST needs one slot entry for each mention, because a 1 a 2 gives the same effect two
    // sets of coefficients. The chain still holds a once.
    EXPECT_EQ(g_parsed.contrastSlot, (Names{"a", "a", "g"}));
    EXPECT_EQ(g_parsed.assessSlot, (Names{"a", "b"}));
    // The effect b is named only in ASSESS, so it joins the chain behind the effects of the MODEL
    // statement.
    EXPECT_EQ(chainNames(), (Names{"a", "g", "b"}));
}

TEST_F(EffectParserTest, EffectNamesFitTheNameLimit) {
    // Nine factors of 10 characters within 20: cut evenly, one character at
    // a time from the first, until the name fits.
    std::string nine;
    // The names are the programming statements' variables.
    std::string assigned;
    // Builds the product and the assignments side by side. A factor that is not in the data set
    // has to be assigned by a programming statement.
    for (int i = 1; i <= 9; ++i) {
        if (i > 1) nine += '*';
        nine += testing_support::numbered("longname_", i);
        assigned += " longname_" + std::to_string(i) + " = a;";
    }
    ASSERT_EQ(step("model t*c(0) = " + nine + ";" + assigned), 0) << log();
    ASSERT_EQ(g_parsed.chain.size(), 1u);
    EXPECT_LE(g_parsed.chain[0].name.size(), 20u);
    // Eight asterisks leave 12 of the 20 characters for nine factors. At two characters each the
    // factors take 18, so six more must go, and the first six lose one. That leaves six times l
    // and three times lo, which is 6 + 6 + 8 = 20.
    EXPECT_EQ(g_parsed.chain[0].name, "l*l*l*l*l*l*lo*lo*lo");
    // Two of 10 need 21: the first loses a character; with a third the two
    // longest are cut in turns.
    ASSERT_EQ(step("model t*c(0) = longname_1*longname_2 longname_1*longname_2*abcd;" + assigned + " abcd = b;"), 0) << log();
    // In the first name 10 + 1 + 10 = 21, one too many. In the second 10 + 10 + 4 plus two
    // asterisks is 26, so six characters go, three from each long factor: 7 + 7 + 4 + 2 = 20. The
    // factor abcd is never the longest and stays whole.
    EXPECT_EQ(chainNames(), (Names{"longname_*longname_2", "longnam*longnam*abcd"}));
}

// Seventeen factors cut to one character each would still need 17 + 16 = 33 characters, so no cut
// name can fit in 20. The effect gets a fixed name, the log mentions it, and the step still ends
// with 0.
TEST_F(EffectParserTest, SeventeenComponentsGiveALongName) {
    std::string many = "a";
    std::string assigned;
    for (int i = 1; i <= 16; ++i) {
        many += "*p" + std::to_string(i);
        assigned += " p" + std::to_string(i) + " = b;";
    }
    ASSERT_EQ(step("model t*c(0) = " + many + ";" + assigned), 0) << log();
    EXPECT_EQ(chainNames(), (Names{"LONGNAME EFFECT"}));
    EXPECT_NE(log().find("LONGNAME EFFECT"), std::string::npos);
}

TEST_F(EffectParserTest, BadEffectListsEndTheStepWithTheirMessage) {
    struct Case {
        const char* statements;
        int code;
        const char* message;
    };
    // The errors in the list end with 1012 except for the EFFECT name used as a range end, which
    // gives 2000. The pair e1 and E1 shows that effect names are compared without regard to case,
    // while the message quotes the second spelling. In the last program x1--b is a valid range by
    // position, so the message must be about x2-a, whose ends do not share a stem.
    const Case cases[] = {
        {"model t*c(0) = a(b);", 1012, "A nesting variable must be a CLASS variable."},
        {"model t*c(0) = a(p);", 1012, "p cannot be a nesting variable"},
        {"model t*c(0) = x1-x2|a;", 1012, "only one variable-list operator"},
        {"model t*c(0) = a*ab:;", 1012, "A name prefix list (name:) must stand alone"},
        {"model t*c(0) = a|ab:;", 1012, "A name prefix list (name:) must stand alone"},
        {"model t*c(0) = zz:;", 1012, "The variable list names no variables."},
        {"model t*c(0) = a s;", 1012, "Variable s is a character variable"},
        {"model t*c(0) = a; effect e = spline(a);", 1012, "The EFFECT statement must come before"},
        {"effect a = spline(b); model t*c(0) = b;", 1012, "The effect name a is a variable of the input data set."},
        {"effect e1 = spline(a); effect E1 = spline(b); model t*c(0) = a;", 1012,
         "The effect name E1 is given by more than one EFFECT statement."},
        {"effect e1 = spline(a); model t*c(0) = e1-x2;", 2000, "an EFFECT name cannot end a variable range"},
        {"model t*c(0) = a*b-x2;", 1012, "An end of a variable range must be a single variable."},
        {"model t*c(0) = x1--b x2-a;", 1012, "The numbered range x2-a is not valid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statements);
        EXPECT_EQ(step(c.statements), c.code) << log();
        // Only a part of the message is searched for, so a change to the text around it does not
        // break the test.
        EXPECT_NE(log().find(c.message), std::string::npos) << log();
    }
}

// Statements that may only name model effects, or only CLASS effects, get
// their chain mode and classification rule from the grammar; CONTRAST
// stands in for them here, its two settings replaced on their way to the
// effect parser.
EffectActionFn g_effectRoutine = nullptr;
// The values put in place of the arguments of calls 7 and 8 while a CONTRAST statement is parsed.
// A test sets both before it runs a step.
std::uint16_t g_chainMode = 0, g_classOnly = 0;
// The parser entry that the fixture replaces, kept so that the replacement can call on to it. A
// lambda stored in a plain function pointer cannot capture anything, so the pointer has to be a
// global.
std::int32_t (*g_cmppars)(const GrammarDescriptor*, ProcInstance*, std::int32_t, std::int32_t, EffectActionFn,
                          StatementCheckFn, void*, std::int32_t, CompilerWorkspace*) = nullptr;

std::int32_t restricted_contrast(void* args) {
    // Works on a copy, so the caller's own call block keeps its argument and only the effect
    // parser sees the replaced one.
    auto call = *static_cast<const EffectCall*>(args);
    const auto* inst = static_cast<const ProcInstance*>(current_task()->procedure.instance);
    // Calls made for other statements pass through unchanged. The MODEL list must still be able to
    // add its effects to the chain, or there would be nothing for CONTRAST to match.
    if (inst->statement != nullptr && std::strncmp(inst->statement->word, "CONTRAST", 8) == 0) {
        if (call.code == 7) call.argument = g_chainMode;
        if (call.code == 8) call.argument = g_classOnly;
    }
    return g_effectRoutine(&call);
}

// Hands the parser a routine of the test's (g_wrapper, when set) in place
// of the effect parser, which it reaches through g_effectRoutine.
EffectActionFn g_wrapper = nullptr;

// Puts a replacement between the parser and the effect routine. On each parse it notes the real
// routine and hands over g_wrapper in its place, so a test can switch wrappers between two steps
// without installing anything again.
class WrappedEffectsTest : public EffectParserTest {
protected:
    WrappedEffectsTest() {
        // A wrapper left by an earlier test would otherwise stay active, as the variable outlives
        // the fixture.
        g_wrapper = nullptr;
        // The original entry has to be saved before the next statement overwrites it. Saved
        // afterwards, the replacement would call itself without end.
        g_cmppars = host.anchor()->parser.cmppars;
        host.anchor()->parser.cmppars = [](const GrammarDescriptor* g, ProcInstance* inst, std::int32_t a, std::int32_t b,
                                           EffectActionFn effect, StatementCheckFn check, void* work, std::int32_t c,
                                           CompilerWorkspace* ws) {
            // Set before the parse begins, because the wrappers call through this pointer while
            // the parse is running.
            g_effectRoutine = effect;
            return g_cmppars(g, inst, a, b, g_wrapper != nullptr ? g_wrapper : effect, check, work, c, ws);
        };
    }
};
using RestrictedStatementTest = WrappedEffectsTest;
using TreeModeTest = WrappedEffectsTest;

TEST_F(RestrictedStatementTest, ModelEffectsOnlyAndClassEffectsOnly) {
    g_wrapper = &restricted_contrast;
    // With chain mode 1 a CONTRAST effect must already be in the chain. The effects g and a are
    // found there, but a*g is new and ends the step with 1012.
    g_chainMode = 1;
    g_classOnly = 0;
    ASSERT_EQ(step("class g; model t*c(0) = a g; contrast 'known' g 1 a 1;"), 0) << log();
    EXPECT_EQ(g_parsed.contrastSlot, (Names{"g", "a"}));
    ASSERT_EQ(step("class g; model t*c(0) = a g; contrast 'new' a*g 1;"), 1012);
    EXPECT_NE(log().find("An effect in the CONTRAST statement is not an effect of the model."), std::string::npos) << log();
    EXPECT_EQ(g_parsed.list1, (Names{"a"}));

    // With chain mode 2 a new effect is accepted and filed in the statement's slot, but the chain
    // of the step stays as the MODEL statement left it.
    g_chainMode = 2;
    ASSERT_EQ(step("class g; model t*c(0) = a; contrast 'filed' a*g 1;"), 0) << log();
    EXPECT_EQ(chainNames(), (Names{"a"}));
    EXPECT_EQ(g_parsed.contrastSlot, (Names{"a*g"}));

    // Chain mode 0 lifts the limit on the chain, so the next three steps test the CLASS setting by
    // itself.
    g_chainMode = 0;
    g_classOnly = 1;
    ASSERT_EQ(step("class g; model t*c(0) = a g; contrast 'class' g 1;"), 0) << log();
    ASSERT_EQ(step("class g; model t*c(0) = a g; contrast 'cont' a 1;"), 1012);
    EXPECT_NE(log().find("Only CLASS effects may be named here"), std::string::npos) << log();
    // The same CONTRAST statement that was just refused passes once the step has an EFFECT
    // statement, so the CLASS-only rule is not enforced in that case.
    ASSERT_EQ(step("effect e = spline(b); class g; model t*c(0) = a g; contrast 'cont' a 1;"), 0) << log();
}

// Tree mode replaces the linear searches by balanced trees: switched on for
// the MODEL list (and off for the statements after it, since the filed
// effects it remembers are the step's), it must give what the linear
// searches give.
std::int32_t tree_mode_model(void* args) {
    const auto* call = static_cast<const EffectCall*>(args);
    const auto* inst = static_cast<const ProcInstance*>(current_task()->procedure.instance);
    // Call 8 serves as the moment to switch. The extra call, 16 for on and 17 for off, reaches the
    // effect parser first, and then the original call goes on unchanged.
    if (call->code == 8 && inst->statement != nullptr) {
        EffectCall mode = *call;
        mode.code = std::strncmp(inst->statement->word, "MODEL ", 6) == 0 ? 16 : 17;
        g_effectRoutine(&mode);
    }
    return g_effectRoutine(args);
}

// Runs each program twice, first without a wrapper and then in tree mode, and compares the
// results. The programs cover repeats, bars with a limit, nesting, ranges, prefixes and program
// variables, where a wrong search would show as a lost or doubled entry.
TEST_F(TreeModeTest, GivesWhatTheLinearSearchesGive) {
    const char* programs[] = {
        "model t*c(0) = a a b b*a x1*x1 x1|x1 a|b|d @2 q*p p; p = a; q = b;",
        "class g h; model t*c(0) = g*g a(g)|g g*h h*g a*b*d|g @2 h a*h;",
        "model t*c(0) = x2 x1-x2 x4;",
        "model t*c(0) = d x1-x4 ab: x1*ab2; x3 = d;",
        "class g; model t*c(0) = a g; contrast 'twice' a 1 a 2 g 1; assess var=(a b);",
    };
    // Turns a snapshot into a list of strings, so that one comparison covers the chain and the
    // lists and a failure prints readable text. A field added to the snapshot is compared only if
    // it is also added here.
    auto flat = [](const ParseSnapshot& p) {
        std::vector<std::string> out;
        for (const ParsedEffect& e : p.chain) {
            out.push_back(e.name + ::testing::PrintToString(e.continuous) + ::testing::PrintToString(e.crossed) +
                          ::testing::PrintToString(e.nesting));
        }
        for (const auto* names : {&p.modelSlot, &p.contrastSlot, &p.assessSlot, &p.list1, &p.list2, &p.newNames}) {
            out.push_back(::testing::PrintToString(*names));
        }
        return out;
    };
    for (const char* program : programs) {
        SCOPED_TRACE(program);
        g_wrapper = nullptr;
        ASSERT_EQ(step(program), 0) << log();
        // Must be taken before the second step, which overwrites g_parsed.
        const std::vector<std::string> linear = flat(g_parsed);
        g_wrapper = &tree_mode_model;
        ASSERT_EQ(step(program), 0) << log();
        EXPECT_EQ(flat(g_parsed), linear);
        // The programs of the MODEL statement alone end in tree mode.
        if (std::strstr(program, "contrast") == nullptr) {
            EXPECT_TRUE(g_parsed.treeMode);
        }
    }
}

// Effect forms the grammar does not make, put into a CONTRAST statement: an
// effect without factors (as INTERCEPT would be) before the first effect,
// and repeated-factor effects (kind 3).
bool g_kindThree = false;
std::int32_t forms_in_contrast(void* args) {
    const auto* call = static_cast<const EffectCall*>(args);
    const auto* inst = static_cast<const ProcInstance*>(current_task()->procedure.instance);
    const bool contrast = inst->statement != nullptr && std::strncmp(inst->statement->word, "CONTRAST", 8) == 0;
    if (contrast && call->code == 8) {
        // The four extra calls name no factor, and together they file an effect before the first
        // one written in the statement. They go straight to the effect parser and not through this
        // wrapper, so they cannot set off further insertions.
        for (const std::uint16_t code : {std::uint16_t{8}, std::uint16_t{7}, std::uint16_t{0}, std::uint16_t{4}}) {
            EffectCall injected = *call;
            injected.code = code;
            injected.argument = 0;
            g_effectRoutine(&injected);
        }
    }
    const std::int32_t result = g_effectRoutine(args);
    // The kind is set by call 9 after the parser has handled call 0 and before the factors arrive.
    // The wrapper returns the result of the original call and ignores those of the added ones.
    if (contrast && g_kindThree && call->code == 0) {
        EffectCall kind = *call;
        kind.code = 9;
        kind.argument = 3;
        g_effectRoutine(&kind);
    }
    return result;
}

// The order differs between the two lists. In the slot Intercept stands before a, as it was filed
// first, but in the chain a is already there from the MODEL statement and Intercept is appended.
TEST_F(WrappedEffectsTest, AnEffectWithoutFactorsIsTheIntercept) {
    g_wrapper = &forms_in_contrast;
    g_kindThree = false;
    ASSERT_EQ(step("model t*c(0) = a; contrast 'c' a 1;"), 0) << log();
    EXPECT_EQ(g_parsed.contrastSlot, (Names{"Intercept", "a"}));
    EXPECT_EQ(chainNames(), (Names{"a", "Intercept"}));
}

TEST_F(WrappedEffectsTest, RepeatedFactorsMustBeClassVariables) {
    g_wrapper = &forms_in_contrast;
    g_kindThree = true;
    ASSERT_EQ(step("class g h; model t*c(0) = a; contrast 'c' g*h 1;"), 0) << log();
    // The wrapper also files the effect without factors, so the slot holds two entries and g*h is
    // the second.
    ASSERT_EQ(g_parsed.contrastSlot.size(), 2u);
    EXPECT_EQ(g_parsed.contrastSlot[1], "g*h");
    EXPECT_EQ(g_parsed.chain.back().kind, kEffectRepeatedFactor);
    EXPECT_EQ(g_parsed.chain.back().crossed, (std::vector<int>{0, 1}));
    ASSERT_EQ(step("class g; model t*c(0) = a; contrast 'c' a 1;"), 1012);
    EXPECT_NE(log().find("Factor a must be a CLASS variable."), std::string::npos) << log();
    g_kindThree = false;
}

// Names that are not variables are program variables from MODEL on; a
// state that does not allow them refuses such names.
std::int32_t no_new_names_in_contrast(void* args) {
    const auto* inst = static_cast<const ProcInstance*>(current_task()->procedure.instance);
    auto* st = static_cast<EffectParseState*>(inst->effectParseState);
    // The state is changed on each call during CONTRAST, before the call is passed on, so the
    // names of that statement are already looked up under the stricter rule. MODEL keeps its
    // normal setting.
    if (st != nullptr && inst->statement != nullptr && std::strncmp(inst->statement->word, "CONTRAST", 8) == 0) {
        st->allowNewNames = 0;
    }
    return g_effectRoutine(args);
}

TEST_F(WrappedEffectsTest, UnknownNamesWithoutProgramVariables) {
    g_wrapper = &no_new_names_in_contrast;
    // A known name still works with program variables switched off, which shows that the next step
    // fails because of zz and not because of the setting.
    ASSERT_EQ(step("model t*c(0) = a; contrast 'c' a 1;"), 0) << log();
    ASSERT_EQ(step("model t*c(0) = a; contrast 'c' zz 1;"), 1012);
    EXPECT_NE(log().find("Variable zz was not found."), std::string::npos) << log();
}

TEST_F(EffectParserTest, OperatorsThatNeedTheDataSet) {
    // Calls run directly, because step always names a data set. Without one, plain names become
    // program variables, and only ab: fails, since its matches have to be searched for.
    run("proc tavro; model t*c(0) = a x1-x2 ab:; run;");
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), 1012);
    EXPECT_NE(log().find("A variable-list operator needs an input data set."), std::string::npos) << log();
    // The numbered range generates its names: no data set needed.
    EXPECT_EQ(g_parsed.newNames, (Names{"a", "x1", "x2"}));
}

// An effect that is named only in RANDOM is filed in that statement's slot and also appended to
// the chain of the step.
TEST_F(EffectParserTest, RandomEffectsGoToTheRandomStatement) {
    ASSERT_EQ(step("class g; model t*c(0) = a; random g;"), 0) << log();
    EXPECT_EQ(g_parsed.randomSlot, (Names{"g"}));
    EXPECT_EQ(chainNames(), (Names{"a", "g"}));
}

TEST_F(EffectParserTest, TheSemanticTraceFollowsTheChain) {
    std::string error;
    // The option must be set before the step, as the trace is written while the effects are
    // parsed.
    ASSERT_TRUE(host.options.set("DEBUG", "SEM", &error)) << error;
    ASSERT_EQ(step("model t*c(0) = a a*b;"), 0) << log();
    const std::string trace = log();
    EXPECT_NE(trace.find("ADDEFF: Search the effect chain:"), std::string::npos);
    EXPECT_NE(trace.find("New effect -- add it to the effect chain"), std::string::npos);
    // The positions of a and b in the analysis list, 0 and 1, each printed five characters wide.
    // The blanks are part of the text searched for.
    EXPECT_NE(trace.find(" Cont  vars:    0    1"), std::string::npos) << trace;
}

// The limit applies to effects made by bars. Here a*b has two factors and the limit is 1, yet the
// effect stays, because it was written out as a product.
TEST_F(EffectParserTest, AnOrderLimitWithoutBarsIsIgnoredWithANote) {
    ASSERT_EQ(step("model t*c(0) = a*b @1;"), 0) << log();
    EXPECT_EQ(chainNames(), (Names{"a*b"}));
    EXPECT_NE(log().find("is ignored"), std::string::npos);
}

TEST_F(EffectParserTest, ACharacterVariableCutsTheDefaultListBack) {
    ASSERT_EQ(step("model t*c(0) = a b s d;"), 1012);
    // The character variable s is third in the list. It is taken out again when the step stops,
    // and d behind it is never reached, so only a and b remain.
    EXPECT_EQ(g_parsed.list1, (Names{"a", "b"}));
}

}  // namespace
}  // namespace tavro
