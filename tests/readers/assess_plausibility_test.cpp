// The checks that drop an ASSESS request the model cannot support.
#include <gtest/gtest.h>

#include <string>

#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/requests.h"
#include "readers/statement_readers.h"
#include "host/services.h"
#include "support/module_fixture.h"
#include "util/host_helpers.h"

namespace tavro {
namespace {

using testing_support::ModuleTest;

class AssessPlausibilityTest : public ModuleTest {};

TEST_F(AssessPlausibilityTest, FirstConditionThatAppliesDropsTheRequest) {
    struct Case {
        int effects, freq, noTruncate, weight, timeDependent;
        ResponseForm responseForm;
        const char* message;  // null: the request stays
    };
    const Case cases[] = {
        {2, 0, 0, 0, 0, ResponseForm::Time, nullptr},
        {2, 1, 0, 0, 0, ResponseForm::Time, nullptr},  // FREQ alone is fine
        {0, 0, 0, 1, 0, ResponseForm::Time, "needs a model with effects"},
        {2, 1, 1, 1, 0, ResponseForm::Time, "ignored with FREQ NOTRUNCATE"},
        {2, 0, 0, 1, 1, ResponseForm::Time, "ignored with a WEIGHT statement"},
        {2, 0, 0, 0, 1, ResponseForm::CountingProcess, "ignored with time-dependent covariates"},
        {2, 0, 0, 0, 0, ResponseForm::CountingProcess, "ignored with counting-process input"},
        {2, 0, 0, 0, 0, ResponseForm::EntryTime, "ignored with an entry time"},
    };
    for (const Case& c : cases) {
        bool dropped = false;
        inStep([&] {
            auto* ctx = static_cast<ProcContext*>(vmalcp_handler(host.anchor()->taskPool, sizeof(ProcContext), 0x3006));
            ctx->host.procPool = xmpoolc(0, 1024, 4098);
            ctx->levelBlock.modelSpec = pool_new<ModelSpec>(ctx->host.procPool);
            ctx->levelBlock.modelSpec->effectCount = c.effects;
            ctx->requests.freqPresent = c.freq;
            ctx->requests.freqNoTruncate = static_cast<std::uint8_t>(c.noTruncate);
            ctx->requests.weightPresent = c.weight;
            ctx->program.timeDependent = static_cast<std::uint8_t>(c.timeDependent);
            ctx->model.responseForm = c.responseForm;
            ctx->requests.assess = pool_new<AssessRecord>(ctx->host.procPool);
            ctx->requests.assess->pathWork = pool_new<double>(ctx->host.procPool, 8);
            check_assess_plausibility(ctx);
            dropped = ctx->requests.assess == nullptr;
        });
        const std::string written = callLog();
        EXPECT_EQ(dropped, c.message != nullptr) << written;
        if (c.message != nullptr) EXPECT_NE(written.find(c.message), std::string::npos) << written;
        else EXPECT_TRUE(written.empty()) << written;
    }
}

}  // namespace
}  // namespace tavro
