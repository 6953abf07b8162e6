/*
 * Finds the known variable name closest to a mistyped one, and rejects character variables where a
 * statement reads numbers. The hint search passes data set variables and then assigned program
 * symbols through one running best, and logs a note if a candidate qualified. The two type checks
 * log their message before calling note_text_line for the same variable. They differ in the
 * outcome: require_numeric ends the step through refuse_step, while data_set_variable_numeric
 * returns false and leaves that to its caller.
 */
#include "readers/variable_checks.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "host/messages.h"
#include "readers/reader_support.h"
#include "host/services.h"
#include "host/status.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

// The nearest of the candidates so far.
struct Nearest {
    // Null until a candidate is accepted; distance means nothing before that. The pointer is the
    // candidate's own text, not a copy.
    const char* name = nullptr;
    std::int32_t length = 0;
    std::int32_t distance = 0;

    void consider(const char* wanted, std::int32_t wantedLength, const char* candidate, std::int32_t candidateLength) {
        if (candidate == nullptr || candidateLength <= 0) return;
        const std::int32_t d = name_distance(wanted, wantedLength, candidate, candidateLength);
        if (!close_enough(d, wantedLength, candidateLength)) return;
        // A tie keeps the earlier candidate, so a data set variable wins over a program symbol at
        // the same distance.
        if (name != nullptr && d >= distance) return;
        name = candidate;
        length = candidateLength;
        distance = d;
    }
};

}  // namespace

void note_nearest_name(ProcContext* ctx, const char* name, std::int32_t length, bool programVariables) {
    Nearest nearest;
    if (ctx->options.inputData != nullptr) {
        const std::int32_t count = dataset_variable_count(ctx->options.inputData);
        // Variable numbers start at 1 and include count.
        for (std::int32_t k = 1; k <= count; ++k) {
            const VariableDescriptor* d = nullptr;
            if (xvname(ctx->options.inputData, k, &d) == 0 && d != nullptr) nearest.consider(name, length, d->name, d->nameLength);
        }
    }
    if (programVariables && ctx->program.programStatements != StatementRuns::None) {
        for (const ProgramSymbol* s = cmplstv(&ctx->host.compilerWorkspace); s != nullptr; s = s->next)
            if ((s->flags & kSymbolAssigned) != 0) nearest.consider(name, length, s->name, s->nameLength);
    }
    if (nearest.name != nullptr)
        xpmlog(msg::kNearestName, {MsgArg(nearest.length), MsgArg(nearest.name, nearest.length)});
}

void require_numeric(ProcContext* ctx, const VariableDescriptor* variable, const char* statement, const char* role) {
    if (variable == nullptr || variable->type != kVariableCharacter) return;
    const MsgArg name[] = {MsgArg(static_cast<std::int32_t>(variable->nameLength)),
                           MsgArg(variable->name, variable->nameLength)};
    xpmlog(msg::kVariableNotNumeric, {name[0], name[1], MsgArg(statement), MsgArg(role)});
    note_text_line(variable);
    refuse_step(ctx, kExitSetup);
}

bool data_set_variable_numeric(DataSet* ds, std::int32_t number, const char* role) {
    const VariableDescriptor* v = nullptr;
    // A number that cannot be looked up also answers true, so true does not prove that the
    // variable exists.
    if (xvname(ds, number, &v) != 0 || v == nullptr || v->type != kVariableCharacter) return true;
    const char* data = dataset_name(ds);
    xpmlog(msg::kDataSetVariableNotNumeric, {MsgArg(static_cast<std::int32_t>(v->nameLength)), MsgArg(v->name, v->nameLength),
                                             MsgArg(role), MsgArg(data != nullptr ? data : "")});
    note_text_line(v);
    return false;
}

}  // namespace tavro
