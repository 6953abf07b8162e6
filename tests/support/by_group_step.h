// Steps whose BY groups run through the driver's loop with a test's fit
// slot: at the end of the statement phase the rest of the analysis set-up
// and the BY-group loop run, each group's fit being the test's routine, and
// the step's return code is kept. The data sets named are copied from
// tests/data/<folder> into a folder of the test process.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>

#include "common/proc_context.h"
#include "driver/driver.h"
#include "support/module_fixture.h"

namespace tavro::testing_support {

class ByGroupStepTest : public ModuleTest {
public:
    ~ByGroupStepTest() override { driver_stages().fit = nullptr; }

protected:
    ByGroupStepTest(GroupStageFn fit, const std::string& folder, std::initializer_list<const char*> files) {
        driver_stages().fit = fit;
        registerHook() = host.anchor()->loader.xytexit;
        host.anchor()->loader.xytexit = [](EndOfTaskFn routine) {
            endOfTask() = routine;
            return registerHook()(&run_groups);
        };
        dir = std::filesystem::path(::testing::TempDir()) / ("tavro_" + folder + "_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        for (const char* f : files)
            std::filesystem::copy_file(std::filesystem::path(TAVRO_TEST_DATA_DIR) / folder / f, dir / f,
                                       std::filesystem::copy_options::overwrite_existing);
        host.dataSets.setDataDir(dir);
    }

    // The return code of the last step that reached its BY groups.
    static std::int32_t& stepReturnCode() {
        static std::int32_t code = 0;
        return code;
    }

    std::filesystem::path dir;

private:
    static EndOfTaskFn& endOfTask() {
        static EndOfTaskFn routine = nullptr;
        return routine;
    }
    static std::int32_t (*&registerHook())(EndOfTaskFn) {
        static std::int32_t (*routine)(EndOfTaskFn) = nullptr;
        return routine;
    }
    static std::int32_t run_groups() {
        ProcContext* ctx = current_context();
        if (ctx != nullptr && ctx->rowBuffer != nullptr && ctx->returnCode < 1000) {
            prepare_group_output(ctx);
            run_by_groups(ctx);
            stepReturnCode() = ctx->returnCode;
        }
        return endOfTask()();
    }
};

}  // namespace tavro::testing_support
