// Reading the host's data sets: the next observation, variables by name
// and number, read lists filled from one observation or a block of them
// (on several threads at once), and format objects for worker threads.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/column_names.h"
#include "platform/data_set_calls.h"
#include "platform/host.h"
#include "platform/table.h"

namespace tavro::platform {

namespace data_set_calls {

namespace {

// Whether a read list reads a value of row that went back to the system.
bool reads_released(const VariableListObject& list, std::int64_t row) {
    for (const Binding& b : list.bindings) {
        if (released_rows(*list.dataSet, b.column, row, row + 1)) return true;
    }
    return false;
}

// Bytes of a value that made a column text shown in the log at most.
constexpr std::size_t kShownValueBytes = 60;

// A value as the log shows it: whole when short, else its first
// kShownValueBytes (cut where a UTF-8 character starts) and "...".
std::string shown_value(const std::string& value) {
    if (value.size() <= kShownValueBytes) return value;
    std::size_t cut = kShownValueBytes;
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
    return value.substr(0, cut) + "...";
}

// Reads the next observation among rows [first, end): function code 1
// starts again at first. A data set without BY variables is one group, the
// whole data set, until a group is set (by xbynext or xbysync).
std::int32_t read_rows(ObservationRequest* request, bool wholeDataSet) {
    DataSetObject* ds = object(request->dataSet);
    request->result = 0;
    if (ds == nullptr || ds->output) return -1;
    const auto [first, end] = group_rows(*ds, wholeDataSet);
    if (request->functionCode == 1) ds->position = first;
    if (ds->position < end) {
        ds->current = ds->position++;
        ++ds->observationCounter;
        request->result = ds->current + 1;
    }
    request->status = 0;
    return 0;
}

}  // namespace

std::int32_t read_next(ObservationRequest* request) { return read_rows(request, false); }

std::int32_t read_across_groups(ObservationRequest* request) { return read_rows(request, true); }

// ---------------------------------------------------------------- observations

std::int32_t by_get(ObservationRequest* request) { return read_next(request); }

std::int64_t note(DataSet* handle) {
    DataSetObject* ds = object(handle);
    return ds == nullptr ? 0 : ds->current + 1;
}

std::int32_t point(DataSet* handle, std::int64_t observation) {
    DataSetObject* ds = object(handle);
    if (ds == nullptr || observation < 1 || observation > ds->table.rows) return 1;
    ds->current = observation - 1;
    ds->position = observation;
    return 0;
}

void report(ObservationRequest* request, std::int32_t status, std::int32_t level) {
    DataSetObject* ds = request != nullptr ? object(request->dataSet) : nullptr;
    const char* name = ds != nullptr ? ds->table.name.c_str() : "?";
    const Message m = level >= kReportWriteFailure ? msg::host::kObservationUnwritable : msg::host::kObservationUnreadable;
    Host::active().message(m, {MsgArg(name), MsgArg(status)});
}

// ---------------------------------------------------------------- variables

std::int32_t prepare(DataSet*, std::int32_t) { return 0; }

// A name that is not a valid variable name (a CLASS level such as 12 or
// "grade 2" that names a column) also finds the column that a file's header
// of that text was read as under VALIDVARNAME=V7 (_12, grade_2).
std::int32_t find(DataSet* handle, const char* name, std::int32_t length, std::int32_t* number, std::int32_t) {
    DataSetObject* ds = object(handle);
    std::string_view wanted(name, static_cast<std::size_t>(std::max(0, length)));
    while (!wanted.empty() && wanted.back() == ' ') wanted.remove_suffix(1);
    int k = ds != nullptr ? ds->table.find(wanted) : -1;
    if (k < 0 && ds != nullptr && !wanted.empty() && !is_valid_name(wanted)) k = ds->table.find(valid_variable_name(wanted, NameRule::V7));
    if (number != nullptr) *number = k + 1;
    return k >= 0 ? 0 : static_cast<std::int32_t>(kStatusNoVariable);
}

std::int32_t describe(DataSet* handle, std::int32_t number, const VariableDescriptor** out) {
    DataSetObject* ds = object(handle);
    if (ds == nullptr || number < 1 || number > static_cast<std::int32_t>(ds->table.columns.size())) return -1;
    const Column& c = ds->table.columns[static_cast<std::size_t>(number - 1)];
    VariableDescriptor d{};
    d.type = c.character ? kVariableCharacter : kVariableNumeric;
    d.length = c.length;
    ds->names.push_back(c.name);
    d.name = ds->names.back().c_str();
    d.nameLength = static_cast<std::int16_t>(c.name.size());
    d.number = number;
    d.number16 = static_cast<std::int16_t>(number);
    ds->names.push_back(c.label);
    d.label = ds->names.back().c_str();
    d.labelLength = static_cast<std::int32_t>(c.label.size());
    // Only a format given to the variable is named; the width is always the
    // width it is shown at.
    if (c.formatGiven) {
        const std::string f = c.format.name();
        std::strncpy(d.format, f.c_str(), sizeof d.format - 1);
    }
    d.formatWidth = c.format.effectiveWidth();
    d.formatDecimals = c.format.decimals;
    d.textLine = c.textLine;
    if (c.textLine > 0) {
        ds->names.push_back(shown_value(c.textValue));
        d.textValue = ds->names.back().c_str();
        d.textValueLength = static_cast<std::int32_t>(ds->names.back().size());
        ds->names.push_back(schema_path(ds->path).string());
        d.schemaPath = ds->names.back().c_str();
    }
    ds->descriptors.push_back(d);
    *out = &ds->descriptors.back();
    return 0;
}

std::int32_t read_list_start(DataSet* handle, std::int32_t capacity, VariableList** cell) {
    DataSetObject* ds = object(handle);
    if (ds == nullptr || cell == nullptr) return -1;
    VariableListObject* list = new_list(ds, false);
    list->bindings.reserve(static_cast<std::size_t>(std::max(0, capacity)));
    *cell = reinterpret_cast<VariableList*>(list);
    return 0;
}

std::int32_t read_list_bind(VariableList* handle, std::int32_t number, std::int32_t targetKind, std::intptr_t target,
                            std::int32_t width, std::int32_t kind) {
    VariableListObject* list = list_object(handle);
    if (list == nullptr || list->ended || list->output) return -1;
    if (number < 1 || number > static_cast<std::int32_t>(list->dataSet->table.columns.size())) return -1;
    if (kind != kBindRaw && kind != kBindFormatted) return -1;
    list->bindings.push_back({number - 1, targetKind, target, width, kind});
    return 0;
}

std::int32_t list_end(VariableList* handle) {
    VariableListObject* list = list_object(handle);
    if (list == nullptr) return -1;
    list->ended = true;
    return 0;
}

// The list stays allocated until the step ends, so a late use finds no
// bindings rather than freed memory.
std::int32_t list_terminate(VariableList* handle) {
    VariableListObject* list = list_object(handle);
    if (list == nullptr) return -1;
    list->ended = true;
    list->bindings.clear();
    return 0;
}

namespace {

// The value of column c at row, raw or formatted as the binding asks, at out.
void put_value(const Binding& b, const Column& c, std::int64_t row, char* out) {
    if (b.kind == kBindRaw) {
        if (c.character) {
            const std::string_view t = c.textAt(row);
            const auto n = static_cast<std::size_t>(std::max(0, b.width));
            const std::size_t k = std::min(n, t.size());
            std::memcpy(out, t.data(), k);
            std::memset(out + k, ' ', n - k);
        } else {
            std::memcpy(out, &c.numbers[static_cast<std::size_t>(row)], 8);
        }
        return;
    }
    FormatSpec f = c.format;
    f.width = b.width;
    const std::string text = c.character ? format_text(c.textAt(row), f) : format_number(c.numbers[static_cast<std::size_t>(row)], f);
    std::memcpy(out, text.data(), std::min<std::size_t>(text.size(), static_cast<std::size_t>(b.width)));
}

}  // namespace

std::int32_t read_values(VariableList* handle, void* buffer) {
    VariableListObject* list = list_object(handle);
    if (list == nullptr) return -1;
    DataSetObject* ds = list->dataSet;
    const std::int64_t row = ds->current;
    if (row < 0 || row >= ds->table.rows || reads_released(*list, row)) return -1;
    for (const Binding& b : list->bindings) {
        if (char* out = target_of(b, buffer); out != nullptr) put_value(b, ds->table.columns[static_cast<std::size_t>(b.column)], row, out);
    }
    return 0;
}

namespace {

// The memory that binding b fills for the first observation of a block and
// the bytes between observations' (see readBlockAt); null when an address
// target lies in no shift. Without strides every stride of a shift is 0.
struct BlockTarget {
    char* first;
    std::int64_t stride;
};

BlockTarget block_target(const Binding& b, void* buffer, std::int64_t stride, const AddressShift* shifts,
                         const std::int64_t* strides, std::int32_t count) {
    if (b.targetKind == kTargetOffset) return {static_cast<char*>(buffer) + b.target, stride};
    const auto at = b.target;
    for (std::int32_t i = 0; i < count; ++i) {
        const auto from = reinterpret_cast<std::intptr_t>(shifts[i].from);
        if (at >= from && at < from + shifts[i].bytes) return {static_cast<char*>(shifts[i].to) + (at - from), strides != nullptr ? strides[i] : 0};
    }
    return {nullptr, 0};
}

// The target of b with its address moved by the shift that holds it; null
// when an address target lies in none.
char* shifted_target(const Binding& b, void* buffer, const AddressShift* shifts, std::int32_t count) {
    return block_target(b, buffer, 0, shifts, nullptr, count).first;
}

}  // namespace

std::int64_t group_observations(DataSet* handle, std::int64_t* first) {
    const DataSetObject* ds = object(handle);
    if (ds == nullptr || ds->output || first == nullptr) return -1;
    const RowRange range = group_rows(*ds, false);
    *first = range.first;
    return range.end - range.first;
}

// Reads only: the table, the bindings and the caller's memory, so that
// threads may read side by side. Every target is found before any is
// written (each thread keeps its list of them), so a binding that lies in
// no shift leaves the buffer untouched.
std::int32_t read_values_at(VariableList* handle, std::int64_t row, void* buffer, const AddressShift* shifts,
                            std::int32_t shiftCount) {
    const VariableListObject* list = list_object(handle);
    if (list == nullptr) return -1;
    const DataSetObject* ds = list->dataSet;
    if (row < 0 || row >= ds->table.rows || reads_released(*list, row)) return -1;
    thread_local std::vector<char*> targets;
    targets.clear();
    for (const Binding& b : list->bindings) {
        targets.push_back(shifted_target(b, buffer, shifts, shiftCount));
        if (targets.back() == nullptr) return -1;
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const Binding& b = list->bindings[i];
        put_value(b, ds->table.columns[static_cast<std::size_t>(b.column)], row, targets[i]);
    }
    return 0;
}

// Reads only, as read_values_at does, a binding at a time over the rows:
// a raw number is one 8-byte copy per row from its column.
std::int32_t read_block_at(VariableList* handle, std::int64_t first, std::int64_t count, void* buffer, std::int64_t stride,
                           const AddressShift* shifts, const std::int64_t* strides, std::int32_t shiftCount) {
    const VariableListObject* list = list_object(handle);
    if (list == nullptr || count < 0) return -1;
    const DataSetObject* ds = list->dataSet;
    if (first < 0 || first > ds->table.rows - count) return -1;
    if (count == 0) return 0;
    thread_local std::vector<BlockTarget> targets;
    targets.clear();
    for (const Binding& b : list->bindings) {
        if (released_rows(*ds, b.column, first, first + count)) return -1;
        targets.push_back(block_target(b, buffer, stride, shifts, strides, shiftCount));
        if (targets.back().first == nullptr) return -1;
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const Binding& b = list->bindings[i];
        const Column& c = ds->table.columns[static_cast<std::size_t>(b.column)];
        char* out = targets[i].first;
        const std::int64_t step = targets[i].stride;
        if (b.kind == kBindRaw && !c.character) {
            const double* in = c.numbers.data() + first;
            for (std::int64_t r = 0; r < count; ++r, out += step) std::memcpy(out, in + r, 8);
        } else {
            for (std::int64_t r = 0; r < count; ++r, out += step) put_value(b, c, first + r, out);
        }
    }
    return 0;
}

namespace {

// A format object over a column's format, for one thread's use.
struct WorkerFormat : HostFormat {
    FormatSpec spec;
};

std::int32_t run_worker_format(HostFormat* f, std::int32_t) {
    auto* format = static_cast<WorkerFormat*>(f);
    FormatSpec spec = format->spec;
    spec.width = f->width > 0 ? f->width : spec.width;
    std::string text;
    if (f->character != 0) {
        text = format_text(std::string_view(static_cast<const char*>(f->value), static_cast<std::size_t>(std::max(0, f->valueLength))), spec);
    } else {
        double x;
        std::memcpy(&x, f->value, 8);
        if (f->decimals >= 0 && spec.kind == FormatSpec::Kind::Fixed) spec.decimals = f->decimals;
        text = format_number(x, spec);
    }
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(std::max(0, f->capacity)));
    std::memcpy(f->output, text.data(), n);
    f->produced = static_cast<std::int32_t>(n);
    return 0;
}

}  // namespace

std::int32_t worker_format_load(DataSet* handle, std::int32_t, std::int32_t number, HostFormat** cell) {
    *cell = nullptr;
    DataSetObject* ds = object(handle);
    if (ds == nullptr || number < 1 || number > static_cast<std::int32_t>(ds->table.columns.size())) return 1;
    const Column& c = ds->table.columns[static_cast<std::size_t>(number - 1)];
    auto* f = new WorkerFormat{};
    f->spec = c.formatGiven ? c.format : default_format(c.character, c.length);
    f->character = c.character ? 1 : 0;
    f->formatWidth = f->spec.effectiveWidth();
    f->formatDecimals = f->spec.decimals;
    f->width = f->formatWidth;
    f->decimals = f->formatDecimals;
    f->inputKind = kFormatBytes;
    f->outputKind = kFormatBytes;
    f->routine = &run_worker_format;
    *cell = f;
    return 0;
}

void worker_format_release(HostFormat* f) { delete static_cast<WorkerFormat*>(f); }

}  // namespace data_set_calls

}  // namespace tavro::platform
