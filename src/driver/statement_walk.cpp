// The statement phase: pools, output manager, end-of-task registration, the
// host parse of the step's statements and the per-statement check.
#include <cstring>
#include <string_view>

#include "common/proc_context.h"
#include "common/proc_instance.h"
#include "common/statement_node.h"
#include "common/status.h"
#include "driver/driver.h"
#include "driver/grammar/ttavrog.h"
#include "driver/messages.h"
#include "host/services.h"
#include "util/host_helpers.h"
#include "util/strings.h"

namespace tavro {

namespace {

bool begins(std::string_view word, std::string_view prefix) { return word.substr(0, prefix.size()) == prefix; }

OutputAttr text_item(std::uint16_t key, const char* text) {
    OutputAttr a;
    a.key = key;
    a.type = kAttrCountedText;
    a.pointer = const_cast<char*>(text);
    a.length = static_cast<std::int64_t>(std::strlen(text));
    return a;
}

OutputAttr int_item(std::uint16_t key, std::int64_t value) {
    OutputAttr a;
    a.key = key;
    a.type = kAttrInt32;
    a.value = value;
    return a;
}

// Creates the output manager under the root and gives it its title.
void open_output_manager(ProcContext* ctx) {
    xobinit(&ctx->outputRoot, 0);
    OutputAttr create[4] = {text_item(143, "kvt"), text_item(146, "manager"), {}, int_item(383, kProcMessageSet)};
    create[2].key = 144;
    create[2].type = kAttrObject;
    create[2].pointer = &ctx->outputManager;
    std::int32_t status = wobmth(ctx->outputRoot, nullptr, 147, 4, create);
    if (status < 0) zkvtexit(status);

    OutputAttr title[3] = {{}, int_item(148, -1), {}};
    title[0].key = 2558;
    title[0].type = kAttrFlag;
    title[0].length = 1;
    title[2].key = 577;
    title[2].type = kAttrTextHandle;
    title[2].pointer = kvtmsg(0, 1);
    status = wobmth(ctx->outputManager, nullptr, 439, 3, title);
    if (status < 0) zkvtexit(status);
}

// Makes the effect parser's state at the first MODEL statement.
EffectParseState* make_effect_parse_state(ProcInstance* instance) {
    auto* state = static_cast<EffectParseState*>(vmalcp_handler(host().parsePool, sizeof(EffectParseState), 0x3006));
    std::int32_t nameLength = 20;
    StatementNode* proc = instance->statements;
    if (proc != nullptr && proc->options != nullptr && proc->optionCount > 29 && proc->options[29].present != 0) {
        nameLength = static_cast<std::int32_t>(proc->options[29].value.number);
    }
    state->maxNameLength = static_cast<std::int16_t>(nameLength);
    state->one = 1;
    state->zeroA = 0;
    state->zeroB = 0;
    state->currentEffect = nullptr;
    state->firstChainHead = nullptr;
    state->firstChainTail = &state->firstChainHead;
    state->secondChainHead = nullptr;
    state->secondChainTail = &state->secondChainHead;
    state->one2 = 1;
    return state;
}

// The snapshot of the MODEL statement's name list, in the parse pool.
NameList* snapshot_names(const EffectParseState* state) {
    HostPool* pool = host().parsePool;
    auto* list = static_cast<NameList*>(vmalcp_handler(pool, sizeof(NameList), 0x3006));
    list->count = state->names.count;
    if (list->count > 0) {
        list->names = static_cast<char**>(
            vmalcp_handler(pool, static_cast<std::uint64_t>(list->count) * sizeof(char*), 0x3004));
        for (std::int32_t i = 0; i < list->count; ++i) {
            const std::int32_t n = wzstlen(state->names.names[i]);
            list->names[i] = static_cast<char*>(vmalcp_handler(pool, static_cast<std::uint64_t>(n) + 1, 0x3006));
            std::memcpy(list->names[i], state->names.names[i], static_cast<std::size_t>(n));
        }
    }
    return list;
}

}  // namespace

std::int32_t bcheck(void* callbackArgs) {
    void* anchor = xtanch(callbackArgs);
    std::int32_t length = 0;
    const char* token = xtoknam(anchor, &length);
    if (token == nullptr) return 0;
    const std::string_view word(token, static_cast<std::size_t>(length));
    ProcInstance* instance = current_instance();

    if (begins(word, "EFFECTPLOT")) {
        xpmlog(kProcMessageSet, msg::kEffectPlotRefused);
        xexit(kExitRefused, 0);
    }

    if (instance->effectParseState != nullptr) {
        if (instance->modelNameList == nullptr) {
            instance->modelNameList = snapshot_names(static_cast<EffectParseState*>(instance->effectParseState));
        }
        if (begins(word, "CLASS")) {
            xpmlog(kProcMessageSet, msg::kClassAfterModel);
            cmppurg(current_context()->compilerWorkspace);
            xexit(kExitFatalUser, 0);
        }
    } else {
        if (begins(word, "MODEL") && instance->statements != nullptr) {
            instance->effectParseState = make_effect_parse_state(instance);
        }
        for (std::string_view follower : {"ASSESS", "CONTRAST", "ESTIMATE", "LS", "SLICE", "RANDOM"}) {
            if (begins(word, follower)) {
                xpmlog(kProcMessageSet, msg::kStatementBeforeModel, {MsgArg(token, length)});
                xexit(kExitFatalUser, 0);
            }
        }
    }
    return 0;
}

void tvginit(ProcContext* ctx) {
    ctx->procPool = xmpoolc(0, 1024, 4098);
    ctx->auxPool = xmpoolc(0, 1024, 4100);

    open_output_manager(ctx);

    xytexit(&tavroEndofTask);
    current_task()->procedure.context = ctx;

    ProcInstance* instance = current_instance();
    host().compiler.cmpinit(nullptr, ctx->compilerWorkspace, &ctx->compilerStatus[1], &ctx->compilerStatus[2],
                            &ctx->compilerStatus[0]);
    if (ctx->compilerStatus[1] != 0) {
        cmppurg(ctx->compilerWorkspace);
        xexit(kExitMemory, 0);
    }
    // The workspace keeps the grammar descriptor for the step.
    GrammarDescriptor* grammar = ttavrog();
    ctx->compilerWorkspace[0] = grammar;
    instance->compilerWorkspace = ctx->compilerWorkspace;

    unsigned char work[128] = {};
    cmppars(grammar, instance, instance->effectListRoutine, &bcheck, work, ctx->compilerWorkspace);
    if (ctx->compilerStatus[1] != 0 || instance->parseStatus != 0 || instance->statements == nullptr) {
        cmppurg(ctx->compilerWorkspace);
        xexit(kExitSetup, 0);
    }
    if (instance->effectParseState == nullptr) {
        xpmlog(kProcMessageSet, msg::kNoModelStatement);
        cmppurg(ctx->compilerWorkspace);
        xexit(kExitSetup, 0);
    }
    ctx->effectParseState = static_cast<EffectParseState*>(instance->effectParseState);
    if (instance->modelNameList != nullptr) ctx->effectParseState->names = *instance->modelNameList;
}

}  // namespace tavro
