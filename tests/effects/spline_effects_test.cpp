// SPLINE effects: the options read into a SplineSpec, the notes that
// resolve conflicting options, knot-list checks and the parts of an effect
// given in parts with their names.
#include "effect_step.h"

#include <vector>

#include "host/missing.h"

namespace tavro {
namespace {

using testing_support::EffectRun;
using testing_support::EffectStepTest;
using testing_support::group_of;
using testing_support::name_of;

// A null pointer gives an empty vector whatever n says, so a list that was not filled in shows up
// as a failed comparison instead of a read through null.
std::vector<double> doubles(const double* p, std::int32_t n) { return p == nullptr ? std::vector<double>{} : std::vector<double>(p, p + n); }

// The checks run in the callback that build hands the finished ModelSpec. An ASSERT that fails in
// there leaves only the callback; the outer ASSERT_EQ then still compares build's own result with
// 0 and prints the log.
TEST_F(EffectStepTest, SplineDefaults) {
    ASSERT_EQ(build("effect s = spline(x z);", [](const ModelSpec& spec, const EffectRun& run) {
        ASSERT_EQ(spec.constructedCount, 1);
        const ConstructedEffect& r = spec.constructedEffects[0];
        EXPECT_EQ(name_of(r), "s");
        EXPECT_EQ(r.effectType, ConstructedType::Spline);
        EXPECT_EQ(r.contCount, 2);
        EXPECT_EQ(r.statementVarCount, 2);
        EXPECT_EQ(r.splitPart, 0);
        const SplineSpec& s = *r.splineSpec;
        EXPECT_EQ(s.basis, SplineBasis::BSpline);
        EXPECT_EQ(s.degree, 3);
        EXPECT_EQ(s.knotMethod, KnotMethod::Equal);
        EXPECT_EQ(s.knotCount, 3);
        EXPECT_EQ(s.powerTerms, TruncatedPowers::InterceptAndPowers);
        EXPECT_EQ(s.separate, 0);
        // A bound that was not given is a missing value, not 0: zero is a legitimate bound, as the
        // KNOTMAX= date in SplineKnotLists shows.
        EXPECT_TRUE(is_missing(s.knotMin));
        EXPECT_TRUE(is_missing(s.knotMax));
        EXPECT_NE(s.knotCounts, nullptr);
        EXPECT_NE(s.knotArrays, nullptr);
        EXPECT_EQ(run.specCode, 0);
    }), 0) << log();
}

// Options that conflict: the notes, in order, and what each leaves.
TEST_F(EffectStepTest, SplineConflictingOptions) {
    // One row per option string. The notes are log fragments in the order they must appear; an
    // empty list stands for a run that ends with code 0.
    struct Case {
        const char* options;
        std::vector<const char*> notes;
        SplineBasis basis;
        KnotMethod method;
        std::int32_t degree;
        bool rangeKept;  // KNOTMIN= stays
    };
    // A note does not imply that the value is dropped. With the truncated power basis KNOTMIN=1 is
    // reported but stays in the spec, while DATABOUNDARY and LISTWITHBOUNDARY set it back to
    // missing. In the second row BASIS= is reported before DEGREE=, and both give way to
    // NATURALCUBIC.
    const Case cases[] = {
        {"naturalcubic degree=2", {"has degree 3"}, SplineBasis::TruncatedPower, KnotMethod::Equal, 3, false},
        {"naturalcubic degree=2 basis=bspline", {"BASIS=BSPLINE is ignored", "has degree 3"},
         SplineBasis::TruncatedPower, KnotMethod::Equal, 3, false},
        {"basis=tpf knotmethod=multiscale", {"KNOTMETHOD=EQUAL is used"}, SplineBasis::TruncatedPower, KnotMethod::Equal, 3, false},
        {"basis=tpf knotmin=1", {"do not apply to the truncated power"}, SplineBasis::TruncatedPower, KnotMethod::Equal, 3, true},
        {"basis=tpf databoundary", {"DATABOUNDARY does not apply"}, SplineBasis::TruncatedPower, KnotMethod::Equal, 3, false},
        {"basis=tpf knotmethod=listwithboundary(1 2 3)", {"KNOTMETHOD=LIST is used"}, SplineBasis::TruncatedPower,
         KnotMethod::List, 3, false},
        {"databoundary knotmin=1", {"ignored with DATABOUNDARY"}, SplineBasis::BSpline, KnotMethod::Equal, 3, false},
        {"knotmin=1 knotmethod=listwithboundary(1 2 3 4 5 6)", {"ignored with KNOTMETHOD=LISTWITHBOUNDARY"},
         SplineBasis::BSpline, KnotMethod::ListWithBoundary, 3, false},
        {"knotmin=1 degree=2", {}, SplineBasis::BSpline, KnotMethod::Equal, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        SplineSpec s{};
        // -1 is neither of the codes expected below (0 or 4), so a callback that did not run fails
        // the comparison.
        std::int32_t code = -1;
        ASSERT_EQ(build(std::string("effect s = spline(x / ") + c.options + ");", [&](const ModelSpec& spec, const EffectRun& run) {
            // The struct is copied out and only its plain values are read after build returns;
            // none of the pointers in the copy is followed.
            s = *spec.constructedEffects[0].splineSpec;
            code = run.specCode;
        }), 0) << log();
        EXPECT_EQ(s.basis, c.basis);
        EXPECT_EQ(s.knotMethod, c.method);
        EXPECT_EQ(s.degree, c.degree);
        EXPECT_EQ(!is_missing(s.knotMin), c.rangeKept);
        // One note or several give the same code 4: it tells that something was reported, not how
        // much.
        EXPECT_EQ(code, c.notes.empty() ? 0 : 4);
        // Each search starts where the previous note was found, so a note that stands only before
        // its predecessor is not found and the order is checked along with the text.
        std::size_t at = 0;
        for (const char* note : c.notes) {
            const std::size_t found = log().find(note, at);
            ASSERT_NE(found, std::string::npos) << note << "\n" << log();
            at = found;
        }
    }
}

TEST_F(EffectStepTest, SplineKnotLists) {
    // Knots are sorted and a value may occur at most DEGREE+1 times, 4 for the default cubic. Of
    // the five ones a single one goes and the 2 moves to the end, which leaves five knots;
    // dropping a knot is a note with code 4, not a stop.
    ASSERT_EQ(build("effect s = spline(x / knotmethod=list(2 1 1 1 1 1) details);", [](const ModelSpec& spec, const EffectRun& run) {
        const SplineSpec& s = *spec.constructedEffects[0].splineSpec;
        EXPECT_EQ(doubles(s.knotList, s.knotCount), (std::vector<double>{1, 1, 1, 1, 2}));
        EXPECT_EQ(run.specCode, 4);
    }), 0) << log();
    EXPECT_TRUE(logged("Knots of effect s that repeat a value more than 4 times were dropped"));

    // The fractions are sorted but stay fractions in knotList; they are not yet turned into
    // positions on the range of x.
    ASSERT_EQ(build("effect s = spline(x / knotmethod=rangefractions(0.5 0.25 1));", [](const ModelSpec& spec, const EffectRun&) {
        const SplineSpec& s = *spec.constructedEffects[0].splineSpec;
        EXPECT_EQ(s.knotMethod, KnotMethod::RangeFractions);
        EXPECT_EQ(doubles(s.knotList, s.knotCount), (std::vector<double>{0.25, 0.5, 1}));
    }), 0) << log();

    // The TO list includes both ends, 1 and 3, which makes five knots. The date literal is read as
    // a plain number, here 0, and must remain distinct from a missing KNOTMAX=.
    ASSERT_EQ(build("effect s = spline(x / knotmethod=list(1 to 3 by 0.5) knotmin=-1.5 knotmax='01jan1960'd);",
                    [](const ModelSpec& spec, const EffectRun&) {
        const SplineSpec& s = *spec.constructedEffects[0].splineSpec;
        EXPECT_EQ(doubles(s.knotList, s.knotCount), (std::vector<double>{1, 1.5, 2, 2.5, 3}));
        EXPECT_EQ(s.knotMin, -1.5);
        EXPECT_EQ(s.knotMax, 0.0);
    }), 0) << log();
}

TEST_F(EffectStepTest, SplinePercentiles) {
    // PERCENTILES(5) stores a number of knots, while PERCENTILELIST stores the values themselves;
    // percentileForm tells which of the two knotCount describes.
    ASSERT_EQ(build("effect s = spline(x / knotmethod=percentiles(5));", [](const ModelSpec& spec, const EffectRun&) {
        const SplineSpec& s = *spec.constructedEffects[0].splineSpec;
        EXPECT_EQ(s.knotMethod, KnotMethod::Percentiles);
        EXPECT_EQ(s.percentileForm, PercentileForm::Count);
        EXPECT_EQ(s.knotCount, 5);
    }), 0) << log();

    // Repeats beyond DEGREE+1 leave the statement's own list while the
    // statements are counted: one note.
    ASSERT_EQ(build("effect s = spline(x / degree=1 knotmethod=percentilelist(50 10 10 10));",
                    [](const ModelSpec& spec, const EffectRun&) {
        const SplineSpec& s = *spec.constructedEffects[0].splineSpec;
        EXPECT_EQ(s.percentileForm, PercentileForm::List);
        EXPECT_EQ(doubles(s.percentiles, s.knotCount), (std::vector<double>{10, 10, 50}));
    }), 0) << log();
    // The first and the last match are at the same place only if the text does not occur twice.
    EXPECT_EQ(log().find("more than 2 times"), log().rfind("more than 2 times")) << log();

    // An empty list changes the form from List to Count, so that knotCount is 3 and no percentile
    // values are expected; the replacement is reported with code 4.
    ASSERT_EQ(build("effect s = spline(x / knotmethod=percentilelist());", [](const ModelSpec& spec, const EffectRun& run) {
        const SplineSpec& s = *spec.constructedEffects[0].splineSpec;
        EXPECT_EQ(s.percentileForm, PercentileForm::Count);
        EXPECT_EQ(s.knotCount, 3);
        EXPECT_EQ(run.specCode, 4);
    }), 0) << log();
    EXPECT_TRUE(logged("PERCENTILELIST is empty; PERCENTILES(3) is used"));
}

// A percentile outside 0..100, which the grammar refuses before it gets
// here, stops the processing.
TEST_F(EffectStepTest, SplinePercentileOutOfRange) {
    // The statement text itself is valid, so it gets through the grammar; the hook then changes
    // the parsed nodes before the effects are built from them.
    testing_support::g_prepare = [](StatementNode* statements) {
        for (StatementNode* n = statements; n != nullptr; n = n->next) {
            // The blank in "EFFECT " belongs to the comparison: seven characters are compared, so
            // a longer word that merely begins with EFFECT does not match.
            if (std::memcmp(n->word, "EFFECT ", 7) != 0) continue;
            // Index 1 is the second percentile, so 10 50 becomes 10 120. The statement must
            // therefore list at least two values.
            static_cast<double*>(n->options[slot::effect::kSplineKnotmethodPercentilelist].list)[1] = 120;
        }
    };
    std::int32_t code = 0;
    // The callback runs even though build returns 1; otherwise code would keep its initial 0 and
    // the comparison with 1012 would fail.
    EXPECT_EQ(build("effect s = spline(x / knotmethod=percentilelist(10 50));",
                    [&](const ModelSpec&, const EffectRun& run) { code = run.specCode; }), 1);
    EXPECT_EQ(code, 1012);
    EXPECT_TRUE(logged("The percentile 120 of PERCENTILELIST does not lie from 0 to 100")) << log();
}

TEST_F(EffectStepTest, SplineStops) {
    struct Case {
        const char* options;
        const char* message;
    };
    // The two rows without basis functions count down to zero: no knots and no powers in the
    // first, 2 knots - 2 with neither intercept nor powers in the second. LISTWITHBOUNDARY needs 2
    // * DEGREE knots, 6 for a cubic. The repeated 2 in the last row is within the DEGREE+1 repeats
    // allowed elsewhere, but a natural cubic spline stops on it.
    const Case cases[] = {
        {"knotmethod=multiscale(startlevel=5 endscale=3)", "STARTLEVEL=5 is greater than ENDSCALE=3 in the SPLINE effect s"},
        {"basis=tpf(nopowers) knotmethod=equal(0)", "The SPLINE effect s has no basis functions"},
        {"naturalcubic basis=tpf(noint nopowers) knotmethod=equal(2)", "The SPLINE effect s has no basis functions"},
        {"knotmethod=listwithboundary(1 2 3)", "degree 3 with KNOTMETHOD=LISTWITHBOUNDARY needs at least 6 knots"},
        {"naturalcubic knotmethod=list(1 2 2 3)", "natural cubic spline s has two equal knots"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        std::int32_t code = 0;
        EXPECT_EQ(build(std::string("effect s = spline(x / ") + c.options + ");",
                        [&](const ModelSpec&, const EffectRun& run) { code = run.specCode; }), 1) << log();
        EXPECT_EQ(code, 1012);
        EXPECT_TRUE(logged(c.message)) << log();
    }
    EXPECT_EQ(build("effect s = spline(ch);"), 1);
    EXPECT_TRUE(logged("Variable ch of effect s is not numeric"));
}

TEST_F(EffectStepTest, SplineBasisFunctionCounts) {
    // b = knots + DEGREE + 1, less DEGREE + 1 without powers: 3 here.
    ASSERT_EQ(build("effect s = spline(x / basis=tpf(nopowers) degree=3 knotmethod=equal(3));",
                    [](const ModelSpec& spec, const EffectRun& run) {
        EXPECT_EQ(spec.constructedEffects[0].splineSpec->powerTerms, TruncatedPowers::None);
        EXPECT_EQ(run.specCode, 0);
    }), 0) << log();
    // Two knots are enough to go on, with 2 - 2 + 2 = 2 functions left, so this is a note in the
    // log and not a stop as in SplineStops.
    ASSERT_EQ(build("effect s = spline(x / naturalcubic knotmethod=equal(2));"), 0) << log();
    EXPECT_TRUE(logged("fewer than three knots"));
}

TEST_F(EffectStepTest, SplineSplitIntoBasisFunctions) {
    ASSERT_EQ(build("effect s = spline(x z / split details);", [](const ModelSpec& spec, const EffectRun& run) {
        ASSERT_EQ(spec.constructedCount, 14);  // 3 equal knots, degree 3: 7 functions a variable
        EXPECT_EQ(run.ranges[0].count, 14);
        const ConstructedEffect* r = spec.constructedEffects;
        for (std::int32_t k = 0; k < 14; ++k) {
            SCOPED_TRACE(k);
            // l is the place within the variable's own block of seven: k = 9 is the third function
            // of z, named s_z:3.
            const std::int32_t l = k % 7;
            EXPECT_EQ(name_of(r[k]), std::string(k < 7 ? "s_x:" : "s_z:") + std::to_string(l + 1));
            EXPECT_EQ(group_of(r[k]), "s");
            EXPECT_EQ(r[k].effectType, ConstructedType::Spline);
            EXPECT_EQ(r[k].recordTotal, 14);
            // groupIndex is the index of the first record of the block, 0 for x and 7 for z, not a
            // running number of the groups.
            EXPECT_EQ(r[k].groupIndex, k < 7 ? 0 : 7);
            EXPECT_EQ(r[k].splitPart, 1);
            // laterPart starts again with each variable (0 at k = 0 and k = 7), whereas
            // firstOfStatement and details are set on record 0 alone.
            EXPECT_EQ(r[k].laterPart, l >= 1 ? 1 : 0);
            EXPECT_EQ(r[k].firstOfStatement, k == 0 ? 1 : 0);
            EXPECT_EQ(r[k].details, k == 0 ? 1 : 0);
            EXPECT_EQ(r[k].contCount, 1);
            // This compares addresses: the records of a variable point to the same entry of one
            // shared position array, and those of z point one entry further.
            EXPECT_EQ(r[k].contPositions, r[0].contPositions + (k < 7 ? 0 : 1));
            EXPECT_EQ(r[k].splineSpec->split, 1);
        }
        EXPECT_EQ(r[0].statementRecordCount, 14);
        EXPECT_EQ(r[0].statementVarCount, 2);
        EXPECT_EQ(r[0].contPositions[1], 1);  // z appended behind x
        // Unlike the positions, the spec and its knotCounts array are separate for these records,
        // with equal contents, so a change made through one does not reach the other.
        EXPECT_NE(r[1].splineSpec, r[0].splineSpec);
        EXPECT_NE(r[1].splineSpec->knotCounts, r[0].splineSpec->knotCounts);
        EXPECT_EQ(r[1].splineSpec->knotCount, 3);
    }), 0) << log();
}

TEST_F(EffectStepTest, SplineMultiscaleParts) {
    // SEPARATE makes one record per scale from STARTLEVEL to ENDSCALE, and each is a group of its
    // own, hence groupIndex 0 and 1.
    ASSERT_EQ(build("effect s = spline(x / separate knotmethod=multiscale(startlevel=2 endscale=3));",
                    [](const ModelSpec& spec, const EffectRun&) {
        ASSERT_EQ(spec.constructedCount, 2);
        const ConstructedEffect* r = spec.constructedEffects;
        EXPECT_EQ(name_of(r[0]), "s_S2");
        EXPECT_EQ(name_of(r[1]), "s_S3");
        EXPECT_EQ(*r[0].splineSpec->scaleCell, 2);
        EXPECT_EQ(*r[1].splineSpec->scaleCell, 3);
        EXPECT_EQ(r[0].groupIndex, 0);
        EXPECT_EQ(r[1].groupIndex, 1);
        EXPECT_EQ(r[1].laterPart, 0);  // SEPARATE does not split the functions
    }), 0) << log();

    ASSERT_EQ(build("effect s = spline(x / split knotmethod=multiscale(startlevel=9 endscale=10));",
                    [](const ModelSpec& spec, const EffectRun&) {
        // The counts follow 2^scale + DEGREE + 1: 512 + 4 = 516 for scale 9 and 1024 + 4 = 1028
        // for scale 10. The numbering in the names restarts with the scale, so record 516 is
        // s_S10:1 and also the groupIndex of the records of scale 10.
        ASSERT_EQ(spec.constructedCount, 516 + 1028);
        const ConstructedEffect* r = spec.constructedEffects;
        EXPECT_EQ(name_of(r[0]), "s_S9:1");
        EXPECT_EQ(name_of(r[515]), "s_S9:516");
        EXPECT_EQ(name_of(r[516]), "s_S10:1");
        EXPECT_EQ(name_of(r[1543]), "s_S10:1028");
        EXPECT_EQ(r[1543].groupIndex, 516);
        EXPECT_EQ(*r[1543].splineSpec->scaleCell, 10);
        EXPECT_EQ(r[1543].recordTotal, 1544);
    }), 0) << log();
}

// The number of split parts of each basis.
TEST_F(EffectStepTest, SplineSplitPartCounts) {
    struct Case {
        const char* options;
        std::int32_t parts;
    };
    // With four knots and degree 3 the truncated power basis has 8 parts; NOINT takes away one and
    // NOPOWERS all DEGREE+1 = 4. The natural cubic row without KNOTMETHOD= has the default 3
    // knots: 3 - 2 + 1 = 2. Degree 0 with boundary knots stands apart from the formula of the
    // first row: 3 parts for 3 knots, not 4.
    const Case cases[] = {
        {"split knotmethod=listwithboundary(1 2 3 4 5 6 7)", 5},  // knots - degree + 1
        {"split degree=0 knotmethod=listwithboundary(1 2 3)", 3},
        {"split basis=tpf knotmethod=equal(4)", 8},                // knots + degree + 1
        {"split basis=tpf(noint) knotmethod=equal(4)", 7},
        {"split basis=tpf(nopowers) knotmethod=equal(4)", 4},
        {"split naturalcubic knotmethod=equal(4)", 4},             // knots - 2 + 2
        {"split naturalcubic basis=tpf(noint)", 2},
        {"split degree=2 knotmethod=percentiles(4)", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        std::int32_t count = -1;
        // With one variable and no scales, constructedCount is the number of basis functions
        // itself.
        ASSERT_EQ(build(std::string("effect s = spline(x / ") + c.options + ");",
                        [&](const ModelSpec& spec, const EffectRun&) { count = spec.constructedCount; }), 0) << log();
        EXPECT_EQ(count, c.parts);
    }
}

}  // namespace
}  // namespace tavro
