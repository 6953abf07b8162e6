// Forward, backward and stepwise paths on the lung data against their
// replay with R's coxph (tests/reference/fit/selection.R): every row of the
// EffectsToEnter, EffectsToRemove and ResidualChiSq tables of every step,
// the summary of the steps and the reason the selection stopped.
//
// Tolerance: both sides fit to convergence (here GCONV=1e-16, R to a
// relative change of 1e-12 in log L after Newton's quadratic convergence),
// so the estimates agree to about 1e-10 relative. A score chi-square is of
// second order in an estimate error d (its error is at most d'Id); a Wald
// chi-square W of first order (at most 2 sqrt(W d'Id)). Observed: 1.2e-9
// relative at most. The bound is 1e-6 relative, with an absolute floor of
// 1e-9 for chi-squares near 0, far above the errors and far below any
// difference a wrong column, step or sweep would make.

#include "driver/fit_stage.h"
#include "fit/selection_fixture.h"
#include "fit/selection_paths.h"

namespace tavro::testing_support {
namespace {

using Json = nlohmann::json;

::testing::AssertionResult Near(double actual, double expected) {
    if (std::fabs(actual - expected) <= std::max(1e-6 * std::fabs(expected), 1e-9)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual << " vs " << expected;
}

// One path: the method and the options that differ from the defaults.
struct PathCase {
    const char* name;
    Selection method;
    double slEntry = 0.05;
    double slStay = 0.05;
    Hierarchy hierarchy = Hierarchy::Single;
    int include = 0;
    int start = -1;
    int stop = -1;
    int maxStep = -1;
    bool sequential = false;
    bool stopRes = false;
    const char* stopText = "";  // a piece of the stop note
};

class SelectionPathTest : public SelectionTest, public ::testing::WithParamInterface<PathCase> {};

std::string Trim(const Json& v) {
    std::string s = v.get<std::string>();
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

TEST_P(SelectionPathTest, StepsAndSummaryEqualTheReplay) {
    const PathCase& c = GetParam();
    Select(c.method);
    ctx->model.gconv = 1e-16;
    ctx->model.slEntry = c.slEntry;
    ctx->model.slStay = c.slStay;
    ctx->model.hierarchy = c.hierarchy;
    ctx->model.includeCount = c.include;
    if (c.start >= 0) ctx->model.startCount = c.start;
    if (c.stop >= 0) ctx->model.stopCount = c.stop;
    if (c.maxStep >= 0) ctx->model.maxStep = c.maxStep;
    ctx->model.sequential = c.sequential;
    ctx->model.stopRes = c.stopRes;
    SetStatus();
    fit_and_report(ctx, tvgefr);

    static const auto paths = ReadPaths();
    const std::vector<PathRow>& ref = paths.at(c.name);
    std::vector<PathRow> tests, residuals, summary;
    for (std::size_t i = 0; i < ref.size(); ++i) {
        const PathRow& r = ref[i];
        const bool undone = i + 1 < ref.size() && ref[i + 1].table == "undone";
        if (r.table == "enter" || r.table == "remove") tests.push_back(r);
        if (r.table == "residual" && !undone) residuals.push_back(r);
        if (r.table == "entered" || r.table == "removed") summary.push_back(r);
        if (r.table == "undone") summary.pop_back();
    }
    std::size_t t = 0, rs = 0;
    const Json* summaryTable = nullptr;
    std::string notes;
    const Json document = json();
    for (const Json& item : document["items"]) {
        if (item.value("kind", "") == "note") notes += item["text"].get<std::string>() + "\n";
        const std::string name = item.value("name", "");
        if (name == "EffectsToEnter" || name == "EffectsToRemove") {
            const char* stat = name == "EffectsToEnter" ? "ScoreChiSq" : "WaldChiSq";
            for (std::size_t k = 0; k < item["rows"].size(); ++k, ++t) {
                ASSERT_LT(t, tests.size()) << name;
                const PathRow& r = tests[t];
                SCOPED_TRACE("step " + std::to_string(r.step) + " " + r.effect);
                EXPECT_EQ(Trim(tableCell(item, k, "Effect")), (r.joint ? "<=" : "") + r.effect);
                EXPECT_EQ(tableCell(item, k, "DF").get<double>(), r.df);
                EXPECT_TRUE(Near(tableCell(item, k, stat).get<double>(), r.chisq));
                EXPECT_TRUE(Near(tableCell(item, k, "ProbChiSq").get<double>(), r.p));
            }
        } else if (name == "ResidualChiSq") {
            ASSERT_LT(rs, residuals.size());
            EXPECT_EQ(tableCell(item, 0, "DF").get<double>(), residuals[rs].df);
            EXPECT_TRUE(Near(tableCell(item, 0, "ChiSq").get<double>(), residuals[rs].chisq));
            EXPECT_TRUE(Near(tableCell(item, 0, "ProbChiSq").get<double>(), residuals[rs].p));
            ++rs;
        } else if (name == "ModelBuildingSummary") {
            summaryTable = &item;
        }
    }
    EXPECT_EQ(t, tests.size());
    EXPECT_EQ(rs, residuals.size());
    ASSERT_NE(summaryTable, nullptr);
    ASSERT_EQ((*summaryTable)["rows"].size(), summary.size());
    for (std::size_t k = 0; k < summary.size(); ++k) {
        const PathRow& r = summary[k];
        const bool entered = r.table == "entered";
        EXPECT_EQ(tableCell(*summaryTable, k, "Step").get<double>(), k + 1);
        const char* column = entered ? "EffectEntered" : "EffectRemoved";
        EXPECT_EQ(Trim(tableCell(*summaryTable, k, column)), (r.joint ? "<=" : "") + r.effect);
        EXPECT_EQ(tableCell(*summaryTable, k, "DF").get<double>(), r.df);
        EXPECT_EQ(tableCell(*summaryTable, k, "NumberInModel").get<double>(), r.inModel);
        EXPECT_TRUE(Near(tableCell(*summaryTable, k, entered ? "ScoreChiSq" : "WaldChiSq").get<double>(), r.chisq));
        EXPECT_TRUE(Near(tableCell(*summaryTable, k, "ProbChiSq").get<double>(), r.p));
    }
    EXPECT_NE(notes.find(c.stopText), std::string::npos) << notes;
}

const PathCase kPaths[] = {
    {.name = "forward_single", .method = Selection::Forward, .slEntry = 0.3, .stopText = "0.3 significance level for entry"},
    {.name = "forward_none", .method = Selection::Forward, .slEntry = 0.3, .hierarchy = Hierarchy::None,
     .stopText = "No further effect"},
    {.name = "forward_multiple", .method = Selection::Forward, .slEntry = 0.3, .hierarchy = Hierarchy::Multiple,
     .include = 1, .stopText = "No further effect"},
    {.name = "forward_multiple_all", .method = Selection::Forward, .slEntry = 0.99, .hierarchy = Hierarchy::Multiple,
     .stopText = "Every effect is in the model."},
    {.name = "forward_multipleclass", .method = Selection::Forward, .slEntry = 0.3,
     .hierarchy = Hierarchy::MultipleClass, .stopText = "No further effect"},
    {.name = "forward_sequential", .method = Selection::Forward, .slEntry = 0.3, .hierarchy = Hierarchy::None,
     .sequential = true, .stopText = "The next effect in order does not meet the 0.3"},
    {.name = "forward_stopres", .method = Selection::Forward, .slEntry = 0.3, .stopRes = true,
     .stopText = "residual chi-square of the effects outside the model does not meet the 0.3"},
    {.name = "forward_start_stop", .method = Selection::Forward, .slEntry = 0.5, .start = 2, .stop = 4,
     .stopText = "The model holds STOP=4 effects."},
    {.name = "backward_single", .method = Selection::Backward, .stopText = "meets the 0.05 significance level for staying"},
    {.name = "backward_multiple", .method = Selection::Backward, .hierarchy = Hierarchy::Multiple,
     .stopText = "for staying"},
    {.name = "backward_singleclass", .method = Selection::Backward, .hierarchy = Hierarchy::SingleClass, .include = 1,
     .stopText = "for staying"},
    {.name = "backward_sequential", .method = Selection::Backward, .slStay = 0.3, .hierarchy = Hierarchy::None,
     .sequential = true, .stopText = "The last effect in order does not meet the 0.3"},
    {.name = "backward_stopres", .method = Selection::Backward, .stopRes = true,
     .stopText = "would make the residual chi-square meet the 0.05"},
    {.name = "backward_stop", .method = Selection::Backward, .slStay = 0.5, .stop = 7,
     .stopText = "The model holds STOP=7 effects."},
    // The next effect, age*ph_ecog (p 0.59), fails SLSTAY=0.5: STOP= ends the
    // elimination first.
    {.name = "backward_stop_before_slstay", .method = Selection::Backward, .slStay = 0.5, .stop = 8,
     .stopText = "The model holds STOP=8 effects."},
    {.name = "stepwise_single", .method = Selection::Stepwise, .slEntry = 0.3, .slStay = 0.1,
     .stopText = "the one removed in the previous step"},
    {.name = "stepwise_maxstep", .method = Selection::Stepwise, .slEntry = 0.3, .slStay = 0.1, .maxStep = 3,
     .stopText = "MAXSTEP=3"},
    {.name = "stepwise_start", .method = Selection::Stepwise, .slEntry = 0.3, .slStay = 0.29,
     .hierarchy = Hierarchy::None, .start = 9, .stopText = "No further effect"},
};

INSTANTIATE_TEST_SUITE_P(Lung, SelectionPathTest, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<PathCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace tavro::testing_support
