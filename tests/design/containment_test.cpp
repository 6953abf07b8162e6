// Effect information and containment: the relations of model effects from
// their component lists and, where the lists cannot decide, from the cross
// products of their design columns; the effect-information record and the
// inverse level maps.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <initializer_list>
#include <vector>

#include "common/model_spec.h"
#include "design/effect_info.h"
#include "effects/level_fixture.h"
#include "host/packed.h"
#include "support/module_fixture.h"

namespace tavro {
namespace {

using testing_support::ModuleTest;
using Ints = std::vector<std::int32_t>;

// A hand-made model: effects by component lists, constructed records by
// type. Positions name continuous variables (cont) and CLASS variables
// (class); constructed components are indices into the records.
class ModelBuilder {
public:
    ModelBuilder() { spec.constructedEffects = nullptr; }

    std::int32_t record(ConstructedType type, Ints cont = {}, Ints cls = {}, std::int32_t columns = 0) {
        ConstructedEffect r{};
        r.effectType = type;
        r.contCount = static_cast<std::int32_t>(cont.size());
        r.contPositions = keep(std::move(cont));
        r.classCount = static_cast<std::int32_t>(cls.size());
        r.classPositions = keep(std::move(cls));
        r.columnCount = columns;
        records.push_back(r);
        return static_cast<std::int32_t>(records.size()) - 1;
    }

    ModelEffect& effect(Ints cont, Ints cls, Ints constructed = {}, std::int32_t first = 0, std::int32_t columns = 0) {
        ModelEffect e{};
        e.contCompCount = static_cast<std::int32_t>(cont.size());
        e.contComps = keep(std::move(cont));
        e.classCompCount = static_cast<std::int32_t>(cls.size());
        e.classComps = keep(std::move(cls));
        e.constructedCompCount = static_cast<std::int32_t>(constructed.size());
        e.constructedComps = keep(std::move(constructed));
        e.constructedHeader = e.constructedCompCount != 0 ? &spec.constructedCount : nullptr;
        e.firstColumn = first;
        e.columnCount = columns;
        effects.push_back(e);
        return effects.back();
    }

    // Ties the arrays to the model record once every piece is in.
    ModelSpec* finish() {
        spec.constructedCount = static_cast<std::int32_t>(records.size());
        spec.constructedEffects = records.empty() ? nullptr : records.data();
        spec.effectCount = static_cast<std::int32_t>(effects.size());
        spec.effects = effects.data();
        for (ModelEffect& e : effects) e.spec = &spec;
        return &spec;
    }

    ModelSpec spec{};
    std::vector<ConstructedEffect> records;
    std::vector<ModelEffect> effects;

private:
    std::int32_t* keep(Ints v) {
        if (v.empty()) return nullptr;
        lists_.push_back(std::move(v));
        return lists_.back().data();
    }
    std::deque<Ints> lists_;
};

// The packed cross products X'X of design columns given column by column.
std::vector<double> cross_products(const std::vector<std::vector<double>>& columns) {
    const auto p = static_cast<std::int64_t>(columns.size());
    std::vector<double> out(static_cast<std::size_t>(packed_size(p)));
    for (std::int64_t r = 0; r < p; ++r) {
        for (std::int64_t s = 0; s <= r; ++s) {
            double sum = 0;
            for (std::size_t k = 0; k < columns[r].size(); ++k) sum += columns[r][k] * columns[s][k];
            out[packed_index(r, s)] = sum;
        }
    }
    return out;
}

// zlevefc of effects a and b of the model, with why it must be so.
struct Relation {
    int a, b, expected;
    const char* why;
};

void expect_relations(const ModelSpec* spec, std::initializer_list<Relation> cases) {
    for (const Relation& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(zlevefc(&spec->effects[c.a], &spec->effects[c.b]), c.expected);
    }
}

// Without constructed components the lists decide: continuous components
// must agree as multisets, then the CLASS components compare as sets.
TEST(EffectContainment, ComponentLists) {
    ModelBuilder m;
    // Continuous x = 0, z = 1; CLASS a = 0, b = 1.
    m.effect({}, {0});         // 0 a
    m.effect({}, {1});         // 1 b
    m.effect({}, {0, 1});      // 2 a*b
    m.effect({}, {1, 0});      // 3 b*a
    m.effect({0}, {0});        // 4 x*a
    m.effect({0}, {1});        // 5 x*b
    m.effect({0}, {});         // 6 x
    m.effect({}, {});          // 7 the intercept
    m.effect({0, 0}, {});      // 8 x*x
    m.effect({}, {1, 0});      // 9 b(a): crossed b, nesting a
    const ModelSpec* spec = m.finish();
    expect_relations(spec, {
        {2, 0, 1, "A*B contains A"},
        {0, 2, -1, "A lies in A*B"},
        {0, 1, 999, "A and B are unrelated"},
        {4, 5, 999, "x*A and x*B share x but not their CLASS variable"},
        {2, 3, 0, "the same variables in another order"},
        {4, 0, 999, "x*A does not span A: the continuous lists differ"},
        {4, 6, 1, "x*A contains x: the continuous lists agree and x has no CLASS variable"},
        {7, 0, -1, "the intercept lies in a CLASS effect"},
        {6, 7, 999, "but not in a continuous one"},
        {8, 6, 999, "x*x against x: as multisets the continuous lists differ"},
        {9, 2, 0, "b(a) spans what a*b spans"},
        {4, 4, 0, "an effect against itself"},
    });
}

class EffectInfoTest : public ModuleTest {
protected:
    void SetUp() override { openStep(); }
};

// The numeric test sweeps x's columns and looks at y's residuals.
TEST_F(EffectInfoTest, NumericContainmentOfColumnSpaces) {
    // Six observations; columns 0, 1 span a plane; column 2 = c0 + 2 c1 lies
    // in it; column 3 = c0 - c1 too; column 4 leaves it.
    const std::vector<double> c0{1, 1, 1, 0, 0, 0}, c1{0, 1, 2, 0, 1, 2};
    std::vector<double> c2(6), c3(6);
    for (int k = 0; k < 6; ++k) {
        c2[k] = c0[k] + 2 * c1[k];
        c3[k] = c0[k] - c1[k];
    }
    const std::vector<double> c4{0, 0, 0, 1, 1, 1};
    const std::vector<double> xpx = cross_products({c0, c1, c2, c3, c4});
    // Each effect has a constructed component of its own, so that the
    // component lists cannot decide.
    ModelBuilder m;
    for (int k = 0; k < 4; ++k) m.record(ConstructedType::Spline);
    m.effect({}, {}, {0}, 0, 2);  // 0 X: columns 0, 1
    m.effect({}, {}, {1}, 2, 1);  // 1 Y: column 2, inside X's span
    m.effect({}, {}, {2}, 2, 2);  // 2 Y2: columns 2, 3, a recombination of X's
    m.effect({}, {}, {3}, 3, 2);  // 3 W: columns 3, 4; column 4 outside
    ModelSpec* spec = m.finish();
    ASSERT_EQ(zlevefi(spec, xpx.data(), 5, 0, nullptr), 0);
    const EffectInfo* info = spec->effects[0].effectInfo;
    ASSERT_NE(info, nullptr);
    const ModelEffect* e = spec->effects;
    EXPECT_EQ(EFTContain(&e[0], &e[1], info), 1);    // Y in X, fewer columns
    EXPECT_EQ(EFTContain(&e[1], &e[0], info), 999);  // X not in the line of Y
    EXPECT_EQ(EFTContain(&e[0], &e[2], info), 0);    // same span, as many columns
    EXPECT_EQ(EFTContain(&e[0], &e[3], info), 999);  // column 4 is outside
    EXPECT_EQ(EFTContain(&e[0], &e[1], nullptr), 999);
    // zlevefc tries both ways round: X in Y fails, Y in X holds.
    EXPECT_EQ(zlevefc(&e[1], &e[0]), -1);
    EXPECT_EQ(zlevefc(&e[0], &e[1]), 1);
    EXPECT_EQ(zlevefc(&e[2], &e[0]), 0);
    EXPECT_EQ(zlevefc(&e[3], &e[0]), 999);
}

// The intercept lies in a B-spline's span by rule (its basis sums to one);
// against a truncated-power spline the numeric test decides.
TEST_F(EffectInfoTest, InterceptAgainstSplines) {
    SplineSpec bspline{}, power{};
    bspline.basis = SplineBasis::BSpline;
    power.basis = SplineBasis::TruncatedPower;
    // Column 0 the intercept; 1, 2 a basis with the constant in its span
    // (1 - t and t); 3, 4 one without it (t and t^2).
    const std::vector<double> one{1, 1, 1, 1}, t{0, 1, 2, 3};
    std::vector<double> rest(4), t2(4);
    for (int k = 0; k < 4; ++k) {
        rest[k] = 1 - t[k];
        t2[k] = t[k] * t[k];
    }
    const std::vector<double> xpx = cross_products({one, rest, t, t, t2});
    ModelBuilder m;
    const std::int32_t rb = m.record(ConstructedType::Spline);
    const std::int32_t rp = m.record(ConstructedType::Spline);
    m.records[rb].splineSpec = &bspline;
    m.records[rp].splineSpec = &power;
    m.effect({}, {}, {}, 0, 1);     // 0 the intercept
    m.effect({}, {}, {rb}, 1, 2);   // 1 B-spline
    m.effect({}, {}, {rp}, 1, 2);   // 2 truncated powers spanning the constant
    m.effect({}, {}, {rp}, 3, 2);   // 3 truncated powers without it
    ModelSpec* spec = m.finish();
    const ModelEffect* e = spec->effects;
    // No effect information yet: only the rule can answer.
    EXPECT_EQ(zlevefc(&e[1], &e[0]), 1);
    EXPECT_EQ(zlevefc(&e[0], &e[1]), -1);
    EXPECT_EQ(zlevefc(&e[2], &e[0]), 999);
    ASSERT_EQ(zlevefi(spec, xpx.data(), 5, 0, nullptr), 0);
    EXPECT_EQ(zlevefc(&e[2], &e[0]), 1);
    EXPECT_EQ(zlevefc(&e[0], &e[2]), -1);
    EXPECT_EQ(zlevefc(&e[3], &e[0]), 999);
}

// Rules for effects made of constructed effects, without numbers.
TEST_F(EffectInfoTest, ConstructedComponentRules) {
    SplineSpec bspline{};
    bspline.basis = SplineBasis::BSpline;
    ModelBuilder m;
    // CLASS a = 0, b = 1, c = 2; continuous x = 0.
    const std::int32_t col = m.record(ConstructedType::Collection, {}, {0, 1});  // collection(a b)
    const std::int32_t mm = m.record(ConstructedType::Multimember, {}, {0, 1});  // mm(a b)
    const std::int32_t sp = m.record(ConstructedType::Spline, {0});              // spline(x)
    const std::int32_t po = m.record(ConstructedType::Polynomial, {0});          // poly(x)
    m.records[sp].splineSpec = &bspline;
    m.effect({}, {2}, {col});        // 0 col*c
    m.effect({}, {2});               // 1 c
    m.effect({}, {}, {mm});          // 2 mm
    m.effect({}, {0}, {mm});         // 3 mm*a
    m.effect({}, {}, {sp});          // 4 sp
    m.effect({}, {}, {sp, col});     // 5 sp*col
    m.effect({}, {}, {sp, po});      // 6 sp*po
    m.effect({}, {});                // 7 the intercept
    m.effect({}, {}, {col});         // 8 col
    m.effect({0}, {}, {col});        // 9 x*col
    m.effect({0}, {});               // 10 x
    const ModelSpec* spec = m.finish();
    expect_relations(spec, {
        {0, 1, 1, "col*c contains c: the CLASS lists agree and the collection has only CLASS variables"},
        {1, 0, -1, "the same pair turned round"},
        {2, 3, -1, "same constructed components: the CLASS lists decide"},
        {4, 5, -1, "sp lies in sp*col: the extra component is a collection of CLASS variables"},
        {5, 4, 1, "turned round"},
        {4, 6, 999, "sp*po adds a polynomial: the numeric test, without information, cannot tell"},
        {7, 8, -1, "a collection of CLASS variables spans the constant"},
        {7, 2, 999, "a multimember of two variables may not: numeric test"},
        {8, 7, 1, "the collection contains the intercept"},
        {4, 7, 1, "a B-spline contains the intercept"},
        {10, 9, -1, "x lies in x*col: the collection has only CLASS variables and x agrees"},
        {1, 4, 999, "c against a spline of x: no CLASS variable on either side of the spline"},
    });
}

// The numeric test on the lung data's design: the intercept, ph.ecog's four
// indicator columns (GLM coding), age, and the indicators times age. The
// indicators sum to the intercept and their products with age to age, so
// the intercept lies in ph.ecog and age in ph.ecog*age; ph.ecog does not lie
// in ph.ecog*age, nor the intercept in age. Reference coding drops the last
// indicator, and the intercept no longer lies in the other three.
TEST_F(EffectInfoTest, NumericContainmentOnTheLungDesign) {
    std::vector<std::vector<double>> columns(10);
    const std::map<std::string, int> level{{"0", 0}, {"1", 1}, {"2", 2}, {"3", 3}};
    for (const auto& row : testing::read_reference("data_lung.csv")) {
        const auto found = level.find(row.at("ph_ecog"));
        if (found == level.end()) continue;  // missing
        const double age = std::stod(row.at("age"));
        columns[0].push_back(1);
        for (int k = 0; k < 4; ++k) {
            columns[1 + k].push_back(found->second == k ? 1 : 0);
            columns[6 + k].push_back(found->second == k ? age : 0);
        }
        columns[5].push_back(age);
    }
    ASSERT_EQ(columns[0].size(), 227u);
    const std::vector<double> xpx = cross_products(columns);
    ModelBuilder m;
    for (int k = 0; k < 5; ++k) m.record(ConstructedType::Spline);
    m.effect({}, {}, {0}, 0, 1);  // 0 the intercept
    m.effect({}, {}, {1}, 1, 4);  // 1 ph.ecog
    m.effect({}, {}, {2}, 5, 1);  // 2 age
    m.effect({}, {}, {3}, 6, 4);  // 3 ph.ecog*age
    m.effect({}, {}, {4}, 1, 3);  // 4 ph.ecog under reference coding
    ModelSpec* spec = m.finish();
    ASSERT_EQ(zlevefi(spec, xpx.data(), 10, 0, nullptr), 0);
    expect_relations(spec, {
        {1, 0, 1, "the indicators sum to the intercept"},
        {0, 1, -1, "turned round"},
        {3, 2, 1, "the indicators times age sum to age"},
        {3, 1, 999, "ph.ecog is not in ph.ecog*age"},
        {2, 0, 999, "the intercept is not in age"},
        {4, 0, 999, "three indicators do not reach the intercept"},
        {1, 4, 1, "but lie in the four"},
    });
}

// One record, shared by the effects with constructed components, with a
// private copy of the matrix and an empty cache; released with zleveft.
TEST_F(EffectInfoTest, RecordLifecycleAndInverseMaps) {
    ModelBuilder m;
    // CLASS a with 3 levels, b with 2.
    ClassVarRecord classes[2]{};
    classes[0].levelCount = 3;
    classes[1].levelCount = 2;
    m.spec.classVars = classes;
    m.spec.classVarCount = 2;
    m.spec.flags = kSpecFullRank;
    const std::int32_t mm = m.record(ConstructedType::Multimember, {}, {0}, 3);
    // Under full rank: 1 continuous column, then a's 2 and b's 1.
    const std::int32_t col = m.record(ConstructedType::Collection, {0}, {0, 1}, 4);
    std::int32_t map[3] = {2, 0, 1};  // a's levels 0, 1, 2 are union levels 2, 0, 1
    void* maps[1] = {map};
    m.records[mm].levelMaps = maps;
    m.effect({0}, {});
    m.effect({}, {}, {mm});
    m.effect({}, {1}, {col});
    ModelSpec* spec = m.finish();
    const std::vector<double> matrix{4, 1, 3, 0, 1, 2};
    ASSERT_EQ(zlevefi(spec, matrix.data(), 3, 1, nullptr), 0);
    const EffectInfo* info = spec->effects[1].effectInfo;
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(spec->effects[2].effectInfo, info);
    EXPECT_EQ(spec->effects[0].effectInfo, nullptr);
    EXPECT_NE(info->crossProducts, matrix.data());
    EXPECT_EQ(Ints(info->crossProducts, info->crossProducts + 6), Ints(matrix.begin(), matrix.end()));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Ints(info->containment[i], info->containment[i] + 3), Ints(3, -99));
    // Union level u comes from a's level k with map[k] = u.
    EXPECT_EQ(Ints(spec->constructedEffects[mm].memberInverse, spec->constructedEffects[mm].memberInverse + 3),
              (Ints{1, 2, 0}));
    // Rows over the 3 CLASS columns: a's levels 0, 1 on columns 0, 1; b's
    // level 0 on column 2.
    const std::int32_t* inv = spec->constructedEffects[col].collectionInverse;
    EXPECT_EQ(Ints(inv, inv + 6), (Ints{0, 1, -1, -1, -1, 0}));

    EXPECT_EQ(zleveft(spec), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(spec->effects[i].effectInfo, nullptr);
    EXPECT_EQ(spec->constructedEffects[mm].memberInverse, nullptr);
    EXPECT_EQ(spec->constructedEffects[col].collectionInverse, nullptr);

    // An order of 0 yields no record; the effects stay without one.
    EXPECT_EQ(zlevefi(spec, matrix.data(), 0, 0, nullptr), 1);
    EXPECT_EQ(spec->effects[1].effectInfo, nullptr);
    // A multimember record without a column cannot be mapped.
    spec->constructedEffects[mm].columnCount = 0;
    EXPECT_EQ(zlevefi(spec, matrix.data(), 3, 1, nullptr), 1);
    EXPECT_EQ(zlevMapEftLevInverse(nullptr, spec), 1);
}

}  // namespace
}  // namespace tavro
