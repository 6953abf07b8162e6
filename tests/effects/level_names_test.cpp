// Level tables of design columns, level labels, parameter labels and
// generated names.
#include <cstring>

#include "effects/level_fixture.h"
#include "effects/level_names.h"
#include "util/host_helpers.h"

namespace tavro::testing {
namespace {

class LevelNamesTest : public LevelTest {
protected:
    // CLASS variables t (levels a, b, c) and u (x, y) with the given codings
    // and references, the continuous variable x, and one effect per list of
    // components (crossed first, then nesting), after an intercept when
    // asked.
    void build(ClassCoding tCoding, ReferenceLevel tRef, ClassCoding uCoding,
               const std::vector<std::pair<std::vector<std::int32_t>, std::int32_t>>& effects, bool intercept = false) {
        platform::Table t;
        t.name = "NAMES";
        t.rows = 6;
        t.columns = {text_column("t", {"a", "b", "c", "a", "b", "c"}, 4), text_column("u", {"x", "y", "x", "y", "x", "y"}, 4),
                     number_column("x", {1, 2, 3, 4, 5, 6}), number_column("z", {6, 5, 4, 3, 2, 1})};
        t.columns[1].label = "Arm";
        open(std::move(t));
        model({"t", "u"}, {"x", "z"});
        spec_.flags = static_cast<std::uint8_t>(intercept ? spec_.flags & ~kSpecNoIntercept : spec_.flags | kSpecNoIntercept);
        classVars_[0].coding = tCoding;
        classVars_[0].reference = tRef;
        classVars_[1].coding = uCoding;
        for (ClassVarRecord& v : classVars_) v.cprefix = v.lprefix = -1;
        collect(false);
        effects_.assign(effects.size(), ModelEffect{});
        comps_.clear();
        for (const auto& [components, crossed] : effects) comps_.push_back(components);
        names_.clear();
        std::int32_t column = 0;
        if (intercept) {
            effects_.insert(effects_.begin(), ModelEffect{});
            effects_[0].name = "Intercept";
            effects_[0].columnCount = 1;
            column = 1;
        }
        for (std::size_t e = 0; e < effects.size(); ++e) {
            ModelEffect& me = effects_[e + (intercept ? 1 : 0)];
            me.classComps = comps_[e].data();
            me.classCompCount = static_cast<std::int32_t>(comps_[e].size());
            me.crossedCount = effects[e].second;
            std::string name;
            for (std::int32_t c : comps_[e]) {
                if (!name.empty()) name += '*';
                name += c == 0 ? "t" : "u";
            }
            names_.push_back(name);
            me.name = names_.back().c_str();
            std::int32_t columns = 1;
            for (std::int32_t c = 0; c < me.classCompCount; ++c) {
                const std::int32_t n = classVars_[static_cast<std::size_t>(comps_[e][static_cast<std::size_t>(c)])].levelCount;
                columns *= c < me.crossedCount ? n - 1 : n;
            }
            me.firstColumn = column;
            me.columnCount = columns;
            column += columns;
        }
        spec_.effects = effects_.data();
        spec_.effectCount = static_cast<std::int32_t>(effects_.size());
        spec_.columnCount = column;
        spec_.levelSeparator = '*';
        holder_.pool = pool_;
        block_.dataSet = &holder_;
        block_.modelSpec = &spec_;
        zlevLevelsAll(&block_, 0, nullptr);
    }

    std::vector<std::string> labels() const {
        std::vector<std::string> out;
        for (std::int32_t k = 0; k < spec_.columnCount; ++k) out.emplace_back(spec_.columnLabels[k]);
        return out;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (std::int32_t k = 0; k < spec_.columnCount; ++k) out.emplace_back(spec_.columnNames[k]);
        return out;
    }

    std::vector<ModelEffect> effects_;
    std::vector<std::vector<std::int32_t>> comps_;
    std::deque<std::string> names_;
    DataSetHolder holder_{};
};

// Full rank: the reference level has no column; crossed components multiply
// out with the last fastest, nesting ones take every level.
TEST_F(LevelNamesTest, FullRankLevelTablesAndLabels) {
    struct Case {
        ReferenceLevel ref;
        std::vector<std::string> labels;
        std::vector<std::string> names;
    };
    for (const Case& c : {Case{ReferenceLevel::Last, {"t a", "t b"}, {"t_a", "t_b"}},
                          Case{ReferenceLevel::First, {"t b", "t c"}, {"t_b", "t_c"}}}) {
        build(ClassCoding::Reference, c.ref, ClassCoding::Reference, {{{0}, 1}});
        spec_.labelStyle = LabelStyle::AfterName;
        zlevParmName(&block_, 0, nullptr);
        EXPECT_EQ(labels(), c.labels);
        EXPECT_EQ(names(), c.names);
    }
    build(ClassCoding::Reference, ReferenceLevel::Last, ClassCoding::Effect, {{{0, 1}, 2}, {{0, 1}, 1}});
    spec_.labelStyle = LabelStyle::Aligned;
    zlevParmName(&block_, 0, nullptr);
    EXPECT_EQ(labels(), (std::vector<std::string>{"t*u a*x", "t*u b*x",  // crossed: (3-1) x (2-1)
                                                  "t*u a*x", "t*u b*x", "t*u a*y", "t*u b*y"}));  // u nests t
    EXPECT_EQ(spec_.longestLabel, 7);
}

// Codings that number their columns; generated names restart in every effect.
TEST_F(LevelNamesTest, NumberedLevelLabelsAndGeneratedNames) {
    build(ClassCoding::OrthPolynomial, ReferenceLevel::Last, ClassCoding::OrthEffect, {{{0}, 1}, {{1}, 1}});
    spec_.labelStyle = LabelStyle::AfterName;
    spec_.generatedNames = 1;
    zlevParmName(&block_, 0, nullptr);
    EXPECT_EQ(labels(), (std::vector<std::string>{"t OPOLY1", "t OPOLY2", "u OEFF1"}));
    EXPECT_EQ(names(), (std::vector<std::string>{"_X1", "_X2", "_X1"}));
    spec_.namePrefix = "col";
    spec_.namePrefixLength = 4;
    zlevParmName(&block_, 0, nullptr);
    EXPECT_EQ(names(), (std::vector<std::string>{"col1", "col2", "col1"}));
}

// Classic names: crossed components take the coding's column texts, nesting
// ones their level texts, continuous components their names; the intercept
// is named "Intercept".
TEST_F(LevelNamesTest, ClassicNames) {
    struct Case {
        const char* what;
        ReferenceLevel ref;
        std::vector<std::pair<std::vector<std::int32_t>, std::int32_t>> effects;
        std::vector<std::string> names;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {"reference last", ReferenceLevel::Last, {{{0}, 1}}, {"Intercept", "ta", "tb"}, {"Intercept", "t a", "t b"}},
        {"reference first", ReferenceLevel::First, {{{0}, 1}}, {"Intercept", "tb", "tc"}, {"Intercept", "t b", "t c"}},
        {"crossed and nested", ReferenceLevel::Last, {{{0, 1}, 2}, {{0, 1}, 1}},
         {"Intercept", "taux", "tbux", "taux", "tbux", "tauy", "tbuy"},
         {"Intercept", "t a * Arm x", "t b * Arm x", "t a * Arm x", "t b * Arm x", "t a * Arm y", "t b * Arm y"}},
    };
    for (const Case& c : cases) {
        build(ClassCoding::Reference, c.ref, ClassCoding::Reference, c.effects, true);
        zlevParmName(&block_, 0, nullptr);
        EXPECT_EQ(names(), c.names) << c.what;
        EXPECT_EQ(labels(), c.labels) << c.what;
    }
    // A continuous component follows the CLASS part; the model's interaction
    // separator joins the label's parts; CPREFIX= and LPREFIX= cut the
    // variable's name and label before its levels.
    build(ClassCoding::Reference, ReferenceLevel::Last, ClassCoding::Reference, {{{0}, 1}, {{1}, 1}}, false);
    std::int32_t x = 0;
    effects_[0].contComps = &x;
    effects_[0].contCompCount = 1;
    spec_.interactionSeparator = ":";
    spec_.interactionSeparatorLength = 2;
    classVars_[1].cprefix = 1;
    classVars_[1].lprefix = 2;
    zlevParmName(&block_, 0, nullptr);
    EXPECT_EQ(names(), (std::vector<std::string>{"tax", "tbx", "ux"}));
    EXPECT_EQ(labels(), (std::vector<std::string>{"t a:x", "t b:x", "Ar x"}));
    EXPECT_EQ(spec_.longestName, 3);
    EXPECT_EQ(spec_.longestLabel, 5);
    classVars_[1].cprefix = 0;
    classVars_[1].lprefix = 0;
    zlevParmName(&block_, 0, nullptr);
    EXPECT_EQ(names()[2], "x");
    EXPECT_EQ(labels()[2], "x");
}

// The column-numbered codings name the columns of a crossed component by
// number: twelve ORTHPOLY levels give OPOLY1 to OPOLY11.
TEST_F(LevelNamesTest, ClassicNamesOfNumberedCodings) {
    std::vector<std::string> values;
    for (int k = 0; k < 12; ++k) values.push_back(std::string(1, static_cast<char>('a' + k)));
    open(table_of({text_column("dose", values, 2)}));
    model({"dose"});
    classVars_[0].coding = ClassCoding::OrthPolynomial;
    classVars_[0].cprefix = classVars_[0].lprefix = -1;
    collect(false);
    std::int32_t comp = 0;
    effects_.assign(1, ModelEffect{});
    effects_[0].name = "dose";
    effects_[0].classComps = &comp;
    effects_[0].classCompCount = 1;
    effects_[0].crossedCount = 1;
    effects_[0].columnCount = 11;
    spec_.effects = effects_.data();
    spec_.effectCount = 1;
    spec_.columnCount = 11;
    spec_.flags |= kSpecNoIntercept;
    holder_.pool = pool_;
    block_.dataSet = &holder_;
    block_.modelSpec = &spec_;
    zlevLevelsAll(&block_, 0, nullptr);
    zlevParmName(&block_, 0, nullptr);
    for (std::int32_t k = 0; k < 11; ++k) {
        EXPECT_EQ(names()[static_cast<std::size_t>(k)], "doseOPOLY" + std::to_string(k + 1));
        EXPECT_EQ(labels()[static_cast<std::size_t>(k)], "dose OPOLY " + std::to_string(k + 1));
    }
}

// The constructed effects' own column labels by type.
TEST_F(LevelNamesTest, ConstructedEffectLabels) {
    build(ClassCoding::Reference, ReferenceLevel::Last, ClassCoding::OrthEffect, {});
    std::int32_t xz[] = {0, 1}, t = 0;
    SplineSpec whole{}, split{};
    whole.columnsPerVariable = 2;
    split.columnsPerVariable = 2;
    split.split = 1;
    LagSpec lag{};
    lag.lagVar = 1;
    ConstructedEffect c[8]{};
    c[0].effectType = ConstructedType::Collection;
    c[0].contCount = 1;
    c[0].contPositions = xz;
    c[0].classCount = 1;
    c[0].classPositions = &t;
    c[1].effectType = c[2].effectType = c[3].effectType = ConstructedType::Spline;
    c[1].splineSpec = c[2].splineSpec = &whole;
    c[3].splineSpec = &split;
    c[1].contCount = 2;
    c[2].contCount = c[3].contCount = 1;
    c[1].contPositions = c[2].contPositions = c[3].contPositions = xz;
    c[4].effectType = c[5].effectType = ConstructedType::Polynomial;
    c[4].splitPart = 1;
    c[6].effectType = ConstructedType::Lag;
    c[6].lagSpec = &lag;
    c[7].effectType = ConstructedType::Multimember;
    spec_.constructedEffects = c;
    spec_.constructedCount = 8;
    // The first n labels of record k (the record keeps no count of them).
    const auto texts = [&](std::int32_t k, std::int32_t n) {
        std::vector<std::string> out;
        for (std::int32_t i = 0; c[k].labels != nullptr && i < n; ++i)
            out.emplace_back(c[k].labels[i], static_cast<std::size_t>(c[k].labelLengths[i]));
        return out;
    };
    std::int32_t first = 0;
    zlevEftVarLevNames(&block_, 1, &first);
    EXPECT_EQ(texts(0, 3), (std::vector<std::string>{"x", "t:a", "t:b"}));  // full rank: one level fewer
    EXPECT_EQ(c[0].labelWidth, 3);
    EXPECT_EQ(c[1].labels, nullptr);
    zlevEftVarLevNames(&block_, 0, nullptr);
    EXPECT_EQ(texts(1, 4), (std::vector<std::string>{"x:1", "x:2", "z:1", "z:2"}));
    EXPECT_EQ(texts(2, 2), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(c[2].labelWidth, 1);
    EXPECT_EQ(c[3].labels, nullptr);  // given in parts
    ASSERT_NE(c[4].labels, nullptr);  // a separate term: one empty label
    EXPECT_EQ(c[4].labelLengths[0], 0);
    EXPECT_EQ(c[5].labels, nullptr);
    EXPECT_EQ(texts(6, 1), (std::vector<std::string>{"OEFF1"}));
    EXPECT_EQ(c[7].labels, nullptr);
    // Labels are made once: a second pass keeps them.
    char** kept = c[0].labels;
    spec_.flags = 0;
    zlevEftVarLevNames(&block_, 0, nullptr);
    EXPECT_EQ(c[0].labels, kept);
}

// A constructed component's column indices lead its rows of levels, the
// slowest; it names its columns by its labels.
TEST_F(LevelNamesTest, ClassicNamesOfConstructedEffects) {
    build(ClassCoding::Reference, ReferenceLevel::Last, ClassCoding::Reference, {{{0}, 1}}, true);
    std::int32_t x = 0, t = 0, coll = 0;
    ConstructedEffect c{};
    c.name = "coll";
    c.nameLength = 4;
    c.effectType = ConstructedType::Collection;
    c.contCount = 1;
    c.contPositions = &x;
    c.classCount = 1;
    c.classPositions = &t;
    c.columnCount = 3;
    spec_.constructedEffects = &c;
    spec_.constructedCount = 1;
    zlevEftVarLevNames(&block_, 0, nullptr);
    // The effect coll*t after the intercept and t: rows (collection column,
    // t level), the collection slowest.
    ModelEffect e{};
    e.name = "coll*t";
    e.constructedComps = &coll;
    e.constructedCompCount = 1;
    e.classComps = &t;
    e.classCompCount = 1;
    e.crossedCount = 1;
    e.firstColumn = spec_.columnCount;
    e.columnCount = 6;
    effects_.push_back(e);
    spec_.effects = effects_.data();
    spec_.effectCount = static_cast<std::int32_t>(effects_.size());
    spec_.columnCount += 6;
    std::int32_t last = 2;
    zlevLevelsAll(&block_, 1, &last);
    ASSERT_EQ(effects_[2].columnLevelWidth, 2);
    EXPECT_EQ(std::vector<std::int32_t>(effects_[2].columnLevels, effects_[2].columnLevels + 12),
              (std::vector<std::int32_t>{0, 0, 0, 1, 1, 0, 1, 1, 2, 0, 2, 1}));
    zlevParmName(&block_, 0, nullptr);
    EXPECT_EQ(names(), (std::vector<std::string>{"Intercept", "ta", "tb", "collxta", "collxtb", "collt_ata", "collt_atb",
                                                 "collt_bta", "collt_btb"}));
    EXPECT_EQ(labels(), (std::vector<std::string>{"Intercept", "t a", "t b", "coll x * t a", "coll x * t b", "coll t:a * t a",
                                                  "coll t:a * t b", "coll t:b * t a", "coll t:b * t b"}));
    // Less than full rank the CLASS part repeats the level table's rows.
    std::int32_t table[] = {0, 1, 2};
    effects_[2].levelTable = table;
    effects_[2].comboCount = 3;
    effects_[2].columnCount = 4;
    spec_.flags = 0;
    zlevLevelsAll(&block_, 1, &last);
    EXPECT_EQ(std::vector<std::int32_t>(effects_[2].columnLevels, effects_[2].columnLevels + 8),
              (std::vector<std::int32_t>{0, 0, 0, 1, 0, 2, 1, 0}));
}

TEST(LevelLabels, WidthsOfNumberedLabels) {
    ClassVarRecord v{};
    v.levelCount = 12;
    v.coding = ClassCoding::OrthPolynomial;
    char text[32];
    EXPECT_EQ(level_label(v, 10, text, sizeof text), 7);
    EXPECT_STREQ(text, "OPOLY11");
    EXPECT_EQ(level_label_width(v), 7);
    v.coding = ClassCoding::OrthEffect;
    EXPECT_EQ(level_label_width(v), 6);
}

}  // namespace
}  // namespace tavro::testing

namespace tavro::testing {
namespace {

// Equal column names become name, name2, name3; a name that meets a renamed
// one takes the next number after its own text; digits overwrite the end of a
// name at the limit.
TEST_F(LevelNamesTest, UniqueColumnNames) {
    HostPool* pool = xmpoolc(0, 1024, 2);
    const std::string longName(zvnamlen(), 'z');
    std::vector<std::string> given = {"a", "b", "a", "a2", "a", longName, longName};
    std::vector<char*> cells;
    for (const std::string& g : given) {
        char* c = pool_new<char>(pool, static_cast<std::int64_t>(g.size()) + 1, 0x3006);
        std::memcpy(c, g.c_str(), g.size() + 1);
        cells.push_back(c);
    }
    spec_ = ModelSpec{};
    spec_.columnCount = static_cast<std::int32_t>(cells.size());
    spec_.columnNames = cells.data();
    unique_column_names(&spec_, pool);
    std::vector<std::string> got(cells.begin(), cells.end());
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "a2", "a23", "a3", longName, longName.substr(0, longName.size() - 1) + "2"}));
    EXPECT_EQ(spec_.flags2 & kSpecNamesRenamed, kSpecNamesRenamed);
    xmpoold(pool);
}

}  // namespace
}  // namespace tavro::testing
