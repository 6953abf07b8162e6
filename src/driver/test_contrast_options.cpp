// The TEST and CONTRAST statement readers.
#include <string>

#include "common/model_spec.h"
#include "common/records.h"
#include "common/requests.h"
#include "driver/messages.h"
#include "driver/node_access.h"
#include "driver/statement_readers.h"
#include "host/services.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

// A number list of a slot as int32 values in the procedure pool.
std::int32_t* int_list(ProcContext* ctx, const StatementNode* node, int k) {
    const std::int64_t n = slot_count(node, k);
    const double* values = slot_numbers(node, k);
    if (n == 0 || values == nullptr) return nullptr;
    auto* out = pool_new<std::int32_t>(ctx->procPool, n);
    for (std::int64_t i = 0; i < n; ++i) out[i] = static_cast<std::int32_t>(values[i]);
    return out;
}

template <class T>
void append(T** head, T* record) {
    while (*head != nullptr) head = &(*head)->next;
    *head = record;
}

void ensure_parameter_map(ProcContext* ctx) {
    if (ctx->parameterMap == nullptr) ctx->parameterMap = pool_new<ParameterMap>(ctx->procPool);
}

}  // namespace

void read_test_statement(ProcContext* ctx, const StatementNode* node) {
    auto* t = pool_new<TestRequest>(ctx->procPool);
    append(&ctx->tests, t);
    const char* label = slot_text(node, 4);
    if (label == nullptr) {
        // A TEST without a label is named by its place among the TEST statements.
        std::int32_t number = 0;
        for (TestRequest* r = ctx->tests; r != nullptr; r = r->next) ++number;
        const std::string name = "Test " + std::to_string(number);
        auto* text = pool_new<char>(ctx->procPool, static_cast<std::int64_t>(name.size()) + 1);
        name.copy(text, name.size());
        label = text;
    }
    t->label = label;
    t->labelLength = static_cast<std::int64_t>(std::char_traits<char>::length(label));
    t->print = statement_flag(node, 1) ? 1 : 0;
    t->showCoefficients = statement_flag(node, 4) ? 1 : 0;
    t->average = statement_flag(node, 3) ? 1 : (statement_flag(node, 2) ? 2 : 0);
    t->termCount = static_cast<std::int32_t>(slot_count(node, 1));
    t->termCodes = int_list(ctx, node, 1);
    t->nameCount = static_cast<std::int32_t>(slot_count(node, 2));
    t->names = const_cast<char**>(slot_names(node, 2));
    t->coefficients = const_cast<double*>(slot_numbers(node, 3));
}

void read_contrast_statement(ProcContext* ctx, const StatementNode* node) {
    auto* c = pool_new<ContrastRequest>(ctx->procPool);
    append(&ctx->contrasts, c);
    c->label = slot_text(node, 5);
    c->showCoefficients = statement_flag(node, 1) ? 1 : 0;
    c->estimate = static_cast<std::uint8_t>(slot_present(node, 9) ? slot_number(node, 9, 0) : (statement_flag(node, 2) ? 2 : 0));
    c->alpha = slot_number(node, 10, ctx->alpha);
    c->epsilon = slot_number(node, 6, 1e-4);
    c->valueEndCount = static_cast<std::int32_t>(slot_count(node, 3));
    c->valueEnds = int_list(ctx, node, 3);
    c->values = const_cast<double*>(slot_numbers(node, 2));
    c->effectCount = c->valueEndCount;
    const ModelSpec* spec = ctx->levelBlock.masterModelSpec;
    c->lessThanFullRank = spec != nullptr && (spec->flags & kSpecFullRank) == 0 ? 1 : 0;
    c->pool = host().taskPool;
    c->rowCount = static_cast<std::int32_t>(slot_count(node, 4));
    c->rowEnds = int_list(ctx, node, 4);

    const char* label = c->label != nullptr ? c->label : "";
    if (c->alpha > 0.9999) {
        xpmlog(kProcMessageSet, msg::kContrastAlphaHigh, {MsgArg(label)});
        c->alpha = 0.9999;
    } else if (c->alpha < 0.0001) {
        xpmlog(kProcMessageSet, msg::kContrastAlphaLow, {MsgArg(label)});
        c->alpha = 0.0001;
    }

    c->tests = 0;
    if (statement_flag(node, 8)) {
        // NONE: no test.
    } else if (statement_flag(node, 7)) {
        if (ctx->frailty != nullptr || ctx->competingRisks != 0) {
            xpmlog(kProcMessageSet, ctx->frailty != nullptr ? msg::kTestAllWithRandom : msg::kTestAllWithEventCode);
            c->tests = 4;
        } else {
            c->tests = 7;
        }
    } else {
        struct Kind {
            int flag;
            const char* text;
            std::int32_t bit;
        };
        for (const Kind& k : {Kind{4, "TEST(LR)", 1}, Kind{5, "TYPE3(SCORE)", 2}}) {
            if (!statement_flag(node, k.flag)) continue;
            if (ctx->frailty != nullptr) {
                xpmlog(kProcMessageSet, msg::kIgnoredWithRandom, {MsgArg(k.text), MsgArg("CONTRAST")});
            } else if (ctx->competingRisks != 0) {
                xpmlog(kProcMessageSet, msg::kIgnoredWithEventCode, {MsgArg(k.text), MsgArg("CONTRAST")});
            } else {
                c->tests |= k.bit;
            }
        }
        if (statement_flag(node, 6)) c->tests |= 4;
        if (c->tests == 0) c->tests = statement_flag(node, 3) ? 4 : 8;
    }
    if ((c->tests & 3) != 0) ensure_parameter_map(ctx);
}

}  // namespace tavro
