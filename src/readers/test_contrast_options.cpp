// The TEST and CONTRAST statement readers.
#include <string>

#include "common/model_spec.h"
#include "common/records.h"
#include "common/requests.h"
#include "util/node_access.h"
#include "readers/reader_support.h"
#include "readers/statement_readers.h"
#include "generated/grammar_slots.h"
#include "host/services.h"
#include "util/host_helpers.h"

namespace tavro {

namespace ts = slot::test;
namespace tf = flag::test;
namespace cs = slot::contrast;
namespace cf = flag::contrast;

// Turns one TEST statement into a request on the context's list. Term codes, names and
// coefficients are taken from the node's slots, and names and coefficients point straight into it,
// so the node must outlive the request.
void read_test_statement(ProcContext* ctx, const StatementNode* node) {
    auto* t = pool_new<TestRequest>(ctx->host.procPool);
    append_request(&ctx->requests.tests, t);
    const char* label = slot_text(node, ts::kLabel);
    std::int32_t number = 0;
    // The new request is already on the list, so the count includes it and the third TEST
    // statement gets number 3.
    for (TestRequest* r = ctx->requests.tests; r != nullptr; r = r->next) ++number;
    t->testNumber = number;
    t->line = node->line;
    t->labelWritten = label != nullptr ? 1 : 0;
    if (label == nullptr) {
        // A TEST without a label is named by its place among the TEST statements.
        const std::string name = "Test " + std::to_string(number);
        // The extra byte is for the terminator. std::string::copy does not write one, so the
        // length taken below relies on pool_new returning zeroed memory.
        auto* text = pool_new<char>(ctx->host.procPool, static_cast<std::int64_t>(name.size()) + 1);
        name.copy(text, name.size());
        label = text;
    }
    t->label = label;
    t->labelLength = static_cast<std::int64_t>(std::char_traits<char>::length(label));
    t->print = statement_flag(node, tf::kPrint) ? 1 : 0;
    t->showCoefficients = statement_flag(node, tf::kE) ? 1 : 0;
    // AVERAGEONLY is looked at first and wins with 1 if both flags are set; AVERAGE alone gives 2
    // and neither gives 0.
    t->average = statement_flag(node, tf::kAverageonly) ? 1 : (statement_flag(node, tf::kAverage) ? 2 : 0);
    t->termCount = static_cast<std::int32_t>(slot_count(node, ts::kTermCodes));
    t->termCodes = slot_ints(ctx, node, ts::kTermCodes);
    t->nameCount = static_cast<std::int32_t>(slot_count(node, ts::kParameterNames));
    t->names = const_cast<char**>(slot_names(node, ts::kParameterNames));
    t->coefficients = const_cast<double*>(slot_numbers(node, ts::kCoefficients));
}

// Fills a contrast request from the node, then settles alpha and the set of tests. Those tests
// depend on the frailty and competing-risks settings, which must already be in the context when
// this runs.
void read_contrast_statement(ProcContext* ctx, const StatementNode* node) {
    auto* c = pool_new<ContrastRequest>(ctx->host.procPool);
    append_request(&ctx->requests.contrasts, c);
    c->label = slot_text(node, cs::kLabel);
    c->showCoefficients = statement_flag(node, cf::kE) ? 1 : 0;
    // An ESTIMATE slot with a value takes precedence over the bare flag, which stands for 2.
    // Without either, the result is 0.
    c->estimate = static_cast<std::uint8_t>(slot_present(node, cs::kEstimate) ? slot_number(node, cs::kEstimate, 0)
                                                                             : (statement_flag(node, cf::kEstimate) ? 2 : 0));
    // Without its own ALPHA= the contrast inherits the procedure's value, which then goes through
    // the same limits below.
    c->alpha = slot_number(node, cs::kAlpha, ctx->options.alpha);
    c->epsilon = slot_number(node, cs::kEpsilon, 1e-4);
    c->valueEndCount = static_cast<std::int32_t>(slot_count(node, cs::kValueEnds));
    c->valueEnds = slot_ints(ctx, node, cs::kValueEnds);
    c->values = const_cast<double*>(slot_numbers(node, cs::kValues));
    c->effects = slot_list(node, cs::kEffects);
    c->effectCount = static_cast<std::int32_t>(slot_count(node, cs::kEffects));
    const ModelSpec* spec = ctx->levelBlock.masterModelSpec;
    // Set only when a master model specification exists and its full-rank flag is clear; without a
    // specification it stays 0.
    c->lessThanFullRank = spec != nullptr && (spec->flags & kSpecFullRank) == 0 ? 1 : 0;
    c->pool = host().taskPool;
    c->rowCount = static_cast<std::int32_t>(slot_count(node, cs::kRowEnds));
    c->rowEnds = slot_ints(ctx, node, cs::kRowEnds);
    c->effectDetailCount = static_cast<std::int32_t>(slot_count(node, cs::kEffectDetailList));
    c->effectDetailList = slot_list(node, cs::kEffectDetailList);
    c->effectDetails = slot_list(node, cs::kEffectDetails);

    const char* label = c->label != nullptr ? c->label : "";
    // Alpha is held between 0.0001 and 0.9999 with a message instead of stopping the step, so
    // 0.99995 becomes 0.9999 and 0 becomes 0.0001.
    if (c->alpha > 0.9999) {
        xpmlog(msg::kContrastAlphaHigh, {MsgArg(label)});
        c->alpha = 0.9999;
    } else if (c->alpha < 0.0001) {
        xpmlog(msg::kContrastAlphaLow, {MsgArg(label)});
        c->alpha = 0.0001;
    }

    c->tests = 0;
    if (statement_flag(node, cf::kTestNone)) {
        // NONE: no test.
    } else if (statement_flag(node, cf::kTestAll)) {
        // A frailty term or competing risks leave only the Wald test out of the three. If both are
        // present, the message names the frailty term.
        if (ctx->requests.frailty != nullptr || ctx->model.competingRisks) {
            xpmlog(ctx->requests.frailty != nullptr ? msg::kTestAllWithRandom : msg::kTestAllWithEventCode);
            c->tests = kContrastWaldTest;
        } else {
            c->tests = kContrastLrTest | kContrastScoreTest | kContrastWaldTest;
        }
    } else {
        struct Kind {
            int flag;
            const char* text;
            std::int32_t bit;
        };
        // LR and score tests asked for singly are ignored one by one with a message under the same
        // two conditions, so a Wald request beside them still stands.
        for (const Kind& k : {Kind{cf::kTestLr, "TEST(LR)", kContrastLrTest}, Kind{cf::kTestScore, "TYPE3(SCORE)", kContrastScoreTest}}) {
            if (!statement_flag(node, k.flag)) continue;
            if (ctx->requests.frailty != nullptr) {
                xpmlog(msg::kIgnoredWithRandom, {MsgArg(k.text), MsgArg("CONTRAST")});
            } else if (ctx->model.competingRisks) {
                xpmlog(msg::kIgnoredWithEventCode, {MsgArg(k.text), MsgArg("CONTRAST")});
            } else {
                c->tests |= k.bit;
            }
        }
        if (statement_flag(node, cf::kTestWald)) c->tests |= kContrastWaldTest;
        // No test has been set, either because none was named or because those named were ignored.
        // The plain TEST flag then means Wald; otherwise the special value records that there was
        // no test option, unlike NONE, which leaves 0.
        if (c->tests == 0) c->tests = statement_flag(node, cf::kTest) ? kContrastWaldTest : kContrastNoTestOption;
    }
    // Checked after the reductions above, so a contrast whose LR and score tests were ignored does
    // not ask for the parameter map on their account.
    if ((c->tests & (kContrastLrTest | kContrastScoreTest)) != 0) ensure_parameter_map(ctx);
}

}  // namespace tavro
