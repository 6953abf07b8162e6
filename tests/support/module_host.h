// A host for tests of module code: the module's globals point at it and a
// step runs on the test's thread for the fixture's lifetime.
#pragma once

#include <gtest/gtest.h>

#include "driver/entry.h"
#include "platform/host.h"

namespace tavro::testing {

class ModuleHostTest : public ::testing::Test {
protected:
    ModuleHostTest() {
        mcn_main(host.anchor(), host.imageAnchor());
        host.beginStep("TAVRO", {});
    }
    ~ModuleHostTest() override {
        if (host.step() != nullptr) host.endStep();
    }

    platform::Host host;
};

}  // namespace tavro::testing
