// The observation row: its layout, the read list that fills it from the
// data, the CLASS and stratum values, INEST= and OUTSCORES=.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/current_step.h"
#include "driver/driver.h"
#include "data/observation_row.h"
#include "host/services.h"
#include "support/module_fixture.h"
#include "support/fit_stage_stub.h"

namespace tavro {
namespace {

using testing_support::ModuleTest;

// What the row held after the first observation was read through the
// step's read list, taken by the end-of-task routine's wrapper while the
// step's records live.
struct RowSnapshot {
    bool taken = false;
    std::int32_t idWidth = 0, K = 0, L = 0, X = 0, covariateDoubles = 0, rowDoubles = 0;
    std::int64_t fileBytes = 0;
    std::vector<double> row;
    std::string classText;
    std::string strataCode;
    std::vector<std::uint8_t> classUsed;
    bool outputValues = false;
};
RowSnapshot g_row;
EndOfTaskFn g_hook = nullptr;
std::int32_t (*g_register)(EndOfTaskFn) = nullptr;

std::int32_t row_hook() {
    const ProcContext* ctx = current_context();
    RowSnapshot& s = g_row;
    if (ctx->data.rowBuffer != nullptr && ctx->data.inputReadList != nullptr) {
        s.taken = true;
        s.idWidth = ctx->data.idWidth;
        s.K = ctx->data.rowTimeIndex;
        s.L = ctx->data.rowTimeCount;
        s.X = ctx->data.rowExtraCount;
        s.covariateDoubles = ctx->data.covariateDoubles;
        s.rowDoubles = ctx->data.rowDoubles;
        s.fileBytes = ctx->data.rowFileBytes;
        s.outputValues = ctx->output.outputValues != nullptr;
        char code[256];
        std::memset(code, '.', sizeof code);
        xopnt(ctx->options.inputData, 1);
        xyvget(ctx->data.inputReadList, code);
        s.row.assign(ctx->data.rowBuffer, ctx->data.rowBuffer + ctx->data.rowDoubles);
        s.strataCode.assign(code, static_cast<std::size_t>(ctx->requests.strataCodeWidth + ctx->requests.strataValueWidth));
        const ModelSpec* spec = ctx->levelBlock.masterModelSpec;
        std::int32_t width = 0;
        for (std::int32_t i = 0; spec != nullptr && i < spec->classVarCount; ++i) width += spec->classVars[i].variable->formatWidth;
        if (ctx->design.classValueBuffer != nullptr) s.classText.assign(ctx->design.classValueBuffer, static_cast<std::size_t>(width));
        if (ctx->design.classVariableUsed != nullptr) s.classUsed.assign(ctx->design.classVariableUsed, ctx->design.classVariableUsed + spec->classVarCount);
    }
    return g_hook();
}

class ObservationRowTest : public ModuleTest {
    ::tavro::testing_support::StatementPhaseOnly statementPhaseOnly_;  // the step ends after the statements
protected:
    ObservationRowTest() {
        g_register = host.anchor()->loader.xytexit;
        host.anchor()->loader.xytexit = [](EndOfTaskFn routine) {
            g_hook = routine;
            return g_register(&row_hook);
        };
        g_row = RowSnapshot{};
        dir_ = dataDir();
        std::ofstream(dir_ / "rows.csv") << "a,b,t1,t2,c,f,w,x,y,g,h,k\n"
                                            "abc,abcdefghi,2,7,1,3,0.5,1.25,-4,u,v,w\n"
                                            "de,xy,1,9,0,1,1,2.5,6,s,v,w\n";
    }
    int step(const std::string& text) {
        run(text);
        return codes.empty() ? -1 : codes.back();
    }
    std::filesystem::path dir_;
};

TEST_F(ObservationRowTest, TimeOnlyWithoutIdVariables) {
    ASSERT_EQ(step("proc tavro data=rows; model t2 = x; run;"), 0) << callLog();
    ASSERT_TRUE(g_row.taken);
    EXPECT_EQ(g_row.K, 1);
    EXPECT_EQ(g_row.L, 1);
    EXPECT_EQ(g_row.X, 1);  // the status slot exists without a censoring variable
    EXPECT_EQ(g_row.covariateDoubles, 1);
    EXPECT_EQ(g_row.fileBytes, 8 * 4);
    EXPECT_EQ(g_row.row[1], 7.0);   // the time
    EXPECT_EQ(g_row.row[3], 1.25);  // the covariate after the status slot
    EXPECT_FALSE(g_row.outputValues);
}

TEST_F(ObservationRowTest, IdWidthsAndCountingProcessWithFreqAndWeight) {
    ASSERT_EQ(step("proc tavro data=rows; id a b; model (t1, t2)*c(0) = x y; freq f; weight w; run;"), 0) << callLog();
    ASSERT_TRUE(g_row.taken);
    EXPECT_EQ(g_row.idWidth, 24);  // 3 -> 8 and 9 -> 16 bytes
    const int K = 4;
    EXPECT_EQ(g_row.K, K);
    EXPECT_EQ(g_row.L, 2);
    EXPECT_EQ(g_row.X, 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&g_row.row[1]), 3), "abc");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&g_row.row[2]), 9), "abcdefghi");
    EXPECT_EQ(g_row.row[K], 7.0);      // stop
    EXPECT_EQ(g_row.row[K + 1], 2.0);  // start
    EXPECT_EQ(g_row.row[K + 2], 1.0);  // status
    EXPECT_EQ(g_row.row[K + 3], 3.0);  // FREQ
    EXPECT_EQ(g_row.row[K + 4], 0.5);  // WEIGHT
    EXPECT_EQ(g_row.row[K + 5], 1.25);
    EXPECT_EQ(g_row.row[K + 6], -4.0);
    EXPECT_EQ(g_row.rowDoubles, K + 2 + 3 + 2);
}

// With programming statements the covariates are the program's inputs from
// the data: numbers first, then texts packed at their lengths.
TEST_F(ObservationRowTest, ProgramInputsFillTheCovariates) {
    ASSERT_EQ(step("proc tavro data=rows; z = x * 2; if b = 'xy' then z = 0; model t2*c(0) = z; run;"), 0) << callLog();
    ASSERT_TRUE(g_row.taken);
    EXPECT_EQ(g_row.covariateDoubles, 1 + 2);  // x, then b's 9 bytes in two words
    EXPECT_EQ(g_row.row[3], 1.25);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&g_row.row[4]), 9), "abcdefghi");
}

TEST_F(ObservationRowTest, ClassValuesLevelIndicesAndStrata) {
    ASSERT_EQ(step("proc tavro data=rows; class g h k; model t2*c(0) = g h x; strata k; run;"), 0) << callLog();
    ASSERT_TRUE(g_row.taken);
    EXPECT_EQ(g_row.covariateDoubles, 1 + 2);  // three CLASS variables take two doubles of level indices
    EXPECT_EQ(g_row.fileBytes, 8 * (1 + 1 + 1 + 3));
    EXPECT_EQ(g_row.classText, "uvw");
    EXPECT_EQ(g_row.classUsed, (std::vector<std::uint8_t>{1, 1, 0}));  // k is no model effect's
    EXPECT_EQ(g_row.strataCode.substr(0, 1), "w");  // the formatted code part
}

TEST_F(ObservationRowTest, OutputRequestsGiveTheRowATail) {
    ASSERT_EQ(step("proc tavro data=rows; model t2*c(0) = x; output out=o xbeta=xb; run;"), 0) << callLog();
    ASSERT_TRUE(g_row.taken);
    EXPECT_TRUE(g_row.outputValues);
}

TEST_F(ObservationRowTest, AnEmptyInestDataSetEndsTheStep) {
    std::ofstream(dir_ / "empty_est.csv") << "x\n";
    std::ofstream(dir_ / "est.csv") << "x\n0.5\n";
    EXPECT_EQ(step("proc tavro data=rows inest=empty_est; model t2*c(0) = x; run;"), 1012);
    EXPECT_NE(callLog().find("ERROR: The INEST= data set has no observations."), std::string::npos) << callLog();
    EXPECT_EQ(step("proc tavro data=rows inest=est; model t2*c(0) = x; run;"), 0) << callLog();
}

// INEST= must have the input's BY variables: some missing and all missing
// are told apart.
TEST_F(ObservationRowTest, InestNeedsTheByVariables) {
    std::ofstream(dir_ / "by_est.csv") << "g,x\nu,0.5\n";
    openStep();
    std::string error;
    platform::DataSetObject* input = host.dataSets.openInput("rows", false, &error);
    platform::DataSetObject* inest = host.dataSets.openInput("by_est", false, &error);
    ASSERT_NE(input, nullptr) << error;
    ASSERT_NE(inest, nullptr) << error;
    auto* c = static_cast<ProcContext*>(vmalcp_handler(host.anchor()->taskPool, sizeof(ProcContext), 0x3006));
    c->host.procPool = xmpoolc(0, 1024, 4098);
    c->options.inputData = input;
    DataSetBinding record{inest, nullptr};
    c->options.inest = &record;
    c->options.byVariableCount = 2;
    struct Case {
        std::vector<std::string> by;
        const char* message;
    };
    for (const Case& k : {Case{{"g", "h"}, "ERROR: The INEST= data set lacks some of the BY variables of the input data set."},
                          Case{{"h", "k"}, "ERROR: The INEST= data set has none of the BY variables of the input data set."}}) {
        ASSERT_TRUE(host.dataSets.setBy(input, k.by, {}, false, &error)) << error;
        EXPECT_EQ(exitCode([&] { bind_inest(c); }), 2000);
        EXPECT_NE(callLog().find(k.message), std::string::npos) << callLog();
    }
}

// The parameters' INEST= variables, found by the parameters' names: a
// parameter without one ends the step naming it; the others are bound in
// parameter order.
TEST_F(ObservationRowTest, InestBindsParametersByName) {
    std::ofstream(dir_ / "named_est.csv") << "y,x\n-1.5,0.5\n";
    openStep();
    std::string error;
    DataSet* inest = host.dataSets.openInput("named_est", false, &error);
    ASSERT_NE(inest, nullptr) << error;
    auto* c = static_cast<ProcContext*>(vmalcp_handler(host.anchor()->taskPool, sizeof(ProcContext), 0x3006));
    c->host.procPool = xmpoolc(0, 1024, 4098);
    DataSetBinding record{inest, nullptr};
    c->options.inest = &record;
    ParameterName names[2] = {{0, 1, "x"}, {0, 2, "zz"}};
    c->design.parameterNames = names;
    c->design.parameterCount = 2;
    EXPECT_EQ(exitCode([&] { bind_inest(c); }), 2000);
    EXPECT_NE(callLog().find("The INEST= data set has no variable zz for the parameter of that name."), std::string::npos)
        << callLog();

    names[1] = {0, 1, "y"};
    EXPECT_EQ(exitCode([&] { bind_inest(c); }), -1) << callLog();
    ASSERT_NE(record.list, nullptr);
    xopnt(inest, 1);
    ASSERT_EQ(xyvget(record.list, c->data.inestValues), 0);
    EXPECT_EQ(c->data.inestValues[0], 0.5);
    EXPECT_EQ(c->data.inestValues[1], -1.5);
}

// OUTSCORES=: Seq, the ID variables as the input defines them, then one
// score residual per parameter.
TEST_F(ObservationRowTest, ScoreDataSetVariables) {
    openStep();
    std::string error;
    platform::DataSetObject* input = host.dataSets.openInput("rows", false, &error);
    platform::DataSetObject* out = host.dataSets.openOutput("scores", false, &error);
    ASSERT_NE(out, nullptr) << error;
    auto* c = static_cast<ProcContext*>(vmalcp_handler(host.anchor()->taskPool, sizeof(ProcContext), 0x3006));
    c->host.procPool = xmpoolc(0, 1024, 4098);
    c->options.inputData = input;
    IdVariable id{"b", 2, 9, nullptr, 16};
    xvname(input, 2, &id.descriptor);
    c->options.idVariables = &id;
    c->options.idVariableCount = 1;
    c->design.parameterCount = 3;
    double row[4] = {};
    c->data.rowBuffer = row;
    DataSetBinding record{out, nullptr};
    c->options.scoreOut = &record;
    EXPECT_EQ(exitCode([&] { define_score_output(c); }), -1) << callLog();
    EXPECT_NE(record.list, nullptr);
    std::vector<std::string> names;
    for (const auto& column : out->table.columns) names.push_back(column.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Seq", "b", "SR1", "SR2", "SR3"}));
    EXPECT_EQ(out->table.columns[1].length, 9);
}

// More parameters than covariate doubles widen the row in memory only; a
// competing-risks row has one more double.
TEST_F(ObservationRowTest, ParametersWidenOnlyTheRowInMemory) {
    ProcContext c{};
    ModelSpec spec{};
    spec.variableCount = 1;
    spec.classVarCount = 3;
    c.levelBlock.masterModelSpec = &spec;
    c.data.rowTimeIndex = 1;
    c.design.parameterCount = 7;
    RowLayout r = observation_row_layout(&c);
    EXPECT_EQ(r.levelDoubles, 2);
    EXPECT_EQ(r.covariateDoubles, 3);
    EXPECT_EQ(r.rowDoubles, 1 + 1 + 1 + 7);
    EXPECT_EQ(r.tailDoubles, 7 + 1);
    EXPECT_EQ(r.fileBytes, 8 * (1 + 1 + 1 + 3));
    c.model.competingRisks = true;
    c.requests.frailty = reinterpret_cast<FrailtyRecord*>(&spec);  // only its presence counts
    r = observation_row_layout(&c);
    EXPECT_EQ(r.extraCount, 2);  // the frailty slot is counted
    EXPECT_EQ(r.rowDoubles, 1 + 1 + 2 + 7 + 1);
}

}  // namespace
}  // namespace tavro
