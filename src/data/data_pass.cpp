// The data pass of a BY group, first half: the group's model and arrays,
// the read of the observations, strata formation and the gathering of each
// stratum's rows on the sorted row file. The risk sets and the work arrays
// that follow are in data_pass_risk.cpp.
#include "data/data_pass.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/model_spec.h"
#include "common/current_step.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "data/data_pass_steps.h"
#include "data/estimation_arrays.h"
#include "data/group_model.h"
#include "data/post_fit_sums.h"
#include "data/risk_rows.h"
#include "data/observation_row.h"
#include "data/piecewise_intervals.h"
#include "data/sliced_read.h"
#include "linalg/dense/puddle_pool.h"
#include "util/host_helpers.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/whole_value.h"
#include "host/status.h"
#include "util/balanced_tree.h"
#include "util/strings.h"

namespace tavro {

namespace {

using namespace datapass;

constexpr double kSizeGuard = 9007199254740992.0;  // 2^53
// The input table of a group gives its memory back from this size on: below
// it the pages are few beside the step's own.
constexpr double kReleasedInputBytes = 4.0 * 1024 * 1024;
// The observations read one by one give their memory back in runs of this
// many (512 KiB of a column, as the sliced read's runs): each run given
// back costs a TLB flush.
constexpr std::int64_t kReleasedRunRows = 65536;

// ---------------------------------------------------------------- model and arrays

// p from the group's model (the frailty's clusters are no design columns:
// the rows carry the cluster's level and the frailty fit sizes its own
// joint arrays), the one-level
// CLASS notes, and the SELECTION=SCORE check. Returns false when the group
// cannot be fitted.
bool fix_parameter_count(ProcContext* ctx) {
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    ctx->design.parameterCount = spec->columnCount;
    for (std::int32_t k = 0; k < spec->classVarCount; ++k) {
        const ClassVarRecord& v = spec->classVars[k];
        if (v.levelCount != 1 || ctx->design.classVariableUsed == nullptr || ctx->design.classVariableUsed[k] == 0) continue;
        if (v.variable != nullptr) xpmlog(msg::kOneLevel, {v.variable->nameLength, v.variable->name});
    }
    if (ctx->model.selection == Selection::Score) {
        for (std::int32_t e = 0; e < spec->effectCount; ++e) {
            if (spec->effects[e].columnCount <= 1) continue;
            xpmlog(msg::kScoreNeedsSingleColumns);
            raise_return_code(ctx, kExitGroupUnfit);
            return false;
        }
    }
    return true;
}

// The characters of each effect's columns in paramSelect and effectStatus:
// '0' always in, '1' in at the start, '2' a candidate.
void selection_state(ProcContext* ctx) {
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    const std::int32_t p = ctx->design.parameterCount;
    const std::int32_t e = spec->effectCount;
    std::fill_n(ctx->likelihood.paramSelect, p, '0');
    if (ctx->model.selection < Selection::Forward) {
        if (ctx->model.effectStatus != nullptr) std::fill_n(ctx->model.effectStatus, e, '0');
        return;
    }
    const std::int32_t inModel = std::min(e, std::max(ctx->model.includeCount, ctx->model.startCount));
    for (std::int32_t k = 0; k < e; ++k) {
        const char c = k < ctx->model.includeCount ? '0' : (k < inModel ? '1' : '2');
        if (ctx->model.effectStatus != nullptr) ctx->model.effectStatus[k] = c;
        const ModelEffect& m = spec->effects[k];
        std::fill_n(ctx->likelihood.paramSelect + m.firstColumn, m.columnCount, c);
    }
}

bool model_and_arrays(ProcContext* ctx) {
    if (tvgbyi(ctx) != 0) return false;
    if (!fix_parameter_count(ctx)) return false;
    const double p = ctx->design.parameterCount;
    if (8.0 * (p + 1.0) + 4.0 * p * (p + 1.0) > kSizeGuard) xexit(kExitMemory, 0);  // the arrays would be too large
    allocate_estimation_arrays(ctx);
    allocate_simple_arrays(ctx);
    selection_state(ctx);
    if (IterationHistory* h = ctx->report.iterationHistory; h != nullptr) {
        h->rowBytes = HistoryRow::bytes(ctx->design.parameterCount);
        h->row = pool_new<double>(ctx->host.groupPool, HistoryRow::kEstimates + ctx->design.parameterCount);
    }
    return true;
}

// ---------------------------------------------------------------- the read

StratumNode* new_node(ProcContext* ctx, const PassState& st) {
    const std::int64_t bytes = static_cast<std::int64_t>(sizeof(StratumNode)) + st.keyBytes;
    auto* node = static_cast<StratumNode*>(vmalcp_handler(ctx->host.groupPool, static_cast<std::uint64_t>(bytes), 0x3004));
    node->stratum = pool_new<StratumRecord>(ctx->host.groupPool);
    node->noteList = -1;
    node->stratum->lastTime = std::numeric_limits<double>::max();
    node->stratum->timeDescending = 1;
    node->stratum->stratumText = node_key(node);
    return node;
}

// True when a STRATA value of the candidate is missing or blank.
bool strata_value_missing(const ProcContext* ctx, const char* key) {
    for (std::int32_t i = 0; i < ctx->requests.strataVariableCount; ++i) {
        const StrataVariable& v = ctx->requests.strataVariables[i];
        const char* raw = key + v.valueOffset;
        if (v.type == kVariableCharacter) {
            if (wzstrip(raw, v.valueLength) == 0) return true;
        } else {
            double x;
            std::memcpy(&x, raw, 8);
            if (is_missing(x)) return true;
        }
    }
    return false;
}

void set_cut_point_keys(const ProcContext* ctx, char* key) {
    for (std::int32_t k = 0; k < ctx->requests.strataCutVariableCount; ++k) {
        const StrataVariable& v = ctx->requests.strataVariables[ctx->requests.strataCutVariables[k]];
        double x;
        std::memcpy(&x, key + v.valueOffset, 8);
        const double code = cut_point_key(v, x);
        std::memcpy(key + v.codeOffset, &code, 8);
    }
}

// A new stratum keeps, for each cut-point variable, the value that stands
// for its interval in place of its first observation's raw value.
void set_representatives(const ProcContext* ctx, char* key) {
    for (std::int32_t k = 0; k < ctx->requests.strataCutVariableCount; ++k) {
        const StrataVariable& v = ctx->requests.strataVariables[ctx->requests.strataCutVariables[k]];
        double code;
        std::memcpy(&code, key + v.codeOffset, 8);
        if (code < 1.0) continue;
        const double r = cut_point_representative(v, code);
        std::memcpy(key + v.valueOffset, &r, 8);
    }
}

// The stratum of the candidate's key: found in the tree, or the candidate
// itself, inserted as a new stratum.
StratumNode* place_in_tree(ProcContext* ctx, PassState& st) {
    set_cut_point_keys(ctx, node_key(st.candidate));
    auto* found = reinterpret_cast<StratumNode*>(ztrebdf(&st.root, &st.candidate->tree, ctx->requests.strataCodeWidth,
                                                         static_cast<std::int32_t>(sizeof(StratumNode)), &stratacmf));
    if (found != st.candidate) return found;
    set_representatives(ctx, node_key(found));
    memsummary(ctx, found->stratum);
    found->noteList = static_cast<std::int64_t>(st.notes.size());
    st.notes.emplace_back();
    st.candidate = nullptr;
    return found;
}

void watch_time_order(StratumRecord* s, double time) {
    ++s->rowsRead;
    if (s->timeDescending != 1) return;
    if (is_missing(time) || time > s->lastTime) s->timeDescending = 0;
    else s->lastTime = time;
}

// The group's first observation (and with strata every one that began a
// stratum) needs a fresh candidate node for its key.
void ensure_candidate(ProcContext* ctx, PassState& st) {
    if (st.candidate != nullptr) return;
    st.candidate = new_node(ctx, st);
    if (!st.withStrata) {
        st.root = &st.candidate->tree;
        memsummary(ctx, st.candidate->stratum);
    }
}

// The ordered part of an observation whose key is the candidate's: the
// frequency sum, the stratum (found or begun; null when a missing STRATA
// value drops the observation), the censoring values seen and the time
// order of the stratum.
StratumNode* account_observation(ProcContext* ctx, PassState& st, const ObservationFacts& f) {
    if (!is_missing(f.freq) && f.freq > 0.0) st.freqSum += ctx->requests.freqNoTruncate ? f.freq : std::floor(f.freq);
    StratumNode* node = st.candidate;
    if (st.withStrata) {
        if (st.missingCheck && strata_value_missing(ctx, node_key(st.candidate))) {
            ++st.missingStrata;
            return nullptr;
        }
        node = place_in_tree(ctx, st);
    }
    if (ctx->model.censorGiven) note_censor_value(ctx, st.censorValues, f.censor);
    watch_time_order(node->stratum, f.time);
    return node;
}

// The level indices of the formatted CLASS values at the row's end.
void code_class_levels(ProcContext* ctx, const RowLayout& r, double* row) {
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    if (spec->classVarCount > 0)
        tvgrtg(spec, ctx->design.classValueBuffer,
               reinterpret_cast<std::int32_t*>(row + r.timeIndex + r.timeCount + r.extraCount + r.covariateCount));
}

// False when the observation cannot be read.
bool read_observation(ProcContext* ctx, PassState& st, const RowLayout& r) {
    ensure_candidate(ctx, st);
    double* row = ctx->data.rowBuffer;
    row[0] += 1.0;
    if (xyvget(ctx->data.inputReadList, node_key(st.candidate)) != 0) return false;
    code_class_levels(ctx, r, row);
    const StratumNode* node = account_observation(ctx, st, observation_facts(ctx, r, row));
    if (node == nullptr) return true;
    if (!st.withStrata) {
        xcwrite(ctx->data.utilityFiles[kScratchRowFileSlot], row, r.fileBytes);
        return true;
    }
    double position = 0.0;
    xcnoted(ctx->data.utilityFiles[kUnsortedRowFileSlot], &position);
    st.notes[static_cast<std::size_t>(node->noteList)].push_back(position);
    xcwrite(ctx->data.utilityFiles[kUnsortedRowFileSlot], row, r.fileBytes);
    return true;
}

// The parts of a key that the read list's offset bindings fill: each
// STRATA variable's code and raw value.
void copy_bound_key(const ProcContext* ctx, const char* from, char* to) {
    for (std::int32_t i = 0; i < ctx->requests.strataVariableCount; ++i) {
        const StrataVariable& v = ctx->requests.strataVariables[i];
        std::memcpy(to + v.codeOffset, from + v.codeOffset, static_cast<std::size_t>(v.codeWidth));
        std::memcpy(to + v.valueOffset, from + v.valueOffset, static_cast<std::size_t>(v.valueLength));
    }
}

// The facts of a group without strata, from its slices' in slice order,
// as account_observation leaves them after every row: the frequency sum,
// the censoring values seen, the stratum's rows and time order. False,
// nothing added, when a slice's frequency sum may not be exact (the walk
// over the rows then adds them in order).
bool add_slice_facts(ProcContext* ctx, PassState& st, const SlicedRead& read) {
    if (!std::all_of(read.slices.begin(), read.slices.end(), [](const SliceFacts& f) { return f.exactSum; })) return false;
    StratumRecord* s = st.candidate->stratum;
    for (std::size_t k = 0; k < read.slices.size(); ++k) {
        const SliceFacts& f = read.slices[k];
        st.freqSum += f.freqSum;
        if (ctx->model.censorGiven) {
            for (const double v : f.censor.smallest) note_censor_value(ctx, st.censorValues, v);
            st.censorValues.censoringValueSeen = st.censorValues.censoringValueSeen || f.censor.censoringValueSeen;
            st.censorValues.eventValueSeen = st.censorValues.eventValueSeen || f.censor.eventValueSeen;
            st.censorValues.eventCodeSeen = st.censorValues.eventCodeSeen || f.censor.eventCodeSeen;
        }
        const auto first = static_cast<std::int64_t>(k) * kReadSliceRows;
        s->rowsRead += std::min(read.count - first, kReadSliceRows);
        if (s->timeDescending != 1) continue;
        if (!f.descending || f.firstTime > s->lastTime) s->timeDescending = 0;
        else s->lastTime = f.lastTime;
    }
    return true;
}

// The group read in slices on the workers (see read_group_in_slices), then
// its observations walked in input order as read_observation does, from
// the rows (without strata) or the facts and keys (with) the slices left:
// row i already stands at byte i fileBytes of its file, so a stratum notes
// that position. The data set's position and the row and CLASS buffers end
// as the one-by-one read leaves them. False, nothing read, when the group
// is read one by one instead. With release, the slices give back the
// memory of the observations they have made rows of (the last one's
// excepted, which the buffers take after); when a read then fails, the
// group is not read again (message 991).
enum class SlicedOutcome { Read, NotSliced, Failed };

SlicedOutcome read_group_sliced(ProcContext* ctx, PassState& st, const RowLayout& r, bool release) {
    SeqFile* file = ctx->data.utilityFiles[st.withStrata ? kUnsortedRowFileSlot : kScratchRowFileSlot];
    // Without strata the one node comes first, so that no allocation falls
    // between the read and the walk over its rows in the file's memory.
    if (!st.withStrata) ensure_candidate(ctx, st);
    SlicedRead read;
    if (!read_group_in_slices(ctx, r, file, st.withStrata ? st.keyBytes : 0, release, &read)) {
        if (!read.partlyReleased) return SlicedOutcome::NotSliced;
        xpmlog(msg::kInputNotReadable);
        return SlicedOutcome::Failed;
    }
    const std::int64_t rowDoubles = r.fileBytes / 8;
    if (!st.withStrata) {
        if (!add_slice_facts(ctx, st, read)) {
            for (std::int64_t i = 0; i < read.count; ++i)
                account_observation(ctx, st, observation_facts(ctx, r, read.rows + i * rowDoubles));
        }
    } else {
        for (std::int64_t i = 0; i < read.count; ++i) {
            ensure_candidate(ctx, st);
            copy_bound_key(ctx, read.keys.get() + i * st.keyBytes, node_key(st.candidate));
            if (const StratumNode* node = account_observation(ctx, st, read.facts[i]); node != nullptr)
                st.notes[static_cast<std::size_t>(node->noteList)].push_back(static_cast<double>(i * r.fileBytes));
        }
    }
    // The data set stands at the group's last observation, as after the
    // walk, and the buffers hold its values.
    xopnt(ctx->options.inputData, read.first + read.count);
    std::vector<char> key(static_cast<std::size_t>(st.keyBytes));
    if (xyvget(ctx->data.inputReadList, key.data()) != 0) {
        xpmlog(msg::kInputNotReadable);
        return SlicedOutcome::Failed;
    }
    code_class_levels(ctx, r, ctx->data.rowBuffer);
    ctx->data.rowBuffer[0] = static_cast<double>(read.count);
    return SlicedOutcome::Read;
}

// ---------------------------------------------------------------- after the read

// 8 characters of a number, right-aligned; a missing value's own text
// (".", "._", ".A" ... ".Z").
void format8(double x, char* out) {
    char text[32];
    if (is_missing(x)) {
        std::snprintf(text, sizeof text, "%8s", missing_text(x).c_str());
    } else {
        int precision = 8;
        do std::snprintf(text, sizeof text, "%8.*g", precision--, x);
        while (std::strlen(text) > 8 && precision > 0);
    }
    std::memcpy(out, text, 8);
}

// Per STRATA variable compared as a number, the values of the group's
// strata whose eight-character labels another value shares (13-digit codes
// alike in their first digits): their labels show them whole.
std::vector<std::set<double>> values_labelled_alike(const ProcContext* ctx, const std::vector<StratumNode*>& order) {
    std::vector<std::set<double>> alike(static_cast<std::size_t>(ctx->requests.strataVariableCount));
    for (std::int32_t i = 0; i < ctx->requests.strataVariableCount; ++i) {
        const StrataVariable& v = ctx->requests.strataVariables[i];
        if (v.codeKind != StrataCodeKind::RawNumber) continue;
        std::map<std::string, std::set<double>> byLabel;
        for (StratumNode* node : order) {
            double x;
            std::memcpy(&x, node_key(node) + v.codeOffset, 8);
            if (is_missing(x)) continue;
            char label[8];
            format8(x, label);
            byLabel[std::string(label, 8)].insert(x);
        }
        for (const auto& [label, values] : byLabel)
            if (values.size() > 1) alike[static_cast<std::size_t>(i)].insert(values.begin(), values.end());
    }
    return alike;
}

// Keys compared as numbers become their text (eight characters,
// right-aligned, or the whole value where alike holds it); cut-point keys
// their label.
void label_keys(const ProcContext* ctx, char* key, const std::vector<std::set<double>>& alike) {
    for (std::int32_t i = 0; i < ctx->requests.strataVariableCount; ++i) {
        const StrataVariable& v = ctx->requests.strataVariables[i];
        double x;
        std::memcpy(&x, key + v.codeOffset, 8);
        if (v.codeKind == StrataCodeKind::RawNumber) {
            char* code = key + v.codeOffset;
            std::memset(code, ' ', static_cast<std::size_t>(v.codeWidth));
            if (alike[static_cast<std::size_t>(i)].count(x) == 0) {
                format8(x, code);
            } else {
                const std::string text = exact_number_text(x);
                const auto n = std::min(text.size(), static_cast<std::size_t>(v.codeWidth));
                std::memcpy(code + (n < 8 ? 8 - n : 0), text.data(), n);
            }
        }
        if (v.codeKind != StrataCodeKind::CutPoints) continue;
        double r;
        std::memcpy(&r, key + v.valueOffset, 8);
        char label[8];
        if (x < 1.0) format8(missing_value(), label);
        else cut_point_label(v, x, label);
        std::memcpy(key + v.codeOffset, label, 8);
    }
}

// The rows on the scratch file (from its start) sorted onto the file to:
// time descending, then in input order.
void sort_scratch(ProcContext* ctx, std::int64_t rows, const RowLayout& r, SeqFile* to) {
    SortKey keys[2] = {{8 * static_cast<std::int64_t>(r.timeIndex), 8, kSortKeyDouble, kSortDescending, 0},
                       {0, 8, kSortKeyDouble, kSortAscending, 0}};
    SeqFile* scratch = ctx->data.utilityFiles[kScratchRowFileSlot];
    xcpoint(scratch, kFileRewind);
    SortInput input{scratch, r.fileBytes, rows, nullptr};
    SortRequest req{};
    req.init = &zsorxci;
    req.finish = &zsorxct;
    req.parameters.input = &input;
    req.parameters.output = to;
    req.parameters.keyCount = 2;
    req.parameters.keys = keys;
    const std::int32_t status = zsort(&req);
    if (status != 0) xprrlog(0, static_cast<std::uint32_t>(status));
}

void sort_into_input(ProcContext* ctx, std::int64_t rows, const RowLayout& r) {
    sort_scratch(ctx, rows, r, ctx->data.utilityFiles[kInputRowFileSlot]);
    xcpoint(ctx->data.utilityFiles[kScratchRowFileSlot], kFileEmpty);
}

// The rows of a group without strata, on the scratch file in input order,
// become the sorted row file: sorted where they are unless they came in
// time descending, and the two files trade places, so that the rows are
// never copied.
void sort_in_place(ProcContext* ctx, std::int64_t rows, bool sort, const RowLayout& r) {
    SeqFile** files = ctx->data.utilityFiles;
    if (sort) sort_scratch(ctx, rows, r, files[kScratchRowFileSlot]);
    std::swap(files[kScratchRowFileSlot], files[kInputRowFileSlot]);
    xcpoint(files[kScratchRowFileSlot], kFileEmpty);
}

// Brings a stratum's rows to the sorted row file at position P: in input
// order when they came in time descending, else sorted.
void move_rows(ProcContext* ctx, const PassState& st, const StratumNode* node, double P, const RowLayout& r) {
    const StratumRecord* s = node->stratum;
    SeqFile* input = ctx->data.utilityFiles[kInputRowFileSlot];
    SeqFile* scratch = ctx->data.utilityFiles[kScratchRowFileSlot];
    // The spline model takes the rows in input order.
    const bool spline = ctx->requests.bayes != nullptr && ctx->requests.bayes->splineBaseline != 0;
    const bool sort = s->timeDescending != 1 && !spline;
    std::vector<double> row(static_cast<std::size_t>(r.fileBytes / 8) + 1);
    xcpntd(input, P);
    if (!st.withStrata) return sort_in_place(ctx, s->rowsRead, sort, r);
    SeqFile* unsorted = ctx->data.utilityFiles[kUnsortedRowFileSlot];
    if (sort) xcpoint(scratch, kFileEmpty);
    for (double at : st.notes[static_cast<std::size_t>(node->noteList)]) {
        xcpntd(unsorted, at);
        xcread(unsorted, row.data(), r.fileBytes);
        xcwrite(sort ? scratch : input, row.data(), r.fileBytes);
    }
    if (sort) sort_into_input(ctx, s->rowsRead, r);
}

// The strata list in key order, each labelled and its rows moved. Returns
// false (with message 100) when strata exist but none was formed.
bool gather_strata(ProcContext* ctx, PassState& st, const RowLayout& r) {
    if (st.withStrata && st.root == nullptr) {
        xpmlog(msg::kNoValidStrata);
        raise_return_code(ctx, kExitGroupUnfit);
        return false;
    }
    if (st.withStrata) ztrelst(&st.root);
    st.order.clear();
    for (TreeRecord* t = st.root; t != nullptr; t = t->left) st.order.push_back(reinterpret_cast<StratumNode*>(t));
    StratumRecord** link = &ctx->data.strata;
    double P = 0.0;
    const bool retained = st.withStrata && !st.missingCheck && !ctx->options.strataMissing;
    const std::vector<std::set<double>> alike = st.withStrata ? values_labelled_alike(ctx, st.order) : std::vector<std::set<double>>{};
    for (StratumNode* node : st.order) {
        StratumRecord* s = node->stratum;
        *link = s;
        link = &s->next;
        s->skipped = retained && strata_value_missing(ctx, node_key(node)) ? 1 : 0;
        if (st.withStrata) label_keys(ctx, node_key(node), alike);
        move_rows(ctx, st, node, P, r);
        P += static_cast<double>(s->rowsRead) * static_cast<double>(r.fileBytes);
    }
    *link = nullptr;
    if (st.withStrata) xcpoint(ctx->data.utilityFiles[kUnsortedRowFileSlot], kFileEmpty);
    return true;
}

// Whether a stage after the data pass reads the input data set again:
// later BY groups (and the BY values of this one, which the checks' OUT=
// rows copy), OUTPUT (which copies the input variables), BASELINE, and the
// sibling modules, which are handed the data set.
bool input_read_after_pass(const ProcContext* ctx) {
    return ctx->options.byVariableCount != 0 || ctx->output.outputOut != nullptr || ctx->output.baseline != nullptr ||
           ctx->host.postFitBridge != nullptr ||
           ctx->host.auxiliaryBridge != nullptr || ctx->host.causeSpecificBridge != nullptr;
}

// Whether the group's observations give their memory back as their rows
// are made: nothing reads them after the pass, and their values (about 8
// bytes each) are worth it.
bool release_input(const ProcContext* ctx) {
    if (input_read_after_pass(ctx)) return false;
    std::int64_t first = 0;
    const std::int64_t count = group_observations(ctx->options.inputData, &first);
    return static_cast<double>(count) * 8.0 * static_cast<double>(dataset_variable_count(ctx->options.inputData)) >=
           kReleasedInputBytes;
}

// The observations one by one; with release, every kReleasedRunRows of them
// give their memory back once read. False, with message 991, when an
// observation cannot be read.
bool read_one_by_one(ProcContext* ctx, PassState& st, const RowLayout& r, bool release) {
    DataSet* ds = ctx->options.inputData;
    std::int64_t first = 0;
    group_observations(ds, &first);
    std::int64_t read = 0, releasedTo = first;
    while (next_group_observation(ds) != 0) {
        if (!read_observation(ctx, st, r)) {
            xpmlog(msg::kInputNotReadable);
            return false;
        }
        if (release && ++read % kReleasedRunRows == 0) {
            // The current observation stays: the buffers hold its values.
            release_observations(ds, releasedTo, first + read - 1);
            releasedTo = first + read - 1;
        }
    }
    return true;
}

std::int32_t read_group(ProcContext* ctx, PassState& st, const RowLayout& r) {
    st.withStrata = ctx->requests.strataVariableCount > 0;
    st.missingCheck = !ctx->options.strataMissing && ctx->output.outputOut == nullptr;
    st.keyBytes = std::max(8, ctx->requests.strataCodeWidth + (ctx->requests.strataValueWidth + 7) / 8 * 8);
    ctx->data.rowBuffer[0] = 0.0;
    for (int slot : {kScratchRowFileSlot, kUnsortedRowFileSlot, kInputRowFileSlot})
        xcpoint(ctx->data.utilityFiles[slot], kFileEmpty);
    if (ctx->data.utilityFiles[kSummaryFileSlot] != nullptr) xcpoint(ctx->data.utilityFiles[kSummaryFileSlot], kFileEmpty);
    xbyrwnd(ctx->options.inputData, kRewindGroup);
    // The rows hold what the step reads of the observations from here on:
    // the table's memory goes as they are made, for the rows, the sort and
    // the risk rows to take, and the whole group's is refused to later reads.
    const bool release = release_input(ctx);
    const SlicedOutcome sliced = read_group_sliced(ctx, st, r, release);
    const bool read = sliced == SlicedOutcome::Read || (sliced == SlicedOutcome::NotSliced && read_one_by_one(ctx, st, r, release));
    if (release || sliced == SlicedOutcome::Failed) release_group_observations(ctx->options.inputData);
    if (!read) {
        raise_return_code(ctx, kExitGroupUnfit);
        return kExitGroupUnfit;
    }
    ctx->data.observationsRead = ctx->data.rowBuffer[0];
    if (ctx->data.observationsRead == 0.0) {
        xpmlog(msg::kNoObservations);
        raise_return_code(ctx, kExitGroupUnfit);
        return kExitGroupUnfit;
    }
    ctx->data.frequenciesRead = st.freqSum;
    if (st.missingStrata != 0) xpmlog(msg::kMissingStrata, {st.missingStrata});
    return gather_strata(ctx, st, r) ? 0 : kExitGroupUnfit;
}

}  // namespace

std::int32_t tvgdata(ProcContext* ctx) {
    // The pass's batches on the workers (the sliced read, the first pass,
    // the centring) share one pool: making one costs milliseconds.
    KeptWorkers kept;
    if (!model_and_arrays(ctx)) return kDataPassNotFitted;
    if ((ctx->options.inest != nullptr || ctx->model.modelInitial != nullptr) && !read_initial_values(ctx)) return kDataPassNotFitted;
    const RowLayout r = observation_row_layout(ctx);
    PassState st;
    const std::int32_t rc = read_group(ctx, st, r);
    if (rc != 0) return rc;
    // A piecewise baseline takes the group's rows by interval, not risk sets.
    if (ctx->requests.bayes != nullptr && ctx->requests.bayes->piecesAsked != 0) return tvgsch(ctx);
    post_fit_data_begin(ctx);
    const std::int32_t built = build_risk_sets(ctx, st);
    if (built == 0) post_fit_data_end(ctx);
    if (built == 0 && !check_group_events(ctx, st.censorValues)) return kExitGroupUnfit;
    // The tie work of DISCRETE and EXACT is sized by the largest tie group.
    if (built == 0) allocate_tie_work(ctx);
    return built;
}

std::int32_t stratacmf(const void* a, const void* b, std::int32_t /*length*/, std::int32_t offset) {
    const ProcContext* ctx = current_context();
    const auto* ka = static_cast<const char*>(a) + offset;
    const auto* kb = static_cast<const char*>(b) + offset;
    for (std::int32_t i = 0; i < ctx->requests.strataVariableCount; ++i) {
        const StrataVariable& v = ctx->requests.strataVariables[i];
        const std::int32_t c = v.codeKind == StrataCodeKind::Formatted
                                   ? ztrecc(ka + v.codeOffset, kb + v.codeOffset, v.codeWidth, 0)
                                   : wzbcoff(ka + v.codeOffset, kb + v.codeOffset, -2, 0);
        if (c != 0) return c < 0 ? -1 : 1;
    }
    return 0;
}

const char* ordinal_suffix(std::int64_t n) {
    if (n >= 10 && n <= 20) return "th";
    switch (n >= 21 ? n % 10 : n) {
        case 1: return "st";
        case 2: return "nd";
        case 3: return "rd";
        default: return "th";
    }
}

double cut_point_key(const StrataVariable& v, double value) {
    if (is_missing(value)) return 0.0;
    const double* begin = v.cutPoints;
    const double* end = begin + v.cutCount;
    return 1.0 + static_cast<double>(std::upper_bound(begin, end, value) - begin);
}

double cut_point_representative(const StrataVariable& v, double key) {
    const auto k = static_cast<std::int32_t>(key);
    if (k <= 1) return v.cutPoints[0] * (1.0 - 0x1p-53);
    if (k >= v.cutCount + 1) return v.cutPoints[v.cutCount - 1] * (1.0 + 0x1p-52);
    return 0.5 * (v.cutPoints[k - 2] + v.cutPoints[k - 1]);
}

void cut_point_label(const StrataVariable& v, double key, char* label) {
    const auto k = static_cast<std::int32_t>(key);
    char value[8];
    format8(cut_point_representative(v, key), value);
    std::int32_t start = 0;
    while (start < 8 && value[start] == ' ') ++start;
    const char* prefix = k == 1 ? " <" : (k == v.cutCount + 1 ? ">=" : "  ");
    char text[32];
    std::snprintf(text, sizeof text, "%s%6.*s", prefix, 8 - start, value + start);
    std::memcpy(label, text, 8);
}

}  // namespace tavro
