// The statistic request lists of the OUTPUT and BASELINE statements.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/model_spec.h"
#include "common/output_statistics.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "host/statement_node.h"
#include "common/statement_records.h"
#include "driver/grammar/ttavrog.h"
#include "generated/grammar_slots.h"
#include "readers/statement_readers.h"
#include "host/services.h"
#include "platform/statement_parser.h"
#include "support/module_fixture.h"
#include "util/host_helpers.h"

namespace tavro {
namespace {

using testing_support::ModuleTest;

// A request as code and names; a name is written "text" or, with the CUMINT
// mark, "text+100"; an empty name is "".
struct Request {
    // The slot constant of the statistic, such as slot::output::kXbeta, as the builder stored it
    // in the request.
    int code;
    // Holds at least one entry when filled by run, because a request without names is read as one
    // entry. A statistic added by the builder without a name therefore compares equal to {""}, not
    // to {}.
    std::vector<std::string> names;
    // Names are compared in their order, so a list with the right names in the wrong places fails
    // too.
    bool operator==(const Request&) const = default;
};

// GoogleTest finds this function by argument-dependent lookup and uses it in failure messages, so
// it must stay in the namespace of Request. A request of code 7 with the names a and b prints as
// 7{'a' 'b' }; the quotes make an empty name visible.
void PrintTo(const Request& r, std::ostream* os) {
    *os << r.code << "{";
    for (const auto& n : r.names) *os << "'" << n << "' ";
    *os << "}";
}

// Each test passes a statement text to run, which builds a small context, parses the text, reads
// it and copies the outcome into a Result. The tests then compare that copy and the log of the
// call, so they need no access to the context itself.
class StatisticRequestsTest : public ModuleTest {
protected:
    // The members hold plain values and copies, with no pointer into the pools of the step. The
    // defaults are what a test sees when the step ends before the copying below is reached: count
    // then stays -1, which tells this case from an empty list with count 0.
    struct Result {
        int code = -1;  // the step exit, or -1
        int count = -1;
        // True only if the callee wrote a null list. It also stays false when the step ended
        // early, so tests check it together with count.
        bool nullHead = false;
        std::vector<Request> requests;
        int returnCode = 0;
        // Options read by the statement reader.
        CurveMethod outputMethod{}, baselineMethod{};
        LimitTransform clType{};
        int normalSample = 0;
        double alpha = 0;
        std::vector<double> times;
        BaselineIdKind idKind{};
        PlotRequests plotRequests{};
        bool grouping = false;
    };

    // Builds the request list of a statement in a model of three parameters
    // x1, x2, x3, with the context prepared by setup.
    Result run(const std::string& statement, CurveMethod method = CurveMethod::Breslow, void (*setup)(ProcContext*) = nullptr,
               bool reader = false) {
        Result r;
        // The whole work runs inside the step so that a statement error, which ends the step,
        // comes back as an exit code such as 2000 instead of leaving the test. Nothing after the
        // failing call is then copied to r.
        r.code = inStep([&] {
            auto* ctx = static_cast<ProcContext*>(vmalcp_handler(host.anchor()->taskPool, sizeof(ProcContext), 0x3006));
            ctx->host.procPool = xmpoolc(0, 1024, 4098);
            // Small enough to make generated names overflow: "RESSCH_longname3" has 16 characters
            // and is cut to "RESSCH_longn", 7 of the prefix and 5 of the parameter name.
            ctx->options.maxNameLength = 12;
            // BaselineReader expects this value back when the statement gives no ALPHA= option.
            ctx->options.alpha = 0.05;
            auto* spec = static_cast<ModelSpec*>(vmalcp_handler(ctx->host.procPool, sizeof(ModelSpec), 0x3006));
            spec->columnCount = 3;
            ctx->levelBlock.modelSpec = spec;
            static const char* kNames[] = {"x1", "x2", "longname3"};
            auto* names = static_cast<ParameterName*>(vmalcp_handler(ctx->host.procPool, 3 * sizeof(ParameterName), 0x3006));
            // The records keep pointers to the literals, with the lengths 2, 2 and 9 beside them.
            // The third name is the long one that the cutting of generated names depends on.
            for (int j = 0; j < 3; ++j) names[j] = ParameterName{0, static_cast<std::int64_t>(std::strlen(kNames[j])), kNames[j]};
            ctx->design.parameterNames = names;
            // Runs after the defaults are in place and before the statement is parsed and read, so
            // a setup can override any default and the reader sees the result.
            if (setup != nullptr) setup(ctx);
            platform::ParserHooks hooks;
            hooks.pool = host.anchor()->parsePool;
            hooks.dataSets = &host.dataSets;
            platform::StatementParser parser(ttavrog(), hooks);
            StatementNode* node = nullptr;
            // A failed assertion returns from the lambda only. The test then goes on with a Result
            // whose count is still -1, and its own count check fails as well.
            ASSERT_TRUE(parser.parse({statement, 1}, &node));
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test. It is case-sensitive: the statement must begin with lower-case "baseline", and
            // everything else is read as an OUTPUT statement.
            const bool baseline = statement.rfind("baseline", 0) == 0;
            StatisticRequest* head = reinterpret_cast<StatisticRequest*>(&r);  // must be overwritten
            const int kind = baseline ? kReadBaseline : kReadOutput;
            // The two paths differ in who chooses the estimator. The builder alone takes method
            // from the test, while tvgout1 reads it from the statement's METHOD= option and
            // ignores the argument; the reader tests therefore pass CurveMethod::Unset.
            r.count = reader ? tvgout1(ctx, node, kind, &head) : build_statistic_requests(ctx, node, kind, method, &head);
            r.nullHead = head == nullptr;
            for (int i = 0; i < r.count; ++i) {
                Request q{head[i].code, {}};
                // A count of 0 still has one name slot to look at, which holds the empty name or
                // the bare CUMINT mark.
                const int n = head[i].nameCount == 0 ? 1 : head[i].nameCount;
                for (int j = 0; j < n; ++j) {
                    const StatisticName& s = head[i].names[j];
                    // The CUMINT mark is 100 added to the length, not a character of the text.
                    // "_ALL_" with the mark has length 105 and becomes "_ALL_+100"; an empty name
                    // with it has length 100 and becomes "+100". This works because the names used
                    // here are far shorter than 100 characters.
                    const std::int64_t length = s.length >= 100 ? s.length - 100 : s.length;
                    // The text pointer is not touched for an empty name, so it need not point
                    // anywhere.
                    std::string text = length > 0 ? std::string(s.text, static_cast<std::size_t>(length)) : "";
                    if (s.length >= 100) text += "+100";
                    q.names.push_back(text);
                }
                r.requests.push_back(q);
            }
            // This is the warning level kept in the context and is separate from code. A statement
            // can run to its end, leaving code at -1, and still raise this to 4.
            r.returnCode = ctx->returnCode;
            r.outputMethod = ctx->output.outputMethod;
            r.baselineMethod = ctx->output.baselineMethod;
            r.clType = ctx->output.baselineClType;
            r.normalSample = ctx->output.normalSample;
            r.alpha = ctx->output.baselineAlpha;
            r.idKind = ctx->output.baselineIdKind;
            r.plotRequests = ctx->options.plotRequests;
            r.grouping = ctx->output.groupVariable != nullptr;
            if (ctx->output.timeList != nullptr) r.times.assign(ctx->output.timeList->times, ctx->output.timeList->times + ctx->output.timeList->count);
        });
        return r;
    }
};

// The setups are plain functions or lambdas without captures because run takes a function pointer,
// to which a capturing lambda does not convert.
void competing(ProcContext* c) { c->model.competingRisks = true; }
void bayesian(ProcContext* c) {
    // The tests switch the Bayesian analysis on by the presence of this record; no field of it is
    // set here.
    c->requests.bayes = static_cast<BayesRecord*>(vmalcp_handler(c->host.procPool, sizeof(BayesRecord), 0x3006));
}
void directAdjust(ProcContext* c) {
    c->output.directAdjust = static_cast<DirectAdjustRequest*>(vmalcp_handler(c->host.procPool, sizeof(DirectAdjustRequest), 0x3006));
}

TEST_F(StatisticRequestsTest, OutputListsInTheFixedOrder) {
    Result r = run("output xbeta=x ressch=_all_");
    ASSERT_EQ(r.count, 2);
    EXPECT_EQ(r.requests[0], (Request{slot::output::kXbeta, {"x"}}));
    // Generated names are cut to the maximum name length (12 here).
    EXPECT_EQ(r.requests[1], (Request{slot::output::kRessch, {"RESSCH_x1", "RESSCH_x2", "RESSCH_longn"}}));

    // At most p names; fewer are used as given.
    r = run("output ressco=a b c d e wtressch=w1 w2");
    ASSERT_EQ(r.count, 2);
    EXPECT_EQ(r.requests[0], (Request{slot::output::kRessco, {"a", "b", "c"}}));
    EXPECT_EQ(r.requests[1], (Request{slot::output::kWtressch, {"w1", "w2"}}));

    // The fixed order, whatever the statement's.
    r = run("output lmax=a xbeta=b resdev=d atrisk=n dfbeta=_ALL_ stdxbeta=s");
    // The statement names LMAX= first and STDXBETA= last, yet the list starts with XBETA= and ends
    // with LMAX=. Requests are found by position in the checks below, so a change of the fixed
    // order shows up here.
    ASSERT_EQ(r.count, 6);
    EXPECT_EQ(r.requests[0], (Request{slot::output::kXbeta, {"b"}}));
    EXPECT_EQ(r.requests[1], (Request{slot::output::kStdxbeta, {"s"}}));
    EXPECT_EQ(r.requests[2], (Request{slot::output::kAtrisk, {"n"}}));
    EXPECT_EQ(r.requests[3], (Request{slot::output::kResdev, {"d"}}));
    EXPECT_EQ(r.requests[4], (Request{slot::output::kDfbeta, {"DFBETA_x1", "DFBETA_x2", "DFBETA_longn"}}));
    EXPECT_EQ(r.requests[5], (Request{slot::output::kLmax, {"a"}}));

    // CIF= is ignored without EVENTCODE=.
    EXPECT_EQ(run("output cif=c").count, 0);
}

TEST_F(StatisticRequestsTest, OutputUnderEventCode) {
    Result r = run("output survival=s resmart=m xbeta=x cif=c", CurveMethod::Breslow, competing);
    // Four options are given and two survive: SURVIVAL= and RESMART= are dropped with a note each,
    // and the other two move up without leaving gaps.
    ASSERT_EQ(r.count, 2);
    EXPECT_EQ(r.requests[0], (Request{slot::output::kXbeta, {"x"}}));
    EXPECT_EQ(r.requests[1], (Request{slot::output::kCif, {"c"}}));
    EXPECT_NE(callLog().find("SURVIVAL= option in the OUTPUT statement is ignored"), std::string::npos) << callLog();
    EXPECT_NE(callLog().find("RESMART= option in the OUTPUT statement is ignored"), std::string::npos);

    // Only dropped options: no requests and a null list.
    r = run("output ld=l", CurveMethod::Breslow, competing);
    EXPECT_EQ(r.count, 0);
    EXPECT_TRUE(r.nullHead);
}

// Each OUTPUT statistic asked for alone by its option: one request of its
// code, or none where the fit does not compute it (dropped with a note
// under EVENTCODE=, passed over otherwise).
TEST_F(StatisticRequestsTest, EveryOutputStatisticByItsOption) {
    // Walking the table itself means that a row added to it is tested without a change here. Each
    // row is tried without and with EVENTCODE=, in that order.
    for (const OutputStatisticRow& row : kOutputStatistics) {
        for (const bool eventCode : {false, true}) {
            SCOPED_TRACE(std::string(row.option) + (eventCode ? " under EVENTCODE=" : ""));
            const Result r = run(std::string("output ") + row.option + "v", CurveMethod::Breslow,
                                 eventCode ? competing : nullptr);
            // The value of row.fits that excludes the statistic from the current fit: with
            // EVENTCODE= the Cox-only rows drop out, without it the Fine-Gray-only rows do. Rows
            // with another value must give one request in both passes.
            const StatisticFits other = eventCode ? StatisticFits::CoxOnly : StatisticFits::FineGrayOnly;
            if (row.fits == other) {
                EXPECT_EQ(r.count, 0);
                // The comparison with eventCode checks both directions at once: the note must be
                // in the log under EVENTCODE= and must be absent without it.
                EXPECT_EQ(callLog().find(std::string(row.option) + " option in the OUTPUT statement is ignored") !=
                              std::string::npos,
                          eventCode)
                    << callLog();
                continue;
            }
            ASSERT_EQ(r.count, 1);
            EXPECT_EQ(r.requests[0], (Request{row.code, {"v"}}));
        }
    }
    // A one-name option given twice ends the step; the Cox fit's options
    // are named before CIF=.
    EXPECT_EQ(run("output cif=a cif=b resmart=c resmart=d", CurveMethod::Breslow, competing).code, 2000);
    EXPECT_NE(callLog().find("The RESMART= option is given more than once"), std::string::npos) << callLog();
}

TEST_F(StatisticRequestsTest, BaselineAllListsAndAddedStatistics) {
    Result r = run("baseline survival=_all_");
    // One option becomes four requests. The asked statistic keeps "_ALL_" as its name, and the
    // standard error and the two limits follow with empty names.
    ASSERT_EQ(r.count, 4);
    EXPECT_EQ(r.requests[0], (Request{slot::baseline::kSurvival, {"_ALL_"}}));
    EXPECT_EQ(r.requests[1], (Request{slot::baseline::kStderr, {""}}));
    EXPECT_EQ(r.requests[3], (Request{slot::baseline::kUpper, {""}}));

    // A given name is kept; the Bayesian analysis adds the HPD limits.
    r = run("baseline survival=_all_ lower=lo", CurveMethod::Breslow, bayesian);
    // Four requests from _ALL_ plus the two HPD limits. LOWER=LO fills the slot that _ALL_ would
    // have added, so it changes a name and not the count.
    ASSERT_EQ(r.count, 6);
    EXPECT_EQ(r.requests[2], (Request{slot::baseline::kLower, {"lo"}}));
    EXPECT_EQ(r.requests[4], (Request{slot::baseline::kLowerhpd, {""}}));
    EXPECT_EQ(r.requests[5], (Request{slot::baseline::kUpperhpd, {""}}));

    // CUMINT=_ALL_ gives the added statistics the CUMINT form.
    r = run("baseline cumint=_all_");
    ASSERT_EQ(r.count, 4);
    EXPECT_EQ(r.requests[0], (Request{slot::baseline::kCumint, {"_ALL_+100"}}));
    EXPECT_EQ(r.requests[1], (Request{slot::baseline::kStdcumint, {"+100"}}));
    EXPECT_EQ(r.requests[3], (Request{slot::baseline::kUppercumint, {"+100"}}));
    EXPECT_EQ(run("baseline stdcumhaz=s").requests[0], (Request{slot::baseline::kStdcumhaz, {"s"}}));

    r = run("baseline mcf=_all_ upperhpd=u");
    ASSERT_EQ(r.count, 4);  // UPPERHPD= needs a Bayesian analysis
    EXPECT_EQ(r.requests[0], (Request{slot::baseline::kMcf, {"_ALL_"}}));
    EXPECT_EQ(r.requests[3], (Request{slot::baseline::kUppermcf, {""}}));
    // CMF= is reported under the name MCF= and ends the step, whereas UPPERHPD= without a Bayesian
    // analysis above is only passed over.
    EXPECT_EQ(run("baseline cmf=m", CurveMethod::Breslow, bayesian).code, 2000);
    EXPECT_NE(callLog().find("MCF= option is not available in a Bayesian analysis"), std::string::npos) << callLog();
}

TEST_F(StatisticRequestsTest, BaselineDirectAdjustAndEventCode) {
    Result r = run("baseline xbeta=x cumhaz=h", CurveMethod::Breslow, directAdjust);
    // The two named options and the four survival requests make six. Unlike a written
    // SURVIVAL=_ALL_, the added survival request has an empty name.
    ASSERT_EQ(r.count, 6);  // DIRADJ behaves as SURVIVAL=_ALL_
    EXPECT_EQ(r.requests[1], (Request{slot::baseline::kSurvival, {""}}));
    EXPECT_NE(callLog().find("The statistics XBETA=, CUMHAZ= are computed"), std::string::npos) << callLog();

    r = run("baseline cif survival=s stdcif=q", CurveMethod::Breslow, competing);
    // CIF without a name asks for the whole group: the estimate, its standard error and both
    // limits. STDCIF=Q names one member of that group, and SURVIVAL= is dropped, so the count
    // stays 4. With a name, as in the last check, CIF= adds nothing.
    ASSERT_EQ(r.count, 4);
    EXPECT_EQ(r.requests[0], (Request{slot::baseline::kCif, {""}}));
    EXPECT_EQ(r.requests[1], (Request{slot::baseline::kStdcif, {"q"}}));
    EXPECT_EQ(r.requests[3], (Request{slot::baseline::kUppercif, {""}}));
    EXPECT_NE(callLog().find("SURVIVAL= option in the BASELINE statement is ignored"), std::string::npos);
    EXPECT_EQ(run("baseline cif=c", CurveMethod::Breslow, competing).count, 1);
}

TEST_F(StatisticRequestsTest, EstimatorNotes) {
    struct Case {
        const char* statement;
        CurveMethod method;
        void (*setup)(ProcContext*);
        const char* text;  // expected in the log, or null for none
        // A note alone leaves this at 0; a fallback from the asked product limit to Breslow
        // because of weights raises it to 4.
        int returnCode;
    };
    // The cases vary one condition at a time. Weights matter only if a product-limit estimate was
    // asked for and a curve statistic needs it, so the same setup gives no message with Breslow or
    // with XBETA= alone.
    const Case cases[] = {
        {"baseline survival=s logsurv=l loglogs=g", CurveMethod::ProductLimit, [](ProcContext* c) { c->model.responseForm = ResponseForm::CountingProcess; },
         "SURVIVAL=, LOGSURV=, and LOGLOGS= of the BASELINE statement are computed for counting-process", 0},
        // The product limit falls back to Breslow by the weights, not by the input's form.
        {"baseline survival=s", CurveMethod::ProductLimit,
         [](ProcContext* c) { c->model.responseForm = ResponseForm::CountingProcess, c->requests.weightPresent = true; },
         "with a WEIGHT statement; the SURVIVAL= of the BASELINE", 4},
        {"output survival=s loglogs=g", CurveMethod::Fleming, [](ProcContext* c) { c->model.responseForm = ResponseForm::CountingProcess; },
         "SURVIVAL= and LOGLOGS= of the OUTPUT statement are computed for counting-process", 0},
        {"baseline survival=s", CurveMethod::ProductLimit, [](ProcContext* c) { c->requests.weightPresent = true; },
         "with a WEIGHT statement; the SURVIVAL= of the BASELINE", 4},
        {"baseline survival=s", CurveMethod::Breslow, [](ProcContext* c) { c->requests.weightPresent = true; }, nullptr, 0},
        {"baseline xbeta=x", CurveMethod::ProductLimit, [](ProcContext* c) { c->requests.weightPresent = true; }, nullptr, 0},
        {"output logsurv=l", CurveMethod::ProductLimit, [](ProcContext* c) { c->requests.freqNoTruncate = true; },
         "With FREQ NOTRUNCATE the LOGSURV= of the OUTPUT", 0},
    };
    for (const Case& c : cases) {
        Result r = run(c.statement, c.method, c.setup);
        const std::string written = callLog();
        // A case without a text looks for the word "estimator" instead, which must not occur
        // anywhere in the log; this rules out the estimator notes without listing them.
        if (c.text != nullptr) EXPECT_NE(written.find(c.text), std::string::npos) << c.statement << "\n" << written;
        else EXPECT_EQ(written.find("estimator"), std::string::npos) << c.statement << "\n" << written;
        EXPECT_EQ(r.returnCode, c.returnCode) << c.statement;
    }
}

TEST_F(StatisticRequestsTest, OutputReader) {
    Result r = run("output xbeta=x / order=sorted method=pl", CurveMethod::Unset, [](ProcContext* c) { c->requests.weightPresent = true; }, true);
    // ORDER= and METHOD= are read as options and add no request, so only XBETA= is counted.
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(r.returnCode, 4);
    EXPECT_NE(callLog().find("ORDER=SORTED is not supported"), std::string::npos);
    EXPECT_EQ(r.outputMethod, CurveMethod::Breslow);  // no product-limit estimate with weights
    // The control for the check before it: with no weights the same option is kept. It also shows
    // that METHOD= is accepted without a slash in front.
    EXPECT_EQ(run("output survival=s method=pl", CurveMethod::Unset, nullptr, true).outputMethod, CurveMethod::ProductLimit);
    r = run("output survival=s method=fleming", CurveMethod::Unset, [](ProcContext* c) { c->requests.freqNoTruncate = true; }, true);
    EXPECT_EQ(r.outputMethod, CurveMethod::Breslow);
    EXPECT_NE(callLog().find("METHOD=FLEMING is not available with FREQ NOTRUNCATE in the OUTPUT"), std::string::npos);
}

TEST_F(StatisticRequestsTest, BaselineReader) {
    Result r = run("baseline survival=s timelist=5 3 3 1 nomeans / alpha=0.1 normalsample=50 seed=9007199254740992", CurveMethod::Unset,
                   nullptr, true);
    // The list 5 3 3 1 comes back ascending and with the repeated 3 only once.
    EXPECT_EQ(r.times, (std::vector<double>{1, 3, 5}));
    EXPECT_EQ(r.alpha, 0.1);
    EXPECT_EQ(r.normalSample, 50);
    EXPECT_EQ(r.baselineMethod, CurveMethod::Breslow);
    EXPECT_EQ(r.clType, LimitTransform::Log);
    // The limit is 2 to the power 53, accepted above. The test goes up by 2 because a double
    // cannot hold the odd number in between: it would round back to the limit and be accepted.
    EXPECT_EQ(run("baseline survival=s seed=9007199254740994", CurveMethod::Unset, nullptr, true).code, 2000);
    EXPECT_EQ(run("baseline survival=s seed=-9007199254740994", CurveMethod::Unset, nullptr, true).code, 2000);
    r = run("baseline survival=s", CurveMethod::Unset, nullptr, true);
    // With no options given, the level comes from the context that run prepared, while the normal
    // sample size falls back to 100.
    EXPECT_EQ(r.alpha, 0.05);
    EXPECT_EQ(r.normalSample, 100);
    EXPECT_TRUE(r.times.empty());

    // Several spellings share one transform: five for linear and two for the log-log form. Each is
    // read through the complete statement reader.
    struct { const char* type; LimitTransform code; } types[] = {
        {"linear", LimitTransform::Linear}, {"identity", LimitTransform::Linear}, {"normal", LimitTransform::Linear},
        {"direct", LimitTransform::Linear}, {"d", LimitTransform::Linear},     {"log", LimitTransform::Log},
        {"loglog", LimitTransform::LogLog}, {"ll", LimitTransform::LogLog}};
    for (const auto& t : types) {
        EXPECT_EQ(run(std::string("baseline survival=s / cltype=") + t.type, CurveMethod::Unset, nullptr, true).clType, t.code) << t.type;
    }

    EXPECT_EQ(run("baseline survival=s method=pl", CurveMethod::Unset, [](ProcContext* c) { c->requests.weightPresent = true; }, true).baselineMethod, CurveMethod::Breslow);
    EXPECT_EQ(run("baseline survival=s method=pl", CurveMethod::Unset, nullptr, true).baselineMethod, CurveMethod::ProductLimit);
    // Counting-process input does not take the product limit away; only the weights of the check
    // before the last one do.
    EXPECT_EQ(run("baseline survival=s method=pl", CurveMethod::Unset,
                  [](ProcContext* c) { c->model.responseForm = ResponseForm::CountingProcess; }, true).baselineMethod,
              CurveMethod::ProductLimit);
    r = run("baseline survival=s method=pl", CurveMethod::Unset, bayesian, true);
    EXPECT_EQ(r.baselineMethod, CurveMethod::Breslow);
    EXPECT_NE(callLog().find("METHOD=PL is not available in a Bayesian analysis"), std::string::npos);
    r = run("baseline method=pl", CurveMethod::Unset, directAdjust, true);
    EXPECT_EQ(r.baselineMethod, CurveMethod::Breslow);
    EXPECT_NE(callLog().find("METHOD=PL is not available with DIRADJ"), std::string::npos);
    // No statistic is written in this statement, so the four requests come from DIRADJ alone.
    EXPECT_EQ(r.count, 4);

    // OUTDIFF= needs OUT=, then a group variable or strata.
    EXPECT_EQ(run("baseline diradj(outdiff=d)", CurveMethod::Unset, directAdjust, true).code, -1);
    EXPECT_NE(callLog().find("OUTDIFF= needs an OUT= data set"), std::string::npos);
    // The statement walk stores OUT=.
    auto withOut = [](ProcContext* c) {
        directAdjust(c);
        // The pool pointer is not a DataSet. It makes baselineOut non-null, which moves the
        // OUTDIFF= check on to its second condition, the group variable or strata.
        c->output.baselineOut = reinterpret_cast<DataSet*>(c->host.procPool);  // any data set
    };
    EXPECT_EQ(run("baseline out=b diradj(outdiff=d)", CurveMethod::Unset, withOut, true).code, 2000);
    EXPECT_NE(callLog().find("OUTDIFF= needs a GROUP= variable or a STRATA statement"), std::string::npos);
    EXPECT_EQ(run("baseline out=b diradj(outdiff=d)", CurveMethod::Unset, [](ProcContext* c) {
                  // These two lines repeat withOut because calling it here would need a capture,
                  // and the lambda could then no longer be passed to run.
                  directAdjust(c);
                  c->output.baselineOut = reinterpret_cast<DataSet*>(c->host.procPool);  // any data set
                  c->requests.strataVariableCount = 1;
              }, true).code, -1);
}

TEST_F(StatisticRequestsTest, CovariateSets) {
    const std::filesystem::path& dir = dataDir();
    // Each stream is a temporary that is closed at the end of its statement, so the data are on
    // disk before run reads them. Only this file has _GROUP_, and its column kind holds text,
    // which the GROUP= check further down relies on.
    std::ofstream(dir / "cov.csv") << "x,_GROUP_,label,kind\n0.5,1,a,u\n1.5,2,b,v\n";
    std::ofstream(dir / "plain.csv") << "x,label\n0.5,a\n";
    // A survival plot without OVERLAY.
    auto plot = [](ProcContext* c) { c->options.plotRequests = PlotRequests::Survival | PlotRequests::OverlayNotGiven; };
    Result r = run("baseline covariates=cov survival=s / id=label", CurveMethod::Unset, plot, true);
    EXPECT_EQ(r.code, -1) << callLog();
    EXPECT_TRUE(r.grouping);  // _GROUP_ switches grouping on
    // The test's plot leaves OVERLAY= open, so the reader chooses: by group when a grouping
    // exists, individual curves when it does not, as with plain.csv below.
    EXPECT_TRUE(has_any(r.plotRequests, PlotRequests::OverlayByGroup));
    EXPECT_EQ(r.idKind, BaselineIdKind::Variable);
    r = run("baseline covariates=plain survival=s / id=_obs_", CurveMethod::Unset, plot, true);
    EXPECT_FALSE(r.grouping);
    EXPECT_TRUE(has_any(r.plotRequests, PlotRequests::OverlayIndividual));
    // _OBS_ is a keyword for the observation number and not a column: plain.csv has no such
    // variable, and the step still runs on.
    EXPECT_EQ(r.idKind, BaselineIdKind::ObservationNumber);

    EXPECT_EQ(run("baseline covariates=cov / id=nosuch", CurveMethod::Unset, plot, true).code, 2000);
    EXPECT_EQ(run("baseline covariates=cov group=kind", CurveMethod::Unset, plot, true).code, 2000);  // not numeric
    EXPECT_EQ(run("baseline covariates=plain", CurveMethod::Unset, [](ProcContext* c) { c->options.plotRequests = PlotRequests::Survival | PlotRequests::OverlayByGroup; }, true).code,
              2000);
    EXPECT_NE(callLog().find("OVERLAY=BYGROUP needs a GROUP= variable"), std::string::npos);
    // Without plots too ID= must name a variable of COVARIATES=.
    EXPECT_EQ(run("baseline covariates=cov / id=nosuch", CurveMethod::Unset, nullptr, true).code, 2000);
    EXPECT_EQ(run("baseline covariates=cov / id=label", CurveMethod::Unset, nullptr, true).code, -1);
}

}  // namespace
}  // namespace tavro
