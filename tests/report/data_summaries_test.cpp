// The printed data summaries: SIMPLE statistics and level frequencies fed
// with the statistics of R's lung data, the event and censoring summary,
// ModelInfo and NObs, the CLASS level information, and the risk-set
// information with its stratum identifications.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/model_spec.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "data/simple_statistics.h"
#include "datapass/summary_cases.h"
#include "report/summaries.h"
#include "report/tables.h"
#include "host/missing.h"
#include "host/services.h"
#include "support/module_fixture.h"
#include "util/host_helpers.h"

namespace tavro::testing_support {
namespace {

using Json = nlohmann::json;

// The descriptor keeps the pointers it is given and copies no text, so name and label must outlive
// it; the tests pass literals. Without a label the pointer stays null and the length 0. For
// variable("tstart", "Start") the lengths are 6 and 5.
VariableDescriptor variable(const char* name, const char* label = nullptr) {
    VariableDescriptor v{};
    v.type = kVariableNumeric;
    v.length = 8;
    v.name = name;
    v.nameLength = static_cast<std::int16_t>(std::strlen(name));
    v.label = label;
    v.labelLength = label != nullptr ? static_cast<std::int32_t>(std::strlen(label)) : 0;
    return v;
}

// Describes the columns that an effect takes in the model: effect(2, 3, 0) covers columns 2 to 4
// with no continuous component, and effect(1, 1, 2) is one column built from two continuous ones.
// Class components are added by the caller.
ModelEffect effect(std::int32_t first, std::int32_t columns, std::int32_t continuous) {
    ModelEffect e{};
    e.firstColumn = first;
    e.columnCount = columns;
    e.contCompCount = continuous;
    return e;
}

// Writes a field of fixed width, padded with blanks and without a terminating null. Putting "ab"
// into a width of 4 gives "ab  "; a text longer than the field is cut. The blanks must go in
// first, or they would erase the text.
void put(char* field, std::size_t width, const std::string& text) {
    std::memset(field, ' ', width);
    std::memcpy(field, text.data(), std::min(width, text.size()));
}

// The tests fill the context as the earlier phases would, create the table objects they need, call
// the printing function and then read the emitted items back as JSON. The fixture's members own
// the storage that the context points to.
class DataSummariesTest : public ModuleTest {
protected:
    void SetUp() override {
        // Must come first, because every line below writes through ctx. The two pool assignments
        // after it let auxiliary and group allocations come from the procedure's own pool.
        openOutputStep();
        ctx->host.auxPool = ctx->host.procPool;
        ctx->host.groupPool = ctx->host.procPool;
        ctx->report.strataText = strataText_;
        ctx->levelBlock.modelSpec = &spec_;
        // The files are passed by address because opening fills in the pointer. A negative result
        // fails SetUp, and GoogleTest then skips the test body, so no test works with an unopened
        // file.
        for (SeqFile*& f : ctx->data.utilityFiles) ASSERT_GE(open_utility_file(&f), 0);
    }

    // The emitted items of a name, in order.
    std::vector<Json> items(const std::string& name) const {
        std::vector<Json> out;
        // Held in a local because the loop runs over a part of it; a loop directly over
        // json()["items"] would refer into a temporary already destroyed. The document holds all
        // that was emitted since the test began, so a test that prints twice finds the earlier
        // items first.
        const Json document = json();
        for (const Json& j : document["items"])
            if (j.contains("name") && j["name"] == name) out.push_back(j);
        return out;
    }

    // The ModelInfo and NObs objects, which every tvgpri call prints.
    void info_tables() {
        ModelShape shape;
        // A default shape is enough where a test does not look at ModelInfo. The object must exist
        // before tvgpri is called, which is why the tests call this helper ahead of it.
        tvgpr8(ctx, shape, ctx->report.outputManager, &ctx->report.modelInfoTable, ctx->report.shortText, ctx->report.textBuffer, ctx->report.labelBuffer);
        tvgpr8b(ctx->report.outputManager, &ctx->report.nobsTable, ctx->report.rowValues);
    }

    // One STRATA variable of code width 8, or two with the second's cut points.
    void strata_variables(bool cuts) {
        // A stratum's code is one text made of the parts of its variables. The part of sex takes
        // characters 0 to 7, and that of age, if used, starts at character 8.
        strataVars_[0] = StrataVariable{.nameLength = 3, .name = "sex", .type = 1, .valueLength = 8, .valueOffset = 0,
                                        .codeWidth = 8, .codeOffset = 0, .codeKind = StrataCodeKind::RawNumber,
                                        .variable = nullptr, .formatted = 0, .cutCount = 0, .cutPoints = nullptr};
        // The copy keeps the remaining fields, among them nameLength 3, which fits "age" as well
        // as "sex". The cut points stay null although cutCount becomes 2, so the bounds shown in
        // the stratum IDs come from the code text.
        strataVars_[1] = strataVars_[0];
        strataVars_[1].name = "age";
        strataVars_[1].codeOffset = 8;
        strataVars_[1].cutCount = cuts ? 2 : 0;
        ctx->requests.strataVariables = strataVars_;
        ctx->requests.strataVariableCount = cuts ? 2 : 1;
        ctx->requests.strataCodeWidth = cuts ? 16 : 8;
    }

    // Strata records over the codes (each strataCodeWidth characters).
    void strata_records(const std::vector<std::string>& codes) {
        // Both vectors get their full size before any address is taken, since the records point
        // into the texts and at each other. Calling this again replaces the records: totals filled
        // in earlier are lost and old pointers become invalid.
        records_.assign(codes.size(), StratumRecord{});
        texts_.assign(codes.size(), std::string(32, ' '));
        for (std::size_t i = 0; i < codes.size(); ++i) {
            put(texts_[i].data(), 32, codes[i]);
            records_[i].stratumText = texts_[i].data();
            // Chains the records in the order of the codes; the null in the last one ends the walk
            // over the strata.
            records_[i].next = i + 1 < codes.size() ? &records_[i + 1] : nullptr;
        }
        ctx->data.strata = records_.data();
    }

    // These members are reached from the context through raw pointers and are never copied there,
    // so they live in the fixture for the whole test.
    ModelSpec spec_{};
    StrataVariable strataVars_[2]{};
    std::vector<StratumRecord> records_;
    std::vector<std::string> texts_;
    char strataText_[64]{};
};

// ---------------------------------------------------------------- SIMPLE

// lung by sex with the model age wt_loss ph_ecog: the statistics that the
// builders would leave, printed, equal R's.
TEST_F(DataSummariesTest, SimpleTablesShowRsStatisticsPerStratum) {
    // The case is picked by position, and the name check after it stops the test if the list of
    // cases has been reordered.
    const SummaryCase& c = summary_cases()[1];
    ASSERT_STREQ(c.name, "lung_strata");
    const auto strata = summary_strata(c);
    const auto levels = case_levels(strata, 0);
    ASSERT_EQ(levels.size(), 4u);

    // The model: age (column 0), wt_loss (1), ph_ecog (2 to 4).
    std::vector<std::string> levelTexts;
    // Seven blanks bring a level of one character to the width 8 that levelNameWidth states below.
    // A longer level would need fewer blanks.
    for (const std::string& l : levels) levelTexts.push_back(l + std::string(7, ' '));
    std::vector<char*> levelPointers;
    // The pointers are collected only after the last text is in place. A growing vector moves its
    // strings, and short strings keep their characters inside the object, so pointers taken
    // earlier would be left behind.
    for (std::string& t : levelTexts) levelPointers.push_back(t.data());
    VariableDescriptor ecog = variable("ph_ecog");
    ClassVarRecord classVar{};
    classVar.variable = &ecog;
    classVar.levelCount = 4;
    classVar.levelNameWidth = 8;
    classVar.levels = levelPointers.data();
    std::int32_t classComp = 0;
    // Four levels of ph_ecog give three columns under reference coding, so the model has 1 + 1 + 3
    // = 5 columns. The class effect refers to its variable by classComp, the index 0 in classVars.
    ModelEffect effects[3] = {effect(0, 1, 1), effect(1, 1, 1), effect(2, 3, 0)};
    effects[2].classCompCount = 1;
    effects[2].classComps = &classComp;
    spec_.effects = effects;
    spec_.effectCount = 3;
    spec_.classVars = &classVar;
    spec_.classVarCount = 1;
    const char* names[5] = {"age", "wt_loss", "ph_ecog 1", "ph_ecog 2", "ph_ecog 3"};
    ParameterName parameters[5]{};
    for (int j = 0; j < 5; ++j) parameters[j] = ParameterName{0, static_cast<std::int64_t>(std::strlen(names[j])), names[j]};
    ctx->design.parameterCount = 5;
    ctx->design.groupParameterNames = parameters;
    // The length of the longest parameter name, "ph_ecog 1"; the same 9 is passed to tvgpr7 below.
    ctx->design.parameterNameWidth = 9;
    ctx->data.classLevelTotal = 4;
    // One block of 23 numbers: standard deviations at 0 to 4, maxima at 5 to 9, minima at 10 to
    // 14, level frequencies at 15 to 18 and level weights at 19 to 22. The order is that of the
    // summary file's record per stratum.
    std::vector<double> work(5 * 3 + 2 * 4);
    ctx->data.stdDevs = &work[0];
    ctx->data.maxima = &work[5];
    ctx->data.minima = &work[10];
    ctx->data.levelFrequencies = &work[15];
    ctx->data.levelWeights = &work[19];

    // The data pass: per stratum its statistics into the summary file.
    strata_variables(false);
    strata_records({"1", "2"});
    // Sized for all strata at once, because the stratum records keep pointers to the inner vectors
    // until tvgsim has printed them.
    std::vector<std::vector<double>> means(strata.size(), std::vector<double>(5, 0.0));
    for (std::size_t s = 0; s < strata.size(); ++s) {
        std::vector<double> sums(5, 0.0), spread(5), maxima(5), minima(5), largest(5), freq(4, 0.0), weight(4, 0.0);
        const ColumnStatistics stats{sums.data(), spread.data(), maxima.data(), minima.data(), largest.data()};
        // The statistics are cleared, fed row by row and finished, in that order. The 2 limits the
        // work to the continuous columns age and wt_loss; the arrays still have five places
        // because the file record covers all parameters.
        clear_column_statistics(stats, 2);
        double F = 0;
        for (const SummaryRow& r : strata[s].rows) {
            add_column_values(stats, r.values.data(), 2, r.frequency);
            // Turns the level text into its position in levels, which is also its index in freq
            // and weight. Each level of the rows must be in levels; one that is not would give 4,
            // past the end of both arrays.
            const std::int32_t level =
                static_cast<std::int32_t>(std::find(levels.begin(), levels.end(), r.levels[0]) - levels.begin());
            // The address of level serves as an array with one entry per class variable. The
            // frequency is passed as the weight too, since this case has no weights, so both
            // tables come out equal.
            add_class_levels(&spec_, &level, r.frequency, r.frequency, freq.data(), weight.data());
            F += r.frequency;
        }
        finish_column_statistics(stats, 2, F, F);
        // Copied after finish_column_statistics, which turns the sums into means in place. Before
        // that call the vector would still hold sums.
        means[s] = sums;
        records_[s].frequencyTotal = F;
        records_[s].means = means[s].data();
        // Writes 5 + 5 + 5 + 4 + 4 = 23 numbers, or 184 bytes, per stratum in the order of the
        // work block. The order in this list is the file format: swapping two entries would print
        // one statistic under another's heading. The means travel in the stratum record instead.
        for (auto* v : {&spread, &maxima, &minima, &freq, &weight})
            xcwrite(ctx->data.utilityFiles[2], v->data(), static_cast<std::int64_t>(8 * v->size()));
    }

    ModelShape shape;
    shape.classVariables = {{.name = "ph_ecog", .levels = levels, .coding = ClassCoding::Reference}};
    std::uint8_t used[1] = {1};
    ctx->design.classVariableUsed = used;
    // The table objects come first; tvgsim then reads the file stratum by stratum and fills them.
    tvgpr10(ctx, shape);
    tvgpr11(ctx);
    tvgpr7(ctx->report.outputManager, &ctx->report.simpleStatisticsTable, 1, ctx->report.rowValues, ctx->report.shortText, 9, ctx->report.textBuffer, 0);
    tvgsim(ctx);

    const auto moments = read_reference_csv("datapass", "simple.csv");
    const auto tables = read_reference_csv("datapass", "levels.csv");
    const auto simple = items("SimpleStatistics");
    const auto frequencies = items("ClassLevelFreq");
    ASSERT_EQ(simple.size(), 2u);
    ASSERT_EQ(frequencies.size(), 2u);
    for (std::size_t s = 0; s < 2; ++s) {
        const Json& t = simple[s];
        // The stratum value keeps its code width of 8, so a value of one character is followed by
        // seven blanks in the ID.
        EXPECT_EQ(t["dynamics"]["StratumID"], "sex=" + strata[s].value + "       ");
        // Age and wt_loss only: the columns of the class effect appear in the frequency table and
        // not here.
        ASSERT_EQ(t["rows"].size(), 2u);
        std::size_t row = 0;
        for (const CsvRow& e : moments) {
            // The row index moves only on lines of this case and stratum, so the reference file
            // must list the variables in model order.
            if (e.at("case") != "lung_strata" || e.at("stratum") != strata[s].value) continue;
            EXPECT_EQ(tableCell(t, row, "Stratum"), static_cast<double>(s + 1));
            EXPECT_EQ(tableCell(t, row, "Variable"), e.at("variable"));
            // The tolerance is relative to R's value, about twelve digits. For a reference value
            // of zero it is zero too, and the printed number must then be exactly 0.
            for (const auto& [column, field] : {std::pair{"N", "n"}, {"Mean", "mean"}, {"StdDev", "sd"}, {"Minimum", "min"},
                                                {"Maximum", "max"}})
                EXPECT_NEAR(tableCell(t, row, column).get<double>(), std::stod(e.at(field)), 1e-12 * std::fabs(std::stod(e.at(field))))
                    << column << " " << e.at("variable");
            ++row;
        }
        const Json& f = frequencies[s];
        EXPECT_EQ(tableCell(f, 0, "Class"), "ph_ecog");
        // The class name stands in the first row of its levels only; the rows below it leave the
        // cell empty.
        EXPECT_EQ(tableCell(f, 1, "Class"), "");
        row = 0;
        for (const CsvRow& e : tables) {
            if (e.at("case") != "lung_strata" || e.at("stratum") != strata[s].value) continue;
            // The reference has no line for a level that does not occur in the stratum, while the
            // printed table has a row for it with frequency 0. If the file went from level 1 to
            // level 3, the row of level 2 would be checked for 0 here before 3 is compared.
            while (row < levels.size() && levels[row] != e.at("level")) {
                EXPECT_EQ(tableCell(f, row, "Freq"), 0.0);  // a level absent from the stratum
                ++row;
            }
            ASSERT_LT(row, levels.size());
            EXPECT_EQ(tableCell(f, row, "Value"), e.at("level"));
            EXPECT_EQ(tableCell(f, row, "Freq").get<double>(), std::stod(e.at("freq")));
            ++row;
        }
    }
}

TEST_F(DataSummariesTest, SimpleSkipsStrataButCountsThemAndNotesTimeDependence) {
    // The second effect has one column but two continuous components, which makes it the
    // interaction x*z. Only effects of a single continuous variable are listed.
    ModelEffect both[2] = {effect(0, 1, 1), effect(1, 1, 2)};
    spec_.effects = both;
    spec_.effectCount = 2;
    ParameterName names[2] = {{0, 1, "x"}, {0, 3, "x*z"}};
    ctx->design.groupParameterNames = names;
    ctx->design.parameterCount = 2;
    ctx->design.parameterNameWidth = 3;
    double stats[6] = {};
    ctx->data.stdDevs = &stats[0];
    ctx->data.maxima = &stats[2];
    ctx->data.minima = &stats[4];
    strata_variables(false);
    strata_records({"1", "2"});
    // The skipped stratum gets no means and no record in the file, so the one block written below
    // belongs to the second stratum. If the printing read a block for the skipped one, the second
    // would find none.
    records_[0].skipped = 1;
    double means[2] = {0.5, 2};
    records_[1].means = means;
    records_[1].frequencyTotal = 7;
    // Two values each of standard deviation, maximum and minimum, one per parameter; those of the
    // interaction are 0. Without class variables nothing follows them.
    const double block[6] = {1.25, 0, 4, 0, -1, 0};
    xcwrite(ctx->data.utilityFiles[2], block, sizeof block);
    tvgpr7(ctx->report.outputManager, &ctx->report.simpleStatisticsTable, 1, ctx->report.rowValues, ctx->report.shortText, 3, ctx->report.textBuffer, 0);
    ctx->program.timeDependent = true;
    tvgsim(ctx);
    const auto simple = items("SimpleStatistics");
    ASSERT_EQ(simple.size(), 1u);
    ASSERT_EQ(simple[0]["rows"].size(), 1u);  // the interaction is not listed
    // The row starts with 2 because skipped strata keep their number. N and mean come from the
    // stratum record and the rest from the file: the block holds 1.25, 4, -1, but the table shows
    // the minimum before the maximum.
    EXPECT_EQ(simple[0]["rows"][0], Json::array({2.0, "x", 7.0, 0.5, 1.25, -1.0, 4.0}));
    // Time-dependent variables add a note as the last item and raise the return code to 4 at
    // least.
    EXPECT_EQ(json()["items"].back()["kind"], "note");
    EXPECT_GE(ctx->returnCode, 4);

    // Unstratified: the statistics in the context, the group's text as the ID.
    ctx->requests.strataVariableCount = 0;
    // The second record is the last of the chain, so the walk sees exactly one stratum.
    ctx->data.strata = &records_[1];
    ctx->program.timeDependent = false;
    tvgpr7(ctx->report.outputManager, &ctx->report.simpleStatisticsTable, 0, ctx->report.rowValues, ctx->report.shortText, 3, ctx->report.textBuffer, 0);
    // Nothing is written to the file for this print. The numbers 1.25, 4 and -1 are still in
    // stats, where the stratified print read them, so this part depends on the one before it.
    tvgsim(ctx);
    const auto plain = items("SimpleStatistics");
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[1]["dynamics"]["StratumID"], "All Observations");
    // The same values as before without the leading stratum number, since the table was created
    // for zero strata variables.
    EXPECT_EQ(plain[1]["rows"][0], Json::array({"x", 7.0, 0.5, 1.25, -1.0, 4.0}));
}

// ---------------------------------------------------------------- events

TEST_F(DataSummariesTest, CensoredSummaryPerStratumWithTotalEqualsR) {
    const SummaryCase& c = summary_cases()[1];
    const auto strata = summary_strata(c);
    strata_variables(false);
    strata_records({"1", "2"});
    for (std::size_t s = 0; s < strata.size(); ++s) {
        for (const SummaryRow& r : strata[s].rows) {
            // The frequencies are added per stratum and then into the group's totals, which supply
            // the last row of the table. Rows without an event count in the total only, so
            // censored is total minus events.
            records_[s].frequencyTotal += r.frequency;
            if (r.event) records_[s].eventTotal += r.frequency;
        }
        ctx->data.groupTotal += records_[s].frequencyTotal;
        ctx->data.groupEventTotal += records_[s].eventTotal;
    }
    ctx->options.summaryLevel = SummaryLevel::Full;
    tvgpr6(ctx, &ctx->report.eventSummaryTable, ctx->report.strataText, ctx->report.rowValues);
    info_tables();
    tvgpri(ctx);
    const auto t = items("CensoredSummary");
    ASSERT_EQ(t.size(), 1u);
    // One row for each of the two strata and one for the total.
    ASSERT_EQ(t[0]["rows"].size(), 3u);
    std::size_t row = 0;
    for (const CsvRow& e : read_reference_csv("datapass", "events.csv")) {
        if (e.at("case") != "lung_strata") continue;
        EXPECT_EQ(tableCell(t[0], row, "sex"), e.at("stratum"));
        EXPECT_EQ(tableCell(t[0], row, "Total"), std::stod(e.at("total")));
        EXPECT_EQ(tableCell(t[0], row, "Event"), std::stod(e.at("event")));
        EXPECT_EQ(tableCell(t[0], row, "Censored"), std::stod(e.at("censored")));
        // The percentage is computed again from R's counts, as the reference file has no column
        // for it. EXPECT_DOUBLE_EQ allows for the last bits of the division.
        EXPECT_DOUBLE_EQ(tableCell(t[0], row, "PctCens").get<double>(), 100 * std::stod(e.at("censored")) / std::stod(e.at("total")));
        ++row;
    }
    EXPECT_EQ(tableCell(t[0], 2, "control_var"), "-");
    // With 213 observations and 62 censored, 151 events remain for both strata together.
    EXPECT_EQ(tableCell(t[0], 2, "Total"), 213.0);
    EXPECT_EQ(tableCell(t[0], 2, "Censored"), 62.0);
}

TEST_F(DataSummariesTest, BriefSummaryGroupsStrataByPattern) {
    strata_variables(false);
    strata_records({"1", "2", "3", "4"});
    // Three strata get the same counts and the fourth keeps its zeros, so there are two patterns
    // of total and events.
    for (int i = 0; i < 3; ++i) {
        records_[i].frequencyTotal = 10;
        records_[i].eventTotal = 4;
    }
    ctx->options.summaryLevel = SummaryLevel::Brief;
    tvgpr6(ctx, &ctx->report.eventSummaryTable, ctx->report.strataText, ctx->report.rowValues);
    info_tables();
    tvgpri(ctx);
    const auto t = items("CensoredSummary");
    ASSERT_EQ(t.size(), 1u);
    ASSERT_EQ(t[0]["rows"].size(), 2u);
    // The stratum of total 0 first: no censored count, no percentage.
    EXPECT_EQ(tableCell(t[0], 0, "Total"), 0.0);
    EXPECT_EQ(tableCell(t[0], 0, "Censored"), 0.0);
    // A percentage of 0 out of 0 must print as missing. The check accepts both JSON forms of a
    // missing value, null or a text.
    EXPECT_TRUE(tableCell(t[0], 0, "PctCens").is_null() || tableCell(t[0], 0, "PctCens").is_string());
    EXPECT_EQ(tableCell(t[0], 1, "Pattern"), 2.0);
    // Three strata share the pattern. The counts in the row are those of one stratum, not their
    // sum: 10 - 4 = 6 censored, which is 60 percent.
    EXPECT_EQ(tableCell(t[0], 1, "Freq"), 3.0);
    EXPECT_EQ(tableCell(t[0], 1, "Censored"), 6.0);
    EXPECT_EQ(tableCell(t[0], 1, "PctCens"), 60.0);
}

// ---------------------------------------------------------------- risk sets

TEST_F(DataSummariesTest, RiskSetTablesReadTheirRowsBackwardsUnderStratumIds) {
    strata_variables(true);
    // The age part begins at character 8, where the first code has one more blank before its
    // bound: " <60" against ">=60". The blank does not reach the ID.
    strata_records({"1        <60", "2       >=60"});
    // The counts divide the file among the strata: the first two rows belong to stratum 1 and the
    // third to stratum 2.
    records_[0].eventTimeCount = 2;
    records_[1].eventTimeCount = 1;
    // Three numbers per row, so the rows are 5 10 1, then 3 12 2, then 7 4 1. Stratum 1 prints 3
    // 12 2 before 5 10 1, while the strata themselves keep their order; the printed rows get the
    // stratum number in front.
    const double rows[9] = {5, 10, 1, 3, 12, 2, 7, 4, 1};
    xcwrite(ctx->data.utilityFiles[5], rows, sizeof rows);
    VariableDescriptor time = variable("time");
    ClassVarRecord responses[1]{};
    responses[0].variable = &time;
    ctx->levelBlock.responseVariables = responses;
    tvgpr13(ctx);
    ctx->options.atRisk = true;
    info_tables();
    tvgpri(ctx);
    const auto t = items("RiskSetInfo");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0]["dynamics"]["stratumID"], "sex=1 age<60");
    EXPECT_EQ(t[1]["dynamics"]["stratumID"], "sex=2 age>=60");
    EXPECT_EQ(t[0]["rows"][0], Json::array({1.0, 3.0, 12.0, 2.0}));
    EXPECT_EQ(t[0]["rows"][1], Json::array({1.0, 5.0, 10.0, 1.0}));
    EXPECT_EQ(t[1]["rows"][0], Json::array({2.0, 7.0, 4.0, 1.0}));
    // The rows are consumed: the file is empty.
    double probe = 0;
    // Goes back to the start before the probe. A failed read at the end of a full file would prove
    // nothing, but a failed read at position 0 shows that no row is left.
    xcpoint(ctx->data.utilityFiles[5], 0);
    EXPECT_NE(xcread(ctx->data.utilityFiles[5], &probe, 8), 0);
}

TEST_F(DataSummariesTest, StratumIdsOfCutPointCodes) {
    strata_variables(true);
    char id[40];
    const char* code = "1        <60    ";
    // The last argument is the number of blanks between the variables. With 2 the ID has 5 + 2 + 6
    // = 13 characters; the returned length leaves out the trailing blanks.
    EXPECT_EQ(write_stratum_id(ctx, code, id, 40, 2), 13);
    // The fourteenth character is compared as well, to show that the rest of the buffer is filled
    // with blanks.
    EXPECT_EQ(std::string(id, 14), "sex=1  age<60 ");
    EXPECT_EQ(write_stratum_id(ctx, "2       >=60    ", id, 40, 1), 13);
    EXPECT_EQ(std::string(id, 13), "sex=2 age>=60");
    EXPECT_EQ(write_stratum_id(ctx, "2       60-70   ", id, 40, 1), 15);
    // A bound that starts with < or >= follows the name directly, whereas an interval gets an
    // equals sign: 5 + 1 + 9 = 15 characters.
    EXPECT_EQ(std::string(id, 15), "sex=2 age=60-70");
}

// ---------------------------------------------------------------- model information

TEST_F(DataSummariesTest, ModelInformationRowsAndObservationCounts) {
    VariableDescriptor start = variable("tstart", "Start"), stop = variable("tstop", "Stop"), status = variable("status");
    VariableDescriptor freq = variable("n");
    ClassVarRecord responses[3]{};
    // The stop variable comes first in the array, ahead of the start variable. The printed table
    // reverses the two for counting-process input, so the order checked below cannot come from the
    // array.
    responses[0].variable = &stop;
    responses[1].variable = &start;
    responses[2].variable = &status;
    ctx->levelBlock.responseVariables = responses;
    ctx->levelBlock.censorVariable = &responses[2];
    ctx->model.responseForm = ResponseForm::CountingProcess;
    ctx->options.inputDataName = "WORK.HEART";
    ctx->model.censorGiven = true;
    std::vector<double> censoring(40);
    for (std::size_t i = 0; i < censoring.size(); ++i) censoring[i] = 1000.5 + static_cast<double>(i);
    ctx->model.censoringValues = censoring.data();
    ctx->model.censoringValueCount = 40;
    ctx->requests.freqPresent = true;
    ctx->requests.freqDescriptor = &freq;
    ctx->model.ties = Ties::Efron;
    // Room for 48 numbers, enough for the 40 censoring values that pass through this buffer. The
    // check of element 39 after printing needs that size.
    ctx->report.rowValues = pool_new<double>(ctx->host.procPool, 48);
    ModelShape shape;
    shape.time = &stop;
    shape.time2 = &start;
    shape.censor = &status;
    shape.freq = &freq;
    tvgpr8(ctx, shape, ctx->report.outputManager, &ctx->report.modelInfoTable, ctx->report.shortText, ctx->report.textBuffer, ctx->report.labelBuffer);
    tvgpr8b(ctx->report.outputManager, &ctx->report.nobsTable, ctx->report.rowValues);
    // The strata have empty texts because only their counts matter here; NObs adds them up over
    // the chain.
    strata_records({"", ""});
    records_[0].observationsUsed = 3;
    records_[0].frequencyTotal = 5;
    records_[1].observationsUsed = 4;
    records_[1].frequencyTotal = 6;
    ctx->data.observationsRead = 9;
    ctx->data.frequenciesRead = 14;
    // Called directly, since both table objects exist and no other summary is wanted from this
    // test.
    PrintModelInfo(ctx);

    const auto info = items("ModelInfo");
    ASSERT_EQ(info.size(), 1u);
    const Json& t = info[0];
    std::vector<std::string> descriptions, values;
    for (std::size_t r = 0; r < t["rows"].size(); ++r) {
        descriptions.push_back(tableCell(t, r, "Description"));
        values.push_back(tableCell(t, r, "cValue"));
    }
    // Counting-process input: the start variable first.
    EXPECT_EQ(descriptions[0], "Data Set");
    EXPECT_EQ(values[0], "WORK.HEART");
    EXPECT_EQ(descriptions[1], "Dependent Variable");
    EXPECT_EQ(values[1], "tstart");
    EXPECT_EQ(tableCell(t, 1, "Label"), "Start");
    EXPECT_EQ(values[2], "tstop");
    EXPECT_EQ(values[3], "status");
    // 40 values of 8 characters two apart: 25 on the first line, the rest
    // on a second under a blank description.
    EXPECT_EQ(descriptions[4], "Censoring Value(s)");
    EXPECT_EQ(values[4].substr(0, 18), "1000.5    1001.5  ");
    // Each value takes 8 characters and a gap of 2. Twenty-five values fit into 256 characters,
    // but twenty-six would need 26 * 8 + 25 * 2 = 258, so the value at index 25, 1025.5, opens the
    // next line.
    EXPECT_LE(values[4].size(), 256u);
    EXPECT_EQ(descriptions[5], "");
    EXPECT_EQ(values[5].substr(0, 6), "1025.5");
    EXPECT_EQ(descriptions[6], "Frequency Variable");
    EXPECT_EQ(values[6], "n");
    EXPECT_EQ(descriptions[7], "Ties Handling");
    EXPECT_EQ(values[7], "EFRON");
    // The data set, three response variables, two lines of censoring values, the frequency
    // variable and the ties method.
    EXPECT_EQ(t["rows"].size(), 8u);
    EXPECT_TRUE(is_missing(ctx->report.rowValues[39]));  // the censoring values are reset

    const auto nobs = items("NObs");
    ASSERT_EQ(nobs.size(), 1u);
    // Observations read and used, then frequencies read and used. The used counts are sums over
    // the strata: 3 + 4 = 7 and 5 + 6 = 11.
    EXPECT_EQ(nobs[0]["rows"][0], Json::array({9.0, 7.0, 14.0, 11.0}));
    EXPECT_EQ(nobs[0]["dynamics"]["PFreq"], "1");
}

// The rows after the variables: the baseline and sampling of a Bayesian
// analysis, Firth's penalty, the frailty distribution.
TEST_F(DataSummariesTest, ModelInformationOfBayesianFirthAndFrailtyModels) {
    struct Case {
        std::int32_t pieces;
        std::int32_t spline;
        bool frailty;
        std::vector<std::string> descriptions;
        std::vector<std::string> values;
    };
    // The cases differ in the baseline hazard. The ties method is expected only with the Cox
    // baseline of the last case, because the piecewise and spline lists go straight from the
    // baseline to the sampling.
    const Case cases[] = {
        {8, 0, false, {"Baseline Hazard", "Sampling Algorithm", "Burn-In Size", "MC Sample Size", "Thinning", "Penalization"},
         {"Piecewise Exponential", "ARMS", "2000", "10000", "5", "Firth's Penalty"}},
        {0, 1, false, {"Baseline Hazard", "Sampling Algorithm"}, {"Cubic Splines", "Metropolis"}},
        {0, 0, true, {"Baseline Hazard", "Ties Handling", "Sampling Algorithm"}, {"Cox", "BRESLOW", "Metropolis"}},
    };
    VariableDescriptor time = variable("time");
    ClassVarRecord responses[1]{};
    responses[0].variable = &time;
    ctx->levelBlock.responseVariables = responses;
    ctx->model.ties = Ties::Breslow;
    tvgpr8b(ctx->report.outputManager, &ctx->report.nobsTable, ctx->report.rowValues);
    std::size_t item = 0;
    for (const Case& c : cases) {
        BayesRecord bayes{};
        bayes.piecesAsked = c.pieces;
        bayes.splineBaseline = c.spline;
        bayes.burnIn = 2000;
        bayes.sampleCount = 10000;
        bayes.thin = 5;
        // ARMS is asked for in every case, but the spline baseline and the frailty model are
        // expected to print Metropolis: the table names the sampler that goes with the model, not
        // the one requested.
        bayes.sampling = Sampling::Arms;
        FrailtyRecord frailty{};
        frailty.distribution = FrailtyDistribution::Gamma;
        // The context points at locals of this pass, so both pointers are set anew in each pass
        // before anything is printed.
        ctx->requests.bayes = &bayes;
        ctx->requests.frailty = c.frailty ? &frailty : nullptr;
        ctx->model.firth = c.pieces != 0;
        ModelShape shape;
        shape.time = &time;
        shape.piecewiseBaseline = c.pieces != 0;
        shape.splineBaseline = c.spline != 0;
        shape.frailtyDistribution = FrailtyDistribution::Gamma;
        tvgpr8(ctx, shape, ctx->report.outputManager, &ctx->report.modelInfoTable, ctx->report.shortText, ctx->report.textBuffer, ctx->report.labelBuffer);
        PrintModelInfo(ctx);
        const auto info = items("ModelInfo");
        // The document keeps the tables of the earlier passes, so the number grows by one each
        // time and the newest is the last.
        ASSERT_EQ(info.size(), ++item);
        const Json& t = info.back();
        // Data set and dependent variable first.
        for (std::size_t k = 0; k < c.descriptions.size(); ++k) {
            // Skips the data set and dependent variable rows. Only the rows listed in the case are
            // compared, and further rows may follow them.
            EXPECT_EQ(tableCell(t, 2 + k, "Description"), c.descriptions[k]);
            EXPECT_EQ(tableCell(t, 2 + k, "cValue"), c.values[k]);
        }
        if (c.frailty) {
            EXPECT_EQ(tableCell(t, t["rows"].size() - 1, "cValue"), "GAMMA");
        }
    }
}

// ---------------------------------------------------------------- CLASS levels

TEST_F(DataSummariesTest, ClassLevelInformationWithDesignRows) {
    VariableDescriptor race = variable("race"), unused = variable("zone");
    std::string texts[4] = {"black   ", "other   ", "white   ", "a       "};
    char* raceLevels[3] = {texts[0].data(), texts[1].data(), texts[2].data()};
    char* zoneLevels[1] = {texts[3].data()};
    ClassVarRecord vars[2]{};
    vars[0].variable = &race;
    vars[0].levelCount = 3;
    vars[0].levelNameWidth = 8;
    vars[0].levels = raceLevels;
    vars[0].coding = ClassCoding::Reference;
    vars[0].reference = static_cast<ReferenceLevel>(2);
    vars[1].variable = &unused;
    vars[1].levelCount = 1;
    vars[1].levelNameWidth = 8;
    vars[1].levels = zoneLevels;
    spec_.classVars = vars;
    spec_.classVarCount = 2;
    spec_.flags = kSpecFullRank;
    ModelShape shape;
    shape.classVariables = {{.name = "race", .levels = {"black", "other", "white"}, .coding = ClassCoding::Reference},
                            {.name = "zone", .levels = {"a"}, .coding = ClassCoding::Reference}};
    // Only race is used in the model. Zone has a level and a place in the specification, yet the
    // table must have just the three rows of race.
    std::uint8_t used[2] = {1, 0};
    ctx->design.classVariableUsed = used;
    tvgpr10(ctx, shape);
    info_tables();
    tvgpri(ctx);
    const auto t = items("ClassLevelInfo");
    ASSERT_EQ(t.size(), 1u);
    ASSERT_EQ(t[0]["rows"].size(), 3u);
    EXPECT_EQ(tableCell(t[0], 0, "Class"), "race");
    EXPECT_EQ(tableCell(t[0], 1, "Class"), "");
    EXPECT_EQ(tableCell(t[0], 2, "Value"), "white");
    // Three levels need two design columns. Black has 1 0, and white, the reference, has 0 in
    // both.
    EXPECT_EQ(tableCell(t[0], 0, "X1"), 1.0);
    EXPECT_EQ(tableCell(t[0], 0, "X2"), 0.0);
    EXPECT_EQ(tableCell(t[0], 2, "X1"), 0.0);  // the reference level
    EXPECT_EQ(tableCell(t[0], 2, "X2"), 0.0);

    // NODESIGNPRINT lists the levels.
    ctx->model.noDesignPrint = true;
    // The layout is fixed when the table object is created, so changing the option needs a second
    // call of tvgpr10 before printing.
    tvgpr10(ctx, shape);
    tvgpri(ctx);
    const auto listed = items("ClassLevelInfo");
    ASSERT_EQ(listed.size(), 2u);
    // One row per variable in this layout: the name, the number of levels, and the levels joined
    // by single blanks without their padding.
    EXPECT_EQ(listed[1]["rows"][0], Json::array({"race", 3.0, "black other white"}));
}

// A variable of many levels: beyond 100 levels the design values are not
// shown (the levels are listed instead, with a note), beyond 1000 the
// levels are not listed either; PROC PRINTALL shows both whatever the size.
TEST_F(DataSummariesTest, LargeClassLevelTablesOnlyWhenAsked) {
    struct Case {
        std::int32_t levels;
        bool printAll;
        // The design layout has three leading columns and one for each level but the reference, so
        // 100 levels give 3 + 99 = 102. The layout that lists the levels has 3 in all, which the
        // checks below use to tell the two apart.
        std::size_t columns;  // of ClassLevelInfo
        bool listed;          // the levels layout lists the values
        const char* note;     // a log text, or null for none
    };
    // The pairs sit on both sides of the first limit, 100 and 101, and just above the second,
    // 1001. PRINTALL repeats the two large sizes and must bring the design columns back without a
    // note.
    const Case cases[] = {
        {100, false, 2 + 1 + 99, true, nullptr},
        {101, false, 3, true, "not shown: g has 101 levels"},
        {101, true, 2 + 1 + 100, true, nullptr},
        {1001, false, 3, false, "The 1001 levels of the CLASS variable g are not listed"},
        {1001, true, 2 + 1 + 1000, true, nullptr},
    };
    VariableDescriptor g = variable("g");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.levels) + (c.printAll ? " PRINTALL" : ""));
        std::vector<std::string> texts, trimmedTexts;
        std::vector<char*> levels;
        for (std::int32_t l = 0; l < c.levels; ++l) {
            trimmedTexts.push_back(std::to_string(l));
            // The specification needs the levels padded to width 8, the shape needs them trimmed,
            // so both forms are kept. Their pointers are taken in a later loop, once the vector no
            // longer grows.
            texts.push_back(trimmedTexts.back() + std::string(8 - trimmedTexts.back().size(), ' '));
        }
        for (std::string& t : texts) levels.push_back(t.data());
        ClassVarRecord var{};
        var.variable = &g;
        var.levelCount = c.levels;
        var.levelNameWidth = 8;
        var.levels = levels.data();
        var.coding = ClassCoding::Reference;
        var.reference = static_cast<ReferenceLevel>(2);
        spec_.classVars = &var;
        spec_.classVarCount = 1;
        spec_.flags = kSpecFullRank;
        ModelShape shape;
        shape.classVariables = {{.name = "g", .levels = trimmedTexts, .coding = ClassCoding::Reference}};
        std::uint8_t used[1] = {1};
        ctx->design.classVariableUsed = used;
        ctx->model.noDesignPrint = false;
        ctx->options.printAll = c.printAll;
        // Captures the log of this call alone, so a note found in it was written while the layout
        // was chosen and not during printing.
        const std::string note = logOf([&] { tvgpr10(ctx, shape); });
        info_tables();
        tvgpri(ctx);
        const auto t = items("ClassLevelInfo");
        ASSERT_FALSE(t.empty());
        const Json& table = t.back();
        EXPECT_EQ(table["columns"].size(), c.columns);
        if (c.note != nullptr) {
            EXPECT_NE(note.find(c.note), std::string::npos) << note;
        } else {
            EXPECT_EQ(note.find("NOTE"), std::string::npos) << note;
        }
        if (c.columns == 3) {
            ASSERT_EQ(table["rows"].size(), 1u);
            const std::string values = table["rows"][0][2];
            // Compares two conditions for equality: the cell must read "(not listed)" when the
            // case is unlisted and must hold something else when it is listed.
            EXPECT_EQ(values == "(not listed)", !c.listed);
            if (c.listed) {
                EXPECT_EQ(values.substr(0, 6), "0 1 2 ");
            }
        } else {
            EXPECT_EQ(table["rows"].size(), static_cast<std::size_t>(c.levels));
        }
    }
    // The specification belongs to the fixture and outlives var, which was local to the last pass,
    // so the pointer is cleared here.
    spec_.classVars = nullptr;
    spec_.classVarCount = 0;
}

// ---------------------------------------------------------------- RANDOM levels

TEST_F(DataSummariesTest, RandomEffectLevelsListOnlyPresentClusters) {
    VariableDescriptor inst = variable("inst");
    std::string texts[4] = {"1   ", "3   ", "11  ", "22  "};
    char* levels[4] = {texts[0].data(), texts[1].data(), texts[2].data(), texts[3].data()};
    ClassVarRecord var{};
    var.variable = &inst;
    var.levelCount = 4;
    var.levelNameWidth = 4;
    var.levels = levels;
    std::int32_t comp = 0;
    ModelEffect e = effect(0, 4, 0);
    e.classCompCount = 1;
    e.classComps = &comp;
    // The random effect has a specification of its own, apart from the fixture's spec_, and is
    // reached through the frailty record.
    ModelSpec random{};
    random.classVars = &var;
    random.classVarCount = 1;
    random.effects = &e;
    random.effectCount = 1;
    // One entry per level of the variable: -1 marks a level without observations, and the others
    // are numbered without gaps. Level 3 is therefore missing from the printed list, and the count
    // is 3 although the variable has four levels.
    std::int32_t present[4] = {0, -1, 1, 2};
    FrailtyRecord frailty{};
    frailty.randomModelSpec = &random;
    frailty.levelIndex = present;
    frailty.levelCount = 3;
    // This value sets no limit, so the present levels are listed. A positive value is a limit on
    // their number, and -2 suppresses the table.
    frailty.clusterPrint = -1;
    ctx->requests.frailty = &frailty;
    info_tables();
    tvgpri(ctx);
    auto t = items("ClassLevelInfoR");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0]["rows"][0], Json::array({"inst", 3.0, "1 11 22"}));
    // A limit below the number of levels: the note in place of the list.
    frailty.clusterPrint = 2;
    // The context holds the address of frailty, so the changed limit takes effect without setting
    // anything up again. Three levels exceed the limit of 2.
    tvgpri(ctx);
    t = items("ClassLevelInfoR");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[1]["rows"][0][2], "(not listed)");
    // NOCLPRINT: no table.
    frailty.clusterPrint = -2;
    tvgpri(ctx);
    // The third print added no table, so the count remains at the two found before.
    EXPECT_EQ(items("ClassLevelInfoR").size(), 2u);
}

// The DETAILS tables of the EFFECT statements follow the CLASS level
// information.
TEST_F(DataSummariesTest, ConstructedEffectDetailsFollowTheClassLevels) {
    // Arrays and not literals, because labels needs pointers to characters that are not const.
    char a[] = "a", b[] = "b";
    char* labels[] = {a, b};
    std::int32_t lengths[] = {1, 1};
    ConstructedEffect mm{};
    mm.name = mm.groupName = "m";
    mm.nameLength = mm.groupNameLength = 1;
    mm.effectType = ConstructedType::Multimember;
    mm.firstOfStatement = 1;
    // Asks for the details table of this effect; its row below shows the number of columns and the
    // labels joined by the delimiter.
    mm.details = 1;
    mm.columnCount = 2;
    mm.labels = labels;
    mm.labelLengths = lengths;
    mm.delimiter = ',';
    spec_.constructedEffects = &mm;
    spec_.constructedCount = 1;
    info_tables();
    tvgpri(ctx);
    const auto t = items("MMLevelInfo");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0]["rows"][0], Json::array({2, "a,b"}));
    // The effect is a local of this test while spec_ lives on in the fixture, so the link between
    // them is removed before the test ends.
    spec_.constructedEffects = nullptr;
    spec_.constructedCount = 0;
}

}  // namespace
}  // namespace tavro::testing_support
