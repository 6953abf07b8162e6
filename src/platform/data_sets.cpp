/*
 * Answers simple questions about a data set and fills the table of function pointers through which
 * callers reach the data-set calls. Each query turns its handle into an object first and gives a
 * failure value when there is none. Variable lists are created here too, but the active host's
 * DataSets owns them, so callers get plain pointers that die when endStep clears the lists.
 */
#include "platform/data_sets.h"

#include <memory>

#include "platform/data_set_calls.h"
#include "platform/host.h"

namespace tavro::platform {

namespace {

DataSets& sets() { return Host::active().dataSets; }

}  // namespace

// As a friend of DataSets, it can add to the private lists_. Each list has its own heap
// allocation, so pointers already handed out stay valid as more are added.
struct DataSetAccess {
    static VariableListObject* newList(DataSets& s, DataSetObject* ds, bool output) {
        s.lists_.push_back(std::make_unique<VariableListObject>());
        s.lists_.back()->dataSet = ds;
        s.lists_.back()->output = output;
        return s.lists_.back().get();
    }
};

namespace data_set_calls {

VariableListObject* new_list(DataSetObject* ds, bool output) { return DataSetAccess::newList(sets(), ds, output); }

namespace {

// Asks observations_of rather than reading table.rows, because write_held_rows sets that to zero
// once rows are in the file.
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
    // Numbers count from 1: with three columns, 3 passes while 0, 4 and -1 fail. A null array
    // skips the check and succeeds.
    for (std::int32_t i = 0; numbers != nullptr && i < count; ++i) {
        if (numbers[i] < 1 || numbers[i] > static_cast<std::int32_t>(ds->table.columns.size())) return -1;
    }
    return 0;
}

}  // namespace

}  // namespace data_set_calls

using namespace data_set_calls;

const DataSetOps kDataSetOps = {&read_next, &add_observation};

// The entries are matched to the members by position alone. Swapping two with the same signature,
// such as data_set_name and data_set_type, still compiles but misroutes calls. list_end appears
// twice because it ends read and output lists alike.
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
                         &stream_open,   &stream_window,   &stream_put,       &stream_close,
                         &mark_produced};
}

}  // namespace tavro::platform
