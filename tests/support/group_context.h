// A test that works on one procedure context inside an open step, with a
// BY-group pool for the estimation arrays.
#pragma once

#include <memory>

#include "common/proc_context.h"
#include "host/services.h"
#include "support/module_fixture.h"

namespace tavro::testing_support {

class GroupContextTest : public ModuleTest {
protected:
    void SetUp() override {
        openStep();
        ctx = std::make_unique<ProcContext>();
        ctx->host.groupPool = xmpoolc(0, 0, 0);
    }
    void TearDown() override { xmpoold(ctx->host.groupPool); }

    std::unique_ptr<ProcContext> ctx;
};

}  // namespace tavro::testing_support
