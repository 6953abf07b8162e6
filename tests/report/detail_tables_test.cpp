// The DETAILS tables of constructed effects as the output system renders
// them: the groups, the LAG information and design tables, the spline knot
// and basis tables, the polynomial details and scaling, the level tables of
// MULTIMEMBER and COLLECTION effects. Records are filled by hand as the
// design set-up would leave them.
#include <cstdlib>
#include <deque>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "report/detail_tables.h"
#include "design/lag_design.h"
#include "host/missing.h"
#include "platform/output_render.h"
#include "support/module_fixture.h"
#include "support/test_paths.h"
#include "support/numbered_name.h"

namespace tavro {
namespace {

using Json = nlohmann::json;

// Fills design records by hand, runs the DETAILS printer over them and checks the emitted tables
// as JSON, as listing text and, in one test, as HTML. A test builds variables and levels with the
// helpers, adds effects with record, hangs a lag, spline, polynomial or label description on them
// by pointer, and calls print. print passes the effect and variable arrays to the printer through
// spec and returns the items that this call added, while listing renders the same items as text.
// The records point into storage owned by the fixture or by the test's locals, so that storage has
// to stay alive and in place until print has run.
class DetailTablesTest : public testing_support::ModuleTest {
protected:
    void SetUp() override {
        openOutputStep();
        // The capacity of 16 keeps push_back from reallocating, so references returned by record
        // stay valid. These tests hold at most three records at a time; a test that needs more
        // than 16 has to raise the number.
        effects.reserve(16);  // records are referred to while the test fills them
    }

    // A variable descriptor that lives as long as the test.
    const VariableDescriptor* variable(const char* name, bool character = false, std::int32_t length = 8,
                                       const char* label = nullptr) {
        // A deque does not move its elements when it grows at the end, so the returned pointer
        // survives later calls. The name and label are stored as pointers and not copied; the
        // callers pass string literals.
        VariableDescriptor& v = descriptors.emplace_back();
        v.type = character ? kVariableCharacter : kVariableNumeric;
        v.length = length;
        v.name = name;
        v.nameLength = static_cast<std::int16_t>(std::char_traits<char>::length(name));
        v.label = label;
        // A missing label is recorded as a null pointer with length 0, since the length of a null
        // string cannot be taken.
        v.labelLength = label != nullptr ? static_cast<std::int32_t>(std::char_traits<char>::length(label)) : 0;
        return &v;
    }

    // A CLASS variable with formatted levels (blank-padded to the width) and
    // their stored values.
    ClassVarRecord classVariable(const VariableDescriptor* v, std::vector<std::string> levels, std::vector<double> numbers) {
        ClassVarRecord c{};
        c.variable = v;
        c.levelCount = static_cast<std::int32_t>(levels.size());
        // The width starts at 1, so a variable with no levels or with empty level texts still gets
        // a positive width.
        std::int32_t width = 1;
        for (const std::string& l : levels) width = std::max(width, static_cast<std::int32_t>(l.size()));
        // The stored texts are two characters wider than the longest level. For hi and lo the
        // label width is 2 and the padded texts are 4 characters long.
        c.levelNameWidth = width + 2;
        c.labelWidth = width;
        std::vector<char*>& texts = textArrays.emplace_back();
        std::vector<LevelValue>& values = valueArrays.emplace_back();
        for (std::size_t i = 0; i < levels.size(); ++i) {
            // Each level is stored twice: here padded with blanks, and below unpadded for the
            // representative value. The reference stays valid when the second string is added
            // because the deque does not move its elements.
            std::string& padded = strings.emplace_back(levels[i]);
            padded.resize(static_cast<std::size_t>(c.levelNameWidth), ' ');
            // The pointer is taken after the resize, which may move the characters to a new
            // buffer.
            texts.push_back(padded.data());
            LevelValue value{};
            // The numbers may be fewer than the levels. Character variables pass an empty list,
            // and their levels keep the initial number and are told apart by text.
            if (i < numbers.size()) value.number = numbers[i];
            value.text = strings.emplace_back(levels[i]).c_str();
            value.length = static_cast<std::int32_t>(levels[i].size());
            values.push_back(value);
        }
        // The array addresses are taken after the loop, because a push_back into either vector may
        // move its buffer.
        c.levels = texts.data();
        c.representatives = values.data();
        return c;
    }

    // A subject of a set's tree with the WITHIN level indices.
    void addSubject(SubjectSet& set, std::vector<std::int32_t> key) {
        // One zeroed block holds the node header followed by the key, with 4 bytes for each 32-bit
        // level index. A key of two indices therefore needs kSubjectKeyOffset + 8 bytes.
        std::vector<char>& block = nodes.emplace_back(static_cast<std::size_t>(kSubjectKeyOffset) + 4 * key.size(), '\0');
        auto* node = reinterpret_cast<SubjectNode*>(block.data());
        // Subjects are numbered from 0 in the order they are added, whatever their keys. The
        // number selects the subject's row in the design array, so the order of the addSubject
        // calls must match the order of the rows.
        node->subjectNumber = set.subjectCount++;
        std::copy(key.begin(), key.end(), subject_key(node));
        // The tree is told where the key lies and how many bytes it has, so the key is copied into
        // the node before the node is linked.
        ztrebdf(&set.subjectTree, &node->link, static_cast<std::int32_t>(4 * key.size()), kSubjectKeyOffset, nullptr);
    }

    // A constructed effect that begins its statement and asks for DETAILS.
    ConstructedEffect& record(ConstructedType type, const char* name) {
        ConstructedEffect& e = effects.emplace_back();
        // Name and group name share one pointer, so a plain effect is its own group. The text is
        // not copied and must outlive the record.
        e.name = e.groupName = name;
        e.nameLength = e.groupNameLength = static_cast<std::int32_t>(std::char_traits<char>::length(name));
        e.effectType = type;
        e.firstOfStatement = 1;
        e.details = 1;
        return e;
    }

    // Prints the details of the records; the items it emitted.
    Json print() {
        // The pointers and counts are set again on every call, because a test may add, clear or
        // resize records between two prints and the vectors' buffers may have moved.
        spec.constructedEffects = effects.data();
        spec.constructedCount = static_cast<std::int32_t>(effects.size());
        spec.classVars = classVars.data();
        spec.classVarCount = static_cast<std::int32_t>(classVars.size());
        spec.variables = variables.data();
        spec.variableCount = static_cast<std::int32_t>(variables.size());
        // The count is taken before printing, since the document keeps the items of earlier
        // prints. It marks where this call's items begin, and listing uses it later.
        first = host.output.document().items.size();
        zlevPrintEftDetails(ctx->report.outputManager, &spec);
        Json all = json()["items"];
        // The slice relies on the JSON array listing the document's items one for one and in the
        // same order.
        return Json::array_t(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
    }

    // The listing of the items print emitted.
    std::string listing() const {
        std::string out;
        const auto& items = host.output.document().items;
        for (std::size_t i = first; i < items.size(); ++i) out += platform::render_listing_item(items[i], 100);
        return out;
    }

    // Compares text with the committed file tests/data/design/<name>
    // (TAVRO_UPDATE_EXPECTED=1 rewrites it).
    static void expectFile(const std::string& text, const std::string& name) {
        const std::string path = std::string(TAVRO_TEST_DATA_DIR) + "/design/" + name;
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the file is read back below. In update mode the comparison is therefore made
        // against the text just written.
        if (std::getenv("TAVRO_UPDATE_EXPECTED") != nullptr) std::ofstream(path) << text;
        std::ifstream in(path);
        std::stringstream expected;
        // If the file cannot be opened nothing is copied, the expected text stays empty, and the
        // comparison fails for any listing that is not empty.
        expected << in.rdbuf();
        EXPECT_EQ(text, expected.str()) << "compared with " << path;
    }

    // Returns one value for each row, in row order. If the column is absent the values are null,
    // so a misspelt name shows up as a failed comparison and not as an access out of range.
    static std::vector<Json> column_values(const Json& table, const std::string& name) {
        std::vector<Json> out;
        const int c = column_index(table, name);
        for (const auto& row : table["rows"]) out.push_back(c >= 0 ? row[static_cast<std::size_t>(c)] : Json());
        return out;
    }

    // Gives the position of the first column with that name, or -1 if there is none. Row cells are
    // stored by position, so this index also addresses a cell in a row.
    static int column_index(const Json& table, const std::string& name) {
        for (std::size_t j = 0; j < table["columns"].size(); ++j)
            if (table["columns"][j]["name"] == name) return static_cast<int>(j);
        return -1;
    }

    // Turns the two cells of each factoid row into a label and value pair. Row order is kept, so a
    // comparison also checks the order of the facts.
    static std::vector<std::pair<std::string, Json>> facts(const Json& factoid) {
        std::vector<std::pair<std::string, Json>> out;
        for (const auto& row : factoid["rows"]) out.emplace_back(row[0].get<std::string>(), row[1]);
        return out;
    }

    // The deques own what the records point to. Vectors in their place could move elements while
    // growing and leave those pointers dangling.
    std::deque<VariableDescriptor> descriptors;
    std::deque<std::string> strings;
    std::deque<std::vector<char*>> textArrays;
    std::deque<std::vector<LevelValue>> valueArrays;
    std::deque<std::vector<char>> nodes;
    // This has to be a contiguous array, because print hands over its first address and a count.
    std::vector<ConstructedEffect> effects;
    // The lagged, period and WITHIN variables of a LagSpec are indices into this array, so the
    // order in which a test adds its CLASS variables matters.
    std::vector<ClassVarRecord> classVars;
    // The design role variable and the contPositions of spline and polynomial effects index this
    // array and not classVars.
    std::vector<ClassVarRecord> variables;
    ModelSpec spec{};
    std::size_t first = 0;
};


TEST_F(DetailTablesTest, WithoutDetailsNothingIsPrinted) {
    ConstructedEffect& e = record(ConstructedType::Collection, "c");
    // record switches the details on, so they are switched off again here.
    e.details = 0;
    EXPECT_TRUE(print().empty());
}

// A LAG effect with DESIGNROLE=: the information factoid, then the design
// with the analysis subjects (Role 1) and the control subjects (Role 0, the
// first marked "-"); an empty cell is blank for a character lagged
// variable. With DETAILS(LEVELS), level numbers: subjects 1 and 2 for the
// WITHIN levels 10 and 20.
TEST_F(DetailTablesTest, LagInformationAndDesign) {
    // The positions are used below: x is 0, visit is 1 and id is 2. x has no stored numbers, being
    // a character variable.
    classVars.push_back(classVariable(variable("x", true, 2), {"hi", "lo"}, {}));
    classVars.push_back(classVariable(variable("visit", false, 8, "Visit"), {"1", "2", "3"}, {1, 2, 3}));
    classVars.push_back(classVariable(variable("id"), {"10", "20"}, {10, 20}));
    variables.push_back(ClassVarRecord{});
    variables[0].variable = variable("r");
    std::int32_t within[] = {2};
    LagSpec lag{};
    lag.lagCount = 1;
    lag.withinCount = 1;
    lag.withinVars = within;
    lag.lagVar = 0;
    lag.periodVar = 1;
    lag.periodCount = 3;
    // This 0 means r in variables, whereas the 0 in lagVar means x in classVars.
    lag.roleVar = 0;
    SubjectSet controls{};
    lag.controlSubjects = &controls;
    // Key 1 is the zero-based index of level 20, and this subject gets number 0. The next call
    // gives level 10 number 1, so numbers and keys run in opposite order.
    addSubject(lag.subjects, {1});
    addSubject(lag.subjects, {0});
    // Rows by subject number: id 20 was numbered first here, yet the table
    // lists the subjects in key order (id 10 first).
    std::int32_t design[] = {1, 0, 2, 2, 1, 0};
    // A row has periodCount cells, which hold level numbers of x counted from 1, with 0 for an
    // empty cell. Row 0 is 1, 0, 2 and reads hi, blank, lo for id 20; row 1 is 2, 1, 0 and reads
    // lo, hi, blank for id 10.
    lag.subjects.design = design;
    addSubject(controls, {1});
    // The control set numbers its own subjects from 0, so its single row belongs to id 20 and
    // reads blank, lo, lo.
    std::int32_t controlDesign[] = {0, 2, 2};
    controls.design = controlDesign;
    record(ConstructedType::Lag, "l").lagSpec = &lag;

    const Json items = print();
    ASSERT_EQ(items.size(), 2u);
    const Json& info = items[0];
    EXPECT_EQ(info["kind"], "factoid");
    EXPECT_EQ(info["template"], "Stat.KROVEST.LagInfo");
    EXPECT_EQ(info["title"], "Details of Lag Effect l");
    EXPECT_EQ(info["groupPath"], (Json{"ConstructedEffectInfo", "l"}));
    EXPECT_EQ(facts(info), (std::vector<std::pair<std::string, Json>>{{"Number of Lags", 1},
                                                                        {"Period Variable", "visit"},
                                                                        {"Lagged Variable", "x"},
                                                                        {"Design Role Variable", "r"},
                                                                        {"Within Variable", "id"}}));
    const Json& table = items[1];
    EXPECT_EQ(table["template"], "Stat.KROVEST.LagDesign");
    EXPECT_EQ(table["title"], "Lag Design of x for Effect l");
    EXPECT_EQ(table["dynamics"]["PeriodVarLabel"], "Visit");
    // The PERIOD variable's label spans the period columns.
    EXPECT_EQ(table["spans"], (Json{{{"first", "Period1"}, {"last", "Period3"}, {"label", "Visit"}}}));
    EXPECT_EQ(ModuleTest::names(table), (std::vector<std::string>{"Control", "Role", "id", "Period1", "Period2", "Period3"}));
    EXPECT_EQ(ModuleTest::column(table, "Period2")["header"], "2");
    EXPECT_EQ(ModuleTest::column(table, "id")["generic"], "WithinNumVar");
    EXPECT_EQ(ModuleTest::column(table, "Period1")["generic"], "PeriodCharVar");
    EXPECT_EQ(table["rows"], (Json{{"", 1, 10.0, "lo", "hi", ""}, {"", 1, 20.0, "hi", "", "lo"}, {"-", 0, 20.0, "", "lo", "lo"}}));
    expectFile(listing(), "lag_design.lst");

    // The record points to lag and holds no copy of it, so this change takes effect in the next
    // print without a new record.
    lag.detailsLevels = 1;
    const Json levels = print();
    ASSERT_EQ(levels.size(), 2u);
    const Json& numbers = levels[1];
    EXPECT_EQ(numbers["template"], "Stat.KROVEST.LagDesignLevels");
    EXPECT_EQ(numbers["title"], "Lag Design Levels of x for Effect l");
    EXPECT_EQ(ModuleTest::column(numbers, "id")["generic"], "Subject");
    EXPECT_EQ(ModuleTest::column(numbers, "Period3")["header"], "3");
    // Subjects now appear as their key index plus 1, so id 10 is 1 and id 20 is 2. Empty cells are
    // null instead of blank text, because the period columns hold numbers here.
    EXPECT_EQ(numbers["rows"], (Json{{"", 1, 1.0, 2.0, 1.0, nullptr}, {"", 1, 2.0, 1.0, nullptr, 2.0}, {"-", 0, 2.0, nullptr, 2.0, 2.0}}));

    // The page and the listing show what the JSON holds.
    const std::string html = platform::render_html(host.output.document());
    // The page is rendered from the whole document, including the first print's tables. The title
    // with the word Levels is found only in the second print's design table.
    EXPECT_NE(html.find("Lag Design Levels of x for Effect l"), std::string::npos);
    EXPECT_NE(html.find("<th></th><th colspan=\"3\">Visit</th>"), std::string::npos);
    EXPECT_NE(html.find("Number of Lags"), std::string::npos);
    EXPECT_NE(listing().find("Lag Design Levels of x for Effect l"), std::string::npos);
}

// Two WITHIN variables are listed by number; a table without design rows
// still has its columns.
TEST_F(DetailTablesTest, LagInformationNumbersSeveralWithinVariables) {
    classVars.push_back(classVariable(variable("x"), {"0", "1"}, {0, 1}));
    classVars.push_back(classVariable(variable("t"), {"1", "2"}, {1, 2}));
    classVars.push_back(classVariable(variable("a"), {"1"}, {1}));
    classVars.push_back(classVariable(variable("b", true, 3), {"u"}, {}));
    std::int32_t within[] = {2, 3};
    // The lagged variable's index is not set and stays 0, which is x.
    LagSpec lag{};
    lag.lagCount = 2;
    lag.withinCount = 2;
    lag.withinVars = within;
    lag.periodVar = 1;
    lag.periodCount = 2;
    // With -1 there is no design role variable, so the factoid has no row for it and the design
    // has no Control or Role column.
    lag.roleVar = -1;
    record(ConstructedType::Lag, "lg").lagSpec = &lag;
    const Json items = print();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(facts(items[0]), (std::vector<std::pair<std::string, Json>>{{"Number of Lags", 2},
                                                                            {"Period Variable", "t"},
                                                                            {"Lagged Variable", "x"},
                                                                            {"Within Variable 1", "a"},
                                                                            {"Within Variable 2", "b"}}));
    EXPECT_EQ(ModuleTest::names(items[1]), (std::vector<std::string>{"a", "b", "Period1", "Period2"}));
    EXPECT_EQ(ModuleTest::column(items[1], "b")["generic"], "WithinCharVar");
    EXPECT_TRUE(items[1]["rows"].empty());

    // Level numbers of a character WITHIN variable are numbers too.
    addSubject(lag.subjects, {0, 0});
    std::int32_t design[] = {0, 2};
    lag.subjects.design = design;
    lag.detailsLevels = 1;
    // print returns a temporary, and this copies one item out of it. Binding a reference to the
    // element instead would leave it dangling after the statement.
    const Json levels = print()[1];
    EXPECT_EQ(ModuleTest::column(levels, "b")["type"], ModuleTest::column(levels, "a")["type"]);
    // Both key indices are 0 and show as level number 1. The cells 0 and 2 show as null and 2.
    EXPECT_EQ(levels["rows"], (Json{{1.0, 1.0, nullptr, 2.0}}));
}

// Subjects shared with other LAG effects: the effect's name leads each row,
// and no control columns appear.
TEST_F(DetailTablesTest, SharedSubjectsNameTheEffect) {
    classVars.push_back(classVariable(variable("x"), {"0", "1"}, {0, 1}));
    classVars.push_back(classVariable(variable("t"), {"1", "2"}, {1, 2}));
    classVars.push_back(classVariable(variable("id"), {"7"}, {7}));
    variables.push_back(ClassVarRecord{});
    std::int32_t within[] = {2};
    SubjectSet shared{};
    // The count is set by hand because addSubject, which would raise it, is not used for this set.
    // It matches the single design row below.
    shared.subjectCount = 1;
    // The cells are level numbers of x, and without detailsLevels the stored values are shown:
    // level 2 prints as 1 and level 1 as 0.
    std::int32_t design[] = {2, 1};
    shared.design = design;
    SubjectSet controls{};
    LagSpec lag{};
    lag.lagCount = 1;
    lag.withinCount = 1;
    lag.withinVars = within;
    lag.periodVar = 1;
    lag.periodCount = 2;
    lag.roleVar = 0;
    lag.controlSubjects = &controls;  // not used beside shared subjects
    lag.sharedSubjects = &shared;
    record(ConstructedType::Lag, "lagx").lagSpec = &lag;
    const Json table = print()[1];
    EXPECT_EQ(ModuleTest::names(table), (std::vector<std::string>{"ConstructedEffect", "id", "Period1", "Period2"}));
    EXPECT_EQ(table["rows"], (Json{{"lagx", 7.0, 1.0, 0.0}}));
}

// Holds a spline statement's records and knot arrays.
struct SplineRecords {
    // The effects point into these vectors, so the structure must stay in scope, and its vectors
    // must keep their size, until the last print that uses them.
    std::vector<SplineSpec> specs;
    std::vector<std::vector<double>> knots;
    std::vector<std::vector<std::int32_t>> counts;
    // Holds one pointer for each record, as fill_spline describes splines of a single variable.
    std::vector<std::vector<double*>> arrays;
};

// One knot array per record.
void fill_spline(std::vector<ConstructedEffect>& effects, SplineRecords& r, const SplineSpec& base,
                 std::vector<std::vector<double>> knotsPerRecord, std::int32_t* contPositions) {
    // The count is read before the argument is moved from below.
    const std::size_t n = knotsPerRecord.size();
    r.specs.assign(n, base);
    r.knots = std::move(knotsPerRecord);
    r.counts.resize(n);
    r.arrays.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The lists are assigned before their addresses are taken below, since an assignment may
        // replace the buffer. With one variable the list has a single count.
        r.counts[i] = {static_cast<std::int32_t>(r.knots[i].size())};
        r.arrays[i] = {r.knots[i].data()};
        r.specs[i].knotCounts = r.counts[i].data();
        r.specs[i].knotArrays = r.arrays[i].data();
        // This expects the statement's first record, made by record, to be the last one in
        // effects. Later records are copies of their predecessor and so inherit its name, type and
        // details flag.
        ConstructedEffect& e = effects.back();
        if (i > 0) {
            effects.push_back(e);
            effects.back().firstOfStatement = 0;
        }
        effects.back().splineSpec = &r.specs[i];
        effects.back().contPositions = contPositions;
        effects.back().statementVarCount = 1;
        // A statement with a single record stores 0 here and not 1. Three records would each store
        // 3.
        effects.back().recordTotal = n > 1 ? static_cast<std::int32_t>(n) : 0;
    }
}

// A cubic B-spline with 3 interior knots: nine knots, the three at each end
// boundary knots; seven basis columns supported by four or five knots.
TEST_F(DetailTablesTest, BSplineKnotsAndBasisColumns) {
    variables.push_back(ClassVarRecord{});
    variables[0].variable = variable("age");
    // Centre and half range give the data range, here 60 - 20 = 40 to 60 + 20 = 80, which is where
    // the boundary knots lie.
    variables[0].centre = 60;
    variables[0].halfRange = 20;
    std::int32_t positions[] = {0};
    SplineSpec base{};
    base.basis = SplineBasis::BSpline;
    base.degree = 3;
    SplineRecords r;
    record(ConstructedType::Spline, "sp");
    fill_spline(effects, r, base, {{40, 40, 40, 50, 60, 70, 80, 80, 80}}, positions);
    const Json items = print();
    ASSERT_EQ(items.size(), 2u);
    const Json& knots = items[0];
    EXPECT_EQ(knots["title"], "Knots for Spline Effect sp");
    EXPECT_EQ(ModuleTest::names(knots), (std::vector<std::string>{"KnotNumber", "Boundary", "age", "Control"}));
    EXPECT_EQ(column_values(knots, "Boundary"), (std::vector<Json>{1, 1, 1, 0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(column_values(knots, "age")[4], 60.0);
    const Json& basis = items[1];
    EXPECT_EQ(basis["groupPath"], (Json{"ConstructedEffectInfo", "sp", "BasisDetails"}));
    EXPECT_EQ(basis["title"], "Basis Details for Spline Effect sp");
    EXPECT_EQ(ModuleTest::names(basis), (std::vector<std::string>{"Variable", "Column", "Left", "Right", "SupportingKnots",
                                                                  "StartKnot", "endKnot", "Control"}));
    // Column c runs from knot c - 1 to knot c + 3, cut off at knots 1 and 9. Column 1 is thus 1-4,
    // column 4 is 3-7 and column 7 is 6-9.
    EXPECT_EQ(column_values(basis, "SupportingKnots"), (std::vector<Json>{"1-4", "1-5", "2-6", "3-7", "4-8", "5-9", "6-9"}));
    EXPECT_EQ(column_values(basis, "Left"), (std::vector<Json>{40.0, 40.0, 40.0, 40.0, 50.0, 60.0, 70.0}));
    // The right end is the value of the last supporting knot: column 1 ends at knot 4, which is
    // 50, and column 4 at knot 7, which is 80.
    EXPECT_EQ(column_values(basis, "Right"), (std::vector<Json>{50.0, 60.0, 70.0, 80.0, 80.0, 80.0, 80.0}));
    EXPECT_EQ(column_values(basis, "Variable")[0], "age");
    EXPECT_EQ(ModuleTest::column(basis, "SupportingKnots")["width"], 4);
    expectFile(listing(), "bspline_details.lst");
}

// Degree 0: a column per knot, the first from the data's minimum.
TEST_F(DetailTablesTest, DegreeZeroBasisStartsAtTheMinimum) {
    variables.push_back(ClassVarRecord{});
    variables[0].variable = variable("x");
    variables[0].centre = 5;
    variables[0].halfRange = 4;
    std::int32_t positions[] = {0};
    SplineSpec base{};
    base.basis = SplineBasis::BSpline;
    SplineRecords r;
    record(ConstructedType::Spline, "s0");
    fill_spline(effects, r, base, {{3, 6, 9}}, positions);
    const Json basis = print()[1];
    // The first column has no knot on its left, so that side is blank. Its left end below is the
    // data minimum, 5 - 4 = 1.
    EXPECT_EQ(column_values(basis, "SupportingKnots"), (std::vector<Json>{" -1", "1-2", "2-3"}));
    EXPECT_EQ(column_values(basis, "Left"), (std::vector<Json>{1.0, 3.0, 6.0}));
    EXPECT_EQ(column_values(basis, "Right"), (std::vector<Json>{3.0, 6.0, 9.0}));
    // The last knot, 9, equals the data maximum 5 + 4 and is marked as a boundary. The first knot,
    // 3, lies inside the range from 1 to 9 and is not.
    EXPECT_EQ(column_values(print()[0], "Boundary"), (std::vector<Json>{0, 0, 1}));
}

// Two variables: a knot column each, a basis table each under the
// variable's caption. A SPLIT spline's later records print nothing of their
// own.
TEST_F(DetailTablesTest, EachVariableHasItsKnotsAndBasisTable) {
    variables.resize(2);
    variables[0].variable = variable("u");
    variables[1].variable = variable("w");
    std::int32_t positions[] = {0, 1};
    SplineSpec spline{};
    spline.basis = SplineBasis::BSpline;
    spline.degree = 1;
    // The two variables have separate knot arrays, in the same order as positions, so u gets 0, 1,
    // 2 and w gets 10, 20, 30.
    std::vector<double> knots[] = {{0, 1, 2}, {10, 20, 30}};
    std::int32_t counts[] = {3, 3};
    double* arrays[] = {knots[0].data(), knots[1].data()};
    spline.knotCounts = counts;
    spline.knotArrays = arrays;
    ConstructedEffect& e = record(ConstructedType::Spline, "s2");
    e.splineSpec = &spline;
    e.contPositions = positions;
    e.statementVarCount = 2;
    Json items = print();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(ModuleTest::names(items[0]), (std::vector<std::string>{"KnotNumber", "Boundary", "u", "w", "Control"}));
    EXPECT_EQ(column_values(items[0], "w"), (std::vector<Json>{10.0, 20.0, 30.0}));
    EXPECT_EQ(items[1]["title"], "Basis Details for Variable u of Spline Effect s2");
    EXPECT_EQ(items[2]["title"], "Basis Details for Variable w of Spline Effect s2");
    EXPECT_EQ(column_values(items[2], "Right"), (std::vector<Json>{20.0, 30.0, 30.0}));
    // With degree 1 a column spans up to three knots: the middle one uses 1-3, and the outer two
    // are cut off at the ends.
    EXPECT_EQ(column_values(items[2], "SupportingKnots"), (std::vector<Json>{"1-2", "1-3", "2-3"}));

    // One variable split into its three basis columns.
    effects.clear();
    variables.resize(1);
    SplineRecords r;
    // The copy still carries the knot pointers for two variables; fill_spline replaces them in
    // each record.
    SplineSpec split = spline;
    split.split = 1;
    record(ConstructedType::Spline, "sp");
    fill_spline(effects, r, split, {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}}, positions);
    ASSERT_EQ(effects.size(), 3u);
    items = print();
    // Three records still give one knot table and one basis table, so the later records of the
    // statement add no items.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["rows"].size(), 3u);
    EXPECT_EQ(items[1]["rows"].size(), 3u);
}

// MULTISCALE from 0 to 2: one record per scale; knot numbers run on, knot
// numbers within a scale restart, each later scale begins with "-".
TEST_F(DetailTablesTest, MultiscaleKnotsRunAcrossScales) {
    variables.push_back(ClassVarRecord{});
    variables[0].variable = variable("x");
    std::int32_t positions[] = {0};
    SplineSpec base{};
    base.basis = SplineBasis::BSpline;
    base.knotMethod = KnotMethod::Multiscale;
    base.degree = 0;
    base.endScale = 2;
    SplineRecords r;
    record(ConstructedType::Spline, "ms");
    // The record's position is its scale. Scales 0, 1 and 2 have 1, 2 and 4 knots, which makes the
    // seven rows checked below.
    fill_spline(effects, r, base, {{1}, {1, 2}, {1, 2, 3, 4}}, positions);
    const Json items = print();
    const Json& knots = items[0];
    EXPECT_EQ(column_values(knots, "KnotNumber"), (std::vector<Json>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(column_values(knots, "Scale"), (std::vector<Json>{0, 1, 1, 2, 2, 2, 2}));
    EXPECT_EQ(column_values(knots, "ScaleKnotNumber"), (std::vector<Json>{1, 1, 2, 1, 2, 3, 4}));
    EXPECT_EQ(column_values(knots, "Control"), (std::vector<Json>{"", "-", "", "-", "", "", ""}));
    EXPECT_EQ(column_values(knots, "x"), (std::vector<Json>{1.0, 1.0, 2.0, 1.0, 2.0, 3.0, 4.0}));
    const Json& basis = items[1];
    // At degree 0 a scale has as many columns as knots, so the column numbers within a scale
    // restart just as the knot numbers do.
    EXPECT_EQ(column_values(basis, "ScaleColumn"), (std::vector<Json>{1, 1, 2, 1, 2, 3, 4}));
    EXPECT_EQ(column_values(basis, "Column"), (std::vector<Json>{1, 2, 3, 4, 5, 6, 7}));
}

// Truncated power bases: the intercept and power columns, then a column per
// knot whose power drops at a repeated knot; a natural cubic spline without
// intercept has x and the first K - 2 knots, each of power 3.
TEST_F(DetailTablesTest, TruncatedPowerColumns) {
    variables.push_back(ClassVarRecord{});
    variables[0].variable = variable("x");
    std::int32_t positions[] = {0};
    SplineSpec base{};
    base.basis = SplineBasis::TruncatedPower;
    base.degree = 2;
    base.powerTerms = TruncatedPowers::InterceptAndPowers;
    SplineRecords r;
    record(ConstructedType::Spline, "tp");
    fill_spline(effects, r, base, {{1, 1, 2}}, positions);
    const Json tpf = print()[1];
    EXPECT_EQ(tpf["template"], "Stat.KROVEST.TPFSplineDetails");
    EXPECT_EQ(column_values(tpf, "Column"), (std::vector<Json>{1, 2, 3, 4, 5, 6}));
    // Powers 0, 1 and 2 come from the intercept and power terms. The knot at 1 has power 2, its
    // repeat drops to 1, and the new knot at 2 starts again at power 2.
    EXPECT_EQ(column_values(tpf, "Power"), (std::vector<Json>{0, 1, 2, 2, 1, 2}));
    EXPECT_EQ(column_values(tpf, "BreakKnot"), (std::vector<Json>{nullptr, nullptr, nullptr, 1.0, 1.0, 2.0}));

    // The second effect has to be the only one left, because the check below takes item 1 as its
    // basis table.
    effects.clear();
    SplineSpec natural{};
    natural.basis = SplineBasis::TruncatedPower;
    natural.naturalCubic = 1;
    natural.degree = 3;
    natural.powerTerms = TruncatedPowers::Powers;
    SplineRecords n;
    record(ConstructedType::Spline, "nc");
    fill_spline(effects, n, natural, {{1, 2, 3, 4, 5}}, positions);
    const Json cubic = print()[1];
    // With five knots the columns are x with power 1 and the knots 1, 2 and 3 with power 3. Knots
    // 4 and 5 get no column of their own.
    EXPECT_EQ(column_values(cubic, "Power"), (std::vector<Json>{1, 3, 3, 3}));
    EXPECT_EQ(column_values(cubic, "BreakKnot"), (std::vector<Json>{nullptr, 1.0, 2.0, 3.0}));
}

// POLYNOMIAL: four entries without standardization and with MDEGREE equal
// to DEGREE, six with STANDARDIZE(METHOD=WMOMENTS)=CENTER; the scaling
// table turns the centred moment sums back into sums of x and x squared.
TEST_F(DetailTablesTest, PolynomialDetailsAndScaling) {
    variables.resize(2);
    variables[0].variable = variable("a");
    variables[0].centre = 2;
    variables[0].halfRange = 1;
    variables[1].variable = variable("longername");
    variables[1].centre = 10;
    variables[1].halfRange = 5;
    std::int32_t positions[] = {0, 1};
    PolynomialSpec p{};
    p.varCount = 2;
    p.degree = 2;
    // Because this equals the degree, the factoid leaves out the row for the largest power of a
    // variable.
    p.monomialDegree = 2;
    // Two variables up to degree 2 have the terms a, b, a squared, ab and b squared when the
    // intercept is not counted.
    p.termCount = 5;
    ConstructedEffect& e = record(ConstructedType::Polynomial, "pl");
    e.polySpec = &p;
    e.statementVarCount = 2;
    e.contPositions = positions;
    Json items = print();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["template"], "Stat.KROVEST.PolynomialDetails");
    EXPECT_EQ(facts(items[0]),
              (std::vector<std::pair<std::string, Json>>{{"Number of Variables", 2}, {"Degree", 2}, {"Number of Terms", 5}}));

    // x values a: 1, 2, 3 with weights 1, 2, 1 -> weighted sums about the
    // centre 2: sum 0, sum of squares 2; longername: 5, 10, 15 -> 0 and 50.
    double sums[] = {0.0, 0.0};
    double squares[] = {2.0, 50.0};
    MomentBlock moments{};
    moments.sums = sums;
    moments.sumSquares = squares;
    moments.freqTotal = 3;
    moments.obsTotal = 3;
    moments.weightTotal = 4;
    spec.weightedMomentsBlock = &moments;
    double centres[] = {2.0, 10.0};
    p.standardize = PolyStandardize::Center;
    p.method = PolyScaleMethod::WeightedMoments;
    p.centres = centres;
    // A value below the degree brings in the row for the largest power. The number of terms is
    // printed as stored, so it stays 5.
    p.monomialDegree = 1;
    items = print();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(facts(items[0]), (std::vector<std::pair<std::string, Json>>{{"Number of Variables", 2},
                                                                            {"Degree", 2},
                                                                            {"Largest Power of a Variable", 1},
                                                                            {"Number of Terms", 5},
                                                                            {"Standardization Method", "Weighted Moments"},
                                                                            {"Standardization", "Center"}}));
    const Json& scaling = items[1];
    EXPECT_EQ(scaling["title"], "Scaling of Polynomial Effect pl");
    EXPECT_EQ(ModuleTest::names(scaling), (std::vector<std::string>{"Variable", "Minimum", "Maximum", "nObs", "SumFreqs",
                                                                    "SumWeights", "Sum", "Center"}));
    // The column is as wide as the longest variable name, and longername has 10 characters.
    EXPECT_EQ(ModuleTest::column(scaling, "Variable")["width"], 10);
    // The sum is the centred sum plus total weight times centre: 0 + 4 * 2 = 8 for a and 0 + 4 *
    // 10 = 40 for longername. The minimum and maximum are centre minus and plus half range.
    EXPECT_EQ(scaling["rows"], (Json{{"a", 1.0, 3.0, 3.0, 3.0, 4.0, 8.0, 2.0}, {"longername", 5.0, 15.0, 3.0, 3.0, 4.0, 40.0, 10.0}}));

    // RANGE: the range and the centre and scale only.
    double scales[] = {1.0, 5.0};
    p.method = PolyScaleMethod::Range;
    p.standardize = PolyStandardize::CenterScale;
    p.scales = scales;
    items = print();
    // The moments are still attached to spec, but with the RANGE method their counts and sums are
    // not shown.
    EXPECT_EQ(ModuleTest::names(items[1]), (std::vector<std::string>{"Variable", "Minimum", "Maximum", "Center", "Scale"}));
    EXPECT_EQ(items[1]["rows"][1], (Json{"longername", 5.0, 15.0, 10.0, 5.0}));
}

// The level tables: names joined by the delimiter; a long list stops with
// "..." once the room of 253 characters is used up.
TEST_F(DetailTablesTest, LevelTablesOfMultimemberAndCollection) {
    std::vector<std::string> xyz = {"x", "y", "z"};
    std::vector<char*> labels;
    std::vector<std::int32_t> lengths;
    for (std::string& s : xyz) {
        labels.push_back(s.data());
        lengths.push_back(1);
    }
    ConstructedEffect& mm = record(ConstructedType::Multimember, "m");
    mm.columnCount = 3;
    mm.labels = labels.data();
    mm.labelLengths = lengths.data();
    mm.delimiter = '/';
    std::vector<std::string> many;
    std::vector<char*> manyLabels;
    std::vector<std::int32_t> manyLengths;
    // Short strings may keep their characters inside the string object, so a reallocation of the
    // vector would invalidate the pointers already collected in manyLabels.
    many.reserve(100);
    for (int i = 1; i <= 100; ++i) {
        many.push_back(testing_support::numbered("x", i));
        manyLabels.push_back(many.back().data());
        manyLengths.push_back(static_cast<std::int32_t>(many.back().size()));
    }
    ConstructedEffect& col = record(ConstructedType::Collection, "c");
    col.columnCount = 100;
    col.labels = manyLabels.data();
    col.labelLengths = manyLengths.data();
    col.delimiter = ' ';
    // At 300 characters the name alone exceeds the room, so this effect's table has no Values
    // column at all.
    std::string longName(300, 'n');
    char* longLabels[] = {longName.data()};
    std::int32_t longLengths[] = {300};
    ConstructedEffect& single = record(ConstructedType::Collection, "c1");
    single.columnCount = 1;
    single.labels = longLabels;
    single.labelLengths = longLengths;
    const Json items = print();
    ASSERT_EQ(items.size(), 3u);
    // A first name longer than the room leaves no values text.
    EXPECT_EQ(ModuleTest::names(items[2]), (std::vector<std::string>{"Levels"}));
    EXPECT_EQ(items[0]["name"], "MMLevelInfo");
    EXPECT_EQ(items[0]["template"], "Stat.KROVEST.LevelInfo");
    EXPECT_EQ(items[0]["title"], "Levels of Multimember Effect m");
    EXPECT_EQ(items[0]["rows"], (Json{{3, "x/y/z"}}));
    // The width is that of the joined text: three names of one character and two delimiters.
    EXPECT_EQ(ModuleTest::column(items[0], "Values")["width"], 5);
    EXPECT_EQ(items[1]["name"], "CollectionLevelInfo");
    const std::string values = items[1]["rows"][0][1];
    // x1 .. x65 fill 253 - 3 characters; x66 does not fit the 3 left.
    EXPECT_EQ(values.substr(0, 12), "x1 x2 x3 x4 ");
    EXPECT_EQ(values.substr(values.size() - 8), " x65 ...");
    // The names x1 to x9 take 3 characters each with the blank after them, 27 in total, and the 56
    // names x10 to x65 take 4 each, 224 in total. With the three dots that is 27 + 224 + 3 = 254.
    EXPECT_EQ(values.size(), 254u);
}

}  // namespace
}  // namespace tavro
