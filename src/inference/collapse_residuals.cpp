/*
 * Adds up the score rows that belong to one subject and accumulates the outer product of each
 * subject's total into a packed lower triangle. A row holds the parameter scores as doubles,
 * followed by its ID values. The rows are first sorted by ID from one scratch file into another,
 * so that a single sequential pass with two row buffers finds each subject as a run of neighbours.
 * The row files and the cluster count live in the context's RobustCovariance, and both files are
 * emptied on every return.
 */
#include "inference/collapse_residuals.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/proc_context.h"
#include "host/data_set.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/scratch_services.h"
#include "host/services.h"
#include "host/status.h"
#include "inference/robust_covariance.h"
#include "util/balanced_tree.h"

namespace tavro {

namespace {

// The ID fields of a subject score row: where each starts, how many bytes
// are compared, whether it is a number.
struct IdField {
    std::int64_t offset;
    std::int32_t length;
    bool numeric;
};

// Offsets start after the scores: with 3 parameters the first ID is at byte 24. They must match
// the layout in which the rows were written, since sorting and comparing both rely on them.
std::vector<IdField> id_fields(const ProcContext* ctx) {
    std::vector<IdField> fields;
    std::int64_t at = 8 * static_cast<std::int64_t>(ctx->design.parameterCount);
    for (std::int32_t i = 0; i < ctx->options.idVariableCount; ++i) {
        const IdVariable& id = ctx->options.idVariables[i];
        const bool numeric = id.descriptor == nullptr || id.descriptor->type == kVariableNumeric;
        fields.push_back(IdField{at, numeric ? 8 : id.length, numeric});
        // The step is the stored width, not the compared length, so the two may differ.
        at += id.rowWidth;
    }
    return fields;
}

bool same_subject(const std::vector<IdField>& fields, const char* a, const char* b) {
    for (const IdField& f : fields) {
        if (!f.numeric) {
            if (std::memcmp(a + f.offset, b + f.offset, static_cast<std::size_t>(f.length)) != 0) return false;
            continue;
        }
        double x, y;
        std::memcpy(&x, a + f.offset, 8);
        std::memcpy(&y, b + f.offset, 8);
        // Missing values are settled before the comparison: two missing IDs match, a missing one
        // and a number do not.
        if (is_missing(x) || is_missing(y) ? !(is_missing(x) && is_missing(y)) : x != y) return false;
    }
    return true;
}

// Whether some ID field of the row is missing: a missing number, or a
// character value of blanks only.
bool missing_id(const std::vector<IdField>& fields, const char* row) {
    for (const IdField& f : fields) {
        if (f.numeric) {
            double x;
            std::memcpy(&x, row + f.offset, 8);
            if (is_missing(x)) return true;
        } else if (std::all_of(row + f.offset, row + f.offset + f.length, [](char c) { return c == ' ' || c == '\0'; })) {
            return true;
        }
    }
    return false;
}

// Once per BY group: how many rows had a missing ID value, and that they
// stay in (message 954).
void note_missing_ids(ProcContext* ctx, std::int64_t rows) {
    RobustCovariance* rc = ctx->data.robust;
    if (rows == 0 || rc->missingIdNotedGroup == ctx->data.byGroupNumber) return;
    rc->missingIdNotedGroup = ctx->data.byGroupNumber;
    xpmlog(msg::kMissingIdKept, {MsgArg(static_cast<long long>(rows))});
}

// S is packed by rows, row i holding i + 1 entries. For p = 2 and u = (2, 3) the entries grow by
// 4, 6 and 9.
void add_outer_product(double* S, const double* u, std::int32_t p) {
    double* row = S;
    for (std::int32_t i = 0; i < p; ++i) {
        for (std::int32_t j = 0; j <= i; ++j) row[j] += u[i] * u[j];
        row += i + 1;
    }
}

// The rows sorted by their ID fields into sorted; the sort's status.
std::int32_t sort_rows(ProcContext* ctx, const std::vector<IdField>& fields, std::int64_t n, std::int64_t bytes) {
    RobustCovariance* rc = ctx->data.robust;
    std::vector<SortKey> keys;
    for (const IdField& f : fields) {
        const std::int16_t kind = f.numeric ? kSortKeyDouble : kSortKeyBytes;
        keys.push_back(SortKey{f.offset, static_cast<std::int16_t>(f.length), kind, kSortAscending, 0});
    }
    xcpoint(rc->subjectRowFile, kFileRewind);
    xcpoint(rc->sortedRowFile, kFileEmpty);
    SortInput input{rc->subjectRowFile, bytes, n, nullptr};
    SortRequest request{};
    request.init = &zsorxci;
    request.finish = &zsorxct;
    request.parameters.input = &input;
    request.parameters.output = rc->sortedRowFile;
    request.parameters.keyCount = static_cast<std::int64_t>(keys.size());
    request.parameters.keys = keys.data();
    return zsort(&request);
}

void empty_files(RobustCovariance* rc) {
    xcpoint(rc->sortedRowFile, kFileEmpty);
    xcpoint(rc->subjectRowFile, kFileEmpty);
}

}  // namespace

// S is added to, never cleared, so the caller sets its starting value. With no rows, or when the
// sort fails, S is unchanged and the cluster count stays 0.
std::int32_t CollapseScoreResiduals(ProcContext* ctx, std::int64_t n, double* S) {
    RobustCovariance* rc = ctx->data.robust;
    const std::int32_t p = ctx->design.parameterCount;
    const std::int64_t bytes = rc->subjectRowBytes;
    rc->clusters = 0;
    if (n <= 0) {
        empty_files(rc);
        return 0;
    }
    const std::vector<IdField> fields = id_fields(ctx);
    if (const std::int32_t status = sort_rows(ctx, fields, n, bytes); status != 0) {
        xprrlog(0, static_cast<std::uint32_t>(status));
        xpmlog(msg::kAggregationSortFailed);
        raise_return_code(ctx, kExitFile);
        empty_files(rc);
        return status;
    }
    // Rounded up to whole doubles, so a 28-byte row gets 4, and the scores can be added in place.
    const auto words = static_cast<std::size_t>((bytes + 7) / 8);
    std::vector<double> a(words), b(words);
    xcpoint(rc->sortedRowFile, kFileRewind);
    xcread(rc->sortedRowFile, a.data(), bytes);
    std::int64_t clusters = 1;
    std::int64_t missing = missing_id(fields, reinterpret_cast<const char*>(a.data())) ? 1 : 0;
    for (std::int64_t i = 1; i < n; ++i) {
        xcread(rc->sortedRowFile, b.data(), bytes);
        const auto* ka = reinterpret_cast<const char*>(a.data());
        const auto* kb = reinterpret_cast<const char*>(b.data());
        if (missing_id(fields, kb)) ++missing;
        if (same_subject(fields, ka, kb)) {
            // The running total moves into the newer row, which carries the same IDs: scores 1, 2
            // and 4 of one subject become 3, then 7.
            for (std::int32_t k = 0; k < p; ++k) b[static_cast<std::size_t>(k)] += a[static_cast<std::size_t>(k)];
        } else {
            add_outer_product(S, a.data(), p);
            ++clusters;
        }
        // Afterwards a holds the current subject's total and b is free for the next read.
        std::swap(a, b);
    }
    // The loop adds a subject only when the next one begins, so the last is still pending here.
    add_outer_product(S, a.data(), p);
    rc->clusters = clusters;
    note_missing_ids(ctx, missing);
    empty_files(rc);
    return 0;
}

}  // namespace tavro
