// The printed-table definitions: for each, one filled row rendered to JSON
// shows the columns (names, order, types, widths, labels) and the
// conditional columns of the edge cases.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/output_keys.h"
#include "common/baseline_record.h"
#include "common/model_spec.h"
#include "common/records.h"
#include "host/status.h"
#include "report/tables.h"
#include "platform/output_objects.h"
#include "support/module_fixture.h"

namespace tavro {
namespace {

using testing_support::ModuleTest;
using Names = std::vector<std::string>;

// The descriptor keeps the caller's name and label pointers and copies no text, so both strings
// must outlive it; the literals passed in this file do. Type and length default to an eight-byte
// numeric variable.
VariableDescriptor variable(const char* name, const char* label = nullptr, std::uint8_t type = kVariableNumeric,
                            std::int32_t length = 8) {
    VariableDescriptor v{};
    v.type = type;
    v.length = length;
    v.name = name;
    // Both lengths count the characters without the terminator, and the cast narrows the name's to
    // 16 bits.
    v.nameLength = static_cast<std::int16_t>(std::strlen(name));
    v.label = label;
    // strlen must not see a null pointer, so a variable without a label gets length 0 next to its
    // null label.
    v.labelLength = label != nullptr ? static_cast<std::int32_t>(std::strlen(label)) : 0;
    return v;
}

// Fills a fixed-width text field the way the tables read it: padded with blanks and without a
// terminator. put(field, 8, "age") leaves "age" and five blanks, an empty text leaves the whole
// field blank, and a text longer than width is cut. The caller must pass a width that fits the
// field, since only the pointer arrives here.
void put(char* field, std::size_t width, const char* text) {
    std::memset(field, ' ', width);
    std::memcpy(field, text, std::min(width, std::strlen(text)));
}

// Fixture for the table builders. A case sets options in ctx, calls a builder, emits the object
// and compares its JSON. Cases often call several builders on the same ctx, so an option set early
// stays in force until the case resets it.
class TableDefinitionsTest : public ModuleTest {
protected:
    // Runs before each case, so the builders find the output step open and a case can emit
    // straight away.
    void SetUp() override { openOutputStep(); }

    // Two STRATA variables, A (code width 8) and B (code width 16).
    void twoStrata() {
        // The two variables share one row of text. A's code takes bytes 0 to 7 and B's bytes 8 to
        // 23, so B's codeOffset is A's codeWidth. The value offsets start behind the codes: A's
        // eight bytes at 24, B's four at 32, ending at 36 of the 40 bytes.
        strata[0] = StrataVariable{.nameLength = 1, .name = "A", .type = kVariableNumeric, .valueLength = 8,
                                   .valueOffset = 24, .codeWidth = 8, .codeOffset = 0,
                                   .codeKind = StrataCodeKind::RawNumber, .variable = nullptr, .formatted = 0,
                                   .cutCount = 0, .cutPoints = nullptr};
        strata[1] = StrataVariable{.nameLength = 1, .name = "B", .type = kVariableCharacter, .valueLength = 4,
                                   .valueOffset = 32, .codeWidth = 16, .codeOffset = 8,
                                   .codeKind = StrataCodeKind::Formatted, .variable = nullptr, .formatted = 1,
                                   .cutCount = 0, .cutPoints = nullptr};
        // ctx receives pointers to the fixture's members. The strata stay in force for the later
        // calls of the same case until strataVariableCount is set back to 0.
        ctx->requests.strataVariables = strata;
        ctx->requests.strataVariableCount = 2;
        ctx->report.strataText = strataText;
        // The codes go to the codeOffset of their variable, 0 and 8, each blank-padded to its
        // codeWidth. Moving an offset in the array above means moving it here too.
        put(strataText, 8, "1");
        put(strataText + 8, 16, "north");
    }

    // Members rather than locals of twoStrata, because ctx still points at them after that method
    // has returned.
    StrataVariable strata[2]{};
    char strataText[40]{};
};

// ---------------------------------------------------------------- fit statistics

TEST_F(TableDefinitionsTest, FitStatisticsAndGlobalTestsByFrailtyAndCovs) {
    // The row holds more than one form shows: two criterion values, and the degrees of freedom
    // both as the integer 2 and as the real 1.7. The values differ, so a column bound to the wrong
    // member gives a wrong cell.
    FitRow row{};
    put(row.criterion, 32, "-2 LOG L");
    row.withoutCovariates = 1011.5;
    row.withCovariates = 998.25;
    row.test = {.chiSquare = 13.5, .df = 2, .dfReal = 1.7, .pValue = 0.00117};
    int frailtyRecord = 0;

    // The null last argument selects the two-value form. The later call passes the address of an
    // int, because what matters there is that the pointer is not null.
    tvgpr1a(ctx->report.outputManager, &ctx->report.fitStatisticsTable, &row, nullptr);
    auto fit = emitOne(ctx->report.fitStatisticsTable, "Stat.Tavro.FitStatistics");
    EXPECT_EQ(fit["name"], "FitStatistics");
    EXPECT_EQ(fit["label"], "Model Fit Statistics");
    EXPECT_EQ(names(fit), (Names{"Criterion", "WithoutCovariates", "WithCovariates"}));
    // Eight is the length of "-2 LOG L". The column takes that width although the field behind it
    // was padded to 32.
    EXPECT_EQ(column(fit, "Criterion")["width"], 8);
    EXPECT_EQ(column(fit, "WithoutCovariates")["label"], "Without Covariates");
    EXPECT_EQ(fit["rows"][0], nlohmann::json::array({"-2 LOG L", 1011.5, 998.25}));

    tvgpr1a(ctx->report.outputManager, &ctx->report.fitStatisticsTable, &row, &frailtyRecord);
    fit = emitOne(ctx->report.fitStatisticsTable);
    EXPECT_EQ(names(fit), (Names{"Description", "Value"}));
    EXPECT_EQ(column(fit, "Description")["width"], 22);
    // The single value of this form is the one with covariates, 998.25; the value without
    // covariates, 1011.5, has no column.
    EXPECT_EQ(value(fit, "Value"), 998.25);

    // With both flags false the degrees of freedom come from df as an integer, 2. With both true
    // the column becomes DF2, a number read from dfReal, 1.7, and Test widens from 16 to 19. The
    // flags change together here, so these checks tie the result to the pair and not to either
    // flag alone.
    tvgpr1b(ctx->report.outputManager, &ctx->report.globalTestsTable, &row, false, false);
    auto tests = emitOne(ctx->report.globalTestsTable, "Stat.Tavro.GlobalTests");
    EXPECT_EQ(tests["name"], "GlobalTests");
    EXPECT_EQ(names(tests), (Names{"Test", "ChiSq", "DF", "ProbChiSq"}));
    EXPECT_EQ(column(tests, "Test")["width"], 16);
    EXPECT_EQ(column(tests, "DF")["type"], "integer");
    EXPECT_EQ(value(tests, "DF"), 2);

    tvgpr1b(ctx->report.outputManager, &ctx->report.globalTestsTable, &row, true, true);
    tests = emitOne(ctx->report.globalTestsTable);
    EXPECT_EQ(names(tests), (Names{"Test", "ChiSq", "DF2", "ProbChiSq"}));
    EXPECT_EQ(column(tests, "Test")["width"], 19);
    EXPECT_EQ(column(tests, "DF2")["type"], "number");
    EXPECT_EQ(value(tests, "DF2"), 1.7);
}

TEST_F(TableDefinitionsTest, ChiSquareTestTables) {
    // df and dfReal differ on purpose: the DF cell must show 3, which proves that this table reads
    // the integer member.
    ctx->report.globalScoreTest = {.chiSquare = 7.25, .df = 3, .dfReal = 0.0, .pValue = 0.0643};
    // tvgcst takes the table's name and label from its caller, and the object must carry them
    // through unchanged.
    tvgcst(ctx->report.outputManager, &ctx->report.globalScoreTable, kvttxt("GlobalScore", -1),
           kvtmsg(msg::label::kGlobalScoreLabel), &ctx->report.globalScoreTest);
    // A fatal check, so the case stops here instead of emitting a null object.
    ASSERT_NE(ctx->report.globalScoreTable, nullptr);
    const auto t = emitOne(ctx->report.globalScoreTable, "Stat.Tavro.GlobalScore");
    EXPECT_EQ(t["name"], "GlobalScore");
    EXPECT_EQ(t["label"], "Global Score Chi-Square");
    EXPECT_EQ(names(t), (Names{"ChiSq", "DF", "ProbChiSq"}));
    EXPECT_EQ(t["rows"][0], nlohmann::json::array({7.25, 3, 0.0643}));
    EXPECT_EQ(column(t, "DF")["label"], "DF");
}

// ---------------------------------------------------------------- estimates

TEST_F(TableDefinitionsTest, ParameterEstimatesWithContinuousEffectsOnly) {
    ModelShape model;
    // The parameter column is as wide as the longest effect name: "age" has 3 characters and
    // "ph.ecog" has 7, so the width is 7. Neither effect has a CLASS variable, so there are no
    // class value columns and no array of widths.
    model.effects = {{.name = "age", .continuousCount = 1}, {.name = "ph.ecog", .continuousCount = 1}};
    tvgpr2(ctx, model);
    EXPECT_EQ(estimate.classValueColumns, 0);
    EXPECT_EQ(estimate.classValueWidths, nullptr);
    EXPECT_EQ(estimate.parameterWidth, 7);
    // A short row text shares the storage of effectText, so writing one changes the other. The
    // case with 260 characters below checks the opposite.
    EXPECT_EQ(estimate.rowText, estimate.effectText);
    // The cells are filled after tvgpr2 and still show up in the emitted row: the definition binds
    // the addresses, and the values are read at emission. The text must also wait for tvgpr2,
    // which sets rowText.
    put(estimate.rowText, 7, "age");
    estimate.estimate = 0.017;
    const auto t = emitOne(ctx->report.parameterEstimatesTable, "Stat.Tavro.ParameterEstimates");
    EXPECT_EQ(names(t), (Names{"Parameter", "DF", "Estimate", "StdErr", "ChiSq", "ProbChiSq", "HazardRatio"}));
    // The field holds "age" and four blanks, and the cell comes back without the padding.
    EXPECT_EQ(value(t, "Parameter"), "age");
    EXPECT_EQ(value(t, "Estimate"), 0.017);
}

TEST_F(TableDefinitionsTest, ParameterEstimatesWithClassValuesLimitsAndLabels) {
    ModelShape model;
    // The number of class value columns is the largest number of CLASS variables in one effect,
    // here 2 from race*sex. Each position takes its widest value: 5 for the first, from both race
    // effects, and 6 for the second.
    model.effects = {{.name = "age", .continuousCount = 1},
                     {.name = "race", .classWidths = {5}},
                     {.name = "race*sex", .classWidths = {5, 6}}};
    // Each setting accounts for columns of its own: the sandwich covariance for StdErrRatio, the
    // Wald limits for HRLowerCL and HRUpperCL, the profile limits for HRLowerPLCL and HRUpperPLCL,
    // and the label width of 12 for Label.
    ctx->options.covarianceOptions = CovarianceOptions::Sandwich;
    ctx->model.riskLimits = RiskLimits::Wald | RiskLimits::Profile;
    // The limits' headings state the confidence level, 100 * (1 - 0.1) = 90 percent.
    ctx->model.modelAlpha = 0.1;
    ctx->design.parameterLabelWidth = 12;
    tvgpr2(ctx, model);
    EXPECT_EQ(estimate.classValueColumns, 2);
    // Fatal, because the next two lines index the array.
    ASSERT_NE(estimate.classValueWidths, nullptr);
    EXPECT_EQ(estimate.classValueWidths[0], 5);
    EXPECT_EQ(estimate.classValueWidths[1], 6);
    // The name and the class values lie one after the other in a single text: 8 characters for
    // "race*sex", then 5 + 6 = 11 for the class values, 19 in all.
    EXPECT_EQ(estimate.rowTextWidth, 8 + 11);
    // The parts go where the widths put them: the name at 0, the first class value at 8 and the
    // second at 8 + 5 = 13. A different widest name or level shifts these offsets.
    put(estimate.rowText, 8, "race*sex");
    put(estimate.rowText + 8, 5, "white");
    put(estimate.rowText + 13, 6, "female");
    put(estimate.labelText, 12, "Race by sex");
    const auto t = emitOne(ctx->report.parameterEstimatesTable, "Stat.Tavro.ParameterEstimates");
    EXPECT_EQ(names(t), (Names{"Parameter", "ClassVal0", "ClassVal1", "DF", "Estimate", "StdErr", "StdErrRatio", "ChiSq",
                               "ProbChiSq", "HazardRatio", "HRLowerCL", "HRUpperCL", "HRLowerPLCL", "HRUpperPLCL", "Label"}));
    EXPECT_EQ(value(t, "Parameter"), "race*sex");
    EXPECT_EQ(value(t, "ClassVal0"), "white");
    EXPECT_EQ(value(t, "ClassVal1"), "female");
    EXPECT_EQ(value(t, "Label"), "Race by sex");
    EXPECT_EQ(column(t, "ClassVal1")["generic"], "GenericClassValue");
    EXPECT_EQ(column(t, "HRLowerCL")["label"], "90% Hazard Ratio Lower Confidence Limit");
    EXPECT_EQ(column(t, "HRUpperPLCL")["label"], "90% Hazard Ratio Profile Likelihood Upper Confidence Limit");
    EXPECT_EQ(column(t, "StdErrRatio")["label"], "StdErr Ratio");
}

// The name's 250 characters and the class value's 10 make 260, past the 256 at which the row text
// can no longer share effectText. The name alone would still fit, so it is the sum that decides.
TEST_F(TableDefinitionsTest, ParameterEstimatesRowTextBeyond256GetsItsOwnBuffer) {
    ModelShape model;
    model.effects = {{.name = std::string(250, 'x'), .classWidths = {10}}};
    ctx->model.competingRisks = true;
    ctx->options.covarianceOptions = CovarianceOptions::Sandwich;  // no StdErrRatio under competing risks
    tvgpr2(ctx, model);
    EXPECT_EQ(estimate.rowTextWidth, 260);
    EXPECT_NE(estimate.rowText, estimate.effectText);
    const auto t = emitOne(ctx->report.parameterEstimatesTable);
    EXPECT_EQ(names(t), (Names{"Parameter", "ClassVal0", "DF", "Estimate", "StdErr", "ChiSq", "ProbChiSq", "HazardRatio"}));
    // The column keeps the full 250 characters of the name; the longer row does not cut it.
    EXPECT_EQ(column(t, "Parameter")["width"], 250);
}

// ---------------------------------------------------------------- effect tests and selection

TEST_F(TableDefinitionsTest, EffectTestsByTestKinds) {
    ModelShape model;
    // The interaction matters here: one effect must contain two CLASS variables for the label
    // "Joint Tests" that is checked below.
    model.effects = {{.name = "a", .classWidths = {4}}, {.name = "a*b", .classWidths = {4, 4}}};
    // The LR group takes three slots in the order chi-square, p-value, degrees of freedom, and the
    // Score group starts at slot 3. The table prints the degrees of freedom first, so cells 1 to 3
    // of the row come from slots 2, 0 and 1.
    ctx->report.rowValues[0] = 5.5;   // LR chi-square
    ctx->report.rowValues[1] = 0.019; // its p-value
    ctx->report.rowValues[2] = 1;     // its degrees of freedom
    put(estimate.effectText, 3, "a*b");

    // TYPE3(LR SCORE): no Wald group; full-rank coding with an interaction of
    // two CLASS variables and no selection takes label 849.
    tvgpr3b(ctx, model, 0, &ctx->report.modelAnovaTable, &estimate, 3, 0, Type3Tests::Lr | Type3Tests::Score);
    auto t = emitOne(ctx->report.modelAnovaTable, "Stat.Tavro.Type3");
    EXPECT_EQ(t["name"], "ModelANOVA");
    EXPECT_EQ(t["label"], "Joint Tests");
    EXPECT_EQ(names(t), (Names{"Effect", "LRDF", "LRChiSq", "ProbLRChiSq", "ScoreDF", "ScoreChiSq", "ProbScoreChiSq"}));
    EXPECT_EQ(t["rows"][0][1], 1.0);
    EXPECT_EQ(t["rows"][0][2], 5.5);
    EXPECT_EQ(t["rows"][0][3], 0.019);
    // tvgpr3b itself points lrTest and scoreTest into rowValues, three slots apart. Code that
    // fills the row through these pointers depends on this layout.
    EXPECT_EQ(estimate.lrTest, &ctx->report.rowValues[0]);
    EXPECT_EQ(estimate.scoreTest, &ctx->report.rowValues[3]);

    // EffectsToRemove with test kinds 0: the Wald group alone; with a RANDOM
    // statement DF2 and ProbChiSq2 follow, and the label column repeats the
    // effect.
    int frailty = 0;
    // The address of an int is enough, as the case needs a frailty pointer that is not null; the
    // record's contents play no part in the columns.
    ctx->requests.frailty = reinterpret_cast<FrailtyRecord*>(&frailty);
    // The selection method stays set until the end of this case, and the label checks at the end
    // rely on it.
    ctx->model.selection = Selection::Backward;
    tvgpr3b(ctx, model, 16, &ctx->report.effectsToRemoveTable, &estimate, 3, 5, Type3Tests::Empty);
    t = emitOne(ctx->report.effectsToRemoveTable);
    EXPECT_EQ(t["name"], "EffectsToRemove");
    EXPECT_EQ(names(t), (Names{"Effect", "DF", "WaldChiSq", "ProbChiSq", "DF2", "ProbChiSq2", "Label"}));
    // labelText was not filled in this case. The Label cell still shows "a*b", since it takes its
    // text from the effect.
    EXPECT_EQ(value(t, "Label"), "a*b");

    // The label of ModelANOVA: 848 with GLM coding, 406 under selection.
    ctx->requests.frailty = nullptr;
    // Backward selection is still in force, yet the label is "Type 3 Tests": GLM coding takes
    // precedence over selection. Once full-rank coding is back, the same selection yields "Type 3
    // Analysis of Effects".
    ctx->design.lessThanFullRank = true;
    tvgpr3b(ctx, model, 0, &ctx->report.modelAnovaTable, &estimate, 3, 0, Type3Tests::DefaultWald);
    EXPECT_EQ(emitOne(ctx->report.modelAnovaTable)["label"], "Type 3 Tests");
    ctx->design.lessThanFullRank = false;
    tvgpr3b(ctx, model, 0, &ctx->report.modelAnovaTable, &estimate, 3, 0, Type3Tests::DefaultWald);
    t = emitOne(ctx->report.modelAnovaTable);
    EXPECT_EQ(t["label"], "Type 3 Analysis of Effects");
    // DF2 and ProbChiSq2 are gone again because the frailty pointer was cleared above.
    EXPECT_EQ(names(t), (Names{"Effect", "DF", "WaldChiSq", "ProbChiSq"}));
}

// These tables share one pattern: a label width above 0 adds the Label column and a width of 0
// leaves it out.
TEST_F(TableDefinitionsTest, EntryType1AndModelBuildingTables) {
    put(estimate.effectText, 10, "age");
    put(estimate.labelText, 10, "Age (yrs)");
    tvgpr3(ctx->report.outputManager, &ctx->report.effectsToEnterTable, &estimate, 10, 10);
    auto t = emitOne(ctx->report.effectsToEnterTable);
    EXPECT_EQ(names(t), (Names{"Effect", "DF", "ScoreChiSq", "ProbChiSq", "Label"}));
    EXPECT_EQ(value(t, "Label"), "Age (yrs)");
    // The same slot is passed again for the second form, and the object emitted next must have the
    // new columns, not those of the first call.
    tvgpr3(ctx->report.outputManager, &ctx->report.effectsToEnterTable, &estimate, 10, 0);
    EXPECT_EQ(names(emitOne(ctx->report.effectsToEnterTable)), (Names{"Effect", "DF", "ScoreChiSq", "ProbChiSq"}));

    // The Type 1 table gets a local slot, which must start as null and is filled by tvgpr3c.
    OutputObject* type1 = nullptr;
    tvgpr3c(ctx->report.outputManager, &type1, &estimate, 6);
    t = emitOne(type1, "Stat.Tavro.Type1");
    EXPECT_EQ(names(t), (Names{"Source", "Neg2LogLike", "DF", "LRChiSq", "ProbChiSq"}));
    // An effect width of 6 was passed, yet the Source column is 20 wide.
    EXPECT_EQ(column(t, "Source")["width"], 20);

    StepRow step{.df = 1, .step = 2.0, .numberInModel = 1.0, .scoreChiSquare = 9.5, .waldChiSquare = 0.0, .pValue = 0.002};
    struct Case {
        Selection method;
        Names columns;
    };
    // Forward selection shows the entered effect with the score test, backward the removed effect
    // with the Wald test, and stepwise shows both pairs. Label stands in the stepwise list because
    // that is the one call below with a label width above 0.
    const Case cases[] = {
        {Selection::Forward, {"Step", "EffectEntered", "DF", "NumberInModel", "ScoreChiSq", "ProbChiSq"}},
        {Selection::Backward, {"Step", "EffectRemoved", "DF", "NumberInModel", "WaldChiSq", "ProbChiSq"}},
        {Selection::Stepwise,
         {"Step", "EffectEntered", "EffectRemoved", "DF", "NumberInModel", "ScoreChiSq", "WaldChiSq", "ProbChiSq", "Label"}},
    };
    // One name is filled and the other left blank. The columns depend on the method and not on
    // which of the two texts has content.
    put(ctx->report.shortText, 32, "age");
    put(ctx->report.altNameBuffer, 32, "");
    for (const Case& c : cases) {
        // A name width of 40 is passed, but the column comes out at 32, the size of the text
        // buffers. Column 1 is a name column for all three methods, so one check inside the loop
        // covers them.
        tvgpr4(ctx->report.outputManager, &ctx->report.modelBuildingTable, &step, c.method, 40, ctx->report.shortText, ctx->report.altNameBuffer,
               c.method == Selection::Stepwise ? 9 : 0, ctx->report.labelBuffer);
        t = emitOne(ctx->report.modelBuildingTable);
        // The method's name is added to the message, as the line number is the same for the three
        // cases.
        EXPECT_EQ(names(t), c.columns) << selection_name(c.method);
        EXPECT_EQ(column(t, "DF")["type"], "integer");
        EXPECT_EQ(value(t, "DF"), 1);
        EXPECT_EQ(column(t, "Step")["label"], "Step");
        // Longer names are held in the 32-character short texts.
        EXPECT_EQ(t["columns"][1]["width"], 32);
    }
}

// ---------------------------------------------------------------- TEST statements

TEST_F(TableDefinitionsTest, TestStatementTables) {
    estimate.status = ' ';
    // Copies the 11 characters without the terminator. The same 11 returns as the width of the
    // CovType column.
    std::memcpy(estimate.covType, "Model-Based", 11);
    put(estimate.effectText, 8, "Test1");
    estimate.chiSquare = 4.5;
    estimate.df = 2;
    estimate.pValue = 0.105;

    // No TEST statement at all: the object still exists, Label of width 0.
    tvgpr5(ctx->report.outputManager, &ctx->report.testStmtsTable, &estimate, 0, 0, 0);
    auto t = emitOne(ctx->report.testStmtsTable, "Stat.Tavro.TestStmts");
    EXPECT_EQ(t["label"], "Linear Hypotheses Testing Results");
    EXPECT_EQ(names(t), (Names{"Status", "Label", "WaldChiSq", "DF", "ProbChiSq"}));
    // The Label column is kept at width 0 rather than dropped, so the set of columns is the same
    // with and without a label text.
    EXPECT_EQ(column(t, "Label")["width"], 0);

    tvgpr5(ctx->report.outputManager, &ctx->report.testStmtsTable, &estimate, 0, 0, 8);
    t = emitOne(ctx->report.testStmtsTable);
    EXPECT_EQ(value(t, "Label"), "Test1");
    EXPECT_EQ(column(t, "Label")["label"], "Label");
    EXPECT_EQ(column(t, "Status")["hidden"], false);  // the generic template keeps it

    // Options present (E, PRINT, AVERAGE): no Label; COVM with COVS: CovType.
    tvgpr5(ctx->report.outputManager, &ctx->report.testStmtsTable, &estimate, 1, 1, 8);
    t = emitOne(ctx->report.testStmtsTable, "Stat.Tavro.TestStmts");
    // The label width is still 8 here. It is the first flag that removes Label, and the second
    // that brings in CovType.
    EXPECT_EQ(names(t), (Names{"Status", "CovType", "WaldChiSq", "DF", "ProbChiSq"}));
    EXPECT_EQ(column(t, "CovType")["width"], 11);
    EXPECT_EQ(value(t, "CovType"), "Model-Based");
    // The template shows the status: its '#' and '*' are what the footnotes
    // explain.
    EXPECT_EQ(column(t, "Status")["hidden"], false);

    // The average table has neither Status nor Label, even though a label width of 8 is passed.
    // Its CovType column follows the second flag, as in the table above.
    tvgpr5b(ctx->report.outputManager, &ctx->report.testAverageTable, &estimate, 1, 0, 8);
    t = emitOne(ctx->report.testAverageTable);
    EXPECT_EQ(t["name"], "TestAverage");
    EXPECT_EQ(names(t), (Names{"Estimate", "StdErr", "zScore", "Probz"}));
    tvgpr5b(ctx->report.outputManager, &ctx->report.testAverageTable, &estimate, 1, 1, 8);
    EXPECT_EQ(names(emitOne(ctx->report.testAverageTable)), (Names{"CovType", "Estimate", "StdErr", "zScore", "Probz"}));
}

// ---------------------------------------------------------------- summaries

TEST_F(TableDefinitionsTest, EventAndCensoringSummaries) {
    // Slots of the summary row: 0 is the pattern or stratum, 1 the total, 2 the events, 3 the
    // censored, 4 the percentage, 5 a character cell, 6 the frequency or the missing event
    // statuses, 7 the competing events. The numbers agree with each other: 165 + 63 = 228, and 63
    // / 228 is 27.63 percent.
    double* r = ctx->report.rowValues;
    r[0] = 1;
    r[1] = 228;
    r[2] = 165;
    r[3] = 63;
    r[4] = 27.63;
    r[6] = 2;
    r[7] = 5;
    // Slot 5 carries text inside an array of doubles: one character goes into its first byte, and
    // control_var reads it as a character. Storing a number there would spoil that cell.
    std::memcpy(&r[5], "F", 1);

    // The brief level puts Pattern first and reads slot 6 as Freq. At the full level without
    // strata both columns are absent, and with missing event statuses the same slot is shown as
    // EventMissing.
    ctx->options.summaryLevel = SummaryLevel::Brief;
    tvgpr6(ctx, &ctx->report.eventSummaryTable, ctx->report.strataText, r);
    auto t = emitOne(ctx->report.eventSummaryTable, "Stat.Tavro.CensoredSummary");
    EXPECT_EQ(t["name"], "CensoredSummary");
    EXPECT_EQ(names(t), (Names{"Pattern", "Total", "Event", "Censored", "PctCens", "Freq"}));
    EXPECT_EQ(t["rows"][0], nlohmann::json::array({1.0, 228.0, 165.0, 63.0, 27.63, 2.0}));

    ctx->options.summaryLevel = SummaryLevel::Full;
    tvgpr6(ctx, &ctx->report.eventSummaryTable, ctx->report.strataText, r);
    EXPECT_EQ(names(emitOne(ctx->report.eventSummaryTable)), (Names{"Total", "Event", "Censored", "PctCens"}));

    // With competing risks the table changes its name, label and template. Compete comes in before
    // Censored, and PctCens is no longer shown.
    ctx->model.competingRisks = true;
    tvgpr6(ctx, &ctx->report.eventSummaryTable, ctx->report.strataText, r);
    t = emitOne(ctx->report.eventSummaryTable, "Stat.Tavro.FailureSummary");
    EXPECT_EQ(t["name"], "FailureSummary");
    EXPECT_EQ(t["label"], "Summary of Failure Outcomes");
    EXPECT_EQ(names(t), (Names{"Total", "Event", "Compete", "Censored"}));

    ctx->model.competingRisks = false;
    // A count above 0 adds the EventMissing column, whose cell comes from slot 6 and not from this
    // count.
    ctx->data.eventMissingCount = 3;
    // Must come before the call, because twoStrata replaces ctx->report.strataText, which is
    // passed as an argument there.
    twoStrata();
    tvgpr6(ctx, &ctx->report.eventSummaryTable, ctx->report.strataText, r);
    t = emitOne(ctx->report.eventSummaryTable, "Stat.Tavro.CensoredSummary");
    EXPECT_EQ(names(t), (Names{"Stratum", "control_var", "A", "B", "Total", "Event", "Censored", "PctCens", "EventMissing"}));
    // The width is the variable's codeWidth, 16, and not its valueLength of 4: the column shows
    // the code text.
    EXPECT_EQ(column(t, "B")["width"], 16);
    EXPECT_EQ(column(t, "B")["label"], "B");
    EXPECT_EQ(column(t, "B")["generic"], "GenericStrVar");
    EXPECT_EQ(value(t, "A"), "1");
    EXPECT_EQ(value(t, "B"), "north");
    EXPECT_EQ(value(t, "control_var"), "F");
}

// The full summary of a stratified run with missing event statuses: every
// column's heading and every cell of the row, as the listing shows them.
TEST_F(TableDefinitionsTest, FullStratifiedSummaryHeadingsAndCells) {
    double* r = ctx->report.rowValues;
    // Again a consistent row: 90 + 22 = 112, and 22 / 112 is 19.64 percent. Slot 7 holds 99 so
    // that a competing-events cell shown by mistake would stand out.
    r[0] = 2;
    r[1] = 112;
    r[2] = 90;
    r[3] = 22;
    r[4] = 19.64;
    r[6] = 4;
    r[7] = 99;  // the competing-events cell, not shown without EVENTCODE=
    std::memcpy(&r[5], "*", 1);
    ctx->options.summaryLevel = SummaryLevel::Full;
    ctx->data.eventMissingCount = 4;
    twoStrata();
    tvgpr6(ctx, &ctx->report.eventSummaryTable, ctx->report.strataText, r);
    const auto t = emitOne(ctx->report.eventSummaryTable, "Stat.Tavro.CensoredSummary");
    EXPECT_EQ(t["label"], "Summary of the Number of Event and Censored Values");
    const Names expectedNames{"Stratum", "control_var", "A", "B", "Total", "Event", "Censored", "PctCens", "EventMissing"};
    // Fatal, since the loop below pairs each name with the heading at the same index.
    ASSERT_EQ(names(t), expectedNames);
    const std::vector<std::string> headings{"Stratum", "", "A", "B", "Total", "Event", "Censored", "Percent Censored", ""};
    for (std::size_t i = 0; i < expectedNames.size(); ++i) {
        const auto c = column(t, expectedNames[i]);
        // value() with an empty default also accepts a column that has no label entry, which is
        // how control_var and EventMissing may appear.
        EXPECT_EQ(c.value("label", std::string()), headings[i]) << expectedNames[i] << ": " << c.dump();
    }
    // The strata cells are texts, so A is "1" in quotes, while the stratum number and the counts
    // are numbers.
    EXPECT_EQ(t["rows"][0], nlohmann::json::array({2.0, "*", "1", "north", 112.0, 90.0, 22.0, 19.64, 4.0})) << t["rows"].dump();
}

TEST_F(TableDefinitionsTest, RiskSetInformation) {
    VariableDescriptor time = variable("futime");
    // The time variable comes from the first response entry, and its name, futime, becomes the
    // name of the column.
    ClassVarRecord response[3]{};
    response[0].variable = &time;
    ctx->levelBlock.responseVariables = response;
    // The cells start at slot 1: the time 5, the 228 at risk and the 1 event.
    ctx->report.rowValues[1] = 5;
    ctx->report.rowValues[2] = 228;
    ctx->report.rowValues[3] = 1;
    tvgpr13(ctx);
    auto t = emitOne(ctx->report.riskSetInfoTable, "Stat.Tavro.RiskSetInfo");
    EXPECT_EQ(names(t), (Names{"futime", "Atrisk", "Event"}));
    EXPECT_EQ(column(t, "futime")["generic"], "GenericTime");
    EXPECT_EQ(t["rows"][0], nlohmann::json::array({5.0, 228.0, 1.0}));
    twoStrata();
    tvgpr13(ctx);
    // The strata add a single StratumNumber column here, without the columns A and B that the
    // event summary has.
    EXPECT_EQ(names(emitOne(ctx->report.riskSetInfoTable)), (Names{"StratumNumber", "futime", "Atrisk", "Event"}));
}

// ---------------------------------------------------------------- model information

TEST_F(TableDefinitionsTest, ModelInformationWidths) {
    ModelShape model;
    // The label's 31 characters reappear below in modelInfoLabelWidthMax, while
    // modelInfoLabelWidth stays at 20.
    VariableDescriptor time = variable("futime", "Follow-up time in days, overall");  // 31 characters
    model.time = &time;
    ctx->options.inputDataName = "WORK.LUNG";
    tvgpr8(ctx, model, ctx->report.outputManager, &ctx->report.modelInfoTable, ctx->report.shortText, ctx->report.textBuffer, ctx->report.labelBuffer);
    auto t = emitOne(ctx->report.modelInfoTable, "Stat.Tavro.ModelInfo");
    EXPECT_EQ(names(t), (Names{"Description", "cValue", "Label"}));
    EXPECT_LE(column(t, "Description")["width"].get<int>(), 32);
    // Nine is the length of "WORK.LUNG", the longest value text at this point.
    EXPECT_EQ(column(t, "cValue")["width"], 9);
    EXPECT_EQ(ctx->report.modelInfoLabelWidth, 20);
    EXPECT_EQ(ctx->report.modelInfoLabelWidthMax, 31);
    EXPECT_EQ(ctx->report.modelInfoValueWidth, 9);

    // Three censoring values: nValue, nValue2, nValue3.
    VariableDescriptor status = variable("status");
    model.censor = &status;
    // ctx keeps the pointer and the count separately, so they must be changed together. Each value
    // adds one nValue column, and the first has no number in its name.
    double values[3] = {0, 2, 3};
    ctx->model.censoringValues = values;
    ctx->model.censoringValueCount = 3;
    tvgpr8(ctx, model, ctx->report.outputManager, &ctx->report.modelInfoTable, ctx->report.shortText, ctx->report.textBuffer, ctx->report.labelBuffer);
    t = emitOne(ctx->report.modelInfoTable);
    EXPECT_EQ(names(t), (Names{"Description", "cValue", "nValue", "nValue2", "nValue3", "Label"}));
    // "0       " "  " "2       " "  " "3       ": 28 characters on one line.
    EXPECT_EQ(column(t, "cValue")["width"], 28);

    // Forty values of eight characters wrap after 25 (248 characters, 250
    // with the separator of the closed line).
    std::vector<double> many(40, 123456);
    // A line of 25 values takes 25 * 8 + 24 * 2 = 248 characters, and the separator that closes it
    // makes 250. The other 15 go to a second line, which is shorter, so the first line sets the
    // column width.
    ctx->model.censoringValues = many.data();
    ctx->model.censoringValueCount = 40;
    // The row needs one slot for each of the forty values, so the larger array has to be in place
    // before tvgpr8 builds the columns.
    ctx->report.rowValues = pool_new<double>(ctx->host.procPool, 40);  // max(20, censoring values), as the set-up sizes it
    tvgpr8(ctx, model, ctx->report.outputManager, &ctx->report.modelInfoTable, ctx->report.shortText, ctx->report.textBuffer, ctx->report.labelBuffer);
    t = emitOne(ctx->report.modelInfoTable, "Stat.Tavro.ModelInfo");
    EXPECT_EQ(ctx->report.modelInfoValueWidthMax, 250);
    EXPECT_EQ(column(t, "cValue")["width"], 250);
    // Description and cValue, then the forty numbers, then Label. Index 41 = 2 + 39 is therefore
    // the last number, nValue40.
    EXPECT_EQ(t["columns"].size(), 2u + 40u + 1u);
    EXPECT_EQ(t["columns"][41]["name"], "nValue40");
    // The number is carried in the object but hidden, while cValue in column 1 remains visible
    // with the text.
    EXPECT_TRUE(t["columns"][41]["hidden"]);
    EXPECT_FALSE(t["columns"][1]["hidden"]);
}

TEST_F(TableDefinitionsTest, ObservationCountsSimpleStatisticsAndConvergence) {
    double* r = ctx->report.rowValues;
    // The values 10 to 15 all differ, so a cell taken from the wrong slot is noticed. The
    // observation counts use the first four.
    for (int k = 0; k < 6; ++k) r[k] = 10.0 + k;
    tvgpr8b(ctx->report.outputManager, &ctx->report.nobsTable, r);
    auto t = emitOne(ctx->report.nobsTable, "Stat.Tavro.NObs");
    EXPECT_EQ(names(t), (Names{"NObsRead", "NObsUsed", "SumFreqsRead", "SumFreqsUsed"}));
    EXPECT_EQ(t["rows"][0], nlohmann::json::array({10.0, 11.0, 12.0, 13.0}));

    put(ctx->report.shortText, 6, "age");
    tvgpr7(ctx->report.outputManager, &ctx->report.simpleStatisticsTable, 0, r, ctx->report.shortText, 6, ctx->report.textBuffer, 0);
    t = emitOne(ctx->report.simpleStatisticsTable);
    EXPECT_EQ(names(t), (Names{"Variable", "N", "Mean", "StdDev", "Minimum", "Maximum"}));
    EXPECT_EQ(column(t, "StdDev")["label"], "Standard Deviation");
    // The third argument goes from 0 to 2 and the last, the label width, from 0 to 12. Together
    // they add Stratum in front and Label at the end.
    tvgpr7(ctx->report.outputManager, &ctx->report.simpleStatisticsTable, 2, r, ctx->report.shortText, 6, ctx->report.textBuffer, 12);
    EXPECT_EQ(names(emitOne(ctx->report.simpleStatisticsTable)),
              (Names{"Stratum", "Variable", "N", "Mean", "StdDev", "Minimum", "Maximum", "Label"}));

    put(ctx->report.textBuffer, 200, "Convergence criterion (GCONV=1E-8) satisfied.");
    // The status is passed by address and shown as an integer. The Reason text is padded to the
    // full 200 characters that become the column's width, and it comes back without the padding.
    ctx->report.convergenceStatus = 0;
    tvgpr9(ctx->report.outputManager, &ctx->report.convergenceStatusTable, ctx->report.textBuffer, &ctx->report.convergenceStatus);
    t = emitOne(ctx->report.convergenceStatusTable, "Stat.Tavro.ConvergenceStatus");
    EXPECT_EQ(names(t), (Names{"Reason", "Status"}));
    EXPECT_EQ(column(t, "Reason")["width"], 200);
    EXPECT_EQ(column(t, "Status")["type"], "integer");
    EXPECT_EQ(value(t, "Reason"), "Convergence criterion (GCONV=1E-8) satisfied.");
    EXPECT_EQ(value(t, "Status"), 0);
}

// ---------------------------------------------------------------- CLASS levels

TEST_F(TableDefinitionsTest, ClassLevelTables) {
    ModelShape model;
    model.classVariables = {{.name = "race", .levels = {"black", "other", "white"}, .coding = ClassCoding::Reference},
                            {.name = "sex", .levels = {"F", "M"}, .coding = ClassCoding::Reference},
                            {.name = "unused", .levels = {"a"}, .coding = ClassCoding::Reference}};
    // One flag for each CLASS variable in model order. The third is 0, so "unused" must have no
    // influence on the widths below.
    std::uint8_t used[3] = {1, 1, 0};

    // No CLASS variable in use: no record, no tables.
    tvgpr10(ctx, model);
    EXPECT_EQ(ctx->design.classLevels, nullptr);

    ctx->design.classVariableUsed = used;
    tvgpr10(ctx, model);
    // Read again after each tvgpr10 call, since the call may leave another record in classLevels.
    auto* rec = ctx->design.classLevels;
    ASSERT_NE(rec, nullptr);
    // Four is the length of "race". The unused variable's name has six characters, so a width of 6
    // would mean that it had been counted.
    EXPECT_EQ(rec->nameWidth, 4);
    EXPECT_EQ(rec->valueWidth, 5);
    EXPECT_EQ(rec->valuesWidth, 18);
    // Reference coding needs one design column fewer than there are levels: 2 for race and 1 for
    // sex. The larger number counts.
    EXPECT_EQ(rec->designColumns, 2);
    EXPECT_STREQ(static_cast<const char*>(rec->designFormat), "2.0");
    put(rec->nameText, 4, "race");
    put(rec->valueText, 5, "black");
    // The character set here is what the control_var column shows.
    rec->firstRow = '1';
    rec->designValues[0] = 1;
    rec->designValues[1] = 0;
    auto t = emitOne(rec->infoTable, "Stat.Tavro.ClassLevelInfo");
    EXPECT_EQ(names(t), (Names{"Class", "control_var", "Value", "X1", "X2"}));
    EXPECT_EQ(column(t, "X2")["label"], "Design Variable 2");
    EXPECT_EQ(column(t, "X1")["generic"], "designvar");
    EXPECT_EQ(t["rows"][0], nlohmann::json::array({"race", "1", "black", 1.0, 0.0}));

    // GLM coding: one design column per level, integer format.
    model.fullRank = false;
    // race is polynomial from here on, but without full-rank coding this changes nothing in the
    // format, which stays "2.0". The same model with full-rank coding then gets "D6.", so both
    // settings are needed for it.
    model.classVariables[0].coding = ClassCoding::Polynomial;
    tvgpr10(ctx, model);
    rec = ctx->design.classLevels;
    EXPECT_EQ(names(emitOne(rec->infoTable)), (Names{"Class", "control_var", "Value", "X1", "X2", "X3"}));
    EXPECT_STREQ(static_cast<const char*>(rec->designFormat), "2.0");
    // POLY under full-rank coding: the D6. format.
    model.fullRank = true;
    tvgpr10(ctx, model);
    EXPECT_STREQ(static_cast<const char*>(ctx->design.classLevels->designFormat), "D6.");

    // NODESIGNPRINT: Class, Levels, Values; SIMPLE still gets ClassLevelFreq.
    ctx->model.noDesignPrint = true;
    // Without the design columns, the table gives each variable its number of levels and the list
    // of their values.
    tvgpr10(ctx, model);
    rec = ctx->design.classLevels;
    EXPECT_EQ(names(emitOne(rec->infoTable)), (Names{"Class", "Levels", "Values"}));
    ctx->requests.weightPresent = true;
    // tvgpr11 puts its table into the record that tvgpr10 made, so it has to come after that call.
    // The Weight column is there because weightPresent was set.
    tvgpr11(ctx);
    auto f = emitOne(rec->freqTable, "Stat.Tavro.ClassLevelFreq");
    EXPECT_EQ(f["name"], "ClassLevelFreq");
    EXPECT_EQ(names(f), (Names{"Class", "control_var", "Value", "Freq", "Weight"}));
    twoStrata();
    tvgpr11(ctx);
    EXPECT_EQ(names(emitOne(rec->freqTable)), (Names{"Stratum", "Class", "control_var", "Value", "Freq", "Weight"}));

    // Level values past 256 characters get their own buffer.
    model.classVariables[0].levels = {std::string(300, 'z')};
    tvgpr10(ctx, model);
    rec = ctx->design.classLevels;
    // A level of 300 characters is past the limit, so both the single value and the list of values
    // must have left the shared buffer.
    EXPECT_NE(rec->valueText, ctx->report.textBuffer);
    EXPECT_NE(rec->valuesText, ctx->report.textBuffer);
}

// ---------------------------------------------------------------- baseline plots

TEST_F(TableDefinitionsTest, BaselinePlotObject) {
    ModelShape model;
    // The plot names its column "Time" whatever the variable is called; the variable's label
    // becomes the heading.
    VariableDescriptor time = variable("futime", "Follow-up");
    model.time = &time;
    // The row of statistics that the plot columns read: slot 0 is the time and slot 3 the survival
    // estimate. ctx keeps the pointer, so the array must live until the last emission.
    double stats[24] = {};
    ctx->output.statisticRow = stats;
    stats[0] = 5;
    stats[3] = 0.98;

    ctx->options.plotRequests = PlotRequests::Survival;  // without CL, no strata
    tvgpr12(ctx, model, {});
    auto t = emitOne(ctx->report.baselinePlotTable, "Stat.Tavro.BaselinePhantom");
    // The object's name and its template path are spelled differently, "BaseplotPhantom" and
    // "BaselinePhantom"; both spellings are checked as they are.
    EXPECT_EQ(t["name"], "BaseplotPhantom");
    EXPECT_EQ(t["label"], "Phantom Data for Baseline Survival");
    EXPECT_EQ(names(t), (Names{"Time", "Survival"}));
    EXPECT_EQ(column(t, "Time")["label"], "Follow-up");
    EXPECT_EQ(column(t, "Survival")["generic"], "GenericCurve");
    EXPECT_EQ(t["rows"][0], nlohmann::json::array({5.0, 0.98}));

    // Two STRATA variables: "_Stratum_" alone names the strata.
    twoStrata();
    // Cl adds no curve of its own. It gives each requested curve a lower and an upper column right
    // behind it.
    ctx->options.plotRequests = PlotRequests::Survival | PlotRequests::CumHaz | PlotRequests::Cl;
    tvgpr12(ctx, model, {});
    EXPECT_EQ(names(emitOne(ctx->report.baselinePlotTable)),
              (Names{"_Stratum_", "Time", "Survival", "LowerSurvival", "UpperSurvival", "Cumhaz", "LowerCumhaz", "UpperCumhaz"}));
    EXPECT_STREQ(ctx->output.strataColumnName, "_Stratum_");

    // COVARIATES= with two covariates and no ID: the sets are identified by
    // their observation number and named by their values, which a text
    // column of whole labels carries.
    ctx->requests.strataVariableCount = 0;
    ctx->options.plotRequests = PlotRequests::Survival;
    VariableDescriptor age = variable("age"), karno = variable("karno");
    // The plot shape takes addresses, in the same order as the variables, so these doubles must
    // outlive the emissions below.
    double ageValue = 60, karnoValue = 90;
    BaselinePlotShape plot;
    plot.covariatesGiven = true;
    plot.continuousVariables = {&age, &karno};
    plot.continuousValues = {&ageValue, &karnoValue};
    tvgpr12(ctx, model, plot);
    // Fatal, because the next lines write through the pointer.
    ASSERT_NE(ctx->output.setLabel, nullptr);
    // The label field is blank-filled over its whole width first, then receives the 15 characters
    // of "age=60 karno=90" without a terminator.
    std::memset(ctx->output.setLabel, ' ', kSetLabelWidth);
    std::memcpy(ctx->output.setLabel, "age=60 karno=90", 15);
    t = emitOne(ctx->report.baselinePlotTable);
    EXPECT_EQ(names(t), (Names{"_Vector_", "_ObsNum_", "Covariates", "Time", "Survival"}));
    EXPECT_EQ(column(t, "Covariates")["generic"], "GenericLabel");
    EXPECT_EQ(t["rows"][0][2], "age=60 karno=90");
    EXPECT_EQ(ctx->output.baselineIdKind, BaselineIdKind::ObservationNumber);
    EXPECT_STREQ(ctx->output.idColumnName, "Covariates");

    // ROWID=_OBS_: the observation number names the sets.
    ctx->output.setLabel = nullptr;
    // The plot shape is the same as in the previous call. What differs is the state in
    // ctx->output: baselineIdKind still holds ObservationNumber from that call, and the label
    // buffer was cleared. The call must respect this and not create the Covariates column again.
    tvgpr12(ctx, model, plot);
    EXPECT_EQ(names(emitOne(ctx->report.baselinePlotTable)), (Names{"_Vector_", "_ObsNum_", "Time", "Survival"}));
    EXPECT_STREQ(ctx->output.idColumnName, "_ObsNum_");
    EXPECT_STREQ(ctx->output.idColumnLabel, "Observation Number");
    EXPECT_EQ(ctx->output.setLabel, nullptr);

    // OVERLAY=BYGROUP: the sets' group values before the set columns.
    double groupValue = 2;
    // The group value is read through a pointer, like the covariate values. Both this pointer and
    // the overlay request are taken back after the check, so the next case starts without the
    // group column.
    plot.currentGroupValue = &groupValue;
    ctx->options.plotRequests = PlotRequests::Survival | PlotRequests::OverlayByGroup;
    tvgpr12(ctx, model, plot);
    t = emitOne(ctx->report.baselinePlotTable);
    EXPECT_EQ(names(t), (Names{"_GROUP_", "_Vector_", "_ObsNum_", "Time", "Survival"}));
    EXPECT_EQ(column(t, "_GROUP_")["generic"], "GenericID");
    EXPECT_EQ(value(t, "_GROUP_"), 2.0);
    plot.currentGroupValue = nullptr;
    ctx->options.plotRequests = PlotRequests::Survival;

    // One covariate names the sets (kind 2).
    ctx->output.baselineIdKind = BaselineIdKind::None;
    // The kind was put back to None first, so tvgpr12 chooses it anew. With a single covariate the
    // sets are named by that variable, and its column holds the number 60 instead of a label text.
    plot.continuousVariables = {&age};
    plot.continuousValues = {&ageValue};
    tvgpr12(ctx, model, plot);
    t = emitOne(ctx->report.baselinePlotTable);
    EXPECT_EQ(names(t), (Names{"_Vector_", "_ObsNum_", "age", "Time", "Survival"}));
    EXPECT_EQ(value(t, "age"), 60.0);
    EXPECT_EQ(ctx->output.baselineIdKind, BaselineIdKind::OnlyCovariate);
    EXPECT_STREQ(ctx->output.idColumnName, "age");
}

// ---------------------------------------------------------------- model checks

TEST_F(TableDefinitionsTest, ExplainedVariationAndZphTables) {
    // The table's slot is a member of the request itself, so pevTable needs no separate slot
    // argument.
    ExplainedVariationRequest evRequest{};
    ctx->requests.explainedVariation = &evRequest;
    // D comes from slot 1 of the row.
    ctx->report.rowValues[1] = 0.71;
    pevTable(ctx);
    ASSERT_NE(evRequest.table, nullptr);
    auto t = emitOne(evRequest.table);
    EXPECT_EQ(t["name"], "ExplainedVariation");
    EXPECT_EQ(t["label"], "Predictive Inaccuracy and Explained Variation");
    EXPECT_EQ(names(t), (Names{"D", "Dx", "V"}));
    EXPECT_EQ(value(t, "D"), 0.71);

    twoStrata();
    pevTable(ctx);
    // Strata add Weight as well as the stratum columns, all of them in front of D.
    EXPECT_EQ(names(emitOne(evRequest.table)), (Names{"Stratum", "control_var", "A", "B", "Weight", "D", "Dx", "V"}));

    OutputObject* zph = nullptr;
    ctx->design.parameterNameWidth = 12;
    zph_test_table(ctx, &zph);
    t = emitOne(zph);
    EXPECT_EQ(t["name"], "zphTest");
    EXPECT_EQ(names(t), (Names{"Transform", "Predictor", "Correlation", "ChiSquare", "pValue", "tValue", "Probt"}));
    EXPECT_EQ(column(t, "Predictor")["width"], 12);
    // A name width of 3 gives a column of 8, while 12 was taken as it is: the column does not
    // shrink below the 8 checked here.
    ctx->design.parameterNameWidth = 3;
    zph_test_table(ctx, &zph);
    EXPECT_EQ(column(emitOne(zph), "Predictor")["width"], 8);
}

// ---------------------------------------------------------------- failures

std::int32_t benign(OutputObject*, void*, std::int64_t, std::int64_t, OutputAttr*, MethodEntry*) {
    // Reports the benign status without creating a child object, so the caller goes on with no
    // table.
    return static_cast<std::int32_t>(kStatusBenignOutput);
}
// The literal has its high bit set, so the cast makes the returned status negative.
std::int32_t failing(OutputObject*, void*, std::int64_t, std::int64_t, OutputAttr*, MethodEntry*) {
    return static_cast<std::int32_t>(0x80008010u);
}

TEST_F(TableDefinitionsTest, ABenignStatusGoesOnAndAFailureEndsTheStep) {
    FitRow row{};
    platform::ClassBuilder quiet(nullptr, 3);
    // The manager's create-child method is replaced, so the status returned above is what the
    // table builder receives when it asks for a new object.
    quiet.method(out::kCreateChild, &benign);
    OutputObject manager{quiet.cls()};
    // The slot starts with a pointer that is not null. Finding null afterwards shows that tvgpr1a
    // cleared it, and not that it was left untouched.
    OutputObject* slot = ctx->report.outputManager;
    // A result of -1 means that the call returned normally and the step was not ended.
    EXPECT_EQ(exitCode([&] { tvgpr1a(&manager, &slot, &row, nullptr); }), -1);
    EXPECT_EQ(slot, nullptr);

    platform::ClassBuilder broken(nullptr, 3);
    broken.method(out::kCreateChild, &failing);
    OutputObject bad{broken.cls()};
    // With the failing manager the builder does not return to its caller: it ends the step with
    // the exit code for the output system.
    EXPECT_EQ(exitCode([&] { tvgpr1b(&bad, &slot, &row, false, false); }), kExitOutputSystem);
}

}  // namespace
}  // namespace tavro
