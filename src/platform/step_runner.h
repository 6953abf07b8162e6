// Runs a program: global statements in order, and each procedure step through
// the module's driver, catching the step exit and finishing the step.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "host/entry.h"
#include "platform/host.h"
#include "platform/program.h"

namespace tavro::platform {

class StepRunner {
public:
    explicit StepRunner(Host& host, std::string moduleLibrary = "tavromod");
    // Runs steps through a driver already at hand (a module linked in).
    StepRunner(Host& host, ProcedureDriverFn driver);

    // Runs one step and returns its return code.
    int runStep(const ProgramItem& step);
    // Runs every item; returns the process exit status: 0 when every step
    // ended with 0 or 4 and wrote no error to the log, 1 otherwise.
    int runProgram(const Program& program);
    int runText(const std::string& text);

    const std::vector<int>& stepCodes() const { return codes_; }

    // Applies an OPTIONS statement; false when an option was refused.
    bool applyOptions(const std::string& statement);

private:
    int exitCodeOf(const std::exception_ptr& thrown);

    Host& host_;
    std::string library_;
    ProcedureDriverFn driver_ = nullptr;
    std::vector<int> codes_;
    bool lastStepLoggedError_ = false;  // the step that ran last wrote an error to the log
};

}  // namespace tavro::platform
