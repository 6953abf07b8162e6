// The calls of the host's data-set services, by the file that defines
// them (DataSets::fill puts them in the anchor's data-set family), and the
// helpers that those files share: data_set_groups.cpp (BY groups),
// data_set_reads.cpp (observations, read lists, formats),
// data_set_pages.cpp (giving the memory of rows read back to the system),
// data_set_writes.cpp (output lists, blocks, streams, the writing of output
// data sets), data_sets.cpp (attributes, lists, the service table).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "host/anchor.h"
#include "platform/data_sets.h"

namespace tavro::platform::data_set_calls {

inline DataSetObject* object(DataSet* ds) { return static_cast<DataSetObject*>(ds); }

// The rows [first, end) that reading walks: the current BY group, or the
// whole data set when asked or while no group is set.
struct RowRange {
    std::int64_t first = 0, end = 0;
};

inline RowRange group_rows(const DataSetObject& ds, bool wholeDataSet) {
    if (wholeDataSet || (ds.byColumns.empty() && !ds.grouped)) return {0, ds.table.rows};
    return {ds.groupStart, ds.groupEnd};
}

// Whether any of rows [first, end) has its bit set in bits.
inline bool any_row_bit(const std::atomic<std::uint64_t>* bits, std::int64_t first, std::int64_t end) {
    for (std::int64_t r = first; r < end;) {
        const std::uint64_t word = bits[r >> 6].load(std::memory_order_relaxed) >> (r & 63);
        const std::int64_t n = std::min<std::int64_t>(64 - (r & 63), end - r);
        if ((n == 64 ? word : word & ((std::uint64_t{1} << n) - 1)) != 0) return true;
        r += n;
    }
    return false;
}

// Whether rows [first, end) of the column lie, in part, in a released
// group: the column is not a BY variable and its values there are gone.
inline bool released_rows(const DataSetObject& ds, int column, std::int64_t first, std::int64_t end) {
    const bool rows = ds.rowsReleased.load(std::memory_order_acquire);
    if ((ds.released.empty() && !rows) || std::find(ds.byColumns.begin(), ds.byColumns.end(), column) != ds.byColumns.end())
        return false;
    if (rows && any_row_bit(ds.releasedRows.get(), first, end)) return true;
    for (const auto& [from, to] : ds.released) {
        if (first < to && from < end) return true;
    }
    return false;
}

inline VariableListObject* list_object(VariableList* list) { return reinterpret_cast<VariableListObject*>(list); }

inline char* target_of(const Binding& b, void* buffer) {
    if (b.targetKind == kTargetOffset) return static_cast<char*>(buffer) + b.target;
    return reinterpret_cast<char*>(b.target);
}

// The observations of a data set: those it holds, and those in the file
// written while the step runs.
inline std::int64_t observations_of(const DataSetObject& ds) { return ds.table.rows + (ds.streamed ? ds.streamed->rows : 0); }

// A new read list (output false) or output list of the data set, kept
// until the step ends.
VariableListObject* new_list(DataSetObject* ds, bool output);

// BY groups (data_set_groups.cpp).
std::int32_t by_rewind(DataSet* handle, std::int32_t where);
std::int32_t by_next(DataSet* handle);
std::int32_t by_sync(DataSet* referenceHandle, DataSet* otherHandle);
std::int32_t by_list(DataSet* handle, DataSet* referenceHandle);
std::int32_t by_define(DataSet* handle, const std::int32_t* numbers, std::int32_t count, const std::uint8_t* descending,
                       std::int32_t notSorted);

// Observations, read lists and formats (data_set_reads.cpp).
std::int32_t read_next(ObservationRequest* request);
std::int32_t read_across_groups(ObservationRequest* request);
std::int32_t by_get(ObservationRequest* request);
std::int64_t note(DataSet* handle);
std::int32_t point(DataSet* handle, std::int64_t observation);
void report(ObservationRequest* request, std::int32_t status, std::int32_t level);
std::int32_t prepare(DataSet*, std::int32_t);
std::int32_t find(DataSet* handle, const char* name, std::int32_t length, std::int32_t* number, std::int32_t);
std::int32_t describe(DataSet* handle, std::int32_t number, const VariableDescriptor** out);
std::int32_t read_list_start(DataSet* handle, std::int32_t capacity, VariableList** cell);
std::int32_t read_list_bind(VariableList* handle, std::int32_t number, std::int32_t targetKind, std::intptr_t target,
                            std::int32_t width, std::int32_t kind);
std::int32_t list_end(VariableList* handle);
std::int32_t list_terminate(VariableList* handle);
std::int32_t read_values(VariableList* handle, void* buffer);
std::int64_t group_observations(DataSet* handle, std::int64_t* first);
std::int32_t read_values_at(VariableList* handle, std::int64_t row, void* buffer, const AddressShift* shifts,
                            std::int32_t shiftCount);
std::int32_t read_block_at(VariableList* handle, std::int64_t first, std::int64_t count, void* buffer, std::int64_t stride,
                           const AddressShift* shifts, const std::int64_t* strides, std::int32_t shiftCount);
std::int32_t worker_format_load(DataSet* handle, std::int32_t, std::int32_t number, HostFormat** cell);
void worker_format_release(HostFormat* f);

// Giving memory back (data_set_pages.cpp).
std::int32_t release_group(DataSet* handle);
std::int32_t release_observations(DataSet* handle, std::int64_t first, std::int64_t end);
std::int32_t recycle_pages_into(void* area, std::int64_t bytes);
void fill_recycled_pages(void* begin, std::int64_t bytes);
void end_page_recycling();

// Output lists, blocks and streams (data_set_writes.cpp).
std::int32_t add_observation(ObservationRequest* request);
std::int32_t output_list_start(DataSet* handle, std::int32_t capacity, std::int32_t, VariableList** cell);
void fresh_descriptor(VariableDescriptor* d);
std::int32_t output_define(VariableList* handle, const VariableDescriptor* d, std::int32_t targetKind, std::intptr_t target,
                           std::int32_t* renamedCell);
std::int32_t output_copy(VariableList* handle, DataSet* sourceHandle, const std::int32_t* numbers, std::int32_t count,
                         void*);
std::int32_t write_values(VariableList* handle, void* buffer);
std::int64_t write_block(VariableList* handle, std::int64_t rows, double** columns);
std::int32_t room_for(DataSet* handle, std::int64_t rows);
std::int32_t mark_produced(DataSet* handle);
OutputStream* stream_open(VariableList* handle, std::int64_t* rows, std::int64_t* sliceRows);
std::int32_t stream_window(OutputStream* stream, std::int64_t slice, double** columns);
std::int32_t stream_put(OutputStream* stream, std::int64_t slice);
std::int32_t stream_close(OutputStream* stream);
// Writes the rows an output data set holds to its file being written while
// the step runs (see data_set_writes.cpp).
void write_held_rows(DataSetObject* ds);

}  // namespace tavro::platform::data_set_calls
