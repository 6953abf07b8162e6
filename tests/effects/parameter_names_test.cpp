// Parameter-name formatting: level texts made usable in names, level name
// parts and labels of CLASS variables, and names and labels of columns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "effects/parameter_names.h"
#include "host/services.h"
#include "support/module_fixture.h"

namespace tavro {
namespace {

class ParameterNamesTest : public testing_support::ModuleTest {
protected:
    void SetUp() override { openStep(); }
    void setOption(const std::string& name, const std::string& value) {
        std::string error;
        ASSERT_TRUE(host.options.set(name, value, &error)) << error;
    }

    // Fields have a fixed width and no terminator. Blanks and zero bytes are dropped at the end
    // alone, since leading blanks carry the alignment that some tests check.
    static std::string text(const char* field, int width) {
        std::string s(field, static_cast<std::size_t>(width));
        while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
        return s;
    }
    // The whole of s is copied, so it must not be longer than the width. A text that fills the
    // field leaves no blank behind it.
    static void fill(char* field, int width, const std::string& s) {
        std::memset(field, ' ', static_cast<std::size_t>(width));
        std::memcpy(field, s.data(), s.size());
    }

    // Builds a name record whose levels live in the shared vector nodes. A second call reuses that
    // vector, so the record from an earlier call must not be used after it, and nodes[0] belongs
    // to the latest record.
    ClassNameRecord* record(const std::string& name, const std::vector<std::string>& levels) {
        ClassNameRecord* r = zmnalcl(1, host.anchor()->parsePool);
        fill(r->name, zvnamlen(), name);
        // Sized before the loop, because the nodes point at one another and growth inside the loop
        // could move them.
        nodes.resize(levels.size());
        for (std::size_t i = 0; i < levels.size(); ++i) {
            LevelNameNode& n = nodes[i];
            n = LevelNameNode{};
            fill(n.classText, kNameField, levels[i]);
            fill(n.label, kLabelField, levels[i]);
            n.owner = r;
            n.next = i + 1 < levels.size() ? &nodes[i + 1] : nullptr;
        }
        r->levelChain = levels.empty() ? nullptr : &nodes[0];
        return r;
    }

    std::vector<LevelNameNode> nodes;
};

TEST_F(ParameterNamesTest, NumberTextsBecomeNameCharacters) {
    struct Case {
        const char* rule;
        const char* in;
        const char* out;
    };
    // In a text that reads as a number, a sign becomes N or P and the point becomes D, so -1.5
    // gives N1D5. E5 and abc-d are not numbers and stay as they are. UPCASE replaces like V7,
    // while ANY keeps the text unchanged.
    const Case cases[] = {
        {"V7", "-1.5", "N1D5"}, {"V7", "1E+5", "1EP5"}, {"V7", "E5", "E5"},     {"V7", "abc-d", "abc-d"},
        {"V7", "  2.5", "2D5"}, {"ANY", "-1.5", "-1.5"}, {"UPCASE", "+3", "P3"},
    };
    for (const Case& c : cases) {
        setOption("VALIDVARNAME", c.rule);
        char field[kNameField];
        fill(field, kNameField, c.in);
        zmzname(nullptr, field, kNameField, 0);
        EXPECT_EQ(text(field, kNameField), c.out) << c.rule << " " << c.in;
    }
    // Mode 1 makes a valid variable name.
    setOption("VALIDVARNAME", "V7");
    char field[kNameField];
    fill(field, kNameField, "1st level");
    // A leading digit gets an underscore in front and the blank turns into one, so nine characters
    // become ten.
    zmzname(nullptr, field, kNameField, 1);
    EXPECT_EQ(text(field, kNameField), "_1st_level");
}

TEST_F(ParameterNamesTest, LevelNamePartsTakeAPrefixOfTheName) {
    ClassNameRecord* r = record("Treatment", {"A", "-1.5"});
    r->nfl = 1;  // reserves 2: p = 32 - 2 = 30, then the name's 9 characters
    zmnprcl(r, 1);
    EXPECT_EQ(text(nodes[0].namePart, kNameField), "TreatmentA");
    // The level text passes through the number rule before it is joined, so a negative level still
    // gives a valid name.
    EXPECT_EQ(text(nodes[1].namePart, kNameField), "TreatmentN1D5");
    // Without a variable label, the level label is the level text.
    EXPECT_EQ(text(nodes[0].label, kLabelField), "A");

    ClassNameRecord* s = record("Treatment", {"B"});
    // cprefix limits how much of the variable name goes into the name part: three characters of
    // Treatment and then the level. The label is formed separately, from the variable label, a
    // blank and the level text.
    s->cprefix = 3;
    fill(s->label, kLabelField, "Arm");
    zmnprcl(s, 1);
    EXPECT_EQ(text(nodes[0].namePart, kNameField), "TreB");
    EXPECT_EQ(text(nodes[0].label, kLabelField), "Arm B");
}

TEST_F(ParameterNamesTest, LongLabelsAreBalancedWithin256) {
    ClassNameRecord* r = record("v", {std::string(100, 'L')});
    fill(r->label, kLabelField, std::string(200, 'P'));
    zmnprcl(r, 1);
    // The prefix, longer than 128, gives way: 155 + 1 + 100 = 256.
    const std::string label(nodes[0].label, kLabelField);
    // The whole field is compared, without trimming, because the result fills its 256 characters
    // exactly.
    EXPECT_EQ(label, std::string(155, 'P') + " " + std::string(100, 'L'));

    ClassNameRecord* s = record("v", {std::string(200, 'L')});
    fill(s->label, kLabelField, std::string(100, 'P'));
    zmnprcl(s, 1);
    // A long value beside a short prefix takes the rest: 100 + 1 + 155.
    EXPECT_EQ(std::string(nodes[0].label, kLabelField), std::string(100, 'P') + " " + std::string(155, 'L'));

    ClassNameRecord* t = record("v", {std::string(40, 'L')});
    fill(t->label, kLabelField, std::string(200, 'P'));
    // An explicit lprefix settles the share of the variable label beforehand: 10 + 1 + 40 = 51
    // characters, far inside the limit, so the level text stays whole.
    t->lprefix = 10;
    zmnprcl(t, 1);
    EXPECT_EQ(text(nodes[0].label, kLabelField), std::string(10, 'P') + " " + std::string(40, 'L'));
}

TEST_F(ParameterNamesTest, NumericLevelsShareTheirAlignment) {
    // For numeric levels the leading blanks common to the whole chain are dropped. The widest
    // level, 100, has five, so 1 keeps 7 - 5 = 2 of its blanks and the digits still line up. For
    // character levels the blanks are part of the value and stay.
    for (const int numeric : {1, 0}) {
        ClassNameRecord* r = record("n", {"       1", "      10", "     100"});
        r->numeric = static_cast<std::int16_t>(numeric);
        zmnprcl(r, 1);
        if (numeric != 0) {
            EXPECT_EQ(text(nodes[0].label, kLabelField), "  1");
            EXPECT_EQ(text(nodes[2].label, kLabelField), "100");
        } else {
            EXPECT_EQ(text(nodes[0].label, kLabelField), "       1");
        }
    }
}

TEST_F(ParameterNamesTest, ColumnNamesJoinTheirParts) {
    ClassNameRecord* g = record("g", {"1", "2"});
    fill(g->label, kLabelField, "Group");
    // Has to run before zmname, which joins the name part g2 and the label Group 2 made here.
    zmnprcl(g, 1);
    QuantNameComponent age{};
    fill(age.name, kNameField, "age");
    fill(age.label, kLabelField, "");
    LevelNameNode* levels[] = {&nodes[1]};
    QuantNameComponent* quants[] = {&age};
    ParameterNameEntry e{};
    e.classComponents = levels;
    e.quantComponents = quants;
    e.nclass = 1;
    e.nquant = 1;
    zmname(&e, 1);
    EXPECT_EQ(text(e.name, kNameField), "g2age");
    // A blank continuous label takes the name beside a CLASS component.
    EXPECT_EQ(text(e.label, kLabelField), "Group 2 * age");
    // Turns the order round in both the name and the label. The separator applies to the label,
    // where it replaces the default of an asterisk between blanks, and the name parts still meet
    // without one.
    e.continuousFirst = 1;
    const char sep[] = ":";
    e.sepint = {1, sep};
    zmname(&e, 1);
    EXPECT_EQ(text(e.name, kNameField), "ageg2");
    EXPECT_EQ(text(e.label, kLabelField), "age:Group 2");
}

TEST_F(ParameterNamesTest, ContinuousComponentsShareANarrowName) {
    setOption("VARNAMELEN", "8");
    ASSERT_EQ(zvnamlen(), 8);
    QuantNameComponent q[3]{};
    const char* names[] = {"a1234567", "b1234567", "c1234567"};
    QuantNameComponent* parts[3];
    for (int i = 0; i < 3; ++i) {
        fill(q[i].name, kNameField, names[i]);
        fill(q[i].label, kLabelField, "");
        parts[i] = &q[i];
    }
    ParameterNameEntry e{};
    e.quantComponents = parts;
    e.nquant = 3;
    zmname(&e, 1);
    // Three names of eight characters must share eight. The later two keep one character each and
    // the first takes the remaining 8 - 2 = 6. The label has room for the full names.
    EXPECT_EQ(text(e.name, kNameField), "a12345bc");
    EXPECT_EQ(text(e.label, kLabelField), "a1234567 * b1234567 * c1234567");
}

TEST_F(ParameterNamesTest, SmallTextServices) {
    char target[12];
    fill(target, 12, "ab");
    // Trailing blanks of both texts are ignored, so the separator comes directly behind ab. When
    // the target is blank, as below, the separator is left out.
    zmnlcon(target, "cd  ", 12, 4, "--", 2);
    EXPECT_EQ(text(target, 12), "ab--cd");
    fill(target, 12, "");
    zmnlcon(target, "cd", 12, 2, "--", 2);
    EXPECT_EQ(text(target, 12), "cd");
    // Blanks inside both sources are removed before joining: abc and de make abcde, which is cut
    // to the target width of 4.
    zmncomp(target, "a b c", "d e", 4, 5, 3);
    EXPECT_EQ(text(target, 4), "abcd");
    char source[kNameField], just[kNameField];
    fill(source, kNameField, "   name");
    zmnjust(source, just);
    EXPECT_EQ(text(just, zvnamlen()), "name");
    ParameterNameEntry e[2]{};
    fill(e[0].name, kNameField, "short");
    fill(e[1].name, kNameField, std::string(32, 'x'));
    // The suffix must fit within the 32 characters of a name, so a full name gives up its last two
    // and a short one is extended.
    zmnsuff(e, 2, 0, "_1", 2, 0);
    EXPECT_EQ(text(e[0].name, kNameField), "short_1");
    EXPECT_EQ(text(e[1].name, kNameField), std::string(30, 'x') + "_1");
    // With the last argument at 1 the suffix overwrites the end of the name instead of extending
    // it: short_1 becomes shortZZ.
    zmnsuff(e, 1, 0, "ZZ", 2, 1);
    EXPECT_EQ(text(e[0].name, kNameField), "shortZZ");
}

TEST_F(ParameterNamesTest, DumpsListRecordsAndEntries) {
    host.log.capture(true);
    ClassNameRecord* r = record("g", {"1", "2"});
    r->nfl = 3;
    zmnprcl(r, 1);
    EXPECT_EQ(zmnducl(r, 1), 0);
    LevelNameNode* levels[] = {&nodes[0]};
    // The second entry stays empty, so the dump also has to cope with null component arrays and a
    // count of zero.
    ParameterNameEntry e[2]{};
    e[0].classComponents = levels;
    e[0].nclass = 1;
    e[0].effectNumber = 4;
    fill(e[0].name, kNameField, "g1");
    EXPECT_EQ(zmnduef(e, 2), 0);
    const std::string out = host.log.captured();
    EXPECT_NE(out.find("nfl      = 3."), std::string::npos) << out;
    EXPECT_NE(out.find("  class    = 1"), std::string::npos) << out;
    EXPECT_NE(out.find("Name (func num,effect num,nways) -> vars -> levels"), std::string::npos) << out;
    EXPECT_NE(out.find("CLASS: g1"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string(51, '-')), std::string::npos) << out;
}

}  // namespace
}  // namespace tavro
