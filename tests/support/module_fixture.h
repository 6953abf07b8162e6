// A host with the module linked in: the module's anchors point at it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/entry.h"
#include "platform/host.h"
#include "platform/step_exit.h"
#include "platform/step_runner.h"

namespace tavro::testing_support {

class ModuleTest : public ::testing::Test {
protected:
    ModuleTest() {
        mcn_main(host.anchor(), host.imageAnchor());
        host.log.capture(true);
        // A small data set, tiny, for programs that need one; each test
        // process has its own folder, as tests run side by side.
        const std::filesystem::path dir =
            std::filesystem::path(::testing::TempDir()) / ("tavro_module_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "tiny.csv") << "t,c,x,g\n5,1,0.5,1\n3,0,1.5,2\n8,1,2.5,1\n";
        host.dataSets.setDataDir(dir);
    }

    // Runs a program through the step runner with the linked-in driver.
    int run(const std::string& program) {
        platform::StepRunner runner(host, &qobtavro);
        const int status = runner.runText(program);
        codes = runner.stepCodes();
        return status;
    }

    // Runs f inside a step; returns the step-exit code, or -1 when f returned.
    template <class F>
    int inStep(F&& f, std::vector<platform::SourceStatement> statements = {}) {
        host.beginStep("TAVRO", std::move(statements));
        int code = -1;
        try {
            f();
        } catch (const platform::StepExit& e) {
            code = e.code;
        }
        host.endStep();
        return code;
    }

    std::string log() const { return host.log.captured(); }

    platform::Host host;
    std::vector<int> codes;
};

}  // namespace tavro::testing_support
