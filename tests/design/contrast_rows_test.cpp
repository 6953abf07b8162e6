// CONTRAST rows of hand-built models: positional terms, the carry-over to
// containing effects, the failures of level lists with their
// messages, and the estimability check.
#include <cmath>
#include <cstring>

#include "design/contrast_rows.h"
#include "design/design_fixture.h"
#include "design/fit_services.h"
#include "host/missing.h"

namespace tavro {
namespace {

using testing::DesignHarness;

// One statement: per term its effect and numbers; per row its term count;
// brackets, when given, as per-term counts with their coefficients.
struct Statement {
    Statement(std::vector<std::int32_t> e, std::vector<std::vector<double>> n, std::vector<std::int32_t> rows = {},
              std::vector<std::int32_t> brackets = {}, std::vector<double> coefs = {})
        : effects(std::move(e)), numbers(std::move(n)), rowTerms(std::move(rows)), bracketCounts(std::move(brackets)),
          bracketCoefs(std::move(coefs)) {}
    std::vector<std::int32_t> effects;
    std::vector<std::vector<double>> numbers;
    std::vector<std::int32_t> rowTerms;
    std::vector<std::int32_t> bracketCounts;
    std::vector<double> bracketCoefs;
    bool fill = true;

    std::vector<std::int32_t> numberEnds, bracketEnds, rowEnds;
    std::vector<double> values;
    ContrastRowSpec spec{};

    ContrastRowSpec* make(ModelSpec* model) {
        numberEnds.clear();
        values.clear();
        for (const auto& n : numbers) {
            values.insert(values.end(), n.begin(), n.end());
            numberEnds.push_back(static_cast<std::int32_t>(values.size()));
        }
        bracketEnds.clear();
        for (std::int32_t b : bracketCounts) bracketEnds.push_back(b + (bracketEnds.empty() ? 0 : bracketEnds.back()));
        rowEnds.clear();
        for (std::int32_t t : rowTerms) rowEnds.push_back(t + (rowEnds.empty() ? 0 : rowEnds.back()));
        spec = ContrastRowSpec{};
        spec.rowCount = rowTerms.empty() ? 1 : static_cast<std::int32_t>(rowTerms.size());
        spec.spec = model;
        spec.termCount = static_cast<std::int32_t>(effects.size());
        spec.termEffects = effects.data();
        spec.termNumberEnds = numberEnds.data();
        spec.termEndCount = spec.termCount;
        spec.values = values.data();
        spec.bracketCoefs = bracketCoefs.empty() ? nullptr : bracketCoefs.data();
        spec.termBracketEnds = bracketEnds.empty() ? nullptr : bracketEnds.data();
        spec.rowTermEnds = rowEnds.empty() ? nullptr : rowEnds.data();
        spec.fillContaining = fill ? 1 : 0;
        return &spec;
    }
};

class ContrastRowsTest : public testing_support::ModuleTest {
protected:
    void SetUp() override { openStep(); }
    // Intercept A (2 levels) B (3 levels) A*B: columns 0 | 1 2 | 3 4 5 | 6 .. 11,
    // A*B's levels with B fastest.
    void two_way() { h_.build({2, 3}, 0, {{{0}, {}}, {{1}, {}}, {{0, 1}, {}}}); }
    std::vector<double> row_of(Statement& s, std::int32_t r = 0) {
        ContrastRows* rows = zlevcon(s.make(&h_.spec));
        if (rows == nullptr) return {};
        const auto p = static_cast<std::size_t>(h_.spec.columnCount);
        return std::vector<double>(rows->rows + r * p, rows->rows + (r + 1) * p);
    }
    DesignHarness h_;
};

TEST_F(ContrastRowsTest, MainEffectSpreadsOverInteraction) {
    two_way();
    Statement s{{1}, {{1, -1}}};
    const double t = 1.0 / 3;
    EXPECT_EQ(row_of(s), (std::vector<double>{0, 1, -1, 0, 0, 0, t, t, t, -t, -t, -t}));
    EXPECT_EQ(callLog(), "");
    // The caller's running totals are given back as they were.
    EXPECT_EQ(s.numberEnds, (std::vector<std::int32_t>{2}));

    // Named in the row, A*B keeps its own numbers.
    Statement named{{1, 3}, {{1, -1}, {0.5}}};
    EXPECT_EQ(row_of(named), (std::vector<double>{0, 1, -1, 0, 0, 0, 0.5, 0, 0, 0, 0, 0}));
    Statement plain{{1}, {{1, -1}}};
    plain.fill = false;
    EXPECT_EQ(row_of(plain), (std::vector<double>{0, 1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// The intercept spreads over every level of A; B's levels spread over the
// A*B cells that have them, and through A*B only (A does not contain B).
TEST_F(ContrastRowsTest, InterceptAndSecondFactor) {
    h_.build({3}, 0, {{{0}, {}}});
    Statement s{{0}, {{1}}};
    const double t = 1.0 / 3;
    EXPECT_EQ(row_of(s), (std::vector<double>{1, t, t, t}));
    two_way();
    Statement b{{2}, {{0, 1, -1}}};
    EXPECT_EQ(row_of(b), (std::vector<double>{0, 0, 0, 0, 1, -1, 0, 0.5, -0.5, 0, 0.5, -0.5}));
}

// Positional terms: fewer numbers leave the rest 0 quietly; more give the
// message and the first ones count. A row without terms stays 0. A term
// naming no model effect gives no rows.
TEST_F(ContrastRowsTest, PositionalTermsAndRows) {
    two_way();
    Statement few{{2}, {{4}}};
    few.fill = false;
    EXPECT_EQ(row_of(few), (std::vector<double>{0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(callLog(), "");
    Statement many{{1}, {{1, 2, 3}}};
    many.fill = false;
    beginCall();
    EXPECT_EQ(row_of(many), (std::vector<double>{0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_NE(callLog().find("More numbers were given for effect"), std::string::npos);

    Statement rows{{0, 1}, {{1}, {1, -1}}, {0, 1, 1}};
    rows.fill = false;
    EXPECT_EQ(row_of(rows, 0), std::vector<double>(12, 0.0));
    EXPECT_EQ(row_of(rows, 1), (std::vector<double>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(row_of(rows, 2), (std::vector<double>{0, 1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    Statement outside{{4}, {{1}}};
    EXPECT_EQ(zlevcon(outside.make(&h_.spec)), nullptr);
    Statement none{{}, {}};
    EXPECT_EQ(row_of(none), std::vector<double>(12, 0.0));
}

// Level lists whose level numbers are not levels fail the
// statement with their messages; too few numbers for the brackets too.
TEST_F(ContrastRowsTest, LevelListFailures) {
    two_way();
    const struct {
        double level;
        const char* message;
    } cases[] = {{0, "Level number 0 is outside"},
                 {2.5, "The level number 2.5 is not valid"},
                 {4, "Level number 4 is outside"},
                 {-1, "The level number -1 is not valid"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        Statement s{{1}, {{c.level}}, {}, {1}, {1.0}};
        beginCall();
        EXPECT_EQ(zlevcon(s.make(&h_.spec)), nullptr);
        EXPECT_NE(callLog().find(c.message), std::string::npos) << callLog();
        EXPECT_EQ(s.numberEnds, (std::vector<std::int32_t>{1}));
        EXPECT_EQ(s.bracketEnds, (std::vector<std::int32_t>{1}));
    }
    // A*B takes two level numbers a bracket: two brackets and three numbers.
    Statement few{{3}, {{1, 2, 1}}, {}, {2}, {1.0, -1.0}};
    beginCall();
    EXPECT_EQ(zlevcon(few.make(&h_.spec)), nullptr);
    EXPECT_NE(callLog().find("takes 3 numbers; too few were given"), std::string::npos) << callLog();
    few.make(&h_.spec)->quiet = 1;
    beginCall();
    EXPECT_EQ(zlevcon(&few.spec), nullptr);
    EXPECT_EQ(callLog(), "");
}

// Effects with constructed components take coefficients by their units:
// the intercept spreads evenly over a COLLECTION of a CLASS variable (3
// columns); the collection's columns spread over the columns of
// collection*b (6 columns, the component slowest) that carry the same
// component column.
TEST_F(ContrastRowsTest, ConstructedEffectsTakeCoefficientsByColumns) {
    ClassVarRecord vars[2]{};
    vars[0].levelCount = 3;
    vars[1].levelCount = 2;
    std::int32_t memberVars[] = {0};
    ConstructedEffect collection{};
    collection.effectType = ConstructedType::Collection;
    collection.classCount = 1;
    collection.classPositions = memberVars;
    collection.columnCount = 3;
    std::int32_t comps[] = {0}, b[] = {1}, allC[] = {0}, allCb[] = {0, 1}, header[] = {1};
    std::int32_t levelsC[] = {0, 1, 2}, levelsCb[] = {0, 0, 0, 1, 1, 0, 1, 1, 2, 0, 2, 1}, levelsB[] = {0, 1};
    ModelSpec spec{};
    ModelEffect effects[3]{};
    effects[0] = ModelEffect{};
    effects[0].name = "Intercept";
    effects[0].columnCount = 1;
    effects[0].levelCount = 1;
    effects[1].name = "c";
    effects[1].firstColumn = 1;
    effects[1].columnCount = 3;
    effects[1].levelCount = 1;
    effects[1].constructedCompCount = 1;
    effects[1].constructedComps = comps;
    effects[1].constructedHeader = header;
    effects[1].allClassCount = 1;
    effects[1].allClassVars = allC;
    effects[1].columnLevelWidth = 1;
    effects[1].columnLevels = levelsC;
    effects[2] = effects[1];
    effects[2].name = "c*b";
    effects[2].firstColumn = 4;
    effects[2].columnCount = 6;
    effects[2].levelCount = 2;
    effects[2].classCompCount = 1;
    effects[2].classComps = b;
    effects[2].levelTable = levelsB;
    effects[2].allClassCount = 2;
    effects[2].allClassVars = allCb;
    effects[2].columnLevelWidth = 2;
    effects[2].columnLevels = levelsCb;
    for (ModelEffect& e : effects) e.spec = &spec;
    spec.columnCount = 10;
    spec.classVarCount = 2;
    spec.classVars = vars;
    spec.constructedCount = 1;
    spec.constructedEffects = &collection;
    spec.effectCount = 3;
    spec.effects = effects;

    Statement intercept{{0}, {{1}}};
    intercept.make(&spec);
    ContrastRows* rows = zlevcon(&intercept.spec);
    ASSERT_NE(rows, nullptr);
    const double t = 1.0 / 3, s6 = 1.0 / 6;
    EXPECT_EQ(std::vector<double>(rows->rows, rows->rows + 10), (std::vector<double>{1, t, t, t, s6, s6, s6, s6, s6, s6}));
    Statement members{{1}, {{1, 0, -1}}};
    members.make(&spec);
    rows = zlevcon(&members.spec);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(std::vector<double>(rows->rows, rows->rows + 10), (std::vector<double>{0, 1, 0, -1, 0.5, 0.5, 0, 0, -0.5, -0.5}));
}

// A model of the intercept and one effect of one constructed component of
// the given number of columns, over two CLASS variables x and y.
struct ConstructedModel {
    explicit ConstructedModel(ConstructedEffect c) : component(c) {
        for (int v = 0; v < 2; ++v) {
            vars[v].levelCount = 3;
            names[v] = VariableDescriptor{};
            names[v].name = v == 0 ? "x" : "y";
            names[v].nameLength = 1;
            vars[v].variable = &names[v];
        }
        effects[0].name = "Intercept";
        effects[0].columnCount = 1;
        effects[0].levelCount = 1;
        effects[1].name = "curve";
        effects[1].firstColumn = 1;
        effects[1].columnCount = component.columnCount;
        effects[1].levelCount = 1;
        effects[1].constructedCompCount = 1;
        effects[1].constructedComps = comps;
        effects[1].constructedHeader = comps;
        for (ModelEffect& e : effects) e.spec = &spec;
        spec.columnCount = 1 + component.columnCount;
        spec.classVarCount = 2;
        spec.classVars = vars;
        spec.variableCount = 1;
        spec.variables = cont;
        spec.constructedCount = 1;
        spec.constructedEffects = &component;
        spec.effectCount = 2;
        spec.effects = effects;
        spec.effectState = states;
    }
    ConstructedEffect component;
    ClassVarRecord vars[2]{};
    ClassVarRecord cont[1]{};
    VariableDescriptor names[2];
    std::int32_t comps[1] = {0};
    ModelEffect effects[2]{};
    EffectState states[2]{};
    ModelSpec spec{};
};

// Messages of constructed terms and rows: several numbers for an effect of a single
// continuous variable are taken positionally (174/38); a level
// list of a LAG effect short of numbers names its PERIOD and
// lagged variables (174/40) and fails; a containing effect that cannot take
// the coefficients gives 183/300.
TEST_F(ContrastRowsTest, ConstructedTermMessages) {
    std::int32_t position[] = {0};
    ConstructedEffect single{};
    single.effectType = ConstructedType::Collection;
    single.contCount = 1;
    single.contPositions = position;
    single.columnCount = 1;
    ConstructedModel one(single);
    Statement s{{1}, {{2, 3}}};
    s.fill = false;
    beginCall();
    ContrastRows* rows = zlevcon(s.make(&one.spec));
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->rows[1], 2.0);
    EXPECT_NE(callLog().find("single-variable effect curve"), std::string::npos) << callLog();

    LagSpec lag{};
    std::int32_t within[] = {0};
    lag.withinCount = 1;
    lag.withinVars = within;
    lag.periodVar = 0;
    lag.lagVar = 1;
    ConstructedEffect lagged{};
    lagged.effectType = ConstructedType::Lag;
    lagged.columnCount = 3;
    lagged.lagSpec = &lag;
    ConstructedModel withLag(lagged);
    Statement few{{1}, {{1, 2}}, {}, {1}, {1.0}};  // within, period and lagged levels: 3 numbers
    beginCall();
    EXPECT_EQ(zlevcon(few.make(&withLag.spec)), nullptr);
    EXPECT_NE(callLog().find("LAG effect curve takes the levels of its WITHIN variables, of x and of y"), std::string::npos)
        << callLog();

    // The intercept lies in a COLLECTION of x and a continuous variable but
    // cannot be spread over it: the row keeps the intercept alone, with the
    // carry-over message.
    ConstructedEffect mixed{};
    mixed.effectType = ConstructedType::Collection;
    mixed.classCount = 1;
    mixed.classPositions = within;
    mixed.contCount = 1;
    mixed.contPositions = position;
    mixed.columnCount = 4;
    ConstructedModel both(mixed);
    Statement intercept{{0}, {{1}}};
    beginCall();
    rows = zlevcon(intercept.make(&both.spec));
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(std::vector<double>(rows->rows, rows->rows + 5), (std::vector<double>{1, 0, 0, 0, 0}));
    EXPECT_NE(callLog().find("could not be carried over"), std::string::npos) << callLog();
}

// Parsed effects resolve to the model effects they name: by their lists,
// the intercept by its name; a term naming none gets -1.
TEST_F(ContrastRowsTest, ParsedEffectsResolve) {
    two_way();
    std::int32_t a[] = {0}, b[] = {1}, ab[] = {0, 1}, other[] = {2};
    const auto record = [](std::int32_t* list, std::int32_t n, const char* name) {
        EffectRecord r{};
        r.crossed = ElementList{n, n, list};
        r.name = const_cast<char*>(name);
        r.nameLength = static_cast<std::int32_t>(std::strlen(name));
        return r;
    };
    EffectRecord ra = record(a, 1, "a"), rb = record(b, 1, "b"), rab = record(ab, 2, "a*b");
    h_.effects[1].source = &ra;
    h_.effects[2].source = &rb;
    h_.effects[3].source = &rab;
    EffectRecord intercept = record(nullptr, 0, "Intercept"), unknown = record(other, 1, "c");
    const EffectRecord* parsed[] = {&rab, &intercept, &unknown};
    Statement s{{}, {}};
    ContrastRowSpec* spec = s.make(&h_.spec);
    spec->termCount = 3;
    EXPECT_EQ(zlevcnx(spec, parsed), 0);
    EXPECT_EQ(std::vector<std::int32_t>(spec->termEffects, spec->termEffects + 3), (std::vector<std::int32_t>{3, 0, -1}));
    const EffectRecord* found[] = {&rb};
    spec->termCount = 1;
    EXPECT_EQ(zlevcnx(spec, found), 1);
    EXPECT_EQ(spec->termEffects[0], 2);
}

// Level lists: each bracket's columns at the given levels, times
// its coefficient. One bracket of A (level 2) writes its column and spreads
// over the A*B cells with A at level 2; two brackets of A*B (levels 1 2 and
// 2 2, coefficients 1 and -1) add their cells, which contain no other effect.
TEST_F(ContrastRowsTest, LevelListsPlaceColumns) {
    two_way();
    Statement a{{1}, {{2}}, {}, {1}, {2.0}};
    const double t = 2.0 / 3;
    EXPECT_EQ(row_of(a), (std::vector<double>{0, 0, 2, 0, 0, 0, 0, 0, 0, t, t, t}));
    Statement ab{{3}, {{1, 2, 2, 2}}, {}, {2}, {1.0, -1.0}};
    EXPECT_EQ(row_of(ab), (std::vector<double>{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0}));
    EXPECT_EQ(callLog(), "");
    // With the value ends given, a bracket may hold more numbers than it
    // takes: the extra ones are skipped.
    Statement ends{{1}, {{1, 9, 2}}, {}, {2}, {1.0, -1.0}};
    ends.fill = false;
    ContrastRowSpec* spec = ends.make(&h_.spec);
    std::int32_t valueEnds[] = {2, 3};
    spec->bracketValueEnds = valueEnds;
    beginCall();
    ContrastRows* rows = zlevcon(spec);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(std::vector<double>(rows->rows, rows->rows + 3), (std::vector<double>{0, 1, -1}));
    EXPECT_NE(callLog().find("More numbers were given for effect"), std::string::npos);
}

// Estimability against the basis of Intercept A (3 levels): differences of
// levels and level means are estimable, a single level effect is not; a
// row of zeros is; a missing coefficient is not; no basis flags all.
TEST_F(ContrastRowsTest, Estimability) {
    h_.build({3}, 0, {{{0}, {}}});
    h_.serve(1);
    for (int i = 0; i < 6; ++i) h_.add({i % 3}, {}, {static_cast<double>(i)});
    const auto* basis = static_cast<const EstimableBasis*>(zlevfit(&h_.lb, fitcode::kBasis));
    std::vector<double> L = {0, 1, -1, 0,  1, 0, 1, 0,  0, 1, 0, 0,  0, 0, 0, 0,  0, missing_value(), 0, 0};
    ContrastRows rows{&h_.spec, 5, L.data()};
    std::vector<std::int32_t> flags(5, -1);
    EXPECT_EQ(zlevcke(&rows, basis, flags.data(), 1e-4), 2);
    EXPECT_EQ(flags, (std::vector<std::int32_t>{0, 0, 1, 0, 1}));
    EXPECT_EQ(zlevcke(&rows, nullptr, flags.data(), 1e-4), 5);
    EXPECT_EQ(flags, (std::vector<std::int32_t>{1, 1, 1, 1, 1}));
    zlevfit(&h_.lb, fitcode::kRelease);
}

}  // namespace
}  // namespace tavro
