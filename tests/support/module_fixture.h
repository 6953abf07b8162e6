// The host fixture of every test that needs a host: the module linked in,
// its anchors pointing at the host, the log captured and a small data set.
//
// A test either runs steps through the fixture (run, inStep), or opens one
// step for its whole length (openStep) and calls module code inside it;
// openOutputStep adds a procedure context with an output manager, for the
// tests of output objects and table definitions.
//
// The log is read whole (log) or per call (callLog): every call through the
// fixture (run, inStep, exitCode, logOf, and the calls of derived fixtures
// that begin with beginCall) starts a new call, so that a test says which
// call logged a message.
#pragma once

#include <gtest/gtest.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "common/proc_context.h"
#include "driver/driver.h"
#include "driver/entry.h"
#include "host/services.h"
#include "platform/host.h"
#include "platform/step_exit.h"
#include "platform/step_runner.h"
#include "support/temp_folder.h"
#include "util/host_helpers.h"
#include "util/output_items.h"

namespace tavro::testing_support {

class ModuleTest : public ::testing::Test {
protected:
    ModuleTest() {
        mcn_main(host.anchor(), host.imageAnchor());
        host.log.capture(true);
        // A small data set, tiny, for programs that need one, in the test's
        // own folder (the data folder), which goes with the test.
        std::ofstream(dataDir() / "tiny.csv") << "t,c,x,g\n5,1,0.5,1\n3,0,1.5,2\n8,1,2.5,1\n";
        host.dataSets.setDataDir(dataDir());
    }

    // The step the test left open ends before the derived fixture's members
    // go, as output objects may still read their storage.
    void TearDown() override { endOpenStep(); }
    ~ModuleTest() override {
        endOpenStep();
        dumpOutputs();
    }

    // ------------------------------------------------------------ steps

    // Opens a step on the test's thread; it ends with the test unless the
    // test ends it first.
    void openStep() { host.beginStep("TAVRO", {}); }

    // Opens a step with a procedure context, its pool, its output manager,
    // the estimate row and the shared rows that the table definitions bind.
    void openOutputStep();

    // Runs a program through the step runner with the linked-in driver.
    int run(const std::string& program) {
        beginCall();
        platform::StepRunner runner(host, &qobtavro);
        const int status = runner.runText(program);
        codes = runner.stepCodes();
        return status;
    }

    // Runs f inside a step of its own; the step-exit code, or -1 when f
    // returned.
    template <class F>
    int inStep(F&& f, std::vector<platform::SourceStatement> statements = {}) {
        beginCall();
        host.beginStep("TAVRO", std::move(statements));
        const int code = exitCodeOf(std::forward<F>(f));
        host.endStep();
        return code;
    }

    // Runs f in the step that is open; the step-exit code, or -1 when f
    // returned.
    template <class F>
    int exitCode(F&& f) {
        beginCall();
        return exitCodeOf(std::forward<F>(f));
    }

    // ------------------------------------------------------------ the log

    // Everything logged since the fixture began.
    const std::string& log() const { return host.log.captured(); }

    // What the latest call has logged so far.
    std::string callLog() const {
        const std::string& all = host.log.captured();
        return all.substr(std::min(callStart_, all.size()));
    }

    // Starts a call: callLog reads from here.
    void beginCall() { callStart_ = host.log.captured().size(); }

    // Runs f as a call of its own; what it logged.
    template <class F>
    std::string logOf(F&& f) {
        beginCall();
        f();
        return callLog();
    }

    // ------------------------------------------------------------ output
    // (after openOutputStep; JSON tables need <nlohmann/json.hpp>)

    // Renders the data object against the template with the row its storage
    // holds now; returns the table as the JSON rendering shows it.
    nlohmann::json emitOne(OutputObject* data, const char* templatePath = "Stat.Tavro.Test");
    // The document as the JSON rendering shows it, and its last item.
    nlohmann::json json() const;
    nlohmann::json lastItem() const;
    // The names of a JSON table's columns, in order.
    static std::vector<std::string> names(const nlohmann::json& table);
    // The value of a named column in the first row.
    static nlohmann::json value(const nlohmann::json& table, const std::string& column);
    // The value of a named column in a row.
    static nlohmann::json tableCell(const nlohmann::json& table, std::size_t row, const std::string& column);
    // A named column's description.
    static nlohmann::json column(const nlohmann::json& table, const std::string& name);

    // The data folder of the test's steps, removed when the test ends (after
    // the host, which may still write output data sets there).
    const std::filesystem::path& dataDir() const { return folder_.path(); }

private:
    TempFolder folder_{"tavro_module_test"};

protected:
    platform::Host host;
    std::vector<int> codes;  // the step codes of the latest run
    ProcContext* ctx = nullptr;  // after openOutputStep
    EstimateRow estimate{};

private:
    template <class F>
    static int exitCodeOf(F&& f) {
        try {
            f();
        } catch (const platform::StepExit& e) {
            return e.code;
        }
        return -1;
    }

    // Ends the step the test left open (TAVRO_SHOW_LISTING=1 prints what an
    // output test rendered).
    void endOpenStep();
    // With TAVRO_TEST_DUMP set, leaves the log and the document's three
    // renderings in that folder (support/output_dump.h).
    void dumpOutputs() const;

    std::size_t callStart_ = 0;
};

}  // namespace tavro::testing_support
