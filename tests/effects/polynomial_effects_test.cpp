// POLYNOMIAL effects: the terms and their order, labels and names,
// separate terms as effects of their own, and the standardization options.
#include "effect_step.h"

#include <algorithm>
#include <map>
#include <vector>

#include "effects/polynomial_effects.h"

namespace tavro {
namespace {

using testing_support::EffectRun;
using testing_support::EffectStepTest;
using testing_support::group_of;
using testing_support::name_of;

// Keeps the order of the records, since the order of the terms is part of what the tests compare.
std::vector<std::string> record_names(const ModelSpec& spec) {
    std::vector<std::string> out;
    for (std::int32_t i = 0; i < spec.constructedCount; ++i) out.push_back(name_of(spec.constructedEffects[i]));
    return out;
}

TEST_F(EffectStepTest, PolynomialTermsAreEffectsOfTheirOwn) {
    ASSERT_EQ(build("effect p = poly(x z / degree=2);", [](const ModelSpec& spec, const EffectRun&) {
        EXPECT_EQ(record_names(spec), (std::vector<std::string>{"x", "z", "x^2", "x*z", "z^2"}));
        const ConstructedEffect* r = spec.constructedEffects;
        const PolynomialSpec& p = *r[0].polySpec;
        EXPECT_EQ(p.termCount, 5);
        // The terms lie end to end without separators, as variable indices: (0), (1), (0,0),
        // (0,1), (1,1). Two terms of one index and three of two make 2 + 6 = 8 entries, so a
        // reader needs the degree of a term to know where the next begins.
        EXPECT_EQ(std::vector<std::int32_t>(p.terms, p.terms + 8), (std::vector<std::int32_t>{0, 1, 0, 0, 0, 1, 1, 1}));
        for (std::int32_t m = 0; m < 5; ++m) {
            SCOPED_TRACE(m);
            EXPECT_EQ(group_of(r[m]), "p");
            EXPECT_EQ(r[m].effectType, ConstructedType::Polynomial);
            EXPECT_EQ(r[m].recordTotal, 5);
            EXPECT_EQ(r[m].groupIndex, 0);
            EXPECT_EQ(r[m].splitPart, 1);
            EXPECT_EQ(r[m].laterPart, m >= 1 ? 1 : 0);
            EXPECT_EQ(r[m].firstOfStatement, m == 0 ? 1 : 0);
            // The count is of factors, with repeats: x^2 has two just as x*z has, which is the
            // degree of the term.
            EXPECT_EQ(r[m].contCount, m < 2 ? 1 : 2);
            EXPECT_EQ(r[m].columnCount, 1);
            EXPECT_EQ(r[m].bufferLength, 1);
            // The records share one buffer and own one neighbouring column each, so record m
            // writes at offset m.
            EXPECT_EQ(r[m].columnBuffer, r[0].columnBuffer + m);
            // This counts the variables of the statement and not those of the term, so it is 2
            // even for x alone.
            EXPECT_EQ(r[m].statementVarCount, 2);
            EXPECT_EQ(r[m].polySpec, &p);
        }
        // The group name is one text shared by the records of the statement, kept apart from the
        // names of the terms.
        EXPECT_EQ(r[0].groupName, r[4].groupName);
        EXPECT_NE(r[0].groupName, r[0].name);
        EXPECT_EQ(p.standardize, PolyStandardize::None);
        // Without STANDARDIZE no array for standardized values is made, and no moments are asked
        // for.
        EXPECT_EQ(p.standardized, nullptr);
        EXPECT_EQ(spec.momentsBlock, nullptr);
    }), 0) << log();
}

TEST_F(EffectStepTest, PolynomialWithoutSeparateTermsHasLabels) {
    ASSERT_EQ(build("effect p = poly(x z / degree=2 noseparate);", [](const ModelSpec& spec, const EffectRun&) {
        // NOSEPARATE keeps the terms together: one record named after the effect, with five
        // columns. The terms then show up as column labels and not as record names.
        ASSERT_EQ(spec.constructedCount, 1);
        const ConstructedEffect& r = spec.constructedEffects[0];
        EXPECT_EQ(name_of(r), "p");
        EXPECT_EQ(group_of(r), "p");
        EXPECT_EQ(r.splitPart, 0);
        EXPECT_EQ(r.columnCount, 5);
        EXPECT_EQ(r.bufferLength, 5);
        // The width is that of the longest label, x^2 with three characters. Labels are read below
        // with their own lengths.
        EXPECT_EQ(r.labelWidth, 3);
        std::vector<std::string> labels;
        for (std::int32_t m = 0; m < 5; ++m) labels.emplace_back(r.labels[m], static_cast<std::size_t>(r.labelLengths[m]));
        EXPECT_EQ(labels, (std::vector<std::string>{"x", "z", "x^2", "x*z", "z^2"}));
        EXPECT_EQ(r.polySpec->includeName, 0);
    }), 0) << log();
}

TEST_F(EffectStepTest, PolynomialNamesAndLabelStyles) {
    struct Case {
        const char* statement;
        std::vector<std::string> names;
        const char* note;
    };
    // MDEGREE bounds the exponent of a single variable, so with 1 and two variables nothing
    // follows x*z, even at degree 3. Standardized variables get the prefix s_ unless PREFIX= says
    // otherwise. EXPAND writes a power as a product, but gives way to EXPONENT with a note. A
    // variable listed twice counts once. Three variables to degree 2 give 3 + 6 = 9 terms.
    const Case cases[] = {
        {"poly(x z / degree=3 mdegree=1)", {"x", "z", "x*z"}, nullptr},
        {"poly(x / degree=3 standardize labelstyle=expand)", {"s_x", "s_x*s_x", "s_x*s_x*s_x"}, nullptr},
        {"poly(x z / degree=2 labelstyle=(includename productsymbol=none))", {"p_x", "p_z", "p_x^2", "p_xz", "p_z^2"}, nullptr},
        {"poly(x / degree=2 labelstyle=(expand exponent))", {"x", "x^2"}, "EXPAND is ignored"},
        {"poly(x z / degree=2 labelstyle=(exponent='**' productsymbol=' by '))", {"x", "z", "x**2", "x by z", "z**2"}, nullptr},
        {"poly(x / degree=2 standardize(prefix='c_')=center)", {"c_x", "c_x^2"}, nullptr},
        {"poly(x / degree=2 standardize(prefix=none))", {"x", "x^2"}, nullptr},
        {"poly(x z x / degree=2 mdegree=1)", {"x", "z", "x*z"}, nullptr},
        {"polynomial(x z w1 / degree=2)", {"x", "z", "w1", "x^2", "x*z", "x*w1", "z^2", "z*w1", "w1^2"}, nullptr},
    };
    // The names are copied out in the callback and compared after the return code is known to be
    // 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        std::vector<std::string> names;
        ASSERT_EQ(build(std::string("effect p = ") + c.statement + ";",
                        [&](const ModelSpec& spec, const EffectRun&) { names = record_names(spec); }), 0) << log();
        EXPECT_EQ(names, c.names);
        if (c.note != nullptr) {
            EXPECT_TRUE(logged(c.note)) << log();
        }
    }
}

TEST_F(EffectStepTest, PolynomialStandardization) {
    ASSERT_EQ(build("effect p = poly(x z / standardize(method=moments)=scale); effect q = poly(w1 / standardize);",
                    [](const ModelSpec& spec, const EffectRun&) {
        const PolynomialSpec& p = *spec.constructedEffects[0].polySpec;
        EXPECT_EQ(p.standardize, PolyStandardize::Scale);
        EXPECT_EQ(p.method, PolyScaleMethod::Moments);
        // SCALE divides without moving the values, so there are scales but no centres. The bare
        // option on q asks for both and takes them from the range.
        EXPECT_EQ(p.centres, nullptr);
        EXPECT_NE(p.scales, nullptr);
        EXPECT_NE(p.standardized, nullptr);
        // p has no DEGREE option and gives one record each for x and z, so q starts at record 2.
        const PolynomialSpec& q = *spec.constructedEffects[2].polySpec;
        EXPECT_EQ(q.standardize, PolyStandardize::CenterScale);
        EXPECT_EQ(q.method, PolyScaleMethod::Range);
        EXPECT_NE(q.centres, nullptr);
        EXPECT_NE(q.scales, nullptr);
        // Moments over the analysis variables that constructed effects use.
        ASSERT_NE(spec.momentsBlock, nullptr);
        // METHOD=MOMENTS fills the unweighted block alone. The list also holds w1, although q is
        // standardized by its range.
        EXPECT_EQ(spec.weightedMomentsBlock, nullptr);
        const MomentBlock& b = *spec.momentsBlock;
        EXPECT_EQ(std::vector<std::int32_t>(b.momentVars, b.momentVars + b.momentVarCount), (std::vector<std::int32_t>{0, 1, 2}));
        EXPECT_NE(b.sums, nullptr);
        EXPECT_NE(b.sumSquares, nullptr);
    }), 0) << log();
}

TEST_F(EffectStepTest, PolynomialMomentBlocks) {
    // p is the one effect that asks for weighted moments, but the block covers the variables of
    // the other constructed effects too, including the weight variable of m and the x of q. The
    // positions come out in ascending order and not in the order of the statements.
    ASSERT_EQ(build("class a; effect m = mm(a / weight=(w2)); effect p = poly(z / standardize(method=wmoments));"
                    "effect q = poly(x / standardize(method=moments)=none);",
                    [](const ModelSpec& spec, const EffectRun&) {
        EXPECT_EQ(spec.momentsBlock, nullptr);  // STANDARDIZE=NONE asks for nothing
        ASSERT_NE(spec.weightedMomentsBlock, nullptr);
        const MomentBlock& b = *spec.weightedMomentsBlock;
        // Every record's continuous positions: w2 (1), z (2) and x (0).
        EXPECT_EQ(std::vector<std::int32_t>(b.momentVars, b.momentVars + b.momentVarCount), (std::vector<std::int32_t>{0, 1, 2}));
        EXPECT_EQ(spec.constructedEffects[2].polySpec->standardize, PolyStandardize::None);
        // With NONE no prefix is kept, so the term names stay plain.
        EXPECT_EQ(spec.constructedEffects[2].polySpec->prefixLength, 0);
    }), 0) << log();
}

TEST_F(EffectStepTest, PolynomialRefusesClassAndCharacterVariables) {
    std::int32_t code = 0;
    // The callback is reached for a refused effect as well, which is how the specification code
    // gets out. The return value 1 tells that the effects were refused.
    EXPECT_EQ(build("class a; effect p = poly(a x);", [&](const ModelSpec&, const EffectRun& run) { code = run.specCode; }), 1);
    EXPECT_EQ(code, 1012);
    EXPECT_TRUE(logged("The POLYNOMIAL effect p cannot contain CLASS variables")) << log();
    // ch is not in a CLASS statement, so it passes the first rule and is stopped by its type.
    EXPECT_EQ(build("effect p = poly(x ch);"), 1);
    EXPECT_TRUE(logged("Variable ch of effect p is not numeric")) << log();
}

// The terms against a count of multisets made independently: every
// nondecreasing index sequence up to the degree with no index more than
// monomialDegree times, in increasing lexicographic order within a degree.
TEST(PolynomialTerms, AgreeWithAnEnumerationOfMultisets) {
    // The values are the number of variables, the degree and the largest exponent of one variable.
    // For (3, 3, 1) the terms are three singles, three pairs and one triple, seven in total.
    for (const auto& [n, degree, mdeg] : {std::tuple{1, 4, 4}, std::tuple{2, 2, 2}, std::tuple{3, 3, 1},
                                          std::tuple{3, 4, 2}, std::tuple{4, 3, 3}, std::tuple{2, 5, 2}}) {
        SCOPED_TRACE(testing::Message() << n << " " << degree << " " << mdeg);
        std::vector<std::vector<std::int32_t>> expected;
        for (std::int32_t d = 1; d <= degree; ++d) {
            std::vector<std::vector<std::int32_t>> level;
            std::vector<std::int32_t> t(static_cast<std::size_t>(d), 0);
            while (true) {
                std::map<std::int32_t, std::int32_t> counts;
                for (std::int32_t v : t) ++counts[v];
                // The exponent limit is a filter on what is kept. Sequences that break it are
                // still stepped through, because the next valid one may be reached from them.
                if (std::all_of(counts.begin(), counts.end(), [&](const auto& c) { return c.second <= mdeg; })) level.push_back(t);
                std::int32_t i = d - 1;  // next nondecreasing sequence
                while (i >= 0 && t[static_cast<std::size_t>(i)] == n - 1) --i;
                if (i < 0) break;
                // The rightmost index that can still grow goes up by one, and the places behind it
                // take the same value, the smallest that keeps the sequence nondecreasing. With n
                // = 3, (0,1,2) has its last place at the top, so the middle one is raised and
                // (0,2,2) follows. The loop ends when all places hold n - 1.
                const std::int32_t v = t[static_cast<std::size_t>(i)] + 1;
                for (std::int32_t j = i; j < d; ++j) t[static_cast<std::size_t>(j)] = v;
            }
            expected.insert(expected.end(), level.begin(), level.end());
        }
        // A term of degree d takes d entries, so the flat array is sized by the sum of the lengths
        // and not by the number of terms.
        std::size_t entries = 0;
        for (const auto& t : expected) entries += t.size();
        std::vector<std::int32_t> sizes(static_cast<std::size_t>(degree), 0), flat(entries);
        polynomial_terms(n, degree, mdeg, sizes.data(), flat.data());
        std::vector<std::vector<std::int32_t>> got;
        std::size_t at = 0;
        // Cuts the flat array back into terms with the sizes per degree. For (2, 2, 2) the sizes
        // are 2 and 3, the terms start at 0, 1, 2, 4 and 6, and the position ends at 8.
        for (std::int32_t d = 1; d <= degree; ++d) {
            for (std::int32_t k = 0; k < sizes[static_cast<std::size_t>(d - 1)]; ++k, at += static_cast<std::size_t>(d)) {
                got.emplace_back(flat.begin() + static_cast<std::ptrdiff_t>(at), flat.begin() + static_cast<std::ptrdiff_t>(at + d));
            }
        }
        EXPECT_EQ(got, expected);
        EXPECT_EQ(polynomial_term_count(n, degree, mdeg), static_cast<std::int64_t>(expected.size()));
        // counts[d] belongs to degree d + 1, in step with the sizes that polynomial_terms wrote.
        const std::vector<std::int64_t> counts = polynomial_term_counts(n, degree, mdeg);
        for (std::size_t d = 0; d < counts.size(); ++d) EXPECT_EQ(counts[d], sizes[d]);
    }
    // 100 variables to degree 10: C(109, 10) terms of degree 10 alone.
    EXPECT_GT(polynomial_term_count(100, 10, 10), std::int64_t{INT32_MAX});
    // Two variables each at most once: three terms however high the degree.
    EXPECT_EQ(polynomial_term_count(2, 1000000000, 1), 3);
}

// More terms than an int can count end the step as an allocation that
// cannot be met, separate or not.
TEST_F(EffectStepTest, PolynomialWithTooManyTerms) {
    for (const char* options : {"degree=40", "degree=40 noseparate"}) {
        SCOPED_TRACE(options);
        // Eleven variables to degree 40 give C(51, 11) - 1 terms, about 4.8e10, against an int
        // limit of 2147483647. The count must therefore be made in 64 bits and tested before
        // memory is asked for.
        EXPECT_EQ(build(std::string("effect p = poly(t c x z w1 w2 a g per s1 r / ") + options + ");"), -1);
        // Stops the test here when there is no code, since back() on an empty vector is undefined.
        ASSERT_FALSE(codes.empty());
        EXPECT_EQ(codes.back(), 1016);
        EXPECT_TRUE(logged("Out of memory")) << log();
    }
}

// extendStart: the terms of degree d + 1 that begin with v are v times each
// term from extendStart[d][v] to the end of degree d.
TEST_F(EffectStepTest, PolynomialExtensionStarts) {
    // With at most two of each variable there are 3, 6, 7 and 6 terms in the four degrees, 22 in
    // total. The limit matters here: without it the starts would simply be the first term whose
    // leading index is not below v.
    ASSERT_EQ(build("effect p = poly(x z w1 / degree=4 mdegree=2 noseparate);", [](const ModelSpec& spec, const EffectRun&) {
        const PolynomialSpec& p = *spec.constructedEffects[0].polySpec;
        std::vector<std::vector<std::int32_t>> terms;
        const std::int32_t* at = p.terms;
        for (std::int32_t d = 1; d <= p.degree; ++d) {
            for (std::int32_t k = 0; k < p.termsPerDegree[d - 1]; ++k, at += d) terms.emplace_back(at, at + d);
        }
        ASSERT_EQ(static_cast<std::int32_t>(terms.size()), p.termCount);
        for (std::int32_t d = 1; d < p.degree; ++d) {
            for (std::int32_t v = 0; v < p.varCount; ++v) {
                SCOPED_TRACE(testing::Message() << "degree " << d << " variable " << v);
                std::vector<std::vector<std::int32_t>> made, begun;
                // One row per degree and one column per variable, with starts that index the whole
                // term list. For degree 2 and variable 0 the start is 4 and not 3: term 3 is
                // (0,0), and a further 0 would exceed the limit of two. For variable 2 no term of
                // degree 2 can be extended, and both lists are empty.
                const std::int32_t start = p.extendStart[(d - 1) * p.varCount + v];
                for (std::int32_t m = start; m < p.termsUpTo[d]; ++m) {
                    made.push_back(terms[static_cast<std::size_t>(m)]);
                    made.back().insert(made.back().begin(), v);
                }
                // termsUpTo[d] counts the terms up to degree d, so it is also the index of the
                // first term of degree d + 1. The values here are 3, 9, 16 and 22.
                for (std::int32_t m = p.termsUpTo[d]; m < p.termsUpTo[d + 1]; ++m) {
                    if (terms[static_cast<std::size_t>(m)][0] == v) begun.push_back(terms[static_cast<std::size_t>(m)]);
                }
                // The order is compared too: putting v in front of a sorted run of terms must give
                // the next degree in its own order, without sorting again.
                EXPECT_EQ(made, begun);
            }
        }
    }), 0) << log();
}

}  // namespace
}  // namespace tavro
