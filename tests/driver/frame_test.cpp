// The module entry, the driver frame, the DEBUG option and the end-of-task
// routine.
#include <gtest/gtest.h>

#include <cstring>

#include "common/current_step.h"
#include "common/proc_context.h"
#include "host/proc_instance.h"
#include "host/services.h"
#include "support/module_fixture.h"
#include "support/fit_stage_stub.h"

namespace tavro {
namespace {

using testing_support::ModuleTest;

// mcn_main copies what the host hands it into globals: both anchors, and the kernel handle out of
// the first one. The handle is set before the call so that Exported_JQHandle has something other
// than null to show.
TEST(ModuleEntry, RecordsAndASecondCall) {
    HostAnchor first{};
    ImageAnchor second{"one"};
    KernelHandle kernel{};
    first.kernel = &kernel;
    const ImageInformation* image = mcn_main(&first, &second);
    EXPECT_EQ(v_global_gcb_anchor, &first);
    EXPECT_EQ(v_global_pidb_anchor, &second);
    EXPECT_EQ(Exported_JQHandle, &kernel);

    // The tag is 22 characters and two zero bytes. Comparing 24 raw bytes checks those zeros too,
    // where a string comparison would stop at the first.
    EXPECT_EQ(std::memcmp(image->tag, "QOB_Image_Information=\0\0", 24), 0);
    EXPECT_EQ(image->magic, 0xB0BDEBEDu);
    EXPECT_EQ(image->eight, 8u);
    EXPECT_STREQ(image->sequence, "001");
    ASSERT_EQ(image->procedureNodes, mcn_pcns);
    EXPECT_EQ(image->procedureNodes[0], &pcn_QOBTAVRO);
    EXPECT_EQ(image->procedureNodes[1], nullptr);

    // Reading the record as bytes checks how it is laid out in memory, whatever its fields are
    // called: two zero bytes, then six of 0xFF.
    const auto* raw = reinterpret_cast<const unsigned char*>(&pcn_QOBTAVRO);
    const unsigned char lead[8] = {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(raw, lead, 8), 0);
    EXPECT_STREQ(pcn_QOBTAVRO.moduleName, "qobtavro");
    EXPECT_EQ(pcn_QOBTAVRO.driver, &qobtavro);
    EXPECT_EQ(pcn_QOBTAVRO.value9683, 9683u);

    // A second call keeps the new anchors and returns the same record.
    HostAnchor other{};
    ImageAnchor otherImage{"two"};
    EXPECT_EQ(mcn_main(&other, &otherImage), image);
    EXPECT_EQ(v_global_gcb_anchor, &other);
    EXPECT_EQ(v_global_pidb_anchor, &otherImage);
    // The second anchor carries no kernel, so the handle must go back to null instead of keeping
    // the value of the first call.
    EXPECT_EQ(Exported_JQHandle, nullptr);
}

// Wraps the registered end-of-task routine to count its runs and results.
struct HookProbe {
    // The probe's state is static because the host gets the plain address of hook, which receives
    // no object.
    static inline EndOfTaskFn registered = nullptr;
    static inline std::int32_t (*platformRegister)(EndOfTaskFn) = nullptr;
    static inline int runs = 0;
    static inline std::vector<std::int32_t> results;
    static inline bool callTwice = false;

    // Each call by the host counts as one run, while results gets an entry for each call of the
    // registered routine: with callTwice set, one run leaves two entries. The host is given the
    // first result, as if there had been a single call.
    static std::int32_t hook() {
        ++runs;
        results.push_back(registered());
        if (callTwice) results.push_back(registered());
        return results.front();
    }
    // Takes the place of the loader's xytexit: it keeps the module's routine and registers hook
    // instead, through the host's own function.
    static std::int32_t install(EndOfTaskFn routine) {
        registered = routine;
        return platformRegister(&hook);
    }
};

class FrameTest : public ModuleTest {
    ::tavro::testing_support::FitStageStub fitStageStub_;  // the fit of the small data is not tested here
protected:
    FrameTest() {
        // Statics outlive a test, so what the previous one left is cleared here.
        HookProbe::registered = nullptr;
        HookProbe::runs = 0;
        HookProbe::results.clear();
        HookProbe::callTwice = false;
        // The host's function has to be saved before install replaces it. In the other order
        // install would find its own address here and call itself without end.
        HookProbe::platformRegister = host.anchor()->loader.xytexit;
        host.anchor()->loader.xytexit = &HookProbe::install;
    }
};

TEST_F(FrameTest, HookRunsOnceWhateverWayTheStepEnds) {
    struct Case {
        const char* program;
        int code;
        const char* logged;
    };
    const Case cases[] = {
        {"proc tavro data=tiny; model t*c(0) = x; run;", 0, "ended with return code 0"},
        // A fatal exit from the statement phase.
        {"proc tavro data=tiny; strata s; run;", 1012, "No MODEL statement"},
        // A fatal exit from inside the parser's callback.
        {"proc tavro data=tiny; model t*c(0)=x; effectplot; run;", 3000, "EFFECTPLOT"},
        {"proc tavro data=tiny; model t*c(0)=x; class g; run;", 2000, "CLASS statement must come before"},
        {"proc tavro data=tiny; contrast 'c' x 1; model t*c(0)=x; run;", 2000, "CONTRAST statement must come after"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        HookProbe::runs = 0;
        HookProbe::results.clear();
        const int status = run(c.program);
        // Return codes up to 4 still count as success, so 0 gives status 0, while 1012, 2000 and
        // 3000 give 1.
        EXPECT_EQ(status, c.code <= 4 ? 0 : 1);
        ASSERT_EQ(codes.size(), 1u);
        EXPECT_EQ(codes[0], c.code);
        EXPECT_EQ(HookProbe::runs, 1);
        ASSERT_EQ(HookProbe::results.size(), 1u);
        EXPECT_EQ(HookProbe::results[0], 1);
        EXPECT_NE(callLog().find(c.logged), std::string::npos) << callLog();
        if (c.code > 4) {
            EXPECT_NE(callLog().find("ERROR: "), std::string::npos);
        }
    }
}

TEST_F(FrameTest, SecondHookCallDoesNothing) {
    HookProbe::callTwice = true;
    run("proc tavro data=tiny; model t*c(0) = x; run;");
    ASSERT_EQ(HookProbe::results.size(), 2u);
    EXPECT_EQ(HookProbe::results[0], 1);
    EXPECT_EQ(HookProbe::results[1], 0);
}

TEST_F(FrameTest, HookClosesTheOutputManagerAndTerminatesModules) {
    // A step that stopped in the parse has no modules: the hook purges the
    // program and closes the output manager only.
    int purges = 0;
    // A lambda stored in a plain function pointer cannot capture, so it reaches the counter and
    // the host's purge through statics. They are assigned apart from their declarations because a
    // static is initialised only once.
    static int* purgeCounter = nullptr;
    static void (*platformPurge)(CompilerWorkspace*) = nullptr;
    purgeCounter = &purges;
    platformPurge = host.anchor()->compiler.cmppurg;
    host.anchor()->compiler.cmppurg = [](CompilerWorkspace* workspace) {
        ++*purgeCounter;
        platformPurge(workspace);
    };
    run("proc tavro data=tiny; strata s; run;");
    // Once before the exit, once by the hook.
    EXPECT_EQ(purges, 2);
}

TEST_F(FrameTest, DebugOption) {
    struct Case {
        std::string value;
        int syntax;
        int semantic;
    };
    const Case cases[] = {
        {"", 0, 0},
        {"     ", 0, 0},
        {"SYN", 1, 0},
        {"sem", 0, 1},
        {"xsyntaxsemantic", 1, 1},
        {std::string(240, 'x') + "Sem", 0, 1},  // longer than the 200-byte buffer
        {"SY N", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_TRUE(host.options.set("DEBUG", c.value, nullptr));
        // Starting from -1 tells a flag that was never copied from one that xinit left at 0.
        int syntax = -1, semantic = -1;
        const int code = inStep([&] {
            xinit();
            syntax = current_instance()->debugSyntax;
            semantic = current_instance()->debugSemantic;
        });
        EXPECT_EQ(code, -1);
        EXPECT_EQ(syntax, c.syntax);
        EXPECT_EQ(semantic, c.semantic);
    }
}

TEST_F(FrameTest, ContextStartsClearedAndMaxNameLengthIsTheHosts) {
    ASSERT_TRUE(host.options.set("VARNAMELEN", "20", nullptr));
    static ProcContext snapshot;
    static std::int32_t (*platformRegister)(EndOfTaskFn) = nullptr;
    // The fixture has already put HookProbe::install into the loader, so the host's own function
    // is taken from where the fixture saved it.
    platformRegister = HookProbe::platformRegister;
    // The context is copied at the moment the end-of-task routine is registered, which shows what
    // is set up by then and what is still clear. The pointers in the copy are compared with null
    // later but not followed.
    host.anchor()->loader.xytexit = [](EndOfTaskFn routine) {
        std::memcpy(static_cast<void*>(&snapshot), current_context(), sizeof snapshot);
        return platformRegister(routine);
    };
    run("proc tavro data=tiny; model t*c(0) = x; run;");
    EXPECT_EQ(snapshot.options.maxNameLength, 20);
    EXPECT_NE(snapshot.host.procPool, nullptr);
    EXPECT_NE(snapshot.host.auxPool, nullptr);
    EXPECT_NE(snapshot.report.outputManager, nullptr);
    EXPECT_EQ(snapshot.returnCode, 0);
    EXPECT_EQ(snapshot.requests.bayes, nullptr);
    EXPECT_EQ(snapshot.requests.frailty, nullptr);
    EXPECT_EQ(snapshot.requests.assess, nullptr);
    EXPECT_EQ(snapshot.host.postFitBridge, nullptr);
    EXPECT_EQ(snapshot.host.groupPool, nullptr);
    EXPECT_FALSE(snapshot.endOfTaskDone);
}

}  // namespace
}  // namespace tavro
