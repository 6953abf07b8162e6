// Likelihood evaluations between a fit and its report, as a sampler, a
// profile search or a refit makes them: each routine returns into its
// caller's record, so a thousand evaluations at random points leave every
// printed table and every output data set of the step as the fit alone
// leaves them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/derivative_block.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "driver/driver.h"
#include "driver/fit_stage.h"
#include "fit/fit_steps_fixture.h"
#include "likelihood/selectors.h"

namespace tavro {
namespace {

using testing_support::examples_dir;
using testing_support::FitStepsTest;
using testing_support::Json;
using testing_support::read_text;

constexpr int kPoints = 1000;

// Every form of the step's likelihood at kPoints points drawn around the
// estimates (standard normal steps, a fixed seed): the fit form into a
// block of its own, the value form, and the function/gradient/information
// form over every parameter (a parameter map of the test's own in place of
// the step's while it runs, as a caller of that form sets it).
void evaluate_around_fit(ProcContext* ctx, const CoxFit& fitted) {
    const std::int32_t p = ctx->design.parameterCount;
    const FitLikelihoodFn fit = group_fit_routine(ctx);
    if (p == 0 || fit == nullptr || fitted.beta == nullptr) return;
    const SelectorInputs in = selector_inputs(ctx);
    const LogLikValueFn value = ctx->model.competingRisks ? nullptr : value_routine(value_member(in));
    const LikelihoodFn gradient = ctx->model.competingRisks ? nullptr : gradient_routine(gradient_member(in));
    const DerivativeLayout l{p};
    std::vector<double> block(static_cast<std::size_t>(l.totalDoubles()));
    std::vector<double> beta(static_cast<std::size_t>(p)), g(static_cast<std::size_t>(p));
    std::vector<double> h(static_cast<std::size_t>(l.scoreOffset()));
    std::vector<std::int32_t> all(static_cast<std::size_t>(p));
    for (std::int32_t j = 0; j < p; ++j) all[static_cast<std::size_t>(j)] = j;
    ParameterMap everyParameter{p, all.data(), nullptr};
    ParameterMap* stepMap = ctx->likelihood.parameterMap;
    std::mt19937_64 draws(20261215);
    std::normal_distribution<double> step(0.0, 1.0);
    for (int k = 0; k < kPoints; ++k) {
        for (std::int32_t j = 0; j < p; ++j) beta[static_cast<std::size_t>(j)] = fitted.beta[j] + step(draws);
        LikelihoodResult at{.derivatives = block.data()};
        fit(ctx, beta.data(), at);
        double logLik = 0.0;
        if (value != nullptr) value(ctx, beta.data(), &logLik);
        if (gradient != nullptr) {
            std::fill(g.begin(), g.end(), 0.0);
            std::fill(h.begin(), h.end(), 0.0);
            logLik = 0.0;
            if (stepMap != nullptr) ctx->likelihood.parameterMap = &everyParameter;
            gradient(ctx, beta.data(), &logLik, g.data(), h.data());
            ctx->likelihood.parameterMap = stepMap;
        }
    }
}

std::int32_t fit_evaluate_and_report(ProcContext* ctx, CoxFit& fit) {
    const FitLikelihoodFn fitFn = group_fit_routine(ctx);
    const std::int32_t rc = fit_model(ctx, fit, fitFn, nullptr);
    evaluate_around_fit(ctx, fit);
    report_model(ctx, fit, rc, fitFn, nullptr);
    return rc;
}

// What a step shows: the items it added to the document (without their
// place in the document, which grows from run to run), and the files of the
// folder that it wrote (the output data sets and their schemas).
struct StepOutput {
    std::vector<Json> items;
    std::map<std::string, std::string> files;
};

class EvaluationsAfterFitTest : public FitStepsTest {
protected:
    EvaluationsAfterFitTest() {
        host.loader.setDirectory(TAVRO_BIN_DIR);  // the optimizer module of the refits
        for (const char* f : {"bladder.csv", "mgus2.csv"})
            std::filesystem::copy_file(examples_dir() / f, dir / (std::string("ex_") + f),
                                       std::filesystem::copy_options::overwrite_existing);
    }

    StepOutput runStep(const std::string& program) {
        const std::map<std::string, std::string> before = folderFiles();
        StepOutput out;
        out.items = runItems(program, run_status_any);
        for (Json& item : out.items) item.erase("index");
        for (const auto& [name, text] : folderFiles())
            if (before.count(name) == 0 || before.at(name) != text) out.files[name] = text;
        for (const auto& [name, text] : out.files) std::filesystem::remove(dir / name);
        return out;
    }

    std::map<std::string, std::string> folderFiles() const {
        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
            if (e.is_regular_file()) files[std::filesystem::relative(e.path(), dir).string()] = read_text(e.path());
        return files;
    }
};

// One program per likelihood family and per stage that reads the fit after
// it: TIES=EFRON with CLASS effects, Type 3 LR and score refits, TEST and
// HAZARDRATIO statements, profile-likelihood limits and OUTPUT; BRESLOW
// with FIRTH; DISCRETE and EXACT; (start, stop] rows with the robust
// sandwich and BASELINE; the Fine-Gray model; a stepwise selection.
const struct {
    const char* name;
    const char* program;
} kPrograms[] = {
    {"efron", "proc tavro data=veteran;\n   class celltype trt;\n"
              "   model time*status(0) = karno age celltype trt / ties=efron type3(all) risklimits=both;\n"
              "   cells: test celltypeadeno = celltypesmallcell;\n   hazardratio trt / cl=both;\n"
              "   output out=scatter_out xbeta=xb resmart=rm resdev=rd;\nrun;\n"},
    {"firth", "proc tavro data=veteran;\n   model time*status(0) = karno age / ties=breslow firth risklimits=pl;\nrun;\n"},
    {"discrete", "proc tavro data=lung;\n   model time*status(1) = age sex / ties=discrete;\nrun;\n"},
    {"exact", "proc tavro data=veteran;\n   model time*status(0) = karno trt / ties=exact;\nrun;\n"},
    {"counting", "proc tavro data=ex_bladder covs(aggregate) covm;\n   id id;\n"
                 "   model (start, stop)*event(0) = rx number size / ties=efron;\n"
                 "   baseline out=scatter_curves;\nrun;\n"},
    {"heart", "proc tavro data=heart;\n   model (start, time)*status(0) = age year surgery transplant / ties=breslow;\nrun;\n"},
    {"fine-gray", "proc tavro data=ex_mgus2;\n   class sex;\n   model etime*event(0) = age sex mspike / eventcode=1 risklimits;\nrun;\n"},
    {"stepwise", "proc tavro data=lung;\n   model time*status(1) = age sex ph_ecog ph_karno wt_loss / selection=stepwise details;\nrun;\n"},
};

TEST_F(EvaluationsAfterFitTest, ThousandPointsLeaveEveryOutputUnchanged) {
    for (const auto& c : kPrograms) {
        SCOPED_TRACE(c.name);
        const StepOutput fitted = runStep(c.program);
        ASSERT_FALSE(fitted.items.empty()) << callLog();
        const GroupStageFn saved = driver_stages().fit;
        driver_stages().fit = &fit_evaluate_and_report;
        const StepOutput evaluated = runStep(c.program);
        driver_stages().fit = saved;
        ASSERT_EQ(evaluated.items.size(), fitted.items.size());
        for (std::size_t k = 0; k < fitted.items.size(); ++k)
            EXPECT_EQ(evaluated.items[k], fitted.items[k]) << fitted.items[k].value("name", "");
        EXPECT_EQ(evaluated.files, fitted.files);
    }
}

}  // namespace
}  // namespace tavro
