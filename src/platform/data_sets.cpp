#include "platform/data_sets.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include "host/missing.h"
#include "platform/column_names.h"
#include "platform/csv_rows.h"
#include "platform/file_output.h"
#include "platform/host.h"
#include "platform/kernel.h"
#include "platform/large_buffer.h"

namespace tavro::platform {

namespace {

constexpr std::size_t kLongestName = 32;  // bytes of a variable name of an output data set

DataSets& sets() { return Host::active().dataSets; }

DataSetObject* object(DataSet* ds) { return static_cast<DataSetObject*>(ds); }

// Order of missing values before all numbers: ._ then . then .A to .Z.
int missing_rank(double v) {
    const std::uint8_t code = missing_code(v);
    if (code == '_') return 0;
    if (code >= 'A' && code <= 'Z') return 2 + (code - 'A');
    return 1;
}

int compare_numbers(double a, double b) {
    const bool ma = is_missing(a), mb = is_missing(b);
    if (ma || mb) {
        if (ma && mb) return missing_rank(a) - missing_rank(b);
        return ma ? -1 : 1;
    }
    return a < b ? -1 : (a > b ? 1 : 0);
}

int compare_cells(const Column& ca, std::int64_t ra, const Column& cb, std::int64_t rb) {
    if (ca.character) {
        const std::string_view a = ca.textAt(ra), b = cb.textAt(rb);
        const std::size_t n = std::max(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : ' ';
            const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : ' ';
            if (x != y) return x < y ? -1 : 1;
        }
        return 0;
    }
    return compare_numbers(ca.numbers[static_cast<std::size_t>(ra)], cb.numbers[static_cast<std::size_t>(rb)]);
}

// Compares the BY values of two rows; sign as the BY order wants.
int compare_by(const DataSetObject& ds, std::int64_t a, std::int64_t b) {
    for (std::size_t k = 0; k < ds.byColumns.size(); ++k) {
        const Column& c = ds.table.columns[static_cast<std::size_t>(ds.byColumns[k])];
        int r = compare_cells(c, a, c, b);
        if (ds.byDescending[k]) r = -r;
        if (r != 0) return r;
    }
    return 0;
}

// The rows [first, end) that reading walks: the current BY group, or the
// whole data set when asked or while no group is set.
struct RowRange {
    std::int64_t first = 0, end = 0;
};

RowRange group_rows(const DataSetObject& ds, bool wholeDataSet) {
    if (wholeDataSet || (ds.byColumns.empty() && !ds.grouped)) return {0, ds.table.rows};
    return {ds.groupStart, ds.groupEnd};
}

// Whether rows [first, end) of the column lie, in part, in a released
// group: the column is not a BY variable and its values there are gone.
// Whether any of rows [first, end) has its bit set in bits.
bool any_row_bit(const std::atomic<std::uint64_t>* bits, std::int64_t first, std::int64_t end) {
    for (std::int64_t r = first; r < end;) {
        const std::uint64_t word = bits[r >> 6].load(std::memory_order_relaxed) >> (r & 63);
        const std::int64_t n = std::min<std::int64_t>(64 - (r & 63), end - r);
        if ((n == 64 ? word : word & ((std::uint64_t{1} << n) - 1)) != 0) return true;
        r += n;
    }
    return false;
}

// Whether every one of rows [first, end) has its bit set in bits.
bool all_row_bits(const std::atomic<std::uint64_t>* bits, std::int64_t first, std::int64_t end) {
    for (std::int64_t r = first; r < end;) {
        const std::uint64_t word = bits[r >> 6].load(std::memory_order_relaxed) >> (r & 63);
        const std::int64_t n = std::min<std::int64_t>(64 - (r & 63), end - r);
        const std::uint64_t mask = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
        if ((word & mask) != mask) return false;
        r += n;
    }
    return true;
}

bool released_rows(const DataSetObject& ds, int column, std::int64_t first, std::int64_t end) {
    const bool rows = ds.rowsReleased.load(std::memory_order_acquire);
    if ((ds.released.empty() && !rows) || std::find(ds.byColumns.begin(), ds.byColumns.end(), column) != ds.byColumns.end())
        return false;
    if (rows && any_row_bit(ds.releasedRows.get(), first, end)) return true;
    for (const auto& [from, to] : ds.released) {
        if (first < to && from < end) return true;
    }
    return false;
}

// Whether a read list reads a value of row that went back to the system.
bool reads_released(const VariableListObject& list, std::int64_t row) {
    for (const Binding& b : list.bindings) {
        if (released_rows(*list.dataSet, b.column, row, row + 1)) return true;
    }
    return false;
}

// Gives the whole pages inside [data, data + bytes) back to the system;
// they read as zeros after.
void release_pages(void* data, std::size_t bytes) {
    constexpr std::uintptr_t kPage = 4096;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kPage - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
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

std::int32_t read_next(ObservationRequest* request) { return read_rows(request, false); }

std::int32_t read_across_groups(ObservationRequest* request) { return read_rows(request, true); }

// Reserves room for rows values in the column, on huge pages; numbers get
// room of whole huge pages where that adds little, so that it starts on a
// 2 MiB boundary and none of it faults in small pages.
void reserve_rows(Column& c, std::int64_t rows) {
    if (c.character) {
        c.text.reserve(static_cast<std::size_t>(rows * c.length));
        advise_huge_pages(c.text.data(), c.text.capacity());
    } else {
        c.numbers.reserve(huge_page_count(static_cast<std::size_t>(rows), sizeof(double)));
        advise_huge_pages(c.numbers.data(), c.numbers.capacity() * sizeof(double));
    }
}

// Gives every column of an output data set room for more rows: as many as
// it is likely to receive, or twice its rows, whichever is more. The room
// asks for huge pages: rows are filled one at a time across every column,
// so with small pages a wide data set takes a page fault and a TLB miss
// per column every 512 rows.
void make_room(DataSetObject* ds) {
    Table& t = ds->table;
    ds->roomRows = std::max({ds->likelyRows, 2 * t.rows, std::int64_t{64}});
    for (Column& c : t.columns) reserve_rows(c, ds->roomRows);
}

std::int32_t add_observation(ObservationRequest* request) {
    DataSetObject* ds = object(request->dataSet);
    if (ds == nullptr || !ds->output || ds->closed || ds->stream) return -1;
    Table& t = ds->table;
    if (t.rows >= ds->roomRows) make_room(ds);
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
        Column& c = t.columns[i];
        if (c.character) {
            const std::string& text = ds->pendingTexts[i];
            const std::size_t kept = std::min(text.size(), static_cast<std::size_t>(c.length));
            c.text.insert(c.text.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(kept));
            c.text.resize(c.text.size() + static_cast<std::size_t>(c.length) - kept, ' ');
        } else {
            c.numbers.push_back(ds->pendingNumbers[i]);
        }
    }
    ++t.rows;
    ++ds->observationCounter;
    ds->status = 0;
    return 0;
}

// ---------------------------------------------------------------- BY groups

std::int32_t by_rewind(DataSet* handle, std::int32_t where) {
    DataSetObject* ds = object(handle);
    if (ds == nullptr || ds->output) return 1;
    if (where == kRewindData) {
        ds->groupStart = ds->groupEnd = 0;
        ds->groupNumber = 0;
        ds->grouped = false;
        ds->position = 0;
        ds->current = -1;
        return 0;
    }
    if (where == kRewindGroup) {
        ds->position = ds->groupStart;
        return 0;
    }
    return 1;
}

// Moves to the next BY group: its number, or 0 after the last group or on
// data out of BY order (the error logged).
std::int32_t next_group(DataSetObject* ds) {
    if (ds == nullptr || ds->output || (ds->flags & kDataSetError) != 0) return 0;
    const std::int64_t rows = ds->table.rows;
    // Without BY variables the whole data set is one group, an empty data set
    // too: its step reads no observation and says so.
    const bool firstOfWhole = ds->byColumns.empty() && ds->groupNumber == 0;
    if (ds->groupEnd >= rows && !firstOfWhole) return 0;
    ds->groupStart = ds->groupEnd;
    std::int64_t end = ds->groupStart + 1;
    if (ds->byColumns.empty()) {
        end = rows;
    } else {
        while (end < rows && compare_by(*ds, ds->groupStart, end) == 0) ++end;
        if (end < rows && !ds->notSorted && compare_by(*ds, end - 1, end) > 0) {
            Host::active().message(msg::host::kByOrder,
                                   {MsgArg(ds->table.name.c_str()), MsgArg(static_cast<long long>(end + 1))});
            ds->flags |= kDataSetError;
            return 0;
        }
    }
    ds->groupEnd = end;
    ds->grouped = true;
    ds->position = ds->groupStart;
    ds->current = -1;
    return static_cast<std::int32_t>(++ds->groupNumber);
}

// The BY values of a row: each BY variable's name, value and the value as
// its format shows it (without the blanks of the format's width).
std::vector<ByValue> by_values(const DataSetObject& ds, std::int64_t row) {
    std::vector<ByValue> values;
    for (int k : ds.byColumns) {
        const Column& c = ds.table.columns[static_cast<std::size_t>(k)];
        ByValue v;
        v.name = c.name;
        if (c.character) {
            v.value = Cell::of_text(std::string(strip_blanks(c.textAt(row))));
            v.formatted = strip_blanks(format_text(c.textAt(row), c.format));
        } else {
            const double x = c.numbers[static_cast<std::size_t>(row)];
            v.value = Cell::of(x);
            v.formatted = strip_blanks(format_number(x, c.format));
        }
        values.push_back(std::move(v));
    }
    return values;
}

// Reads the next BY group: the group's number, or 0 after the last group or
// on data out of BY order. The items that the output system emits from now
// on belong to the group (to none after the last, or without BY variables).
std::int32_t by_next(DataSet* handle) {
    DataSetObject* ds = object(handle);
    const std::int32_t number = next_group(ds);
    if (number == 0 || ds->byColumns.empty()) Host::active().output.endByGroup();
    else Host::active().output.beginByGroup(number, by_values(*ds, ds->groupStart));
    return number;
}

std::int32_t by_sync(DataSet* referenceHandle, DataSet* otherHandle) {
    DataSetObject* ref = object(referenceHandle);
    DataSetObject* other = object(otherHandle);
    if (ref == nullptr || other == nullptr || ref->groupEnd <= ref->groupStart) return 1;
    std::vector<int> columns;
    for (int c : ref->byColumns) {
        const int k = other->table.find(ref->table.columns[static_cast<std::size_t>(c)].name);
        if (k < 0) return 1;
        if (other->table.columns[static_cast<std::size_t>(k)].character != ref->table.columns[static_cast<std::size_t>(c)].character) return 1;
        columns.push_back(k);
    }
    auto matches = [&](std::int64_t row) {
        for (std::size_t k = 0; k < columns.size(); ++k) {
            const Column& a = ref->table.columns[static_cast<std::size_t>(ref->byColumns[k])];
            const Column& b = other->table.columns[static_cast<std::size_t>(columns[k])];
            if (compare_cells(a, ref->groupStart, b, row) != 0) return false;
        }
        return true;
    };
    std::int64_t start = 0;
    while (start < other->table.rows && !matches(start)) ++start;
    if (start >= other->table.rows) return 1;
    std::int64_t end = start + 1;
    while (end < other->table.rows && matches(end)) ++end;
    other->groupStart = start;
    other->groupEnd = end;
    other->grouped = true;
    other->position = start;
    other->current = -1;
    return 0;
}

std::int32_t by_list(DataSet* handle, DataSet* referenceHandle) {
    DataSetObject* ds = object(handle);
    DataSetObject* ref = object(referenceHandle);
    if (ds == nullptr || ref == nullptr) return 2;
    std::size_t found = 0;
    for (int c : ref->byColumns) {
        const Column& want = ref->table.columns[static_cast<std::size_t>(c)];
        const int k = ds->table.find(want.name);
        if (k >= 0 && ds->table.columns[static_cast<std::size_t>(k)].character == want.character) ++found;
    }
    if (found == ref->byColumns.size()) return 0;
    return found == 0 ? 2 : 1;
}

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
    ds->descriptors.push_back(d);
    *out = &ds->descriptors.back();
    return 0;
}

VariableListObject* new_list(DataSetObject* ds, bool output);

std::int32_t read_list_start(DataSet* handle, std::int32_t capacity, VariableList** cell) {
    DataSetObject* ds = object(handle);
    if (ds == nullptr || cell == nullptr) return -1;
    VariableListObject* list = new_list(ds, false);
    list->bindings.reserve(static_cast<std::size_t>(std::max(0, capacity)));
    *cell = reinterpret_cast<VariableList*>(list);
    return 0;
}

VariableListObject* list_object(VariableList* list) { return reinterpret_cast<VariableListObject*>(list); }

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

char* target_of(const Binding& b, void* buffer) {
    if (b.targetKind == kTargetOffset) return static_cast<char*>(buffer) + b.target;
    return reinterpret_cast<char*>(b.target);
}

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

bool is_by_column(const DataSetObject& ds, std::size_t k) {
    return std::find(ds.byColumns.begin(), ds.byColumns.end(), static_cast<int>(k)) != ds.byColumns.end();
}

// A column's storage and the bytes of one of its rows.
std::pair<char*, std::size_t> column_bytes(Column& c) {
    if (c.character) return {c.text.data(), static_cast<std::size_t>(c.length)};
    return {reinterpret_cast<char*>(c.numbers.data()), sizeof(double)};
}

std::int32_t release_group(DataSet* handle) {
    DataSetObject* ds = object(handle);
    if (ds == nullptr || ds->output) return -1;
    const RowRange range = group_rows(*ds, false);
    if (range.end <= range.first) return 0;
    std::lock_guard lock(ds->releaseMutex);
    for (std::size_t k = 0; k < ds->table.columns.size(); ++k) {
        if (is_by_column(*ds, k)) continue;
        const auto [data, width] = column_bytes(ds->table.columns[k]);
        release_pages(data + static_cast<std::size_t>(range.first) * width,
                      static_cast<std::size_t>(range.end - range.first) * width);
    }
    ds->released.emplace_back(range.first, range.end);
    ds->rowsReleased.store(false, std::memory_order_release);
    ds->releasedRows.reset();
    return 0;
}

// Small pages. Storage of 2 MiB or more asks for huge pages of
// kHugePageBytes (reserve_rows, the table reader), which the system places
// at the 2 MiB boundaries inside it.
constexpr std::uintptr_t kPageBytes = 4096;

// The page of a column's storage [begin, end) that holds address x: a huge
// page inside the storage where huge pages can lie, else a page. Giving
// back part of a huge page splits it, which costs more than its bytes are
// worth, and its memory stays held until the rest of it goes. The huge page
// that holds the column's last value (the values end at last) goes by
// pages, a split once per column: a read that keeps the last observation to
// its end would hold all of that huge page until then.
std::pair<std::uintptr_t, std::uintptr_t> page_of(std::uintptr_t x, std::uintptr_t begin, std::uintptr_t end, std::uintptr_t last) {
    const std::uintptr_t hugeFirst = (begin + kHugePageBytes - 1) & ~(std::uintptr_t{kHugePageBytes} - 1);
    const std::uintptr_t hugeEnd = end & ~(std::uintptr_t{kHugePageBytes} - 1);
    const bool lastHuge = (x & ~(std::uintptr_t{kHugePageBytes} - 1)) == ((last - 1) & ~(std::uintptr_t{kHugePageBytes} - 1));
    const std::uintptr_t unit = x >= hugeFirst && x < hugeEnd && !lastHuge ? kHugePageBytes : kPageBytes;
    const std::uintptr_t p = x & ~(unit - 1);
    return {p, p + unit};
}

// Runs of pages to give back, gathered over the columns and given back by
// one request: the system then drops the address cache once for all of
// them, where a call a run drops it for each run, page by page for a run
// of up to 33 pages (some 70 microseconds a page here). A system without
// the request for the process itself gets a call a run.
class PageRuns {
public:
    void add(std::uintptr_t lo, std::uintptr_t hi) {
        runs_.push_back(iovec{reinterpret_cast<void*>(lo), static_cast<std::size_t>(hi - lo)});
    }
    ~PageRuns() {
        std::size_t done = 0;  // the runs given back so far, in order
        while (done < runs_.size()) {
            const std::size_t count = std::min<std::size_t>(runs_.size() - done, IOV_MAX);
            const std::size_t given = in_one_request(done, count);
            done += given;
            if (given < count) break;
        }
        for (std::size_t k = done; k < runs_.size(); ++k) ::madvise(runs_[k].iov_base, runs_[k].iov_len, MADV_DONTNEED);
    }

private:
    // How many of the count runs from first went back whole in one request
    // (a request may stop part way; the rest go one by one); none where the
    // system lacks the call.
    std::size_t in_one_request(std::size_t first, std::size_t count) const {
#if defined(SYS_process_madvise)
        constexpr int kThisProcess = -10000;  // PIDFD_SELF
        const long given = ::syscall(SYS_process_madvise, kThisProcess, runs_.data() + first, count, MADV_DONTNEED, 0);
        if (given <= 0) return 0;
        auto left = static_cast<std::size_t>(given);
        std::size_t k = 0;
        for (; k < count && runs_[first + k].iov_len <= left; ++k) left -= runs_[first + k].iov_len;
        return k;
#else
        static_cast<void>(first);
        static_cast<void>(count);
        return 0;
#endif
    }
    std::vector<iovec> runs_;
};

// Gives back the pages of a column that hold rows among [first, end) and
// only released rows (of the group [from, to); the table has `rows`), into
// runs.
void release_released_pages(Column& c, const std::atomic<std::uint64_t>* bits, std::int64_t first, std::int64_t end,
                            std::int64_t from, std::int64_t to, std::int64_t rows, PageRuns& runs) {
    char* data = c.character ? c.text.data() : reinterpret_cast<char*>(c.numbers.data());
    const auto width = static_cast<std::uintptr_t>(c.character ? c.length : 8);
    const std::uintptr_t capacity = c.character ? c.text.capacity() : c.numbers.capacity() * sizeof(double);
    const auto base = reinterpret_cast<std::uintptr_t>(data);
    const auto row_at = [&](std::uintptr_t x) { return static_cast<std::int64_t>((x - base) / width); };
    std::uintptr_t lo = 0, hi = 0;  // the run of pages to give back
    for (std::uintptr_t x = base + static_cast<std::uintptr_t>(first) * width, stop = base + static_cast<std::uintptr_t>(end) * width;
         x < stop;) {
        const auto [p0, p1] = page_of(x, base, base + capacity, base + static_cast<std::uintptr_t>(rows) * width);
        x = p1;
        // The rows with a byte in the page; a page that holds rows outside
        // the group, or memory outside the storage, stays.
        if (p0 < base || p1 > base + capacity) continue;
        const std::int64_t r0 = row_at(p0), r1 = std::min(row_at(p1 - 1) + 1, rows);
        if (r0 < from || r1 > to || !all_row_bits(bits, r0, r1)) continue;
        // A whole huge page goes, when an area about to be filled wants it,
        // into that area (page_recycling) in place of a fresh one.
        if (p1 - p0 == kHugePageBytes && page_recycling::offer(reinterpret_cast<void*>(p0))) continue;
        if (p0 != hi) {
            if (hi > lo) runs.add(lo, hi);
            lo = p0;
        }
        hi = p1;
    }
    if (hi > lo) runs.add(lo, hi);
}

std::int32_t release_observations(DataSet* handle, std::int64_t first, std::int64_t end) {
    DataSetObject* ds = object(handle);
    if (ds == nullptr || ds->output) return -1;
    const RowRange range = group_rows(*ds, false);
    if (first < range.first || end > range.end || first > end) return -1;
    {
        std::lock_guard lock(ds->releaseMutex);
        if (!ds->releasedRows) {
            const auto words = static_cast<std::size_t>((ds->table.rows + 63) / 64);
            ds->releasedRows = std::make_unique<std::atomic<std::uint64_t>[]>(words);
            ds->rowsReleased.store(true, std::memory_order_release);
        }
    }
    // Refused before the pages go, so that no read sees them as zeros.
    std::atomic<std::uint64_t>* bits = ds->releasedRows.get();
    for (std::int64_t r = first; r < end;) {
        const std::int64_t n = std::min<std::int64_t>(64 - (r & 63), end - r);
        const std::uint64_t mask = (n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1) << (r & 63);
        bits[r >> 6].fetch_or(mask, std::memory_order_acq_rel);
        r += n;
    }
    PageRuns runs;
    for (std::size_t k = 0; k < ds->table.columns.size(); ++k)
        if (!is_by_column(*ds, k))
            release_released_pages(ds->table.columns[k], bits, first, end, range.first, range.end, ds->table.rows, runs);
    return 0;
}

std::int32_t recycle_pages_into(void* area, std::int64_t bytes) {
    return bytes > 0 && page_recycling::open(static_cast<char*>(area), static_cast<std::size_t>(bytes)) ? 0 : -1;
}

void fill_recycled_pages(void* begin, std::int64_t bytes) {
    if (bytes > 0) page_recycling::fill(static_cast<char*>(begin), static_cast<std::size_t>(bytes));
}

void end_page_recycling() { page_recycling::close(); }

std::int32_t output_list_start(DataSet* handle, std::int32_t capacity, std::int32_t, VariableList** cell) {
    DataSetObject* ds = object(handle);
    if (ds == nullptr || !ds->output || cell == nullptr) return -1;
    VariableListObject* list = new_list(ds, true);
    list->bindings.reserve(static_cast<std::size_t>(std::max(0, capacity)));
    *cell = reinterpret_cast<VariableList*>(list);
    return 0;
}

void fresh_descriptor(VariableDescriptor* d) {
    *d = VariableDescriptor{};
    d->type = kVariableNumeric;
    d->length = 8;
}

// Appends a column to an output data set; a name already taken gets the
// first free numbered suffix. Returns the column index; renamed is set when
// the name changed.
int add_column(DataSetObject* ds, Column column, bool* renamed) {
    *renamed = false;
    Table& t = ds->table;
    if (t.find(column.name) >= 0) {
        column.name = free_name(column.name, kLongestName, [&t](const std::string& n) { return t.find(n) >= 0; });
        *renamed = true;
    }
    if (!column.formatGiven) column.format = default_format(column.character, column.length);
    // Rows written before the column existed hold missing values.
    if (column.character) column.text.assign(static_cast<std::size_t>(t.rows * column.length), ' ');
    else column.numbers.assign(static_cast<std::size_t>(t.rows), missing_value());
    reserve_rows(column, ds->roomRows);
    t.columns.push_back(std::move(column));
    ds->pendingNumbers.push_back(missing_value());
    ds->pendingTexts.emplace_back();
    return static_cast<int>(t.columns.size()) - 1;
}

Column column_from(const VariableDescriptor& d) {
    Column c;
    c.name = d.name != nullptr ? std::string(d.name, d.nameLength > 0 ? static_cast<std::size_t>(d.nameLength) : std::strlen(d.name)) : "";
    while (!c.name.empty() && c.name.back() == ' ') c.name.pop_back();
    c.character = d.type == kVariableCharacter;
    c.length = c.character ? std::max(1, d.length) : 8;
    if (d.label != nullptr) {
        c.label = d.labelLength > 0 ? std::string(d.label, static_cast<std::size_t>(d.labelLength)) : std::string(d.label);
        while (!c.label.empty() && c.label.back() == ' ') c.label.pop_back();
    }
    if (d.format[0] != '\0' && parse_format(d.format, &c.format)) c.formatGiven = true;
    return c;
}

std::int32_t output_define(VariableList* handle, const VariableDescriptor* d, std::int32_t targetKind, std::intptr_t target,
                           std::int32_t* renamedCell) {
    VariableListObject* list = list_object(handle);
    // The header of a file being written names its columns already.
    if (list == nullptr || !list->output || list->ended || d == nullptr || list->dataSet->streamed) return -1;
    Column c = column_from(*d);
    if (c.name.empty()) return -1;
    bool renamed = false;
    const int k = add_column(list->dataSet, std::move(c), &renamed);
    list->bindings.push_back({k, targetKind, target, d->type == kVariableCharacter ? d->length : 8, kBindRaw});
    if (renamedCell != nullptr) *renamedCell = renamed ? k + 1 : 0;
    return 0;
}

std::int32_t output_copy(VariableList* handle, DataSet* sourceHandle, const std::int32_t* numbers, std::int32_t count,
                         void*) {
    VariableListObject* list = list_object(handle);
    DataSetObject* source = object(sourceHandle);
    if (list == nullptr || source == nullptr || !list->output || list->dataSet->streamed) return -1;
    const auto total = static_cast<std::int32_t>(source->table.columns.size());
    const std::int32_t n = numbers == nullptr ? total : count;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t number = numbers == nullptr ? i + 1 : std::abs(numbers[i]);
        if (number < 1 || number > total) return -1;
        Column c;
        const Column& from = source->table.columns[static_cast<std::size_t>(number - 1)];
        c.name = from.name;
        c.character = from.character;
        c.length = from.length;
        c.label = from.label;
        c.format = from.format;
        c.formatGiven = true;
        bool renamed = false;
        const int column = add_column(list->dataSet, std::move(c), &renamed);
        list->copies.push_back({source, number - 1, column});
    }
    list->dataSet->likelyRows = std::max(list->dataSet->likelyRows, source->table.rows);
    return 0;
}

std::int32_t write_values(VariableList* handle, void* buffer) {
    VariableListObject* list = list_object(handle);
    if (list == nullptr || !list->output) return -1;
    DataSetObject* ds = list->dataSet;
    for (const CopiedVariable& v : list->copies) {
        const std::int64_t row = v.source->current;
        if (row >= 0 && released_rows(*v.source, v.sourceColumn, row, row + 1)) return -1;
    }
    for (const CopiedVariable& v : list->copies) {
        const DataSetObject* from = v.source;
        const std::int64_t row = from->current;
        const auto k = static_cast<std::size_t>(v.column);
        if (row < 0 || row >= from->table.rows) continue;
        const Column& c = from->table.columns[static_cast<std::size_t>(v.sourceColumn)];
        if (c.character) ds->pendingTexts[k].assign(c.textAt(row));
        else ds->pendingNumbers[k] = c.numbers[static_cast<std::size_t>(row)];
    }
    for (const Binding& b : list->bindings) {
        const char* in = target_of(b, buffer);
        if (in == nullptr) continue;
        const Column& c = ds->table.columns[static_cast<std::size_t>(b.column)];
        if (c.character) {
            ds->pendingTexts[static_cast<std::size_t>(b.column)].assign(in, static_cast<std::size_t>(c.length));
        } else {
            std::memcpy(&ds->pendingNumbers[static_cast<std::size_t>(b.column)], in, 8);
        }
    }
    return 0;
}

// Extends column `to` by rows rows: a copied variable takes the source's
// rows [first, first + rows) in one write, any other column missing values
// (blanks).
void extend_column(Column& to, const Column* from, std::int64_t first, std::int64_t rows) {
    const std::int64_t end = to.character ? (static_cast<std::int64_t>(to.text.size()) / to.length) + rows
                                          : static_cast<std::int64_t>(to.numbers.size()) + rows;
    if (from == nullptr) {
        if (to.character) to.text.resize(static_cast<std::size_t>(end * to.length), ' ');
        else to.numbers.resize(static_cast<std::size_t>(end), missing_value());
    } else if (!from->character) {
        const auto at = from->numbers.begin() + first;
        to.numbers.insert(to.numbers.end(), at, at + rows);
    } else if (from->length == to.length) {
        const auto at = from->text.begin() + first * from->length;
        to.text.insert(to.text.end(), at, at + rows * from->length);
    } else {
        const std::int64_t at = static_cast<std::int64_t>(to.text.size());
        to.text.resize(static_cast<std::size_t>(end * to.length), ' ');
        const auto n = static_cast<std::size_t>(std::min(from->length, to.length));
        for (std::int64_t r = 0; r < rows; ++r)
            std::memcpy(to.text.data() + at + r * to.length, from->text.data() + (first + r) * from->length, n);
    }
}

// Bytes of a block below which its columns are extended on the calling
// thread: the workers' start would cost more than the pages they share.
constexpr std::int64_t kBlockBytesForThreads = std::int64_t{16} << 20;

// Appends a block of observations (see DataSetServices::xyvputg): every
// column is extended at once (missing values, blanks), the copied variables
// take the source group's rows whole, and the caller fills the bound
// numeric columns in place. All copies must come from one data set. A
// large block's columns are extended a column a job on the workers, so
// that the first touch of their pages (most of the cost) is shared.
// The rows of a block of observations of an output list (xyvputg,
// xyvsopen): those of the current group of the data set that it copies
// variables from (*first, the group's first row there, and its rows), or
// rows when it copies none; -1 when the list cannot take a block (it
// copies from several data sets, a copy's type differs from its source's,
// or a value to copy was given back).
std::int64_t block_rows(const VariableListObject& list, std::int64_t rows, std::int64_t* first) {
    const DataSetObject* ds = list.dataSet;
    const DataSetObject* source = list.copies.empty() ? nullptr : list.copies.front().source;
    *first = 0;
    if (source == nullptr) return rows;
    for (const CopiedVariable& v : list.copies) {
        if (v.source != source) return -1;
        if (source->table.columns[static_cast<std::size_t>(v.sourceColumn)].character !=
            ds->table.columns[static_cast<std::size_t>(v.column)].character)
            return -1;
    }
    const RowRange range = group_rows(*source, false);
    for (const CopiedVariable& v : list.copies) {
        if (released_rows(*source, v.sourceColumn, range.first, range.end)) return -1;
    }
    *first = range.first;
    return range.end - range.first;
}

// After a block of rows from row first of the list's source: the source
// stands at the block's last observation, as after reading it.
void pass_source_rows(const VariableListObject& list, std::int64_t first, std::int64_t rows) {
    DataSetObject* source = list.copies.empty() ? nullptr : list.copies.front().source;
    if (source == nullptr) return;
    source->position = first + rows;
    source->current = first + rows - 1;
    source->observationCounter += rows;
}

std::int64_t write_block(VariableList* handle, std::int64_t rows, double** columns) {
    VariableListObject* list = list_object(handle);
    if (list == nullptr || !list->output || list->dataSet->closed || list->dataSet->stream) return -1;
    DataSetObject* ds = list->dataSet;
    DataSetObject* source = list->copies.empty() ? nullptr : list->copies.front().source;
    std::int64_t first = 0;
    rows = block_rows(*list, rows, &first);
    if (rows < 0) return -1;
    Table& t = ds->table;
    const std::int64_t at = t.rows, end = at + rows;
    if (end > ds->roomRows) {
        ds->likelyRows = std::max(ds->likelyRows, end);
        make_room(ds);
    }
    std::vector<const Column*> from(t.columns.size(), nullptr);
    for (const CopiedVariable& v : list->copies)
        from[static_cast<std::size_t>(v.column)] = &source->table.columns[static_cast<std::size_t>(v.sourceColumn)];
    std::int64_t rowBytes = 0;
    for (const Column& c : t.columns) rowBytes += c.length;
    const int threads = std::min<int>(Host::active().options.workerThreads(), static_cast<int>(t.columns.size()));
    auto extend = [&](std::size_t i) { extend_column(t.columns[i], from[i], first, rows); };
    if (threads > 1 && rows * rowBytes >= kBlockBytesForThreads) WorkerGang(threads).run(t.columns.size(), extend);
    else
        for (std::size_t i = 0; i < t.columns.size(); ++i) extend(i);
    if (columns != nullptr) {
        for (std::size_t i = 0; i < list->bindings.size(); ++i) {
            Column& c = t.columns[static_cast<std::size_t>(list->bindings[i].column)];
            columns[i] = c.character ? nullptr : c.numbers.data() + at;
        }
    }
    pass_source_rows(*list, first, rows);
    t.rows = end;
    ds->observationCounter += rows;
    ds->status = 0;
    return rows;
}

// Bytes of text that the rows an output data set holds are written in, at
// a time, into the file being written while the step runs.
constexpr std::size_t kHeldRowsSliceBytes = std::size_t{1} << 20;

// Writes the rows an output data set holds to the file being written while
// the step runs, after those in it, and lets them go; a failed write is
// kept for the close.
void write_held_rows(DataSetObject* ds) {
    Table& t = ds->table;
    if (!ds->streamed || t.rows <= 0) return;
    const std::size_t rowBytes = csv_row_bound(t);
    const std::int64_t sliceRows = std::max<std::int64_t>(1, static_cast<std::int64_t>(kHeldRowsSliceBytes / rowBytes));
    CsvSlice slice;
    for (std::int64_t first = 0; first < t.rows; first += sliceRows) {
        const std::vector<CsvColumn> columns = csv_columns(t, first);
        slice.fill(columns, std::min(sliceRows, t.rows - first), rowBytes);
        ds->streamed->append(slice.bytes());
    }
    ds->streamed->rows += t.rows;
    for (Column& c : t.columns) {
        c.numbers.clear();
        c.text.clear();
    }
    t.rows = 0;
}

// Starts writing an output data set's file while the step runs, with its
// header and the rows it holds; false when it cannot be written so: its
// target is not a regular file (it is written in place when closed, as
// ever), or the file cannot be made (the close then meets the same error
// as a data set written whole, and reports it).
bool start_streaming(DataSetObject* ds) {
    if (ds->streamed) {
        // Rows appended since the last block go before the next.
        write_held_rows(ds);
        return true;
    }
    std::error_code ec;
    if (exists_not_regular(ds->path) || std::filesystem::is_directory(ds->path, ec)) return false;
    FileWriteError failed;
    auto file = StagedFile::open(ds->path, &failed);
    if (!file) return false;
    ds->streamed = std::make_unique<StreamedFile>();
    ds->streamed->file = std::move(file);
    ds->streamed->append(csv_header(ds->table));
    write_held_rows(ds);
    return true;
}

OutputStream* stream_open(VariableList* handle, std::int64_t* rows, std::int64_t* sliceRows) {
    VariableListObject* list = list_object(handle);
    if (list == nullptr || !list->output || list->dataSet->closed || list->dataSet->stream || rows == nullptr ||
        sliceRows == nullptr)
        return nullptr;
    DataSetObject* ds = list->dataSet;
    std::int64_t first = 0;
    const std::int64_t count = block_rows(*list, *rows, &first);
    if (count < 0 || !start_streaming(ds)) return nullptr;
    // The block's columns: a copied variable's values from its source's
    // group, a bound numeric variable's from the producer, any other's
    // missing (blank).
    const Table& t = ds->table;
    std::vector<CsvColumn> columns(t.columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        columns[i].character = t.columns[i].character;
        columns[i].length = t.columns[i].length;
    }
    for (const CopiedVariable& v : list->copies) {
        const Column& from = v.source->table.columns[static_cast<std::size_t>(v.sourceColumn)];
        CsvColumn& c = columns[static_cast<std::size_t>(v.column)];
        if (from.character) c.text = from.text.data() + first * from.length;
        else c.numbers = from.numbers.data() + first;
    }
    std::vector<int> bound(list->bindings.size(), -1);
    for (std::size_t i = 0; i < bound.size(); ++i)
        if (!t.columns[static_cast<std::size_t>(list->bindings[i].column)].character) bound[i] = list->bindings[i].column;
    ds->stream = std::make_unique<OutputStreamObject>(ds, *ds->streamed, std::move(columns), std::move(bound), count,
                                                      csv_row_bound(t), Host::active().options.workerThreads());
    pass_source_rows(*list, first, count);
    ds->streamed->rows += count;
    ds->observationCounter += count;
    ds->status = 0;
    *rows = count;
    *sliceRows = ds->stream->sliceRows();
    return ds->stream.get();
}

std::int32_t stream_window(OutputStream* stream, std::int64_t slice, double** columns) {
    auto* s = static_cast<OutputStreamObject*>(stream);
    // A stream without bindings (OUT= of copied variables only) has no
    // cells to lend: columns may be null.
    return s != nullptr && (columns != nullptr || !s->binds()) && s->window(slice, columns) ? 0 : -1;
}

std::int32_t stream_put(OutputStream* stream, std::int64_t slice) {
    auto* s = static_cast<OutputStreamObject*>(stream);
    return s != nullptr && s->put(slice) ? 0 : 1;
}

std::int32_t stream_close(OutputStream* stream) {
    auto* s = static_cast<OutputStreamObject*>(stream);
    if (s == nullptr) return -1;
    const bool ok = s->finish();
    s->owner()->stream.reset();
    return ok ? 0 : 1;
}

std::int32_t room_for(DataSet* handle, std::int64_t rows) {
    DataSetObject* ds = object(handle);
    if (ds == nullptr || !ds->output || ds->closed || rows < 0) return 1;
    ds->likelyRows = std::max(ds->likelyRows, rows);
    if (ds->likelyRows > ds->roomRows) make_room(ds);
    return 0;
}

// The observations of a data set: those it holds, and those in the file
// written while the step runs.
std::int64_t observations_of(const DataSetObject& ds) { return ds.table.rows + (ds.streamed ? ds.streamed->rows : 0); }

std::int64_t observation_count(DataSet* handle) {
    const DataSetObject* ds = object(handle);
    return ds != nullptr ? observations_of(*ds) : -1;
}

std::int32_t variable_count(DataSet* handle) {
    const DataSetObject* ds = object(handle);
    return ds != nullptr ? static_cast<std::int32_t>(ds->table.columns.size()) : -1;
}

const char* data_set_name(DataSet* handle) {
    const DataSetObject* ds = object(handle);
    return ds != nullptr ? ds->table.name.c_str() : nullptr;
}

const char* data_set_type(DataSet* handle) {
    const DataSetObject* ds = object(handle);
    return ds != nullptr ? ds->table.type.c_str() : nullptr;
}

bool readable(DataSet* handle) {
    const DataSetObject* ds = object(handle);
    return ds != nullptr && !ds->output;
}

// No data set of this host marks the variables copied from it.
bool marks_copies(DataSet*) { return false; }

std::int32_t load_formats(DataSet* handle, std::int32_t, const std::int32_t* numbers, std::int32_t count) {
    DataSetObject* ds = object(handle);
    if (ds == nullptr) return -1;
    for (std::int32_t i = 0; numbers != nullptr && i < count; ++i) {
        if (numbers[i] < 1 || numbers[i] > static_cast<std::int32_t>(ds->table.columns.size())) return -1;
    }
    return 0;
}

}  // namespace

struct DataSetAccess {
    static VariableListObject* newList(DataSets& s, DataSetObject* ds, bool output) {
        s.lists_.push_back(std::make_unique<VariableListObject>());
        s.lists_.back()->dataSet = ds;
        s.lists_.back()->output = output;
        return s.lists_.back().get();
    }
};

namespace {
VariableListObject* new_list(DataSetObject* ds, bool output) { return DataSetAccess::newList(sets(), ds, output); }
}  // namespace

const DataSetOps kDataSetOps = {&read_next, &add_observation};

bool DataSets::setBy(DataSetObject* ds, const std::vector<std::string>& names, const std::vector<bool>& descending,
                     bool notSorted, std::string* error) {
    ds->byColumns.clear();
    ds->byDescending.clear();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const int k = ds->table.find(names[i]);
        if (k < 0) {
            *error = "the BY variable " + names[i] + " is not in " + ds->table.name;
            return false;
        }
        ds->byColumns.push_back(k);
        ds->byDescending.push_back(i < descending.size() && descending[i]);
    }
    ds->notSorted = notSorted;
    return true;
}

bool DataSets::close(DataSetObject* ds, std::string* error) {
    if (!ds->output || ds->closed) return true;
    TableError e;
    ds->closed = true;
    if (ds->streamed) {
        ds->stream.reset();
        write_held_rows(ds);
        if (!put_written_table(ds->path, ds->table, ds->streamed->file.get(), ds->streamed->error.load(), &e)) {
            *error = e.message();
            return false;
        }
        return true;
    }
    const HostOptions& options = Host::active().options;
    if (!write_table(ds->path, ds->table, &e, {options.workerThreads(), 0})) {
        *error = e.message();
        return false;
    }
    return true;
}

bool DataSets::endStep(bool succeeded, bool report) {
    // An input data set that could not be read whole (data out of BY order)
    // fails the step: its output data sets are not written.
    bool readWhole = true;
    for (const auto& ds : open_)
        if (!ds->output && (ds->flags & kDataSetError) != 0) readWhole = false;
    const char* dropped = !readWhole ? "an input data set could not be read whole" : "the step stopped before its end";
    succeeded = succeeded && readWhole;
    bool written = readWhole;
    Host& host = Host::active();
    for (auto& ds : open_) {
        if (!ds->output || ds->closed) continue;
        const std::string path = ds->path.string();
        if (!succeeded) {
            host.message(msg::host::kOutputDataSetDropped, {MsgArg(path.c_str()), MsgArg(dropped)});
            continue;
        }
        std::string error;
        if (!close(ds.get(), &error)) {
            host.message(msg::host::kOutputDataSetUnwritable, {MsgArg(error.c_str())});
            written = false;
        } else if (report) {
            const auto rows = static_cast<long long>(observations_of(*ds));
            host.message(msg::host::kOutputDataSetWritten,
                         {MsgArg(path.c_str()), MsgArg(rows), MsgArg(rows == 1 ? "observation" : "observations")});
        }
    }
    open_.clear();
    lists_.clear();
    return written;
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

std::int32_t by_define(DataSet* handle, const std::int32_t* numbers, std::int32_t count, const std::uint8_t* descending,
                       std::int32_t notSorted) {
    DataSetObject* ds = object(handle);
    if (ds == nullptr || ds->output) return 1;
    ds->byColumns.clear();
    ds->byDescending.clear();
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t k = numbers[i] - 1;
        if (k < 0 || k >= static_cast<std::int32_t>(ds->table.columns.size())) return 1;
        ds->byColumns.push_back(k);
        ds->byDescending.push_back(descending != nullptr && descending[i] != 0);
    }
    ds->notSorted = notSorted != 0;
    return 0;
}

}  // namespace

void DataSets::fill(DataSetServices* s) {
    *s = DataSetServices{&by_rewind,     &by_next,        &by_sync,          &by_list,          &by_get,
                         &note,          &point,          &report,           &prepare,          &find,
                         &describe,      &read_list_start, &read_list_bind,  &list_end,         &read_values,
                         &output_list_start, &fresh_descriptor, &output_define, &output_copy,   &list_end,
                         &write_values,  &observation_count, &variable_count, &data_set_name, &data_set_type,
                         &readable,      &marks_copies,   &load_formats,     &read_across_groups,
                         &list_terminate, &worker_format_load, &worker_format_release, &by_define,
                         &write_block,   &room_for,         &group_observations, &read_values_at,
                         &read_block_at, &release_group, &release_observations,
                         &recycle_pages_into, &fill_recycled_pages, &end_page_recycling,
                         &stream_open,   &stream_window,   &stream_put,       &stream_close};
}

}  // namespace tavro::platform
