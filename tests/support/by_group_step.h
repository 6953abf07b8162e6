// Steps whose BY groups run through the driver's loop with a test's fit
// slot in place of the fit stage (restored afterwards); the return code
// that the BY groups left is kept. The data sets named are copied from
// tests/data/<folder> into a folder of the test process.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>

#include "common/proc_context.h"
#include "common/current_step.h"
#include "driver/driver.h"
#include "support/module_fixture.h"
#include "support/test_paths.h"

namespace tavro::testing_support {

class ByGroupStepTest : public ModuleTest {
public:
    ~ByGroupStepTest() override { driver_stages().fit = savedFit_; }

protected:
    ByGroupStepTest(GroupStageFn fit, const std::string& folder, std::initializer_list<const char*> files) {
        savedFit_ = driver_stages().fit;
        driver_stages().fit = fit;
        registerHook() = host.anchor()->loader.xytexit;
        host.anchor()->loader.xytexit = [](EndOfTaskFn routine) {
            endOfTask() = routine;
            return registerHook()(&keep_return_code);
        };
        dir = dataDir();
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
    GroupStageFn savedFit_ = nullptr;

    static EndOfTaskFn& endOfTask() {
        static EndOfTaskFn routine = nullptr;
        return routine;
    }
    static std::int32_t (*&registerHook())(EndOfTaskFn) {
        static std::int32_t (*routine)(EndOfTaskFn) = nullptr;
        return routine;
    }
    static std::int32_t keep_return_code() {
        const ProcContext* ctx = current_context();
        if (ctx != nullptr && ctx->data.rowBuffer != nullptr) stepReturnCode() = ctx->returnCode;
        return endOfTask()();
    }
};

}  // namespace tavro::testing_support
