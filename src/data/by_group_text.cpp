/*
 * Builds a one-line text of the current BY group's values, name=value pairs parted by blanks, and
 * writes it to the log as a note. The text comes from the input data set's current observation,
 * read through a variable list into one character buffer. It can be asked for directly, or a
 * GroupMessageNotes object can hook it to follow warnings and errors for as long as the object
 * lives. That hook takes no arguments, so the context and the text already built sit in one
 * file-wide record.
 */
#include "data/by_group_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/proc_context.h"
#include "util/host_helpers.h"
#include "host/data_set.h"
#include "host/missing.h"
#include "host/whole_value.h"
#include "host/services.h"

namespace tavro {

namespace {

// One BY variable's place in the read buffer: its formatted value, and
// after it its stored value (8 bytes for a number, the text's length for a
// character value).
struct ByField {
    const VariableDescriptor* variable;
    std::int32_t offset;
    std::int32_t width;
    std::int32_t rawWidth;
};

// An all-blank value gives an empty view; otherwise "  12 " has its first non-blank at 2 and last
// at 3, so 2 characters are kept.
std::string_view without_blanks(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

// An empty result means there is no text to show, whether for want of BY variables or because a
// lookup or the read failed; callers then log nothing.
std::string by_group_text(ProcContext* ctx) {
    DataSet* ds = ctx->options.inputData;
    if (ctx->options.byVariableCount == 0 || ctx->options.byVariables == nullptr || ds == nullptr) return {};
    std::vector<ByField> fields;
    std::int32_t width = 0;
    for (std::int32_t k = 0; k < ctx->options.byVariableCount; ++k) {
        const VariableDescriptor* d = nullptr;
        if (xvname(ds, ctx->options.byVariables[k], &d) != 0 || d == nullptr) return {};
        // A number of format width 5 followed by a character variable of length 12 and format
        // width 4 takes bytes 0-4 and 5-12, then 13-24 and 25-36, 37 in all.
        const std::int32_t w = std::max({d->formatWidth, d->type == kVariableCharacter ? d->length : 0, 1});
        const std::int32_t raw = d->type == kVariableCharacter ? std::max<std::int32_t>(d->length, 1) : 8;
        fields.push_back({d, width, w, raw});
        width += w + raw;
    }
    VariableList* list = nullptr;
    if (xvgeti(ds, 2 * ctx->options.byVariableCount, &list) != 0 || list == nullptr) return {};
    for (std::int32_t k = 0; k < ctx->options.byVariableCount; ++k) {
        const ByField& f = fields[static_cast<std::size_t>(k)];
        xvgetd(list, ctx->options.byVariables[k], kTargetOffset, f.offset, f.width, kBindFormatted);
        xvgetd(list, ctx->options.byVariables[k], kTargetOffset, f.offset + f.width, f.rawWidth, kBindRaw);
    }
    xvgete(list);
    std::string buffer(static_cast<std::size_t>(width), ' ');
    std::int32_t status = xyvget(list, buffer.data());
    if (status != 0) {
        // No observation of the group read yet.
        if (xbyrwnd(ds, kRewindGroup) == 0 && next_group_observation(ds) != 0) status = xyvget(list, buffer.data());
        // Leaves the group at its start again, so the observation read here is not lost to later
        // readers.
        xbyrwnd(ds, kRewindGroup);
    }
    xvgett(list);
    if (status != 0) return {};
    std::string text;
    for (const ByField& f : fields) {
        if (!text.empty()) text += ' ';
        text.append(f.variable->name, static_cast<std::size_t>(std::max<std::int16_t>(f.variable->nameLength, 0)));
        text += '=';
        const std::string_view shown =
            without_blanks(std::string_view(buffer).substr(static_cast<std::size_t>(f.offset), static_cast<std::size_t>(f.width)));
        text += shown;
        if (f.variable->type == kVariableCharacter) {
            text += whole_text_suffix(
                shown, std::string_view(buffer).substr(static_cast<std::size_t>(f.offset + f.width), static_cast<std::size_t>(f.rawWidth)));
            continue;
        }
        double x;
        // Copied bytewise because the offset follows from format widths and need not be a multiple
        // of 8.
        std::memcpy(&x, buffer.data() + f.offset + f.width, 8);
        if (!is_missing(x)) text += whole_value_suffix(shown, x);
    }
    return text;
}

void note_by_group(ProcContext* ctx) {
    const std::string text = by_group_text(ctx);
    if (!text.empty()) xpmlog(msg::kByGroupNote, {MsgArg(text.c_str())});
}

namespace {

// The group being processed: its context and its text, once read (an empty
// text is read again at the next message: the values may not be readable
// yet).
struct GroupBeingProcessed {
    ProcContext* ctx = nullptr;
    std::string text;
};
GroupBeingProcessed current;

void note_current_group() {
    if (current.ctx == nullptr) return;
    if (current.text.empty()) current.text = by_group_text(current.ctx);
    if (!current.text.empty()) xpmlog(msg::kByGroupNote, {MsgArg(current.text.c_str())});
}

}  // namespace

// Lifetimes must not overlap: the destructor clears the hook and the record instead of restoring
// earlier ones.
GroupMessageNotes::GroupMessageNotes(ProcContext* ctx) {
    current = {ctx, {}};
    afterWarningOrError = &note_current_group;
}

GroupMessageNotes::~GroupMessageNotes() {
    afterWarningOrError = nullptr;
    current = {};
}

void read_by_values(ProcContext* ctx) {
    if (ctx->options.byVariableCount == 0) return;
    xbyrwnd(ctx->options.inputData, kRewindGroup);
    next_group_observation(ctx->options.inputData);
}

}  // namespace tavro
