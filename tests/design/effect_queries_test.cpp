// Effect level and value queries over levels collected from the veteran
// data (celltype: adeno, large, smallcell, squamous; prior: 0, 10).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "design/effect_info.h"
#include "design/effect_queries.h"
#include "effects/level_fixture.h"

namespace tavro {
namespace {

using Ints = std::vector<std::int32_t>;

class EffectQueriesTest : public testing::LevelTest {
protected:
    void SetUp() override {
        LevelTest::SetUp();
        open_reference("veteran");
        model({"celltype", "prior"}, {"karno", "age"});
        collect(false);
        ASSERT_EQ(levels(0), (std::vector<std::string>{"adeno", "large", "smallcell", "squamous"}));
        ASSERT_EQ(levels(1), (std::vector<std::string>{"0", "10"}));
        // References to effects and records stay valid while tests add more.
        effects_.reserve(8);
        records_.reserve(8);
    }

    // An effect of the model with the given components; its level table
    // holds every combination of its CLASS levels, the last varying fastest.
    ModelEffect& effect(Ints cls, Ints cont = {}, Ints constructed = {}) {
        ModelEffect e{};
        e.spec = &spec_;
        e.classCompCount = static_cast<std::int32_t>(cls.size());
        e.classComps = keep(cls);
        e.contCompCount = static_cast<std::int32_t>(cont.size());
        e.contComps = keep(cont);
        e.constructedCompCount = static_cast<std::int32_t>(constructed.size());
        e.constructedComps = keep(constructed);
        Ints table{};
        std::int32_t combos = 1;
        for (std::int32_t v : cls) combos *= spec_.classVars[v].levelCount;
        for (std::int32_t i = 0; i < combos; ++i) {
            std::int32_t rest = i;
            Ints row(cls.size());
            for (std::size_t j = cls.size(); j-- > 0;) {
                const std::int32_t n = spec_.classVars[cls[j]].levelCount;
                row[j] = rest % n;
                rest /= n;
            }
            table.insert(table.end(), row.begin(), row.end());
        }
        e.levelCount = combos;
        e.levelTable = keep(table);
        effects_.push_back(e);
        spec_.effects = effects_.data();
        spec_.effectCount = static_cast<std::int32_t>(effects_.size());
        return effects_.back();
    }

    std::int32_t record(ConstructedType type, Ints cls, Ints cont, std::int32_t columns) {
        ConstructedEffect r{};
        r.effectType = type;
        r.classCount = static_cast<std::int32_t>(cls.size());
        r.classPositions = keep(cls);
        r.contCount = static_cast<std::int32_t>(cont.size());
        r.contPositions = keep(cont);
        r.columnCount = columns;
        records_.push_back(r);
        spec_.constructedEffects = records_.data();
        spec_.constructedCount = static_cast<std::int32_t>(records_.size());
        return spec_.constructedCount - 1;
    }

    std::int32_t* keep(const Ints& v) {
        if (v.empty()) return nullptr;
        lists_.push_back(v);
        return lists_.back().data();
    }

    std::deque<Ints> lists_;
    std::vector<ModelEffect> effects_;
    std::vector<ConstructedEffect> records_;
};

TEST_F(EffectQueriesTest, LevelCombinationFromTexts) {
    const ModelEffect& e = effect({0, 1});
    const char* exact[] = {"adeno", "10"};
    const char* blanks[] = {"  adeno ", " 10"};
    const char* upper[] = {"Adeno", "10"};
    const char* last[] = {"squamous", "0"};
    // Combinations in order (adeno, 0), (adeno, 10), (large, 0), ...
    EXPECT_EQ(zlevEftClValParm(&e, 0, exact, 2), 1);
    EXPECT_EQ(zlevEftClValParm(&e, 0, blanks, 2), 1);   // outer blanks do not count
    EXPECT_EQ(zlevEftClValParm(&e, 0, upper, 2), -1);   // letter case does
    EXPECT_EQ(zlevEftClValParm(&e, 0, last, 2), 6);
    EXPECT_EQ(zlevEftClValParm(&e, 0, exact, 1), -1);   // too few texts
    EXPECT_EQ(zlevEftClValN(&e, 0), 2);
    EXPECT_EQ(zlevEfClValN(&e), 2);
}

TEST_F(EffectQueriesTest, StoredValuesAndLabelLengths) {
    const ModelEffect& e = effect({0, 1});
    char textA[kLevelTextBuffer] = {}, textB[kLevelTextBuffer] = {};
    char* texts[2] = {textA, textB};
    double values[2] = {-1, -1};
    const std::int32_t row[2] = {2, 1};  // smallcell, 10
    zlevEfClassLevelTrue(&spec_, &e, row, texts, values);
    EXPECT_EQ(std::string(textA, 9), "smallcell");
    EXPECT_EQ(values[1], 10.0);
    EXPECT_EQ(values[0], -1.0);  // a character variable's value is its text
    // A separator and the level text per component: 1 + 9 and 1 + 2.
    EXPECT_EQ(zlevLenLevelLabel(&spec_, &e, row), 13);

    // Codings that number their columns: "OPOLY10" at level 9, "OPOLY9" at
    // level 8, each with its separator; the text is written as well.
    spec_.classVars[1].coding = ClassCoding::OrthPolynomial;
    const ModelEffect& p = effect({1});
    const std::int32_t nine[1] = {9}, eight[1] = {8}, zero[1] = {0};
    EXPECT_EQ(zlevLenLevelLabel(&spec_, &p, nine), 8);
    EXPECT_EQ(zlevLenLevelLabel(&spec_, &p, eight), 7);
    zlevEfClassLevelTrue(&spec_, &p, zero, texts, values);
    EXPECT_STREQ(textB, "OPOLY1");
    spec_.classVars[1].coding = ClassCoding::OrthEffect;
    EXPECT_EQ(zlevLenLevelLabel(&spec_, &p, nine), 7);  // "OEFF10"
    // A multimember member has no level part.
    spec_.classVars[1].constructedMember = 1;
    EXPECT_EQ(zlevLenLevelLabel(&spec_, &p, nine), 0);
}

TEST_F(EffectQueriesTest, ContinuousVariableByName) {
    effect({0});
    // Only CLASS effects: nothing to find.
    EXPECT_EQ(zlevFindContVarInModel(&spec_, "age", 3, nullptr), 0);
    effect({}, {1});  // age
    std::int32_t position = -1;
    // age is the fifth variable of the data set.
    EXPECT_EQ(zlevFindContVarInModel(&spec_, "AGE", 3, &position), 5);
    EXPECT_EQ(position, 1);
    EXPECT_EQ(zlevFindContVarInModel(&spec_, "age  ", 5, nullptr), 5);
    EXPECT_EQ(zlevFindContVarInModel(&spec_, "karno", 5, nullptr), -1);  // not in an effect
    EXPECT_EQ(zlevFindContVarInModel(&spec_, "", 0, nullptr), 0);
    // A constructed effect's continuous variables count too.
    const std::int32_t col = record(ConstructedType::Collection, {}, {0}, 1);
    effect({}, {}, {col});
    EXPECT_EQ(zlevFindContVarInModel(&spec_, "Karno", 5, &position), 3);
    EXPECT_EQ(position, 0);
}

TEST_F(EffectQueriesTest, ConstructedColumnsAtTheObservation) {
    // mm(celltype prior): union levels adeno, large, smallcell, squamous, 0,
    // 10 made to share: prior 0 maps to union 1.
    const std::int32_t mm = record(ConstructedType::Multimember, {0, 1}, {}, 4);
    std::int32_t map0[4] = {0, 1, 2, 3}, map1[2] = {1, 3};
    void* maps[2] = {map0, map1};
    records_[mm].levelMaps = maps;
    // collection(karno celltype prior): karno's column, then 4 + 2.
    const std::int32_t col = record(ConstructedType::Collection, {0, 1}, {0}, 7);
    LagSpec lag{};
    const std::int32_t lg = record(ConstructedType::Lag, {0}, {}, 3);
    records_[lg].lagSpec = &lag;
    const std::int32_t sp = record(ConstructedType::Spline, {}, {0}, 4);
    block_.modelSpec = &spec_;
    std::int32_t indices[2] = {1, 0};
    block_.levelIndices = indices;
    std::int32_t columns[4] = {-9, -9, -9, -9};
    std::uint8_t seen[8] = {};
    // large -> 1, prior 0 -> 1: one column.
    EXPECT_EQ(zlevLSMBylevel(&block_, &records_[mm], columns, seen), 1);
    EXPECT_EQ(columns[0], 1);
    indices[0] = 2;
    indices[1] = -1;  // prior missing: only celltype's column
    EXPECT_EQ(zlevLSMBylevel(&block_, &records_[col], columns, seen), 1);
    EXPECT_EQ(columns[0], 1 + 2);
    indices[0] = -1;
    indices[1] = 1;
    EXPECT_EQ(zlevLSMBylevel(&block_, &records_[col], columns, seen), 1);
    EXPECT_EQ(columns[0], 1 + 4 + 1);
    lag.currentLevel = -1;
    EXPECT_EQ(zlevLSMBylevel(&block_, &records_[lg], columns, seen), -1);
    lag.currentLevel = 2;
    EXPECT_EQ(zlevLSMBylevel(&block_, &records_[lg], columns, seen), 1);
    EXPECT_EQ(columns[0], 2);
    EXPECT_EQ(zlevLSMBylevel(&block_, &records_[sp], columns, seen), -1);

    // Texts naming columns of the components.
    const ModelEffect& e = effect({1}, {}, {mm, col, sp});
    EXPECT_EQ(zlevEftClValN(&e, 0), 1);
    EXPECT_EQ(zlevEftClValN(&e, 1), 2);
    EXPECT_EQ(zlevEftClValN(&e, 2), 0);
    EXPECT_EQ(zlevEfClValN(&e), 1 + 2 + 0 + 1);
    const char* labelTexts[4] = {"adeno", "large", "smallcell", "squamous"};
    std::int32_t labelLengths[4] = {5, 5, 9, 8};
    records_[mm].labels = const_cast<char**>(labelTexts);
    records_[mm].labelLengths = labelLengths;
    const char* large[] = {" large"};
    EXPECT_EQ(zlevEftClValParm(&e, 0, large, 1), 1);
    EXPECT_EQ(zlevEftClValParm(&e, 0, large, 0), -1);
    const char* priorTen[] = {"", "10"};
    const char* both[] = {"adeno", "10"};
    const char* none[] = {" ", ""};
    EXPECT_EQ(zlevEftClValParm(&e, 1, priorTen, 2), 1 + 4 + 1);
    EXPECT_EQ(zlevEftClValParm(&e, 1, both, 2), -1);
    EXPECT_EQ(zlevEftClValParm(&e, 1, none, 2), -1);
    EXPECT_EQ(zlevEftClValParm(&e, 2, both, 2), -1);
}

TEST_F(EffectQueriesTest, ClassLevelsBehindAColumn) {
    // mm(celltype) with its levels in reverse union order; under full rank a
    // collection(karno celltype prior) has 1 + 3 + 1 columns.
    const std::int32_t mm = record(ConstructedType::Multimember, {0}, {}, 4);
    std::int32_t map[4] = {3, 2, 1, 0};
    void* maps[1] = {map};
    records_[mm].levelMaps = maps;
    const std::int32_t col = record(ConstructedType::Collection, {0, 1}, {0}, 5);
    ASSERT_EQ(zlevMapEftLevInverse(nullptr, &spec_), 0);
    ModelEffect& e = effect({1}, {}, {mm, col});
    // Rows: the multimember column, the collection column, prior's level.
    Ints rows{1, 2, 1,   // union 1 (smallcell); collection column 2 (celltype large); prior 10
              3, 0, 0};  // union 3 (adeno); collection column 0 (karno); prior 0
    e.columnLevels = keep(rows);
    e.columnLevelWidth = 3;
    std::int32_t out[4] = {-9, -9, -9, -9};
    EXPECT_EQ(zlevGetEfClassLevels(&e, 0, out), 1);
    EXPECT_EQ(Ints(out, out + 4), (Ints{2, 1, -1, 1}));
    EXPECT_EQ(zlevGetEfClassLevels(&e, 1, out), 1);
    EXPECT_EQ(Ints(out, out + 4), (Ints{0, -1, -1, 0}));
}

}  // namespace
}  // namespace tavro
