// EFFECT statements into constructed-effect records: MULTIMEMBER,
// COLLECTION and LAG effects, the statement ranges, DETAILS delimiters and
// the statement errors.
#include "effect_step.h"

#include <vector>

namespace tavro {
namespace {

using testing_support::EffectRun;
using testing_support::EffectStepTest;
using testing_support::name_of;
using testing_support::variable_name;

// Gives the CLASS variables by name in the order of their positions, so a test can read a position
// such as 2 in an effect record against this list.
std::vector<std::string> class_names(const ModelSpec& spec) {
    std::vector<std::string> out;
    for (std::int32_t i = 0; i < spec.classVarCount; ++i) out.push_back(variable_name(spec.classVars[i]));
    return out;
}

std::vector<std::string> analysis_names(const ModelSpec& spec) {
    std::vector<std::string> out;
    for (std::int32_t i = 0; i < spec.variableCount; ++i) out.push_back(variable_name(spec.variables[i]));
    return out;
}

// Copies a counted array for comparison. A count of 0 gives an empty vector without reading
// through the pointer.
std::vector<std::int32_t> ints(const std::int32_t* p, std::int32_t n) { return {p, p + n}; }

TEST_F(EffectStepTest, WithoutEffectStatementsOnlyTheDoneMarkIsSet) {
    // The checks run in a callback, while the model description and its arrays exist. In these
    // tests build returns 0 when the statements were processed, 1 when one of them stopped the
    // processing and -1 when the grammar refused the program.
    ASSERT_EQ(build("class a;", [](const ModelSpec& spec, const EffectRun&) {
        EXPECT_EQ(spec.effectStatementsDone, 1);
        EXPECT_EQ(spec.constructedCount, 0);
        EXPECT_EQ(spec.constructedEffects, nullptr);
        EXPECT_EQ(spec.statementRanges, nullptr);
    }), 0);
}

TEST_F(EffectStepTest, MultimemberDropsRepeatsAndMarksItsClassVariables) {
    ASSERT_EQ(build("class a b g; effect m = mm(a b a / noeffect stdize weight=(w1 x));",
                    [](const ModelSpec& spec, const EffectRun& run) {
        ASSERT_EQ(spec.constructedCount, 1);
        const ConstructedEffect& m = spec.constructedEffects[0];
        EXPECT_EQ(name_of(m), "m");
        EXPECT_EQ(m.groupName, m.name);  // one record: the same text
        EXPECT_EQ(m.effectType, ConstructedType::Multimember);
        // The list a b a names two different variables, so the positions are 0 and 1, and the
        // second a adds nothing.
        EXPECT_EQ(ints(m.classPositions, m.classCount), (std::vector<std::int32_t>{0, 1}));
        EXPECT_EQ(m.noEffect, 1);
        EXPECT_EQ(m.stdize, 1);
        EXPECT_EQ(m.firstOfStatement, 1);
        EXPECT_EQ(m.statementRecordCount, 1);
        EXPECT_EQ(m.delimiter, ' ');
        EXPECT_NE(m.levelMaps, nullptr);
        // Only the members a and b are marked. The variable g is in CLASS but not in the effect,
        // which shows that the mark is not set for the whole list.
        EXPECT_EQ(spec.classVars[0].constructedMember, 1);
        EXPECT_EQ(spec.classVars[1].constructedMember, 1);
        EXPECT_EQ(spec.classVars[2].constructedMember, 0);
        // w1 is appended behind x; x is found where it is.
        EXPECT_EQ(analysis_names(spec), (std::vector<std::string>{"x", "w1"}));
        // The positions follow the order written in WEIGHT=, not the order of the analysis list:
        // w1 was appended at position 1 and comes first, x at position 0 second.
        EXPECT_EQ(ints(m.contPositions, m.contCount), (std::vector<std::int32_t>{1, 0}));
        EXPECT_EQ(run.ranges[0].first, 0);
        EXPECT_EQ(run.ranges[0].count, 1);
    }), 0) << log();
}

// A variable named twice in WEIGHT= is appended once.
TEST_F(EffectStepTest, RepeatedWeightVariableIsAppendedOnce) {
    ASSERT_EQ(build("class a b; effect m = mm(a b / weight=(w1 w1));", [](const ModelSpec& spec, const EffectRun&) {
        EXPECT_EQ(analysis_names(spec), (std::vector<std::string>{"x", "w1"}));
        const ConstructedEffect& m = spec.constructedEffects[0];
        // The repeat is kept in the positions, although the variable is appended once. The two
        // members a and b need two weights, so dropping the second w1 would break the count.
        EXPECT_EQ(ints(m.contPositions, m.contCount), (std::vector<std::int32_t>{1, 1}));
    }), 0) << log();
}

TEST_F(EffectStepTest, CollectionSplitsClassAndNumericVariables) {
    // One list is split by the kind of each variable: a goes to the CLASS positions, z and x to
    // the numeric ones. Since z is appended behind x, the written order z x gives 1 and 0.
    ASSERT_EQ(build("class a; effect col = collection(a z x / details);", [](const ModelSpec& spec, const EffectRun&) {
        const ConstructedEffect& c = spec.constructedEffects[0];
        EXPECT_EQ(c.effectType, ConstructedType::Collection);
        EXPECT_EQ(ints(c.classPositions, c.classCount), (std::vector<std::int32_t>{0}));
        EXPECT_EQ(ints(c.contPositions, c.contCount), (std::vector<std::int32_t>{1, 0}));
        EXPECT_EQ(c.details, 1);
        // Unlike a MULTIMEMBER effect, a COLLECTION effect does not mark its CLASS variables as
        // members.
        EXPECT_EQ(spec.classVars[0].constructedMember, 0);
    }), 0) << log();
}

TEST_F(EffectStepTest, DetailsDelimiter) {
    struct Case {
        const char* options;
        char delimiter;
        const char* note;
    };
    // A delimiter of several characters is cut to its first, and an empty one becomes a blank.
    // Both cases leave a note in the log. A null note means that the log is not checked.
    const Case cases[] = {
        {"details(delimiter='|')", '|', nullptr},
        {"details(delimiter='ab')", 'a', "more than one character"},
        {"details(delimiter='')", ' ', "is empty"},
        {"details", ' ', nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        char seen = 0;
        // The start value of -1 makes the check for 0 below fail if the callback was never called.
        std::int32_t code = -1;
        ASSERT_EQ(build(std::string("class a b; effect m = mm(a b / ") + c.options + ");",
                        [&](const ModelSpec& spec, const EffectRun& run) {
            seen = spec.constructedEffects[0].delimiter;
            code = run.specCode;
        }), 0) << log();
        EXPECT_EQ(seen, c.delimiter);
        EXPECT_EQ(code, 0);  // the notes change no return code
        if (c.note != nullptr) {
            EXPECT_TRUE(logged(c.note)) << log();
        }
    }
}

TEST_F(EffectStepTest, LagAppendsPeriodAndWithinVariablesWithReferenceCoding) {
    ASSERT_EQ(build("class g; effect l = lag(g / period=per within=(s1 s2) nlag=2 details(levels));",
                    [](const ModelSpec& spec, const EffectRun&) {
        // The variables of PERIOD= and WITHIN= that are not yet in CLASS are appended behind g,
        // the period first, and so get positions 1, 2 and 3.
        EXPECT_EQ(class_names(spec), (std::vector<std::string>{"g", "per", "s1", "s2"}));
        for (std::int32_t i = 1; i < 4; ++i) EXPECT_EQ(spec.classVars[i].coding, ClassCoding::Reference);
        EXPECT_EQ(spec.classVars[0].coding, ClassCoding::Effect);  // g was there: unchanged
        // Appended CLASS records carry their formatted widths and offsets.
        EXPECT_EQ(spec.classVars[3].levelNameOffset, spec.classVars[2].levelNameOffset + spec.classVars[2].levelNameWidth);
        // The offsets run on without gaps, each one starting where the last width ended. The total
        // width is therefore the end of the last variable, and a variable appended without
        // updating it would break this sum.
        EXPECT_EQ(spec.totalLevelNameWidth, spec.classVars[3].levelNameOffset + spec.classVars[3].levelNameWidth);
        const ConstructedEffect& l = spec.constructedEffects[0];
        const LagSpec& lag = *l.lagSpec;
        EXPECT_EQ(lag.lagCount, 2);
        // The period, within and lagged variables are kept as positions in the CLASS list: per is
        // 1, s1 and s2 are 2 and 3, and g is 0.
        EXPECT_EQ(lag.periodVar, 1);
        EXPECT_EQ(ints(lag.withinVars, lag.withinCount), (std::vector<std::int32_t>{2, 3}));
        EXPECT_EQ(lag.lagVar, 0);
        EXPECT_EQ(ints(l.classPositions, l.classCount), (std::vector<std::int32_t>{0}));
        // Without DESIGNROLE= the role position is -1 and there is no tree of control subjects.
        EXPECT_EQ(lag.roleVar, -1);
        EXPECT_EQ(lag.controlSubjects, nullptr);
        EXPECT_EQ(lag.detailsLevels, 1);
        EXPECT_EQ(l.details, 1);
        ASSERT_EQ(spec.lagGroupCount, 1);
        // The group entry points at the effect's own LagSpec and is not a copy, so whatever is
        // stored through one is seen through the other.
        EXPECT_EQ(spec.lagGroups[0], &lag);
    }), 0) << log();
}

// Both effects use the same lagged, period and within variables, but only the one with DESIGNROLE=
// is entered as a group. The test above shows that such an effect without a role is entered when
// it stands alone.
TEST_F(EffectStepTest, LagGroupsHoldOnlyEffectsThatNeedSubjectTrees) {
    ASSERT_EQ(build("class g s1; effect l1 = lag(g / period=per within=s1);"
                    "effect l2 = lag(g / period=per within=s1 designrole=r);",
                    [](const ModelSpec& spec, const EffectRun&) {
        EXPECT_EQ(class_names(spec), (std::vector<std::string>{"g", "s1", "per"}));
        EXPECT_EQ(spec.classVars[1].coding, ClassCoding::Effect);  // s1 was a CLASS variable
        ASSERT_EQ(spec.lagGroupCount, 1);
        const LagSpec& role = *spec.constructedEffects[1].lagSpec;
        EXPECT_EQ(spec.lagGroups[0], &role);
        // Neither effect gives NLAG=, so the count of 1 is the default.
        EXPECT_EQ(spec.constructedEffects[0].lagSpec->lagCount, 1);
        EXPECT_EQ(analysis_names(spec), (std::vector<std::string>{"x", "r"}));
        EXPECT_EQ(role.roleVar, 1);
        ASSERT_NE(role.controlSubjects, nullptr);
        // The tree for the control subjects exists at this point but is still empty.
        EXPECT_EQ(role.controlSubjects->subjectCount, 0);
    }), 0) << log();
}

TEST_F(EffectStepTest, StatementRangesFollowStatementOrder) {
    ASSERT_EQ(build("class a b; effect p = poly(x z / degree=2); effect col = collection(a b); effect q = poly(z);",
                    [](const ModelSpec& spec, const EffectRun& run) {
        // The polynomial in x and z up to degree 2 has two terms of degree one and three of degree
        // two, which makes five records. The other two statements add one each.
        ASSERT_EQ(spec.constructedCount, 7);  // 5 terms, 1, 1: no empty records at the end
        // Each range starts where the one before it ends: 0, then 0 + 5 = 5, then 5 + 1 = 6. A
        // statement that makes several records moves the later ones along.
        const EffectStatementRange expected[] = {{0, 5}, {5, 1}, {6, 1}};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(run.ranges[i].first, expected[i].first);
            EXPECT_EQ(run.ranges[i].count, expected[i].count);
        }
        EXPECT_EQ(spec.statementRanges, run.ranges);
        EXPECT_EQ(spec.constructedEffects[0].statementRecordCount, 5);
        EXPECT_EQ(spec.constructedEffects[5].statementRecordCount, 1);
        // The single record of the third statement carries the name of its term, z, and not the
        // effect name q.
        EXPECT_EQ(name_of(spec.constructedEffects[6]), "z");
        EXPECT_EQ(spec.effectStatementsDone, 1);
    }), 0) << log();
}

// Statements that stop the processing: the message, the status and the
// model model's return code.
TEST_F(EffectStepTest, StatementErrors) {
    struct Case {
        const char* statements;
        std::int32_t specCode;
        const char* message;
        const char* absent;  // a message that must not appear
    };
    // An effect without variables gives 3000, and the other errors give 1012. The program lag(g)
    // lacks both PERIOD= and WITHIN=, but only the first is reported, which the column of absent
    // messages checks. With weight=(w1) there is one weight for two members.
    const Case cases[] = {
        {"class a; effect e = mm();", 3000, "EFFECT statement for e lists no variables", nullptr},
        {"class a b; effect m = mm(a b / weight=(w1));", 1012, "number of WEIGHT= variables of the MULTIMEMBER effect m", nullptr},
        {"class a; effect m = mm(a x z);", 1012, "Variable z of the MULTIMEMBER effect m is not a CLASS", nullptr},
        {"class a; effect col = collection(a ch);", 1012, "Variable ch of the COLLECTION effect col is neither", nullptr},
        {"class g; effect l = lag(g);", 1012, "LAG effect l needs PERIOD=", "needs WITHIN="},
        {"class g; effect l = lag(g / period=per);", 1012, "LAG effect l needs WITHIN=", nullptr},
        {"class g; effect l = lag(x / period=per within=s1);", 1012, "lagged variable x of the LAG effect l", nullptr},
        {"class g; effect l = lag(g / period=per within=s1 designrole=ch);", 1012, "Variable ch of effect l is not numeric", nullptr},
        {"class a b; effect m = mm(a b / weight=(w1 ch));", 1012, "Variable ch of effect m is not numeric", nullptr},
        {"effect s = spline(nosuch);", 1012, "nosuch", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statements);
        std::int32_t code = -1;
        // The callback runs after a stop as well. That is how the test sees the status and that
        // the done mark was not set.
        EXPECT_EQ(build(c.statements, [&](const ModelSpec& spec, const EffectRun& run) {
            code = run.specCode;
            EXPECT_EQ(spec.effectStatementsDone, 0);
        }), 1) << log();
        EXPECT_EQ(code, c.specCode);
        EXPECT_TRUE(logged(c.message)) << log();
        if (c.absent != nullptr) {
            EXPECT_FALSE(logged(c.absent)) << log();
        }
    }
}

// A stop leaves the later statements unprocessed.
TEST_F(EffectStepTest, AStopLeavesLaterStatementsAlone) {
    // The second statement is faulty too, as lag(g) has no PERIOD=. Its message would appear if
    // processing went on past the first error.
    EXPECT_EQ(build("class a g; effect m = mm(a x); effect l = lag(g);"), 1);
    EXPECT_TRUE(logged("Variable x of the MULTIMEMBER effect m"));
    EXPECT_FALSE(logged("needs PERIOD="));
}

TEST_F(EffectStepTest, GrammarRefusesMalformedStatements) {
    const char* statements[] = {
        "effect = spline(x);",
        "effect s = unknown(x);",
        "effect l = lag(g / nlag=0 period=per within=s1);",
        "effect s = spline(x / knotmethod=percentilelist(120));",
        "effect s = spline(x / knotmethod=multiscale(endscale=16));",
        "effect p = poly(x / degree=0);",
    };
    for (const char* s : statements) {
        SCOPED_TRACE(s);
        // These programs fail while they are parsed, so no checks are passed to build. The values,
        // such as nlag=0 or degree=0, are refused by the grammar and never reach the processing of
        // the EFFECT statements.
        EXPECT_EQ(build(s), -1);
        // The last code is read below, so the list must not be empty.
        ASSERT_FALSE(codes.empty());
        EXPECT_NE(codes.back(), 0);
    }
}

}  // namespace
}  // namespace tavro
