#include "readers/variable_checks.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "host/messages.h"
#include "readers/reader_support.h"
#include "host/services.h"
#include "host/status.h"

namespace tavro {

namespace {

char folded(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The nearest of the candidates so far.
struct Nearest {
    const char* name = nullptr;
    std::int32_t length = 0;
    std::int32_t distance = 0;

    void consider(const char* wanted, std::int32_t wantedLength, const char* candidate, std::int32_t candidateLength) {
        if (candidate == nullptr || candidateLength <= 0) return;
        const std::int32_t d = name_distance(wanted, wantedLength, candidate, candidateLength);
        if (d == 0 || 3 * d > std::max(wantedLength, candidateLength)) return;
        if (name != nullptr && d >= distance) return;
        name = candidate;
        length = candidateLength;
        distance = d;
    }
};

}  // namespace

// Dynamic programming over the prefixes, three rows kept: the cost of the
// prefixes a[0, i) and b[0, j) is the least of a deletion, an insertion, a
// substitution (free when the letters agree) and, when the last two letters
// are swapped, the cost two letters back plus one.
std::int32_t name_distance(const char* a, std::int32_t aLength, const char* b, std::int32_t bLength) {
    const auto width = static_cast<std::size_t>(bLength) + 1;
    std::vector<std::int32_t> before(width), previous(width), current(width);
    for (std::size_t j = 0; j < width; ++j) previous[j] = static_cast<std::int32_t>(j);
    for (std::int32_t i = 1; i <= aLength; ++i) {
        current[0] = i;
        for (std::int32_t j = 1; j <= bLength; ++j) {
            const auto J = static_cast<std::size_t>(j);
            const bool same = folded(a[i - 1]) == folded(b[j - 1]);
            std::int32_t cost = std::min({previous[J] + 1, current[J - 1] + 1, previous[J - 1] + (same ? 0 : 1)});
            if (i > 1 && j > 1 && folded(a[i - 1]) == folded(b[j - 2]) && folded(a[i - 2]) == folded(b[j - 1]))
                cost = std::min(cost, before[J - 2] + 1);
            current[J] = cost;
        }
        std::swap(before, previous);
        std::swap(previous, current);
    }
    return previous[static_cast<std::size_t>(bLength)];
}

void note_nearest_name(ProcContext* ctx, const char* name, std::int32_t length, bool programVariables) {
    Nearest nearest;
    if (ctx->options.inputData != nullptr) {
        const std::int32_t count = dataset_variable_count(ctx->options.inputData);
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
    if (variable->textLine > 0)
        xpmlog(msg::kVariableReadAsText, {name[0], name[1], MsgArg(static_cast<long long>(variable->textLine))});
    stop_after_purging(ctx, kExitSetup);
}

}  // namespace tavro
